// Interface switches with their optimistic overrides, background modes,
// removal, applying changes and the radio scan.
#include "tests/headless/store_netloc/netloc_fixture.hpp"

namespace quarn::test {
namespace {

// Adds one lookup, so a test can hold the raw status row against what the store reports for the
// same interface. The two differ while an override is in force.
class InterfacesTest : public NetlocFixture {
protected:
  // The status map's row of an interface, or null.
  Json row(const std::string& name) {
    // The status is read again on every call and the row comes back as a copy, so a row taken
    // earlier does not follow a refresh. Call this again after a change.
    const auto& status = store->networkStatus();
    if (!status) return Json();
    for (const Json& r : (*status)["interfaces"]) {
      if (r.value("name", "") == name) return r;
    }
    // No status and an unknown name both end here. Calling value() on the null result throws, so a
    // missing row fails a test loudly instead of passing on a default.
    return Json();
  }
};

TEST_F(InterfacesTest, ARowReadsAsOnOnlyWhenEnabledAndNotDisabled) {
  connectStore();
  // No override exists for "a", so the row alone decides. The flag has to be a real boolean true:
  // a missing flag and the number 1 both read as off, and is_disabled wins over enabled.
  const std::pair<const char*, bool> cases[] = {
      {R"({"name": "a", "enabled": true})", true},
      {R"({"name": "a", "enabled": true, "is_disabled": true})", false},
      {R"({"name": "a"})", false},
      {R"({"name": "a", "enabled": 1})", false},
  };
  for (const auto& [text, on] : cases) EXPECT_EQ(store->interfaceEnabled(parsed(text)), on) << text;
  EXPECT_EQ(store->interfaceBackground(parsed(R"({"name": "a", "background": "keep"})")), "keep");
  // A mode that is not a string counts as no mode; it is not converted to text.
  EXPECT_FALSE(store->interfaceBackground(parsed(R"({"name": "a", "background": 2})")).has_value());
}

TEST_F(InterfacesTest, AnAcceptedSwitchKeepsItsOverrideUntilTheNextConnection) {
  connectStore();
  ASSERT_TRUE(store->interfaceEnabled(row("Default Interface")));
  // The back end accepts but its status maps lag behind.
  answer("set_interface_enabled", parsed(R"({"event": "interface_enabled_set"})"));
  // Taken before the task starts, because the store tells its listeners as soon as the override is
  // set, ahead of the answer.
  const int heard = notified;
  auto switched = startTask(store->setInterfaceEnabled("Default Interface", false));
  EXPECT_FALSE(store->interfaceEnabled(row("Default Interface"))); // at once
  EXPECT_GT(notified, heard);
  ASSERT_TRUE(finish(switched));
  // An empty inner optional means success; a refusal would carry its text there.
  EXPECT_FALSE(switched->value->has_value());
  run(store->fetchNetworkStatus());
  // The fetched row must still say enabled, or the next check would pass without any override.
  ASSERT_TRUE(row("Default Interface").value("enabled", false));
  EXPECT_FALSE(store->interfaceEnabled(row("Default Interface")));

  reconnect();
  EXPECT_TRUE(store->interfaceEnabled(row("Default Interface")));
}

// Three kinds of failure, each of which must drop the override, so the store again agrees with a
// status map that never changed.
TEST_F(InterfacesTest, ARefusedSwitchFallsBackToTheStatusMap) {
  connectStore();
  answer("set_interface_enabled", parsed(R"({"event": "error", "error": "Radio busy"})"));
  auto refused = run(store->setInterfaceEnabled("Default Interface", false));
  // The value is an optional inside an optional: the outer one is filled when the task returns,
  // the inner one holds the refusal text.
  EXPECT_EQ(*refused->value, std::optional<std::string>("Radio busy"));
  EXPECT_TRUE(store->interfaceEnabled(row("Default Interface")));

  // With no error text in the reply, the store puts in a word of its own, so the caller can still
  // tell a refusal from success.
  answer("set_interface_enabled", parsed(R"({"event": "error"})"));
  auto bare = run(store->setInterfaceEnabled("Default Interface", false));
  EXPECT_EQ(*bare->value, std::optional<std::string>("Unknown"));

  // A transport failure reads as a refusal with the failure's text.
  server->silenceAction("set_interface_enabled");
  auto lost = startTask(store->setInterfaceEnabled("Default Interface", false));
  // The count runs over the whole test: two refused requests above plus this one make 3. The
  // override is checked while this third one is still unanswered.
  ASSERT_TRUE(waitForRequests("set_interface_enabled", 3));
  EXPECT_FALSE(store->interfaceEnabled(row("Default Interface")));
  // Ten seconds on the fake clock end the wait for the silenced action.
  clock.advance(10'000);
  ASSERT_TRUE(finish(lost));
  ASSERT_TRUE(lost->value->has_value());
  EXPECT_FALSE((*lost->value)->empty());
  EXPECT_TRUE(store->interfaceEnabled(row("Default Interface")));
}

TEST_F(InterfacesTest, ASecondLocalNetworkInterfaceIsRefusedAndTheStatusRefreshed) {
  connectStore();
  Json& interfaces = section("network")["interfaces"];
  interfaces.push_back({{"name", "Second LAN"}, {"type", "AutoInterface"}, {"enabled", false}, {"is_disabled", true}});
  run(store->fetchNetworkStatus());
  // Counted after the fetch above, so the one extra request seen later belongs to the refusal.
  const std::size_t statusBefore = count("get_network_status");
  auto refused = run(store->setInterfaceEnabled("Second LAN", true));
  ASSERT_TRUE(refused->value->has_value());
  EXPECT_EQ(**refused->value, "Another local-network connection is already on.");
  EXPECT_EQ(count("get_network_status"), statusBefore + 1);
  EXPECT_FALSE(store->interfaceEnabled(row("Second LAN")));

  // With the first one off, the second may run.
  auto off = run(store->setInterfaceEnabled("Default Interface", false));
  EXPECT_FALSE(off->value->has_value());
  auto on = run(store->setInterfaceEnabled("Second LAN", true));
  EXPECT_FALSE(on->value->has_value());
  run(store->fetchNetworkStatus());
  EXPECT_TRUE(row("Second LAN").value("online", false));
}

// Unlike the on/off switch, whose override outlives a status fetch, this override ends with the
// refresh that the call itself makes. Delaying that refresh by 5 s opens a window in which both
// values can be seen.
TEST_F(InterfacesTest, ABackgroundChoiceShowsUntilTheRefreshedStatusArrives) {
  connectStore();
  server->delayAction("get_network_status", 5'000);
  const std::size_t statusBefore = count("get_network_status");
  auto chosen = startTask(store->setInterfaceBackground("Default Interface", "keep"));
  ASSERT_TRUE(waitForRequests("set_interface_background", 1));
  // The answer's delay runs from the request's arrival: the clock moves after it.
  ASSERT_TRUE(waitForRequests("get_network_status", statusBefore + 1));
  runFor(30);
  EXPECT_EQ(store->interfaceBackground(row("Default Interface")), "keep");
  EXPECT_EQ(row("Default Interface").value("background", ""), "auto");
  // The save has been accepted by now, yet the task goes on until the refreshed status is in.
  ASSERT_FALSE(chosen->done);
  clock.advance(5'000);
  ASSERT_TRUE(finish(chosen));
  EXPECT_FALSE(chosen->value->has_value());
  EXPECT_EQ(row("Default Interface").value("background", ""), "keep");
  // The refreshed row already says "keep", so it could not reveal a leftover override. A made-up
  // row of the same name with another mode can: it must be read as written.
  EXPECT_EQ(store->interfaceBackground(parsed(R"({"name": "Default Interface", "background": "release"})")),
            "release"); // no override left

  server->clearControls();
  auto refused = run(store->setInterfaceBackground("Default Interface", "sometimes"));
  EXPECT_EQ(*refused->value, std::optional<std::string>("Unknown background mode"));
  answer("set_interface_background", parsed(R"({"event": "error"})"));
  auto bare = run(store->setInterfaceBackground("Default Interface", "release"));
  // The fallback text for a bare error differs from the "Unknown" of the on/off switch.
  EXPECT_EQ(*bare->value, std::optional<std::string>("Could not save the setting."));
  EXPECT_EQ(store->interfaceBackground(row("Default Interface")), "keep");
}

TEST_F(InterfacesTest, RemovingAnInterface) {
  connectStore();
  answer("set_interface_enabled", parsed(R"({"event": "interface_enabled_set"})"));
  run(store->setInterfaceEnabled("Backbone Link", true));
  server->clearControls();
  const std::size_t statusBefore = count("get_network_status");
  auto removed = run(store->removeInterface("Backbone Link"));
  EXPECT_TRUE(removed->value->removed);
  EXPECT_FALSE(removed->value->detached); // it was not running
  EXPECT_EQ(removed->value->message, "Connection removed.");
  EXPECT_EQ(count("get_network_status"), statusBefore + 1);
  EXPECT_TRUE(row("Backbone Link").is_null());
  // Its override went with it.
  EXPECT_FALSE(store->interfaceEnabled(parsed(R"({"name": "Backbone Link"})")));

  auto running = run(store->removeInterface("Default Interface"));
  EXPECT_TRUE(running->value->detached);

  // The second removal of the same name is refused, and the back end's text is passed on as the
  // message.
  auto unknown = run(store->removeInterface("Backbone Link"));
  EXPECT_FALSE(unknown->value->removed);
  EXPECT_EQ(unknown->value->message, "No connection named Backbone Link");

  ConsoleCapture console;
  server->silenceAction("remove_interface");
  auto lost = startTask(store->removeInterface("Old Link"));
  // Three removals were answered above, so the silenced one is the fourth.
  ASSERT_TRUE(waitForRequests("remove_interface", 4));
  clock.advance(10'000);
  ASSERT_TRUE(finish(lost));
  EXPECT_FALSE(lost->value->removed);
  EXPECT_FALSE(lost->value->detached);
  EXPECT_EQ(lost->value->message, "Could not remove \"Old Link\".");
  EXPECT_TRUE(console.contains("removeInterface error: "));
}

TEST_F(InterfacesTest, ABusyBackEndIsAskedExactlyOnceMore2SecondsLater) {
  connectStore();
  std::vector<std::int64_t> arrivals;
  // Every answer says busy, so a store that kept retrying would show up as a third arrival. Times
  // come from the fake clock, which makes the gap exact.
  server->script("apply_interface_config", [this, &arrivals](standin::StandinServer&, const standin::StandinRequest&)
                                               -> std::optional<Json> {
    arrivals.push_back(clock.monotonicMs());
    return parsed(R"({"event": "interface_config_applied", "busy": true, "restart_required": false})");
  });
  auto applying = startTask(store->applyInterfaceConfig());
  ASSERT_TRUE(runUntil([&] { return arrivals.size() == 1; }));
  // Lets the busy answer reach the store, so its 2 s wait is already running when the clock moves.
  runFor(30);
  // One millisecond short of the wait: 1'999 must bring no request, and the 1 added below must.
  clock.advance(1'999);
  runFor(30);
  EXPECT_EQ(arrivals.size(), 1u);
  clock.advance(1);
  ASSERT_TRUE(finish(applying));
  // Another 10 s would expose any further retry; the count has to stay at 2.
  clock.advance(10'000);
  runFor(30);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[1] - arrivals[0], 2'000);
  // The second busy answer is handed to the caller as it stands, and busy does not exclude
  // applied.
  EXPECT_TRUE(applying->value->busy);
  EXPECT_TRUE(applying->value->applied);
  EXPECT_FALSE(applying->value->restartRequired);
}

TEST_F(InterfacesTest, ApplyOutcomes) {
  connectStore();
  const char* done = "The backend applied the connection changes it could.";
  const char* refused = "Could not apply the configuration \u2014 fully close and reopen the app to apply it.";
  struct Case {
    const char* reply;
    const char* message;
    bool restartRequired, partial, applied, busy;
  };
  // A restart counts as required unless the reply holds a real boolean false: a missing flag and
  // the string "no" both give true. A note replaces the standard sentence, and an error reply is
  // never reported as applied.
  const Case cases[] = {
      {R"({"event": "interface_config_applied"})", done, true, false, true, false},
      {R"({"event": "interface_config_applied", "restart_required": false, "partial": true, "note": "Two of three"})",
       "Two of three", false, true, true, false},
      {R"({"event": "interface_config_applied", "restart_required": "no"})", done, true, false, true, false},
      {R"({"event": "error", "error": "Config locked"})", "Config locked", true, false, false, false},
      {R"({"event": "error"})", refused, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    answer("apply_interface_config", parsed(c.reply));
    auto out = run(store->applyInterfaceConfig());
    EXPECT_EQ(out->value->message, c.message);
    EXPECT_EQ(out->value->restartRequired, c.restartRequired);
    EXPECT_EQ(out->value->partial, c.partial);
    EXPECT_EQ(out->value->applied, c.applied);
    EXPECT_EQ(out->value->busy, c.busy);
  }

  // Busy without a retry allowed: answered as it is.
  answer("apply_interface_config", parsed(R"({"event": "interface_config_applied", "busy": true})"));
  const std::size_t before = count("apply_interface_config");
  // The false forbids the second request, so the task ends without the clock being moved.
  auto once = run(store->applyInterfaceConfig(false));
  EXPECT_TRUE(once->value->busy);
  EXPECT_EQ(count("apply_interface_config"), before + 1);

  // No answer within 15 s.
  server->silenceAction("apply_interface_config");
  auto lost = startTask(store->applyInterfaceConfig());
  ASSERT_TRUE(waitForRequests("apply_interface_config", before + 2));
  // Ten seconds end other silenced calls in these tests but not this one, which waits 5 s longer.
  clock.advance(10'000);
  runFor(20);
  EXPECT_FALSE(lost->done);
  clock.advance(5'000);
  ASSERT_TRUE(finish(lost));
  EXPECT_EQ(lost->value->message,
            "Couldn't reach the backend to apply the changes \u2014 fully close and reopen the app to apply them.");
  EXPECT_TRUE(lost->value->restartRequired);
  EXPECT_FALSE(lost->value->applied);
}

TEST_F(InterfacesTest, TheStandInStartsPendingInterfacesAndIsBusyWhileTheySettle) {
  // Planted before connecting. Applying moves the interface out of the pending list and into the
  // status, and both sides are checked below.
  section("activation")["interfaces_pending"] = Json::array({{{"name", "Hill TCP"}, {"type", "TCPClientInterface"}}});
  connectStore();
  auto applied = run(store->applyInterfaceConfig());
  EXPECT_TRUE(applied->value->applied);
  EXPECT_FALSE(applied->value->busy);
  EXPECT_FALSE(applied->value->restartRequired);
  run(store->fetchNetworkStatus());
  EXPECT_TRUE(store->interfaceEnabled(row("Hill TCP")));
  run(store->fetchNetworkActivation(0));
  EXPECT_TRUE(store->interfacesPending().empty());

  section("activation")["interfaces_settling"] = true;
  // Without a retry the busy answer comes back at once; with one the task would wait 2 s on a
  // clock that nobody moves here.
  auto busy = run(store->applyInterfaceConfig(false));
  EXPECT_TRUE(busy->value->busy);
}

TEST_F(InterfacesTest, TheScanHandsOverTheStandInsRadios) {
  connectStore();
  auto scan = run(store->scanAllRadios());
  ASSERT_TRUE(scan->value.has_value());
  // Two simulated USB radios and one over Bluetooth (the machine's own ports are left out in tests).
  ASSERT_EQ((*scan->value)["radios"].size(), 3u);
  EXPECT_EQ((*scan->value)["radios"][2]["connection"], "ble");
  EXPECT_NE((*scan->value).value("event", ""), "error");

  // A transport failure reaches the caller.
  server->silenceAction("scan_all_radios");
  auto lost = startTask(store->scanAllRadios());
  ASSERT_TRUE(waitForRequests("scan_all_radios", 2));
  clock.advance(10'000);
  ASSERT_TRUE(finish(lost));
  // The failure arrives as the task's error, not as a value, unlike a switch, which turns it into
  // refusal text.
  EXPECT_FALSE(lost->error.empty());
}

} // namespace
} // namespace quarn::test
