// An open NomadNet page read the way a screen reader reads it (the ATK tree
// of the window): the harbour's index in both layouts and both themes, and
// its board with a form. A control without a name, an icon glyph read as a
// name, a dialog without a name, or two controls with the same name and
// role that act on different things fails.
#include "lib/pages/nomad_browser_screen.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"

namespace quarn::test {
namespace {

const std::string kHarbourHash = "4f1c9a7be2d3405f8a61b7c2d9e0f312";

class PagesAccessAudit : public ShellGuiTest {
protected:
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedNomadnet(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    window = &makeWindow(1280, 720);
    nav = Gtk::make_managed<Navigator>();
    window->add(*nav);
    home_ = Gtk::make_managed<Gtk::Label>("home");
    nav->pushPage(home_);
    window->show_all();
    pump(100);
  }
  NomadBrowserScreen* browser() { return dynamic_cast<NomadBrowserScreen*>(findByName(*window, "nomad_browser_screen")); }
  bool showing(const std::string& path) {
    auto* b = browser();
    return b && b->state().shown() && b->state().shown()->path() == path && findByName(*window, "micron_surface");
  }
  void audit(const std::string& screen) {
    screenshot(*window, "page_audit_" + screen);
    AccessTreeAudit a(screen, AlikeControls::every);
    a.walk(*window);
    EXPECT_GT(a.objects(), 30) << screen << ": the tree was not reached";
    for (const std::string& p : a.problems()) ADD_FAILURE() << p;
  }
  Gtk::Label* home_ = nullptr;
};

TEST_F(PagesAccessAudit, AnOpenPageNamesEachControlOnce) {
  spawn(openNomadBrowser(*home_, *store, NomadAddress(kHarbourHash, "/page/index.mu"), nullptr), "browse");
  ASSERT_TRUE(runUntil([&] { return showing("/page/index.mu"); }, 8000));
  pump(350); // past the page's slide-in
  for (Brightness theme : {Brightness::light, Brightness::dark}) {
    ThemeHost::instance()->setMode(theme);
    pump(80);
    for (const char* layout : {"own", "other"}) {
      audit(std::string("harbour_") + layout + "_" + themeName(theme));
      browser()->state().toggleLayout();
      pump(100);
    }
  }
  ThemeHost::instance()->setMode(Brightness::light);
  spawn(browser()->state().link("/page/board.mu", std::nullopt, false), "board");
  ASSERT_TRUE(runUntil([&] { return showing("/page/board.mu"); }, 8000));
  pump(150);
  audit("board_form");
}

} // namespace
} // namespace quarn::test
