// The private-network screens in a real window over the in-process stand-in
// with its seeded networks: creating a network through its keyed fields,
// "Your networks" with its cards, sheet and member-trust switch, the roster
// card, banners, the settings pieces and the two advanced dialogs, with
// screenshots in both themes.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <atk/atk.h>

#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_creation_dialogs.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/networks/network_roster_card.hpp"
#include "lib/screens/networks/network_settings_cards.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/support/standin_peers.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

// Every settings piece of the networks on one scrolling page, so one window
// shows them together without the settings screen around them.
class NetworkPiecesPage : public Gtk::Box {
public:
  explicit NetworkPiecesPage(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(16);
    column->set_margin_bottom(24);
    column->pack_start(*Gtk::make_managed<SectionHeader>("NETWORK CONTACTS"), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<NetworkActivationBanner>(store), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<NetworkContactsCard>(store), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<NetworkServiceSettings>(store), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<SectionHeader>("THIS DEVICE"), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<ThisDeviceCard>(store), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<SectionHeader>("DEVICES THIS PHONE CAN SEE"), Gtk::PACK_SHRINK);
    column->pack_start(*Gtk::make_managed<NetworkTree>(store, collapsed_), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->add(*Gtk::make_managed<MaxWidthBox>(720, column));
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  }

private:
  std::map<std::string, bool> collapsed_;
};

class NetworksGuiTest : public ShellGuiTest {
protected:
  Gtk::Box* base = nullptr;
  std::map<std::string, bool> collapsed_;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    server->setRecording(true);
    standin::seedNetworks(*server, {});
    makeStore();
    ASSERT_TRUE(waitConnected());
    runUntil([&] { return store->orgsLoaded() && store->primaryPublisher(); }, 3000);
    auto fetched = startTask(store->fetchNetworkRosterStatus());
    ASSERT_TRUE(finish(fetched));
    window = &makeWindow(900, 1040);
    nav = Gtk::make_managed<Navigator>();
    base = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    base->set_name("base_page");
    nav->pushPage(base);
    window->add(*nav);
    window->show_all();
    pump(100);
  }

  std::string idOf(const std::string& name) {
    for (const Org& o : store->orgs()) {
      if (o.displayName == name) return o.orgId;
    }
    ADD_FAILURE() << name;
    return {};
  }

  Gtk::Widget& find(const std::string& name, int ms = 3000) {
    Gtk::Widget* w = nullptr;
    auto look = [&] { return (w = findByName(*window, name)) != nullptr && w->get_mapped(); };
    runUntil(look, ms);
    pump(300); // pop-ups slide in and settle
    runUntil(look, ms);
    if (!w) ADD_FAILURE() << "no widget " << name;
    static Gtk::Label none;
    return w ? *w : none;
  }
  bool gone(const std::string& name, int ms = 3000) {
    return runUntil([&] {
      Gtk::Widget* w = findByName(*window, name);
      return !w || !w->get_mapped();
    }, ms);
  }
  void bothThemes(const std::string& name) {
    for (Brightness theme : {Brightness::light, Brightness::dark}) {
      ThemeHost::instance()->setMode(theme);
      pump(250);
      screenshot(*window, name + "_" + themeName(theme));
    }
    ThemeHost::instance()->setMode(Brightness::light);
    pump(100);
  }
  // Scrolls the nearest scrolled window so that `w` is at its top.
  void reveal(Gtk::Widget& w) {
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(p)) {
        int x = 0, y = 0;
        w.translate_coordinates(*scroll->get_child(), 0, 0, x, y);
        scroll->get_vadjustment()->set_value(y);
        pump(200);
        return;
      }
    }
  }
  static bool enabledButton(Gtk::Widget& w) {
    auto* b = dynamic_cast<QuarnButton*>(&w);
    return b && b->enabled();
  }
  // Shows `page` as the base page's content.
  void show(Gtk::Widget* page) {
    for (Gtk::Widget* child : base->get_children()) delete child;
    base->pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    base->show_all();
    pump(200);
  }
  // The window at its usual size, for the long lists.
  void usualSize() {
    window->resize(1280, 720);
    runUntil([&] { return window->get_allocated_height() == 720; }, 3000);
    pump(200);
  }
  // Rows (widgets whose key starts with `prefix`) that exist, and those of
  // them that stand at least partly in the view of `scroll`.
  static std::pair<int, int> rows(Gtk::Widget& under, const std::string& prefix, Gtk::ScrolledWindow& scroll) {
    std::pair<int, int> count{0, 0};
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (quarn::widgetKey(w).rfind(prefix, 0) == 0) {
        ++count.first;
        int x = 0, y = 0;
        if (w.get_mapped() && w.translate_coordinates(scroll, 0, 0, x, y) && y + w.get_allocated_height() > 0 &&
            y < scroll.get_allocated_height()) {
          ++count.second;
        }
        return;
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : c->get_children()) walk(*child);
      }
    };
    walk(under);
    return count;
  }
  // In the middle and at the end of a long list, rows exist only on screen
  // and a little beyond, and the last one can be scrolled to and is drawn.
  void checkBuiltNearView(Gtk::ScrolledWindow& scroll, const std::string& prefix, const std::string& last) {
    auto adj = scroll.get_vadjustment();
    adj->set_value(0.5 * (adj->get_upper() - adj->get_page_size()));
    pump(300);
    auto [built, shown] = rows(scroll, prefix, scroll);
    ASSERT_GT(shown, 1);
    EXPECT_LE(built, 2 * shown) << "in the middle";
    EXPECT_EQ(findByName(*window, last), nullptr) << "the last row is far from the view";
    // Rows built as they come into view may settle to other heights: stay at
    // the bottom until the last one is built and laid out.
    ASSERT_TRUE(runUntil(
        [&] {
          adj->set_value(adj->get_upper() - adj->get_page_size());
          pump(20);
          Gtk::Widget* w = findByName(*window, last);
          return w && w->get_mapped() && adj->get_value() + adj->get_page_size() >= adj->get_upper() - 1;
        },
        5000));
    pump(200);
    EXPECT_GT(find(last).get_allocated_height(), 20);
    std::tie(built, shown) = rows(scroll, prefix, scroll);
    EXPECT_LE(built, 2 * shown) << "at the end";
  }
};

TEST_F(NetworksGuiTest, CreateDialogThroughItsFieldsAddsTheNetwork) {
  show(Gtk::make_managed<NetworkPiecesPage>(*store));
  find("org_row_" + idOf("Ridgeline Crew"));
  bothThemes("settings_network_pieces");
  // The contact-service card opens and loads the selected network's service.
  click(find("service_settings_header"));
  ASSERT_TRUE(runUntil([&] { return enabledButton(find("service_save")); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("service_source")).get_text(), "Source: Quarn default");
  auto& tree = find("network_tree");
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(tree.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  scroller->get_vadjustment()->set_value(scroller->get_vadjustment()->get_upper());
  pump(200);
  bothThemes("settings_service_and_tree");
  scroller->get_vadjustment()->set_value(0);
  pump(200);

  click(find("orgs_create"));
  Gtk::Widget& name = find("network-name");
  bothThemes("create_network_dialog");
  // Capacity is checked first.
  auto& capacity = dynamic_cast<Gtk::Entry&>(find("network-capacity"));
  capacity.set_text("");
  type(capacity, "300");
  click(find("create_network_confirm"));
  ASSERT_TRUE(runUntil([&] { return find("create_network_error").get_visible(); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("create_network_error")).get_text(),
            "Capacity must be from 1 to 250, including you.");
  bothThemes("create_network_error");
  capacity.set_text("");
  type(capacity, "12");
  type(name, "Field Team");
  auto* counter = dynamic_cast<Gtk::Label*>(findByName(find("create_network_dialog"), "quarn_field_counter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->get_text(), "10/64");
  click(find("create_network_confirm"));
  ASSERT_TRUE(gone("create_network_dialog", 30'000));
  ASSERT_EQ(server->receivedRequests("create_network").size(), 1u);
  const Json sent = server->receivedRequests("create_network").back();
  EXPECT_EQ(sent["name"], "Field Team");
  EXPECT_EQ(sent["member_limit"], 12);
  ASSERT_TRUE(runUntil(
      [&] { return store->primaryPublisher() && store->primaryPublisher()->displayName == "Field Team"; }, 20'000));
  find("org_row_" + store->primaryPublisher()->orgId);
}

TEST_F(NetworksGuiTest, YourNetworksCardsSheetAndMemberTrust) {
  show(Gtk::make_managed<NetworkManagementScreen>(*store));
  const std::string coast = idOf("Coastal Survey"), ridge = idOf("Ridgeline Crew");
  find("network_card_" + ridge);
  find("network_card_" + idOf("Mill Street"));
  bothThemes("your_networks");
  // Each card's buttons are read with the network they act on.
  for (const char* prefix : {"network_primary_", "network_more_", "network-member-trust-"}) {
    std::vector<std::string> names;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (quarn::widgetKey(w).rfind(prefix, 0) == 0 && w.get_mapped()) {
        const char* n = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
        names.emplace_back(n ? n : "");
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : c->get_children()) walk(*child);
      }
    };
    walk(*window);
    EXPECT_GE(names.size(), 1u) << prefix;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << prefix << " names repeat";
  }
  const std::string moreName = atk_object_get_name(gtk_widget_get_accessible(find("network_more_" + ridge).gobj()));
  EXPECT_EQ(moreName.rfind("More, Ridgeline Crew", 0), 0u) << moreName;

  // The member-trust switch of a paused network flips the saved network's trust.
  auto& trustRow = dynamic_cast<QuarnSwitchRow&>(find("network-member-trust-" + coast));
  ASSERT_TRUE(store->orgForHash(coast)->trusted);
  reveal(trustRow);
  click(trustRow.toggle());
  ASSERT_TRUE(runUntil([&] { return !store->orgForHash(coast)->trusted; }));
  EXPECT_EQ(server->receivedRequests("set_org_trusted").back()["trusted"], false);

  auto& scroller = *dynamic_cast<Gtk::ScrolledWindow*>(find("network_card_" + ridge).get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  scroller.get_vadjustment()->set_value(0);
  pump(200);
  click(find("network_more_" + ridge));
  find("network_actions_sheet");
  bothThemes("your_networks_sheet");
  // A row closes the sheet, then runs its action.
  click(find("network_sheet_action_1"));
  ASSERT_TRUE(gone("network_actions_sheet"));
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("refresh_network").empty(); }));
  EXPECT_EQ(server->receivedRequests("refresh_network").back()["network_hash"], ridge);

  // Owned allocations appear as cards.
  reveal(find("networks_about"));
  click(find("networks_find_owned"));
  // Listed last, the owned network's card is built once scrolled to.
  ASSERT_TRUE(runUntil([&] {
    scroller.get_vadjustment()->set_value(scroller.get_vadjustment()->get_upper());
    pump(20);
    Gtk::Widget* card = findByName(*window, "network_card_9d04e7b1c6a35f28e0d9b4c7a1f63e52");
    return card && card->get_mapped();
  }));
  reveal(find("networks_about"));
  click(find("networks_about"));
  find("networks_about_sheet");
  bothThemes("your_networks_about");
}

// A network created from "Your networks" lands at the end of the list: the
// person is told, and the list scrolls to its card.
TEST_F(NetworksGuiTest, ANetworkCreatedFromYourNetworksIsShownAndSaid) {
  usualSize();
  show(Gtk::make_managed<NetworkManagementScreen>(*store));
  find("network_card_" + idOf("Ridgeline Crew"));
  auto& scroller =
      *dynamic_cast<Gtk::ScrolledWindow*>(find("network_entry_create").get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_EQ(scroller.get_vadjustment()->get_value(), 0);
  const std::size_t before = store->orgs().size();

  click(find("network_entry_create"));
  type(find("network-name"), "Field Team");
  click(find("create_network_confirm"));
  ASSERT_TRUE(gone("create_network_dialog", 30'000));
  ASSERT_TRUE(runUntil([&] { return store->orgs().size() == before + 1; }, 20'000));
  ASSERT_TRUE(runUntil([&] { return nav->snackBars().current() != nullptr; }));
  EXPECT_EQ(nav->snackBars().current()->text, "Network created");

  const std::string created = idOf("Field Team");
  // Its card stands whole inside the view.
  EXPECT_TRUE(runUntil([&] {
    Gtk::Widget* card = findByName(*window, "network_card_" + created);
    int x = 0, y = 0;
    return card && card->get_mapped() && card->translate_coordinates(scroller, 0, 0, x, y) && y >= 0 &&
           y + card->get_allocated_height() <= scroller.get_allocated_height();
  }, 5000)) << "the new network's card is out of view";
  EXPECT_GT(scroller.get_vadjustment()->get_value(), 0);
  bothThemes("your_networks_created");
}

TEST_F(NetworksGuiTest, RosterCardBannersAndAdvancedDialogs) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(16);
  column->pack_start(*Gtk::make_managed<LocalNetworkBanner>(*store), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<NetworkRosterCard>(*store), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<NetworkActivationBanner>(*store), Gtk::PACK_SHRINK);
  show(column);
  auto& status = dynamic_cast<Gtk::Label&>(find("network_roster_status"));
  EXPECT_EQ(std::string(status.get_text()).rfind("Up to date \u00b7 6 members", 0), 0u) << status.get_text();
  bothThemes("roster_card_synced");

  // A gateway error on the selected network's roster, and the activation banner's retry.
  server->state().section("network")["roster"]["error"] = "rate_limited";
  server->state().section("activation")["restart_required"] = true;
  server->state().section("network")["local_network"] = {{"state", "blocked"}};
  auto fetched = startTask(store->fetchNetworkRosterStatus());
  ASSERT_TRUE(finish(fetched));
  auto activation = startTask(store->fetchNetworkActivation());
  ASSERT_TRUE(finish(activation));
  auto status2 = startTask(store->fetchNetworkStatus());
  ASSERT_TRUE(finish(status2));
  find("network_activation_banner_content");
  find("local_network_banner");
  bothThemes("roster_card_banners");

  spawn(showJoinOrgDialog(*base, *store));
  find("public_id_dialog");
  bothThemes("public_id_dialog");
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(gone("public_id_dialog"));
  spawn([](Gtk::Widget* b, QuarnProvider* s) -> Task<void> {
    auto shown = showImportKeysetDialog(*b, *s);
    co_await std::move(shown);
  }(base, store.get()));
  find("keyset_dialog");
  bothThemes("keyset_dialog");
}


// "Your networks" with two thousand networks builds only the cards near the
// view, and the last card can be scrolled to and opens its actions.
TEST_F(NetworksGuiTest, TheLastOfTwoThousandNetworksDrawsAndOpens) {
  Json networks = Json::array();
  for (int i = 0; i < 2000; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%08x%024x", 0xa11000 + i, 0);
    Json management = Json::object();
    management["is_owner"] = i % 5 == 0;
    management["state"] = "active";
    management["member_count"] = 3 + i % 40;
    management["member_limit"] = 50;
    Json entry = Json::object();
    entry["network_hash"] = hash;
    entry["membership_state"] = i % 2 ? "joined" : "paused";
    entry["managed"] = true;
    entry["management"] = management;
    networks.push_back(entry);
  }
  const std::string first = networks.front()["network_hash"], last = networks.back()["network_hash"];
  // Held by the stand-in itself: the status poll carries the roster too.
  standin::networkRoster(*server)["networks"] = networks;
  ASSERT_TRUE(finish(startTask(store->fetchNetworkRosterStatus())));
  usualSize();
  show(Gtk::make_managed<NetworkManagementScreen>(*store));
  auto& scroll = *dynamic_cast<Gtk::ScrolledWindow*>(find("network_card_" + first).get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  // Tab walks down the cards: each one it reaches is scrolled into view and
  // the ones after it are built.
  find("network_primary_" + first).grab_focus();
  std::string reached;
  for (int i = 0; i < 40; ++i) {
    pressKey(*window, GDK_KEY_Tab);
    pump(30);
    Gtk::Widget* focus = window->get_focus();
    ASSERT_NE(focus, nullptr);
    const std::string name = quarn::widgetKey(*focus);
    if (name.rfind("network_primary_", 0) == 0) reached = name;
  }
  // Hashes count up with the cards: two stops a card, far past the first screen.
  EXPECT_GE(reached, "network_primary_" + networks[15]["network_hash"].get<std::string>());
  Gtk::Widget& focused = *window->get_focus();
  int x = 0, y = 0;
  ASSERT_TRUE(focused.translate_coordinates(scroll, 0, 0, x, y));
  EXPECT_GE(y, 0);
  EXPECT_LE(y + focused.get_allocated_height(), scroll.get_allocated_height()) << "the focused button is in view";
  checkBuiltNearView(scroll, "network_card_", "network_card_" + last);
  bothThemes("your_networks_long_end");

  click(find("network_more_" + last));
  find("network_actions_sheet");
  click(find("network_sheet_action_1"));
  ASSERT_TRUE(gone("network_actions_sheet"));
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("refresh_network").empty(); }));
  EXPECT_EQ(server->receivedRequests("refresh_network").back()["network_hash"], last);
}

// Retry on the activation banner rebuilds it (connecting, then the new
// error): a person who pressed it by keyboard has the focus on Retry again,
// and meanwhile on a control of the window, never on nothing; one who moved
// on meanwhile stays where they went.
TEST_F(NetworksGuiTest, RetryOnTheActivationBannerKeepsTheFocusOnRetry) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(16);
  auto* before = Gtk::make_managed<Gtk::Button>("Before");
  before->set_name("focus_before");
  column->pack_start(*before, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<NetworkActivationBanner>(*store), Gtk::PACK_SHRINK);
  auto* after = Gtk::make_managed<Gtk::Button>("After");
  after->set_name("focus_after");
  column->pack_start(*after, Gtk::PACK_SHRINK);
  show(column);

  server->state().section("activation")["restart_required"] = true;
  server->state().section("activation")["can_restart"] = true;
  // The restart is answered only once the banner has been seen connecting:
  // on a loaded machine a reply after a fixed time can come before the
  // banner's rebuild, and the connecting state would never show.
  std::optional<standin::StandinRequest> restartAsked;
  server->script("restart_backend", [&restartAsked](standin::StandinServer&, const standin::StandinRequest& r) {
    restartAsked = r;
    return std::optional<Json>();
  });
  auto answerRestart = [&] {
    ASSERT_TRUE(restartAsked.has_value());
    server->reply(*restartAsked,
                  Json{{"event", "restart_unavailable"}, {"restart_required", true}, {"error", "Close and reopen Quarn."}});
    restartAsked.reset();
  };
  auto retryShown = [&] { return findByName(*window, "network_activation_retry") != nullptr; };
  auto activation = startTask(store->fetchNetworkActivation());
  ASSERT_TRUE(finish(activation));
  Gtk::Widget* retry = &find("network_activation_retry");
  retry->grab_focus();
  pump(50);
  ASSERT_EQ(window->get_focus(), retry);
  // Held weakly, to tell the first Retry from the one the rebuild makes.
  GObject* firstRetry = G_OBJECT(retry->gobj());
  g_object_add_weak_pointer(firstRetry, reinterpret_cast<gpointer*>(&firstRetry));

  pressKey(*window, GDK_KEY_Return);
  // While it connects (no Retry then), the focus stays on a control of the window.
  ASSERT_TRUE(runUntil([&] { return store->activatingNetwork() && restartAsked && !retryShown(); }, 5000))
      << "the banner did not show the connecting state";
  EXPECT_NE(window->get_focus(), nullptr) << "the window was left without a focused control";
  EXPECT_EQ(firstRetry, nullptr) << "the banner was not rebuilt";
  answerRestart();
  ASSERT_TRUE(runUntil([&] { return !store->activatingNetwork(); }, 5000));
  ASSERT_TRUE(store->activationError().has_value());
  ASSERT_TRUE(runUntil([&] {
    Gtk::Widget* f = window->get_focus();
    return f && quarn::widgetKey(*f) == "network_activation_retry" && f->get_mapped();
  }, 5000)) << "the focus is on " << (window->get_focus() ? quarn::widgetKey(*window->get_focus()) : "nothing");
  bothThemes("activation_banner_retry_again");

  // A person who moves on while it connects is not pulled back.
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return store->activatingNetwork() && restartAsked && !retryShown(); }, 5000));
  ASSERT_TRUE(runUntil([&] { return window->get_focus() != nullptr; }, 3000));
  Gtk::Widget* keptOn = window->get_focus();
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  ASSERT_TRUE(runUntil([&] { return window->get_focus() && window->get_focus() != keptOn; }, 3000));
  Gtk::Widget* movedTo = window->get_focus();
  answerRestart();
  ASSERT_TRUE(runUntil([&] { return !store->activatingNetwork() && retryShown(); }, 5000));
  pump(200);
  EXPECT_EQ(window->get_focus(), movedTo);
}

// A long tree builds only the device cards near the view, builds more as the
// page scrolls, keeps the built cards through store notifications that
// change nothing, and drops a collapsed network's devices; a network's
// header says whether its devices are open under it.
TEST_F(NetworksGuiTest, TreeBuildsDeviceCardsAsTheyComeIntoViewAndItsHeadersSayWhetherTheyAreOpen) {
  const std::string ridge = idOf("Ridgeline Crew");
  scriptManyContacts(*server, 2000, 0xdef000, Json{{"observed_via_org_hash", ridge}});
  ASSERT_TRUE(finish(startTask(store->fetchPeers())));
  ASSERT_EQ(store->peers().size(), 2000u);

  usualSize();
  auto* tree = Gtk::make_managed<NetworkTree>(*store, collapsed_);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*tree);
  show(scroll);
  // The tree lists devices in the store's order, which need not be the reply's.
  const std::string first = "tree_device_" + store->peers().front()->destinationHash;
  const std::string last = "tree_device_" + store->peers().back()->destinationHash;
  Gtk::Widget* firstCard = &find(first);
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(find("tree_count_" + ridge)).get_text(), "2000 devices");
  EXPECT_GT(tree->builtDevices(), 0u);
  EXPECT_LT(tree->builtDevices(), 40u) << "only the cards near the view are built";

  store->notifyListeners();
  pump(100);
  EXPECT_EQ(findByName(*window, first), firstCard) << "a notification that changes nothing keeps the card";

  checkBuiltNearView(*scroll, "tree_device_", last);
  bothThemes("network_tree_long_end");

  scroll->get_vadjustment()->set_value(0);
  pump(200);
  // The network's header reads as open or closed, as a tap leaves it.
  const auto opened = [&]() -> std::string {
    AtkStateSet* set = atk_object_ref_state_set(gtk_widget_get_accessible(find("tree_header_" + ridge).gobj()));
    const bool expandable = atk_state_set_contains_state(set, ATK_STATE_EXPANDABLE);
    const bool expanded = atk_state_set_contains_state(set, ATK_STATE_EXPANDED);
    g_object_unref(set);
    return !expandable ? "neither" : expanded ? "expanded" : "collapsed";
  };
  EXPECT_EQ(opened(), "expanded");
  click(find("tree_header_" + ridge));
  ASSERT_TRUE(gone(first));
  EXPECT_TRUE(collapsed_[ridge]);
  EXPECT_EQ(opened(), "collapsed");
  click(find("tree_header_" + ridge));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, first) != nullptr; }, 3000));
  EXPECT_EQ(opened(), "expanded");
}

} // namespace
} // namespace quarn::test
