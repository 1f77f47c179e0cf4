// A back end slower than the lists' time-out: the contact list that comes
// after it is the answer, not a reason to close the link and ask again;
// the same answer sent twice changes nothing; and while the list keeps
// timing out it is asked for less and less often.
#include <cstdio>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

class LateListsTest : public StoreFixture {
protected:
  std::vector<standin::StandinRequest> held;

  // Limits scaled down: 3,000 contacts are over the ordinary frame limit
  // and within the one for lists, as 80,000 are at full scale.
  void makeScaledStore() {
    auto d = deps();
    d.link.maxIncomingBytes = 256u * 1024;
    d.link.maxRowsIncomingBytes = 4u << 20;
    server->script("get_peers", holdInto(held));
    store = std::make_unique<QuarnProvider>(d);
    storeSub = store->addListener([this] { ++notified; });
    eventsSub = store->ws().eventStream().listen([this](const Json&) { ++eventsHeard; });
  }

  static Json contacts(int n) {
    Json list = parsed(R"({"event": "peers", "peers": []})");
    for (int i = 0; i < n; ++i) {
      char hash[33];
      std::snprintf(hash, sizeof hash, "c0ffee%026d", i);
      list["peers"].push_back(contactRow(hash, "Person " + std::to_string(i)));
    }
    return list;
  }

  // Runs what the loop has ready, without waiting on the clock.
  void drain() {
    runUntil([] {
      runReady();
      return !g_main_context_pending(nullptr);
    });
  }
};

TEST_F(LateListsTest, AContactListAfterItsTimeOutIsTakenAndTheLinkKept) {
  ConsoleCapture console;
  makeScaledStore();
  ASSERT_TRUE(waitForRequests("get_peers", 1));
  const Json list = contacts(3000);
  ASSERT_GT(list.dump().size(), 256u * 1024);

  // The answer comes 12 s after the question.
  clock.advance(WebSocketService::timeoutFor("get_peers"));
  ASSERT_TRUE(runUntil([&] { return console.contains("fetchPeers: no reply for 10 s"); }, kLongWaitMs))
      << console.text();
  clock.advance(2000);
  server->reply(held.at(0), list);
  ASSERT_TRUE(runUntil([&] { return store->peers().size() == 3000; }, kLongWaitMs));

  // Sent again under the same request: let go of, the link kept.
  server->reply(held.at(0), list);
  ASSERT_TRUE(runUntil([&] { return console.contains("A list reply came again or too late; let go of"); }, kLongWaitMs));

  // A minute on, one connection has asked once.
  for (int s = 0; s < 60; ++s) {
    clock.advance(1000);
    drain();
  }
  EXPECT_EQ(server->authenticatedCount(), 1u);
  EXPECT_EQ(count("get_peers"), 1u);
  EXPECT_EQ(store->connectionState(), WsConnectionState::connected);
  EXPECT_EQ(store->peers().size(), 3000u);
  EXPECT_FALSE(console.contains("larger than the link accepts")) << console.text();
}

// Quitting does not wait for a late list, whether it is still awaited or
// already being read: the store goes at once and nothing of it is touched
// after.
TEST_F(LateListsTest, QuittingWhileALateListIsAwaitedOrReadLeavesAtOnce) {
  for (const bool replied : {false, true}) {
    SCOPED_TRACE(replied ? "being read" : "awaited");
    ConsoleCapture console;
    held.clear();
    makeScaledStore();
    ASSERT_TRUE(waitForRequests("get_peers", 1));
    clock.advance(WebSocketService::timeoutFor("get_peers"));
    ASSERT_TRUE(runUntil([&] { return console.contains("fetchPeers: no reply for 10 s"); }, kLongWaitMs));
    // The reply on its way, read on the link's thread, then on a worker.
    if (replied) server->reply(held.back(), contacts(3000));
    eventsSub.cancel();
    storeSub.cancel();
    store.reset();
    server->clearReceived();
    drain();
  }
}

TEST_F(LateListsTest, AListThatKeepsTimingOutIsAskedForLessAndLessOften) {
  makeScaledStore();
  ASSERT_TRUE(waitForRequests("get_peers", 1));
  // Something asks for the contacts every second for five minutes; the
  // back end never answers.
  std::vector<std::int64_t> askedAt;
  std::size_t seen = count("get_peers");
  for (int s = 1; s <= 300; ++s) {
    server->pushEvent(parsed(R"({"event": "peers_changed", "reason": "x"})"));
    ASSERT_TRUE(runUntil([&] { return eventsHeard >= server->pushedEventCount(); }, kLongWaitMs));
    clock.advance(1000);
    drain();
    if (count("get_peers") > seen) {
      seen = count("get_peers");
      askedAt.push_back(s);
    }
  }
  // Without the back-off: one every 15 s (10 s each, 5 s apart).
  std::string asked;
  for (std::int64_t at : askedAt) asked += " " + std::to_string(at);
  EXPECT_LE(askedAt.size(), 7u) << "asked at" << asked;
  EXPECT_GE(askedAt.size(), 3u) << "asked at" << asked;
  for (std::size_t i = 2; i < askedAt.size(); ++i) {
    EXPECT_GT(askedAt[i] - askedAt[i - 1], askedAt[i - 1] - askedAt[i - 2]) << "at " << i;
  }
}

} // namespace
} // namespace quarn::test
