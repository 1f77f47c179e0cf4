#pragma once
// The peer detail sheet without a display: the values it takes once when it
// opens, the sentences built from them, the rows that follow the poll tick,
// and the per-peer location sharing control's captions and outcomes. Also
// the two small dialogs the people screens share (rename, block duration).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/models/gps_position.hpp"
#include "lib/models/gps_share_mode.hpp"
#include "lib/models/peer.hpp"
#include "lib/screens/people/logic/people_roster.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

class QuarnProvider;

namespace people {

// ---------------------------------------------------------------- rename and block duration

inline constexpr std::size_t kLocalNameMax = 64;

// The text kept after closing: trimmed.
std::string renameHint(const std::string& announced);
std::string renameOutcome(bool stored, const std::string& trimmedName, const std::string& announced);

struct BlockChoice {
  std::string key;
  std::string label;
  std::string icon;
  std::optional<std::int64_t> seconds;
};
const std::vector<BlockChoice>& blockChoices();
std::optional<std::int64_t> durationToSeconds(const std::string& key);

struct BlockDuration {
  bool confirmed = false;
  std::optional<std::int64_t> durationSeconds;
};
// A sheet closed with a key, or without one.
BlockDuration blockDurationOf(const std::optional<std::string>& key);

// ---------------------------------------------------------------- the sheet

struct PeerSheetFacts {
  std::string hash;
  std::string name;
  PeerPtr peer;                       // may be absent
  Reach reach = Reach::from(false, std::nullopt);
  std::optional<std::string> carriedOver; // the interface's short label
  bool blocked = false;
  std::optional<double> roundTrip;    // seconds

  // Taken once from the store.
  static PeerSheetFacts take(const QuarnProvider& store, const std::string& hash);
};

TokenSlot reachColor(ReachLevel level);
std::string reachSentence(const Reach& reach, const std::string& name);
std::string signalWord(ReachLevel level);
std::string carriedOverText(const PeerSheetFacts& facts);
std::string roundTripText(const std::optional<double>& seconds);
std::string explanation(const Reach& reach, const std::string& name);
// The row follows the store: the current peer for the hash, or none.
std::string lastHeardText(const Peer* current, DateTime now);
// Only when a local name is set and the announced name differs from it.
std::optional<std::string> announcesAs(const Peer* peer);
std::string positionAgeLine(const GpsPosition& position, DateTime now);
std::string blockButtonLabel(bool blocked, const std::string& name);
std::string blockHint(bool blocked, const std::string& name);

// Location sharing for one peer: the peer's mode P, the global precision G
// (nothing until read) and the effective mode.
GpsShareMode effectiveShare(GpsShareMode peerMode, std::optional<GpsShareMode> global);
struct ShareCaption {
  std::string text;
  bool danger = false;
};
ShareCaption shareCaption(const std::string& name, GpsShareMode peerMode, std::optional<GpsShareMode> global,
                          bool announcesProtocol);
// The snack bars after a change: nothing, one, or (on failure) the
// connection sentence.
std::optional<std::string> shareOutcome(GpsShareMode requested, const std::optional<GpsShareMode>& effective);

} // namespace people
} // namespace quarn
