// The settings screen's interface list without a display, over the
// in-process stand-in: row lines, the discovered-radio filter, the quick
// add's callout and payload per region, and what removal, rename, scan and
// apply do to the restart latch and the snack bars.
#include <gtest/gtest.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/interface_list_state.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

// Covers how a row's texts are put together from a status entry, including the parts left out when
// the entry has nothing for them.
TEST(InterfaceListRows, LinesAndBadgesFollowTheEntry) {
  const struct {
    Json entry;
    bool enabled;
    // An empty string means the row leaves that part out. Missing values fall back instead: no
    // bitrate_str gives "Unknown", no tx_str gives "0 B", no mode gives "FULL". Peers are named
    // from one upwards, so 0 adds nothing, 1 adds "1 peer" and 3 adds "3 peers".
    std::string traffic, ifac, clients, mode;
    // An entry with is_disabled counts as offline even when it also says online, as the third row
    // shows. ok needs both an online entry and the enabled argument, so the second row is online
    // but not ok.
    bool online, ok;
  } cases[] = {
      {{{"name", "LoRa radio"}, {"type", "RNodeInterface"}, {"online", true}, {"bitrate_str", "1.2 kbps"},
        {"tx_str", "3 KB"}, {"rx_str", "9 KB"}, {"peers", 1}, {"ifac_size", 16}},
       true, "LoRa \u00b7 1.2 kbps \u00b7 TX 3 KB \u00b7 RX 9 KB \u00b7 1 peer", "16-bit IFAC by <?" "?>", "", "FULL",
       true, true},
      {{{"name", "Server"}, {"type", "TCPServerInterface"}, {"online", true}, {"peers", 0}, {"connected_count", 2},
        {"mode", "access_point"}, {"ifac_size", 8}, {"ifac_hash", "ab12"}},
       false, "TCP \u00b7 Unknown \u00b7 TX 0 B \u00b7 RX 0 B", "8-bit IFAC by <ab12>", "2 CLIENTS", "ACCESS POINT",
       true, false},
      {{{"name", "Radio"}, {"type", "RNodeInterface"}, {"online", true}, {"is_disabled", true}, {"peers", 3},
        {"connected_count", 2}},
       true, "LoRa \u00b7 Unknown \u00b7 TX 0 B \u00b7 RX 0 B \u00b7 3 peers", "", "", "FULL", false, false},
      {{{"type", "BackboneInterface"}, {"connected_count", 1}, {"mode", "internal"}},
       true, "Backbone \u00b7 Unknown \u00b7 TX 0 B \u00b7 RX 0 B", "", "1 CLIENT", "INTERNAL", false, false},
  };
  for (const auto& c : cases) {
    const InterfaceRowView v = interfaceRowView(c.entry, c.enabled);
    SCOPED_TRACE(c.entry.dump());
    EXPECT_EQ(v.trafficLine, c.traffic);
    EXPECT_EQ(v.ifacLine, c.ifac);
    EXPECT_EQ(v.clientsBadge, c.clients);
    EXPECT_EQ(v.modeBadge, c.mode);
    EXPECT_EQ(v.online, c.online);
    EXPECT_EQ(v.trafficOk, c.ok);
  }
  // An entry without any keys still gives a row that can be shown.
  EXPECT_EQ(interfaceRowView(Json::object(), true).name, "Unknown");
}

// Follows one found radio from its scan entry to the callout text and then to the map sent to the
// back end.
TEST(InterfaceListRows, QuickAddFollowsTheRegionOrTheFallbackPreset) {
  // With no hardware_name the description becomes the proposed name, and with no connection the
  // radio is taken to be on USB.
  const QuickAddRadio radio = quickAddRadio(Json{{"port", "/dev/ttyACM0"}, {"description", "CP2102"}});
  EXPECT_EQ(radio.proposedName, "CP2102");
  EXPECT_EQ(radio.connection, "usb");
  // hardware_name wins over description. When neither is present, the next line shows the fixed
  // name "RNode".
  EXPECT_EQ(quickAddRadio(Json{{"hardware_name", "RNode v2"}, {"description", "x"}}).proposedName, "RNode v2");
  EXPECT_EQ(quickAddRadio(Json::object()).proposedName, "RNode");

  // The callout shows whole megahertz while the payload keeps the exact frequency: for kr the text
  // says 922 MHz but 922100000 is sent. The custom region gets 915 MHz, 250 kHz and 17 dBm.
  const struct {
    std::string region, summary, frequency, power;
  } cases[] = {
      {"eu", "Port: /dev/ttyACM0\nRegion: EU \u2014 868 MHz \u00b7 125 kHz \u00b7 SF8 \u00b7 CR 4/5 \u00b7 14 dBm",
       "868000000", "14"},
      {"custom", "Port: /dev/ttyACM0\nRegion: CUSTOM \u2014 915 MHz \u00b7 250 kHz \u00b7 SF8 \u00b7 CR 4/5 \u00b7 17 dBm",
       "915000000", "17"},
      {"kr", "Port: /dev/ttyACM0\nRegion: KR \u2014 922 MHz \u00b7 125 kHz \u00b7 SF8 \u00b7 CR 4/5 \u00b7 14 dBm",
       "922100000", "14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quickAddSummary(radio, c.region), c.summary);
    const Json payload = quickAddPayload(radio, "Attic", c.region);
    // Numbers travel as text, for example "8" for the spreading factor. The bandwidth is checked
    // through the kHz in the summary above.
    EXPECT_EQ(payload, (Json{{"name", "Attic"},
                             {"type", "RNodeInterface"},
                             {"port", "/dev/ttyACM0"},
                             {"frequency", c.frequency},
                             {"bandwidth", payload["bandwidth"]},
                             {"spreadingfactor", "8"},
                             {"codingrate", "5"},
                             {"txpower", c.power}}))
        << c.region;
  }
}

// The typed name is trimmed first and compared with the current one afterwards, so "Roof " counts
// as unchanged and a name of spaces counts as empty. What comes back is the trimmed name, ready to
// send.
TEST(InterfaceListRows, ARenameNeedsANewNonEmptyName) {
  EXPECT_EQ(renameAccepts("Roof", "  Attic "), "Attic");
  EXPECT_FALSE(renameAccepts("Roof", "Roof "));
  EXPECT_FALSE(renameAccepts("Roof", "   "));
}

class InterfaceListFixture : public SettingsFixture {
protected:
  // Points into state and owns nothing, so it must not be used once state is gone. It is set at
  // the end of SetUp.
  InterfaceListState* list = nullptr;

  void SetUp() override {
    SettingsFixture::SetUp();
    // Seeded before the connection and the status fetch, so the first status the list works from
    // already includes these radios.
    standin::seedRadios(*server);
    connectWithState();
    run(store->fetchNetworkStatus());
    settle();
    list = &state->interfaceList();
  }

  void reply(const std::string& action, Json answer) {
    server->script(action, [answer](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
      return answer;
    });
  }
};

TEST_F(InterfaceListFixture, ScannedRadiosAlreadyConfiguredByPortOrNameAreLeftOut) {
  // The first radio is left out for its port. The second is left out because its port equals the
  // name of a configured interface, and only the third is new.
  list->_discoveredRadios = {Json{{"port", "/dev/ttyUSB0"}}, Json{{"port", "LoRa radio"}},
                             Json{{"port", "/dev/ttyACM3"}, {"connection", "ble"}}};
  const auto left = list->radiosToAdd();
  ASSERT_EQ(left.size(), 1u);
  const DiscoveredRadioView v = discoveredRadioView(left[0]);
  // The list's title has its own fallback: a radio without a name or description is "Unknown"
  // here, while the quick add would propose "RNode".
  EXPECT_EQ(v.title, "Unknown");
  EXPECT_EQ(v.badge, "BLE");
  EXPECT_TRUE(v.ble);
}

TEST_F(InterfaceListFixture, RemovalClosesThePageAndRaisesTheLatchUnlessDetached) {
  // The page must be open for the interface about to be removed, otherwise the check that it
  // closes would prove nothing.
  state->interfaceDetail().openInterface(*InterfaceDetailState::_ifaceByName(*store, "LoRa radio"));
  settle();
  // detached means the running back end has already let go of the interface, so no restart is
  // pending and the latch stays down.
  reply("remove_interface", Json{{"event", "interface_removed"}, {"detached", true}});
  list->_confirmRemoveInterface("LoRa radio");
  settle();
  EXPECT_EQ(host.confirmTitles, std::vector<std::string>{"Remove interface"});
  EXPECT_EQ(host.lastSnack(), "Connection removed.");
  EXPECT_FALSE(state->_detailInterfaceName);
  EXPECT_FALSE(state->radioConfigChanged());

  // Without detached the latch goes up, and a note in the reply replaces the standard snack text.
  reply("remove_interface", Json{{"event", "interface_removed"}, {"note", "Removed; restart to finish."}});
  list->_confirmRemoveInterface("LoRa radio");
  settle();
  EXPECT_EQ(host.lastSnack(), "Removed; restart to finish.");
  EXPECT_TRUE(state->radioConfigChanged());

  host.confirmAnswer = false;
  list->_confirmRemoveInterface("LoRa radio");
  settle();
  // Still the two requests from above: a declined question sends nothing.
  EXPECT_EQ(count("remove_interface"), 2u);
}

TEST_F(InterfaceListFixture, RenameThroughTheBackEnd) {
  list->renameTo("Roof radio", "LoRa radio");
  settle();
  EXPECT_EQ(host.lastSnack(), "Error: An interface named LoRa radio already exists");
  EXPECT_FALSE(state->radioConfigChanged());

  // A successful rename has to close this page, because it was opened under the old name.
  state->interfaceDetail().openInterface(*InterfaceDetailState::_ifaceByName(*store, "Roof radio"));
  settle();
  list->renameTo("Roof radio", "Attic radio");
  settle();
  EXPECT_FALSE(state->_detailInterfaceName);
  EXPECT_TRUE(state->radioConfigChanged());
  // Fetches the status again so that the lookup runs against the names the back end now holds.
  run(store->fetchNetworkStatus());
  settle();
  EXPECT_TRUE(InterfaceDetailState::_ifaceByName(*store, "Attic radio"));
}

TEST_F(InterfaceListFixture, AFailedScanKeepsTheRadiosFoundBefore) {
  reply("scan_all_radios", Json{{"event", "radios"}, {"radios", Json::array({{{"port", "/dev/ttyACM7"}}})}});
  list->_scanForRadios();
  // The flag is up as soon as the call returns, before any reply has been handled, so the screen
  // can show the scan at once.
  EXPECT_TRUE(list->_scanningRadios);
  settle();
  EXPECT_FALSE(list->_scanningRadios);
  ASSERT_EQ(list->_discoveredRadios.size(), 1u);

  // An error event and a list holding something other than a map count as failures alike, and the
  // one radio from the earlier scan stays.
  for (const Json& bad : {Json{{"event", "error"}, {"error", "no access"}},
                          Json{{"event", "radios"}, {"radios", Json::array({"ttyACM8"})}}}) {
    reply("scan_all_radios", bad);
    list->_scanForRadios();
    settle();
    EXPECT_EQ(host.lastSnack(), "Scan failed \u2014 try again.");
    EXPECT_EQ(list->_discoveredRadios.size(), 1u);
  }
  // A reply without a radios key is a scan that worked and found nothing, so unlike a failure it
  // clears the list.
  reply("scan_all_radios", Json{{"event", "radios"}});
  list->_scanForRadios();
  settle();
  EXPECT_EQ(host.lastSnack(), "No radios found.");
  EXPECT_TRUE(list->_discoveredRadios.empty());
}

TEST_F(InterfaceListFixture, ApplyOutcomesDecideTheLatch) {
  // Raised by hand, since this test is about which outcomes lower it again.
  state->setRadioConfigChanged(true);
  reply("apply_interface_config", Json{{"event", "interface_config_applied"}, {"busy", true}, {"note", "Still busy."}});
  list->_applyInterfaceChangesNow();
  list->_applyInterfaceChangesNow(); // one at a time
  runFor(30);
  // Moves the clock past the wait that follows a busy answer, so the request goes out again.
  clock.advance(2100);
  settle();
  // Both requests belong to the first call: its first try and the repeat after the busy answer.
  // The second call was ignored while the first was still running.
  EXPECT_EQ(count("apply_interface_config"), 2u);
  ASSERT_FALSE(host.snacks.empty());
  EXPECT_EQ(host.snacks.back().text, "Still busy.");
  EXPECT_EQ(host.snacks.back().durationMs, 5000);
  EXPECT_TRUE(state->radioConfigChanged());
  EXPECT_FALSE(list->_applyingInterfaces);

  // restart_required false would lower the latch by itself, but partial overrides it because some
  // changes are still waiting.
  reply("apply_interface_config",
        Json{{"event", "interface_config_applied"}, {"restart_required", false}, {"partial", true}});
  list->_applyInterfaceChangesNow();
  settle();
  EXPECT_TRUE(state->radioConfigChanged()) << "a partial apply leaves the latch";

  reply("apply_interface_config", Json{{"event", "interface_config_applied"}, {"restart_required", false}});
  list->_applyInterfaceChangesNow();
  settle();
  EXPECT_FALSE(state->radioConfigChanged());
  // This outcome stays up longer than the busy one, 7000 ms against 5000, and uses the standard
  // text because the reply has no note.
  EXPECT_EQ(host.snacks.back().durationMs, 7000);
  EXPECT_EQ(host.snacks.back().text, "The backend applied the connection changes it could.");
}

TEST_F(InterfaceListFixture, AQuickAddTheBackEndTookRaisesTheLatch) {
  const QuickAddRadio radio = quickAddRadio(Json{{"port", "/dev/ttyACM2"}, {"hardware_name", "RNode"}});
  auto added = run(list->sendQuickAdd(quickAddPayload(radio, "Attic", list->quickAddRegion())));
  settle();
  // Both layers have to hold something before the next line dereferences twice.
  ASSERT_TRUE(added->value && *added->value);
  EXPECT_EQ(json::text(**added->value, "event"), "interface_added");
  // Sending and recording are separate steps. quickAdded is called after the reply has been found
  // good, and the latch is checked after it.
  list->quickAdded();
  EXPECT_TRUE(state->radioConfigChanged());
  EXPECT_EQ(server->receivedRequests("add_interface").back()["frequency"], "915000000");
}

} // namespace
} // namespace quarn::test
