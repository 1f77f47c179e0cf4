// The conversations screen's state against the store and the stand-in: the
// requests of opening a conversation, read tracking, the thread-open
// report, deleting, announcing, and the life-cycle purges.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/comms_state.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";
constexpr const char* kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
constexpr const char* kTrailGroup = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";

// Records what the state does to the outside through its hooks, so tests can compare counts and
// lists instead of looking at a screen.
class CommsStateTest : public StoreFixture {
protected:
  std::vector<bool> reports;
  std::vector<CommsNotice> notices;
  int mediaPurges = 0;
  int recordingPurges = 0;
  int changes = 0;
  std::unique_ptr<CommsScreenState> state;
  Subscription changedSub;

  void SetUp() override {
    StoreFixture::SetUp();
    // The seeded conversations and the setup flag are in place before the store connects, so the
    // server already holds them when the client first asks.
    standin::seedConversations(*server);
    server->state().section("identity")["is_setup_complete"] = true;
    connectStore();
    CommsStateHooks hooks;
    hooks.purgeMedia = [this] { ++mediaPurges; };
    hooks.purgeRecordings = [this] { ++recordingPurges; };
    hooks.lifecycle = &lifecycle;
    hooks.notice = [this](const CommsNotice& n) { notices.push_back(n); };
    state = std::make_unique<CommsScreenState>(*store, [this](bool open) { reports.push_back(open); }, hooks);
    // Subscribed before the start, so changes made while starting are counted as well; tests
    // compare against an earlier count rather than zero.
    changedSub = state->changed().addListener([this] { ++changes; });
    state->start();
    runFor(20);
  }
  void TearDown() override {
    // The listener goes first, then the state, then the store it refers to.
    changedSub.cancel();
    state.reset();
    StoreFixture::TearDown();
  }

  // The requests of interest since the last clear, in order.
  std::vector<std::string> openingRequests() const {
    std::vector<std::string> out;
    // Keeps the order and the repeats but drops unrelated traffic, so a test can compare the exact
    // sequence.
    for (const std::string& a : actions()) {
      if (a == "get_messages" || a == "get_gps_precision" || a == "mark_read" || a == "get_group_messages" ||
          a == "get_group_members" || a == "mark_group_read") {
        out.push_back(a);
      }
    }
    return out;
  }

  // A message from Dara lands in the stand-in and the client hears of it.
  void daraWrites(const std::string& text) {
    for (Json& c : server->state().section("messages")["conversations"]) {
      if (c.value("peer_hash", "") != kDara) continue;
      // Copies the conversation's last message and overwrites what matters, so fields not named
      // here keep realistic values. The conversation must already hold a message.
      Json m = c["messages"].back();
      m["message_id"] = "m-" + text;
      m["content"] = text;
      m["direction"] = "received";
      m["status"] = "delivered";
      // A date far ahead keeps this message the newest one.
      m["timestamp"] = "2030-01-01T00:00:00Z";
      c["messages"].push_back(m);
    }
    // Sent after the message is stored, so a client that fetches in response finds it there.
    Json e = Json::object();
    e["event"] = "message_received";
    e["message"] = Json{{"peer_hash", kDara}, {"content", text}, {"direction", "received"}};
    server->pushEvent(e);
  }
};

TEST_F(CommsStateTest, TheSeededMeshHoldsTheListsCases) {
  auto conversation = [&](const std::string& hash) -> const Conversation* {
    for (const Conversation& c : store->conversations()) {
      if (c.peerHash == hash) return &c;
    }
    // Null when no conversation has this peer, which is why callers assert before they use the
    // result.
    return nullptr;
  };
  const Conversation* chen = conversation(kChen);
  ASSERT_NE(chen, nullptr);
  EXPECT_EQ(chen->direction, "sent");
  EXPECT_EQ(chen->status, "propagated");
  ASSERT_NE(conversation(kDara), nullptr);
  EXPECT_EQ(conversation(kDara)->unreadCount, 3);
  const Conversation* eli = conversation("60f1a1d313d444a51d702aabd5804736");
  ASSERT_NE(eli, nullptr);
  EXPECT_FALSE(eli->hasPath);
  EXPECT_GE(DateTime::now(clock) - eli->timestamp, std::chrono::hours(24 * 9));
  // A group can be known to the store without having a row in the conversation list.
  const Group* quiet = store->getGroup("9b2e4d6f8a1c3e5b7d9f0a2c4e6b8d0f");
  ASSERT_NE(quiet, nullptr);
  for (const Conversation& c : store->conversations()) EXPECT_NE(c.groupId, quiet->groupId) << "no conversation row";

  // The health the event pushes is the one the next poll reports.
  standin::setMeshHealth(*server, "degraded", {"tcp_announce_wedge"});
  ASSERT_TRUE(runUntil([&] { return store->meshDegraded(); }, 3000));
  // The first wait may be met by the pushed event alone; this fetch checks that a poll doesn't
  // overwrite it with a different state.
  auto polling = run(store->fetchNetworkStatus());
  EXPECT_TRUE(store->meshDegraded());
  EXPECT_EQ(store->meshHealthReasons(), std::vector<std::string>{"tcp_announce_wedge"});
  standin::setMeshHealth(*server, "ok", {});
  ASSERT_TRUE(runUntil([&] { return !store->meshDegraded(); }, 3000));
}

TEST_F(CommsStateTest, OpeningAConversationAsksInOrderEveryTime) {
  // Both purges already ran once during SetUp, when the state was started.
  EXPECT_EQ(recordingPurges, 1);
  EXPECT_EQ(mediaPurges, 1);
  EXPECT_TRUE(waitForRequests("list_blocked", 1)) << "the blocked list after the first frame";

  server->clearReceived();
  // Choosing the same peer twice is deliberate: the second choice must send all three requests
  // again rather than being skipped as already open.
  state->selectPeer(kChen);
  state->selectPeer(kChen);
  // Marking as read is the last request of each opening, so two of them mean both sequences are
  // complete; the short run after it would reveal extra ones.
  runUntil([&] { return count("mark_read") >= 2; }, 3000);
  runFor(20);
  EXPECT_EQ(openingRequests(), (std::vector<std::string>{"get_messages", "get_gps_precision", "mark_read",
                                                         "get_messages", "get_gps_precision", "mark_read"}));
  EXPECT_EQ(lastRequest("get_messages").value("peer", ""), kChen);
  EXPECT_EQ(reports, std::vector<bool>{true}) << "reported once, after the change";

  server->clearReceived();
  state->selectGroup(kTrailGroup);
  runUntil([&] { return count("mark_group_read") >= 1; }, 3000);
  EXPECT_EQ(openingRequests(),
            (std::vector<std::string>{"get_group_messages", "get_group_members", "mark_group_read"}));
  // A peer and a group are never selected together here: choosing the group clears the peer.
  EXPECT_FALSE(state->selectedPeer());
  EXPECT_EQ(state->selectedGroup(), std::string(kTrailGroup));
  EXPECT_EQ(reports, std::vector<bool>{true}) << "still open: nothing new to report";
}

TEST_F(CommsStateTest, SwitchingAndClosingResetWhatThePartSays) {
  state->selectPeer(kChen);
  // Kept for comparison only; the test needs the number to grow on a switch, not to have a certain
  // value.
  const auto generation = state->stagingGeneration();
  // The result tells the caller whether it must open a sheet itself. At 1200 the state opens its
  // own panel and returns false; at 1099 it returns true.
  ASSERT_FALSE(state->requestMessageDetail("m1", 1200)) << "wide windows use the panel";
  EXPECT_TRUE(state->threadPanelOpen());
  EXPECT_TRUE(state->requestMessageDetail("m1", 1099)) << "narrower ones open the sheet";

  state->selectGroup(kTrailGroup);
  EXPECT_FALSE(state->threadPanelOpen());
  EXPECT_FALSE(state->threadMessageId());
  EXPECT_GT(state->stagingGeneration(), generation) << "a switch drops what was staged";

  state->closeThread();
  runFor(20);
  EXPECT_FALSE(state->threadOpen());
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  // Taken after the first close has settled, so a second close that does any work shows up as a
  // difference.
  const int before = changes;
  state->closeThread();
  runFor(20);
  EXPECT_EQ(changes, before) << "closing with nothing open changes nothing";
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST_F(CommsStateTest, OnlyANewReceivedMessageMarksTheOpenConversationRead) {
  state->selectPeer(kDara);
  ASSERT_TRUE(runUntil([&] { return !store->getMessages(kDara).empty(); }, 3000));
  runFor(30);
  // Opening the conversation already marked it read, so the record is cleared to count only what
  // follows.
  server->clearReceived();

  auto sending = run(store->sendMessage(kDara, "On my way", "priority"));
  runFor(30);
  EXPECT_EQ(count("mark_read"), 0u) << "a sent newest message is not read tracking";

  // Sending may have caused fetches of its own, so the wait below counts from here.
  const auto fetches = count("get_messages");
  daraWrites("Great, see you");
  ASSERT_TRUE(waitForRequests("get_messages", fetches + 1));
  // The fetch being requested isn't enough; the new message has to be the newest in the store
  // before read tracking can react to it.
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kDara).back()->content == "Great, see you"; }, 3000));
  runFor(30);
  EXPECT_EQ(count("mark_read"), 1u);
  // Simulates a store change without a new message; the state must remember which message it has
  // already marked.
  store->notifyListeners();
  runFor(20);
  EXPECT_EQ(count("mark_read"), 1u) << "the same newest message is not marked twice";
}

TEST_F(CommsStateTest, ReconnectingClearsTheOlderPageKey) {
  state->setOlderPageKey(OlderPageKey{kChen, 50, "m0"});
  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }, 3000));
  // Losing the connection alone keeps the key; it is cleared only once the connection is back.
  EXPECT_TRUE(state->olderPageKey());
  // Moves the test clock so the client's wait before reconnecting passes without real waiting.
  clock.advance(3100);
  ASSERT_TRUE(runUntil([&] { return store->connectionState() == WsConnectionState::connected; }, 5000));
  EXPECT_FALSE(state->olderPageKey());
}

TEST_F(CommsStateTest, DeletingTheOpenConversationClosesItAndARefusalSaysSo) {
  state->selectPeer(kChen);
  runFor(30);
  auto deleting = run(state->deleteConfirmed(kChen, "Chen Wei"));
  EXPECT_FALSE(state->threadOpen());
  ASSERT_FALSE(notices.empty());
  // The null last field marks a plain notice; the failure below carries the danger colour instead.
  EXPECT_EQ(notices.back(), (CommsNotice{"Conversation with Chen Wei deleted", 4000, nullptr}));

  state->selectPeer(kDara);
  // Answers the delete request with an error in place of the normal reply.
  server->script("delete_conversation", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "locked"}});
  });
  // Targets a conversation other than the open one, so the test covers both the refusal and the
  // selection being left alone.
  auto refused = run(state->deleteConfirmed("aed75f8b0495091943ca43712cebceaf", "Relay"));
  EXPECT_EQ(state->selectedPeer(), std::string(kDara)) << "another conversation stays open";
  EXPECT_EQ(notices.back(), (CommsNotice{"Couldn't delete conversation \u2014 try again", 4000, &QuarnTokens::danger}));
}

TEST_F(CommsStateTest, AnnounceOutcomesAndTheCooldown) {
  server->script("announce", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "no interfaces"}});
  });
  auto refused = run(state->_announce());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (CommsNotice{"Couldn't announce \u2014 check your connection", 3000, nullptr}));
  // Removes the scripted refusal, so the next announce gets the normal reply. The clock hasn't
  // moved: a refused attempt starts no cooldown.
  server->clearControls();

  auto first = run(state->_announce());
  EXPECT_FALSE(state->announcing());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], (CommsNotice{"Presence announced to the mesh", 3000, nullptr}));
  // Still within the cooldown begun by the successful announce, so the next try is answered
  // locally with the seconds left.
  clock.advance(7'700);
  auto second = run(state->_announce());
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2], (CommsNotice{"Already announced \u2014 you can announce again in 13s", 2000, nullptr}));
  // The two are the refused attempt and the successful one.
  EXPECT_EQ(count("announce"), 2u) << "nothing is sent within the cooldown";
}

// The media count goes from 1 at the start to 3, 4 and 5: hiding passes through two stages that
// each purge, while restoring and focusing add one each.
TEST_F(CommsStateTest, PausingHidingAndResumingPurgeMediaNotRecordings) {
  state->selectPeer(kChen);
  lifecycle.emit(engine::WindowEvent::unfocused); // inactive: nothing
  EXPECT_EQ(mediaPurges, 1);
  lifecycle.emit(engine::WindowEvent::hidden); // hidden, then paused
  EXPECT_EQ(mediaPurges, 3);
  lifecycle.emit(engine::WindowEvent::restored); // back through hidden to inactive
  EXPECT_EQ(mediaPurges, 4);
  lifecycle.emit(engine::WindowEvent::focused); // resumed
  EXPECT_EQ(mediaPurges, 5);
  EXPECT_EQ(recordingPurges, 1);
  EXPECT_TRUE(state->threadOpen());
}

// The running stand-in lets the mesh's health sag now and then, with a
// reason it knows first and one the client has no words for next.
TEST_F(CommsStateTest, TheLiveStandinHasSpellsOfDegradedHealth) {
  standin::startLiveConversations(*server);
  // Only the clock moves the spells along. Degraded health is seen at 150 seconds, normal health
  // at 190, and the second spell at 300.
  clock.advance(150'000);
  ASSERT_TRUE(runUntil([&] { return store->meshDegraded(); }, 3000));
  EXPECT_EQ(store->meshHealthReasons(), std::vector<std::string>{"tcp_announce_wedge"});
  clock.advance(40'000);
  ASSERT_TRUE(runUntil([&] { return !store->meshDegraded(); }, 3000));
  clock.advance(110'000);
  ASSERT_TRUE(runUntil([&] { return store->meshDegraded(); }, 3000));
  // Two reasons arrive together and are compared in order, including the one without its own
  // wording.
  EXPECT_EQ(store->meshHealthReasons(), (std::vector<std::string>{"autointerface_stale_bind", "rnode_airtime_saturated"}));
}

} // namespace
} // namespace quarn::test
