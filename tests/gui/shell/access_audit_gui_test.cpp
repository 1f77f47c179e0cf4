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

} // namespace
} // namespace quarn::test
