// The People tab in a real window against the simulated mesh: list or grid
// by width, a contact's options by click and by right-click, blocking from
// them, the roster filter, adding a contact from a pasted message, the peer
// sheet and message requests, with screenshots of each in both themes.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include <atk/atk.h>

#include "lib/screens/people/logic/identity_link.hpp"
#include "lib/screens/people/people_openers.hpp"
#include "lib/screens/people/personnel_screen.hpp"
#include "lib/screens/people/quarantine_screen.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/support/standin_peers.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

constexpr const char* kMara = "2a3b4c5d6e7f80918273645546372819";  // network, trusted network
constexpr const char* kRui = "5d6e7f80918273645546372819203142";   // network, unsaved network
constexpr const char* kNoor = "91827364554637281920314253647a8b";  // personal
constexpr const char* kKofi = "b364554637281920314253647a8b9cad";  // personal, no path
constexpr const char* kHandAdded = "0a1b2c3d4e5f60718293a4b5c6d7e8f9"; // personal, added by hand
constexpr const char* kValley = "a1c4e7f20b3d4c5e8f9a0b1c2d3e4f50";
constexpr const char* kBen = "546415371469989618c71948b24c2b11";   // 2 hops
constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";  // 3 hops

// A watched widget was finalised: it leaves the set of those alive.
void forgetWidget(gpointer alive, GObject* gone) { static_cast<std::unordered_set<GObject*>*>(alive)->erase(gone); }

// Calls fn for w and every widget under it, internal children included.
void forEachWidget(GtkWidget* w, const std::function<void(GtkWidget*)>& fn) {
  fn(w);
  if (!GTK_IS_CONTAINER(w)) return;
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        const auto& f = *static_cast<const std::function<void(GtkWidget*)>*>(data);
        forEachWidget(child, f);
      },
      const_cast<std::function<void(GtkWidget*)>*>(&fn));
}

// What a screen reader reads as the widget's name.
std::string accessibleName(Gtk::Widget& w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w.gobj()));
  return name ? name : "";
}

// The accessible names of the shown widgets under root whose key starts
// with `prefix`.
std::vector<std::string> namesOfKeyed(Gtk::Widget& root, const std::string& prefix) {
  std::vector<std::string> names;
  forEachWidget(GTK_WIDGET(root.gobj()), [&](GtkWidget* w) {
    if (quarn::widgetKey(w).rfind(prefix, 0) == 0 && gtk_widget_get_mapped(w)) {
      names.push_back(accessibleName(*Glib::wrap(w)));
    }
  });
  return names;
}

class PeopleGui : public ShellGuiTest {
protected:
  PersonnelScreen* screen = nullptr;
  std::vector<std::string> chats;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedMesh(*server);
    standin::seedPeople(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(runUntil([&] { return store->peers().size() > 10 && !store->orgs().empty(); }));
  }

  void showPeople(int width, int height = 760) {
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    screen = Gtk::make_managed<PersonnelScreen>(*store, [this](const std::string& h) { chats.push_back(h); });
    nav->pushPage(screen);
    window->add(*nav);
    window->show_all();
    pump(200);
    ASSERT_TRUE(runUntil([&] { return screen->rowFor(kMara) != nullptr; }));
    pump(100);
  }

  Gtk::Widget* named(const std::string& name) { return findByName(*window, name); }

  // Shown, and done sliding in.
  bool waitFor(const std::string& name) {
    const bool shown = runUntil([&] {
      Gtk::Widget* w = named(name);
      return w && w->get_mapped();
    });
    pump(350);
    return shown;
  }

  void bothThemes(const std::string& name) {
    for (auto [mode, theme] : {std::pair{Brightness::light, "light"}, std::pair{Brightness::dark, "dark"}}) {
      ThemeHost::instance()->setMode(mode);
      pump(120);
      screenshot(*window, name + "_" + theme);
    }
    ThemeHost::instance()->setMode(Brightness::light);
    pump(30);
  }

  void closeTop() {
    pressKey(*window, GDK_KEY_Escape);
    pump(300);
  }
};

TEST_F(PeopleGui, ListBelow720GridFromThereUpToFourColumns) {
  showPeople(719);
  EXPECT_FALSE(screen->layout().grid);
  ASSERT_TRUE(named(std::string("network-contact-name-") + kMara));
  // The first cards are built in the shape the tab's width gives them, not
  // built once more when that width is first known.
  for (const PeerPtr& peer : store->peers()) {
    if (PeerRowView* row = screen->rowFor(peer->destinationHash)) {
      EXPECT_EQ(row->builds(), 1) << peer->label();
    }
  }
  bothThemes("people_list_719");

  window->resize(720, 760);
  ASSERT_TRUE(runUntil([&] { return screen->layout().grid; }));
  EXPECT_EQ(screen->layout().columns, 2);
  window->resize(1400, 900);
  ASSERT_TRUE(runUntil([&] { return screen->layout().columns == 4; }));
  pump(200);
  bothThemes("people_grid_1400");

  // A tile four to a row still says all of a hand-added contact's line.
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  search->set_text("Cousin");
  ASSERT_TRUE(runUntil([&] { return named(std::string("peer-meta-") + kHandAdded) != nullptr; }));
  pump(200);
  EXPECT_EQ(screen->layout().columns, 4);
  auto* meta = dynamic_cast<Gtk::Label*>(named(std::string("peer-meta-") + kHandAdded));
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->get_text(), "added\u00a0by\u00a0hand \u00b7 not\u00a0seen\u00a0yet");
  EXPECT_FALSE(pango_layout_is_ellipsized(meta->get_layout()->gobj()));
  screenshot(*window, "people_grid_1400_hand_added");
  search->set_text("");
  pump(200);

  // A notification that changes nothing rebuilds no row.
  PeerRowView* row = screen->rowFor(kMara);
  ASSERT_NE(row, nullptr);
  const int builds = row->builds();
  store->notifyListeners();
  pump(60);
  EXPECT_EQ(row->builds(), builds);
  EXPECT_EQ(screen->rowFor(kMara), row) << "rows are kept by contact";
}

// A list this long is also one whose entries the tab makes on a worker.
TEST_F(PeopleGui, RowsAreBuiltAsTheyScrollIntoView) {
  scriptManyContacts(*server, 2500, 0xabc000, Json{{"hops", 1}});
  auto fetched = startTask(store->fetchPeers());
  ASSERT_TRUE(finish(fetched));
  ASSERT_EQ(store->peers().size(), 2500u);

  window = &makeWindow(600, 700);
  nav = Gtk::make_managed<Navigator>();
  screen = Gtk::make_managed<PersonnelScreen>(*store, [](const std::string&) {});
  nav->pushPage(screen);
  window->add(*nav);
  window->show_all();
  pump(300);
  const std::string last = store->peers().back()->destinationHash;
  const std::string first = store->peers().front()->destinationHash;
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(first) != nullptr; }));
  EXPECT_EQ(screen->rowFor(last), nullptr);
  int built = 0;
  for (const auto& p : store->peers()) built += screen->rowFor(p->destinationHash) ? 1 : 0;
  EXPECT_LT(built, 20);
  auto* caption = dynamic_cast<Gtk::Label*>(named("people_personal_section"));
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(caption->get_text().raw().ends_with(" 2500")) << caption->get_text();

  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(named("people_scroll"));
  ASSERT_NE(scroll, nullptr);
  auto adjustment = scroll->get_vadjustment();
  EXPECT_TRUE(runUntil([&] {
    adjustment->set_value(adjustment->get_upper());
    return screen->rowFor(last) != nullptr;
  }));
  EXPECT_EQ(screen->rowFor(first), nullptr) << "rows that left the view are freed";

  // A refetch hands every contact anew: the entries are made again on a
  // worker, and the tab then shows what the answer holds.
  scriptManyContacts(*server, 2400, 0xabc000, Json{{"hops", 2}});
  auto refetched = startTask(store->fetchPeers());
  ASSERT_TRUE(finish(refetched));
  ASSERT_EQ(store->peers().size(), 2400u);
  EXPECT_TRUE(runUntil([&] { return caption->get_text().raw().ends_with(" 2400"); })) << caption->get_text();
  EXPECT_EQ(screen->rowFor(last), nullptr) << "the row of a contact the answer no longer holds";
  const std::string newLast = store->peers().back()->destinationHash;
  EXPECT_TRUE(runUntil([&] {
    adjustment->set_value(adjustment->get_upper());
    return screen->rowFor(newLast) != nullptr;
  }));
}

// A search over a long list shows other contacts in the cards it had: none
// is made or laid out anew for a keystroke, and each card is the contact's
// own, by its keys and what it reads out.
TEST_F(PeopleGui, ASearchShowsItsContactsInTheCardsAlreadyMade) {
  scriptManyContacts(*server, 2500, 0xabc000, Json{{"hops", 1}});
  ASSERT_TRUE(finish(startTask(store->fetchPeers())));
  ASSERT_EQ(store->peers().size(), 2500u);
  window = &makeWindow(800, 760);
  nav = Gtk::make_managed<Navigator>();
  screen = Gtk::make_managed<PersonnelScreen>(*store, [](const std::string&) {});
  nav->pushPage(screen);
  window->add(*nav);
  window->show_all();
  const std::string first = store->peers().front()->destinationHash;
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(first) != nullptr; }));
  pump(100);
  auto cards = [&] {
    std::map<std::string, PeerRowView*> out;
    for (const PeerPtr& p : store->peers()) {
      if (PeerRowView* row = screen->rowFor(p->destinationHash)) out[p->destinationHash] = row;
    }
    return out;
  };
  std::map<PeerRowView*, int> made;
  for (const auto& [hash, row] : cards()) made[row] = row->builds();
  ASSERT_GE(made.size(), 4u);
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  for (const char* query : {"walker 2", "walker 31", "walker 1"}) {
    SCOPED_TRACE(query);
    search->set_text(query);
    ASSERT_TRUE(runUntil([&] {
      const auto shown = cards();
      return !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](const auto& card) {
        return card.second->look().name.rfind(std::string("Walker ") + (query + 7), 0) == 0;
      });
    }));
    pump(60);
    for (const auto& [hash, row] : cards()) {
      ASSERT_TRUE(made.contains(row)) << "a card made for " << hash;
      EXPECT_EQ(row->builds(), made[row]) << "a card laid out anew for " << hash;
      EXPECT_EQ(quarn::widgetKey(*row), "peer-row-" + hash);
      EXPECT_TRUE(named("peer-options-" + hash)) << hash;
      EXPECT_EQ(accessibleName(*row->optionsButton()), "Options for " + row->look().name);
    }
  }
}

TEST_F(PeopleGui, RefreshesLeaveNoWidgetBehind) {
  showPeople(800);
  // Every widget of the tab, watched until its last reference goes.
  std::unordered_set<GObject*> alive;
  auto watch = [&alive](GtkWidget* w) {
    if (alive.insert(G_OBJECT(w)).second) g_object_weak_ref(G_OBJECT(w), forgetWidget, &alive);
  };
  auto inTree = [&] {
    std::unordered_set<GObject*> tree;
    forEachWidget(GTK_WIDGET(screen->gobj()), [&](GtkWidget* w) { tree.insert(G_OBJECT(w)); });
    return tree;
  };
  // A contact's name changes a hundred times: its row draws itself anew
  // each time, and the search switches the empty state in and out.
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  for (int i = 0; i < 100; ++i) {
    auto renamed = startTask(store->setPeerLocalName(kMara, "Mara " + std::to_string(i)));
    ASSERT_TRUE(finish(renamed));
    search->set_text(i % 10 == 9 ? "nobody by that name" : "");
    pump(20);
    forEachWidget(GTK_WIDGET(screen->gobj()), watch);
  }
  search->set_text("");
  pump(100);
  const std::unordered_set<GObject*> tree = inTree();
  std::size_t stray = 0;
  for (GObject* o : alive) stray += tree.contains(o) ? 0 : 1;
  // A few may wait for an idle to finish with them; a leak leaves hundreds.
  EXPECT_LT(stray, 20u) << "widgets that left the tab but were never freed";
  for (GObject* o : alive) g_object_weak_unref(o, forgetWidget, &alive);
}

TEST_F(PeopleGui, OptionsByClickAndRightClickAndBlockingFromThem) {
  showPeople(800);
  // The search leaves one contact, so its row is in view.
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  type(*search, "noor");
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kMara) == nullptr && screen->rowFor(kNoor); }));
  pump(100);
  Gtk::Widget* button = named(std::string("peer-options-") + kNoor);
  ASSERT_NE(button, nullptr);
  click(*button);
  ASSERT_TRUE(waitFor("peer-option-chat"));
  EXPECT_TRUE(named("peer-option-block"));
  EXPECT_FALSE(named("peer-option-unblock"));
  bothThemes("people_options_menu");
  click(*named("peer-option-chat"));
  pump(200);
  EXPECT_EQ(chats, std::vector<std::string>{kNoor});

  // Shift+F10 on the focused row opens the same menu.
  pump(300);
  screen->rowFor(kNoor)->grab_focus();
  pressKey(*window, GDK_KEY_F10, GDK_SHIFT_MASK);
  ASSERT_TRUE(waitFor("peer-option-info"));
  closeTop();

  // Right-click on the row opens it too; Block asks for how long.
  click(*screen->rowFor(kNoor), 40, 20, 3);
  ASSERT_TRUE(waitFor("peer-option-block"));
  click(*named("peer-option-block"));
  ASSERT_TRUE(waitFor("block-duration-7d"));
  bothThemes("people_block_picker");
  click(*named("block-duration-7d"));
  ASSERT_TRUE(runUntil([&] { return store->blockedSourceHashes().contains(kNoor); }));
  ASSERT_TRUE(runUntil([&] { return named("people_more_dot")->get_mapped(); }));

  // Blocked now: the menu offers Unblock instead.
  pump(300);
  click(*named(std::string("peer-options-") + kNoor));
  ASSERT_TRUE(waitFor("peer-option-unblock"));
  EXPECT_FALSE(named("peer-option-block"));
  closeTop();

  // The Blocked sheet lists it with its end.
  click(*named("people_more"));
  ASSERT_TRUE(waitFor("people-more-blocked"));
  click(*named("people-more-blocked"));
  ASSERT_TRUE(waitFor("blocked-sheet"));
  pump(200);
  // Each row's button says whom it unblocks.
  std::set<std::string> unblocks;
  forEachWidget(GTK_WIDGET(named("blocked-sheet")->gobj()), [&](GtkWidget* w) {
    if (auto* b = dynamic_cast<QuarnButton*>(Glib::wrap(w)); b && b->get_mapped()) unblocks.insert(accessibleName(*b));
  });
  EXPECT_TRUE(unblocks.contains("Unblock Pushy Pete"));
  EXPECT_FALSE(unblocks.contains("Unblock"));
  bothThemes("people_blocked_sheet");
  closeTop();

  search->set_text("mara");
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kMara) != nullptr; }));
  pump(100);
  click(*screen->rowFor(kMara), 60, 20);
  ASSERT_TRUE(waitFor("contact-detail"));
  bothThemes("people_contact_detail");
  closeTop();
}

// Every row has an options button: read out one after another, each says
// whose it is, also for two contacts announcing the same name.
TEST_F(PeopleGui, EachOptionsButtonSaysWhoseItIs) {
  showPeople(800, 1400);
  std::set<std::string> names;
  std::size_t rows = 0;
  for (const PeerPtr& peer : store->peers()) {
    PeerRowView* row = screen->rowFor(peer->destinationHash);
    if (!row || !row->get_mapped() || !row->optionsButton()) continue;
    ++rows;
    AtkObject* accessible = gtk_widget_get_accessible(row->optionsButton()->gobj());
    const char* name = atk_object_get_name(accessible);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "Options for " + store->getPeerName(peer->destinationHash));
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
    names.insert(name);
  }
  EXPECT_GE(rows, 8u);
  EXPECT_EQ(names.size(), rows) << "two options buttons read the same";
  EXPECT_TRUE(names.contains("Options for " + store->getPeerName("6e7f8091827364554637281920314253")))
      << "one of the two contacts called Base";
}

// A card's options button is a Tab stop after its card, like any other
// button: Tab reaches it, Enter opens its menu, Shift+Tab goes back to the
// card and a further Tab leaves the card.
TEST_F(PeopleGui, TabReachesEachCardsOptionsButton) {
  showPeople(800);
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  type(*search, "noor");
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kMara) == nullptr && screen->rowFor(kNoor); }));
  pump(100);
  PeerRowView* row = screen->rowFor(kNoor);
  Gtk::Widget* options = row->optionsButton();
  ASSERT_NE(options, nullptr);
  row->grab_focus();
  pressKey(*window, GDK_KEY_Tab);
  ASSERT_TRUE(runUntil([&] { return window->get_focus() == options; })) << "Tab from the card";
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(waitFor("peer-option-chat"));
  closeTop();
  ASSERT_TRUE(runUntil([&] { return window->get_focus() == options; })) << "back on the button after its menu";
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  ASSERT_TRUE(runUntil([&] { return window->get_focus() == row; })) << "Shift+Tab to the card";
  pressKey(*window, GDK_KEY_Tab);
  ASSERT_TRUE(runUntil([&] { return window->get_focus() == options; }));
  pressKey(*window, GDK_KEY_Tab);
  ASSERT_TRUE(runUntil([&] {
    Gtk::Widget* f = window->get_focus();
    return f && f != row && !f->is_ancestor(*row);
  })) << "Tab leaves the card after its button";
}

TEST_F(PeopleGui, RenameRemoveAndTheMoreMenu) {
  showPeople(800);
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  // Ctrl+F reaches the search from anywhere on the page.
  pressKey(*window, GDK_KEY_f, GDK_CONTROL_MASK);
  pump(30);
  EXPECT_TRUE(search->has_focus());
  type(*search, "noor");
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kMara) == nullptr && screen->rowFor(kNoor); }));
  pump(100);

  click(*named(std::string("peer-options-") + kNoor));
  ASSERT_TRUE(waitFor("peer-option-rename"));
  click(*named("peer-option-rename"));
  ASSERT_TRUE(waitFor("rename-peer-field"));
  auto* field = dynamic_cast<Gtk::Entry*>(named("rename-peer-field"));
  ASSERT_NE(field, nullptr);
  field->set_text(std::string(70, 'x')); // as a paste would: the field stops at its limit
  EXPECT_EQ(field->get_text_length(), 64);
  field->set_text("");
  type(*field, "Noor at the hut");
  bothThemes("people_rename_dialog");
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return store->getPeerName(kNoor) == "Noor at the hut"; }));
  pump(300);

  click(*named(std::string("peer-options-") + kNoor));
  ASSERT_TRUE(waitFor("peer-option-remove"));
  click(*named("peer-option-remove"));
  ASSERT_TRUE(waitFor("people-confirm-dialog"));
  bothThemes("people_remove_dialog");
  click(*named("people-confirm"));
  ASSERT_TRUE(runUntil([&] { return store->peerForHash(kNoor) == nullptr; }));
  ASSERT_TRUE(runUntil([&] { return named("people_no_match") && named("people_no_match")->get_mapped(); }));
  pump(300);

  click(*named("people_more"));
  ASSERT_TRUE(waitFor("people-more-restart"));
  bothThemes("people_more_menu");
  closeTop();
}

TEST_F(PeopleGui, TheShellsPeopleTabOpensSettingsAndChats) {
  showShell(800, 760);
  shell->goTab(2);
  pump(200);
  ASSERT_TRUE(waitFor("people_screen"));
  ASSERT_TRUE(runUntil([&] { return named(std::string("peer-row-") + kMara) != nullptr; }));
  // "Network settings" opens the settings screen on its Network section
  // under one header, which the back keys and the back button leave.
  auto* window = this->window;
  auto openSettings = [&]() -> ConfigScreen* {
    click(*named("people_network_settings"));
    EXPECT_TRUE(waitFor("config_screen"));
    auto* config = dynamic_cast<ConfigScreen*>(named("config_screen"));
    if (!config) return nullptr;
    EXPECT_EQ(config->state()._section, Section::network);
    int headers = 0;
    for (Gtk::Widget* b : findAllByName(*window, "bz_back_button")) headers += b->get_mapped() ? 1 : 0;
    EXPECT_EQ(headers, 1);
    auto* title = dynamic_cast<Gtk::Label*>(named("bz_back_title"));
    EXPECT_TRUE(title && title->get_text() == "Network");
    return config;
  };
  ASSERT_NE(openSettings(), nullptr);
  bothThemes("people_network_settings_page");
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !named("config_screen"); }));
  EXPECT_TRUE(named("people_screen")->get_mapped());
  ASSERT_NE(openSettings(), nullptr);
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  ASSERT_TRUE(runUntil([&] { return !named("config_screen"); }));
  ASSERT_NE(openSettings(), nullptr);
  click(*named("bz_back_button"));
  ASSERT_TRUE(runUntil([&] { return !named("config_screen"); }));

  click(*named(std::string("peer-row-") + kMara), 60, 20);
  ASSERT_TRUE(waitFor("contact-detail-message"));
  click(*named("contact-detail-message"));
  ASSERT_TRUE(runUntil([&] { return shell->tab() == 0; }));
}

TEST_F(PeopleGui, TheRosterFilterNarrowsTheList) {
  showPeople(800);
  Gtk::Widget* card = named("roster-filter");
  ASSERT_TRUE(card && card->get_mapped());
  click(*card);
  ASSERT_TRUE(waitFor(std::string("roster-option-") + kValley));
  EXPECT_TRUE(named("roster-option-all"));
  pump(200);
  bothThemes("people_roster_sheet");
  click(*named(std::string("roster-option-") + kValley));
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kRui) == nullptr && !named("roster-sheet"); }));
  EXPECT_NE(screen->rowFor(kMara), nullptr);
  EXPECT_NE(screen->rowFor(kNoor), nullptr) << "a personal contact with that network's hash belongs to its roster";
  EXPECT_EQ(screen->rowFor(kKofi), nullptr);

  click(*named("roster-filter"));
  ASSERT_TRUE(waitFor("roster-option-all"));
  click(*named("roster-option-all"));
  ASSERT_TRUE(runUntil([&] { return screen->rowFor(kRui) != nullptr; }));
}

// Past five rosters the sheet offers a search, its glyph inside the field
// and the typed text clear of it.
TEST_F(PeopleGui, ManyRostersGiveTheSheetASearchFieldWithItsGlyph) {
  for (int i = 0; i < 6; ++i) {
    std::string hash(31, 'e');
    hash.push_back(static_cast<char>('0' + i));
    auto saved = startTask(store->ws().sendRequest(
        "create_org", Json{{"name", "Extra roster " + std::to_string(i)}, {"mode", "import_hash"}, {"hash", hash}}));
    ASSERT_TRUE(finish(saved));
  }
  ASSERT_TRUE(finish(startTask(store->loadOrgs())));
  showPeople(800);
  click(*named("roster-filter"));
  ASSERT_TRUE(waitFor("roster-search"));
  auto* entry = dynamic_cast<Gtk::Entry*>(named("roster-search"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->get_placeholder_text(), "Find a roster");
  QuarnIcon* glyph = nullptr;
  if (auto* holder = dynamic_cast<Gtk::Container*>(entry->get_parent())) {
    for (Gtk::Widget* child : holder->get_children()) {
      if (auto* icon = dynamic_cast<QuarnIcon*>(child); icon && icon->iconName() == "search") glyph = icon;
    }
  }
  ASSERT_NE(glyph, nullptr);
  EXPECT_TRUE(glyph->get_mapped());
  int glyphEnd = 0, glyphY = 0;
  glyph->translate_coordinates(*entry, glyph->get_allocated_width(), 0, glyphEnd, glyphY);
  GdkRectangle textArea{};
  gtk_entry_get_text_area(entry->gobj(), &textArea);
  EXPECT_GT(glyphEnd, 0);
  EXPECT_LE(glyphEnd, textArea.x);
  bothThemes("people_roster_search");
  type(*entry, "Extra roster 3");
  const std::string option = "roster-option-" + std::string(31, 'e');
  ASSERT_TRUE(runUntil([&] { return named(option + "3") && !named(option + "2"); }));
}

// A contact list longer than the link takes for one reply is refused; the
// tab says so, also under a search, rather than showing an empty book.
TEST_F(PeopleGui, AContactListTooLargeToTakeSaysSoRatherThanLookingEmpty) {
  makeStoreRefusing("get_peers", "peers", "destination_hash");
  ASSERT_TRUE(runUntil([&] { return store->peersTooLarge(); }, 8000));

  window = &makeWindow(1280, 720);
  nav = Gtk::make_managed<Navigator>();
  screen = Gtk::make_managed<PersonnelScreen>(*store, [this](const std::string& h) { chats.push_back(h); });
  nav->pushPage(screen);
  window->add(*nav);
  window->show_all();
  ASSERT_TRUE(waitFor("people_too_large"));
  EXPECT_EQ(named("people_empty_book"), nullptr);
  bothThemes("people_too_large");
  auto* search = dynamic_cast<Gtk::Entry*>(named("people_search"));
  ASSERT_NE(search, nullptr);
  screen->focusSearch();
  typeKeys(*window, "nobody");
  // The tab searches on every change of the field: once the field holds the
  // whole word, the tab has searched for it.
  ASSERT_TRUE(runUntil([&] { return search->get_text() == "nobody"; }, 5000)) << search->get_text();
  EXPECT_TRUE(mapped(named("people_too_large")));
  EXPECT_EQ(named("people_no_match"), nullptr);
}

// The network pieces at the top of the tab: the roster card of the selected
// network above the roster filter, and the local-network banner exactly while
// the system blocks the local network.
TEST_F(PeopleGui, NetworkRosterCardAndLocalNetworkBannerHeadTheTab) {
  showPeople(800);
  ASSERT_TRUE(waitFor("network_roster_card"));
  Gtk::Widget* roster = named("network_roster_card");
  Gtk::Widget* filter = named("roster-filter");
  ASSERT_TRUE(filter && filter->get_mapped());
  int x = 0, rosterY = 0, filterY = 0;
  roster->translate_coordinates(*window, 0, 0, x, rosterY);
  filter->translate_coordinates(*window, 0, 0, x, filterY);
  EXPECT_LT(rosterY, filterY);
  EXPECT_EQ(named("local_network_banner"), nullptr);

  auto setLocalNetwork = [&](const char* state) {
    server->state().section("network")["local_network"]["state"] = state;
    ASSERT_TRUE(finish(startTask(store->fetchNetworkStatus())));
  };
  setLocalNetwork("blocked");
  ASSERT_TRUE(waitFor("local_network_banner"));
  Gtk::Widget* banner = named("local_network_banner");
  int bannerY = 0;
  banner->translate_coordinates(*window, 0, 0, x, bannerY);
  roster->translate_coordinates(*window, 0, 0, x, rosterY);
  EXPECT_LT(bannerY, rosterY);
  bothThemes("people_local_network_banner");

  setLocalNetwork("available");
  EXPECT_TRUE(runUntil([&] { return named("local_network_banner") == nullptr; }));
}

TEST_F(PeopleGui, APastedMessageLeavesJustTheHashAndAddsTheContact) {
  showPeople(800);
  click(*named("people_add_contact"));
  ASSERT_TRUE(waitFor("add-contact-hash"));
  auto* entry = dynamic_cast<Gtk::Entry*>(named("add-contact-hash"));
  ASSERT_NE(entry, nullptr);
  const std::string hash = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  type(*entry, "Hi! Add me on Quarn: https://example.org/?add=" + hash + " see you");
  EXPECT_EQ(entry->get_text(), hash);
  bothThemes("people_add_contact");

  // The paste button reads the clipboard; a refusal says what was wrong.
  auto clipboard = Gtk::Clipboard::get();
  clipboard->set_text("   ");
  click(*named("add-contact-paste"));
  auto* field = dynamic_cast<QuarnTextField*>(entry->get_parent());
  ASSERT_TRUE(runUntil([&] { return field && field->error() == "Nothing on the clipboard."; }));
  clipboard->set_text("no hash in here");
  click(*named("add-contact-paste"));
  ASSERT_TRUE(runUntil([&] { return field->error() == people::kClipboardNoHash; }));
  clipboard->set_text("<" + hash + ">");
  click(*named("add-contact-paste"));
  ASSERT_TRUE(runUntil([&] { return field->error().empty(); }));
  EXPECT_EQ(entry->get_text(), hash);

  // Enter submits; an identity nobody announced is kept as added by hand.
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] {
    for (const auto& p : store->peers()) {
      if (p->manuallyAdded && p->label().find("Quarn user") == 0 && !named("add-contact-hash")) return true;
    }
    return false;
  }));
}

TEST_F(PeopleGui, PeerSheetsAndMessageRequests) {
  showPeople(800);
  const std::vector<std::pair<const char*, const char*>> sheets = {
      {kNoor, "people_peer_sheet_direct"}, {kChen, "people_peer_sheet_relay"}, {kKofi, "people_peer_sheet_finding"}};
  for (const auto& [hash, shot] : sheets) {
    showConnectionDetailSheet(*screen, *store, hash, {.onDelete = [] {}});
    ASSERT_TRUE(waitFor("connection-sheet"));
    pump(300);
    bothThemes(shot);
    closeTop();
    ASSERT_FALSE(named("connection-sheet"));
  }
  auto* sentence = [&] {
    showConnectionDetailSheet(*screen, *store, kBen);
    EXPECT_TRUE(waitFor("connection-reach-sentence"));
    return dynamic_cast<Gtk::Label*>(named("connection-reach-sentence"));
  }();
  ASSERT_NE(sentence, nullptr);
  EXPECT_EQ(sentence->get_text(), "One relay carries your messages");
  closeTop();

  pushQuarantineScreen(*screen, *store);
  ASSERT_TRUE(waitFor("quarantine_screen"));
  ASSERT_TRUE(runUntil([&] { return store->quarantineLoaded() && !store->quarantined().empty(); }));
  pump(300);
  bothThemes("people_message_requests");
  // Every card's actions say whose message they act on.
  for (const auto& [prefix, start] : {std::pair{"quarantine_trust_", "Accept & trust "},
                                      std::pair{"quarantine_once_", "Accept once from "},
                                      std::pair{"quarantine_more_", "More options for the message from "}}) {
    const std::vector<std::string> names = namesOfKeyed(*named("quarantine_screen"), prefix);
    EXPECT_GE(names.size(), 2u) << prefix;
    for (const std::string& n : names) EXPECT_EQ(n.rfind(start, 0), 0u) << n;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << prefix << " names repeat";
  }
  // The count follows the title; the reload action keeps the bar's end.
  Gtk::Widget* title = findByName(*named("quarantine_screen"), "bz_back_title");
  Gtk::Widget* count = named("quarantine_count");
  ASSERT_TRUE(title && count && count->get_mapped());
  bool countReads = false;
  forEachWidget(GTK_WIDGET(count->gobj()), [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) &&
        gtk_label_get_text(GTK_LABEL(w)) == std::to_string(store->quarantineCount())) {
      countReads = true;
    }
  });
  EXPECT_TRUE(countReads) << "the count badge shows its number";
  int titleEnd = 0, countX = 0, reloadX = 0, y = 0;
  title->translate_coordinates(*window, title->get_allocated_width(), 0, titleEnd, y);
  count->translate_coordinates(*window, 0, 0, countX, y);
  named("quarantine_reload")->translate_coordinates(*window, 0, 0, reloadX, y);
  EXPECT_GE(countX, titleEnd);
  EXPECT_LE(countX - titleEnd, 16);
  EXPECT_GT(reloadX - countX, 200);
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  ASSERT_TRUE(runUntil([&] { return !named("quarantine_screen"); }));
}

} // namespace
} // namespace quarn::test
