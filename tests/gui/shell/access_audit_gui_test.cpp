// The accessibility audit: every screen the shell reaches, each settings
// section and page, and the kit gallery with each pop-up it opens, in both
// themes, read the way a screen reader reads them (the rules are those of
// tests/support/gui_access_audit.hpp).
#include <functional>
#include <string>
#include <vector>

#include "lib/gallery/kit_gallery.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"

namespace quarn::test {
namespace {

class AccessAudit : public ShellGuiTest {
protected:
  Gtk::Window* galleryWindow = nullptr;
  Navigator* galleryNav = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    makeStore();
    ASSERT_TRUE(waitConnected());
  }

  void settle(int ms = 150) {
    pump(ms);
    runUntil([&] { return store->ws().pendingRequestCount() == 0; }, 3000);
    pump(80);
  }

  // Audits a window as it stands and saves its picture.
  void audit(Gtk::Window& w, const std::string& screen, std::vector<std::string>& problems) {
    screenshot(w, "audit_" + screen);
    AccessTreeAudit a(screen);
    a.walk(w);
    EXPECT_GT(a.objects(), 10) << screen << ": the tree was not reached";
    problems.insert(problems.end(), a.problems().begin(), a.problems().end());
  }

  void tapNamed(Gtk::Window& w, const std::string& key) {
    Gtk::Widget* target = findByName(w, key);
    ASSERT_NE(target, nullptr) << key;
    ASSERT_TRUE(target->get_mapped()) << key;
    click(*target);
    settle();
  }

  void closeTopPopup(Navigator& n) {
    if (!n.hasPopup()) return;
    pressKey(*dynamic_cast<Gtk::Window*>(n.get_toplevel()), GDK_KEY_Escape);
    runUntil([&] { return !n.hasPopup(); }, 3000);
    pump(200);
  }
};

TEST_F(AccessAudit, EveryScreenNamesItsControlsAndSaysTheirState) {
  AppShellEnv env;
  env.lifecycle = &lifecycle;
  env.preferences = &prefs;
  env.screens = quietShellScreens();
  showShell(1280, 720, false, std::move(env));
  settle(300);

  galleryWindow = &makeWindow(1280, 720);
  galleryNav = Gtk::make_managed<Navigator>();
  galleryNav->pushPage(Gtk::make_managed<KitGalleryPage>());
  galleryWindow->add(*galleryNav);
  galleryWindow->show_all();
  pump(150);

  struct Screen {
    std::string name;
    std::function<void()> open;                      // brings it up
    std::function<void()> close = [] {};             // takes it away again
    bool inGallery = false; // in the gallery's window, not the shell's
  };
  std::vector<Screen> screens;
  for (int i = 0; i < kShellTabCount; ++i) {
    screens.push_back({"tab_" + std::string(navDestinations()[static_cast<std::size_t>(i)].label),
                       [this, i] { tapNamed(*window, "nav_rail_item_" + std::to_string(i)); }});
  }
  // The settings sections and the pages its side navigation opens.
  const int settingsTab = kShellTabCount - 1;
  screens.push_back({"settings", [this, settingsTab] {
                       tapNamed(*window, "nav_rail_item_" + std::to_string(settingsTab));
                     }});
  for (const char* section : {"appearance", "connections", "interfaces", "network", "security", "identity",
                              "support"}) {
    screens.push_back({std::string("settings_") + section,
                       [this, section] { tapNamed(*window, std::string("settings_nav_") + section); }});
  }
  for (const char* page : {"networks", "permissions"}) {
    screens.push_back({std::string("settings_page_") + page,
                       [this, page] { tapNamed(*window, std::string("settings_nav_") + page); },
                       [this] {
                         if (nav->depth() > 1) nav->requestBack(*nav->topPage());
                         settle();
                       }});
  }
  screens.push_back({"kit_gallery", [] {}, [] {}, true});
  for (const char* popup : {"dialog", "sheet", "more"}) {
    screens.push_back({std::string("kit_gallery_") + popup,
                       [this, popup] {
                         tapNamed(*galleryWindow, std::string("kit_gallery_") + popup);
                         runUntil([&] { return galleryNav->hasPopup(); }, 3000);
                         pump(300);
                       },
                       [this] { closeTopPopup(*galleryNav); }, true});
  }

  std::vector<std::string> problems;
  for (Brightness theme : {Brightness::light, Brightness::dark}) {
    ThemeHost::instance()->setMode(theme);
    settle();
    for (const Screen& s : screens) {
      // The two windows stand in the same place: the one audited is on top,
      // so that the pointer reaches it.
      (s.inGallery ? galleryWindow : window)->get_window()->raise();
      pump(20);
      s.open();
      if (HasFatalFailure()) return;
      audit(s.inGallery ? *galleryWindow : *window, s.name + "_" + themeName(theme), problems);
      s.close();
    }
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// The sheets and dialogs (and the menus that lead to them) of People,
// Networks, Pages and Settings, each reached the way a person reaches it:
// each must be met as a dialog named by its title, and read like the rest.
TEST_F(AccessAudit, EverySheetAndDialogIsNamedAndNamesItsControls) {
  AppShellEnv env;
  env.lifecycle = &lifecycle;
  env.preferences = &prefs;
  env.screens = quietShellScreens();
  showShell(1280, 720, false, std::move(env));
  settle(300);

  const std::string people = "nav_rail_item_2", pages = "nav_rail_item_3", settings = "nav_rail_item_4";
  struct Popup {
    std::string name;
    std::vector<std::string> steps; // keys tapped in turn ("prefix*": the first shown that starts so)
    bool dialog = true;             // a dialog or sheet (else a menu)
  };
  const std::vector<Popup> popups = {
      {"people_add_contact", {people, "people_add_contact"}},
      {"people_more_menu", {people, "people_more"}, false},
      {"people_blocked", {people, "people_more", "people-more-blocked"}},
      {"people_share", {people, "people_more", "people-more-share"}},
      {"people_contact_menu", {people, "peer-options-*"}, false},
      {"people_contact_info", {people, "peer-options-*", "peer-option-info"}},
      {"people_rename", {people, "peer-options-*", "peer-option-rename"}},
      {"people_remove", {people, "peer-options-*", "peer-option-remove"}},
      {"people_block_duration", {people, "peer-options-*", "peer-option-block"}},
      {"people_roster_filter", {people, "roster-filter"}},
      {"networks_about", {settings, "settings_nav_networks", "networks_about"}},
      {"networks_actions", {settings, "settings_nav_networks", "network_more_*"}},
      {"pages_filter", {pages, "pages_filter"}},
      {"settings_diagnostics", {settings, "settings_nav_support", "settings_support_diagnostics"}},
      {"settings_export_backup", {settings, "settings_nav_security", "settings_security_sub_0", "settings_backup_export"}},
      {"settings_delete_profile", {settings, "settings_nav_security", "settings_security_sub_4", "settings_delete_profile"}},
  };

  auto shownNamed = [this](const std::string& step) -> Gtk::Widget* {
    const bool prefix = !step.empty() && step.back() == '*';
    const std::string key = prefix ? step.substr(0, step.size() - 1) : step;
    std::vector<Gtk::Widget*> stack{window};
    while (!stack.empty()) {
      Gtk::Widget* w = stack.back();
      stack.pop_back();
      const std::string name = w->get_name();
      if (w->get_mapped() && (prefix ? name.rfind(key, 0) == 0 : name == key)) return w;
      if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
        auto children = c->get_children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
      }
    }
    return nullptr;
  };

  std::vector<std::string> problems;
  for (const Popup& p : popups) {
    SCOPED_TRACE(p.name);
    bool reached = true;
    for (const std::string& step : p.steps) {
      Gtk::Widget* target = nullptr;
      reached = runUntil([&] { return nav->settled() && (target = shownNamed(step)) != nullptr; }, 4000);
      if (!reached) {
        ADD_FAILURE() << p.name << ": not shown: " << step;
        break;
      }
      click(*target);
      settle();
    }
    if (reached && runUntil([&] { return nav->hasPopup() && nav->settled(); }, 4000)) {
      pump(200);
      AccessTreeAudit a(p.name);
      a.walk(*window);
      screenshot(*window, "audit_popup_" + p.name);
      if (p.dialog) {
        EXPECT_FALSE(a.dialogNames().empty()) << p.name << ": no dialog met";
      }
      problems.insert(problems.end(), a.problems().begin(), a.problems().end());
    } else if (reached) {
      ADD_FAILURE() << p.name << ": nothing opened";
    }
    for (int i = 0; i < 4 && nav->hasPopup(); ++i) closeTopPopup(*nav);
    while (nav->hasPopup()) nav->pop(); // one that Escape does not close
    while (nav->depth() > 1) nav->requestBack(*nav->topPage());
    settle();
  }
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

} // namespace
} // namespace quarn::test
