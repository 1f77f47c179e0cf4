// The settings screen while the mesh keeps the store busy: presses held
// across store changes land, the connections list and its follow-ups live
// on, a value changed elsewhere shows at once on the control that has the
// keyboard focus, a piece built anew under the focus waits a short while
// and gives the focus back to the same control, and a change of page waits
// for a held pointer button.
#include "lib/widgets/kit_rows.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/settings/config_screen_gui_fixture.hpp"

namespace quarn::test {
namespace {

class SettingsLiveGui : public ConfigScreenGui {
protected:
  // Whether the widget under `key` is still the one `mark` was given: a
  // widget built again may reuse the freed one's address.
  static void mark(Gtk::Widget& w) { g_object_set_data(G_OBJECT(w.gobj()), "quarn-test-mark", GINT_TO_POINTER(1)); }
  bool stillMarked(const std::string& key) {
    Gtk::Widget* w = find(key);
    return w && g_object_get_data(G_OBJECT(w->gobj()), "quarn-test-mark");
  }

  // A burst of the mesh's own activity reaching the store, as the live mesh
  // brings one every few seconds, and the status poll after it.
  void meshRuns() {
    const int before = screen->inPlaceCount();
    for (int i = 0; i < 3; ++i) standin::meshTick(*server);
    store->pollTick().increment();
    runUntil([&] { return screen->inPlaceCount() > before; }, 3000);
    settle(60);
  }
};

TEST_F(SettingsLiveGui, TwentyAlternatingClicksWithTheMeshRunningAllLand) {
  showSettings(1100);
  const int frames = screen->buildCount();
  for (int i = 0; i < 20; ++i) {
    const bool identity = i % 2 == 0;
    Gtk::Widget* row = find(identity ? "settings_nav_identity" : "settings_nav_appearance");
    ASSERT_NE(row, nullptr);
    // The store changes between the press and its release.
    pressPointer(*row);
    meshRuns();
    releasePointer(*row);
    settle(40);
    ASSERT_EQ(screen->state()._section, identity ? Section::identity : Section::appearance) << "click " << i;
  }
  EXPECT_EQ(screen->buildCount(), frames + 20) << "one layout per click, none for the mesh";
}

TEST_F(SettingsLiveGui, ANewPageWaitsForTheHeldPointerSoThePressStillLands) {
  showSettings(1100);
  Gtk::Widget* network = find("settings_nav_network");
  ASSERT_NE(network, nullptr);
  const int frames = screen->buildCount();
  mark(*network);
  pressPointer(*network);
  // Another page is asked for while the button is down (a key, an answer).
  screen->state().selectSection(Section::identity);
  settle(120);
  EXPECT_EQ(screen->buildCount(), frames) << "nothing laid out under the press";
  EXPECT_TRUE(stillMarked("settings_nav_network"));
  releasePointer(*network);
  settle();
  EXPECT_EQ(screen->state()._section, Section::network) << "the press landed";
  EXPECT_TRUE(shown("settings_mesh_status"));
}

TEST_F(SettingsLiveGui, ConnectionsKeepTheirFollowUpsWhileTheMeshRuns) {
  showSettings(1100);
  tap("settings_nav_connections");
  ASSERT_TRUE(shown("connection-card-Backbone Link"));
  mark(*find("connections_body"));

  // A deletion confirmed after the mesh went on for a while.
  tap("connection-delete-Backbone Link");
  ASSERT_TRUE(shown("connection_delete_dialog"));
  meshRuns();
  meshRuns();
  tap("connection_delete_confirm");
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("remove_interface").empty(); }));
  EXPECT_EQ(server->receivedRequests("remove_interface")[0].value("name", ""), "Backbone Link");
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !shown("connection-card-Backbone Link");
  }));

  // A background choice made after the mesh went on.
  tap("background-row-Default Interface");
  ASSERT_TRUE(shown("background-option-release"));
  meshRuns();
  meshRuns();
  tap("background-option-release");
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("set_interface_background").empty(); }));
  EXPECT_EQ(server->receivedRequests("set_interface_background")[0].value("mode", ""), "release");

  // A switch whose answer comes while the mesh runs raises the banner.
  tap("connection-switch-Default Interface");
  meshRuns();
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return shown("restart_banner");
  }));
  meshRuns();
  EXPECT_TRUE(shown("restart_banner")) << "the latch lives as long as the list";
  EXPECT_TRUE(stillMarked("connections_body")) << "one list all along";
  shoot("settings_connections_restart");
}

TEST_F(SettingsLiveGui, AValueFromElsewhereShowsAtOnceUnderTheFocus) {
  showSettings(1100);
  tap("settings_nav_network");
  tap("settings_network_sub_0"); // Relaying for others
  auto* relay = dynamic_cast<QuarnSwitchRow*>(find("settings_relay_switch"));
  ASSERT_NE(relay, nullptr);
  mark(*relay);
  // Reached with Tab: the switch row has the focus.
  relay->grab_focus();
  settle();
  ASSERT_TRUE(relay->has_focus());

  // The relay setting read again (as after a reconnection) says otherwise.
  const bool was = screen->state()._enableTransport;
  Json config = Json::object();
  config["enable_transport"] = !was;
  server->script("get_reticulum_config", [config](standin::StandinServer&, const standin::StandinRequest&) {
    Json reply = config;
    reply["event"] = "reticulum_config";
    return std::optional<Json>(reply);
  });
  const int refreshes = screen->inPlaceCount();
  screen->state().loadNetworkConfig();
  ASSERT_TRUE(runUntil([&] { return screen->state()._enableTransport != was; }));
  ASSERT_TRUE(runUntil([&] { return screen->inPlaceCount() > refreshes; }));
  // One refresh later the switch and its line say so, on the same control,
  // which keeps the focus.
  EXPECT_EQ(relay->toggle().value(), !was);
  EXPECT_EQ(text("settings_relay_hint").find("will relay") != std::string::npos, !was);
  EXPECT_TRUE(stillMarked("settings_relay_switch")) << "not built away under the focus";
  EXPECT_TRUE(relay->has_focus());
}

TEST_F(SettingsLiveGui, AStructuralChangeUnderTheFocusWaitsAShortWhileAndKeepsTheFocusOnTheSameControl) {
  FakeClock clock;
  showSettings(1100, ConfigScreenOptions{.clock = &clock});
  tap("settings_nav_network");
  tap("settings_network_sub_0"); // Relaying for others
  ASSERT_NE(find("settings_local_node_switch"), nullptr);
  mark(*find("settings_local_node_switch"));
  find("settings_local_node_switch")->grab_focus();
  settle();

  // The node was started elsewhere: its switch follows at once, and its
  // address card (new widgets) waits while the focus is on the switch.
  LocalNodeInfo node;
  node.enabled = true;
  node.address = std::string(32, 'a');
  screen->state()._localPn = node;
  screen->rebuild();
  settle();
  auto* toggle = dynamic_cast<QuarnSwitchRow*>(find("settings_local_node_switch"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->toggle().value());
  EXPECT_TRUE(stillMarked("settings_local_node_switch"));
  EXPECT_FALSE(shown("settings_local_node_address"));

  // Not for long: the card comes, and the focus stays on the switch.
  clock.advance(kSettingsFocusWaitMs);
  settle();
  EXPECT_TRUE(shown("settings_local_node_address"));
  EXPECT_FALSE(stillMarked("settings_local_node_switch")) << "the piece was built";
  ASSERT_NE(find("settings_local_node_switch"), nullptr);
  EXPECT_TRUE(find("settings_local_node_switch")->has_focus());
}

} // namespace
} // namespace quarn::test
