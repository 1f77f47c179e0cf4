/*
 * Works out what a group conversation shows from message, member and status data passed in,
 * without keeping any of it. GroupEntryTracker is the exception: it remembers the last message
 * list, so its refresh must see each new state of the same conversation in turn. Statuses feed the
 * delivery line and the sheet, where a missing status counts as still on its way. Member lists
 * feed the header, the rows and the contacts left to add.
 */
#include "lib/screens/conversations/logic/group_plan.hpp"

#include <algorithm>
#include <set>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// UTF-16 code units of a UTF-8 text, as the hash and the sort read them.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  // Well-formed UTF-8 never has more UTF-16 units than bytes, so this one reservation is enough.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = nextCodePoint(s, i);
    // Code points past the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, whose
    // upper bits give 0xD83D and lower ten bits 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string plural(std::int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

} // namespace

// This differs from byte order for text beyond the 16-bit range: an emoji starts with a unit near
// 0xD83D and so sorts before U+FF5E, though its UTF-8 bytes are larger.
bool utf16Less(std::string_view a, std::string_view b) { return utf16(a) < utf16(b); }

// The sums rely on unsigned 32-bit wraparound, and the mask is applied only at the end; masking
// earlier would change the colours. Text is hashed as given, so letter case matters, and empty
// text gives 0.
std::uint32_t memberColorHash(std::string_view text) {
  std::uint32_t h = 0;
  for (char16_t c : utf16(text)) {
    h += c;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h & 0x3FFFFFFFu;
}

ColorSlot memberColorSlot(std::string_view memberHash) {
  // The order is part of the result: moving or adding an entry, or changing the divisor, gives
  // existing members other colours.
  static constexpr ColorSlot kPalette[] = {&QuarnTokens::ok, &QuarnTokens::info, &QuarnTokens::violet,
                                           &QuarnTokens::warn, &QuarnTokens::accent};
  return kPalette[memberColorHash(memberHash) % 5];
}

Color _memberColor(const QuarnTokens& t, std::string_view memberHash) { return t.*memberColorSlot(memberHash); }

// k must be a valid index and shown[k] not null. For a sent message the decision is left to
// _showHdr, which gets the whole list to look at the neighbours.
ThreadItem groupThreadItemAt(const std::vector<MessagePtr>& shown, std::size_t k) {
  ThreadItem item;
  item.message = shown[k];
  item.startsBlock = !shown[k]->isSent() || _showHdr(shown, k);
  return item;
}

GroupEntryTracker::Update GroupEntryTracker::refresh(const std::vector<MessagePtr>& messages) {
  Update update;
  const std::size_t n = messages.size(), m = last_.size();
  // An empty last list or a shorter new one cannot be patched, so the first refresh is always
  // worked out whole.
  bool inPlace = m > 0 && n >= m;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < m && inPlace; ++i) {
    const MessagePtr& now = messages[i];
    const MessagePtr& before = last_[i];
    if (now == before) continue;
    // The same id behind a new pointer is a changed message. Another id, or null on just one side,
    // means the list itself moved, and the loop stops.
    inPlace = now && before && now->id == before->id;
    changed.push_back(i);
    // A position with -1 has no entry of its own, so its change is remembered but not reported.
    if (inPlace && shownAt_[i] >= 0) update.replacements.emplace_back(static_cast<std::size_t>(shownAt_[i]), now);
  }
  if (inPlace) {
    for (std::size_t i : changed) last_[i] = messages[i];
    for (std::size_t i = m; i < n; ++i) {
      const MessagePtr& message = messages[i];
      last_.push_back(message);
      // The insert both tests for and records the id. After a, b, a refresh with a, b, null, a, c
      // adds -1, -1 and 2 to shownAt_ and reports only c as appended.
      if (message && ids_.insert(message->id).second) {
        shownAt_.push_back(static_cast<std::ptrdiff_t>(count_++));
        update.appended.push_back(message);
      } else {
        shownAt_.push_back(-1);
      }
    }
    return update;
  }
  // Some replacements may have been collected before the mismatch was found; they refer to the old
  // entries and must not reach the caller.
  update.replacements.clear();
  last_ = messages;
  shownAt_.assign(n, -1);
  // Ids of messages no longer in the list have to go too, or such a message would be taken for a
  // repeat if it came back.
  ids_.clear();
  std::vector<MessagePtr> shown;
  shown.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MessagePtr& message = messages[i];
    if (!message || !ids_.insert(message->id).second) continue;
    shownAt_[i] = static_cast<std::ptrdiff_t>(shown.size());
    shown.push_back(message);
  }
  // Later appends number their entries from here, so this must equal the number of entries handed
  // out.
  count_ = shown.size();
  // Set even when there are no entries, which tells a list rebuilt to nothing from an update in
  // place.
  update.shown = std::move(shown);
  return update;
}

std::vector<ThreadItem> groupThreadItems(const std::vector<MessagePtr>& messages) {
  std::vector<ThreadItem> out;
  out.reserve(messages.size());
  // Null messages are dropped before any entry is made, so neighbours are compared among real
  // messages only.
  std::vector<MessagePtr> shown;
  for (const MessagePtr& m : messages) {
    if (m) shown.push_back(m);
  }
  for (std::size_t k = 0; k < shown.size(); ++k) out.push_back(groupThreadItemAt(shown, k));
  return out;
}

GroupIndicator groupIndicator(std::pair<int, int> summary) {
  const auto [delivered, total] = summary;
  GroupIndicator out;
  // Has to come before the comparisons: with no members 0 equals 0 and would read as delivered.
  // The defaults stay, stage sending and no count.
  if (total == 0) return out;
  // (3, 3) is delivered, (0, 3) in transit and (2, 3) partial, the last with the count "· 2 of 3".
  out.stage = delivered == total ? DeliveryStage::delivered
              : delivered == 0   ? DeliveryStage::inTransit
                                 : DeliveryStage::partial;
  out.count = "\u00B7 " + std::to_string(delivered) + " of " + std::to_string(total);
  out.color = out.stage == DeliveryStage::delivered   ? &QuarnTokens::ok
              : out.stage == DeliveryStage::inTransit ? &QuarnTokens::info
                                                      : &QuarnTokens::warn;
  return out;
}

MemberDeliveryVisual _memberDeliveryVisual(const Peer* peer, const std::optional<std::string>& status) {
  // An unknown peer is treated as having neither a path nor a hop count.
  const Reach reach = Reach::from(peer && peer->hasPath, peer ? peer->hops : std::nullopt);
  const std::string word = status.value_or("");
  if (word == "delivered") {
    if (reach.level() == ReachLevel::relay) return {&QuarnTokens::warn, "done_all", "Delivered \u00B7 via relay"};
    return {&QuarnTokens::ok, "done_all", "Delivered \u00B7 direct"};
  }
  if (word == "propagated") return {&QuarnTokens::warn, "cloud_done", "Waiting \u00B7 held on mesh"};
  if (word == "failed") return {&QuarnTokens::danger, "close", "Not delivered"};
  if (word == "unreachable") return {&QuarnTokens::warn, "person_off", "Unreachable"};
  // A missing status and any word not matched above end here.
  return {&QuarnTokens::inkFaint, "schedule", "Waiting \u00B7 held on mesh"};
}

bool isHeldStatus(const std::optional<std::string>& status) {
  // No word yet means nothing has been heard about this member, so the message counts as held; a
  // word outside this list does not.
  if (!status) return true;
  return *status == "sending" || *status == "queued" || *status == "retrying" || *status == "propagated";
}

std::optional<std::string> deliverySheetGroup(const Message& message, const std::optional<std::string>& openGroup) {
  if (message.groupId) return message.groupId;
  return openGroup;
}

DeliverySheetPlan deliverySheetPlan(const Message& message, const std::vector<GroupMember>& members,
                                    const InsertionOrderedMap<std::string>* status, std::pair<int, int> summary,
                                    const std::string& ownHash) {
  DeliverySheetPlan plan;
  if (!message.content.empty()) plan.quote = "\u201C" + message.content + "\u201D";
  const auto [delivered, total] = summary;
  // Without the test for total, a message with an empty status map would count as delivered to
  // everyone.
  plan.allDelivered = total > 0 && delivered == total;
  plan.summary = total == 0 ? std::string("Sending\u2026")
                            : "Delivered to " + std::to_string(delivered) + " of " + plural(total, "member");
  // Keeps "no entry for this member" as an empty status, which isHeldStatus then counts as held.
  auto statusOf = [status](const std::string& hash) -> std::optional<std::string> {
    if (!status) return std::nullopt;
    const std::string* word = status->find(hash);
    return word ? std::optional<std::string>(*word) : std::nullopt;
  };
  for (const GroupMember& m : members) {
    if (sameHash(m.memberDestHash, ownHash)) continue;
    plan.members.push_back({m.memberDestHash, statusOf(m.memberDestHash)});
  }
  // Also used when the list holds nobody but the user.
  if (plan.members.empty() && status) {
    for (const auto& [hash, word] : *status) {
      if (!sameHash(hash, ownHash)) plan.members.push_back({hash, word});
    }
  }
  // Runs after the fallback, so members taken from the status map are covered as well. With A
  // "delivered", B "queued" and C without a status, held is B and C.
  for (const DeliverySheetMember& m : plan.members) {
    if (isHeldStatus(m.status)) plan.held.push_back(m.hash);
  }
  return plan;
}

// Meant for at least one held member; an empty list would read "0 members".
std::string _heldCopy(const std::vector<std::string>& held, const PeerNameFn& nameOf) {
  if (held.size() == 1) {
    const std::string name = nameOf(held.front());
    // A name without a space is kept whole, because find then gives npos and substr takes
    // everything.
    const std::string first = name.substr(0, name.find(' '));
    return first + " is out of range right now. Your message is held safely and delivers the moment a path to " +
           first + " returns.";
  }
  return std::to_string(held.size()) +
         " members are out of range right now. Your message is held safely and delivers the moment a path returns.";
}

GroupHeaderPlan groupHeaderPlan(const Group* group, const std::vector<GroupMember>& members,
                                const std::string& ownHash, const PeerLookup& peerOf) {
  GroupHeaderPlan plan;
  plan.title = group ? group->name : "Group";
  // A set of lower-case hashes, so a member listed twice, or in another letter case, is counted
  // once.
  std::set<std::string> others;
  for (const GroupMember& m : members) {
    if (!sameHash(m.memberDestHash, ownHash)) others.insert(lowerCase(m.memberDestHash));
  }
  for (const std::string& hash : others) {
    PeerPtr p = peerOf ? peerOf(hash) : nullptr;
    if (p && p->hasPath) ++plan.reachable;
  }
  // The hop counts are not measured: 1 is passed when every other member has a path and 2 when
  // only some do. With nobody reachable the default reach without a path stays.
  if (!others.empty() && plan.reachable > 0) {
    plan.reach = plan.reachable == static_cast<int>(others.size()) ? Reach::from(true, 1) : Reach::from(true, 2);
  }
  const std::size_t n = members.size();
  // Returned early, with the title already filled in.
  if (n == 0) {
    plan.subtitle = "Loading members\u2026";
    plan.subtitleColor = &QuarnTokens::inkFaint;
    return plan;
  }
  // The first number includes the user, the second does not: four members with paths to two others
  // read "4 members · 2 reachable now".
  plan.subtitle = plural(static_cast<std::int64_t>(n), "member") + " \u00B7 " + std::to_string(plan.reachable) +
                  " reachable now";
  plan.subtitleColor = plan.reach.level() == ReachLevel::direct  ? &QuarnTokens::ok
                       : plan.reach.level() == ReachLevel::relay ? &QuarnTokens::warn
                                                                 : &QuarnTokens::inkFaint;
  return plan;
}

bool ownsGroup(const Group* group, const std::optional<std::string>& ownHash) {
  // A missing group or an unknown own hash means not the owner.
  return group && ownHash && group->ownerDestHash == *ownHash;
}

std::string membersSheetCount(std::size_t n) { return std::to_string(n) + " members"; }

// The owner parameter is about the user looking at the sheet, while row.owner is about the member
// in that row.
std::vector<MemberRowPlan> memberRows(
    const std::vector<GroupMember>& members, const std::optional<std::string>& ownHash, bool owner,
    const std::function<std::string(const std::string&, const std::optional<std::string>&)>& nameOf) {
  std::vector<MemberRowPlan> rows;
  rows.reserve(members.size());
  for (const GroupMember& m : members) {
    MemberRowPlan row;
    row.hash = m.memberDestHash;
    row.name = nameOf(m.memberDestHash, m.displayName);
    const bool you = ownHash && m.memberDestHash == *ownHash;
    row.shownName = you ? row.name + " (you)" : row.name;
    row.owner = m.isOwner();
    // Only the owner may remove, and never their own row.
    row.removable = owner && !you;
    row.label = m.displayLabel();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PeerPtr> addMemberCandidates(const std::vector<PeerPtr>& contacts, const std::vector<GroupMember>& members,
                                         const std::optional<std::string>& ownHash) {
  std::set<std::string> current;
  // Hashes are compared exactly here, without folding the case.
  for (const GroupMember& m : members) current.insert(m.memberDestHash);
  // Each label is lowered once and kept beside its contact, not worked out again in every
  // comparison.
  std::vector<std::pair<std::string, PeerPtr>> keyed;
  for (const PeerPtr& p : contacts) {
    if (!p || (ownHash && p->destinationHash == *ownHash) || current.contains(p->destinationHash)) continue;
    keyed.emplace_back(lowerCase(p->label()), p);
  }
  // Stable, so contacts with equal labels keep the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return utf16Less(a.first, b.first); });
  std::vector<PeerPtr> out;
  out.reserve(keyed.size());
  for (auto& [label, p] : keyed) out.push_back(std::move(p));
  return out;
}

std::string removedText(const std::string& label, bool ok) {
  return ok ? label + " removed from the group" : "Couldn't remove " + label + " \u2014 try again";
}

} // namespace quarn
