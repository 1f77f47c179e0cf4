// A back end that never stops talking: the refreshes its events ask for
// come a few a second whatever the rate of events, a status update about a
// message something else announced asks for nothing, a list too long for
// the link is refused once and not asked for in a loop, and one message's
// delivery map holds the group's members, not whatever names events carry;
// member changes over many groups ask for members a few times a second in all.
#include <cstdio>
#include <iostream>
#include <set>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

class PacingTest : public StoreFixture {
protected:
  // Requests of `action` in each whole second of fake time.
  std::vector<std::size_t> perSecond(const std::vector<std::size_t>& cumulative) {
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < cumulative.size(); ++i) out.push_back(cumulative[i] - cumulative[i - 1]);
    return out;
  }
};

Json statusOf(const std::string& id) {
  Json e = parsed(R"({"event": "message_status_update", "status": "delivered"})");
  e["message_id"] = id;
  return e;
}

Json receivedFrom(const std::string& peer, const std::string& id) {
  Json e = parsed(R"({"event": "message_received", "message": {"direction": "received", "content": "x"}})");
  e["message"]["peer_hash"] = peer;
  e["message"]["message_id"] = id;
  return e;
}

TEST_F(PacingTest, AFloodOfEventsAsksForEachListAFewTimesASecond) {
  connectStore();
  runUntilCaughtUp();
  // An event every 1.4 ms for three seconds, each answered at once: status
  // updates for messages nobody announced, and messages from new senders.
  constexpr int kSeconds = 3;
  std::vector<std::size_t> conversations{count("get_conversations")};
  std::vector<std::size_t> peers{count("get_peers")};
  std::int64_t elapsedUs = 0;
  for (int i = 0; elapsedUs < kSeconds * 1'000'000; ++i) {
    server->pushEvent(i % 3 ? statusOf("x" + std::to_string(i)) : receivedFrom("5e4d" + std::to_string(i), "r" + std::to_string(i)));
    ASSERT_TRUE(runUntilCaughtUp());
    const std::int64_t before = elapsedUs / 1000;
    elapsedUs += 1400;
    clock.advance(elapsedUs / 1000 - before);
    if (elapsedUs / 1'000'000 != (elapsedUs - 1400) / 1'000'000) {
      conversations.push_back(count("get_conversations"));
      peers.push_back(count("get_peers"));
    }
  }
  const auto conversationRate = perSecond(conversations);
  const auto peerRate = perSecond(peers);
  for (std::size_t s = 0; s < conversationRate.size(); ++s) {
    std::cout << "second " << s << ": get_conversations " << conversationRate[s] << ", get_peers " << peerRate[s]
              << "\n";
    // No sooner than 300 ms after the last answer: at most four a second.
    EXPECT_LE(conversationRate[s], 4u);
    EXPECT_LE(peerRate[s], 4u);
    // And the lists are still kept up to date.
    EXPECT_GE(conversationRate[s], 2u);
  }
}

TEST_F(PacingTest, AStatusUpdateAsksForTheListOnlyForAMessageNothingElseAnnounced) {
  connectStore();
  push(receivedFrom("5e4d01", "m-announced"));
  clock.advance(1000);
  ASSERT_TRUE(runUntilCaughtUp());
  const std::size_t before = count("get_conversations");

  push(statusOf("m-announced"));
  clock.advance(1000);
  ASSERT_TRUE(runUntilCaughtUp());
  EXPECT_EQ(count("get_conversations"), before);

  // Sent from elsewhere: only the update tells of it.
  push(statusOf("m-unknown"));
  ASSERT_TRUE(runUntilCaughtUp());
  EXPECT_EQ(count("get_conversations"), before + 1);
}

TEST_F(PacingTest, AContactListOverTheLinksLimitIsRefusedOnceAndNotAskedForInALoop) {
  auto d = deps();
  d.link.maxIncomingBytes = 256u * 1024;
  d.link.maxRowsIncomingBytes = 1u << 20;
  store = std::make_unique<QuarnProvider>(d);
  storeSub = store->addListener([this] { ++notified; });
  eventsSub = store->ws().eventStream().listen([this](const Json&) { ++eventsHeard; });
  ASSERT_TRUE(waitForRequests("set_presence", 1));
  ASSERT_TRUE(runUntilCaughtUp());

  Json huge = parsed(R"({"event": "peers", "peers": []})");
  for (int i = 0; i < 10'000; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "c0ffee%026d", i);
    huge["peers"].push_back(contactRow(hash, "Person " + std::to_string(i)));
  }
  ASSERT_GT(huge.dump().size(), 1u << 20);
  answer("get_peers", huge);
  ConsoleCapture console;
  const std::size_t asked = count("get_peers");
  const int heard = notified;
  push(parsed(R"({"event": "peers_changed", "reason": "x"})"));
  ASSERT_TRUE(runUntil([&] { return store->peersTooLarge(); }, kLongWaitMs));
  EXPECT_GT(notified, heard) << "the screens are told";
  EXPECT_TRUE(console.contains("The contact list is larger than the link accepts; asking again in 60 s"));

  // The link closed on the long frame; the new connection does not ask again.
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return count("set_presence") >= 2; }, kLongWaitMs));
  ASSERT_TRUE(runUntilCaughtUp());
  for (int i = 0; i < 5; ++i) push(parsed(R"({"event": "peers_changed", "reason": "x"})"));
  clock.advance(10'000);
  ASSERT_TRUE(runUntilCaughtUp());
  EXPECT_EQ(count("get_peers"), asked + 1);

  // Time passes a second at a time, so that every request is answered
  // before its own time-out falls due.
  auto pass = [&](std::int64_t ms) {
    for (std::int64_t at = 0; at < ms; at += 1000) {
      clock.advance(1000);
      ASSERT_TRUE(runUntilCaughtUp());
    }
  };

  // Once more after the pause; refused again, it is not asked for any more.
  pass(RefusedList::kRetryAfterMs);
  ASSERT_EQ(count("get_peers"), asked + 2);
  EXPECT_TRUE(console.contains("The contact list is still larger than the link accepts")) << console.text();
  for (int round = 0; round < 3; ++round) {
    pass(RefusedList::kRetryAfterMs);
    push(parsed(R"({"event": "peer_offline"})"));
  }
  ASSERT_TRUE(runUntil([&] { return store->connectionState() == WsConnectionState::connected; }, kLongWaitMs));
  EXPECT_EQ(count("get_peers"), asked + 2);
  EXPECT_TRUE(store->peersTooLarge());

  // A contact removed may have shortened it: asked for again.
  server->clearControls();
  push(parsed(R"({"event": "peers_changed", "reason": "contact_removed", "destination_hash": "c0ffee"})"));
  EXPECT_FALSE(store->peersTooLarge());
  clock.advance(QuarnProvider::kRefreshPauseMs);
  ASSERT_TRUE(waitForRequests("get_peers", asked + 3));
  ASSERT_TRUE(runUntilCaughtUp());
  EXPECT_EQ(count("get_peers"), asked + 3);
  EXPECT_FALSE(store->peersTooLarge());
}

// Members join and leave groups all the time on a busy mesh: the member
// lists are fetched again a few times a second in all, however many groups
// the changes are spread over, every group owed a fetch gets it, and
// events naming groups nobody listed cannot owe fetches without end.
TEST_F(PacingTest, MemberChangesInManyGroupsAskForMembersAFewTimesASecondInAll) {
  connectStore();
  constexpr int kGroups = 20;
  Json groups = parsed(R"({"event": "groups", "groups": []})");
  for (int g = 0; g < kGroups; ++g) {
    groups["groups"].push_back(Json{{"group_id", "g" + std::to_string(g)}, {"name", "Crew"}, {"member_count", 3}});
  }
  answer("list_groups", groups);
  run(store->fetchGroups());
  answer("get_group_members", parsed(R"({"event": "group_members", "members": [
      {"member_dest_hash": "aa"}, {"member_dest_hash": "bb"}, {"member_dest_hash": "cc"}]})"));
  for (int g = 0; g < kGroups; ++g) run(store->fetchGroupMembers("g" + std::to_string(g)));
  ASSERT_TRUE(runUntilCaughtUp());

  auto memberEvent = [](const char* name, int group, const std::string& member) {
    Json e = Json{{"event", name}, {"group_id", "g" + std::to_string(group)}, {"member", member}};
    return e;
  };
  // A join or a departure of someone the lists do not hold every 50 ms,
  // each in the next group, for three seconds.
  constexpr int kSeconds = 3;
  std::vector<std::size_t> members{count("get_group_members")};
  std::set<std::string> owed;
  for (int i = 0; i < kSeconds * 20; ++i) {
    const int g = i % kGroups;
    owed.insert("g" + std::to_string(g));
    server->pushEvent(memberEvent(i % 2 ? "group_member_added" : "group_member_left", g, "new" + std::to_string(i)));
    ASSERT_TRUE(runUntilCaughtUp());
    clock.advance(50);
    if (i % 20 == 19) members.push_back(count("get_group_members"));
  }
  for (std::size_t s = 1; s < members.size(); ++s) {
    std::cout << "second " << s - 1 << ": get_group_members " << members[s] - members[s - 1] << "\n";
    EXPECT_LE(members[s] - members[s - 1], 4u);
    EXPECT_GE(members[s] - members[s - 1], 2u) << "the lists are still kept up to date";
  }
  // Once the flood stops, every group it touched has had its fetch.
  for (int i = 0; i < 20 * 2; ++i) {
    clock.advance(QuarnProvider::kRefreshPauseMs);
    ASSERT_TRUE(runUntilCaughtUp());
  }
  std::set<std::string> fetched;
  const auto requests = server->receivedRequests("get_group_members");
  for (std::size_t i = members.front(); i < requests.size(); ++i) fetched.insert(requests[i].value("group_id", ""));
  EXPECT_EQ(fetched, owed);

  // A thousand made-up group ids owe a bounded number of fetches.
  const std::size_t asked = count("get_group_members");
  for (int i = 0; i < 1000; ++i) server->pushEvent(memberEvent("group_member_added", 1000 + i, "x"));
  ASSERT_TRUE(runUntilCaughtUp());
  for (int i = 0; i < 200; ++i) {
    clock.advance(QuarnProvider::kRefreshPauseMs);
    ASSERT_TRUE(runUntilCaughtUp());
  }
  EXPECT_GT(count("get_group_members"), asked);
  EXPECT_LE(count("get_group_members"), asked + 65);
}

TEST_F(PacingTest, AMessagesDeliveryMapHoldsTheGroupsMembers) {
  connectStore();
  answer("list_groups", parsed(R"({"event": "groups", "groups": [{"group_id": "g1", "name": "Hikers",
                                   "member_count": 3}]})"));
  run(store->fetchGroups());
  answer("get_group_members", parsed(R"({"event": "group_members", "members": [
      {"member_dest_hash": "aa"}, {"member_dest_hash": "bb"}, {"member_dest_hash": "cc"}]})"));
  run(store->fetchGroupMembers("g1"));
  ASSERT_EQ(store->groupMembersOf("g1").size(), 3u);

  auto statusFor = [](const char* message, const std::string& member, bool named) {
    Json e = parsed(R"({"event": "group_recipient_status", "status": "delivered"})");
    e["message_id"] = message;
    e["member"] = member;
    if (named) e["group_id"] = "g1";
    return e;
  };
  server->pushEvent(statusFor("gm1", "BB", true));
  for (int i = 0; i < 2'000; ++i) server->pushEvent(statusFor("gm1", "stranger" + std::to_string(i), true));
  server->pushEvent(statusFor("gm1", "aa", true));
  for (int i = 0; i < 2'000; ++i) server->pushEvent(statusFor("gm2", "stranger" + std::to_string(i), false));
  ASSERT_TRUE(runUntilCaughtUp());

  // The members are always taken; others only while the group's size
  // leaves room, which the first two strangers filled.
  const auto* gm1 = store->groupRecipientStatus("gm1");
  ASSERT_NE(gm1, nullptr);
  EXPECT_EQ(gm1->size(), 4u);
  EXPECT_NE(gm1->find("BB"), nullptr);
  EXPECT_NE(gm1->find("aa"), nullptr);
  EXPECT_EQ(store->groupRecipientRtt("gm1")->size(), 4u);
  // A message whose group is not named gets the room of a large group.
  EXPECT_EQ(store->groupRecipientStatus("gm2")->size(), 256u);
}

} // namespace
} // namespace quarn::test
