#pragma once
// The compact player of a voice message: a round play/pause button (a
// spinner while the note is fetched and decoded), an equaliser mark, a
// progress bar and the time. It draws a VoiceNotePlayback and forwards the
// button to it; leaving the screen releases the player and the note's file.
#include <memory>

#include <gtkmm.h>

#include "lib/models/message.hpp"
#include "lib/theme/logic/color.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/widgets/logic/voice_note_playback.hpp"

namespace quarn {

class KitCanvas;
class KitFrame;
class Mono;

class VoiceMessageBubble : public Gtk::Box {
public:
  VoiceMessageBubble(const Message& message, QuarnProvider& store, VoicePlaybackEnv env = {});
  // Draws a player that outlives the bubble (a row rebuilt while its note
  // plays keeps playing).
  VoiceMessageBubble(std::shared_ptr<VoiceNotePlayback> playback, QuarnProvider& store);
  ~VoiceMessageBubble() override;

  VoiceNotePlayback& playback() { return *playback_; }

private:
  void build();
  void redraw();
  void recolor();
  bool whiteControls() const;

  QuarnProvider& store_;
  bool sent_;
  std::shared_ptr<VoiceNotePlayback> playback_;
  KitFrame* button_ = nullptr;
  KitCanvas* bar_ = nullptr;
  Mono* time_ = nullptr;
  Gtk::Widget* eq_ = nullptr;
  Color iconInk_ = kWhite;
  int shownState_ = -1;
  Subscription changed_;
  Subscription theme_;
};

} // namespace quarn
