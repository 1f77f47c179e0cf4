// Pushed events: one at a time, in order, a malformed one dropped alone.
#include <cctype>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char may hold.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class EventsTest : public StoreFixture {
protected:
  // The connection has already sent its first fetches when a test begins, so the tests below
  // mostly note a request count first and then expect a rise from it.
  void SetUp() override {
    StoreFixture::SetUp();
    connectStore();
  }
};

TEST_F(EventsTest, AMalformedEventIsDroppedAndTheNextOneIsHandled) {
  // Has to exist before the events are pushed, or their console lines would be missed.
  ConsoleCapture console;
  // Three ways to be malformed: a hash that is a number, a message id that is a number, and a
  // missing member.
  server->pushEvent(parsed(R"({"event": "device_identity_ready", "device_hash": 5})"));
  server->pushEvent(parsed(R"({"event": "message_status_update", "message_id": 7, "status": "sent"})"));
  server->pushEvent(parsed(R"({"event": "group_recipient_status", "message_id": "m1"})"));
  server->pushEvent(parsed(R"({"event": "device_identity_ready", "device_hash": "abc"})"));
  // Events are handled in order, so once the fourth has taken effect the three before it have been
  // dealt with as well.
  ASSERT_TRUE(runUntil([&] { return store->deviceHash() == "abc"; }));
  EXPECT_TRUE(console.contains("event device_identity_ready dropped"));
  EXPECT_TRUE(console.contains("event message_status_update dropped"));
  EXPECT_TRUE(console.contains("event group_recipient_status dropped"));
  // The dropped event must not leave an empty map behind for its message.
  EXPECT_EQ(store->groupRecipientStatus("m1"), nullptr);
}

TEST_F(EventsTest, IgnoredEventsChangeNothing) {
  const int heard = notified;
  // Counts the frames of every action, so a refresh of whatever kind caused by these events would
  // show.
  const auto before = server->receivedFrames().size();
  push(parsed(R"({"event": "new_message"})"));
  push(parsed(R"({"event": "something_new", "x": 1})"));
  push(parsed(R"({"no_event": true})"));
  EXPECT_EQ(notified, heard);
  EXPECT_EQ(server->receivedFrames().size(), before);
}

TEST_F(EventsTest, StateEventsUpdateTheirFields) {
  // Without a "status" key the store takes "state", and reasons that are not a list are read as
  // none.
  push(parsed(R"({"event": "mesh_health", "state": "degraded", "reasons": "not a list"})"));
  EXPECT_EQ(store->meshHealthStatus(), "degraded");
  EXPECT_TRUE(store->meshHealthReasons().empty());
  // With both keys present "status" wins: the result is "ok" although "state" says "degraded".
  push(parsed(R"({"event": "mesh_health", "status": "ok", "state": "degraded", "reasons": ["a"]})"));
  EXPECT_EQ(store->meshHealthStatus(), "ok");
  EXPECT_EQ(store->meshHealthReasons(), std::vector<std::string>{"a"});

  struct Reapply {
    const char* event;
    bool clean;
  };
  // A non-empty list of pending interfaces or a settling flag makes the reapply incomplete.
  // Pending settings do not, and neither does an empty map where the list would be.
  const std::vector<Reapply> reapplies = {
      {R"({"event": "configuration_reapplied"})", true},
      {R"({"event": "configuration_reapplied", "pending_settings": [1, "x"], "interfaces_pending": {}})", true},
      {R"({"event": "configuration_reapplied", "interfaces_pending": [{"name": "lora"}]})", false},
      {R"({"event": "configuration_reapplied", "interfaces_settling": true})", false},
  };
  std::int64_t generation = store->configReapplyGeneration();
  for (const auto& r : reapplies) {
    const auto activations = count("get_network_activation");
    push(parsed(r.event));
    // The generation rises by one for each event, complete or not, so a listener can tell two
    // equal outcomes apart.
    EXPECT_EQ(store->configReapplyGeneration(), ++generation) << r.event;
    EXPECT_EQ(store->configReapplyComplete(), r.clean) << r.event;
    EXPECT_TRUE(waitForRequests("get_network_activation", activations + 1)) << r.event;
    // The next check waits a pause after this one's answer.
    settle();
    clock.advance(QuarnProvider::kRefreshPauseMs);
  }

  push(parsed(R"({"event": "identity_restored", "identity_hash": "new-id", "device_hash": "dev"})"));
  EXPECT_EQ(store->deviceHash(), "dev");
  // A missing hash clears the stored one, unlike a hash of the wrong type, for which the whole
  // event is dropped.
  push(parsed(R"({"event": "device_identity_ready"})"));
  EXPECT_FALSE(store->deviceHash().has_value());
}

TEST_F(EventsTest, BackendRestartingStopsThePoll) {
  const auto polls = count("get_network_status");
  push(parsed(R"({"event": "backend_restarting"})"));
  EXPECT_EQ(store->backendRestartGeneration(), 1);
  // Two full poll intervals of 15,000 pass without a request, although the test never dropped the
  // connection.
  clock.advance(30'000);
  runFor(30);
  EXPECT_EQ(count("get_network_status"), polls);
}

TEST_F(EventsTest, RestoreStagedAsksForTheStatusAndQuarantineAddedCounts) {
  const auto polls = count("get_network_status");
  push(parsed(R"({"event": "restore_staged"})"));
  // waitForRequests() takes a total, not an increase, hence the earlier count plus one.
  EXPECT_TRUE(waitForRequests("get_network_status", polls + 1));
  const auto loads = count("list_quarantined");
  push(parsed(R"({"event": "quarantine_added"})"));
  EXPECT_TRUE(waitForRequests("list_quarantined", loads + 1));
}

TEST_F(EventsTest, ProfileDeletionEventsClearWhatTheyName) {
  ASSERT_TRUE(store->identityHash().has_value());
  int heard = notified;
  // Here "deleted" is a text and not a map, so nothing is cleared, but listeners are still told
  // about the event.
  push(parsed(R"({"event": "profile_data_deleted", "deleted": "everything"})"));
  EXPECT_TRUE(store->identityHash().has_value());
  EXPECT_GT(notified, heard);
  push(parsed(R"({"event": "profile_data_deleted", "deleted": {"everything": true}})"));
  EXPECT_FALSE(store->identityHash().has_value());
  EXPECT_FALSE(store->orgsLoaded());
}

TEST_F(EventsTest, GroupEventsKeepThePerMemberMaps) {
  // No status is given for this member, so it is stored as "sending".
  push(parsed(R"({"event": "group_recipient_status", "message_id": "m1", "member": "aa"})"));
  push(parsed(R"({"event": "group_recipient_status", "message_id": "m1", "member": "bb", "status": "delivered",
                  "rtt": 2})"));
  const auto* status = store->groupRecipientStatus("m1");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status->find("aa"), "sending");
  EXPECT_EQ(*status->find("bb"), "delivered");
  EXPECT_EQ(*store->groupRecipientRtt("m1")->find("bb"), 2.0);
  // The member has an entry in the round-trip map, but an empty one: "no time known" is kept apart
  // from "no such member".
  EXPECT_FALSE(store->groupRecipientRtt("m1")->find("aa")->has_value());

  // "group_message_sent" only opens maps that are missing.
  push(parsed(R"({"event": "group_message_sent", "group_id": "g", "message_id": "m1"})"));
  // Both members are still there, so the later event did not replace the map that the statuses had
  // already opened.
  EXPECT_EQ(store->groupRecipientStatus("m1")->size(), 2u);
  push(parsed(R"({"event": "group_message_sent", "group_id": "g", "message_id": 42})"));
  // A numeric id is accepted for this event and becomes the key "42", whereas
  // message_status_update is dropped for one.
  EXPECT_NE(store->groupRecipientStatus("42"), nullptr);

  const auto members = count("get_group_members");
  const auto groups = count("list_groups");
  Json removedMe = parsed(R"({"event": "group_member_removed", "group_id": "g"})");
  // Sent in upper case to show that the store recognises its own hash whatever the case of the
  // letters.
  removedMe["member"] = upper(*store->destinationHash());
  push(removedMe);
  EXPECT_TRUE(waitForRequests("list_groups", groups + 1));
  // Checked after the wait for list_groups, when the event has surely been handled. Once the user
  // is out of the group, its list of groups is reloaded and not the members; the removal of
  // someone else below does the reverse.
  EXPECT_EQ(count("get_group_members"), members);
  push(parsed(R"({"event": "group_member_removed", "group_id": "g", "member": "someone"})"));
  EXPECT_TRUE(waitForRequests("get_group_members", members + 1));
}

TEST_F(EventsTest, MessagesNotifyOnlyInTheBackground) {
  const char* direct = R"({"event": "message_received", "message": {"message_id": "m1", "peer_hash": "abcdef123456",
                           "direction": "received", "content": "hello"}})";
  // The thread is open, so each message refreshes it.
  store->setOpenThread("abcdef123456", std::nullopt);
  push(parsed(direct));
  // In the foreground the message shows no notification, yet the open thread is still fetched.
  EXPECT_TRUE(shown->shown.empty());
  const auto messageFetches = count("get_messages");
  EXPECT_EQ(messageFetches, 1u);

  // Being inactive is enough to count as background here; the app need not be paused.
  store->didChangeAppLifecycleState(AppLifecycleState::inactive);
  push(parsed(direct));
  ASSERT_EQ(shown->shown.size(), 1u);
  EXPECT_EQ(shown->shown[0].payload, "peer:abcdef123456");
  EXPECT_EQ(shown->shown[0].body, "hello");
  // The title carries the first six characters of the peer's hash: "abcdef" out of "abcdef123456".
  EXPECT_EQ(shown->shown[0].title, "Quarn user \u00b7 abcdef");
  // The second refresh of the thread waits a pause after the first.
  clock.advance(QuarnProvider::kRefreshPauseMs);
  EXPECT_TRUE(waitForRequests("get_messages", 2));

  // An empty received message is nothing to show or fetch.
  push(parsed(R"({"event": "message_received", "message": {"message_id": "m2", "peer_hash": "abcdef123456",
                  "content": "  "}})"));
  // Content made of spaces counts as empty, so both the notification count and the fetch count
  // stay where they were.
  EXPECT_EQ(shown->shown.size(), 1u);
  EXPECT_EQ(count("get_messages"), 2u);

  // The open thread moves from the peer to a group; the two arguments are the peer and the group.
  store->setOpenThread(std::nullopt, "g7");
  push(parsed(R"({"event": "group_message_received", "group_id": "g7", "message_id": "gm1", "sender": "aa",
                  "content": "", "timestamp": "2024-05-01T10:00:00Z"})"));
  ASSERT_EQ(shown->shown.size(), 2u);
  EXPECT_EQ(shown->shown[1].payload, "group:g7");
  EXPECT_EQ(shown->shown[1].title, "g7");
  // An empty group message is announced with a general text, unlike the empty direct message
  // above, which is passed over.
  EXPECT_EQ(shown->shown[1].body, "New message");
  const auto messages = store->groupMessagesOf("g7");
  ASSERT_EQ(messages.size(), 1u);
  // The event holds no status, so the store fills in "received", and the sender becomes the peer
  // hash of the cached message.
  EXPECT_EQ(messages[0]->status, "received");
  EXPECT_EQ(messages[0]->peerHash, "aa");
}

TEST_F(EventsTest, AStatusUpdatePatchesTheCachedMessageInPlace) {
  Json reply = parsed(R"({"event": "messages", "messages": [
      {"message_id": "m1", "peer_hash": "pp", "direction": "sent", "content": "hi", "status": "sending",
       "timestamp": "2024-05-01T10:00:00Z"}]})");
  answer("get_messages", reply);
  // Puts m1 into the cache of this peer; a status update can only patch a message that is held
  // there.
  run(store->fetchMessages("pp"));
  ASSERT_EQ(store->getMessages("pp").size(), 1u);
  const auto conversations = count("get_conversations");
  const auto peerFetches = count("get_peers");

  push(parsed(R"({"event": "message_status_update", "message_id": "m1", "status": "queued", "retry_count": 2})"));
  const auto& patched = *store->getMessages("pp").front();
  EXPECT_EQ(patched.status, "queued");
  EXPECT_EQ(patched.retryCount, 2);
  EXPECT_EQ(patched.content, "hi");
  runFor(30);
  // A change to "queued" is patched in the cache without a reload of the conversations.
  EXPECT_EQ(count("get_conversations"), conversations);

  push(parsed(R"({"event": "message_status_update", "message_id": "m1", "status": "delivered", "rtt": 1.5})"));
  EXPECT_EQ(store->getMessages("pp").front()->rtt, 1.5);
  // The second update has no retry_count, so the 2 from the first one stays: keys that are absent
  // leave their fields alone.
  EXPECT_EQ(store->getMessages("pp").front()->retryCount, 2);
  EXPECT_TRUE(waitForRequests("get_conversations", conversations + 1));
  EXPECT_TRUE(waitForRequests("get_peers", peerFetches + 1));

  // A message in no peer's cache only refreshes the list, a pause after
  // the last refresh.
  push(parsed(R"({"event": "message_status_update", "message_id": "zz", "status": "delivered"})"));
  clock.advance(QuarnProvider::kRefreshPauseMs);
  EXPECT_TRUE(waitForRequests("get_conversations", conversations + 2));
  // The peers are fetched again only for the update of the cached message, so their count stays
  // one above the start while the conversations reach two.
  EXPECT_EQ(count("get_peers"), peerFetches + 1);
}

TEST_F(EventsTest, AStatusUpdateSentAfterARefetchsAnswerIsNotUndoneByIt) {
  // This answer says "sent" and is older than the "delivered" pushed later, so applying it last
  // would set the message back.
  answer("get_messages", parsed(R"({"event": "messages", "messages": [
      {"message_id": "m1", "peer_hash": "pp", "direction": "sent", "content": "hi", "status": "sent",
       "timestamp": "2024-05-01T10:00:00Z"}]})"));
  server->delayAction("get_messages", 1'000);
  // Started without waiting: the answer is held until the clock moves, which happens further down
  // in this same test.
  auto fetch = startTask(store->fetchMessages("pp"));
  ASSERT_TRUE(waitForRequests("get_messages", 1));
  // The answer goes out, then the update, both before the store reads
  // either: on a busy machine they arrive in one read.
  clock.advance(1'000);
  server->pushEvent(parsed(R"({"event": "message_status_update", "message_id": "m1", "status": "delivered"})"));
  ASSERT_TRUE(finish(fetch, kLongWaitMs));
  // They may as well arrive in two reads, the second however late a loaded
  // machine makes it: the check waits until the store has had both.
  ASSERT_TRUE(runUntil(
      [&] { return !store->getMessages("pp").empty() && eventsHeard >= server->pushedEventCount(); }, kLongWaitMs));
  runFor(30);
  // The later "delivered" must win whether the two frames were read together or apart.
  EXPECT_EQ(store->getMessages("pp").front()->status, "delivered");
}

TEST_F(EventsTest, AfterDisposeALateReplyNotifiesNobody) {
  server->delayAction("get_network_status", 1'000);
  auto late = startTask(store->fetchNetworkStatus());
  // The connection's own status fetch was the first, so the second is the one that dispose() will
  // overtake.
  ASSERT_TRUE(waitForRequests("get_network_status", 2));
  const int heard = notified;
  const auto tick = store->pollTick().value();
  store->dispose();
  clock.advance(1'000);
  // The pending fetch must still come to an end after dispose(), or whoever awaits it would hang.
  ASSERT_TRUE(finish(late));
  server->pushEvent(parsed(R"({"event": "mesh_health", "status": "degraded"})"));
  // Even a direct call must reach no listener once the store is disposed.
  store->notifyListeners();
  runFor(50);
  EXPECT_EQ(notified, heard);
  // The late answer leaves the tick alone too, not just the listeners.
  EXPECT_EQ(store->pollTick().value(), tick);
  EXPECT_TRUE(store->isDisposed());
  // dispose() also has to take the store off the app lifecycle, which would otherwise go on
  // calling it.
  EXPECT_EQ(lifecycle.liveListeners(), 0u);
  // The store can go while work of its own is still unwinding.
  store.reset();
  // Keeps the loop turning after the store is destroyed, so that leftover work which still touched
  // it would run within this test.
  runFor(30);
}

} // namespace
} // namespace quarn::test
