// Each first-run step read the way a screen reader reads it (the ATK tree of
// the window), at the desktop width and on the onboarding page: no control
// without a name, no icon glyph read out, no dialog without a name, and no
// two controls of one step with the same name and role that do different
// things.
#include <atk/atk.h>

#include <cstdint>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "lib/theme/logic/material_icons.hpp"
#include "tests/gui/setup/setup_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

class StepAudit {
public:
  explicit StepAudit(std::string step) : step_(std::move(step)) {}

  void walk(AtkObject* o, const std::string& path) {
    AtkStateSet* states = atk_object_ref_state_set(o);
    const bool visible = atk_state_set_contains_state(states, ATK_STATE_VISIBLE);
    const bool focusable = atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE);
    g_object_unref(states);
    GtkWidget* widget = GTK_IS_ACCESSIBLE(o) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(o)) : nullptr;
    if (!visible || (widget && !gtk_widget_get_mapped(widget))) return; // not on screen, not read
    ++objects_;
    const AtkRole role = atk_object_get_role(o);
    const std::string name = atk_object_get_name(o) ? atk_object_get_name(o) : "";
    const std::string description = atk_object_get_description(o) ? atk_object_get_description(o) : "";
    const std::string key = quarn::widgetKey(widget);
    const std::string here = path + "/" + atk_role_get_name(role) + (key.empty() ? "" : "[" + key + "]") +
                             (name.empty() ? "" : "\"" + name + "\"");

    read_.insert(std::string(atk_role_get_name(role)) + " \"" + name + "\"");
    const bool container = role == ATK_ROLE_FRAME || role == ATK_ROLE_SCROLL_PANE || role == ATK_ROLE_VIEWPORT;
    const bool actionable = ATK_IS_ACTION(o) && atk_action_get_n_actions(ATK_ACTION(o)) > 0;
    const bool control = !container && (actionable || focusable || role == ATK_ROLE_PUSH_BUTTON ||
                                        role == ATK_ROLE_TOGGLE_BUTTON || role == ATK_ROLE_RADIO_BUTTON ||
                                        role == ATK_ROLE_CHECK_BOX || role == ATK_ROLE_ENTRY ||
                                        role == ATK_ROLE_TEXT || role == ATK_ROLE_LINK);
    if (control && name.empty()) fail(here, "a control without a name");
    if (containsPrivateUse(name) || containsPrivateUse(description)) fail(here, "an icon glyph read as text");
    if ((role == ATK_ROLE_DIALOG || role == ATK_ROLE_ALERT) && name.empty()) fail(here, "a dialog without a name");
    if (control && !name.empty()) {
      // One name and role for one action: what acts is told apart by its key
      // (or, without one, by being the same widget).
      const std::string what = key.empty() ? "widget@" + std::to_string(reinterpret_cast<std::uintptr_t>(widget)) : key;
      auto& seen = controls_[std::string(atk_role_get_name(role)) + " \"" + name + "\""];
      seen.insert(what);
      if (seen.size() == 2) fail(here, "two controls read alike that act on different things");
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
  // Each object as "role \"name\"".
  const std::multiset<std::string>& read() const { return read_; }

private:
  void fail(const std::string& where, const std::string& what) { problems_.push_back(step_ + ": " + what + ": " + where); }

  std::string step_;
  std::map<std::string, std::set<std::string>> controls_;
  std::vector<std::string> problems_;
  std::multiset<std::string> read_;
  int objects_ = 0;
};

TEST_F(SetupScreenGui, EveryStepPassesTheAccessibilityAudit) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  std::vector<std::string> problems;
  const auto audit = [&](const std::string& name) {
    // The collapsible sections open, so that what they hold is read too.
    for (const char* section : {"setup_appearance_section", "setup_tour_and_help"}) {
      if (auto* e = dynamic_cast<Gtk::Expander*>(mapped(section))) e->set_expanded(true);
    }
    pump(60);
    screenshot(*window, "setup_audit_" + name);
    StepAudit a(name);
    a.walk(gtk_widget_get_accessible(GTK_WIDGET(window->gobj())), "");
    EXPECT_GT(a.objects(), 10) << name << ": the tree was not reached";
    problems.insert(problems.end(), a.problems().begin(), a.problems().end());
  };
  for (int width : {1280, 899}) {
    const std::string layout = width >= kSetupDesktopWidth ? "desktop" : "mobile";
    show(true, width, 720);
    settle();
    audit(layout + "_welcome");
    window->close();
    pump(30);
    SetupScreen& s = show(false, width, 720);
    s.flow().setName("Ada Lovelace");
    for (const char* step : {"identity", "network", "permissions", "notifications", "support"}) {
      s.flow().gotoKey(step);
      settle();
      audit(layout + "_" + step);
    }
    window->close();
    pump(30);
  }
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// What a screen reader reads of the identity step's choices: the swatches
// by their colour's word, one of them checked; the name field by its caption.
TEST_F(SetupScreenGui, TheIdentityChoicesReadAsAPersonNamesThem) {
  connect();
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada");
  s.flow().setAvatarColor("#3B82F6");
  settle();
  auto* section = dynamic_cast<Gtk::Expander*>(mapped("setup_appearance_section"));
  ASSERT_NE(section, nullptr);
  section->set_expanded(true);
  pump(60);
  const auto read = [&](const std::string& key) {
    Gtk::Widget* w = mapped(key);
    AtkObject* o = w ? gtk_widget_get_accessible(w->gobj()) : nullptr;
    if (!o) return std::string("(none)");
    AtkStateSet* set = atk_object_ref_state_set(o);
    const bool checked = atk_state_set_contains_state(set, ATK_STATE_CHECKED);
    g_object_unref(set);
    return std::string(atk_role_get_name(atk_object_get_role(o))) + " \"" +
           (atk_object_get_name(o) ? atk_object_get_name(o) : "") + "\"" + (checked ? " checked" : "");
  };
  EXPECT_EQ(read("setup_name_field"), "text \"Your display name\"");
  EXPECT_EQ(read("setup_swatch_F97316"), "radio button \"Orange\"");
  EXPECT_EQ(read("setup_swatch_3B82F6"), "radio button \"Blue\" checked");
  EXPECT_EQ(read("setup_swatch_A855F7"), "radio button \"Purple\"");
  EXPECT_EQ(read("setup_strict_switch"), "toggle button \"Strict mode\"");

  // The title bar reads the product's name once, as a word.
  StepAudit a("identity");
  a.walk(gtk_widget_get_accessible(GTK_WIDGET(window->gobj())), "");
  EXPECT_EQ(a.read().count("image \"Quarn\""), 1u);
  EXPECT_EQ(a.read().count("label \"QUAR\""), 0u);
  EXPECT_EQ(a.read().count("label \"N\""), 0u);
}

} // namespace
} // namespace quarn::test
