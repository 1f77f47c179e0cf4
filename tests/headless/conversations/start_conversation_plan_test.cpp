// The "New message" page's buckets: who is in range, who is a few relays
// away and who is still being looked for, and which groups a query finds.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/start_conversation_plan.hpp"

namespace quarn::test {
namespace {

// Sorts hand-made contacts and groups into the sections of a plan and checks the members, order
// and text of each. P describes a contact briefly, make turns it into a Peer, and hashes reduces
// the resulting rows to ids that are easy to compare. Both the ages given to peers and the plans
// are computed from this fixed moment, not from the clock, so a line such as "Last heard 20 min
// ago" comes out the same on each run.
const DateTime kNow = *DateTime::fromCivil(2025, 6, 1, 12, 0, 0, 0, false);

// The defaults describe an online contact with a path, no hop count and a sighting one minute ago,
// so a case names only what differs. Designated initialisers must follow the declaration order, so
// moving a field breaks the calls below.
struct P {
  std::string hash;
  std::string label;
  bool online = true;
  bool hasPath = true;
  std::optional<std::int64_t> hops = std::nullopt;
  std::string announced{};
  bool handAdded = false;
  // Unset stands for a contact never heard: make then leaves the live flag and both times at the
  // defaults of Peer.
  std::optional<int> heardMinutesAgo = 1;
};

PeerPtr make(const P& p) {
  auto peer = std::make_shared<Peer>();
  peer->destinationHash = p.hash;
  // An announced name takes the display name and pushes the label into the local name. "Grandpa
  // Jo" announced as "Joachim W." therefore has both, which the query test needs.
  peer->displayName = p.announced.empty() ? p.label : p.announced;
  if (!p.announced.empty()) peer->localName = p.label;
  peer->hasPath = p.hasPath;
  peer->hops = p.hops;
  peer->presence = p.online ? PeerPresence::active : PeerPresence::offline;
  peer->manuallyAdded = p.handAdded;
  if (p.heardMinutesAgo) {
    peer->heardLive = true;
    peer->lastLiveSeen = kNow - std::chrono::minutes(*p.heardMinutesAgo);
    peer->lastSeen = *peer->lastLiveSeen;
  }
  return peer;
}

std::vector<std::string> hashes(const std::vector<StartPersonRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.peer->destinationHash);
  return out;
}

Group group(std::string id, std::string name, std::int64_t members) {
  Group g;
  g.groupId = std::move(id);
  g.name = std::move(name);
  g.memberCount = members;
  return g;
}

TEST(StartConversationPlan, BucketsByReachWithTheirLines) {
  const std::vector<PeerPtr> contacts = {
      make({.hash = "d1", .label = "One hop", .hops = 1}),
      make({.hash = "r4", .label = "Four", .hops = 4}),
      make({.hash = "d0", .label = "No count"}),
      make({.hash = "r2", .label = "Two", .hops = 2}),
      make({.hash = "r3", .label = "Three", .hops = 3}),
      make({.hash = "np", .label = "No path", .hasPath = false}),
      make({.hash = "q", .label = "Quiet", .online = false, .hops = 1, .heardMinutesAgo = 20}),
      make({.hash = "h", .label = "By hand", .online = false, .handAdded = true, .heardMinutesAgo = std::nullopt}),
      make({.hash = "n", .label = "Never", .online = false, .hasPath = false, .heardMinutesAgo = std::nullopt}),
  };
  const StartConversationPlan plan = startConversationPlan(contacts, {}, "", kNow);
  // "d0" has a path but no hop count and still counts as direct, the same rule as in the reach
  // counts.
  EXPECT_EQ(hashes(plan.direct), (std::vector<std::string>{"d1", "d0"}));
  EXPECT_TRUE(plan.direct[0].check);
  EXPECT_EQ(plan.direct[0].line, "Direct \u00B7 strong link");
  // The contacts were given as 4, 2, 3 hops, so this order comes from sorting and not from the
  // input.
  EXPECT_EQ(hashes(plan.relay), (std::vector<std::string>{"r2", "r3", "r4"})) << "nearest first";
  // Relays are hops minus one: 2 hops make 1 relay and 3 hops make 2. Only the single relay line
  // adds the remark about delay here.
  EXPECT_EQ(plan.relay[0].line, "1 relay away \u00B7 a short delay");
  EXPECT_EQ(plan.relay[1].line, "2 relays away");
  EXPECT_FALSE(plan.relay[0].dim);
  // Lacking a path or being offline is each enough to land here: "np" is online without a path,
  // while "q" and "h" have a path but are offline.
  EXPECT_EQ(hashes(plan.finding), (std::vector<std::string>{"np", "q", "h", "n"}));
  for (const auto& r : plan.finding) EXPECT_TRUE(r.dim) << r.peer->destinationHash;
  EXPECT_EQ(plan.finding[0].line, "Last heard 1 min ago");
  EXPECT_EQ(plan.finding[1].line, "Last heard 20 min ago");
  EXPECT_EQ(plan.finding[2].line, "added by hand \u00B7 not seen yet");
  EXPECT_EQ(plan.finding[3].line, "Not seen yet");
  EXPECT_FALSE(plan.empty());
}

TEST(StartConversationPlan, QueriesAreTrimmedAndMatchTheAnnouncedName) {
  const std::vector<PeerPtr> contacts = {make({.hash = "a", .label = "Grandpa Jo", .hops = 1, .announced = "Joachim W."}),
                                         make({.hash = "b", .label = "Ana", .hops = 1})};
  const std::vector<Group> groups = {group("g1", "trailhead crew", 5), group("g2", "Ridge patrol", 1),
                                     group("g3", "Base camp", 3)};
  // The spaces and capitals must not matter, and the match is on the announced name, since the
  // label "Grandpa Jo" does not contain the query. No group name contains it either, so the groups
  // are empty.
  StartConversationPlan plan = startConversationPlan(contacts, groups, "  JOACHIM ", kNow);
  EXPECT_EQ(hashes(plan.direct), std::vector<std::string>{"a"});
  EXPECT_TRUE(plan.groups.empty());

  plan = startConversationPlan(contacts, groups, "", kNow);
  ASSERT_EQ(plan.groups.size(), 3u);
  EXPECT_EQ(plan.groups[0].name, "Base camp");
  EXPECT_EQ(plan.groups[1].name, "Ridge patrol");
  EXPECT_EQ(plan.groups[2].name, "trailhead crew");
  EXPECT_EQ(groupMemberCountLine(1), "1 member");
  EXPECT_EQ(groupMemberCountLine(5), "5 members");

  // Both plans from here on are empty, and hasQuery is what tells a search without results from a
  // page with no contacts.
  plan = startConversationPlan(contacts, groups, "zzz", kNow);
  EXPECT_TRUE(plan.empty());
  EXPECT_TRUE(plan.hasQuery);
  plan = startConversationPlan({}, {}, "   ", kNow);
  EXPECT_TRUE(plan.empty());
  EXPECT_FALSE(plan.hasQuery) << "blank is no query: the welcome empty state";
}

TEST(StartConversationPlan, ALinkChangeMovesAContactBetweenSections) {
  P p{.hash = "a", .label = "Ana", .hops = 1};
  EXPECT_EQ(startConversationPlan({make(p)}, {}, "", kNow).direct.size(), 1u);
  // The path and the hop count stay as they were, so a known route of one hop does not keep an
  // offline contact in the direct section.
  p.online = false;
  p.heardMinutesAgo = 30;
  EXPECT_EQ(startConversationPlan({make(p)}, {}, "", kNow).finding.size(), 1u);
}

} // namespace
} // namespace quarn::test
