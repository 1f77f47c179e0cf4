#pragma once
// The open group conversation without a display: each member's colour, the
// delivery line under a sent message and the per-member delivery sheet, the
// header's reach and subtitle, the members sheet's rows and the contacts
// the owner may add. Pure functions of what the store holds, so the view
// only draws them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/models/group.hpp"
#include "lib/models/message.hpp"
#include "lib/models/peer.hpp"
#include "lib/providers/ordered_map.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

using PeerLookup = std::function<PeerPtr(const std::string& hash)>;

// ---- member colour

// The one-at-a-time hash over the text's UTF-16 code units, low 30 bits;
// the same on every run and every device (unlike std::hash).
std::uint32_t memberColorHash(std::string_view text);
// ok, info, violet, warn, accent by the hash modulo 5.
ColorSlot memberColorSlot(std::string_view memberHash);
Color _memberColor(const QuarnTokens& t, std::string_view memberHash);

// The list's entries, oldest first: every cached message (no day labels,
// no paging), the sender shown on every received one.
std::vector<ThreadItem> groupThreadItems(const std::vector<MessagePtr>& messages);
// The entry of shown[k] (`shown`: the messages without null ones).
ThreadItem groupThreadItemAt(const std::vector<MessagePtr>& shown, std::size_t k);

// The group list's entries (its cached messages without null ones, each id
// once, at its first place) kept in step with the store's list. Messages
// arrive at the end and a status change replaces one in its place, so a
// refresh compares the list with the last one by pointer and hands back
// just the entries to replace and the ones to add after the last; a list
// that changed otherwise (a refetch, a trim, a message moved) is worked out
// again whole. The ids seen are kept, so one arrival costs one lookup, not
// a pass over the whole history.
class GroupEntryTracker {
public:
  struct Update {
    std::optional<std::vector<MessagePtr>> shown;                // worked out again
    std::vector<std::pair<std::size_t, MessagePtr>> replacements; // else: entries replaced in place
    std::vector<MessagePtr> appended;                             // and entries added after the last
  };
  Update refresh(const std::vector<MessagePtr>& messages);

private:
  std::vector<MessagePtr> last_;
  std::vector<std::ptrdiff_t> shownAt_; // index among the entries, or -1 (null or an id seen before)
  std::unordered_set<std::string> ids_;
  std::size_t count_ = 0;
};

// ---- the delivery line under a sent group message

struct GroupIndicator {
  DeliveryStage stage = DeliveryStage::sending;
  std::optional<std::string> count; // "· 2 of 3" once the map has entries
  ColorSlot color = &QuarnTokens::inkFaint; // the stage's colour
  friend bool operator==(const GroupIndicator&, const GroupIndicator&) = default;
};
// From (delivered, total) of the message's status map.
GroupIndicator groupIndicator(std::pair<int, int> summary);

// ---- the delivery sheet

struct MemberDeliveryVisual {
  ColorSlot color = nullptr;
  std::string icon;
  std::string label;
  friend bool operator==(const MemberDeliveryVisual&, const MemberDeliveryVisual&) = default;
};
MemberDeliveryVisual _memberDeliveryVisual(const Peer* peer, const std::optional<std::string>& status);

// Missing, "sending", "queued", "retrying" or "propagated": still on its way.
bool isHeldStatus(const std::optional<std::string>& status);

// The group a message's sheet is about: its own, else the open one.
std::optional<std::string> deliverySheetGroup(const Message& message, const std::optional<std::string>& openGroup);

struct DeliverySheetMember {
  std::string hash;
  std::optional<std::string> status;
};
struct DeliverySheetPlan {
  std::optional<std::string> quote; // the content between curly quotes
  bool allDelivered = false;        // the summary icon in ok, else warn
  std::string summary;
  std::vector<DeliverySheetMember> members;
  std::vector<std::string> held;
};
// Members in member-list order without the own hash; while the list is not
// loaded, the status map's keys instead.
DeliverySheetPlan deliverySheetPlan(const Message& message, const std::vector<GroupMember>& members,
                                    const InsertionOrderedMap<std::string>* status, std::pair<int, int> summary,
                                    const std::string& ownHash);

// The held-on-mesh note: the first word of the one held member's name, or
// the number of held members.
std::string _heldCopy(const std::vector<std::string>& held, const PeerNameFn& nameOf);

// ---- header and members

struct GroupHeaderPlan {
  std::string title;
  Reach reach = Reach::from(false, std::nullopt);
  int reachable = 0;
  std::string subtitle;
  ColorSlot subtitleColor = nullptr;
};
GroupHeaderPlan groupHeaderPlan(const Group* group, const std::vector<GroupMember>& members,
                                const std::string& ownHash, const PeerLookup& peerOf);

// The group's owner hash is the own hash, compared exactly.
bool ownsGroup(const Group* group, const std::optional<std::string>& ownHash);
// "n members", also for one.
std::string membersSheetCount(std::size_t n);

struct MemberRowPlan {
  std::string hash;
  std::string name;      // for the avatar's initials
  std::string shownName; // with " (you)" on the own row
  bool owner = false;   // "Owner" in accent, else "Member"
  bool removable = false;
  std::string label; // GroupMember::displayLabel, for the snack bars
};
std::vector<MemberRowPlan> memberRows(const std::vector<GroupMember>& members, const std::optional<std::string>& ownHash,
                                      bool owner,
                                      const std::function<std::string(const std::string&, const std::optional<std::string>&)>& nameOf);

// Contacts who are neither the user nor a member, by label ignoring case.
std::vector<PeerPtr> addMemberCandidates(const std::vector<PeerPtr>& contacts, const std::vector<GroupMember>& members,
                                         const std::optional<std::string>& ownHash);

// ---- snack bar texts

inline constexpr const char* kLeaveFailed = "Couldn't leave the group \u2014 try again";
inline constexpr const char* kNobodyToAdd = "Nobody left to add \u2014 everyone you can reach is already in this group";
inline constexpr const char* kAddRefusedNoText = "the backend refused it";
inline constexpr const char* kAddNoAnswer = "no answer from the mesh service";

std::string removedText(const std::string& label, bool ok);

// Compares UTF-16 code units of two UTF-8 texts (the order lists sort by).
bool utf16Less(std::string_view a, std::string_view b);

} // namespace quarn
