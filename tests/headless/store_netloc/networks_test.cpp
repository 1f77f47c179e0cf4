// Private networks: loading, activation with its settling chase and the wait
// for a restarted back end, the roster and the stamp policy.
#include "tests/headless/store_netloc/netloc_fixture.hpp"

namespace quarn::test {
namespace {

// Extra keys are written last, so they add to the row or replace a default. The bare row has no
// enabled or is_trusted key, which lets the tests see how the store reads their absence.
Json orgRow(const char* id, Json extra = Json::object()) {
  Json row = {{"org_id", id}, {"display_name", std::string("Net ") + id}, {"created_at", 1700000000}};
  for (auto& [k, v] : extra.items()) row[k] = v;
  return row;
}

Json activation(bool restartRequired, bool canRestart, bool settling = false) {
  Json a = Json::object();
  a["event"] = "network_activation";
  a["restart_required"] = restartRequired;
  a["can_restart"] = canRestart;
  a["interfaces_settling"] = settling;
  return a;
}

class NetworksTest : public NetlocFixture {};

TEST_F(NetworksTest, NetworkSettingsAndSavedNetworksAreRead) {
  section("orgs")["orgs"] = Json::array({orgRow("aa"), orgRow("bb", {{"enabled", true}, {"is_trusted", 1}}),
                                         orgRow("cc", {{"enabled", 1}, {"identity_file_path", "/k/cc"}})});
  // Upper case on purpose: the matching row is "cc", and the primary publisher must still be
  // found.
  section("orgs")["network_identity_hash"] = "CC";
  connectStore();
  ASSERT_EQ(store->orgs().size(), 3u);
  EXPECT_TRUE(store->orgs()[0].enabled);  // absent counts as 1
  EXPECT_FALSE(store->orgs()[1].enabled); // a JSON true is not 1
  EXPECT_TRUE(store->orgs()[1].trusted);
  EXPECT_TRUE(store->orgs()[2].enabled);
  EXPECT_TRUE(store->hasAnyTrustedOrg());
  ASSERT_TRUE(store->primaryPublisher());
  EXPECT_EQ(store->primaryPublisher()->orgId, "cc"); // found ignoring case
  EXPECT_TRUE(store->primaryPublisherKeysetPresent());
  EXPECT_TRUE(store->orgsLoaded());
  EXPECT_FALSE(store->orgsError().has_value());
  EXPECT_EQ(store->strictModeState(), false);

  struct Case {
    Json cost;
    std::int64_t expected;
  };
  // Whole numbers, also when written as text, are held within 8 to 16: 20 becomes 16, 3 becomes 8,
  // and "-4" is read as -4 and becomes 8. What is no whole number ("twelve", 12.5, or no value)
  // gives 10, while 9 and "12" pass unchanged.
  const Case cases[] = {{20, 16}, {3, 8}, {"12", 12}, {"twelve", 10}, {nullptr, 10}, {12.5, 10}, {"-4", 8}, {9, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cost.dump());
    Json config = {{"event", "reticulum_config"}, {"strict_mode", true}};
    // The null case leaves the key out of the reply, so it covers a missing cost and not a JSON
    // null.
    if (!c.cost.is_null()) config["inbound_stamp_cost"] = c.cost;
    answer("get_reticulum_config", config);
    run(store->loadOrgs());
    EXPECT_EQ(store->inboundStampCost(), c.expected);
    EXPECT_TRUE(store->strictMode());
    EXPECT_FALSE(store->requireStamps()); // absent reads as false, not unknown
    EXPECT_EQ(store->requireStampsState(), false);
    // The first load had set the hash to "CC". This reply carries none, so each load replaces the
    // hash and does not keep the old one.
    EXPECT_FALSE(store->networkIdentityHash().has_value());
  }
}

TEST_F(NetworksTest, ARefusedOrUnreadableLoadKeepsTheSavedNetworks) {
  section("orgs")["orgs"] = Json::array({orgRow("aa"), orgRow("bb")});
  connectStore();
  ASSERT_EQ(store->orgs().size(), 2u);

  // Refused with only a code: the networks stay, the settings are read.
  answer("list_orgs", parsed(R"({"event": "error", "code": "db_locked"})"));
  // The two requests of a load are judged separately: this reply takes effect although list_orgs
  // is refused in the same load.
  answer("get_reticulum_config", parsed(R"({"event": "reticulum_config", "network_identity_hash": "aa",
                                            "strict_mode": true, "inbound_stamp_cost": 14})"));
  run(store->loadOrgs());
  EXPECT_EQ(store->orgsError(), "list_orgs: db_locked");
  EXPECT_EQ(store->orgs().size(), 2u);
  EXPECT_EQ(store->networkIdentityHash(), "aa");
  EXPECT_EQ(store->inboundStampCost(), 14);
  EXPECT_EQ(store->strictModeState(), true);

  // Both refused: both texts; the settings become unknown.
  answer("get_reticulum_config", parsed(R"({"event": "error", "error": "Config unreadable"})"));
  run(store->loadOrgs());
  // The list_orgs refusal scripted above is still in force, so both requests fail. The texts are
  // joined in request order, each with its action in front, and a refusal without an error text
  // shows its code.
  EXPECT_EQ(store->orgsError(), "list_orgs: db_locked; get_reticulum_config: Config unreadable");
  EXPECT_FALSE(store->strictModeState().has_value());
  // The plain getter reads an unknown setting as false; strictModeState() is the one that tells
  // unknown from off.
  EXPECT_FALSE(store->strictMode());

  // One unreadable row fails the whole load and changes nothing else.
  server->clearControls();
  // The second row has no created_at. The valid "cc" row before it must not get through either, so
  // the rows have to be parsed completely before any of them is stored.
  answer("list_orgs", parsed(R"({"event": "orgs", "orgs": [{"org_id": "cc", "display_name": "C", "created_at": 1},
                                                        {"org_id": "dd", "display_name": "D"}]})"));
  answer("get_reticulum_config", parsed(R"({"event": "reticulum_config", "strict_mode": true,
                                            "inbound_stamp_cost": 9})"));
  run(store->loadOrgs());
  ASSERT_TRUE(store->orgsError().has_value());
  EXPECT_EQ(store->orgs().size(), 2u);
  EXPECT_EQ(store->orgs()[0].orgId, "aa");
  // The config reply was readable and offered 9, yet the 14 from the first load stands, because
  // the failed list keeps the settings of the same load from being applied. Strict mode likewise
  // stays unknown from the refused load before and does not become true.
  EXPECT_EQ(store->inboundStampCost(), 14);
  EXPECT_FALSE(store->strictModeState().has_value());
  EXPECT_TRUE(store->orgsLoaded());
}

TEST_F(NetworksTest, SettlingIsRecheckedEightTimesAtMost) {
  connectStore();
  answer("get_network_activation", activation(false, true, true));
  const std::size_t before = count("get_network_activation");
  auto first = run(store->fetchNetworkActivation());
  // The fetch returns after its own answer; the re-checks go on in the background, driven by the
  // clock below.
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(store->interfacesSettling());
  // Ten rounds are two more than the budget, so a chase that did not stop would show in the count.
  for (int i = 1; i <= 10; ++i) {
    clock.advance(1'500);
    runFor(20);
  }
  // One explicit fetch plus eight re-checks, 1.5 s apart.
  EXPECT_EQ(count("get_network_activation") - before, 9u);
  // The last allowed check still said settling: the flag stays.
  EXPECT_TRUE(store->interfacesSettling());
}

TEST_F(NetworksTest, ALinkFailureDuringTheChaseUsesUpTheBudgetAndClearsSettling) {
  connectStore();
  answer("get_network_activation", activation(false, true, true));
  const std::size_t before = count("get_network_activation");
  // The argument is the number of re-checks allowed, two here, in place of the eight that a plain
  // call gets.
  run(store->fetchNetworkActivation(2));
  ASSERT_TRUE(store->interfacesSettling());
  server->silenceAction("get_network_activation");
  // Each re-check waits 1.5 s, then its request times out after 10 s.
  for (int i = 0; i < 2; ++i) {
    clock.advance(1'500);
    // The count is a running total: the fetch above was before + 1, so the re-checks bring it to
    // before + 2 and before + 3.
    ASSERT_TRUE(waitForRequests("get_network_activation", before + 2 + i));
    // Still set in the second round, after the first re-check has already timed out: a lost
    // re-check uses up one try but does not end the chase.
    EXPECT_TRUE(store->interfacesSettling());
    clock.advance(10'000);
    runFor(20);
  }
  EXPECT_FALSE(store->interfacesSettling());
  // Long enough for many more 1.5 s waits, so an unchanged count of 3 (one fetch, two re-checks)
  // shows that the chase is over.
  clock.advance(20'000);
  runFor(20);
  EXPECT_EQ(count("get_network_activation") - before, 3u);
}

TEST_F(NetworksTest, ActivationEndsAtOnceWhenTheBackEndCannotRestart) {
  connectStore();
  answer("get_network_activation", activation(true, false));
  run(store->activateSelectedNetwork());
  // With can_restart false no restart is requested, and this is not treated as an error: the
  // activation finishes, and the flag that a restart is required stays set.
  EXPECT_EQ(count("restart_backend"), 0u);
  EXPECT_FALSE(store->activatingNetwork());
  EXPECT_FALSE(store->activationError().has_value());
  EXPECT_TRUE(store->activationRestartRequired());
}

TEST_F(NetworksTest, ActivationFailuresKeepTheirSentence) {
  connectStore();
  struct Case {
    const char* name;
    Json restartReply; // null: the restart request is not answered
    Json activationAfter;
    const char* sentence;
  };
  // The note of an unavailable restart or the error of a refused one becomes the activation error
  // word for word. In the third case the reply says that no restart is required, but the next
  // check says it still is, so the note is kept as the error.
  const Case cases[] = {
      {"pending", parsed(R"({"event": "restart_unavailable", "note": "Radio settings wait for a restart"})"),
       activation(true, true), "Radio settings wait for a restart"},
      {"refused", parsed(R"({"event": "error", "error": "Not now"})"), activation(true, true), "Not now"},
      {"applied, still required",
       parsed(R"({"event": "restart_unavailable", "restart_required": false, "note": "Half applied"})"),
       activation(true, true), "Half applied"},
      {"unreadable check", parsed(R"({"event": "error"})"), parsed(R"({"event": "network_activation"})"),
       "Could not check network activation. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the script of the previous case, which refers to that round's local counter, before
    // the store can ask again.
    server->clearControls();
    answer("restart_backend", c.restartReply);
    int checks = 0;
    const Json after = c.activationAfter;
    // A reply without restart_required is the unreadable case and is given from the first check
    // on, so that activation fails before it asks for a restart. The other cases first get a
    // readable check that demands one.
    server->script("get_network_activation",
                   [&checks, after](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
                     // The first check (inside the activation) asks for a restart.
                     return checks++ == 0 && after.contains("restart_required") ? activation(true, true) : after;
                   });
    run(store->activateSelectedNetwork());
    EXPECT_EQ(store->activationError(), c.sentence);
    EXPECT_FALSE(store->activatingNetwork());
  }

  // No answer and no announcement of a restart.
  server->clearControls();
  answer("get_network_activation", activation(true, true));
  server->silenceAction("restart_backend");
  auto silent = startTask(store->activateSelectedNetwork());
  // The total of four is three restarts from the table, since the unreadable case never sent one,
  // plus this one. The clock may move only after the request is out, or its time limit would not
  // have begun.
  ASSERT_TRUE(waitForRequests("restart_backend", 4));
  clock.advance(15'000);
  ASSERT_TRUE(finish(silent));
  EXPECT_EQ(store->activationError(), "Could not restart networking. Try again.");
}

TEST_F(NetworksTest, ARestartThatTimesOutButIsAnnouncedWaitsForTheLink) {
  connectStore();
  section("activation")["restart_required"] = true;
  server->silenceAction("restart_backend");
  // Taken before the activation, so that the announcement can be checked as a rise of exactly one.
  const int restartsBefore = static_cast<int>(store->backendRestartGeneration());
  // Started but not driven to its end, because the test has to change the back end while the
  // activation waits.
  auto activating = startTask(store->activateSelectedNetwork());
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  EXPECT_TRUE(store->activatingNetwork());
  // The back end says it restarts, then goes away without answering.
  push(parsed(R"({"event": "backend_restarting"})"));
  // The announcement must have been taken in before the link is cut. It is what separates this
  // timeout from the one in the previous test, which fails at once.
  ASSERT_EQ(store->backendRestartGeneration(), restartsBefore + 1);
  section("activation")["restart_required"] = false;
  server->clearControls();
  // Refusing the token before dropping the link keeps the store from getting back in until the
  // test allows it.
  server->rejectToken(true);
  server->dropAllConnections();
  clock.advance(15'000); // the restart request times out
  runFor(20);
  ASSERT_FALSE(activating->done);
  // Still waiting while the link is down; it returns well before 45 s.
  for (int i = 0; i < 20; ++i) {
    // 20 steps of 750 ms make 15 s. With the 15 s of the request timeout that is 30 s since the
    // link was cut, still inside the 45 s limit.
    clock.advance(750);
    runFor(5);
  }
  ASSERT_FALSE(activating->done);
  server->rejectToken(false);
  // Read while the store is still locked out, so the one roster request counted at the end must
  // come after the link has returned.
  const std::size_t rosterBefore = count("get_network_roster_status");
  for (int i = 0; i < 20 && !activating->done; ++i) {
    clock.advance(750);
    runFor(30);
  }
  ASSERT_TRUE(finish(activating));
  EXPECT_FALSE(store->activationError().has_value()) << *store->activationError();
  EXPECT_FALSE(store->activatingNetwork());
  EXPECT_EQ(count("get_network_roster_status"), rosterBefore + 1);
}

TEST_F(NetworksTest, ABackEndThatDoesNotReturnIn45SecondsFailsTheActivation) {
  connectStore();
  section("activation")["restart_required"] = true;
  // Refusing tokens does not touch the connection that is already open, so the restart request
  // still gets through. The store is shut out once the restart has cut the link.
  server->rejectToken(true); // the restarted back end never lets us in
  auto activating = startTask(store->activateSelectedNetwork());
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  const std::int64_t started = clock.monotonicMs();
  // The 60 s bound keeps a hanging activation from looping forever and leaves 15 s of room beyond
  // the expected 45 s.
  while (!activating->done && clock.monotonicMs() - started < 60'000) {
    clock.advance(750);
    runFor(3);
  }
  ASSERT_TRUE(activating->done);
  EXPECT_GE(clock.monotonicMs() - started, 45'000);
  EXPECT_EQ(store->activationError(), "Networking is taking longer to reconnect. Try again.");
}

// The stand-in's restart really applies the selected network.
TEST_F(NetworksTest, ChoosingANetworkAndActivatingItRestartsTheBackEnd) {
  section("orgs")["orgs"] = Json::array({orgRow("aa", {{"identity_file_path", "/k/aa"}}), orgRow("bb")});
  section("activation")["interfaces_pending"] =
      Json::array({{{"name", "Valley LoRa"}, {"type", "RNodeInterface"}}});
  connectStore();
  // Neither row is selected yet: a saved network with a key file is not the primary publisher
  // until the network identity hash names it.
  EXPECT_FALSE(store->primaryPublisher());
  ASSERT_EQ(store->interfacesPending().size(), 1u);

  auto chosen = run(store->networkAction("set_primary_publisher", "aa", {{"org_id", "aa"}}));
  ASSERT_TRUE(chosen->value.has_value());
  // The outer optional says that the task finished; the inner one holds the error text and is
  // empty on success.
  EXPECT_FALSE(chosen->value->has_value()) << **chosen->value;
  EXPECT_EQ(store->networkRoster().value("network_hash", ""), "aa");

  auto activating = startTask(store->activateSelectedNetwork());
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  // At most 30 s of test time, so the 45 s reconnect limit cannot be what ends the activation.
  for (int i = 0; i < 40 && !activating->done; ++i) {
    clock.advance(750);
    runFor(30);
  }
  ASSERT_TRUE(finish(activating));
  EXPECT_FALSE(store->activationError().has_value()) << *store->activationError();
  EXPECT_FALSE(store->activationRestartRequired());
  ASSERT_TRUE(store->primaryPublisher());
  EXPECT_EQ(store->primaryPublisher()->orgId, "aa");
  EXPECT_TRUE(store->interfacesPending().empty());
  // The pending interface now runs and shows in the status map.
  run(store->fetchNetworkStatus());
  bool running = false;
  for (const Json& row : (*store->networkStatus())["interfaces"]) running |= row.value("name", "") == "Valley LoRa";
  EXPECT_TRUE(running);
}

TEST_F(NetworksTest, StampPolicyUpdatesGoOutOneAtATimeInCallOrder) {
  connectStore();
  std::vector<standin::StandinRequest> held;
  server->script("set_stamp_policy", [&held](standin::StandinServer&, const standin::StandinRequest& r)
                                         -> std::optional<Json> {
    // Keeping the request and returning nothing leaves it unanswered until the test replies, which
    // gives the test control over the order of events.
    held.push_back(r);
    return std::nullopt;
  });
  auto first = startTask(store->setStampPolicy(true, std::nullopt));
  auto second = startTask(store->setStampPolicy(std::nullopt, 12));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  // Gives a second request time to appear; without this pause a count of one would prove nothing
  // about the queue.
  runFor(30);
  ASSERT_EQ(held.size(), 1u); // the second waits for the first
  EXPECT_EQ(held[0].frame.value("enabled", false), true);
  // The first update fails on purpose: its failure must be reported to its own caller and still
  // let the second one go out.
  server->reply(held[0], parsed(R"({"event": "error", "error": "busy"})"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 2; }));
  // A value that was not given is left out of the request, so a change of cost does not also send
  // an enabled flag.
  EXPECT_FALSE(held[1].frame.contains("enabled"));
  EXPECT_EQ(held[1].frame.value("cost", 0), 12);
  server->reply(held[1], parsed(R"({"event": "stamp_policy_set"})"));
  ASSERT_TRUE(finish(first));
  ASSERT_TRUE(finish(second));
  EXPECT_FALSE(*first->value);
  EXPECT_TRUE(*second->value);
  // The reply named no cost, so this is the cost that was sent.
  EXPECT_EQ(store->inboundStampCost(), 12);

  // Neither value: nothing is sent.
  auto none = run(store->setStampPolicy(std::nullopt, std::nullopt));
  EXPECT_FALSE(*none->value);
  EXPECT_EQ(held.size(), 2u);

  // Only enabled, a reply without a cost: the cost falls back to 10.
  server->clearControls();
  answer("set_stamp_policy", parsed(R"({"event": "stamp_policy_set"})"));
  auto enabled = run(store->setStampPolicy(true, std::nullopt));
  EXPECT_TRUE(*enabled->value);
  EXPECT_TRUE(store->requireStamps());
  // Neither the request nor the reply named a cost, so the 12 from before is replaced by the
  // default and not kept.
  EXPECT_EQ(store->inboundStampCost(), 10);
  // A reply whose "enabled" is no boolean is a failure.
  answer("set_stamp_policy", parsed(R"({"event": "stamp_policy_set", "enabled": "yes", "cost": 9})"));
  auto bad = run(store->setStampPolicy(false, std::nullopt));
  EXPECT_FALSE(*bad->value);
  // The call asked for false and failed, so the true from the successful call before it remains.
  EXPECT_TRUE(store->requireStamps());
}

TEST_F(NetworksTest, TheRosterIsReplacedOnlyWhenItReallyChanged) {
  connectStore();
  answer("get_network_roster_status",
         parsed(R"({"event": "network_roster_status", "roster": {"enabled": true, "networks": [1, 2], "m": {"a": 1, "b": 2}}})"));
  auto first = run(store->fetchNetworkRosterStatus());
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(store->networkRosterEnabled());
  // Baseline for the listener count: the fetches below are judged by whether they notify again.
  const int heard = notified;

  // The same content with its keys in another order, nested map included, counts as unchanged and
  // must not wake the listeners.
  answer("get_network_roster_status",
         parsed(R"({"event": "network_roster_status", "roster": {"m": {"b": 2, "a": 1}, "networks": [1, 2], "enabled": true}})"));
  run(store->fetchNetworkRosterStatus());
  EXPECT_EQ(notified, heard);

  // The order inside a list does count: [2, 1] in place of [1, 2] is a change and notifies once.
  answer("get_network_roster_status",
         parsed(R"({"event": "network_roster_status", "roster": {"m": {"b": 2, "a": 1}, "networks": [2, 1], "enabled": true}})"));
  run(store->fetchNetworkRosterStatus());
  EXPECT_EQ(notified, heard + 1);

  // A roster that is a list is refused: the fetch returns false and the listeners hear nothing.
  answer("get_network_roster_status", parsed(R"({"event": "network_roster_status", "roster": [1]})"));
  auto notAMap = run(store->fetchNetworkRosterStatus());
  EXPECT_FALSE(*notAMap->value);
  EXPECT_EQ(notified, heard + 1);
}

TEST_F(NetworksTest, ShareReadinessComesFromTheRoster) {
  connectStore();
  answer("get_network_roster_status", parsed(R"({"event": "network_roster_status", "roster": {
      "network_hash": "own", "managed": true, "share_ready": false,
      "networks": [{"network_hash": "plain"},
                   {"network_hash": "active", "managed": true, "management": {"state": "active"}},
                   {"network_hash": "empty", "managed": true, "management": {"state": "empty"}},
                   {"network_hash": "busy", "managed": true, "management": {"state": "provisioning"}},
                   {"network_hash": "bare", "managed": true}]}})"));
  run(store->fetchNetworkRosterStatus());
  // An explicit share_ready decides for "own". A managed network is ready when its management
  // state is active or empty, and not while provisioning or without a state. Unmanaged and unknown
  // hashes count as ready. "OWN" is unknown because this lookup minds case, unlike the one for the
  // primary publisher.
  const std::pair<const char*, bool> cases[] = {{"own", false},  {"plain", true}, {"active", true}, {"empty", true},
                                                {"busy", false}, {"bare", false}, {"unknown", true}, {"OWN", true}};
  for (const auto& [hash, ready] : cases) EXPECT_EQ(store->networkShareReady(hash), ready) << hash;

  // The creation is merged into the roster already held, which turns the share_ready false from
  // above into ready.
  store->recordNetworkCreation("own", true);
  EXPECT_TRUE(store->networkShareReady("own"));
  EXPECT_EQ(store->networkRoster().value("state", ""), "ready");
  // The default of -1 keeps a missing count from passing as zero.
  EXPECT_EQ(store->networkRoster().value("member_count", -1), 0);
  EXPECT_TRUE(store->networkRoster()["networks"].is_array()); // the rest is kept
}

TEST_F(NetworksTest, NetworkActionsAndTrust) {
  section("orgs")["orgs"] = Json::array({orgRow("aa"), orgRow("bb")});
  connectStore();

  answer("join_network", parsed(R"({"event": "error", "error": "joining_closed"})"));
  // The result of an action is its error text, empty on success. A refusal passes on the back
  // end's own text, and one without any text gets a general sentence.
  auto refused = run(store->networkAction("join_network", "zz", Json::object()));
  EXPECT_EQ(*refused->value, std::optional<std::string>("joining_closed")) << refused->value->value_or("(none)");
  answer("pause_network", parsed(R"({"event": "error"})"));
  auto bare = run(store->networkAction("pause_network", "zz", Json::object()));
  EXPECT_EQ(*bare->value, std::optional<std::string>("Network action failed"));
  // The extra keys follow the network hash, which they may replace.
  answer("manage_network", parsed(R"({"event": "network_managed", "roster": {"state": "ready"}})"));
  auto managed = run(store->networkAction("manage_network", "zz", {{"operation", "rotate"}, {"network_hash", "yy"}}));
  EXPECT_FALSE(managed->value->has_value());
  const Json sent = lastRequest("manage_network");
  // The call named "zz", but the extra key was written after it and won.
  EXPECT_EQ(sent["network_hash"], "yy");
  EXPECT_EQ(sent["operation"], "rotate");

  auto trusted = run(store->setOrgTrusted("bb", true));
  EXPECT_TRUE(*trusted->value);
  EXPECT_TRUE(store->orgs()[1].trusted);
  EXPECT_FALSE(store->orgs()[0].trusted);
  run(store->loadOrgs()); // the stand-in kept it
  EXPECT_TRUE(store->orgs()[1].trusted);
  // An id that is not among the saved networks makes the call return false.
  auto unknown = run(store->setOrgTrusted("nope", true));
  EXPECT_FALSE(*unknown->value);

  server->silenceAction("resume_network");
  auto lost = startTask(store->networkAction("resume_network", "aa", Json::object()));
  ASSERT_TRUE(waitForRequests("resume_network", 1));
  // The request has to be seen first, as its 10 s limit runs from sending. A lost answer gives a
  // sentence of its own, different from that of a refusal.
  clock.advance(10'000);
  ASSERT_TRUE(finish(lost));
  EXPECT_EQ(*lost->value,
            std::optional<std::string>("Could not reach Quarn. Your pending operation will resume after reconnection."));
}

} // namespace
} // namespace quarn::test
