// Each first-run step read the way a screen reader reads it (the ATK tree of
// the window), at the desktop width and on the onboarding page: no control
// without a name, no icon glyph read out, no dialog without a name, and no
// two controls of one step with the same name and role that do different
// things.
#include <atk/atk.h>

#include <gtest/gtest.h>

#include "tests/gui/setup/setup_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"

namespace quarn::test {
namespace {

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
    AccessTreeAudit a(name, AlikeControls::every);
    a.walk(*window);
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
  AccessTreeAudit a("identity");
  a.walk(*window);
  EXPECT_EQ(a.read().count("image \"Quarn\""), 1u);
  EXPECT_EQ(a.read().count("label \"QUAR\""), 0u);
  EXPECT_EQ(a.read().count("label \"N\""), 0u);
}

} // namespace
} // namespace quarn::test
