#pragma once
// The lines of the message detail body: who wrote a message and when, its
// status word and round-trip time, and per member of a group how far it
// came. Numbers ignore the locale.
#include <optional>
#include <string>
#include <vector>

#include "lib/models/message.hpp"
#include "lib/providers/ordered_map.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"

namespace quarn {

// The own display name ("You" when empty) for a sent message, else the
// peer's resolved name.
std::string detailSenderName(const Message& message, const std::string& ownName, const PeerNameFn& nameOf);
// "14:03:27".
std::string formatHms(DateTime time);
// "STATUS: DELIVERED".
std::string detailStatusLine(const std::string& status);
// "1.50s": two decimals, a point whatever the locale.
std::string secondsText(double seconds);
// "RTT: 0.46s", or nothing without a round-trip time.
std::optional<std::string> detailRttLine(std::optional<double> rtt);

// The text with its first character kept and the rest in lower case.
std::string sentenceCase(const std::string& text);

struct MemberStatusVisual {
  ColorSlot color = nullptr;
  std::string icon;
  std::string label; // in capitals; shown in sentence case
};
MemberStatusVisual perMemberStatusVisual(const std::string& status);

struct MemberStatusLine {
  std::string memberHash;
  std::string name;
  MemberStatusVisual visual;
  std::string label;                 // sentence case
  std::optional<std::string> rtt;    // "0.46s"
};
// One line per entry of the status map, in its order.
std::vector<MemberStatusLine> memberStatusLines(const InsertionOrderedMap<std::string>* statuses,
                                                const InsertionOrderedMap<std::optional<double>>* rtts,
                                                const PeerNameFn& nameOf);

} // namespace quarn
