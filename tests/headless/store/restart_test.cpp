// Restart, graceful shutdown, the restored database key and profile
// deletion.
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Drives the store through the moments when its back end goes away, restarts, or has lost a key or
// profile data, and checks what the store reports afterwards. A test connects a store to an
// in-process server on the fixture's fake clock, scripts or delays single answers, then reads the
// store's getters and the server's request counts. Requests go out through the store, and answers
// and events return over the link, so nothing shows in the getters until the loop has run.
// Time-outs, reconnects and delayed answers move only when a test advances the clock, and that
// must come after the request concerned has arrived.
class RestartTest : public StoreFixture {};

// Each reply is mapped on its own, with defaults for fields that are absent or of the wrong type.
// A missing restart_required, or the string "no", counts as true. A partial reply stays pending
// even when no restart is required. The message prefers error over note, and falls back to a fixed
// sentence when neither is given. Of the pending settings {"key": "a"}, 2 and "x" only the object
// is kept, which gives 1, and a skipped that is not a list gives an empty one.
TEST_F(RestartTest, RestartOutcomeFollowsTheReply) {
  connectStore();
  using K = BackendRestartKind;
  struct Case {
    const char* reply;
    K kind;
    const char* message;
    bool restartRequired;
    bool partial;
    std::size_t pending;
    std::optional<std::string> note;
  };
  const char* applied = "Quarn applied what it could without a restart.";
  const char* restarting = "Restarting Quarn networking\u2026";
  const std::vector<Case> cases = {
      {R"({"event": "restart_unavailable"})", K::pending, applied, true, false, 0, std::nullopt},
      {R"({"event": "restart_unavailable", "restart_required": false})", K::applied, applied, false, false, 0,
       std::nullopt},
      {R"({"event": "restart_unavailable", "restart_required": false, "partial": true, "note": "Half done",
           "pending_settings": [{"key": "a"}, 2, "x"], "skipped": "none"})",
       K::pending, "Half done", false, true, 1, "Half done"},
      {R"({"event": "restart_unavailable", "restart_required": "no", "error": "Radio busy", "note": "n"})",
       K::pending, "Radio busy", true, false, 0, "n"},
      {R"({"event": "backend_restarting"})", K::restarted, restarting, true, false, 0, std::nullopt},
      {R"({"event": "error", "error": "Not allowed"})", K::failed, "Not allowed", true, false, 0, std::nullopt},
      {R"({"event": "error"})", K::failed, "Could not restart networking. Try again.", true, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    answer("restart_backend", parsed(c.reply));
    auto out = run(store->restartBackend());
    ASSERT_TRUE(out->value.has_value()) << c.reply;
    const BackendRestartOutcome& o = *out->value;
    EXPECT_EQ(o.kind, c.kind) << c.reply;
    EXPECT_EQ(o.message, c.message) << c.reply;
    EXPECT_EQ(o.restartRequired, c.restartRequired) << c.reply;
    EXPECT_EQ(o.partial, c.partial) << c.reply;
    EXPECT_EQ(o.pendingSettings.size(), c.pending) << c.reply;
    EXPECT_TRUE(o.skipped.empty()) << c.reply;
    EXPECT_EQ(o.note, c.note) << c.reply;
    EXPECT_TRUE(o.answered) << c.reply;
  }

  // No answer within the link's 15 s: the back end may be restarting.
  server->silenceAction("restart_backend");
  ConsoleCapture console;
  // Started rather than run, because run would wait for an end that comes only once the clock
  // moves.
  auto pending = startTask(store->restartBackend());
  // The loop above sent one request per case, so the silent one is number cases.size() + 1. It has
  // to arrive before the clock moves, or the 15 s would not be counted from it.
  ASSERT_TRUE(waitForRequests("restart_backend", cases.size() + 1));
  clock.advance(15'000);
  ASSERT_TRUE(finish(pending));
  EXPECT_EQ(pending->value->kind, K::restarted);
  EXPECT_EQ(pending->value->message, restarting);
  // The kind is the same as for a real backend_restarting reply; only this flag tells the two
  // apart.
  EXPECT_FALSE(pending->value->answered);
  EXPECT_TRUE(console.contains("restart_backend did not answer: "));
}

TEST_F(RestartTest, TheStandInRestartsAndTheStoreFollows) {
  connectStore();
  auto message = run(store->restartNetworking());
  EXPECT_EQ(*message->value, "Restarting Quarn networking\u2026");
  EXPECT_TRUE(runUntil([&] { return store->backendRestartGeneration() == 1; }));
  // The drop has to be seen before the clock moves, since the 3 s are there for the reconnect that
  // follows it.
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  clock.advance(3'000);
  ASSERT_TRUE(waitForRequests("set_presence", 2));
  // One from each connection sequence: the restore status is asked for again after a reconnect.
  EXPECT_EQ(count("get_restore_status"), 2u);
}

// The restart ends the back end's process, and with it anything it had
// still to say: the back end started next tells of the reapplied
// configuration, which is what lowers "Changes apply after a restart".
TEST_F(RestartTest, TheBackEndStartedByARestartReportsACleanReapply) {
  // Plays the supervisor by hand: one server exits with code 42, a second is started on the same
  // home directory, and a new store connects to it. The home is all that passes between the two.
  connectStore();
  auto message = run(store->restartNetworking());
  ASSERT_EQ(*message->value, "Restarting Quarn networking\u2026");
  ASSERT_TRUE(runUntil([&] { return server->lastExitCode() == 42; }));
  // The process ends; the supervisor starts another on the same home.
  storeSub.cancel();
  eventsSub.cancel();
  store.reset();
  runFor(30);
  standin::StandinOptions o;
  // Read before the server is reset below, while there is still an object to ask.
  o.home = server->home();
  o.port = 0;
  o.clock = &clock;
  server.reset();
  server = std::make_unique<standin::StandinServer>(o);
  ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
  server->setRecording(true);
  connectStore();
  // Still 0 right after connecting, which shows that the later 1 comes from the report and not
  // from the connection itself.
  EXPECT_EQ(store->configReapplyGeneration(), 0);
  clock.advance(4'500); // the restarted interfaces settle
  ASSERT_TRUE(runUntil([&] { return store->configReapplyGeneration() == 1; }));
  EXPECT_TRUE(store->configReapplyComplete());

  // Told once: the next start has nothing to report.
  storeSub.cancel();
  eventsSub.cancel();
  store.reset();
  runFor(30);
  server.reset();
  server = std::make_unique<standin::StandinServer>(o);
  ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
  server->setRecording(true);
  connectStore();
  clock.advance(4'500);
  // Nothing is expected, so there is no condition to wait for; the loop gets a short while in
  // which a second report would show.
  runFor(50);
  EXPECT_EQ(store->configReapplyGeneration(), 0);
}

TEST_F(RestartTest, TheGracefulShutdownHookBelongsToTheStoreWhileItLives) {
  // Set before the store exists, so that its host already reports a bundled back end when the
  // store decides whether to install the hook.
  bundled = true;
  connectStore();
  ASSERT_EQ(hookInstalls, 1);
  ASSERT_TRUE(hook);
  std::vector<int> exits;
  server->onExit = [&](int code) { exits.push_back(code); };
  auto agreed = run(hook());
  EXPECT_TRUE(*agreed->value);
  EXPECT_EQ(exits, std::vector<int>{0});

  store->dispose();
  // The second install is the empty hook: dispose takes back what the store had handed over, so
  // the host is not left calling into a store that is gone.
  EXPECT_EQ(hookInstalls, 2);
  EXPECT_FALSE(hook);
}

TEST_F(RestartTest, ShutdownIsNotAskedWithoutAConnection) {
  makeStore();
  ASSERT_EQ(hookInstalls, 0); // the client does not run this back end
  // The request resolves to false instead of failing or waiting for a link, and nothing is sent.
  auto out = run(store->requestBackendShutdown());
  EXPECT_FALSE(*out->value);
  EXPECT_EQ(count("shutdown"), 0u);
}

TEST_F(RestartTest, OnlyTheNewestRestoreKeyAttemptCounts) {
  connectStore();
  std::optional<standin::StandinRequest> held;
  // Scripted after connecting, so the sequence's own status request is not the one held back. The
  // first request from here on is parked, and later ones are answered with "failed".
  server->script("get_restore_status",
                 [&held](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
                   if (!held) {
                     held = r;
                     return std::nullopt; // answered later
                   }
                   return parsed(R"({"event": "restore_status", "restore": {"state": "failed"}})");
                 });
  auto first = startTask(store->retryRestoreKey());
  ASSERT_TRUE(runUntil([&] { return held.has_value(); }));
  auto second = run(store->retryRestoreKey());
  EXPECT_EQ(store->restoreState(), "failed");
  EXPECT_TRUE(store->restoreKeyReconciled());

  // Taken after the second attempt has settled, so any further notification could only come from
  // the late first answer.
  const int heard = notified;
  // The older attempt is answered last and with a different state. Its task still ends, but it
  // must neither overwrite "failed" nor wake the listeners.
  server->reply(*held, parsed(R"({"event": "restore_status", "restore": null})"));
  ASSERT_TRUE(finish(first));
  runFor(20);
  EXPECT_EQ(store->restoreState(), "failed");
  EXPECT_EQ(notified, heard);
}

TEST_F(RestartTest, AnUnusableRestoreStatusAndAFailedReconciliationKeepTheirSentences) {
  connectStore();
  answer("get_restore_status", parsed(R"({"event": "error", "error": "busy"})"));
  run(store->retryRestoreKey());
  EXPECT_FALSE(store->restoreKeyReconciled());
  EXPECT_EQ(store->restoreStatusError(), "Restore status is unavailable. Reconnect and try again.");
  // An unreadable status and a key that cannot be confirmed have separate error fields; an error
  // reply sets only the first.
  EXPECT_FALSE(store->restoreKeyError().has_value());

  // Drops the scripted error, so the server answers by itself and the retry can clear the
  // sentence.
  server->clearControls();
  run(store->retryRestoreKey());
  EXPECT_TRUE(store->restoreKeyReconciled());
  EXPECT_FALSE(store->restoreStatusError().has_value());

  store->markRestoreStatusUnknown();
  EXPECT_FALSE(store->restoreKeyReconciled());
}

// Takes the place of the host's reconciliation. It fetches the status first and fails only
// afterwards, so the store sees a key error and not a status error.
Task<std::optional<Json>> refuseKey(RestoreRequestFn send) {
  auto status = send("get_restore_status", Json::object());
  co_await std::move(status);
  throw KeyStateError("Restored key does not match the transaction");
}

TEST_F(RestartTest, AKeyThatCannotBeConfirmedIsReportedAndJournalled) {
  WebSocketService::uiLog("journal warm-up");
  runFor(20);
  // Must precede connectStore, because deps() copies the function only if it is set by then.
  reconcile = &refuseKey;
  connectStore();
  EXPECT_FALSE(store->restoreKeyReconciled());
  EXPECT_EQ(store->restoreKeyError(),
            "The restore key could not be confirmed. Keep the saved files and try again.");
  EXPECT_FALSE(store->restoreStatusError().has_value());
  // The journal carries the exception's own text, while the screen gets the general sentence
  // checked above.
  EXPECT_NE(journalText().find("Restore key reconciliation needs retry: Restored key does not match"),
            std::string::npos);
  // The sequence goes on: the store loads all the same.
  EXPECT_EQ(count("get_all_positions"), 1u);
}

TEST_F(RestartTest, ProfileDeletionOfContactsIsNotRefilledByALatePeerAnswer) {
  Json peers = parsed(R"({"event": "peers"})");
  peers["peers"] = Json::array({contactRow("aabbccddeeff00112233445566778899", "Ana")});
  answer("get_peers", peers);
  connectStore();
  ASSERT_EQ(store->peers().size(), 1u);
  const auto me = store->destinationHash();
  ASSERT_TRUE(me.has_value());

  // The answer waits on the fake clock, which leaves a window for the deletion while the request
  // is under way. It still lists Ana, since the script from the start of the test stays in force.
  server->delayAction("get_peers", 1'000);
  auto late = startTask(store->fetchPeers());
  ASSERT_TRUE(waitForRequests("get_peers", 2));
  store->applyProfileDeletion(/*contacts=*/true, /*identity=*/false, /*messages=*/false);
  EXPECT_TRUE(store->peers().empty());
  EXPECT_FALSE(store->orgsLoaded());
  clock.advance(1'000);
  ASSERT_TRUE(finish(late));
  EXPECT_TRUE(store->peers().empty());
  EXPECT_EQ(store->destinationHash(), me);
  // With the contact gone the name is built from the first six digits of the hash: aabbccddeeff…
  // gives "aabbcc".
  EXPECT_EQ(store->getPeerName("aabbccddeeff00112233445566778899"), "Quarn user \u00b7 aabbcc");
}

TEST_F(RestartTest, DeletingThroughTheBackEndClearsTheStoreByItsEvent) {
  connectStore();
  ASSERT_TRUE(store->identityHash().has_value());
  const int heard = notified;
  Json request = Json::object();
  request["identity"] = true;
  request["messages"] = false;
  request["contacts"] = false;
  request["everything"] = false;
  request["confirm"] = "DELETE";
  // Sent over the link directly and not through a method of the store, so the store can learn of
  // the deletion only from what the back end sends.
  auto reply = run(store->ws().sendRequest("delete_profile_data", request));
  ASSERT_TRUE(reply->value.has_value());
  EXPECT_EQ((*reply->value)["event"], "profile_data_deleted");
  EXPECT_TRUE(runUntil([&] { return !store->identityHash().has_value(); }));
  EXPECT_EQ(store->displayName(), "");
  EXPECT_GT(notified, heard);

  // The back end has a fresh identity now.
  run(store->fetchIdentity());
  // Compared with the server's own state, because the new hash is not known beforehand.
  EXPECT_EQ(store->identityHash(), server->state().section("identity")["identity_hash"].get<std::string>());
}

} // namespace
} // namespace quarn::test
