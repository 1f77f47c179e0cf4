// The connection sequence, its generation checks, and the status poll with
// its change test.
#include <algorithm>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// The order matters as much as the names: the connection test compares the requests with this
// table element by element, so a new first fetch has to be added here at the place where the store
// sends it.
const std::vector<std::string> kFirstFetches = {
    "get_identity",         "get_conversations", "get_peers",          "get_gps_precision", "get_network_status",
    "get_ifac_config",      "list_groups",       "list_orgs",          "get_reticulum_config",
    "get_network_activation", "list_quarantined", "list_trusted_peers", "list_blocked",      "list_slow_stamps"};

// A missing name gives -1, so the greater-than checks on the result also fail for a request that
// was never sent.
std::ptrdiff_t indexOf(const std::vector<std::string>& list, const std::string& name) {
  auto it = std::find(list.begin(), list.end(), name);
  return it == list.end() ? -1 : it - list.begin();
}

class ConnectionTest : public StoreFixture {};

TEST_F(ConnectionTest, RestoreKeyThenFirstFetchesThenPositionsPresenceAndAPollFifteenSecondsLater) {
  connectStore();
  const auto seen = actions();

  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "get_restore_status");
  EXPECT_EQ(count("get_restore_status"), 1u);

  // The first fetches leave in their table's order, all before positions.
  ASSERT_GT(seen.size(), 1 + kFirstFetches.size());
  // Skips get_restore_status at index 0. The size check above keeps the end of this slice inside
  // the recorded list.
  std::vector<std::string> fetched(seen.begin() + 1, seen.begin() + 1 + kFirstFetches.size());
  EXPECT_EQ(fetched, kFirstFetches);
  const auto positions = indexOf(seen, "get_all_positions");
  const auto presence = indexOf(seen, "set_presence");
  ASSERT_GT(positions, 0);
  // With 14 first fetches behind the restore check, positions must sit at index 15, so nothing
  // else may slip in between.
  EXPECT_EQ(positions, static_cast<std::ptrdiff_t>(1 + kFirstFetches.size()));
  EXPECT_GT(presence, positions);
  EXPECT_EQ(lastRequest("set_presence")["presence"], "active");
  EXPECT_EQ(lastRequest("get_all_positions")["max_age"], 600);

  // What the stand-in answered is in the store.
  EXPECT_EQ(store->identityHash(), server->state().section("identity")["identity_hash"].get<std::string>());
  ASSERT_TRUE(store->networkStatus().has_value());
  EXPECT_EQ(store->meshHealthStatus(), "ok");
  EXPECT_TRUE(store->restoreKeyReconciled());
  EXPECT_TRUE(store->orgsLoaded());
  EXPECT_TRUE(store->quarantineLoaded());
  // The first tick comes from the get_network_status among the first fetches, not from the timer.
  EXPECT_EQ(store->pollTick().value(), 1);

  EXPECT_EQ(count("get_network_status"), 1u);
  // One millisecond short of the 15,000 interval: the short run gives a poll that is too early the
  // chance to show itself.
  clock.advance(14'999);
  runFor(30);
  EXPECT_EQ(count("get_network_status"), 1u);
  clock.advance(1);
  // Waits for the tick, which moves with the answer, rather than for the request. The clock then
  // advances again only after this poll is complete.
  ASSERT_TRUE(runUntil([&] { return store->pollTick().value() == 2; }));
  clock.advance(15'000);
  ASSERT_TRUE(runUntil([&] { return store->pollTick().value() == 3; }));
  EXPECT_EQ(count("get_network_status"), 3u);
}

TEST_F(ConnectionTest, ADropDuringTheFirstFetchesEndsThatSequenceAndTheReconnectStartsAgain) {
  // This is the last entry of the first fetches. Left without an answer, it holds the sequence
  // just before get_all_positions, which is where the drop has to hit.
  server->silenceAction("list_slow_stamps");
  makeStore();
  ASSERT_TRUE(waitForRequests("list_slow_stamps", 1));
  ASSERT_TRUE(waitForRequests("get_network_status", 1));

  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  // Gives the broken sequence real time to carry on by mistake. Positions or presence sent now
  // would come from a connection that no longer exists.
  runFor(100);
  EXPECT_EQ(count("get_all_positions"), 0u);
  EXPECT_EQ(count("set_presence"), 0u);
  // No poll belongs to a dead sequence.
  clock.advance(2'000);
  runFor(30);
  EXPECT_EQ(count("get_network_status"), 1u);

  // Must come before the clock moves: the new connection asks for list_slow_stamps again, and
  // without an answer it would never get as far as set_presence.
  server->clearControls();
  clock.advance(1'000); // the link's reconnect delay
  ASSERT_TRUE(waitForRequests("set_presence", 1));
  runFor(30);
  // Both connections asked for the restore status and the slow stamps, hence 2. Positions and
  // presence stay at 1 because the first sequence ended before reaching them.
  EXPECT_EQ(count("get_restore_status"), 2u);
  EXPECT_EQ(count("list_slow_stamps"), 2u);
  EXPECT_EQ(count("get_all_positions"), 1u);
  EXPECT_EQ(count("set_presence"), 1u);
}

TEST_F(ConnectionTest, EveryConnectionChangeForgetsSetupAndTheRestoreKeyAndStopsThePoll) {
  connectStore();
  // Gives the setup state a value first, so that the check after the drop shows it being forgotten
  // rather than never having been known.
  run(store->completeSetup("#a1b2c3", "Ana", ""));
  ASSERT_EQ(store->isSetupComplete(), true);
  ASSERT_TRUE(store->restoreKeyReconciled());
  const auto polls = count("get_network_status");
  clock.advance(14'000); // the first poll is due in one more second

  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  EXPECT_FALSE(store->restoreKeyReconciled());
  // The state becomes unknown, not false: an empty optional means that the store has yet to learn
  // it again for the next connection.
  EXPECT_FALSE(store->isSetupComplete().has_value());
  clock.advance(2'000); // past the poll, before the reconnect
  runFor(30);
  // 14,000 before the drop and 2,000 after it make 16,000, past the 15,000 at which the poll was
  // due, yet no request was added.
  EXPECT_EQ(count("get_network_status"), polls);
}

// ---------------------------------------------------------------- status change test

class StatusChangeTest : public StoreFixture {
protected:
  // The answer to the next get_network_status, whoever asks. The script reads it when a request
  // arrives, so a test changes what the store hears by assigning to it.
  Json status;

  void SetUp() override {
    StoreFixture::SetUp();
    status = json::parse(R"({
      "event": "network_status",
      "interfaces": [{"name": "lora", "online": true, "tx_bytes": 10, "rx_bytes": 5, "tx_str": "10 B",
                      "rssi": -90, "snr": 4.5, "telemetry": {"battery": 80},
                      "stats": {"progress": 1}}],
      "propagation_sync": {"state": "syncing", "progress": 0.25},
      "mesh_health": {"status": "ok", "reasons": []}
    })").value();
    // Set before connecting, so that the map fetched by the connection sequence is already this
    // one and later polls are compared with it.
    server->script("get_network_status", [this](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(status);
    });
    connectStore();
  }

  // Polls once with `next`; gives whether listeners heard of it.
  bool pollNotifies(const Json& next) {
    // What the connection or the test asked before is answered first: a late
    // answer would count as this poll's notification on a loaded machine.
    settle();
    status = next;
    // Read after settle() and before the fetch, so the difference belongs to this poll alone.
    const int before = notified;
    const auto tick = store->pollTick().value();
    run(store->fetchNetworkStatus());
    // Exactly one more tick shows that the answer was handled and that no other poll ran in
    // between. Without this, a lost answer would look the same as an unchanged map.
    EXPECT_EQ(store->pollTick().value(), tick + 1) << next.dump();
    return notified != before;
  }
};

TEST_F(StatusChangeTest, VolatileKeysDoNotNotifyButEveryAnswerTicks) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    bool notifies;
  };
  // Traffic counters, signal values and telemetry are ignored even deep inside an interface, but
  // progress is ignored just under propagation_sync: the same key in an interface's stats counts
  // as a change. The comparison is otherwise strict, so a new key order or 1 turning into 1.0
  // notifies too.
  const std::vector<Case> cases = {
      {"same map (the reply's request id differs)", [](Json&) {}, false},
      {"deep tx_bytes", [](Json& s) { s["interfaces"][0]["tx_bytes"] = 99; }, false},
      {"deep rssi", [](Json& s) { s["interfaces"][0]["rssi"] = -40; }, false},
      {"telemetry", [](Json& s) { s["interfaces"][0]["telemetry"]["battery"] = 10; }, false},
      {"propagation_sync.progress", [](Json& s) { s["propagation_sync"]["progress"] = 0.9; }, false},
      {"progress inside another map", [](Json& s) { s["interfaces"][0]["stats"]["progress"] = 2; }, true},
      {"propagation_sync.state", [](Json& s) { s["propagation_sync"]["state"] = "idle"; }, true},
      {"an interface goes offline", [](Json& s) { s["interfaces"][0]["online"] = false; }, true},
      {"key order", [](Json& s) {
         // Keeps the four keys and their values and only moves propagation_sync ahead of
         // interfaces, so the order is the sole difference.
         Json reordered = Json::object();
         reordered["event"] = s["event"];
         reordered["propagation_sync"] = s["propagation_sync"];
         reordered["interfaces"] = s["interfaces"];
         reordered["mesh_health"] = s["mesh_health"];
         s = reordered;
       }, true},
      {"an integer becomes a real", [](Json& s) { s["interfaces"][0]["stats"]["progress"] = 1.0; }, true},
  };
  // A copy, because pollNotifies() overwrites status with each map it is given.
  const Json base = status;
  for (const auto& c : cases) {
    // Brings the store back from the previous case's map. This may or may not notify, so the
    // result is not used; the second poll must be silent, which proves that the edit is compared
    // with base.
    pollNotifies(base);
    ASSERT_FALSE(pollNotifies(base)) << "base before " << c.what;
    Json next = base;
    c.edit(next);
    EXPECT_EQ(pollNotifies(next), c.notifies) << c.what;
  }
}

TEST_F(StatusChangeTest, AnErrorReplyKeepsTheLastMapAndDoesNotTick) {
  const Json before = *store->networkStatus();
  const auto tick = store->pollTick().value();
  const int heard = notified;
  // The script now sends an error in place of a map. pollNotifies() would not do here, since it
  // expects a tick for each answer.
  status = json::parse(R"({"event": "error", "error": "busy"})").value();
  ConsoleCapture console;
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->pollTick().value(), tick);
  EXPECT_EQ(notified, heard);
  // The error reply must not replace the stored map: the interfaces from the last good answer are
  // still readable.
  EXPECT_EQ((*store->networkStatus())["interfaces"], before["interfaces"]);
  EXPECT_TRUE(console.contains("fetchNetworkStatus error: busy"));
}

TEST_F(StatusChangeTest, MeshHealthAndLocalNetworkAreReadFromTheMap) {
  Json next = status;
  // The number 3 among the reasons is deliberate: it is kept and turned into the text "3" instead
  // of being skipped or making the list fail.
  next["mesh_health"] = json::parse(R"({"status": "degraded", "reasons": ["no_interfaces", 3]})").value();
  next["local_network"] = json::parse(R"({"state": "blocked"})").value();
  next["versions"] = json::parse(R"({"app": "1.1"})").value();
  EXPECT_TRUE(pollNotifies(next));
  EXPECT_TRUE(store->meshDegraded());
  EXPECT_EQ(store->meshHealthReasons(), (std::vector<std::string>{"no_interfaces", "3"}));
  EXPECT_TRUE(store->localNetworkBlocked());
  ASSERT_NE(store->versions(), nullptr);
  EXPECT_EQ((*store->versions())["app"], "1.1");
}

TEST_F(StatusChangeTest, APeerWhoseLinkAgesOutNotifiesOnceThoughTheMapStaysTheSame) {
  // The contact was heard live moments before the clock's start.
  Json peer = contactRow("aabbccddeeff00112233445566778899", "Ana");
  peer["presence"] = 2;
  peer["last_live_seen"] = "2023-11-14T22:13:00Z";
  Json peers = json::parse(R"({"event": "peers"})").value();
  peers["peers"] = Json::array({peer});
  answer("get_peers", peers);
  run(store->fetchPeers());
  ASSERT_EQ(store->peers().size(), 1u);
  // Paused, so that only these polls run while the clock moves.
  store->didChangeAppLifecycleState(AppLifecycleState::paused);
  EXPECT_FALSE(pollNotifies(status)); // the first snapshot with this peer: online
  clock.advance(721'000);
  // The map is the same as in the poll before, so the notification can only come from the peer's
  // presence, 721 seconds on. The following poll is silent because that change has already been
  // reported.
  EXPECT_TRUE(pollNotifies(status)); // now quiet
  EXPECT_FALSE(pollNotifies(status));
}

} // namespace
} // namespace quarn::test
