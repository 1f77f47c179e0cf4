// The sheets, dialogs and menus of People, Networks, Pages and Settings, each
// opened the way a person opens it (a press on the control that opens it,
// in the shipped shell over a seeded mesh) and read the way a screen reader
// reads it. A sheet that is not reached fails: the dialog must be met, named
// by its title, before what it holds is audited.
#include <algorithm>
#include <string>
#include <vector>

#include "lib/widgets/widget_key.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"

namespace quarn::test {
namespace {

// Drives one seeded shell through a table of key presses and audits the accessible tree that each
// row leaves on screen. For each row the test returns to the root page, finds each control with
// shownKeyed, scrolls to it, clicks it and lets the shell settle before looking for the next. The
// popup that results must be of the expected kind and carry the expected title or entry. All rows
// share the window, store and navigator, so a row may leave nothing behind that closeEverything
// cannot undo.
class SheetAccessAudit : public ShellGuiTest {
protected:
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedMesh(*server);
    standin::seedPeople(*server);
    standin::seedNetworks(*server, standin::meshPeople());
    standin::seedNomadnet(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    // A connected store may still be loading its peers; the rows press contacts, so the shell is
    // not built until more than ten have arrived.
    ASSERT_TRUE(runUntil([&] { return store->peers().size() > 10; }, 8000));
  }

  // The first pump lets a click send its requests, which would otherwise not be counted yet; the
  // last one lets their replies reach the widgets. The wait between is bounded and its result
  // dropped, so a request that hangs delays a row but does not fail it here.
  void settle(int ms = 150) {
    pump(ms);
    runUntil([&] { return store->ws().pendingRequestCount() == 0; }, 3000);
    pump(80);
  }

  // The first widget on screen whose key is `step` ("prefix*": starts so).
  Gtk::Widget* shownKeyed(const std::string& step) {
    // "peer-options-*" becomes the key "peer-options-" and matches only names that go on after it;
    // without the star the whole name must be equal.
    const bool prefix = !step.empty() && step.back() == '*';
    const std::string key = prefix ? step.substr(0, step.size() - 1) : step;
    std::vector<Gtk::Widget*> stack{window};
    while (!stack.empty()) {
      Gtk::Widget* w = stack.back();
      stack.pop_back();
      // An unmapped widget is skipped with its whole subtree, so a control on a hidden page is
      // never returned.
      if (!w->get_mapped()) continue;
      const std::string name = quarn::widgetKey(*w);
      if (prefix ? name.rfind(key, 0) == 0 && name.size() > key.size() : name == key) return w;
      if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
        auto children = c->get_children();
        // Pushed in reverse, the first child is popped first: the walk is depth first in child
        // order, which is what makes "the first" match predictable.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
      }
    }
    return nullptr;
  }

  // A person scrolls a control into view before pressing it.
  void bringIntoView(Gtk::Widget& w) {
    // Only the nearest enclosing scroller is moved; the loop returns after it, and a widget
    // outside any scroller is left alone.
    for (Gtk::Widget* p = w.get_parent(); p; p = p->get_parent()) {
      auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(p);
      if (!scroll) continue;
      int x = 0, y = 0;
      if (!w.translate_coordinates(*scroll, 0, 0, x, y)) return;
      auto adj = scroll->get_vadjustment();
      const int h = w.get_allocated_height();
      // The shift is the least that shows the control with a 20 pixel margin. In a view 600 high,
      // a control 40 high at y 650 gives 650 + 40 - 600 + 20 = 110 down; one at y -30 gives -50,
      // up.
      double shift = 0;
      if (y < 0) shift = y - 20;
      else if (y + h > scroll->get_allocated_height()) shift = y + h - scroll->get_allocated_height() + 20;
      if (shift != 0) {
        adj->set_value(std::clamp<double>(adj->get_value() + shift, 0, adj->get_upper() - adj->get_page_size()));
        pump(120);
      }
      return;
    }
  }

  // Popups go before pages, since the page stack is unwound beneath them. Each Escape waits for
  // the popup to close or the navigator to come to rest, so that the next press does not land in
  // the middle of a transition.
  void closeEverything() {
    for (int i = 0; i < 4 && nav->hasPopup(); ++i) {
      pressKey(*window, GDK_KEY_Escape);
      runUntil([&] { return !nav->hasPopup() || nav->settled(); }, 1500);
      pump(100);
    }
    while (nav->hasPopup()) nav->pop(); // one that Escape does not close
    while (nav->depth() > 1) nav->requestBack(*nav->topPage());
    settle();
  }
};

struct Opened {
  std::string name;
  std::vector<std::string> presses; // keys pressed in turn ("prefix*": the first shown that starts so)
  std::string title;                // the dialog's title; empty: a menu
  std::string menuEntry = {};       // a menu: the key of one of its entries
};

TEST_F(SheetAccessAudit, EverySheetDialogAndMenuIsReachedNamedAndNamesItsControls) {
  AppShellEnv env;
  env.lifecycle = &lifecycle;
  env.preferences = &prefs;
  env.screens = quietShellScreens();
  showShell(1280, 720, false, std::move(env));
  settle(300);

  const std::string people = "nav_rail_item_2", pages = "nav_rail_item_3", settings = "nav_rail_item_4";
  const std::string networks = "settings_nav_networks";
  const std::string harbour = "node-4f1c9a7be2d3405f8a61b7c2d9e0f312"; // a node of the seeded directory
  const std::vector<std::string> manage = {settings, "settings_nav_network", "settings_network_sub_2"};
  // Takes the list by value, so each call extends its own copy and the shared prefix stays as it
  // was.
  const auto then = [](std::vector<std::string> presses, const std::string& last) {
    presses.push_back(last);
    return presses;
  };
  // Titles are compared exactly and lean on the seeds: "peer-options-*" has to meet Base first for
  // the "Base · 6e7f80" and "Block Base for how long?" rows to hold. Rows stop at the opened
  // dialog and confirm nothing, so the contact to be hidden is still there for the rows after it.
  const std::vector<Opened> table = {
      {"people_add_contact", {people, "people_add_contact"}, "Add contact"},
      {"people_more_menu", {people, "people_more"}, "", "people-more-blocked"},
      {"people_blocked", {people, "people_more", "people-more-blocked"}, "Blocked"},
      {"people_roster_invite", {people, "network_roster_invite"}, "Invite people to Ridgeline Crew"},
      {"people_roster_menu", {people, "network_roster_menu"}, "", "roster_sync"},
      {"people_roster_diagnostics", {people, "network_roster_menu", "roster_diagnostics"}, "Diagnostics"},
      {"people_contact_menu", {people, "peer-options-*"}, "", "peer-option-info"},
      {"people_contact_info", {people, "peer-options-*", "peer-option-info"}, "Base · 6e7f80"},
      {"people_rename", {people, "peer-options-*", "peer-option-rename"}, "Rename contact"},
      {"people_remove", {people, "peer-options-*", "peer-option-remove"}, "Hide network contact?"},
      {"people_block_duration", {people, "peer-options-*", "peer-option-block"}, "Block Base for how long?"},
      {"people_roster_filter", {people, "roster-filter"}, "Choose a roster"},
      {"networks_about", {settings, networks, "networks_about"}, "About your networks"},
      {"networks_actions", {settings, networks, "network_more_*"}, "Valley Rescue"},
      {"network_create", then(manage, "orgs_create"), "Create network"},
      {"network_join", then(manage, "orgs_join"), "Join network"},
      {"network_advanced", then(manage, "orgs_advanced"), "Advanced network options"},
      {"network_org_actions", then(manage, "org_row_*"), "Valley Rescue"},
      {"pages_filter", {pages, "pages_filter"}, "Show nodes heard on"},
      {"pages_page_options", {pages, harbour, "nomad_page_options"}, "", "nomad_option_report"},
      {"pages_report_node", {pages, harbour, "nomad_page_options", "nomad_option_report"}, "Report this node?"},
      {"settings_diagnostics", {settings, "settings_nav_support", "settings_support_diagnostics"}, "Diagnostics"},
      {"settings_export_backup",
       {settings, "settings_nav_security", "settings_security_sub_0", "settings_backup_export"},
       "Export identity backup"},
      {"settings_import_backup",
       {settings, "settings_nav_security", "settings_security_sub_0", "settings_backup_import"},
       "Restore from backup"},
      {"settings_revoke_trust",
       {settings, "settings_nav_security", "settings_security_sub_1", "settings_trusted_remove_*"}, "Remove trust?"},
      {"settings_delete_profile",
       {settings, "settings_nav_security", "settings_security_sub_4", "settings_delete_profile"}, "Delete profile"},
      {"settings_vendor_cert", {settings, "settings_nav_identity", "settings_install_vendor_cert"},
       "Install vendor certificate"},
  };


  // Gathered over all rows, so that one unnamed control does not keep the later sheets from being
  // audited.
  std::vector<std::string> problems;
  for (const Opened& o : table) {
    SCOPED_TRACE(o.name);
    closeEverything();
    bool pressed = true;
    for (const std::string& step : o.presses) {
      Gtk::Widget* target = nullptr;
      // The lookup runs only once the navigator has settled and is repeated at each poll, so
      // target comes from the tree as it stands when the wait ends, not from a page on its way
      // out.
      if (!runUntil([&] { return nav->settled() && (target = shownKeyed(step)) != nullptr; }, 5000)) {
        ADD_FAILURE() << o.name << ": " << step << " is not on screen";
        screenshot(*window, "sheet_audit_" + o.name + "_unreached");
        pressed = false;
        break;
      }
      bringIntoView(*target);
      click(*target);
      settle();
    }
    if (!pressed) continue;
    const bool menu = o.title.empty();
    // The kind has to match too: a menu still open where a dialog was due, as when
    // "people-more-blocked" does nothing, does not count as opened.
    const bool opened = runUntil(
        [&] { return nav->hasPopup() && nav->settled() && (nav->topKind() == RouteKind::menu) == menu; }, 5000);
    settle(250);
    screenshot(*window, "sheet_audit_" + o.name);
    if (!opened) {
      ADD_FAILURE() << o.name << ": no " << (menu ? "menu" : "dialog or sheet") << " opened";
      continue;
    }
    AccessTreeAudit a(o.name);
    a.walk(*window);
    if (menu) {
      // A menu row has no title to compare, so the menu is recognised by an entry that is on
      // screen.
      EXPECT_NE(shownKeyed(o.menuEntry), nullptr) << o.name << ": the menu holding " << o.menuEntry << " was not met";
    } else {
      std::string names;
      for (const std::string& n : a.dialogNames()) names += " \"" + n + "\"";
      // The title may belong to any dialog the walk met; the joined names serve only the failure
      // message.
      const bool met = std::find(a.dialogNames().begin(), a.dialogNames().end(), o.title) != a.dialogNames().end();
      EXPECT_TRUE(met) << o.name << ": the dialog \"" << o.title << "\" was not met; met:" << names;
    }
    problems.insert(problems.end(), a.problems().begin(), a.problems().end());
  }
  closeEverything();
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

} // namespace
} // namespace quarn::test
