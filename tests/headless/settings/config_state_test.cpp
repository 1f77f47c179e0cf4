// The settings screen's state against the in-process stand-in: navigation,
// the restart latches, the Network section's reads and actions, offline
// delivery, relaying and the identity section.
#include <gtest/gtest.h>

#include "standin/handlers.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

using Options = ConfigScreenState::Options;

TEST_F(SettingsFixture, BackUndoesTheInnermostStepAndOnlyThenLeaves) {
  // Just the store is connected here, since each row builds its own screen state with its own
  // options.
  connectStore();
  struct Case {
    const char* name;
    int width;
    bool onBack;
    bool sectionOpen;
    std::optional<NetworkSub> sub;
    bool detail;
    BackStep expected;
    std::string title;
  };
  // The widths 899 and 900 stand on either side of the narrow limit. The order the rows fix is
  // detail page or sub-page first, then the caller's own back if there is one, then from an open
  // narrow section to the home list, and otherwise nothing. A wide layout has no step to the home
  // list, so "wide, tab" gives none even with a section open.
  const Case cases[] = {
      {"narrow sub-page", 899, true, true, NetworkSub::store, false, BackStep::closeSub, "Offline message delivery"},
      {"narrow section, pushed", 899, true, true, std::nullopt, false, BackStep::callOnBack, "Network"},
      {"narrow section, tab", 899, false, true, std::nullopt, false, BackStep::toHome, "Network"},
      {"narrow home, tab", 899, false, false, std::nullopt, false, BackStep::none, "Network"},
      {"narrow home, pushed", 899, true, false, std::nullopt, false, BackStep::callOnBack, "Network"},
      {"narrow detail", 899, false, true, std::nullopt, true, BackStep::closeDetail, "Network"},
      {"wide sub-page", 900, false, false, NetworkSub::system, false, BackStep::closeSub, "System"},
      {"wide, tab", 900, false, true, std::nullopt, false, BackStep::none, "Network"},
      {"wide, pushed", 900, true, true, std::nullopt, false, BackStep::callOnBack, "Network"},
  };
  for (const auto& c : cases) {
    // The fields are set directly to reach each combination without the loading and clearing that
    // the navigation methods do.
    ConfigScreenState s(*store, host, Options{.hasOnBack = c.onBack, .clock = &clock});
    s._section = Section::network;
    s._sectionOpen = c.sectionOpen;
    s._networkSub = c.sub;
    // It is the presence of a name that marks the detail page as open; it need not match an
    // interface in the store.
    if (c.detail) s._detailInterfaceName = "RNode";
    EXPECT_EQ(s.backStep(c.width), c.expected) << c.name;
    EXPECT_EQ(s.sectionPageTitle(), c.title) << c.name;
  }

  // A security sub-page does not count while Network is selected.
  ConfigScreenState s(*store, host, Options{.clock = &clock});
  s._section = Section::network;
  s._sectionOpen = true;
  // This leaves a sub-page set for a section that is not showing. Back has to skip it, or the
  // first press would close something the user cannot see.
  s._securitySub = SecuritySub::keys;
  EXPECT_FALSE(s.subPageOpen());
  EXPECT_EQ(s.backStep(899), BackStep::toHome);
}

// The screen refreshes a live panel in place only while the shape holds, so
// every step that lays out something else must change it, and what a live
// part follows by itself (the open interface's name) must not.
TEST_F(SettingsFixture, TheShapeChangesWithWhatIsLaidOutNotWithWhatIsShown) {
  connectStore();
  ConfigScreenState s(*store, host, Options{.clock = &clock});
  s.selectSection(Section::interfaces);
  s._detailInterfaceName = "LoRa radio";
  // This is the reference the later comparisons use: a wide layout with the interfaces section and
  // a detail page open.
  const SettingsShape detail = s.shape(1000);
  EXPECT_TRUE(detail.detailOpen);

  s._detailInterfaceName = "Attic radio"; // renamed under the open page
  EXPECT_EQ(s.shape(1000), detail);
  // 899 falls in the narrow layout and 1000 in the wide one, so the same state gives two shapes.
  EXPECT_NE(s.shape(899), detail) << "the layout follows the width";

  struct Case {
    const char* name;
    std::function<void(ConfigScreenState&)> step;
  };
  const Case cases[] = {
      {"detail closed", [](ConfigScreenState& st) { st.closeRadioDetail(); }},
      {"another section", [](ConfigScreenState& st) { st.selectSection(Section::network); }},
      {"a network sub-page", [](ConfigScreenState& st) {
         // Moving to Network already changes the shape, so the outer comparison alone would pass
         // even if sub-pages were left out of it. This step therefore compares just before and
         // after opening the sub-page.
         st.selectSection(Section::network);
         const SettingsShape before = st.shape(1000);
         st.openNetworkSub(NetworkSub::mesh);
         EXPECT_NE(st.shape(1000), before);
       }},
      {"a security sub-page", [](ConfigScreenState& st) { st.openSecuritySub(SecuritySub::keys); }},
  };
  for (const auto& c : cases) {
    // A fresh state per row keeps one step's navigation from leaking into the next, and the same
    // starting point makes it comparable with the reference.
    ConfigScreenState t(*store, host, Options{.clock = &clock});
    t.selectSection(Section::interfaces);
    t._detailInterfaceName = "LoRa radio";
    c.step(t);
    EXPECT_NE(t.shape(1000), detail) << c.name;
  }
}

TEST_F(SettingsFixture, OpenedOnNetworkWalksBackThroughTheSubPageFirst) {
  connectWithState(Options{.startOnNetwork = true, .hasOnBack = true});
  // Starting on Network opens its page straight away in a narrow window, without going through the
  // home list.
  EXPECT_EQ(state->layout(899), SettingsLayout::sectionPage);
  EXPECT_EQ(state->sectionPageTitle(), "Network");
  state->openNetworkSub(NetworkSub::transport);
  // backStep decides and applyBack carries the decision out. One press closes the sub-page and
  // leaves the section open, so it takes a second press to reach the caller's back.
  state->applyBack(state->backStep(899));
  EXPECT_FALSE(state->_networkSub);
  EXPECT_TRUE(state->_sectionOpen);
  EXPECT_EQ(state->backStep(899), BackStep::callOnBack);

  // Changing section by the home list closes sub-pages and the detail page.
  state->openNetworkSub(NetworkSub::mesh);
  state->_detailInterfaceName = "RNode";
  // One call selects the section and its sub-page together and clears what was open elsewhere, so
  // returning to Network later does not bring the old sub-page back.
  state->openPhoneSecurity(SecuritySub::trust);
  EXPECT_EQ(state->_section, Section::security);
  EXPECT_EQ(state->_securitySub, SecuritySub::trust);
  EXPECT_FALSE(state->_networkSub);
  EXPECT_FALSE(state->_detailInterfaceName);
}

TEST_F(SettingsFixture, ActiveInterfacesFollowTheStoresSwitchesAndIgnoreAMalformedList) {
  connectStore();
  ASSERT_TRUE(store->networkStatus());
  const Json& rows = (*store->networkStatus())["interfaces"];
  int enabled = 0;
  std::string first;
  for (const Json& row : rows) {
    if (store->interfaceEnabled(row)) {
      ++enabled;
      if (first.empty()) first = row.value("name", "");
    }
  }
  // The rest needs an enabled interface to switch off, so the test stops here without one.
  ASSERT_GT(enabled, 0);
  EXPECT_EQ(activeInterfaceCount(*store), enabled);

  // The store's own pending switch counts before the back end confirms it.
  server->silenceAction("set_interface_enabled");
  // With no answer coming, this task stays unfinished. It is started and kept in a variable
  // instead of being run to its end, which leaves the switch pending during the count.
  auto switching = startTask(store->setInterfaceEnabled(first, false));
  runFor(20);
  EXPECT_EQ(activeInterfaceCount(*store), enabled - 1);

  // A copy of the real status is damaged in a single field, so the count of zero comes from the
  // malformed list and not from an otherwise empty reply.
  Json status = *store->networkStatus();
  status["interfaces"] = "not a list";
  answer("get_network_status", status);
  run(store->fetchNetworkStatus());
  EXPECT_EQ(activeInterfaceCount(*store), 0);
}

TEST_F(SettingsFixture, TheTransportLatchRecordsTheRestartCountOnceAndFallsOnlyAfterARestart) {
  connectWithState();
  // Changing the switch raises the latch and notes the restart count at that moment, here 0. The
  // latch can fall once the store's count has moved past the noted one.
  state->setEnableTransport(true);
  EXPECT_TRUE(state->networkConfigChanged());
  EXPECT_EQ(state->_networkLatchRestarts, 0);

  push(Json{{"event", "backend_restarting"}});
  ASSERT_EQ(store->backendRestartGeneration(), 1);
  // Raising again keeps the count of the first raise.
  state->setEnableTransport(false);
  // Had the second change noted the new count of 1, the restart that already happened would no
  // longer be enough and the banner would wait for another.
  EXPECT_EQ(state->_networkLatchRestarts, 0);

  // A reconnection of this store only after the restart lowers it, and
  // reads the setting again.
  const auto readsBefore = count("get_reticulum_config");
  // The restart event alone did not lower the latch; it takes a reconnection with a count above
  // the noted one, here 1 against 0.
  state->onLinkConnected();
  settle();
  EXPECT_FALSE(state->networkConfigChanged());
  EXPECT_EQ(count("get_reticulum_config"), readsBefore + 2); // ours and the store's network reload

  // Raised after that restart, a reconnection without another keeps it.
  state->setEnableTransport(true);
  // The latch went down in between, so this is a first raise again and it notes 1. The
  // reconnection below finds the count still at 1 and leaves the latch up.
  EXPECT_EQ(state->_networkLatchRestarts, 1);
  state->onLinkConnected();
  settle();
  EXPECT_TRUE(state->networkConfigChanged());
  // Leaving the section and coming back does not lower it either.
  state->selectSection(Section::appearance);
  state->selectSection(Section::network);
  EXPECT_TRUE(state->networkConfigChanged());
}

TEST_F(SettingsFixture, TheInterfaceLatchFallsAfterACleanReapplyOnlyAfterTheNextFrame) {
  connectWithState();
  state->setRadioConfigChanged(true);
  EXPECT_EQ(state->_radioLatchReapplies, 0);

  // The re-apply counter goes up even though a setting is still pending, so a higher count alone
  // is not enough: the re-apply must also be complete.
  push(Json{{"event", "configuration_reapplied"}, {"pending_settings", Json::array({Json{{"key", "x"}}})}});
  ASSERT_EQ(store->configReapplyGeneration(), 1);
  host.drawFrame();
  EXPECT_TRUE(state->radioConfigChanged()) << "an unclean re-apply keeps the latch";

  push(Json{{"event", "configuration_reapplied"}});
  ASSERT_TRUE(store->configReapplyComplete());
  EXPECT_TRUE(state->radioConfigChanged());
  // The lowering is queued as a frame callback. Checking that one is waiting shows that the drop
  // on the next line comes from drawing the frame.
  ASSERT_FALSE(host.frames.empty());
  host.drawFrame();
  EXPECT_FALSE(state->radioConfigChanged());

  // Raised again after that re-apply: the same count does not lower it.
  state->setRadioConfigChanged(true);
  // Both re-applies were counted, the unclean one and the clean one, so the new raise notes 2.
  EXPECT_EQ(state->_radioLatchReapplies, 2);
  // The last re-apply still reads as complete, so on this plain notification the noted count is
  // what keeps the latch up.
  store->notifyListeners();
  host.drawFrame();
  EXPECT_TRUE(state->radioConfigChanged());
}

TEST_F(SettingsFixture, EachVisitOfNetworkReadsItsSettingsOnceAndRebuildsSendNothing) {
  connectWithState();
  // The store's network reload reads the configuration too.
  const char* reads[] = {"get_reticulum_config", "get_propagation_node", "get_local_propagation_node"};
  // The numbers pair with the action names above by position.
  const std::size_t perVisit[] = {2, 1, 1};
  std::vector<std::size_t> before;
  // Counting from a baseline keeps requests made while connecting out of the result.
  for (const char* r : reads) before.push_back(count(r));

  state->selectSection(Section::network);
  state->loadOnNetworkEntry();
  // The entry load is called again without a section change, as a rebuild would do, and must find
  // this visit already loaded.
  state->loadOnNetworkEntry(); // a poll-tick rebuild
  settle();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(count(reads[i]), before[i] + perVisit[i]) << reads[i];

  // Going into a sub-page and back stays within the same visit, so the totals are the ones from
  // before.
  state->openNetworkSub(NetworkSub::store);
  state->closeSub();
  state->loadOnNetworkEntry();
  settle();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(count(reads[i]), before[i] + perVisit[i]) << reads[i];

  // Leaving for another section ends the visit, so the next entry reads everything once more and
  // the totals rise to twice the per-visit numbers.
  state->selectSection(Section::identity);
  state->selectSection(Section::network);
  state->loadOnNetworkEntry();
  settle();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(count(reads[i]), before[i] + 2 * perVisit[i]) << reads[i];
  EXPECT_EQ(state->_pnSource, "default");
  EXPECT_TRUE(state->_defaultNode);
  EXPECT_EQ(state->_localPn.limitBytes, 500'000'000);
}

TEST_F(SettingsFixture, CustomAddressesAreCheckedBeforeAnythingIsSent) {
  connectWithState();
  // Unlike "off" and "default", choosing "custom" changes just the screen, because there is no
  // address to send until the field is applied.
  state->choosePnSource("custom");
  EXPECT_EQ(state->_pnSource, "custom");
  EXPECT_TRUE(state->_pnSourceTouched);
  settle();
  EXPECT_EQ(count("set_propagation_node"), 0u);

  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  // The three inputs fail in different ways: 31 characters, 33 characters, and 32 with a "g" that
  // is not a hex digit.
  for (const std::string& typed : {hex32.substr(0, 31), hex32 + "a", "g" + hex32.substr(1)}) {
    state->customNodeTyped(typed);
    // From the second round on an error from the previous attempt is still set, so this shows that
    // typing clears it.
    EXPECT_FALSE(state->_pnError);
    state->applyCustomNode();
    EXPECT_EQ(state->_pnError, "A node address is 32 hex characters (0-9, a-f).") << typed;
  }
  settle();
  EXPECT_EQ(count("set_propagation_node"), 0u);

  const std::string typed = "  0123456789ABCDEF0123456789ABCDEF ";
  // Blanks around the address and capital letters are accepted. What is sent is trimmed and
  // lowercased, while the field keeps the user's own text.
  state->customNodeTyped(typed);
  state->applyCustomNode();
  // The saving flag is up as soon as the call returns, before any reply has been handled.
  EXPECT_TRUE(state->_pnSaving);
  settle();
  const Json sent = lastRequest("set_propagation_node");
  EXPECT_EQ(sent.value("source", ""), "custom");
  EXPECT_EQ(sent.value("node", ""), hex32);
  EXPECT_FALSE(state->_pnSaving);
  EXPECT_EQ(state->_pnSource, "custom");
  EXPECT_EQ(state->_propagationNode, hex32);
  EXPECT_EQ(state->_customNodeField.text(), typed) << "the field keeps what was typed";

  // The next visit reads "custom" back; the typed text is never replaced.
  state->selectSection(Section::appearance);
  state->selectSection(Section::network);
  // The earlier visit is over, so this really reads the node again, and the reply holds the
  // lowercase form that must not overwrite the field.
  state->loadOnNetworkEntry();
  settle();
  EXPECT_EQ(state->_pnSource, "custom");
  EXPECT_EQ(state->_customNodeField.text(), typed);
}

TEST_F(SettingsFixture, ALoadedCustomNodeFillsOnlyAnEmptyField) {
  connectStore();
  answer("get_propagation_node",
         Json{{"source", "custom"}, {"default_node", "d"}, {"propagation_node", "aaaabbbbccccddddaaaabbbbccccdddd"}});
  makeState();
  std::string shown;
  // The bound callback takes the place of the visible input. Checking it as well as text() shows
  // that a loaded value reaches the widget and not just the controller.
  state->_customNodeField.bind([&](const std::string& t) { shown = t; });
  state->loadPropagationConfig();
  settle();
  EXPECT_EQ(state->_customNodeField.text(), "aaaabbbbccccddddaaaabbbbccccdddd");
  EXPECT_EQ(shown, "aaaabbbbccccddddaaaabbbbccccdddd");
}

TEST_F(SettingsFixture, ALateReadNeverUndoesAChoiceAndARefusalSnapsBack) {
  connectWithState();
  // The delay runs on the test clock, so the read stays open until the clock is advanced by the
  // same 5,000 ms below.
  server->delayAction("get_propagation_node", 5'000);
  state->loadOnNetworkEntry();
  state->choosePnSource("off");
  // The choice is answered while the older read is still waiting, which sets up the late reply.
  settle(1);
  EXPECT_EQ(state->_pnSource, "off");
  clock.advance(5'000);
  settle();
  EXPECT_EQ(state->_pnSource, "off") << "the read answered after the choice";

  answer("set_propagation_node", Json{{"event", "error"}, {"error", "Node unreachable"}});
  state->choosePnSource("default");
  settle();
  // A refusal leaves the last accepted source, "off", in place and shows the reply's own sentence.
  // The next refusal has no sentence and gets the general text.
  EXPECT_EQ(state->_pnSource, "off");
  EXPECT_EQ(state->_pnError, "Node unreachable");

  answer("set_propagation_node", Json{{"event", "error"}});
  state->choosePnSource("default");
  settle();
  EXPECT_EQ(state->_pnError, "Failed to apply");

  server->silenceAction("set_propagation_node");
  state->choosePnSource("default");
  // The silent server keeps this change open, and meanwhile the source still reads "off".
  settle(1);
  // While a change is under way another choice does nothing.
  const auto sent = count("set_propagation_node");
  state->choosePnSource("custom");
  // Choosing "custom" normally shows at once without a request, so the unchanged source is what
  // proves the choice was ignored; the request count alone would not.
  EXPECT_EQ(state->_pnSource, "off");
  EXPECT_EQ(count("set_propagation_node"), sent);
}

TEST_F(SettingsFixture, TheLocalNodeRunsFillsUpOnTheMeshTickAndReportsRefusals) {
  connectWithState();
  state->toggleLocalPn(true);
  // The busy flag is set before the request is answered, which is what lets the second toggle be
  // dropped.
  EXPECT_TRUE(state->_localPnBusy);
  state->toggleLocalPn(false); // ignored while busy
  settle();
  EXPECT_EQ(count("set_local_propagation_node"), 1u);
  EXPECT_FALSE(state->_localPnBusy);
  // These two stop the test on failure, because the following lines read through the optional
  // address.
  ASSERT_TRUE(state->_localPn.enabled);
  ASSERT_TRUE(state->_localPn.address);
  EXPECT_EQ(state->_localPn.address->size(), 32u);
  EXPECT_EQ(state->_localPn.messageCount, 0);

  // The ticks run while the node is on and should bring at least one message each. The counts are
  // then read again from the server before they are checked.
  standin::meshTick(*server);
  standin::meshTick(*server);
  state->loadPropagationConfig();
  settle();
  EXPECT_GE(state->_localPn.messageCount, 2);
  EXPECT_GT(state->_localPn.usedBytes, 0);
  const std::string address = *state->_localPn.address;

  answer("set_local_propagation_node", Json{{"event", "error"}});
  state->toggleLocalPn(false);
  settle();
  // The refused switch-off leaves the node shown as running, in line with what the server still
  // has.
  EXPECT_EQ(host.lastSnack(), "Error: could not change node");
  EXPECT_TRUE(state->_localPn.enabled);

  server->clearControls();
  state->toggleLocalPn(false);
  settle();
  EXPECT_FALSE(state->_localPn.enabled);
  const auto held = state->_localPn.messageCount;
  // This tick falls while the node is off, so the count must be the same once it runs again.
  // Switching off and on keeps both the stored messages and the address.
  standin::meshTick(*server);
  state->toggleLocalPn(true);
  settle();
  EXPECT_EQ(state->_localPn.messageCount, held) << "an idle node receives nothing";
  EXPECT_EQ(state->_localPn.address, address);
}

TEST_F(SettingsFixture, RefreshingRoutesTwiceWithinTwentySecondsAnnouncesOnce) {
  // The flag is set before connecting, so the store's first reads already find a finished setup.
  server->state().section("identity")["is_setup_complete"] = true;
  connectWithState();
  const auto before = count("announce");
  state->refreshRoutes();
  EXPECT_TRUE(state->_refreshingRoutes);
  settle();
  EXPECT_FALSE(state->_refreshingRoutes);
  EXPECT_EQ(host.lastSnack(), "Mesh routes refreshed");
  // 19 seconds is just inside the 20-second window, so the second refresh gives the waiting
  // message and sends no announce.
  clock.advance(19'000);
  state->refreshRoutes();
  settle();
  EXPECT_EQ(host.lastSnack(), "Routes were just refreshed \u2014 wait a few seconds before announcing again.");
  EXPECT_EQ(count("announce"), before + 1);
}

TEST_F(SettingsFixture, RestartAsksFirstButTheBannerRestartsAtOnce) {
  connectWithState();
  // A dismissed dialog gives no answer and a declined one gives false; neither may restart
  // anything.
  host.confirmAnswer = std::nullopt; // dismissed
  state->confirmRestartBackend();
  settle();
  host.confirmAnswer = false;
  state->confirmRestartBackend();
  settle();
  EXPECT_EQ(host.confirmTitles, (std::vector<std::string>{"Restart backend", "Restart backend"}));
  EXPECT_EQ(count("restart_backend"), 0u);

  state->restartBackendNow();
  ASSERT_TRUE(waitForRequests("restart_backend", 1));
  // The count of two is from the earlier dialogs, so the direct restart asked nothing.
  EXPECT_EQ(host.confirmTitles.size(), 2u);
}

TEST_F(SettingsFixture, ASavedRelaySettingShowsAfterTheRestartAndTheBannerGoes) {
  connectWithState();
  state->loadOnNetworkEntry();
  settle();
  EXPECT_FALSE(state->_enableTransport);
  EXPECT_FALSE(state->networkConfigChanged());

  state->setEnableTransport(true);
  EXPECT_EQ(count("set_reticulum_config"), 0u) << "the switch alone sends nothing";
  state->saveTransportConfig();
  settle();
  // The fallback given to value() is the opposite of what is expected, so a missing field fails
  // the check instead of passing by default. The status checks in this test do the same.
  EXPECT_EQ(lastRequest("set_reticulum_config").value("enable_transport", false), true);
  EXPECT_TRUE(state->networkConfigChanged());
  EXPECT_EQ(store->networkStatus()->value("transport_enabled", true), false) << "not live before the restart";

  // Pretend the user flips the switch back without saving: the restart's
  // reload shows what the back end kept.
  state->setEnableTransport(false);
  state->restartBackendNow();
  // The waits follow the order of a restart. Without first seeing the connection drop, the wait
  // for "connected" could be met by the old link, before the reload has happened.
  ASSERT_TRUE(runUntil([&] { return store->backendRestartGeneration() == 1; }));
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  // Reconnecting waits on the test clock, so time has to be moved on by hand.
  clock.advance(3'000);
  ASSERT_TRUE(runUntil([&] { return store->connectionState() == WsConnectionState::connected; }));
  settle();
  EXPECT_FALSE(state->networkConfigChanged());
  EXPECT_TRUE(state->_enableTransport);
  run(store->fetchNetworkStatus());
  EXPECT_EQ(store->networkStatus()->value("transport_enabled", false), true);
}

TEST_F(SettingsFixture, SavingTheRelaySettingReportsEveryFailureAndKeepsTheLatch) {
  connectWithState();
  state->setEnableTransport(true);
  // A reply with a sentence is quoted after the prefix, and one without gets "failed". Neither
  // lowers the latch, as the change has still not taken effect.
  answer("set_reticulum_config", Json{{"event", "error"}, {"error", "config locked"}});
  state->saveTransportConfig();
  settle();
  EXPECT_EQ(host.lastSnack(), "Could not save network config: config locked");
  answer("set_reticulum_config", Json{{"event", "error"}});
  state->saveTransportConfig();
  settle();
  EXPECT_EQ(host.lastSnack(), "Could not save network config: failed");
  EXPECT_TRUE(state->networkConfigChanged());
}

TEST_F(SettingsFixture, TypedNameSurvivesAStoreChangeUntilCancel) {
  connectWithState();
  std::string shown = "untouched";
  // The callback records what is pushed to the visible field, so "untouched" later proves that
  // nothing was written over the user's typing.
  state->_nameController.bind([&](const std::string& t) { shown = t; });
  state->nameTyped("Typed name");
  run(store->setDisplayName("Changed elsewhere"));
  settle();
  EXPECT_EQ(state->_nameController.text(), "Typed name");
  EXPECT_EQ(shown, "untouched");
  // The store's name is tracked even during an edit, which gives cancel the current name to go
  // back to and not the one from when typing began.
  EXPECT_EQ(state->_syncedDisplayName, "Changed elsewhere");

  state->cancelIdentityEdit();
  EXPECT_EQ(state->_nameController.text(), "Changed elsewhere");
  EXPECT_EQ(shown, "Changed elsewhere");
  EXPECT_FALSE(state->_nameEdited);

  // Not editing: the field follows the store.
  run(store->setDisplayName("Third"));
  settle();
  EXPECT_EQ(shown, "Third");
}

TEST_F(SettingsFixture, SaveSendsTheColourOnlyWhenItChangedAndTheDefaultFirst) {
  connectWithState();
  ASSERT_TRUE(store->avatarColor().empty());
  state->ensureChosenAvatarColor();
  // With no colour in the store, a default is chosen. It counts as a change against the empty
  // value, so the first save sends it.
  EXPECT_EQ(state->_chosenAvatarColor, "#F97316");
  state->nameTyped("  Field Team 4 ");
  state->saveIdentityProfile();
  settle();
  EXPECT_EQ(lastRequest("set_display_name").value("display_name", ""), "Field Team 4");
  EXPECT_EQ(lastRequest("set_avatar_color").value("avatar_color", ""), "#F97316");
  EXPECT_EQ(host.lastSnack(), "Profile saved.");
  EXPECT_FALSE(state->_nameEdited);

  const auto colours = count("set_avatar_color");
  const auto announces = count("announce");
  // The step of 21 seconds passes the 20-second limit on announces, so each save can be counted by
  // its own announce.
  clock.advance(21'000);
  state->saveIdentityProfile();
  settle();
  // The chosen colour now equals the stored one, so this save leaves it out but still announces.
  EXPECT_EQ(count("set_avatar_color"), colours);
  EXPECT_EQ(count("announce"), announces + 1);

  state->chooseAvatarColor("#3B82F6");
  clock.advance(21'000);
  state->saveIdentityProfile();
  settle();
  EXPECT_EQ(count("set_avatar_color"), colours + 1);
  EXPECT_EQ(store->avatarColor(), "#3B82F6");
}

// The store outlives the screen: a save the user started still sends its
// colour and announce when the screen closes while the name is on its way,
// and only the screen's own report is dropped.
TEST_F(SettingsFixture, ASaveFinishesWhenTheScreenClosesMidway) {
  connectWithState();
  state->chooseAvatarColor("#3B82F6");
  state->nameTyped("Ana");
  // The delay holds the first step of the save open, so the colour and the announce have yet to be
  // sent when the screen goes.
  server->delayAction("set_display_name", 1'000);
  const auto announces = count("announce");
  state->saveIdentityProfile();
  settle(3);
  const int snacks = static_cast<int>(host.snacks.size());
  // Destroying the state here means the rest of the save must run without touching it; the store
  // does the remaining work.
  state.reset();
  clock.advance(1'000);
  settle();
  EXPECT_EQ(lastRequest("set_avatar_color").value("avatar_color", ""), "#3B82F6");
  EXPECT_EQ(count("announce"), announces + 1);
  EXPECT_EQ(store->avatarColor(), "#3B82F6");
  EXPECT_EQ(static_cast<int>(host.snacks.size()), snacks);
}

TEST_F(SettingsFixture, AnInvalidOrRefusedNameIsShownAndKeepsTheEdit) {
  connectWithState();
  // A name of blanks is refused on the screen's side: a message appears and no request is sent.
  state->nameTyped("   ");
  state->saveIdentityProfile();
  settle();
  EXPECT_FALSE(host.lastSnack().empty());
  EXPECT_EQ(count("set_display_name"), 0u);

  answer("set_display_name", Json{{"event", "error"}, {"error", "name taken"}});
  state->nameTyped("Ana");
  state->saveIdentityProfile();
  settle();
  // rfind with position 0 is a test for the prefix, so the wording after it stays free.
  EXPECT_EQ(host.lastSnack().rfind("Could not save: ", 0), 0u) << host.lastSnack();
  // The edit mark and the text survive the refusal, so the user can correct the name and save
  // again.
  EXPECT_TRUE(state->_nameEdited);
  EXPECT_EQ(state->_nameController.text(), "Ana");
}

TEST_F(SettingsFixture, LateAnswersAfterTheScreenWentAreDropped) {
  connectWithState();
  server->delayAction("get_reticulum_config", 1'000);
  // The delayed answer is a refusal because that would put up a message if the screen were still
  // there; a success would stay quiet either way.
  answer("set_local_propagation_node", Json{{"event", "error"}, {"error", "late"}});
  server->delayAction("set_local_propagation_node", 1'000);
  state->loadNetworkConfig();
  state->toggleLocalPn(true);
  settle(3); // ours and the store's network reload wait
  const int snacks = static_cast<int>(host.snacks.size());
  // The state goes while both requests are open, and moving the clock on then delivers their
  // answers. No new message may appear.
  state.reset();
  clock.advance(1'000);
  settle();
  EXPECT_EQ(static_cast<int>(host.snacks.size()), snacks);
}

} // namespace
} // namespace quarn::test
