// The open group as pure functions: member colours, the delivery line and
// sheet, the header, the members sheet and the add-member picker.
#include <gtest/gtest.h>

#include <map>

#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/theme/logic/tokens.hpp"

namespace quarn::test {
namespace {

constexpr const char* kOwn = "00000000000000000000000000000000";

// A peer with a path but no hop count is a case of its own in the tests below, so the count is
// optional and not zero by default.
PeerPtr peer(std::string hash, std::string name, bool hasPath, std::optional<std::int64_t> hops = std::nullopt) {
  auto p = std::make_shared<Peer>();
  p->destinationHash = std::move(hash);
  p->displayName = std::move(name);
  p->hasPath = hasPath;
  p->hops = hops;
  return p;
}

GroupMember member(std::string hash, std::optional<std::string> name = std::nullopt, std::string role = "member") {
  GroupMember m;
  m.memberDestHash = std::move(hash);
  m.displayName = std::move(name);
  m.role = std::move(role);
  return m;
}

// The fixed group id matters to the sheet's choice of group, and the content to its quote; a test
// clears either one to reach the other branch.
Message sent(std::string content = "Leaving at nine") {
  Message m;
  m.id = "m1";
  m.direction = "sent";
  m.content = std::move(content);
  m.groupId = "g1";
  return m;
}

// Keeps the order of the entries, which becomes the order of the members when the sheet has
// nothing but this map to go by.
InsertionOrderedMap<std::string> statuses(std::vector<std::pair<std::string, std::string>> entries) {
  InsertionOrderedMap<std::string> map;
  for (auto& [k, v] : entries) map[k] = v;
  return map;
}

// Pins exact hash values, because a change in the hash would give members other colours. The same
// hex text in lower and upper case has two hashes and here two colours, so callers must pass an id
// in one consistent form.
TEST(MemberColor, HashesUtf16CodeUnitsWithoutCaseFolding) {
  struct Case {
    const char* text;
    std::uint32_t hash;
    ColorSlot color;
  } cases[] = {
      {"", 0u, &QuarnTokens::ok},
      {"c34b397e3bc6e7ee6ba5feba373b04da", 168847728u, &QuarnTokens::warn},
      {"C34B397E3BC6E7EE6BA5FEBA373B04DA", 915378452u, &QuarnTokens::violet},
      // One UTF-16 unit, not the two bytes of UTF-8 (which would give 780533999).
      {"\u00E9", 1028356693u, &QuarnTokens::warn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(memberColorHash(c.text), c.hash) << c.text;
    EXPECT_EQ(memberColorSlot(c.text), c.color) << c.text;
    // The slot is a pointer to a member of the token set, so the same slot can be read from any
    // theme; here it is read from the dark one.
    EXPECT_EQ(_memberColor(kDarkTokens, c.text), kDarkTokens.*c.color) << c.text;
  }
  // A character outside the basic plane counts as its two surrogates
  // (the code point itself would give 368156668).
  EXPECT_EQ(memberColorHash("\U0001F600"), 472421242u);
}

// The summary is a pair of delivered and total. No recipients must be told apart before the two
// are compared, or 0 of 0 would count as delivered to all. After that, equal numbers mean
// delivered, zero means in transit and anything between is partial.
TEST(GroupIndicator, StageAndCountFollowTheSummary) {
  struct Case {
    std::pair<int, int> summary;
    DeliveryStage stage;
    std::optional<std::string> count;
  } cases[] = {
      {{0, 0}, DeliveryStage::sending, std::nullopt},
      {{3, 3}, DeliveryStage::delivered, "\u00B7 3 of 3"},
      {{0, 2}, DeliveryStage::inTransit, "\u00B7 0 of 2"},
      {{1, 2}, DeliveryStage::partial, "\u00B7 1 of 2"},
  };
  for (const Case& c : cases) {
    const GroupIndicator i = groupIndicator(c.summary);
    EXPECT_EQ(i.stage, c.stage) << c.summary.first << "/" << c.summary.second;
    EXPECT_EQ(i.count, c.count);
  }
}

TEST(GroupDeliverySheet, ListsMembersWithoutTheUserAndHoldsTheUnfinished) {
  const std::vector<GroupMember> members = {member(kOwn, "Ada", "owner"), member("aa"), member("bb"), member("cc")};

  // Just queued: an empty map.
  auto empty = statuses({});
  DeliverySheetPlan plan = deliverySheetPlan(sent(), members, &empty, {0, 0}, kOwn);
  EXPECT_EQ(plan.summary, "Sending\u2026");
  EXPECT_FALSE(plan.allDelivered);
  ASSERT_EQ(plan.members.size(), 3u);
  EXPECT_EQ(plan.members[0].hash, "aa");
  EXPECT_EQ(plan.held.size(), 3u);
  EXPECT_EQ(plan.quote, "\u201CLeaving at nine\u201D");

  // Delivered to all three.
  auto all = statuses({{"aa", "delivered"}, {"bb", "delivered"}, {"cc", "delivered"}});
  plan = deliverySheetPlan(sent(), members, &all, {3, 3}, kOwn);
  EXPECT_EQ(plan.summary, "Delivered to 3 of 3 members");
  EXPECT_TRUE(plan.allDelivered);
  EXPECT_TRUE(plan.held.empty());

  // Failed and unreachable are final; propagated, retrying and missing are held.
  auto mixed = statuses({{"aa", "failed"}, {"bb", "propagated"}, {kOwn, "delivered"}});
  // Member aa has failed and is finished; bb is propagated and cc has no entry, so both are held.
  // The user's own delivered entry adds no line. Empty content gives no quote, instead of a pair
  // of empty quotation marks.
  plan = deliverySheetPlan(sent(""), members, &mixed, {1, 3}, kOwn);
  EXPECT_FALSE(plan.quote.has_value());
  EXPECT_EQ(plan.held, (std::vector<std::string>{"bb", "cc"}));

  // One recipient: no plural.
  auto one = statuses({{"aa", "delivered"}});
  // The plural follows the total in the summary, not the member list, which is empty here.
  EXPECT_EQ(deliverySheetPlan(sent(), {}, &one, {1, 1}, kOwn).summary, "Delivered to 1 of 1 member");

  // Members not loaded yet: the map's keys, still without the user.
  auto keys = statuses({{kOwn, "delivered"}, {"zz", "queued"}, {"yy", "retrying"}});
  plan = deliverySheetPlan(sent(), {}, &keys, {1, 3}, kOwn);
  // Three keys less the user's own leave two, in the order of the map: zz before yy.
  ASSERT_EQ(plan.members.size(), 2u);
  EXPECT_EQ(plan.members[0].hash, "zz");
  EXPECT_EQ(plan.members[0].status, "queued");
  EXPECT_EQ(plan.held.size(), 2u);

  // The sheet's group: the message's own, else the open one, else none.
  Message loose = sent();
  loose.groupId.reset();
  EXPECT_EQ(deliverySheetGroup(sent(), std::string("g2")), "g1");
  EXPECT_EQ(deliverySheetGroup(loose, std::string("g2")), "g2");
  EXPECT_EQ(deliverySheetGroup(loose, std::nullopt), std::nullopt);
}

TEST(GroupDeliverySheet, MemberVisualByStatusAndReach) {
  // These locals keep the peers alive, as the table holds just raw pointers to them.
  const PeerPtr relayed = peer("aa", "A", true, 3);
  const PeerPtr near = peer("bb", "B", true, 1);
  const PeerPtr noHops = peer("cc", "C", true);
  struct Case {
    const Peer* peer;
    std::optional<std::string> status;
    ColorSlot color;
    const char* icon;
    const char* label;
  } cases[] = {
      {relayed.get(), "delivered", &QuarnTokens::warn, "done_all", "Delivered \u00B7 via relay"},
      {near.get(), "delivered", &QuarnTokens::ok, "done_all", "Delivered \u00B7 direct"},
      {noHops.get(), "delivered", &QuarnTokens::ok, "done_all", "Delivered \u00B7 direct"},
      {nullptr, "delivered", &QuarnTokens::ok, "done_all", "Delivered \u00B7 direct"},
      {near.get(), "propagated", &QuarnTokens::warn, "cloud_done", "Waiting \u00B7 held on mesh"},
      {near.get(), "failed", &QuarnTokens::danger, "close", "Not delivered"},
      {near.get(), "unreachable", &QuarnTokens::warn, "person_off", "Unreachable"},
      {near.get(), "queued", &QuarnTokens::inkFaint, "schedule", "Waiting \u00B7 held on mesh"},
      {near.get(), std::nullopt, &QuarnTokens::inkFaint, "schedule", "Waiting \u00B7 held on mesh"},
  };
  for (const Case& c : cases) {
    const MemberDeliveryVisual v = _memberDeliveryVisual(c.peer, c.status);
    EXPECT_EQ(v.color, c.color) << c.label << " " << c.status.value_or("-");
    EXPECT_EQ(v.icon, c.icon);
    EXPECT_EQ(v.label, c.label);
  }
}

TEST(GroupDeliverySheet, HeldNoteNamesTheFirstWordOrCounts) {
  const std::map<std::string, std::string> names = {{"aa", "Chen Wei"}, {"bb", "Sol"}};
  // Throws for a hash that is not in the map, so the text may ask just for names of the members it
  // was given.
  auto nameOf = [&](const std::string& h) { return names.at(h); };
  EXPECT_EQ(_heldCopy({"aa"}, nameOf),
            "Chen is out of range right now. Your message is held safely and delivers the moment a path to Chen "
            "returns.");
  // The space after the name shows that a name of one word is used whole.
  EXPECT_EQ(_heldCopy({"bb"}, nameOf).substr(0, 4), "Sol ");
  // With more than one member no name is used, just the number, and the closing words drop the
  // name as well.
  EXPECT_EQ(_heldCopy({"aa", "bb"}, nameOf),
            "2 members are out of range right now. Your message is held safely and delivers the moment a path "
            "returns.");
}

// The subtitle counts the whole member list, the user included, but reachable ones among the
// others only. With aa and bb reachable and cc not, four members give 2 reachable and the relay
// level; without cc, 2 of 2 others give the direct level.
TEST(GroupHeader, SubtitleColourAndReachFollowTheMembers) {
  std::map<std::string, PeerPtr> peers = {{"aa", peer("aa", "A", true, 1)}, {"bb", peer("bb", "B", true, 4)},
                                          {"cc", peer("cc", "C", false)}};
  auto lookup = [&](const std::string& h) -> PeerPtr {
    auto it = peers.find(h);
    // An unknown hash gives null, and such a member counts as unreachable; dd in the table takes
    // this way.
    return it == peers.end() ? nullptr : it->second;
  };
  Group group;
  group.groupId = "g1";
  group.name = "Trailhead crew";
  const auto own = member(kOwn);
  struct Case {
    const char* name;
    std::vector<GroupMember> members;
    const char* subtitle;
    ReachLevel level;
    ColorSlot color;
  } cases[] = {
      {"two of three reachable", {own, member("aa"), member("bb"), member("cc")}, "4 members \u00B7 2 reachable now",
       ReachLevel::relay, &QuarnTokens::warn},
      {"all reachable", {own, member("aa"), member("bb")}, "3 members \u00B7 2 reachable now", ReachLevel::direct,
       &QuarnTokens::ok},
      {"none reachable", {own, member("cc"), member("dd")}, "3 members \u00B7 0 reachable now", ReachLevel::finding,
       &QuarnTokens::inkFaint},
      {"only the user", {own}, "1 member \u00B7 0 reachable now", ReachLevel::finding, &QuarnTokens::inkFaint},
      {"not loaded", {}, "Loading members\u2026", ReachLevel::finding, &QuarnTokens::inkFaint},
      // The same member twice counts once.
      {"duplicate", {own, member("aa"), member("aa"), member("cc")}, "4 members \u00B7 1 reachable now",
       ReachLevel::relay, &QuarnTokens::warn},
  };
  for (const Case& c : cases) {
    const GroupHeaderPlan plan = groupHeaderPlan(&group, c.members, kOwn, lookup);
    EXPECT_EQ(plan.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(plan.reach.level(), c.level) << c.name;
    EXPECT_EQ(plan.subtitleColor, c.color) << c.name;
    EXPECT_EQ(plan.title, "Trailhead crew");
  }
  // The relay number is part of the level: 0 when all the others are reachable, 1 when one of them
  // is not.
  EXPECT_EQ(groupHeaderPlan(&group, {own, member("aa"), member("bb")}, kOwn, lookup).reach.relays(), 0);
  EXPECT_EQ(groupHeaderPlan(&group, {own, member("aa"), member("cc")}, kOwn, lookup).reach.relays(), 1);
  EXPECT_EQ(groupHeaderPlan(nullptr, {}, kOwn, lookup).title, "Group");
}

TEST(GroupMembers, OnlyTheOwnerMayRemoveOthers) {
  Group group;
  group.ownerDestHash = kOwn;
  const std::vector<GroupMember> members = {member(kOwn, "Ada", "owner"), member("aa", "Ana Ribeiro"), member("bb")};
  auto nameOf = [](const std::string& h, const std::optional<std::string>& given) { return given.value_or(h); };

  // Ownership comes from the group's owner hash, not from a member's role. Further down the user's
  // row still says owner, but the changed hash alone takes the right away.
  ASSERT_TRUE(ownsGroup(&group, std::string(kOwn)));
  // A row is removable when the user owns the group and the row is someone else's, so the owner
  // gets no button on their own row. The third member has no name and falls back on its hash.
  auto rows = memberRows(members, std::string(kOwn), true, nameOf);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].shownName, "Ada (you)");
  EXPECT_TRUE(rows[0].owner);
  EXPECT_FALSE(rows[0].removable);
  EXPECT_TRUE(rows[1].removable);
  EXPECT_EQ(rows[1].label, "Ana Ribeiro");
  EXPECT_TRUE(rows[2].removable);

  // A member who does not own the group: no removal anywhere.
  group.ownerDestHash = "aa";
  EXPECT_FALSE(ownsGroup(&group, std::string(kOwn)));
  EXPECT_FALSE(ownsGroup(&group, std::nullopt));
  for (const auto& r : memberRows(members, std::string(kOwn), false, nameOf)) EXPECT_FALSE(r.removable);

  EXPECT_EQ(membersSheetCount(1), "1 members");
  EXPECT_EQ(removedText("Ana", true), "Ana removed from the group");
  EXPECT_EQ(removedText("Ana", false), "Couldn't remove Ana \u2014 try again");
}

TEST(GroupMembers, PickerOffersOtherContactsByLabelIgnoringCase) {
  const std::vector<PeerPtr> contacts = {peer("aa", "zed", false), peer(kOwn, "Me", true), peer("bb", "Bea", true),
                                         peer("cc", "carl", true, 5), peer("dd", "Ana", true)};
  // The user and dd, who is already a member, drop out. The rest come by name: Bea, carl, zed.
  // Having no path does not exclude a contact, so aa is still offered.
  const auto out = addMemberCandidates(contacts, {member(kOwn), member("dd")}, std::string(kOwn));
  std::vector<std::string> hashes;
  for (const auto& p : out) hashes.push_back(p->destinationHash);
  EXPECT_EQ(hashes, (std::vector<std::string>{"bb", "cc", "aa"}));
  // Those two contacts are the user and an existing member, so nobody is left to offer.
  EXPECT_TRUE(addMemberCandidates({contacts[1], contacts[4]}, {member("dd")}, std::string(kOwn)).empty());
}

TEST(GroupList, EveryMessageInOrderWithTheSenderOnReceivedOnes) {
  auto m = [](std::string id, std::string direction) {
    auto out = std::make_shared<Message>();
    out->id = std::move(id);
    out->direction = std::move(direction);
    return out;
  };
  // Five entries with a null one give four items. The first sent message starts a block because a
  // received one stands before it; the second follows the user's own and does not.
  const auto items = groupThreadItems({m("a", "received"), m("b", "received"), nullptr, m("c", "sent"), m("d", "sent")});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[1].startsBlock) << "a second sender in a row still shows its name";
  EXPECT_TRUE(items[2].startsBlock);
  EXPECT_FALSE(items[3].startsBlock);
  for (const auto& i : items) EXPECT_FALSE(i.dayLabel.has_value());
}


// The list's entries kept in step, checked against working them out whole
// from each list the store might hand over in turn: what the tracker gives
// (the whole list, or replacements and arrivals applied to the last) is the
// group's messages without null ones, each id once at its first place.
TEST(GroupList, EntriesFollowTheStoreByArrivalsAndReplacements) {
  auto msg = [](std::string id, std::string status = "received") {
    auto m = std::make_shared<Message>();
    m->id = std::move(id);
    // The direction follows from the status, so changing a status to delivered or read also makes
    // the message a sent one.
    m->direction = status == "received" ? "received" : "sent";
    m->status = std::move(status);
    m->groupId = "g1";
    return MessagePtr(m);
  };
  // The plain answer to compare with: each message is searched for among those already kept, which
  // is slow but has no state to go wrong. Null ones are never kept, so the inner loop can read
  // each id.
  auto whole = [](const std::vector<MessagePtr>& messages) {
    std::vector<MessagePtr> out;
    for (const MessagePtr& m : messages) {
      bool seen = false;
      for (const MessagePtr& o : out) seen = seen || (m && o->id == m->id);
      if (m && !seen) out.push_back(m);
    }
    return out;
  };
  // A history long enough that its unchanged blocks are passed over whole.
  std::vector<MessagePtr> history;
  for (int i = 0; i < 130; ++i) history.push_back(msg("h" + std::to_string(i)));
  // A null message and a repeated id early on put the entries out of step with the list: position
  // 64 becomes entry 63, and position 130 becomes entry 128. An index taken straight from the list
  // would hit the wrong entry.
  history[5] = nullptr;
  history[70] = msg("h3"); // an id seen before: not an entry
  enum class Way { whole, inPlace };
  struct Step {
    const char* name;
    std::vector<MessagePtr> next;
    Way way;
    std::size_t appended = 0;
    std::size_t replaced = 0;
  };
  std::vector<MessagePtr> now = history;
  std::vector<Step> steps;
  // Each step copies the list of pointers, so later changes to it leave earlier steps as they
  // were.
  steps.push_back({"the first list", now, Way::whole});
  steps.push_back({"nothing changed", now, Way::inPlace});
  now.push_back(msg("a1"));
  steps.push_back({"a message arrives", now, Way::inPlace, 1});
  now.push_back(msg("h9"));
  now.push_back(nullptr);
  now.push_back(msg("a2"));
  // Three more positions but one new entry: h9 is already shown and the null one does not count.
  steps.push_back({"arrivals with a repeated id and a null one", now, Way::inPlace, 1});
  now[64] = msg("h64", "delivered");
  now[130] = msg("a1", "read");
  now[70] = msg("h3", "delivered"); // the repeat changing stays hidden
  // Three positions change, but the one at 70 is a repeat that is not shown, so two replacements
  // are expected.
  steps.push_back({"statuses change in place", now, Way::inPlace, 0, 2});
  now[0] = msg("h0", "delivered");
  now.push_back(msg("a3"));
  steps.push_back({"a change and an arrival together", now, Way::inPlace, 1, 1});
  // Cutting 50 from the front also removes the first h3 and h9, so their repeats now become
  // entries. The 85 positions hold one null and give 84 entries, which could not be told as mere
  // arrivals.
  std::vector<MessagePtr> trimmed(now.begin() + 50, now.end());
  steps.push_back({"the front trimmed", trimmed, Way::whole});
  std::vector<MessagePtr> moved = trimmed;
  std::swap(moved[0], moved[1]);
  steps.push_back({"two messages swap places", moved, Way::whole});
  std::vector<MessagePtr> swapped = moved;
  swapped[2] = msg("other");
  steps.push_back({"another id in a place", swapped, Way::whole});
  steps.push_back({"emptied", {}, Way::whole});
  // Growing from an empty list is handed over whole, not as an arrival.
  steps.push_back({"a first message after none", {msg("n1")}, Way::whole});

  // One tracker and one entry list serve all the steps, because each update is relative to the one
  // before; the steps cannot be run alone or in another order.
  GroupEntryTracker tracker;
  std::vector<MessagePtr> entries;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    GroupEntryTracker::Update u = tracker.refresh(step.next);
    // A whole update comes without replacements or arrivals, so the receiver takes one way or the
    // other and never merges the two.
    if (step.way == Way::whole) {
      ASSERT_TRUE(u.shown);
      EXPECT_TRUE(u.replacements.empty());
      EXPECT_TRUE(u.appended.empty());
      entries = *u.shown;
    } else {
      ASSERT_FALSE(u.shown);
      EXPECT_EQ(u.appended.size(), step.appended);
      EXPECT_EQ(u.replacements.size(), step.replaced);
      for (const auto& [index, message] : u.replacements) {
        ASSERT_LT(index, entries.size());
        // A replacement may change what a message holds but never which message stands there, so
        // the ids must agree before the entry is overwritten.
        EXPECT_EQ(entries[index]->id, message->id);
        entries[index] = message;
      }
      entries.insert(entries.end(), u.appended.begin(), u.appended.end());
    }
    // Compares pointers, not contents: an entry that kept the old object with the same id would
    // fail here.
    EXPECT_EQ(entries, whole(step.next));
  }
}

} // namespace
} // namespace quarn::test
