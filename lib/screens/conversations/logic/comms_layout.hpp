#pragma once
// Which panes the conversations screen shows for a window width: one pane
// below 700 (the open thread with a back chevron, else the list), from 700
// the list beside the thread or the welcome pane, and from 1100 the thread
// panel while it is wanted.
namespace quarn {

inline constexpr int kCommsWideMinWidth = 700;
inline constexpr int kCommsPanelMinWidth = 1100;
inline constexpr int kCommsListWidth = 320;
inline constexpr int kCommsPanelWidth = 300;

enum class CommsMainPane { list, welcome, direct, group };

struct CommsLayout {
  bool wide = false;        // the list beside the main pane
  CommsMainPane main = CommsMainPane::list;
  bool backChevron = false; // the thread header starts with one
  bool showPanel = false;
  friend bool operator==(const CommsLayout&, const CommsLayout&) = default;
};

// A group wins over a direct conversation (only one is ever open).
CommsLayout commsLayout(int width, bool peerOpen, bool groupOpen, bool panelOpen);

} // namespace quarn
