#pragma once
// The connections list without a display: how each interface row of the
// status map is worded (visual, status line, chips, background mode), which
// row is the permanent local-network connection, and the restart latch that
// a change raises and only a clean reapply of the configuration lowers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/theme/logic/tokens.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct ConnectionVisual {
  std::string label;
  std::vector<std::string> traits;
  std::string icon; // Material Icons glyph name
  std::string description;
  Color QuarnTokens::*accent = &QuarnTokens::inkMuted;
};

// How a connection of `type` named `name` is presented on its card.
ConnectionVisual connectionVisual(const std::string& type, const std::string& name);

// One interface row of the status map, read leniently.
struct ConnectionRow {
  std::string name; // "Unknown" when missing
  std::string type;
  bool online = false;
  std::int64_t peers = 0;
  std::optional<std::string> bitrate;
  std::optional<std::string> port;
  bool autoKeeps = false; // "background_auto_keeps"
  Json raw;               // the row as the store has it (for its override reads)
};

// The status map's "interfaces", map entries only, in order.
std::vector<ConnectionRow> connectionRows(const std::optional<Json>& status);

// The name of the one "AutoInterface" row, when there is exactly one.
std::optional<std::string> permanentConnection(const std::vector<ConnectionRow>& rows);

enum class StatusDotWord { off, online, quiet };
struct ConnectionStatus {
  std::string line;
  StatusDotWord dot = StatusDotWord::off;
  bool operator==(const ConnectionStatus&) const = default;
};
ConnectionStatus connectionStatus(const ConnectionRow& row, bool on, bool needsRePairing);

// The visual's traits, then the bit rate when the row is on and it says
// something.
std::vector<std::string> connectionChips(const ConnectionRow& row, bool on);

// The text at the end of the background row.
std::string backgroundModeText(const std::string& mode, bool autoKeeps);

struct BackgroundOption {
  std::string value;
  std::string title;
  std::string text;
};
std::vector<BackgroundOption> backgroundOptions(bool autoKeeps);
std::string backgroundSheetHint(const std::string& name);

// A radio behind the local Bluetooth bridge that the bridge says must be
// paired again.
bool connectionNeedsRePairing(const ConnectionRow& row, bool on, bool bridgePairingRequired);

// The restart latch: up after a change that needs a restart, down only when
// a clean reapply arrives that is newer than the one seen when it rose.
class RestartLatch {
public:
  bool up() const { return up_; }
  std::int64_t baseline() const { return baseline_; }
  // Records the reapply counter only when the latch was down.
  void raise(std::int64_t reapplyCounter);
  // Whether a store notification with these values should lower the latch
  // (the view lowers it after the frame, if it still should).
  bool shouldLower(std::int64_t reapplyCounter, bool clean) const;
  void lower() { up_ = false; }

private:
  bool up_ = false;
  std::int64_t baseline_ = 0;
};

inline constexpr const char* kConnectionsDefaultHint =
    "Add and switch them on or off here; Interface settings is where you change how one of them works.";

} // namespace quarn
