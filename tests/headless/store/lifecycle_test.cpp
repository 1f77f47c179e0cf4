// The application's life cycle: the window's events as states, and what
// each state does to the poll, presence, deferred fetches and the link.
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

using S = AppLifecycleState;
using W = engine::WindowEvent;

// Each row gives the states to pass through, in order and without the starting one; an empty list
// means that the event changes nothing.
TEST(LifecycleMapping, WindowEventsPassThroughTheStatesBetween) {
  struct Case {
    S from;
    W event;
    std::vector<S> states;
  };
  // Hiding walks down from resumed through inactive and hidden to paused, and focus walks the same
  // way back up. Restoring stops at inactive, since only focus leads to resumed. Closing jumps
  // straight to detached, and focus does not lead out of it.
  const std::vector<Case> cases = {
      {S::resumed, W::unfocused, {S::inactive}},
      {S::inactive, W::focused, {S::resumed}},
      {S::resumed, W::focused, {}},
      {S::resumed, W::hidden, {S::inactive, S::hidden, S::paused}},
      {S::inactive, W::hidden, {S::hidden, S::paused}},
      {S::paused, W::hidden, {}},
      {S::paused, W::unfocused, {}}, // an iconified window losing focus stays paused
      {S::paused, W::restored, {S::hidden, S::inactive}},
      {S::inactive, W::restored, {}},
      {S::paused, W::focused, {S::hidden, S::inactive, S::resumed}},
      {S::resumed, W::closing, {S::detached}},
      {S::paused, W::closing, {S::detached}},
      {S::detached, W::focused, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifecycleStatesFor(c.from, c.event), c.states)
        << toString(c.from) << " + " << engine::toString(c.event);
  }
}

class LifecycleTest : public StoreFixture {
protected:
  // Presences come out in the order in which the server received them, so back() is the latest.
  std::vector<std::string> presences() const {
    std::vector<std::string> out;
    for (const auto& r : server->receivedRequests("set_presence")) out.push_back(r["presence"]);
    return out;
  }
};

TEST_F(LifecycleTest, PauseStopsThePollAndResumeCatchesUpOnce) {
  connectStore();
  // Connecting already sends some of these requests, so the counts taken here are the base and the
  // checks below look at the difference.
  const auto polls = count("get_network_status");
  const auto peerFetches = count("get_peers");
  const auto conversationFetches = count("get_conversations");
  const auto probes = count("get_identity");

  lifecycle.emit(W::hidden); // inactive, hidden, paused
  runFor(30);
  EXPECT_EQ(store->lifecycleState(), S::paused);
  EXPECT_EQ(presences().back(), "idle");
  // A minute is four times the 15 s after which a running poll asks again, yet the count must not
  // move.
  clock.advance(60'000);
  runFor(30);
  EXPECT_EQ(count("get_network_status"), polls);

  // Peer events in the background fold into one fetch each on resume.
  push(json::parse(R"({"event": "peer_offline"})").value());
  push(json::parse(R"({"event": "peers_changed", "reason": "announce"})").value());
  Json discovered = json::parse(R"({"event": "peer_discovered"})").value();
  discovered["peer"] = contactRow("00112233445566778899aabbccddeeff", "Bo");
  push(discovered);
  EXPECT_EQ(count("get_peers"), peerFetches);
  EXPECT_EQ(count("get_conversations"), conversationFetches);

  lifecycle.emit(W::focused); // hidden, inactive, resumed
  runFor(50);
  EXPECT_EQ(store->lifecycleState(), S::resumed);
  // The clock has not moved since the resume, so this poll comes from the resume itself and not
  // from the timer.
  EXPECT_EQ(count("get_network_status"), polls + 1);
  EXPECT_EQ(count("get_peers"), peerFetches + 1);
  EXPECT_EQ(count("get_conversations"), conversationFetches + 1);
  // The link was probed (it asks for the identity when it is connected).
  EXPECT_EQ(count("get_identity"), probes + 1);
  EXPECT_EQ(presences().back(), "active");

  // The next poll comes 15 s after the resume, which shows that the timer runs again and not just
  // the one catch-up poll.
  clock.advance(15'000);
  ASSERT_TRUE(waitForRequests("get_network_status", polls + 2));
  runFor(30);
  // A second resume has nothing deferred left.
  store->didChangeAppLifecycleState(S::resumed);
  runFor(50);
  EXPECT_EQ(count("get_peers"), peerFetches + 1);
}

TEST_F(LifecycleTest, InactiveSendsIdleButKeepsPolling) {
  connectStore();
  const auto polls = count("get_network_status");
  lifecycle.emit(W::unfocused);
  runFor(30);
  EXPECT_EQ(store->lifecycleState(), S::inactive);
  // The "active" was sent on connecting and the "idle" on losing focus.
  EXPECT_EQ(presences(), (std::vector<std::string>{"active", "idle"}));
  // Unlike paused, inactive leaves the timer running, so 15 s bring one more poll.
  clock.advance(15'000);
  ASSERT_TRUE(waitForRequests("get_network_status", polls + 1));
  lifecycle.emit(W::focused);
  runFor(30);
  EXPECT_EQ(presences().back(), "active");
}

TEST_F(LifecycleTest, ABackgroundConnectionAnnouncesItselfIdle) {
  makeStore();
  // The state is set before the link is up, so the first presence sent is already "idle", with no
  // "active" ahead of it.
  store->didChangeAppLifecycleState(S::inactive);
  ASSERT_TRUE(waitForRequests("set_presence", 1));
  EXPECT_EQ(presences(), (std::vector<std::string>{"idle"}));
}

TEST_F(LifecycleTest, ClosingDetachesWithoutPausing) {
  connectStore();
  const auto presenceCount = count("set_presence");
  lifecycle.emit(W::closing);
  runFor(30);
  EXPECT_EQ(store->lifecycleState(), S::detached);
  // Closing skips inactive and paused, so no "idle" is sent on the way out.
  EXPECT_EQ(count("set_presence"), presenceCount);
  // Detached is final: a late focus event does not bring the store back.
  lifecycle.emit(W::focused);
  runFor(30);
  EXPECT_EQ(store->lifecycleState(), S::detached);
}

TEST_F(LifecycleTest, LifecycleAndPathChangesAreJournalled) {
  WebSocketService::uiLog("journal warm-up"); // the first line opens the file
  runFor(20);
  connectStore();
  store->didChangeAppLifecycleState(S::hidden);
  // The path text is longer than the request carries. The reason is cut to 64 characters with its
  // prefix: 3 for "os:" and 61 of the 80 letters.
  store->onNetworkPathChange(std::string(80, 'w'));
  // The request must have arrived before its reason can be read.
  ASSERT_TRUE(waitForRequests("network_path_changed", 1));
  const std::string reason = lastRequest("network_path_changed")["reason"];
  EXPECT_EQ(reason, "os:" + std::string(61, 'w'));
  const std::string journal = journalText();
  EXPECT_NE(journal.find("lifecycle: AppLifecycleState.hidden"), std::string::npos);
  EXPECT_NE(journal.find("network path: www"), std::string::npos);
}

} // namespace
} // namespace quarn::test
