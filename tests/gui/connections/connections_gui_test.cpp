// The connections page in a real window against the in-process stand-in:
// cards, the failures banner with a retry, the background sheet, the add
// flow for a USB radio found by a scan (which raises the restart banner),
// Escape leaving the add flow, and the set-up dialog opened from a failure.
// Screenshots of each in both themes.
#include "lib/screens/connections/add_connection_screen.hpp"
#include "lib/screens/connections/connections_body.hpp"
#include "lib/screens/connections/interface_setup_dialog.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

class ConnectionsGui : public ShellGuiTest {
protected:
  // Null until SetUp has pushed the page. The set-up dialog test uses it as the widget the dialog
  // is opened from.
  ConnectionsScreen* screen = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    // Recording and seeding come before makeStore(), so the first status the store fetches already
    // holds the failures and radios, and requests are recorded from the first connection on.
    server->setRecording(true);
    standin::seedInterfaceFailures(*server);
    standin::seedRadios(*server);
    makeStore();
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can use store,
    // window and screen without checking them.
    ASSERT_TRUE(waitConnected());
    auto status = startTask(store->fetchNetworkStatus());
    ASSERT_TRUE(finish(status));
    window = &makeWindow(520, 900);
    nav = Gtk::make_managed<Navigator>();
    // The empty box is the bottom page, so the connections page is pushed on top of another page.
    nav->pushPage(Gtk::make_managed<Gtk::Box>());
    window->add(*nav);
    window->show_all();
    screen = new ConnectionsScreen(*store);
    nav->pushPage(screen);
    pump(200);
  }

  Gtk::Widget* waitFor(const std::string& name) { return waitMapped(name); }
  // A widget that is still in the tree but unmapped counts as gone too. The result is false when
  // the limit runs out first.
  bool gone(const std::string& name) {
    return runUntil(
        [&] {
      pump(10);
      // Looked up again on each round, because the widget may be destroyed while the loop is
      // pumped and a kept pointer would then dangle.
      Gtk::Widget* w = findByName(*window, name);
      return !w || !w->get_mapped();
        },
        10000);
  }
  // Looks once and does not wait. The "(missing)" text makes a failed comparison readable where a
  // null label would crash the test.
  std::string text(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(findByName(*window, name));
    return l ? std::string(l->get_text()) : "(missing)";
  }
  // Scrolls first, then waits for the widget to be mapped, then clicks. A widget that does not
  // exist yet is skipped by the first step and merely awaited. The assertion leaves this helper,
  // not the calling test, so callers wait for the effect they expect afterwards.
  void clickNamed(const std::string& name) {
    Gtk::Widget* w = findByName(*window, name);
    if (w) revealed(*w);
    w = waitFor(name);
    ASSERT_NE(w, nullptr) << name;
    click(*w);
  }
  // Scrolls the page so that the widget is in view.
  static void revealed(Gtk::Widget& w) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    // A widget outside a scrolled window is left where it is, which lets clickNamed serve such
    // widgets as well.
    if (!scroller || !scroller->get_child()) return;
    int x = 0, y = 0;
    if (!w.translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
    auto adj = scroller->get_vadjustment();
    // Aims to put the widget a third of the way down the view: a y of 900 with a page size of 600
    // gives 700, while a y of 100 gives -100, which is raised to 0.
    adj->set_value(std::max(0.0, y - adj->get_page_size() / 3));
    pump(50);
  }
  // The back end may warn about a radio's power: the warning is accepted.
  void acceptWarnings() {
    // Ends in one of two ways: the warning's save button is mapped and gets clicked, or the add
    // screen has left the tree because no warning came. The result is dropped; callers check with
    // gone() that the add screen really closed.
    runUntil([&] {
      pump(10);
      Gtk::Widget* save = findByName(*window, "add_warnings_save");
      if (save && save->get_mapped()) {
        click(*save);
        return true;
      }
      return !findByName(*window, "add_connection_screen");
    });
  }

  // Pumps after each switch so that the new theme is drawn before the picture is taken.
  // ThemeHost::instance() is shared, so the theme is put back to light for the steps that follow.
  void bothThemes(const std::string& name) {
    pump(200);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(200);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(50);
  }
};

TEST_F(ConnectionsGui, CardsFailuresAndARetry) {
  ASSERT_NE(waitFor("connection-card-Default Interface"), nullptr);
  // rfind with position 0 is a "starts with" check: the text after the dot may vary.
  EXPECT_EQ(text("connection-status-Default Interface").rfind("Active \u00b7 ", 0), 0u);
  EXPECT_EQ(text("connection-status-Backbone Link"), "Off");
  ASSERT_NE(waitFor("failure-card-0"), nullptr);
  // The one auto-discovery connection cannot be deleted; the others can.
  EXPECT_EQ(findByName(*window, "connection-delete-Default Interface"), nullptr);
  EXPECT_NE(findByName(*window, "connection-delete-Backbone Link"), nullptr);
  bothThemes("connections_list");

  clickNamed("failure-retry-Serial modem");
  // The message is awaited before the requests are counted, and one press must have sent exactly
  // one retry.
  ASSERT_NE(waitFor("failure-message"), nullptr);
  EXPECT_NE(text("failure-message").find("still could not start"), std::string::npos);
  EXPECT_EQ(server->receivedRequests("retry_interface").size(), 1u);
  screenshot(*window, "connections_failure_banner_light");
}

TEST_F(ConnectionsGui, BackgroundSheetSavesTheChoice) {
  clickNamed("background-row-Default Interface");
  ASSERT_NE(waitFor("background-option-keep"), nullptr);
  bothThemes("connections_background_sheet");
  clickNamed("background-option-keep");
  // The click returns before the request has reached the server, so the test waits for it. This
  // also guarantees that index 0 exists below.
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !server->receivedRequests("set_interface_background").empty();
  }));
  EXPECT_EQ(server->receivedRequests("set_interface_background")[0]["mode"], "keep");
}

TEST_F(ConnectionsGui, UsbRadioAddedByScanRaisesTheRestartBannerInView) {
  pump(100);
  Gtk::Widget* add = waitFor("connections_add");
  ASSERT_NE(add, nullptr);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(add->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  revealed(*add);
  // The person scrolled down to reach "Add": the banner then comes at the
  // top, out of view, unless the page brings it up.
  ASSERT_GT(scroller->get_vadjustment()->get_value(), 0.0) << "the page must scroll for this to show anything";
  clickNamed("connections_add");
  ASSERT_NE(waitFor("add_connection_screen"), nullptr);
  bothThemes("add_connection_step1");
  clickNamed("add_type_radio");
  pump(50);
  clickNamed("add_footer_button");
  ASSERT_NE(waitFor("add_scan"), nullptr);
  clickNamed("add_scan");
  // The scan's results arrive later, so the second entry is awaited before it is clicked.
  ASSERT_NE(waitFor("add_radio_1"), nullptr);
  clickNamed("add_radio_1");
  pump(100);
  bothThemes("add_connection_step2");
  clickNamed("add_footer_button");
  acceptWarnings();
  // On failure the page's own error text is printed with the assertion, or "(missing)" if it shows
  // none.
  ASSERT_TRUE(gone("add_connection_screen")) << text("add_error");
  EXPECT_EQ(server->receivedRequests("add_interface").size(), 1u);
  Gtk::Widget* banner = waitFor("restart_banner");
  ASSERT_NE(banner, nullptr);
  // The page brings the banner up to where the person looks.
  auto inView = [&] {
    // Coordinates are taken against the scroller itself, so 0 is the top edge of what is visible.
    // The whole banner must fit: with a view 800 high, a banner 60 high passes at y 700 (760 <=
    // 800) and fails at y 760 or at y -10.
    int x = 0, y = 0;
    banner = findByName(*window, "restart_banner");
    if (!banner || !banner->translate_coordinates(*scroller, 0, 0, x, y)) return false;
    return y >= 0 && y + banner->get_allocated_height() <= scroller->get_allocated_height();
  };
  EXPECT_TRUE(runUntil([&] {
    pump(10);
    return inView();
  }, 5000));
  bothThemes("connections_restart_banner");
}

TEST_F(ConnectionsGui, WifiRadioWaitsForARestartAndTheReapplyClearsTheBanner) {
  clickNamed("connections_add");
  ASSERT_NE(waitFor("add_connection_screen"), nullptr);
  pump(300); // the page slides in
  clickNamed("add_type_wifi");
  pump(50);
  clickNamed("add_footer_button");
  Gtk::Widget* address = waitFor("add_wifi_address");
  ASSERT_NE(address, nullptr);
  type(*address, "192.168.1.42");
  Gtk::Widget* name = waitFor("add_name");
  ASSERT_NE(name, nullptr);
  type(*name, "Roof relay");
  clickNamed("add_footer_button");
  acceptWarnings();
  ASSERT_TRUE(gone("add_connection_screen")) << text("add_error");
  EXPECT_EQ(server->receivedRequests("add_interface")[0]["port"], "tcp://192.168.1.42");
  Gtk::Widget* banner = waitFor("restart_banner");
  ASSERT_NE(banner, nullptr);

  // Two presses in a row send one restart.
  Gtk::Widget* restart = findByName(*banner, "quarn_banner_action");
  ASSERT_NE(restart, nullptr);
  revealed(*restart);
  pump(100);
  click(*restart);
  pump(30);
  // The banner is looked up again because the first press may have changed or removed it. The
  // second press happens only if the button is still offered; in both cases a single request must
  // result.
  if (Gtk::Widget* again = findByName(*window, "restart_banner")) {
    if (Gtk::Widget* second = findByName(*again, "quarn_banner_action"); second && second->get_mapped()) click(*second);
  }
  pump(100);
  EXPECT_EQ(server->receivedRequests("restart_backend").size(), 1u);
  // The restart alone does not lower the latch; the clean reapply after
  // the interfaces settle does.
  EXPECT_NE(findByName(*window, "restart_banner"), nullptr);
  EXPECT_TRUE(gone("restart_banner"));
  // text() does not wait, so the test first waits until connections_about is present and then
  // reads the new card's status.
  ASSERT_TRUE(runUntil([&] {
    pump(20);
    return findByName(*window, "connections_about") != nullptr;
  }, 10000));
  EXPECT_EQ(text("connection-status-Roof relay").rfind("Connected", 0), 0u);
}

TEST_F(ConnectionsGui, AConnectionWaitingToBeAppliedShowsTheNotice) {
  // Added straight through the store's connection and not through the add flow, so the open page
  // takes no part in it.
  Json radio = Json::parse(R"({"name":"Attic radio","type":"RNodeInterface","port":"/dev/ttyUSB1",
      "frequency":"915000000","bandwidth":"125000","spreadingfactor":"8","codingrate":"5","txpower":"14"})");
  auto added = startTask(store->ws().sendRequest("add_interface", radio));
  ASSERT_TRUE(finish(added));
  // Fetching the activation state is what tells the store which interfaces are pending. The
  // assertion on interfacesPending() checks this precondition, without which the wait for the
  // notice could not succeed.
  auto activation = startTask(store->fetchNetworkActivation());
  ASSERT_TRUE(finish(activation));
  ASSERT_FALSE(store->interfacesPending().empty());
  // A new list starts with its latch down, so the notice shows.
  nav->pushPage(new ConnectionsScreen(*store));
  ASSERT_NE(waitFor("pending_notice"), nullptr);
  bothThemes("connections_pending_notice");
}

TEST_F(ConnectionsGui, EscapeLeavesTheAddFlowAndTheDialogShowsARadio) {
  clickNamed("connections_add");
  ASSERT_NE(waitFor("add_connection_screen"), nullptr);
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(gone("add_connection_screen"));

  InterfaceSetupArgs args;
  // The callback keeps a plain pointer to the store. That holds because the store belongs to the
  // fixture and the dialog is finished before the test ends.
  QuarnProvider* s = store.get();
  args.send = [s](std::string a, Json p) { return s->ws().sendRequest(std::move(a), std::move(p)); };
  args.config = Json::parse(R"({"name":"LoRa radio","type":"RNodeInterface","port":"/dev/ttyUSB0",
      "frequency":915000000,"bandwidth":125000,"spreadingfactor":8,"codingrate":5,"txpower":14,"config_sha256":"x"})");
  // The task stays pending as long as the dialog is open, so it is started here and finished only
  // after Escape. Dismissing the dialog gives the result false.
  auto shown = startTask(showInterfaceSetupDialog(*screen, std::move(args)));
  ASSERT_NE(waitFor("interface_setup_dialog"), nullptr);
  ASSERT_NE(waitFor("interface-frequency"), nullptr);
  bothThemes("interface_setup_dialog_radio");
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(finish(shown));
  EXPECT_FALSE(*shown->value);
}

// A platform with a Bluetooth bridge that has lost its pairing.
class BridgeRegistry final : public engine::PlatformRegistry {
public:
  // Counts the getState calls, so that the test can tell when, and how often, the page asked.
  int reads = 0;
  std::vector<std::string> pluginNames() const override { return {"fake"}; }
  std::shared_ptr<void> findImplementation(std::string_view) const override { return nullptr; }
  void invokeMethod(const std::string& channel, engine::MethodCall call, engine::MethodReply reply) override {
    // This is the answer for every other channel or method; only getState on the rnode_ble channel
    // is faked.
    engine::MethodResponse r = engine::MethodResponse::missingImplementation();
    if (channel == std::string(QUARN_APP_ID) + "/rnode_ble" && call.method == "getState") {
      ++reads;
      r = engine::MethodResponse::success(Json{{"supported", true}, {"pairingRequired", true}});
    }
    // Replies from a microtask, so the caller has returned from invokeMethod before its reply
    // runs. The lambda copies reply and r because both are gone by then.
    postMicrotask([reply, r]() { reply(r); });
  }
};

// The list reads the bridge on each return to the foreground (not when it
// is first shown): a radio behind a bridge that lost its pairing then says so.
TEST_F(ConnectionsGui, TheBridgeIsReadOnReturningToTheForeground) {
  BridgeRegistry bridge;
  platform::install(&bridge, nullptr);
  // Wraps the regular handler: its answer is kept and one radio, enabled but offline, is appended.
  // The seeded interfaces therefore stay in the list.
  server->script("get_network_status", [](standin::StandinServer& s, const standin::StandinRequest& r) {
    Json status = s.handlerOf("get_network_status")(s, r).value_or(Json::object());
    status["interfaces"].push_back(Json{{"name", "Pocket radio"}, {"type", "RNodeInterface"}, {"online", false},
                                        {"enabled", true}, {"port", "tcp://127.0.0.1"}});
    return std::optional<Json>(status);
  });
  // The status fetched in SetUp is older than the script, so it is fetched again to bring in the
  // new radio.
  auto status = startTask(store->fetchNetworkStatus());
  ASSERT_TRUE(finish(status));
  ASSERT_NE(waitFor("connection-card-Pocket radio"), nullptr);
  EXPECT_EQ(text("connection-status-Pocket radio"), "Not connected");
  EXPECT_EQ(bridge.reads, 0);

  // One return to the foreground arrives as several window events. The count of 1 below proves
  // that they lead to a single read, not one per event.
  lifecycle.emit(engine::WindowEvent::hidden);
  lifecycle.emit(engine::WindowEvent::restored);
  lifecycle.emit(engine::WindowEvent::focused);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return text("connection-status-Pocket radio") == "Radio not paired";
  }));
  EXPECT_EQ(bridge.reads, 1);
  bothThemes("connections_radio_not_paired");
  // bridge is a local that was installed by address, so it is taken out as the last step, before
  // it is destroyed.
  platform::install(nullptr, nullptr);
}

} // namespace
} // namespace quarn::test
