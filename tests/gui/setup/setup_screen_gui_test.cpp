// The first-run setup screen in a real window over the in-process stand-in:
// the desktop chrome from 900 px and the onboarding page below, every step's
// body, the preview, the restore waiting page, in both themes.
#include <atk/atk.h>

#include <gtest/gtest.h>

#include "lib/widgets/keep_in_view.hpp"
#include "tests/gui/setup/setup_fixture.hpp"

namespace quarn::test {
namespace {

TEST_F(SetupScreenGui, FrameFollowsTheWidthAndEveryStepShows) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  for (int width : {900, 899}) {
    SCOPED_TRACE(width);
    SetupScreen& s = show(false, width);
    const bool desktop = width >= 900;
    EXPECT_EQ(mapped("setup_desktop") != nullptr, desktop);
    EXPECT_EQ(mapped("setup_mobile") != nullptr, !desktop);
    const std::string frame = desktop ? "desktop" : "mobile";

    // Identity with no name: the primary button refuses and shows the hint.
    s.flow().setName("");
    settle();
    ASSERT_NE(mapped("setup_primary"), nullptr);
    EXPECT_EQ(primaryLabel(), "Continue");
    EXPECT_EQ(mapped("setup_validation_hint"), nullptr);
    EXPECT_EQ(mapped("setup_name_error"), nullptr) << "no error line for an empty field";
    auto* field = dynamic_cast<Gtk::Entry*>(mapped("setup_name_field"));
    ASSERT_NE(field, nullptr);
    field->grab_focus();
    pressKey(*window, GDK_KEY_Return);
    pump(60);
    EXPECT_EQ(labelOf("setup_validation_hint"), "⚠ ENTER A NAME TO CONTINUE");
    EXPECT_EQ(s.flow().stepKey(), "identity");
    field->set_text("  ");
    pump(60);
    EXPECT_EQ(labelOf("setup_name_error"), "Enter a display name — it cannot be empty.");
    bothThemes("setup_" + frame + "_identity_invalid");
    field->set_text("Ada Lovelace");
    pump(60);
    EXPECT_EQ(mapped("setup_name_error"), nullptr);
    EXPECT_EQ(field->has_focus(), true) << "typing keeps the field (and its focus) in place";

    if (desktop) {
      auto* expander = dynamic_cast<Gtk::Expander*>(mapped("setup_appearance_section"));
      ASSERT_NE(expander, nullptr);
      expander->set_expanded(true);
      pump(60);
      // The step scrolls inside its card; the swatches are below the fold.
      scrollIntoView(*mapped("setup_swatch_8B5CF6"));
      pump(150);
      click(*mapped("setup_swatch_8B5CF6"));
      pump(60);
      EXPECT_EQ(s.flow().avatarColor(), "#8B5CF6");
      AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(mapped("setup_swatch_8B5CF6")->gobj()));
      EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_CHECKED)) << "the swatch says it is the one chosen";
      g_object_unref(states);
      bothThemes("setup_desktop_identity_appearance");
    }

    s.flow().next();
    settle();
    EXPECT_EQ(s.flow().stepKey(), "network");
    EXPECT_EQ(mapped("setup_primary"), nullptr) << "the network step's rows are the way on";
    ASSERT_NE(mapped("setup_skip"), nullptr);
    bothThemes("setup_" + frame + "_network");

    click(*mapped("setup_skip"));
    settle();
    EXPECT_EQ(s.flow().stepKey(), "permissions");
    EXPECT_EQ(primaryLabel(), "Continue") << "no location service here: not required";
    bothThemes("setup_" + frame + "_permissions");

    s.flow().next();
    settle();
    EXPECT_EQ(s.flow().stepKey(), "notifications");
    ASSERT_TRUE(runUntil([&] { return primaryLabel() == "Continue"; }));
    bothThemes("setup_" + frame + "_notifications");

    s.flow().next();
    settle();
    EXPECT_EQ(s.flow().stepKey(), "support");
    EXPECT_EQ(primaryLabel(), "Start using Quarn");
    bothThemes("setup_" + frame + "_ready");
    if (!desktop) {
      pressKey(*window, GDK_KEY_Escape);
      settle();
      EXPECT_EQ(s.flow().stepKey(), "notifications") << "Escape is the onboarding page's Back";
      pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
      settle();
      EXPECT_EQ(s.flow().stepKey(), "permissions");
      s.flow().gotoKey("support");
      settle();
    }

    // The tour's skip goes back to Ready.
    s.flow().startTour();
    settle();
    ASSERT_NE(mapped("tour-card"), nullptr);
    click(*mapped("tour-skip"));
    settle();
    EXPECT_EQ(s.flow().stepKey(), "support");
    window->close();
    pump(30);
  }
}

TEST_F(SetupScreenGui, PreviewShowsItsWelcomeAndLeavesThroughTheGate) {
  connect();
  for (int width : {900, 899}) {
    SCOPED_TRACE(width);
    SetupScreen& s = show(true, width);
    EXPECT_NE(mapped("setup_welcome_example"), nullptr);
    EXPECT_EQ(primaryLabel(), "Get started");
    EXPECT_EQ(mapped("setup_skip"), nullptr) << "the gate step offers no skip";
    EXPECT_NE(mapped("setup_restore_previous"), nullptr);
    if (width >= 900) {
      EXPECT_NE(mapped("setup_rail_welcome"), nullptr);
      EXPECT_NE(mapped("setup_progress_1_of_4"), nullptr);
      EXPECT_EQ(labelOf("setup_build_label").rfind("v", 0), 0u);
      EXPECT_NE(labelOf("setup_build_label").find(" · Linux"), std::string::npos);
      bothThemes("setup_desktop_welcome");
      const int before = gateCalls;
      click(*mapped("setup_chrome_skip"));
      EXPECT_EQ(gateCalls, before + 1) << "the chrome's Skip leaves the preview like Get started";
    } else {
      bothThemes("setup_mobile_welcome");
    }
    EXPECT_EQ(s.flow().stepKey(), "welcome");
    window->close();
    pump(30);
  }
}

// At the window's first size every step opens at its top, with what leads on
// (the primary button, the skip, the restore) in view.
TEST_F(SetupScreenGui, AtTheFirstWindowSizeEveryStepStartsAtItsTopWithItsWayOnInView) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  auto inView = [&](const std::string& key) {
    Gtk::Widget* w = mapped(key);
    if (!w) return false;
    int x = 0, y = 0;
    if (!w->translate_coordinates(*window, 0, 0, x, y)) return false;
    return y >= 0 && y + w->get_allocated_height() <= window->get_allocated_height();
  };
  auto atTop = [&]() {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(mapped("setup_scroller"));
    return scroller && scroller->get_vadjustment()->get_value() == 0;
  };

  show(true, 1280, 720);
  settle();
  EXPECT_TRUE(inView("setup_primary"));
  EXPECT_TRUE(inView("setup_restore_previous"));
  bothThemes("setup_desktop_welcome_720");
  window->close();
  pump(30);

  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada Lovelace");
  settle();
  for (const char* step : {"identity", "network", "permissions", "notifications", "support"}) {
    SCOPED_TRACE(step);
    ASSERT_EQ(s.flow().stepKey(), step);
    EXPECT_TRUE(atTop());
    EXPECT_TRUE(inView(std::string(step) == "network" ? "setup_skip" : "setup_primary"));
    bothThemes(std::string("setup_desktop_720_") + step);
    // Scrolled to the foot before going on: the next step still opens at its top.
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(mapped("setup_scroller"))) {
      scroller->get_vadjustment()->set_value(scroller->get_vadjustment()->get_upper());
    }
    if (std::string(step) == "support") break;
    if (std::string(step) == "network") {
      click(*mapped("setup_skip"));
    } else {
      s.flow().next();
    }
    settle();
  }
}

TEST_F(SetupScreenGui, RestoreAskedInThePreviewWaitsForTheLink) {
  startServer(/*setupComplete=*/false);
  const QuarnProviderDeps deps = storeDeps();
  server.reset(); // the link never comes up
  store = std::make_unique<QuarnProvider>(deps);
  prefs.setBool("onboarding_restore_requested", true);
  show(false, 900);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return mapped("setup_restore_waiting") != nullptr;
  }));
  bothThemes("setup_restore_waiting");
  click(*mapped("setup_restore_cancel"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return mapped("setup_body_identity") != nullptr;
  }));
  EXPECT_FALSE(prefs.contains("onboarding_restore_requested"));
}

// A pasted name of 200,000 characters stops at what a name can hold, says
// why it is refused, and the Ready step's heading stays within its lines.
TEST_F(SetupScreenGui, AnOverLongNameIsRefusedAtTheField) {
  connect();
  SetupScreen& s = show(false, 1000);
  auto* field = dynamic_cast<Gtk::Entry*>(mapped("setup_name_field"));
  ASSERT_NE(field, nullptr);
  std::string pasted;
  for (int i = 0; i < 200'000; ++i) pasted += "\u754c"; // three bytes each
  field->set_text(pasted);
  pump(60);
  EXPECT_EQ(field->get_text_length(), 48);
  EXPECT_EQ(labelOf("setup_name_error"), "Name is too long. Use fewer letters or emoji.");
  field->grab_focus();
  pressKey(*window, GDK_KEY_Return);
  pump(60);
  EXPECT_EQ(labelOf("setup_validation_hint"), "\u26a0 Name is too long. Use fewer letters or emoji.");

  s.flow().skipFromChrome();
  settle();
  auto* heading = mapped("setup_ready_heading");
  ASSERT_NE(heading, nullptr);
  auto* title = dynamic_cast<Gtk::Label*>(findByName(*heading, "onboarding_title"));
  ASSERT_NE(title, nullptr);
  // The greeting's line and at most three of the name.
  EXPECT_LE(pango_layout_get_line_count(title->get_layout()->gobj()), 4);
  EXPECT_EQ(labelOf("setup_validation_hint"), "") << "a move hides the hint";
  bothThemes("setup_ready_long_name");
  window->close();
  pump(30);
}

// A network chosen during setup whose activation is still to finish: the
// network and Ready steps both say so, in view at the window's first size
// with the step at its top (it stood below the fold, where nothing showed
// it), and on the onboarding page; the other steps do not.
TEST_F(SetupScreenGui, TheNetworkAndReadyStepsShowTheActivationNoticeInView) {
  connect({}, Json{{"activation", {{"restart_required", true}, {"can_restart", false}}}});
  ASSERT_TRUE(runUntil([&] { return store->activationRestartRequired(); }));
  for (int width : {1280, 899}) {
    SCOPED_TRACE(width);
    SetupScreen& s = show(false, width, 720);
    s.flow().setName("Ada");
    for (const char* step : {"network", "permissions", "support"}) {
      SCOPED_TRACE(step);
      s.flow().gotoKey(step);
      settle();
      const bool wanted = std::string(step) != "permissions";
      ASSERT_TRUE(runUntil([&] {
        pump(10);
        return (mapped("network_activation_banner_content") != nullptr) == wanted;
      }));
      if (!wanted) continue;
      Gtk::Widget* notice = mapped("network_activation_banner_content");
      int x = 0, y = 0;
      ASSERT_TRUE(notice->translate_coordinates(*window, 0, 0, x, y));
      EXPECT_GE(y, 0);
      EXPECT_LE(y + notice->get_allocated_height(), window->get_allocated_height()) << "below the fold";
      if (width >= kSetupDesktopWidth) {
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(mapped("setup_scroller"));
        ASSERT_NE(scroller, nullptr);
        EXPECT_EQ(scroller->get_vadjustment()->get_value(), 0) << "shown without scrolling";
      }
      bothThemes(std::string("setup_") + (width >= kSetupDesktopWidth ? "" : "mobile_") + step +
                 "_activation_notice");
    }
    window->close();
    pump(30);
  }
}

// The stand-in's two refusals: setup refused keeps Ready with the back end's
// sentence; strict mode refused twice still finishes, then says so.
TEST_F(SetupScreenGui, RefusalsFromTheBackEnd) {
  connect("setup_refused");
  SetupScreen& s = show(false, 900);
  s.flow().setName("Ada");
  s.flow().skipFromChrome();
  settle();
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !snackText().empty();
  }));
  EXPECT_EQ(snackText(), "The identity store is busy. Try again in a moment.");
  EXPECT_EQ(s.flow().stepKey(), "support");
  EXPECT_FALSE(s.flow().launching());
  EXPECT_EQ(handOvers, 0);
  EXPECT_NE(mapped("setup_primary"), nullptr);
  screenshot(*window, "setup_refused");
  window->close();
  pump(30);
}

TEST_F(SetupScreenGui, StrictModeRefusedStillFinishes) {
  connect("strict_mode_refused");
  SetupScreen& s = show(false, 900);
  s.flow().setName("Ada");
  s.flow().setStrictChoice(true);
  s.flow().skipFromChrome();
  settle();
  s.flow().next();
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return handOvers == 1;
  }));
  EXPECT_EQ(snackText(), "Your privacy choice could not be applied. Review Strict mode in Settings.");
  EXPECT_EQ(nav->snackBars().current()->durationMs, 10'000);
  EXPECT_EQ(nav->depth(), 1u);
  EXPECT_EQ(prefs.getBool("setup_complete"), true);
}

// A collapsible section's header is one row across the card: a press
// anywhere on it opens or closes the section, and the section says so.
TEST_F(SetupScreenGui, ACollapsibleSectionTogglesFromAnywhereOnItsHeaderRow) {
  connect();
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada");
  for (const auto& [step, key] : kCollapsibleSections) {
    SCOPED_TRACE(step);
    Gtk::Expander* section = collapsibleOn(s, step, key);
    ASSERT_NE(section, nullptr);
    scrollIntoView(*section);
    pump(150);
    Gtk::Widget* title = section->get_label_widget();
    ASSERT_NE(title, nullptr);
    Gtk::Allocation row = title->get_allocation();
    const double y = row.get_y() - section->get_allocation().get_y() + row.get_height() / 2.0;
    const double width = section->get_allocated_width();
    // Far from the words: near the row's end (short of the scroll bar that
    // shows over it), then its middle.
    for (const double x : {width - 20, width / 2}) {
      const bool was = section->get_expanded();
      click(*section, x, y);
      pump(60);
      EXPECT_EQ(section->get_expanded(), !was) << "a press at x " << x << " of " << width;
      AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(GTK_WIDGET(section->gobj())));
      EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_EXPANDED), section->get_expanded());
      g_object_unref(states);
    }
  }
  screenshot(*window, "setup_ready_help_row");
}

// Each step's heading carries its place in the walk, the same as the
// rail's: one number a step, in order, the tour taken or not.
TEST_F(SetupScreenGui, StepHeadingsAreNumberedInTheOrderTheyAreWalked) {
  connect();
  perms.fails = setup::test::Fails::notImplemented;
  SetupScreen& s = show(false, 1280, 720);
  s.flow().setName("Ada");
  const auto eyebrow = [&] {
    Gtk::Widget* body = mapped("setup_body_" + s.flow().stepKey());
    auto* label = body ? dynamic_cast<Gtk::Label*>(findByName(*body, "onboarding_eyebrow")) : nullptr;
    return label ? std::string(label->get_text()) : std::string("(none)");
  };
  std::vector<std::string> walked;
  for (const char* step : {"identity", "network", "permissions", "notifications", "support"}) {
    s.flow().gotoKey(step);
    settle();
    walked.push_back(eyebrow());
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"1 · YOU", "2 · YOUR PEOPLE", "3 · STAY CONNECTED",
                                              "4 · MESSAGE ALERTS", "5 · READY TO START"}));
  // The tour joins the walk before Ready, as it joins the rail.
  s.flow().startTour();
  settle();
  click(*mapped("tour-skip"));
  settle();
  ASSERT_EQ(s.flow().stepKey(), "support");
  EXPECT_EQ(eyebrow(), "6 · READY TO START");
  window->close();
  pump(30);
}

} // namespace
} // namespace quarn::test
