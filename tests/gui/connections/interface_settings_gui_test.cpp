// The interface list and detail page inside the settings screen, in a real
// window over the in-process stand-in: opening a row, sections, typing that
// survives poll ticks, the save's requests, and screenshots in both themes.
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

class InterfaceSettingsGui : public ShellGuiTest {
protected:
  ConfigScreen* screen = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    server->setRecording(true);
    standin::seedRadios(*server);
    standin::seedServerInterfaces(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    pump(100);
    poll();
    poll();
  }

  void TearDown() override {
    ThemeHost::instance()->setMode(Brightness::light);
    ShellGuiTest::TearDown();
  }

  void poll() {
    auto done = std::make_shared<bool>(false);
    spawn([](QuarnProvider* s, std::shared_ptr<bool> d) -> Task<void> {
      auto fetching = s->fetchNetworkStatus();
      co_await std::move(fetching);
      *d = true;
    }(store.get(), done));
    runUntil([&] { return *done; }, 3000);
    settle();
  }

  void show(int width = 1000) {
    window = &makeWindow(width, 820);
    nav = Gtk::make_managed<Navigator>();
    screen = Gtk::make_managed<ConfigScreen>(*store, ConfigScreenOptions{});
    nav->pushPage(screen);
    window->add(*nav);
    window->show_all();
    settle();
    screen->state().selectSection(Section::interfaces);
    settle();
  }

  void settle(int ms = 150) {
    pump(ms);
    runFor(40);
    pump(60);
  }

  Gtk::Widget* find(const std::string& key) { return findByName(*window, key); }
  void tap(const std::string& key) {
    Gtk::Widget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    ASSERT_TRUE(w->get_mapped()) << key;
    reveal(*w);
    click(*w);
    settle();
  }
  // Scrolls the page so that the widget is in view.
  void reveal(Gtk::Widget& w) {
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(p);
      if (!scroller || !scroller->get_child()) continue;
      int x = 0, y = 0;
      auto* viewport = dynamic_cast<Gtk::Bin*>(scroller->get_child());
      Gtk::Widget* content = viewport && viewport->get_child() ? viewport->get_child() : scroller->get_child();
      if (!w.translate_coordinates(*content, 0, 0, x, y)) return;
      auto adjustment = scroller->get_vadjustment();
      const double top = adjustment->get_value();
      const double bottom = top + adjustment->get_page_size();
      if (y < top || y + w.get_allocated_height() > bottom) adjustment->set_value(std::max(0, y - 40));
      settle(40);
      return;
    }
  }
  void shoot(const std::string& name) {
    ThemeHost::instance()->setMode(Brightness::light);
    settle(80);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    settle(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    settle(40);
  }
  InterfaceDetailState& detail() { return screen->state().interfaceDetail(); }
};

TEST_F(InterfaceSettingsGui, ARowOpensItsPageAndTypingSurvivesPollTicks) {
  show();
  ASSERT_NE(find("interface_row_LoRa radio"), nullptr);
  shoot("interface_settings_list");

  tap("interface_row_LoRa radio");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "LoRa radio"; }, 3000));
  settle();
  ASSERT_NE(find("interface_detail_page"), nullptr);
  tap("detail_section_1");
  tap("detail_section_2");
  tap("detail_section_3");
  settle(300);

  Gtk::Widget* passphrase = find("ifac_passphrase");
  ASSERT_NE(passphrase, nullptr);
  click(*passphrase);
  type(*passphrase, "mesh");
  settle();
  poll(); // the screen rebuilds on the tick; the page moves along, whole
  type(*passphrase, "pass");
  settle();
  EXPECT_EQ(find("ifac_passphrase"), passphrase) << "the field is never recreated";
  EXPECT_EQ(detail()._ifacPassphraseController.text(), "meshpass");
  EXPECT_TRUE(passphrase->has_focus());
  shoot("interface_detail_radio");

  server->clearReceived();
  tap("detail_save");

  ASSERT_TRUE(runUntil([&] { return !detail()._detailBusy && server->receivedRequests("set_ifac_config").size() == 1; },
                       3000));
  settle();
  for (const char* action : {"set_radio_region", "set_radio_params", "set_ifac_config", "set_discovery_config"}) {
    EXPECT_EQ(server->receivedRequests(action).size(), 1u) << action;
  }
  EXPECT_EQ(server->receivedRequests("set_ifac_config")[0]["passphrase"], "meshpass");
  EXPECT_TRUE(screen->state().radioConfigChanged());
}

TEST_F(InterfaceSettingsGui, AServerShowsItsClientsAndABackboneItsModeWarning) {
  show();
  tap("interface_row_Community server");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "Community server"; }, 3000));
  poll();
  tap("detail_section_4");
  settle(300);
  ASSERT_NE(find("clients_active"), nullptr);
  shoot("interface_detail_tcp_server");

  screen->state().selectSection(Section::interfaces);
  settle();
  tap("interface_row_Transport core");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "Transport core"; }, 3000));
  tap("detail_section_3");
  settle(300);
  Gtk::Widget* warning = find("interface_mode_warning");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->get_mapped());
}

} // namespace
} // namespace quarn::test
