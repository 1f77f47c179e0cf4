// An open NomadNet page read the way a screen reader reads it (the ATK tree
// of the window): the harbour's index in both layouts and both themes, and
// its board with a form. A control without a name, an icon glyph read as a
// name, a dialog without a name, or two controls with the same name and
// role that act on different things fails.
#include <atk/atk.h>

#include <map>
#include <set>

#include "lib/pages/nomad_browser_screen.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

const std::string kHarbourHash = "4f1c9a7be2d3405f8a61b7c2d9e0f312";

bool pageControlRole(AtkRole role) {
  switch (role) {
  case ATK_ROLE_PUSH_BUTTON:
  case ATK_ROLE_TOGGLE_BUTTON:
  case ATK_ROLE_RADIO_BUTTON:
  case ATK_ROLE_CHECK_BOX:
  case ATK_ROLE_MENU_ITEM:
  case ATK_ROLE_ENTRY:
  case ATK_ROLE_TEXT:
  case ATK_ROLE_PASSWORD_TEXT:
  case ATK_ROLE_LINK: return true;
  default: return false;
  }
}

class PageAudit {
public:
  explicit PageAudit(std::string screen) : screen_(std::move(screen)) {}

  void walk(AtkObject* o, const std::string& path) {
    AtkStateSet* states = atk_object_ref_state_set(o);
    GtkWidget* widget = GTK_IS_ACCESSIBLE(o) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(o)) : nullptr;
    const bool shown = atk_state_set_contains_state(states, ATK_STATE_VISIBLE) && (!widget || gtk_widget_get_mapped(widget));
    const bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    g_object_unref(states);
    if (!shown) return;
    ++objects_;
    const AtkRole role = atk_object_get_role(o);
    const std::string name = atk_object_get_name(o) ? atk_object_get_name(o) : "";
    const std::string description = atk_object_get_description(o) ? atk_object_get_description(o) : "";
    const std::string here = path + "/" + atk_role_get_name(role) + (name.empty() ? "" : "\"" + name + "\"");
    const bool container = role == ATK_ROLE_FRAME || role == ATK_ROLE_SCROLL_PANE || role == ATK_ROLE_VIEWPORT;
    const bool actionable = ATK_IS_ACTION(o) && atk_action_get_n_actions(ATK_ACTION(o)) > 0;
    const bool interactive = !container && (pageControlRole(role) || actionable || focusable);
    if (interactive && name.empty()) fail(here, "a control without a name");
    if (containsPrivateUse(name) || containsPrivateUse(description)) fail(here, "an icon glyph read as text");
    if ((role == ATK_ROLE_DIALOG || role == ATK_ROLE_ALERT) && name.empty()) fail(here, "a dialog without a name");
    if (interactive && !name.empty()) {
      // What it acts on: where a link goes, else the object itself.
      const std::string target = role == ATK_ROLE_LINK ? description : std::to_string(reinterpret_cast<std::uintptr_t>(o));
      auto& targets = acting_[std::string(atk_role_get_name(role)) + " \"" + name + "\""];
      targets.insert(target);
      if (targets.size() == 2) fail(here, "two controls of that name and role acting on different things");
    }
    const int n = atk_object_get_n_accessible_children(o);
    for (int i = 0; i < n; ++i) {
      if (AtkObject* child = atk_object_ref_accessible_child(o, i)) {
        walk(child, here);
        g_object_unref(child);
      }
    }
  }

  const std::vector<std::string>& problems() const { return problems_; }
  int objects() const { return objects_; }

private:
  void fail(const std::string& where, const std::string& what) { problems_.push_back(screen_ + ": " + what + ": " + where); }

  std::string screen_;
  std::vector<std::string> problems_;
  std::map<std::string, std::set<std::string>> acting_;
  int objects_ = 0;
};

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
    PageAudit a(screen);
    a.walk(gtk_widget_get_accessible(GTK_WIDGET(window->gobj())), "");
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
