// What assistive technology and the keyboard get from the kit's controls:
// names from what a control shows, roles and states that follow its value,
// the focus coming back to the control that opened a dialog.
#include <atk/atk.h>

#include "lib/theme/logic/material_icons.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

AtkObject* accessibleOf(Gtk::Widget& w) { return gtk_widget_get_accessible(w.gobj()); }

bool hasState(AtkObject* o, AtkStateType state) {
  AtkStateSet* set = atk_object_ref_state_set(o);
  const bool on = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return on;
}

std::string text(const char* s) { return s ? s : ""; }

class KitAccess : public ThemeGuiTest {
protected:
  template <typename W>
  W* add(W* w) {
    if (!nav_) makeNavigator(800, 600);
    w->set_halign(Gtk::ALIGN_START);
    page_->pack_start(*w, Gtk::PACK_SHRINK);
    return w;
  }
};

TEST_F(KitAccess, ControlsAreNamedByWhatTheyShowAndNeverByAGlyph) {
  int taps = 0;
  auto* row = add(Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune",
                                                            .title = "Notifications",
                                                            .subtitle = std::string("Sounds and banners"),
                                                            .onTap = [&] { ++taps; },
                                                            .showChevron = true}));
  auto* more = add(Gtk::make_managed<HeaderAction>("more_vert", [] {}, false, "More"));
  auto* compose = add(Gtk::make_managed<HeaderAction>("edit", nullptr, true, "New message"));
  auto* send = add(Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Send", .icon = "send", .onPressed = [] {}}));
  auto* banner = add(Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                                     .icon = "warning_amber",
                                                                     .title = "Mesh degraded",
                                                                     .subtitle = std::string("No relay reachable"),
                                                                     .onTap = [] {},
                                                                     .onClose = [] {}}));
  auto* back = add(Gtk::make_managed<BzBackHeader>("Your networks", [] {}));
  // A sent message: its text, then the track it draws itself.
  auto* message = add(Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }));
  auto* messageColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  messageColumn->pack_start(*Gtk::make_managed<Gtk::Label>("On my way"), Gtk::PACK_SHRINK);
  auto* track = Gtk::make_managed<DeliveryLine>();
  track->set(Delivery(DeliveryStage::inTransit), "09:05", "");
  messageColumn->pack_start(*track, Gtk::PACK_SHRINK);
  message->setContent(messageColumn);
  message->setOnTap([] {});
  showWindow();

  struct Case {
    Gtk::Widget* control;
    AtkRole role;
    std::string name, description;
    bool enabled;
  };
  for (const Case& c : {Case{row, ATK_ROLE_PUSH_BUTTON, "Notifications", "Sounds and banners", true},
                        Case{more, ATK_ROLE_PUSH_BUTTON, "More", "", true},
                        // Disabled, it is still a button: one that says it cannot be pressed.
                        Case{compose, ATK_ROLE_PUSH_BUTTON, "New message", "", false},
                        Case{send, ATK_ROLE_PUSH_BUTTON, "Send", "", true},
                        Case{banner, ATK_ROLE_PUSH_BUTTON, "Mesh degraded", "No relay reachable", true},
                        Case{findByName(*back, "bz_back_button"), ATK_ROLE_PUSH_BUTTON, "Back", "", true},
                        Case{message, ATK_ROLE_PUSH_BUTTON, "On my way", track->text(), true}}) {
    ASSERT_NE(c.control, nullptr);
    AtkObject* o = accessibleOf(*c.control);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(atk_object_get_role(o), c.role);
    EXPECT_EQ(text(atk_object_get_name(o)), c.name);
    EXPECT_EQ(text(atk_object_get_description(o)), c.description);
    EXPECT_EQ(hasState(o, ATK_STATE_ENABLED), c.enabled);
    EXPECT_EQ(hasState(o, ATK_STATE_FOCUSABLE), c.enabled);
    ASSERT_TRUE(ATK_IS_ACTION(o));
    EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(o)), 1);
  }

  // The row's icon tile, texts and chevron are folded into it; the banner
  // keeps its close button as a control of its own.
  EXPECT_EQ(atk_object_get_n_accessible_children(accessibleOf(*row)), 0);
  AtkObject* bannerObject = accessibleOf(*banner);
  ASSERT_EQ(atk_object_get_n_accessible_children(bannerObject), 1);
  AtkObject* close = atk_object_ref_accessible_child(bannerObject, 0);
  EXPECT_EQ(text(atk_object_get_name(close)), "Close");
  EXPECT_EQ(atk_object_get_parent(close), bannerObject);
  g_object_unref(close);

  // The track's text is read as it is now, not as it was first drawn.
  track->set(Delivery(DeliveryStage::delivered), "09:05", "");
  EXPECT_NE(track->text().find("Delivered"), std::string::npos);
  EXPECT_EQ(text(atk_object_get_description(accessibleOf(*message))), track->text());

  // The click action is what a press does.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessibleOf(*row)), 0));
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(accessibleOf(*compose)), 0));

  // An icon on its own is met as nothing that reads.
  auto* icon = add(Gtk::make_managed<QuarnIcon>("cell_tower", 20));
  icon->show();
  EXPECT_EQ(atk_object_get_role(accessibleOf(*icon)), ATK_ROLE_REDUNDANT_OBJECT);
  EXPECT_EQ(text(atk_object_get_name(accessibleOf(*icon))), "");
  EXPECT_FALSE(ATK_IS_TEXT(accessibleOf(*icon)));
}

TEST_F(KitAccess, ChoicesReportWhichOneIsChosen) {
  std::vector<std::string> chosen;
  auto* filter = add(Gtk::make_managed<QuarnSegmented<std::string>>(
      std::vector<QuarnSegmentedOption<std::string>>{{"all", "All"}, {"unread", "Unread", "mark_email_unread"}, {"people", "People"}},
      "unread", [&](std::string v) { chosen.push_back(v); }));
  showWindow();
  auto checkedOnly = [&](int which) {
    for (int i = 0; i < filter->segmentCount(); ++i) {
      AtkObject* o = accessibleOf(*filter->segment(i));
      EXPECT_EQ(atk_object_get_role(o), ATK_ROLE_RADIO_BUTTON) << i;
      EXPECT_TRUE(hasState(o, ATK_STATE_CHECKABLE)) << i;
      EXPECT_EQ(hasState(o, ATK_STATE_CHECKED), i == which) << i;
    }
  };
  EXPECT_EQ(text(atk_object_get_name(accessibleOf(*filter->segment(1)))), "Unread");
  checkedOnly(1);
  // The control keeps no choice of its own: the owner's answer moves it.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessibleOf(*filter->segment(2))), 0));
  EXPECT_EQ(chosen, std::vector<std::string>{"people"});
  checkedOnly(1);
  filter->setSelected("people");
  checkedOnly(2);
}

TEST_F(KitAccess, ASwitchReportsTheValueItsOwnerSetsAndARowIsOneSwitch) {
  std::vector<bool> asked;
  auto* alone = add(Gtk::make_managed<QuarnSwitch>(false, [&](bool v) { asked.push_back(v); }));
  alone->setAccessibleName("Share my position");
  auto* row = add(Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .title = "Relay for others", .subtitle = std::string("Uses more battery"), .value = true,
      .onChanged = [&](bool v) { asked.push_back(v); }}));
  auto* off = add(Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{.title = "Locked", .value = false}));
  showWindow();

  AtkObject* a = accessibleOf(*alone);
  EXPECT_EQ(atk_object_get_role(a), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_EQ(text(atk_object_get_name(a)), "Share my position");
  EXPECT_TRUE(hasState(a, ATK_STATE_CHECKABLE));
  EXPECT_FALSE(hasState(a, ATK_STATE_CHECKED));
  click(*alone);
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(hasState(a, ATK_STATE_CHECKED)); // asked, not yet set
  alone->setValue(true);
  EXPECT_TRUE(hasState(a, ATK_STATE_CHECKED));

  AtkObject* r = accessibleOf(*row);
  EXPECT_EQ(atk_object_get_role(r), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_EQ(text(atk_object_get_name(r)), "Relay for others");
  EXPECT_EQ(text(atk_object_get_description(r)), "Uses more battery");
  EXPECT_TRUE(hasState(r, ATK_STATE_CHECKED));
  EXPECT_EQ(atk_object_get_n_accessible_children(r), 0); // the drawn switch is part of the row
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(r), 0));
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  row->setValue(false);
  EXPECT_FALSE(hasState(r, ATK_STATE_CHECKED));
  EXPECT_TRUE(hasState(r, ATK_STATE_CHECKABLE));

  AtkObject* locked = accessibleOf(*off);
  EXPECT_EQ(atk_object_get_role(locked), ATK_ROLE_TOGGLE_BUTTON);
  EXPECT_FALSE(hasState(locked, ATK_STATE_ENABLED));

  // One stop per switch: the row, never its drawn switch as well.
  alone->grab_focus();
  pressKey(*window_, GDK_KEY_Tab);
  EXPECT_EQ(window_->get_focus(), row);
  pressKey(*window_, GDK_KEY_Tab);
  EXPECT_NE(window_->get_focus(), &row->toggle());
}

TEST_F(KitAccess, FocusComesBackToTheControlThatOpenedADialog) {
  makeNavigator();
  auto* other = add(Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Other", .onPressed = [] {}}));
  Gtk::Widget* page = page_;
  auto* opener = add(Gtk::make_managed<HeaderAction>(
      "more_vert",
      [page] {
        spawn(showQuarnDialog<bool>(*page, alertDialog({.title = "Leave network?", .body = "You can join again."})),
              "test dialog");
      },
      false, "More"));
  auto* field = add(Gtk::make_managed<Gtk::Entry>());
  int pastes = 0;
  auto* paste = add(Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Paste", .onPressed = [&] { ++pastes; }}));
  showWindow();
  other->grab_focus();

  // Opened by the pointer: the press took the focus, the dialog gives it back.
  click(*opener);
  ASSERT_TRUE(runUntil([&] { return nav_->hasPopup(); }));
  pump(200);
  Gtk::Widget* dialogLayer = findByName(*nav_, "quarn_barrier");
  ASSERT_NE(dialogLayer, nullptr);
  EXPECT_EQ(atk_object_get_role(accessibleOf(*dialogLayer)), ATK_ROLE_DIALOG);
  EXPECT_EQ(text(atk_object_get_name(accessibleOf(*dialogLayer))), "Leave network?");
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), opener);

  // Opened by the keyboard: the same.
  other->grab_focus();
  pressKey(*window_, GDK_KEY_Tab);
  ASSERT_EQ(window_->get_focus(), opener);
  pressKey(*window_, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return nav_->hasPopup(); }));
  pump(200);
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), opener);

  // While it fades out, the closing dialog is no stop for Tab: from the
  // page's last control the focus goes on round the page, not into it. (On
  // a loaded machine the fade may be over by now; there is then nothing to
  // check.)
  paste->grab_focus();
  pressKey(*window_, GDK_KEY_Tab);
  if (Gtk::Widget* layer = findByName(*nav_, "quarn_barrier")) {
    Gtk::Widget* focus = window_->get_focus();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus != layer && !focus->is_ancestor(*layer));
  }

  // A button beside a text field leaves the typing where it is (once the
  // closing dialog's barrier has gone and lets the press through).
  ASSERT_TRUE(runUntil([&] { return findByName(*nav_, "quarn_barrier") == nullptr; }));
  field->grab_focus();
  click(*paste);
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(window_->get_focus(), field);
}

TEST_F(KitAccess, TabScrollsTheFocusedControlIntoViewAndAPressDoesNot) {
  makeNavigator(400, 300);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_size_request(-1, 180);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  std::vector<QuarnButton*> buttons;
  for (int i = 0; i < 12; ++i) {
    buttons.push_back(Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Choice " + std::to_string(i), .onPressed = [] {}}));
    column->pack_start(*buttons.back(), Gtk::PACK_SHRINK);
  }
  scroller->add(*column);
  page_->pack_start(*scroller, Gtk::PACK_SHRINK);
  showWindow();
  auto adjustment = scroller->get_vadjustment();

  // A press on the half-shown fourth control: what is under the pointer stays put.
  click(*buttons[3], 20, 5);
  EXPECT_EQ(window_->get_focus(), buttons[3]);
  EXPECT_EQ(adjustment->get_value(), 0);

  buttons[0]->grab_focus();
  for (int i = 1; i < 12; ++i) pressKey(*window_, GDK_KEY_Tab);
  pump(50);
  ASSERT_EQ(window_->get_focus(), buttons[11]);
  int x = 0, y = 0;
  ASSERT_TRUE(buttons[11]->translate_coordinates(*scroller, 0, 0, x, y));
  EXPECT_GE(y, 0);
  EXPECT_LE(y + buttons[11]->get_allocated_height(), scroller->get_allocated_height());
  EXPECT_GT(adjustment->get_value(), 0);
}

} // namespace
} // namespace quarn::test
