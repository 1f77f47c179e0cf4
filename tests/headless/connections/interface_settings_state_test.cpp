// The interface detail page's state against the in-process stand-in: what a
// load and a save send per interface type, stale answers, dirtiness of the
// access-code fields, partial failures and the restart latch, the mode lock
// and discovery publishing.
#include <gtest/gtest.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

// Tests call the page state's own methods, let settle() bring in the answers, then check two
// sides: the fields the state now holds and the frames the in-process server recorded. SetUp has
// to finish first, because the interface rows that the helpers look up come from the fetched
// status.
class InterfaceDetailFixture : public SettingsFixture {
protected:
  // Borrowed from `state` at the end of SetUp and not owned here, so it is usable only while
  // `state` lives.
  InterfaceDetailState* detail = nullptr;

  void SetUp() override {
    SettingsFixture::SetUp();
    standin::seedRadios(*server);
    standin::seedServerInterfaces(*server);
    connectWithState();
    run(store->fetchNetworkStatus());
    settle();
    run(store->fetchNetworkStatus()); // the seeded rows join with the second status
    settle();
    detail = &state->interfaceDetail();
  }

  // A name the status lacks is recorded as a failure, but the test goes on with an empty object,
  // so look at the first failure before the ones that follow it.
  Json entry(const std::string& name) {
    auto e = InterfaceDetailState::_ifaceByName(*store, name);
    EXPECT_TRUE(e) << name;
    return e.value_or(Json::object());
  }

  // Follows the page: the interface is opened first, then its discovery section is reported as
  // drawn with the row's type. settle() runs after both, so the answers to both steps are in when
  // this returns.
  void open(const std::string& name, bool drawDiscovery = true) {
    const Json e = entry(name);
    detail->openInterface(e);
    if (drawDiscovery) detail->discoverySectionShown(name, valueText(e, "type"));
    settle();
  }

  // `from` is the number of frames received before the step under test, so index `from` is the
  // first new one. Arrival order is kept, which lets tests compare the sequence of a save. Frames
  // that do not parse are skipped.
  std::vector<std::string> actionsSince(std::size_t from) {
    std::vector<std::string> out;
    const auto frames = server->receivedFrames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      const auto j = json::parse(frames[i]);
      if (j) out.push_back(json::text(*j, "action"));
    }
    return out;
  }

  // Calls the save directly without asking canSave first, so a test can also run it with input the
  // page should reject.
  void save() {
    detail->_saveAllChanges();
    settle();
  }

  // The error text is captured by value because the handler runs later, when the server receives
  // the action and the caller's string may be gone.
  void refuse(const std::string& action, const std::string& error) {
    server->script(action, [error](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
      return standin::refusal(error, "test");
    });
  }
};

// A radio's save is not limited to what changed: just the preset is touched here, yet the
// access-code and discovery requests go out too. The region comes before the radio parameters, and
// the comparison pins that order.
TEST_F(InterfaceDetailFixture, ARadioLoadsBothAndSavesItsFullListInOrder) {
  // Without clearing, requests recorded during SetUp could count towards the exact totals below.
  server->clearReceived();
  open("LoRa radio");
  EXPECT_EQ(count("get_ifac_config"), 1u);
  EXPECT_EQ(count("get_radio_config"), 1u);
  ASSERT_TRUE(detail->loadedFor(entry("LoRa radio")));
  EXPECT_FALSE(detail->_detailDirty());
  EXPECT_EQ(detail->_radio.region(), "us");

  detail->_radio.applyPreset("eu");
  EXPECT_TRUE(detail->_detailDirty());
  // Taken after the edit and right before the save, so that the list holds the save's own frames.
  const auto from = server->receivedFrames().size();
  save();
  EXPECT_EQ(actionsSince(from), (std::vector<std::string>{"set_radio_region", "set_radio_params", "set_ifac_config",
                                                          "set_discovery_config"}));
  EXPECT_EQ(server->receivedRequests("set_radio_params").back()["interface"], "LoRa radio");
  EXPECT_EQ(server->receivedRequests("set_radio_region").back()["region"], "eu");
  // The parameters name their radio, but the region request carries no interface key.
  EXPECT_FALSE(server->receivedRequests("set_radio_region").back().contains("interface"));
  EXPECT_FALSE(detail->_detailDirty()) << "a full success renews the baselines";
  EXPECT_TRUE(state->radioConfigChanged());
  EXPECT_TRUE(host.snacks.empty());

  // The stand-in keeps the region and the radio's numbers for the next load.
  open("LoRa radio");
  EXPECT_EQ(detail->_radio.region(), "eu");
  EXPECT_EQ(detail->_radio.frequency.text(), detail->_radio.values()["frequency"]);
  // The line above shows merely that the field agrees with values(). This one rules out that both
  // still hold 915000000.
  EXPECT_NE(detail->_radio.frequency.text(), "915000000");
}

// Discovery is reported as drawn for this interface too, yet no get_discovery_config follows: the
// interface decides whether a load is sent, not the drawing of the section.
TEST_F(InterfaceDetailFixture, OtherTypesSendNoRadioRequestsAndNoDiscovery) {
  server->clearReceived();
  open("Default Interface");
  EXPECT_EQ(count("get_radio_config"), 0u);
  EXPECT_EQ(count("get_discovery_config"), 0u);
  detail->_ifacNameController.setText("home");
  const auto from = server->receivedFrames().size();
  save();
  EXPECT_EQ(actionsSince(from), std::vector<std::string>{"set_ifac_config"});
  // Saving the access code is enough to raise the latch, even though no radio request was sent.
  EXPECT_TRUE(state->radioConfigChanged());
}

TEST_F(InterfaceDetailFixture, AnAnswerForAnInterfaceLeftMeanwhileIsDropped) {
  // waitForRequests is given a total, not an increase, so counting starts from whatever has
  // already been received and goes up by one before each wait.
  std::size_t radioLoads = count("get_radio_config");
  server->delayAction("get_radio_config", 300);
  const Json radio = entry("LoRa radio");
  detail->openInterface(radio);
  // The answer's delay runs from the request's arrival: the clock moves after it.
  ASSERT_TRUE(waitForRequests("get_radio_config", ++radioLoads));
  detail->openInterface(entry("Default Interface"));
  settle(1);
  // 400 is past the 300 delay, so the radio's answer arrives when the other interface is already
  // open.
  clock.advance(400);
  settle();
  EXPECT_TRUE(detail->loadedFor(entry("Default Interface")));
  EXPECT_EQ(detail->_radio.region(), "us");
  EXPECT_FALSE(detail->_detailLoadFailed);

  // A failure of the abandoned load is ignored as well.
  refuse("get_radio_config", "gone");
  server->delayAction("get_radio_config", 300);
  detail->openInterface(radio);
  // The answer's delay runs from the request's arrival: the clock moves after it.
  ASSERT_TRUE(waitForRequests("get_radio_config", ++radioLoads));
  detail->openInterface(entry("Default Interface"));
  settle(1);
  clock.advance(400);
  settle();
  // The open interface loaded without trouble, so a late refusal meant for the radio must not mark
  // its page as failed.
  EXPECT_FALSE(detail->_detailLoadFailed);
}

TEST_F(InterfaceDetailFixture, SpacedCredentialsRoundTripAndOnlyRealEditsMakeThePageDirty) {
  // Sent over the store's socket rather than through the page, so that the spaces reach the server
  // without passing the page's own handling. The size goes out as the number 8, appears in the
  // page as the text "8" and is sent back as a number.
  run(store->ws().sendRequest("set_ifac_config", Json{{"network_name", " spaced "},
                                                      {"passphrase", "secret"},
                                                      {"ifac_size", 8},
                                                      {"interface", "Default Interface"}}));
  settle();
  open("Default Interface");
  ASSERT_EQ(detail->_ifacNameController.text(), " spaced ");
  EXPECT_EQ(detail->_ifacSize, "8");

  struct Case {
    const char* name;
    const char* networkName;
    const char* passphrase;
    bool dirty;
  };
  // The cases fit this rule: a field equal to the loaded text is clean, otherwise its trimmed text
  // is compared with the loaded one. "secret  " trims to "secret" and is clean, while "spaced"
  // differs from the loaded " spaced " and is dirty.
  const Case cases[] = {
      {"untouched", " spaced ", "secret", false},
      {"spaces added to a plain passphrase", " spaced ", "secret  ", false},
      {"a spaced name edited", " spaced x", "secret", true},
      {"a spaced name trimmed", "spaced", "secret", true},
      {"emptied", "", "", true},
  };
  // Both fields are set in each round, so no case depends on what the one before it left behind.
  for (const auto& c : cases) {
    detail->_ifacNameController.setText(c.networkName);
    detail->_ifacPassphraseController.setText(c.passphrase);
    EXPECT_EQ(detail->_detailDirty(), c.dirty) << c.name;
  }

  // An untouched spaced name goes back unchanged while another section changed.
  detail->_ifacNameController.setText(" spaced ");
  detail->_ifacPassphraseController.setText("secret");
  detail->pickMode("gateway");
  save();
  const Json sent = server->receivedRequests("set_ifac_config").back();
  // The access-code request goes out although just the mode was changed, so trimming at this point
  // would replace the stored name with "spaced".
  EXPECT_EQ(sent["network_name"], " spaced ");
  EXPECT_EQ(sent["ifac_size"], 8);
  EXPECT_EQ(server->receivedRequests("set_interface_mode").back()["mode"], "gateway");
  EXPECT_FALSE(detail->_detailDirty());
}

// The page stays dirty after a removal because the emptied fields are compared with the baseline
// loaded earlier, which still holds "net" and "pw".
TEST_F(InterfaceDetailFixture, RemovingTheAccessCodeClearsTheFieldsButKeepsTheBaseline) {
  run(store->ws().sendRequest("set_ifac_config",
                              Json{{"network_name", "net"}, {"passphrase", "pw"}, {"interface", "Default Interface"}}));
  settle();
  open("Default Interface");
  detail->_confirmRemoveIfac();
  settle();
  EXPECT_EQ(host.confirmTitles.back(), "Remove IFAC?");
  const Json removal = server->receivedRequests("remove_ifac").back();
  EXPECT_EQ(removal["interface"], "Default Interface");
  // The removal names one interface and carries no apply_all key, so it is not a request for all
  // of them.
  EXPECT_FALSE(removal.contains("apply_all"));
  EXPECT_EQ(detail->_ifacNameController.text(), "");
  EXPECT_EQ(detail->_ifacSize, "auto");
  EXPECT_TRUE(detail->_detailDirty());
  EXPECT_TRUE(state->radioConfigChanged());
  EXPECT_FALSE(detail->_detailBusy);

  // Declined: nothing is sent and the fields stay.
  open("Default Interface");
  detail->_ifacNameController.setText("kept");
  // Set after the reopening and before the call, since the confirmation is answered from this
  // flag.
  host.confirmAnswer = false;
  const auto removals = count("remove_ifac");
  detail->_confirmRemoveIfac();
  settle();
  EXPECT_EQ(count("remove_ifac"), removals);
  // "kept" was typed but not saved, so finding it here shows that declining neither clears the
  // fields nor reloads them.
  EXPECT_EQ(detail->_ifacNameController.text(), "kept");
  // The busy flag has to fall on the declined path as well as after a finished removal.
  EXPECT_FALSE(detail->_detailBusy);
}

// The refused request is the second of four. The save carries on with the access code and
// discovery, then reports the one failure with its section's label in front of the server's text.
TEST_F(InterfaceDetailFixture, ARefusalInTheMiddleIsOneLineAndTheRestIsStillSent) {
  open("LoRa radio");
  detail->_ifacNameController.setText("mesh");
  refuse("set_radio_params", "frequency out of range");
  const auto from = server->receivedFrames().size();
  save();
  EXPECT_EQ(actionsSince(from).size(), 4u);
  ASSERT_EQ(host.snacks.size(), 1u);
  EXPECT_EQ(host.lastSnack(), "Radio parameters: frequency out of range");
  EXPECT_TRUE(detail->_detailDirty()) << "the baseline stays after a partial failure";
  // Saving stays possible after the failure, so the user can try again without making another
  // edit.
  EXPECT_TRUE(detail->canSave(entry("LoRa radio")));
}

// The region is accepted and the other three are refused. The message has one line per refusal in
// sending order, and the accepted region alone does not raise the latch, unlike an accepted access
// code.
TEST_F(InterfaceDetailFixture, OnlyTheRegionSucceedingRaisesNoLatch) {
  open("LoRa radio");
  detail->_radio.applyPreset("eu");
  refuse("set_radio_params", "no");
  refuse("set_ifac_config", "no");
  refuse("set_discovery_config", "no");
  save();
  EXPECT_EQ(host.lastSnack(), "Radio parameters: no\nIFAC: no\nDiscovery: no");
  EXPECT_FALSE(state->radioConfigChanged());
}

// The loaded mode and the selected one are held apart: "internal" is remembered while the
// selection falls back to "full". If a save sent the selection without checking for an edit, it
// would overwrite "internal" with "full".
TEST_F(InterfaceDetailFixture, AnInternalModeWarnsAndIsNotSentUntouched) {
  open("Transport core");
  EXPECT_EQ(detail->_detailLoadedMode, "internal");
  EXPECT_EQ(detail->_detailMode, "full");
  EXPECT_FALSE(unknownModeWarning(detail->_detailLoadedMode).empty());
  // Not locked here because the interface is not being published; the same type is locked once
  // publishing is on.
  EXPECT_FALSE(detail->modeLocked("BackboneInterface"));
  // An edit in another section gives the save something to send, so a missing mode request is not
  // just the result of an idle save.
  detail->_ifacNameController.setText("x");
  save();
  EXPECT_EQ(count("set_interface_mode"), 0u);
}

// Three situations in turn: publishing refused outright, publishing possible but incomplete, and
// publishing switched off again. They share one page state, so the values typed in the second are
// still there in the third.
TEST_F(InterfaceDetailFixture, DiscoveryRefusalsAndChecksDecideWhatTheSaveSends) {
  // A TCP server without KISS framing is refused outright: no form, nothing sent.
  open("Community server");
  ASSERT_TRUE(detail->discoveryLoadedFor("Community server"));
  EXPECT_TRUE(detail->_publishRefusedOutright());
  // The 49 characters are the opening sentence with its trailing space; the text after it is not
  // compared.
  EXPECT_EQ(publishRefusalHint(*detail->_announceableReason).substr(0, 49),
            "This connection cannot be published to the mesh. ");
  detail->_ifacNameController.setText("x");
  save();
  EXPECT_EQ(count("set_discovery_config"), 0u);

  // A backbone without its address keeps the form; without a network identity
  // publishing cannot be switched on.
  open("Transport core");
  EXPECT_FALSE(detail->_publishRefusedOutright());
  EXPECT_EQ(detail->_announceableReason, "reachable_on_required");
  // Without a network identity the call leaves the switch off, as the next line checks.
  detail->setDiscoverable(true);
  EXPECT_FALSE(detail->_discoverable);

  // Set directly on the state instead of being loaded, to get past the identity check alone.
  detail->_hasNetworkIdentity = true;
  detail->setDiscoverable(true);
  ASSERT_TRUE(detail->_discoverable);
  EXPECT_TRUE(detail->modeLocked("BackboneInterface"));
  EXPECT_EQ(detail->modeShown("BackboneInterface"), "") << "internal shows no value while locked";
  // Switching publishing on makes the address mandatory, and it is still empty. The save then
  // reports the problem and sends no discovery request.
  EXPECT_TRUE(detail->_invalidDiscovery());
  EXPECT_EQ(detail->reachableOnError().value_or(""), "Needed to publish: the address people are told to dial");
  save();
  EXPECT_EQ(host.lastSnack(), "Correct the highlighted discovery values before saving.");
  EXPECT_EQ(count("set_discovery_config"), 0u);

  detail->_reachableOnController.setText("relay.example.org");
  detail->_announceIntervalController.setText("60");
  detail->_latitudeController.setText(" 47.5 ");
  EXPECT_FALSE(detail->_invalidDiscovery());
  const Json on = detail->_discoveryPublishParams();
  // Comparing the dumped text pins key order and value types as well: the interval "60" becomes
  // the number 60, while the latitude " 47.5 " is trimmed but stays a string.
  EXPECT_EQ(on.dump(), R"({"name":"Transport core","discoverable":true,"discovery_name":"","reachable_on":"relay.example.org",)"
                       R"("announce_interval":60,"discovery_stamp_value":16,"discovery_encrypt":false,"publish_ifac":false,)"
                       R"("bootstrap_only":false,"latitude":"47.5","longitude":"","height":""})");

  // Off: only the four keys, and hidden out-of-range values do not matter.
  detail->setDiscoverable(false);
  detail->_announceIntervalController.setText("1");
  EXPECT_FALSE(detail->_invalidDiscovery());
  EXPECT_FALSE(detail->announceIntervalError());
  // The address typed while publishing was on is one of the four keys, so it is sent even when
  // publishing is off.
  EXPECT_EQ(detail->_discoveryPublishParams().dump(),
            R"({"name":"Transport core","discoverable":false,"discovery_name":"","reachable_on":"relay.example.org"})");
}

TEST_F(InterfaceDetailFixture, ClosingAndReopeningResetsEverySectionBeforeAnyAnswer) {
  run(store->ws().sendRequest("set_ifac_config",
                              Json{{"network_name", "net"}, {"passphrase", "pw"}, {"interface", "LoRa radio"}}));
  settle();
  open("LoRa radio");
  detail->toggleSection(kIfacSection);
  ASSERT_EQ(detail->_ifacNameController.text(), "net");
  // Leaving for another section closes the page: both the loaded name and the baseline are gone at
  // once, with no settle() in between.
  state->selectSection(Section::network);
  EXPECT_FALSE(detail->_detailLoadedName);
  EXPECT_FALSE(detail->_detailBaseline);

  // With the access-code answer held back, the empty fields below can come only from the reset on
  // opening, not from a new load.
  server->silenceAction("get_ifac_config");
  detail->openInterface(entry("Transport core"));
  detail->discoverySectionShown("Transport core", "BackboneInterface");
  EXPECT_EQ(detail->_ifacNameController.text(), "");
  EXPECT_EQ(detail->_ifacSize, "auto");
  EXPECT_FALSE(detail->_discoveryLoaded);
  EXPECT_TRUE(detail->expanded(kIfacSection)) << "open sections stay open for the next interface";
  // There is no complete load yet. If saving were allowed now, the freshly emptied fields could
  // overwrite the stored access code.
  EXPECT_FALSE(detail->canSave(entry("Transport core")));
}

TEST_F(InterfaceDetailFixture, AReconnectionReloadsTheOpenInterface) {
  open("Default Interface");
  const auto loads = count("get_ifac_config");
  // Calls the reconnection handler directly, with no real drop of the link. The exact count of one
  // more load also catches a reload that is sent twice.
  state->onLinkConnected();
  settle();
  EXPECT_EQ(count("get_ifac_config"), loads + 1);
}

} // namespace
} // namespace quarn::test
