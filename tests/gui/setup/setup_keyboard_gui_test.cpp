// First-run setup from the keyboard alone: where each step puts the focus,
// what Tab and Shift+Tab reach and in what order, Enter and Escape with no
// control focused, and the focus kept on a swatch or the switch that is
// drawn anew when pressed.
#include <atk/atk.h>

#include <gtest/gtest.h>

#include "lib/widgets/kit_base.hpp"
#include "tests/gui/setup/setup_fixture.hpp"

namespace quarn::test {
namespace {

std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + (k.empty() ? "(no key)" : k);
  return out;
}

const std::vector<std::string> kRail = {"setup_chrome_skip",          "setup_rail_identity",
                                        "setup_rail_network",         "setup_rail_permissions",
                                        "setup_rail_notifications",   "setup_rail_support"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

AtkStateSet* statesOf(Gtk::Widget& w) { return atk_object_ref_state_set(gtk_widget_get_accessible(w.gobj())); }

bool atkState(Gtk::Widget& w, AtkStateType state) {
  AtkStateSet* set = statesOf(w);
  const bool has = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return has;
}

// Every step at the window's first size, from the focus it opens with: Tab
// goes round every control in reading order (the chrome, the rail, the
// step, its way on) and Shift+Tab goes the same way back; the focus never
// stays on the page or falls to nothing.
TEST_F(SetupScreenGui, TabAndShiftTabReachEveryControlOfEachStepInReadingOrder) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  const std::vector<std::string> swatches = {"setup_swatch_F97316", "setup_swatch_3B82F6", "setup_swatch_10B981",
                                             "setup_swatch_8B5CF6", "setup_swatch_EF4444", "setup_swatch_06B6D4",
                                             "setup_swatch_EC4899", "setup_swatch_F59E0B", "setup_swatch_14B8A6",
                                             "setup_swatch_A855F7"};
  struct StepCase {
    const char* step;
    const char* expander; // opened first, so that what it holds is reached too
    std::vector<std::string> round; // from the control the step opens on
  };
  // Each section first as a newcomer meets it, closed: nothing it holds is
  // a Tab stop. No scroll pane is one either.
  const std::vector<StepCase> cases = {
      {"identity", nullptr,
       concat({{"setup_name_field", "setup_appearance_section", "setup_restore_backup", "setup_primary"}, kRail,
               {"setup_name_field"}})},
      {"identity", "setup_appearance_section",
       concat({{"setup_name_field", "setup_appearance_section"}, swatches,
               {"setup_strict_switch", "setup_restore_backup", "setup_primary"}, kRail, {"setup_name_field"}})},
      {"network", nullptr,
       concat({{"setup_network_join", "setup_network_create", "setup_network_personal", "setup_skip"}, kRail,
               {"setup_network_join"}})},
      {"permissions", nullptr, concat({{"setup_primary", "setup_skip"}, kRail, {"setup_primary"}})},
      {"notifications", nullptr, concat({{"setup_primary", "setup_skip"}, kRail, {"setup_primary"}})},
      {"support", nullptr,
       concat({{"setup_primary"}, kRail,
               {"setup_review_network", "setup_review_location", "setup_review_alerts", "setup_tour_and_help",
                "setup_primary"}})},
      {"support", "setup_tour_and_help",
       concat({{"setup_primary"}, kRail,
               {"setup_review_network", "setup_review_location", "setup_review_alerts", "setup_tour_and_help",
                "setup_take_tour", "setup_read_docs", "setup_troubleshooting", "setup_primary"}})},
  };
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada Lovelace");
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.step);
    s.flow().gotoKey(c.step);
    settle();
    ASSERT_EQ(s.flow().stepKey(), c.step);
    EXPECT_EQ(focusKey(), c.round.front()) << "the control the step opens on";
    if (c.expander) {
      auto* expander = dynamic_cast<Gtk::Expander*>(mapped(c.expander));
      ASSERT_NE(expander, nullptr);
      expander->set_expanded(true);
      pump(60);
    }
    const std::vector<std::string> forward = tabRound(true);
    EXPECT_EQ(joined(forward), joined({c.round.begin() + 1, c.round.end()}));
    std::vector<std::string> back = tabRound(false);
    std::vector<std::string> expectedBack(c.round.rbegin() + 1, c.round.rend());
    EXPECT_EQ(joined(back), joined(expectedBack));
  }
  screenshot(*window, "setup_keyboard_ready_tour_and_help");
}

// Shift+Tab from the way on while the last step is still sliding in (its
// height growing) lands on "Tour and help" below the fold: the step scrolls
// to it once the slide is over, not to where it stood when the key came.
TEST_F(SetupScreenGui, AStopTabbedToWhileTheStepSlidesInEndsInView) {
  connect();
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada Lovelace");
  s.flow().gotoKey("permissions");
  settle();
  s.flow().gotoKey("support");
  ASSERT_TRUE(runUntil([&] { return focusKey() == "setup_primary"; }, 2000));
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  settle();
  ASSERT_EQ(focusKey(), "setup_tour_and_help");
  Gtk::Widget* section = window->get_focus();
  EXPECT_TRUE(runUntil([&] { return inView(*section); }, 2000));
}

// The preview's Welcome opens on "Get started"; "Restore from a previous
// device" and the title bar's "Skip" are a Tab away.
TEST_F(SetupScreenGui, WelcomeOpensOnGetStartedWithEveryWayOnATabAway) {
  connect();
  show(true, 1280, 720);
  settle();
  EXPECT_EQ(focusKey(), "setup_primary");
  const std::vector<std::string> forward = tabRound(true);
  EXPECT_EQ(joined(forward),
            joined({"setup_restore_previous", "setup_chrome_skip", "setup_rail_welcome", "setup_primary"}));
  EXPECT_EQ(joined(tabRound(false)), joined({"setup_rail_welcome", "setup_chrome_skip",
                                             "setup_restore_previous", "setup_primary"}));
  const int before = gateCalls;
  pressKey(*window, GDK_KEY_Return);
  pump(60);
  EXPECT_EQ(gateCalls, before + 1) << "Enter on Get started leaves the preview";
}

// In the shipped window the program's view, which holds the screen, takes
// the focus first: the step still opens on its way on, and Enter said while
// the view holds the focus still goes on.
TEST_F(SetupScreenGui, UnderAFocusedViewTheStepStillTakesTheFocusAndHearsEnter) {
  connect();
  show(true, 1280, 720, true);
  settle();
  EXPECT_EQ(focusKey(), "setup_primary");
  nav->get_parent()->grab_focus();
  ASSERT_EQ(window->get_focus(), nav->get_parent());
  const int before = gateCalls;
  pressKey(*window, GDK_KEY_Return);
  pump(60);
  EXPECT_EQ(gateCalls, before + 1) << "Enter leaves the preview";
}

// With no control focused the page still hears Enter (go on) and, on the
// onboarding page, Escape (back); on the network step a Tab reaches "Decide
// later", which Enter presses.
TEST_F(SetupScreenGui, EnterAndEscapeReachThePageWithNoControlFocused) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  for (int width : {1280, 899}) {
    SCOPED_TRACE(width);
    SetupScreen& s = show(false, width, 720);
    s.flow().setName("Ada");
    settle();
    window->unset_focus();
    pressKey(*window, GDK_KEY_Return);
    settle();
    ASSERT_EQ(s.flow().stepKey(), "network");
    EXPECT_EQ(focusKey(), "setup_network_join");
    if (width < kSetupDesktopWidth) {
      window->unset_focus();
      pressKey(*window, GDK_KEY_Escape);
      settle();
      EXPECT_EQ(s.flow().stepKey(), "identity") << "Escape is the onboarding page's Back";
      EXPECT_EQ(focusKey(), "setup_name_field");
      s.flow().next();
      settle();
    }
    ASSERT_TRUE(tabUntil("setup_skip"));
    pressKey(*window, GDK_KEY_Return);
    settle();
    EXPECT_EQ(s.flow().stepKey(), "permissions") << "Decide later, from the keyboard";
    EXPECT_EQ(focusKey(), "setup_primary");
    window->close();
    pump(30);
  }
}

// A swatch or the strict switch pressed from the keyboard is drawn anew to
// show the choice; the focus stays on it (by its key), so the next Tab goes
// on from there instead of starting over.
TEST_F(SetupScreenGui, ASwatchOrTheSwitchPressedFromTheKeyboardKeepsTheFocus) {
  connect();
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada");
  settle();
  auto* expander = dynamic_cast<Gtk::Expander*>(mapped("setup_appearance_section"));
  ASSERT_NE(expander, nullptr);
  expander->grab_focus();
  pressKey(*window, GDK_KEY_space);
  pump(60);
  EXPECT_TRUE(expander->get_expanded());
  ASSERT_TRUE(tabUntil("setup_swatch_8B5CF6"));
  pump(60);
  // The swatches lie below the fold at this size: the step scrolls to the
  // one the keyboard is on, and stays there when it is drawn anew.
  Gtk::Widget* scroller = mapped("setup_scroller");
  ASSERT_NE(scroller, nullptr);
  const auto inView = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    return w.translate_coordinates(*scroller, 0, 0, x, y) && y >= 0 &&
           y + w.get_allocated_height() <= scroller->get_allocated_height();
  };
  EXPECT_TRUE(inView(*window->get_focus())) << "the focused swatch is scrolled into view";
  Gtk::Widget* old = window->get_focus();
  pressKey(*window, GDK_KEY_space);
  settle();
  EXPECT_EQ(s.flow().avatarColor(), "#8B5CF6");
  EXPECT_NE(window->get_focus(), old) << "the swatches were made again";
  EXPECT_EQ(focusKey(), "setup_swatch_8B5CF6");
  Gtk::Widget* violet = mapped("setup_swatch_8B5CF6");
  ASSERT_NE(violet, nullptr);
  EXPECT_TRUE(violet->has_visible_focus());
  EXPECT_TRUE(inView(*violet)) << "the step stays where it was scrolled to";
  EXPECT_TRUE(atkState(*violet, ATK_STATE_CHECKED));
  EXPECT_FALSE(atkState(*mapped("setup_swatch_F97316"), ATK_STATE_CHECKED));
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_EQ(focusKey(), "setup_swatch_EF4444") << "Tab goes on from the pressed swatch";
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(focusKey(), "setup_swatch_8B5CF6");

  ASSERT_TRUE(tabUntil("setup_strict_switch"));
  const bool was = s.flow().strictChoice().value_or(false);
  pressKey(*window, GDK_KEY_space);
  settle();
  EXPECT_EQ(s.flow().strictChoice(), !was);
  EXPECT_EQ(focusKey(), "setup_strict_switch");
  screenshot(*window, "setup_keyboard_strict_focused");
}

// "Appearance and privacy" and "Tour and help" say whether they are open,
// and open from the keyboard.
TEST_F(SetupScreenGui, TheCollapsibleSectionsSayWhetherTheyAreOpen) {
  connect();
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada");
  for (const auto& [step, key] : kCollapsibleSections) {
    SCOPED_TRACE(step);
    Gtk::Expander* section = collapsibleOn(s, step, key);
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(atkState(*section, ATK_STATE_EXPANDABLE));
    EXPECT_FALSE(atkState(*section, ATK_STATE_EXPANDED));
    ASSERT_TRUE(tabUntil(key));
    pressKey(*window, GDK_KEY_space);
    pump(60);
    EXPECT_TRUE(section->get_expanded());
    EXPECT_TRUE(atkState(*section, ATK_STATE_EXPANDED));
  }
}

} // namespace
} // namespace quarn::test
