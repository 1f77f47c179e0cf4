// The interface list and detail page inside the settings screen, in a real
// window over the in-process stand-in: opening a row, sections, typing that
// survives poll ticks, the save's requests, and screenshots in both themes.
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/interface_list_state.hpp"
#include "lib/screens/connections/node_screen.hpp"
#include "lib/screens/connections/node_settings_panel.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

class InterfaceSettingsGui : public ShellGuiTest {
protected:
  // Null until show() has run; detail() and every use of screen->state() depend on that.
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
    // Fills the store before a window exists, so the rows are there when show() opens the
    // interface section.
    poll();
    poll();
  }

  // ThemeHost::instance() is shared beyond this test, so the theme returns to light whatever state
  // the test ended in.
  void TearDown() override {
    ThemeHost::instance()->setMode(Brightness::light);
    ShellGuiTest::TearDown();
  }

  // Fetches the status once, waits for it and lets the page take it in. A fetch that outlasts the
  // limit does not fail here; it shows up in the checks that follow.
  void poll() {
    // Shared with the coroutine because runUntil can give up while the fetch is still running; a
    // flag on this stack frame would then be written after its end.
    auto done = std::make_shared<bool>(false);
    // Store and flag are passed as arguments, not captured: a coroutine copies its parameters into
    // its own frame, while the captures live in the lambda object, which is destroyed at the end
    // of this statement.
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
    // The section is chosen through the state, not by clicking the menu, once the window has had
    // its first layout.
    screen->state().selectSection(Section::interfaces);
    settle();
  }

  // The waits add up, so the argument is not the whole of it: settle() takes 150 + 40 + 60 = 250
  // and settle(300) takes 400.
  void settle(int ms = 150) {
    pump(ms);
    runFor(40);
    pump(60);
  }

  Gtk::Widget* find(const std::string& key) { return findByName(*window, key); }
  // Does not wait for the widget: it must exist and be mapped already, so callers settle or use
  // runUntil first. A failed assertion leaves this helper only, and the test carries on with its
  // next line.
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
    // Walks outwards to the nearest scrolled window that has a child and stops there; scrollers
    // further out are not moved.
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(p);
      if (!scroller || !scroller->get_child()) continue;
      int x = 0, y = 0;
      // GTK puts a viewport around content that cannot scroll by itself. Measuring against the
      // content inside it gives a y that does not change with the scroll position, so it can be
      // compared with the adjustment's value.
      auto* viewport = dynamic_cast<Gtk::Bin*>(scroller->get_child());
      Gtk::Widget* content = viewport && viewport->get_child() ? viewport->get_child() : scroller->get_child();
      if (!w.translate_coordinates(*content, 0, 0, x, y)) return;
      auto adjustment = scroller->get_vadjustment();
      const double top = adjustment->get_value();
      const double bottom = top + adjustment->get_page_size();
      // Scrolls only when the widget sticks out of the view, and leaves 40 above it. With top 200
      // and page size 600, a widget at y 850 and 50 high ends at 900, past 800, so the value
      // becomes 810. One at y 20 gives -20, raised to 0.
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
  // The row's page opens before its settings have arrived; _detailLoadedName names the interface
  // whose settings are loaded.
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "LoRa radio"; }, 3000));
  settle();
  ASSERT_NE(find("interface_detail_page"), nullptr);
  tap("detail_section_1");
  tap("detail_section_2");
  tap("detail_section_3");
  settle(300);

  // This pointer is kept on purpose: it is compared after the poll to prove that the same widget
  // is still in place.
  Gtk::Widget* passphrase = find("ifac_passphrase");
  ASSERT_NE(passphrase, nullptr);
  click(*passphrase);
  // The word is typed in two halves around a poll. If the refresh emptied the field the result
  // would be "pass", and if it moved the cursor to the start, "passmesh"; only an untouched field
  // gives "meshpass".
  type(*passphrase, "mesh");
  settle();
  poll(); // the page refreshes where it stands
  type(*passphrase, "pass");
  settle();
  EXPECT_EQ(find("ifac_passphrase"), passphrase) << "the field is never recreated";
  EXPECT_EQ(detail()._ifacPassphraseController.text(), "meshpass");
  EXPECT_TRUE(passphrase->has_focus());
  shoot("interface_detail_radio");

  // Drops what loading and polling have sent, so the counts and the order below cover the save
  // alone.
  server->clearReceived();
  tap("detail_save");

  // Both conditions are needed: _detailBusy is also false before the save has begun, and the
  // request alone does not show that the save has ended.
  ASSERT_TRUE(runUntil([&] { return !detail()._detailBusy && server->receivedRequests("set_ifac_config").size() == 1; },
                       3000));
  settle();
  for (const char* action : {"set_radio_region", "set_radio_params", "set_ifac_config", "set_discovery_config"}) {
    EXPECT_EQ(server->receivedRequests(action).size(), 1u) << action;
  }
  // Takes the order from the raw frames, since receivedRequests looks at one action at a time. The
  // "set_" prefix leaves out reads such as status polls, and a frame that does not parse counts as
  // having no action.
  std::vector<std::string> order;
  for (const std::string& frame : server->receivedFrames()) {
    const std::string action = json::text(json::parse(frame).value_or(Json::object()), "action");
    if (action.starts_with("set_")) order.push_back(action);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"set_radio_region", "set_radio_params", "set_ifac_config",
                                             "set_discovery_config"}));
  EXPECT_EQ(server->receivedRequests("set_ifac_config")[0]["passphrase"], "meshpass");
  EXPECT_TRUE(screen->state().radioConfigChanged());
}

// A poll tick refreshes the open page where it stands: the screen builds no
// new tree, so a field being edited keeps its focus and text, and an open
// drop-down stays open.
TEST_F(InterfaceSettingsGui, APollTickLeavesAnEditedFieldAndAnOpenDropDownAlone) {
  show();
  tap("interface_row_Community server");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "Community server"; }, 3000));
  poll();
  tap("detail_section_2");
  settle(300);
  Gtk::Widget* page = find("interface_detail_page");
  ASSERT_NE(page, nullptr);
  Gtk::Container* pageParent = page->get_parent();
  // The counters are read after the page and its section are open, because opening them may build.
  // From here on buildCount must stand still while inPlaceCount grows.
  const int builds = screen->buildCount();
  const int inPlace = screen->inPlaceCount();

  Gtk::Widget* name = find("ifac_network_name");
  ASSERT_NE(name, nullptr);
  click(*name);
  type(*name, "Hill");
  settle();
  // Raises the tick that the screen listens to, and then brings in a fresh status as well.
  store->pollTick().increment();
  poll();
  EXPECT_GT(screen->inPlaceCount(), inPlace);
  EXPECT_EQ(find("ifac_network_name"), name);
  EXPECT_TRUE(name->has_focus());
  type(*name, "top");
  settle();
  EXPECT_EQ(detail()._ifacNameController.text(), "Hilltop") << "text and cursor kept";

  auto* size = dynamic_cast<Gtk::ComboBox*>(find("ifac_size"));
  ASSERT_NE(size, nullptr);
  size->popup();
  settle();
  // A precondition: if the drop-down had not opened, the check after the tick would say nothing
  // about keeping it open.
  ASSERT_TRUE(size->property_popup_shown().get_value());
  store->pollTick().increment();
  poll();
  EXPECT_TRUE(size->property_popup_shown().get_value()) << "the open drop-down stays open";
  EXPECT_EQ(find("ifac_size"), size);
  size->popdown();
  settle();

  EXPECT_EQ(screen->buildCount(), builds) << "no tree was built on the ticks";
  EXPECT_EQ(page->get_parent(), pageParent) << "the page never moved";
}

// Every label's text under a widget, in order.
std::string textsUnder(Gtk::Widget& root) {
  // Each label's text ends with a line break, so a searched phrase is found only when it stands
  // within one label, not when it is spread over two.
  std::string out;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) out += std::string(label->get_text()) + "\n";
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : c->get_children()) walk(*child);
    }
  };
  walk(root);
  return out;
}

// The status card names the kind as lists do ("LoRa", not the class name);
// the publish switch says what goes out and to whom, and the encryption
// switch what it needs.
TEST_F(InterfaceSettingsGui, TheRadiosPageSaysWhatItIsAndWhatPublishingSends) {
  show();
  tap("interface_row_LoRa radio");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "LoRa radio"; }, 3000));
  poll();
  auto* subtitle = dynamic_cast<Gtk::Label*>(find("interface_status_subtitle"));
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(std::string(subtitle->get_text()), "LoRa \u00b7 /dev/ttyUSB0");

  tap("detail_section_4");
  // The discovery settings have a loaded flag of their own, so the loaded name awaited above is
  // not enough for this section.
  ASSERT_TRUE(runUntil([&] { return detail()._discoveryLoaded; }, 3000));
  settle(300);
  Gtk::Widget* publish = find("discovery_publish");
  ASSERT_NE(publish, nullptr);
  const std::string said = textsUnder(*publish);
  EXPECT_NE(said.find("this radio's exact frequency, bandwidth, spreading factor and coding rate"), std::string::npos)
      << said;
  EXPECT_NE(said.find("anyone who receives it can read it"), std::string::npos) << said;
  EXPECT_NE(said.find("Saving while publishing selects access point mode"), std::string::npos) << said;
  // Publishing is switched on through the state, before the encryption switch is looked up.
  detail().setDiscoverable(true);
  settle(300);
  Gtk::Widget* encrypt = find("discovery_encrypt");
  ASSERT_NE(encrypt, nullptr);
  // The wording depends on whether a network identity exists, so the expected text follows the
  // loaded state and not a fixed assumption.
  const std::string needs = detail()._hasNetworkIdentity ? "Scrambles it to the network identity"
                                                         : "Needs a network identity";
  EXPECT_NE(textsUnder(*encrypt).find(needs), std::string::npos) << textsUnder(*encrypt);
  shoot("interface_detail_radio_publishing");
}

TEST_F(InterfaceSettingsGui, AServerShowsItsClientsAndABackboneItsModeWarning) {
  show();
  tap("interface_row_Community server");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "Community server"; }, 3000));
  poll();
  // What a section number opens depends on the interface: 4 held the discovery settings on the
  // radio's page and holds the client list here.
  tap("detail_section_4");
  settle(300);
  ASSERT_NE(find("clients_active"), nullptr);
  EXPECT_TRUE(find("clients_active")->get_mapped());
  shoot("interface_detail_tcp_server");

  // Selecting the section again leaves the detail page and returns to the list, where the next row
  // can be tapped.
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

TEST_F(InterfaceSettingsGui, TheRowSheetOpensByMouseAndKeyboardAndRenames) {
  show();
  Gtk::Widget* row = find("interface_row_Roof radio");
  ASSERT_NE(row, nullptr);
  // Button 3 is the secondary mouse button. Shift+F10 further down is the usual keyboard way to
  // the same sheet and needs the row to have the focus.
  click(*row, -1, -1, 3);
  settle(300);
  ASSERT_NE(find("sheet_rename"), nullptr);
  shoot("interface_row_sheet");
  pressKey(*window, GDK_KEY_Escape);
  settle(300);
  EXPECT_EQ(find("sheet_rename"), nullptr);

  row->grab_focus();
  pressKey(*window, GDK_KEY_F10, GDK_SHIFT_MASK);
  settle(300);
  tap("sheet_rename");
  settle(300);
  Gtk::Widget* field = find("rename_field");
  ASSERT_NE(field, nullptr);
  tap("rename_confirm"); // the same name keeps the dialog open
  EXPECT_NE(find("rename_field"), nullptr);
  auto* entry = dynamic_cast<Gtk::Entry*>(field);
  ASSERT_NE(entry, nullptr);
  // The field starts with the old name, so it is emptied first; typing alone would add to that
  // name.
  entry->set_text("");
  type(*entry, "Attic radio");
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("rename_interface").size() == 1; }, 3000));
  const Json sent = server->receivedRequests("rename_interface")[0];
  EXPECT_EQ(sent["old_name"], "Roof radio");
  EXPECT_EQ(sent["new_name"], "Attic radio");
  // The request being received does not mean its answer has been handled, so the change flag is
  // awaited separately. The poll after it brings the new name into the list.
  ASSERT_TRUE(runUntil([&] { return screen->state().radioConfigChanged(); }, 3000));
  poll();
  EXPECT_NE(find("interface_row_Attic radio"), nullptr);
  EXPECT_NE(find("settings_restart_banner"), nullptr);
}

TEST_F(InterfaceSettingsGui, AFoundRadioIsAddedFromItsCard) {
  show();
  // The found radios are written straight into the list's state in place of a scan, so the screen
  // is rebuilt by hand to show them.
  screen->state().interfaceList()._discoveredRadios = {
      Json{{"port", "/dev/ttyACM9"}, {"hardware_name", "RNode v2"}},
      Json{{"port", "/dev/ttyUSB0"}, {"description", "already configured"}}};
  screen->rebuild();
  settle();
  // This port already belongs to the configured "LoRa radio", so its card offers no add button.
  EXPECT_EQ(find("radio_add_/dev/ttyUSB0"), nullptr);
  tap("radio_add_/dev/ttyACM9");
  settle(300);
  ASSERT_NE(find("quick_add_callout"), nullptr);
  shoot("interface_quick_add");
  tap("quick_add_confirm");
  ASSERT_TRUE(runUntil([&] { return find("quick_add_callout") == nullptr; }, 3000));
  const auto sent = server->receivedRequests("add_interface");
  ASSERT_EQ(sent.size(), 1u);
  // The name comes from the found radio's hardware_name, and the frequency is sent as text, not as
  // a number.
  EXPECT_EQ(sent[0]["name"], "RNode v2");
  EXPECT_EQ(sent[0]["frequency"], "915000000");
  EXPECT_TRUE(screen->state().radioConfigChanged());
}

TEST_F(InterfaceSettingsGui, TheNodeScreenShowsASettingsSessionAndTheReading) {
  show();
  tap("interface_row_LoRa radio");
  ASSERT_TRUE(runUntil([&] { return detail()._detailLoadedName == "LoRa radio"; }, 3000));
  settle();
  tap("node_details");
  settle(300);
  auto* node = dynamic_cast<NodeScreen*>(find("node_screen"));
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->panel(), nullptr);
  auto* status = dynamic_cast<Gtk::Label*>(find("node_status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->get_text(), "Online \u00b7 radio answered");

  tap("node_read");
  // Must run while the reading is still going on: the status line checked next exists only for the
  // length of the settings session.
  poll(); // the radio's row goes offline while the back end holds its port
  EXPECT_EQ(status->get_text(), "Offline \u00b7 USB settings session");
  // Waits for an identity and for the end of the work, since the identity may arrive while the
  // panel is still busy. The next poll then fetches the row, which is online again.
  ASSERT_TRUE(runUntil([&] { return node->panel()->state().identity && !node->panel()->state().busy; }, 5000));
  poll();
  EXPECT_EQ(status->get_text(), "Online \u00b7 radio answered");
  Gtk::Widget* identityCard = find("node_identity_card");
  ASSERT_NE(identityCard, nullptr);
  EXPECT_TRUE(identityCard->get_mapped());
  Gtk::Widget* panel = node->panel();
  poll();
  EXPECT_EQ(node->panel(), panel) << "the panel is kept across polls";
  shoot("node_screen_after_read");
  Gtk::Widget* radioCard = find("node_radio_card");
  ASSERT_NE(radioCard, nullptr);
  reveal(*radioCard); // the WiFi, Bluetooth and radio cards below
  shoot("node_screen_lower_cards");
}

} // namespace
} // namespace quarn::test
