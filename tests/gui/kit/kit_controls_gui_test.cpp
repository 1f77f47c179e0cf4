// The design kit's controls on a real display: presses go through the X
// server, so what is pressable (and what takes the press) is what a person
// would get.
#include <cmath>
#include <cstring>

#include "lib/theme/text_styling.hpp"
#include "lib/widgets/contact_empty_state.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/frame_once.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/replace_content.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/support_links.hpp"
#include "lib/widgets/tab_visibility.hpp"
#include "lib/widgets/widget_key.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// Drives the kit's widgets through a real window and checks what a user would notice: which
// callbacks ran, which children show, where things sit, which colours and pixels come out. Tests
// generally build their widgets on a navigator page, show the window, then send clicks or keys or
// change the model, and read the result. Callbacks write into locals captured by reference, so
// counts build up over a test and later expectations depend on earlier presses. After a change to
// a live widget the main loop has to be pumped before sizes or mapping are read.
class Kit : public ThemeGuiTest {
protected:
  // A navigator page holding `w` near the top-left corner.
  template <typename W>
  W* place(W* w) {
    // The first placement makes the page and later ones share it. A test that needs another size
    // calls makeNavigator itself.
    if (!nav_) makeNavigator(800, 600);
    // With start alignment a widget keeps its natural size instead of being stretched over its
    // share of the page, which the size checks rely on. Tests that want a filled width set
    // ALIGN_FILL again after placing.
    w->set_halign(Gtk::ALIGN_START);
    w->set_valign(Gtk::ALIGN_START);
    page_->pack_start(*w, Gtk::PACK_SHRINK);
    return w;
  }
  // Visible is only the widget's own flag; mapped also needs every ancestor to be showing. Null
  // gives false, so the result of findByName can be passed straight in, and a missing child reads
  // the same as a hidden one.
  static bool shown(Gtk::Widget* w) { return w && w->get_visible() && w->get_mapped(); }
};

TEST_F(Kit, BusyButtonIsNotPressableAndKeepsItsTrailingIcon) {
  int presses = 0;
  // The callback is set from the start, so the first click proves that busy alone holds the press
  // back.
  auto* button = place(Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Send",
                                                                        .icon = "send",
                                                                        .trailingIcon = "arrow_forward",
                                                                        .onPressed = [&] { ++presses; },
                                                                        .busy = true}));
  showWindow();
  click(*button);
  EXPECT_EQ(presses, 0);
  EXPECT_FALSE(button->is_sensitive()); // reported disabled to accessibility
  EXPECT_TRUE(shown(findByName(*button, "quarn_button_spinner")));
  EXPECT_FALSE(shown(findByName(*button, "quarn_button_icon")));
  EXPECT_TRUE(shown(findByName(*button, "quarn_button_trailing")));
  EXPECT_EQ(button->get_allocated_height(), 44);

  // The same widget leaves the busy state: the icon returns in place of the spinner, and the
  // callback given at construction works without being set again.
  button->setBusy(false);
  pump();
  click(*button);
  EXPECT_EQ(presses, 1);
  EXPECT_FALSE(shown(findByName(*button, "quarn_button_spinner")));
  EXPECT_TRUE(shown(findByName(*button, "quarn_button_icon")));

  // Without a callback it is disabled too.
  button->setOnPressed(nullptr);
  pump();
  // The count stays at 1 from the earlier click, so the removed callback was not called a second
  // time.
  click(*button);
  EXPECT_FALSE(button->is_sensitive());
  EXPECT_EQ(presses, 1);
}

TEST_F(Kit, KeyboardActivatesAFocusedButton) {
  int presses = 0;
  auto* button = place(Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Go", .onPressed = [&] { ++presses; }}));
  showWindow();
  // Key presses are sent to the window, which hands them to its focus widget, so without this the
  // button would see neither key.
  button->grab_focus();
  pressKey(*window_, GDK_KEY_Return);
  pressKey(*window_, GDK_KEY_space);
  // One press for Return and one for space; a button that answered only one of them would stop at
  // 1.
  EXPECT_EQ(presses, 2);
}

// A pressable frame holding pressable controls of its own, as a message
// row is.
class FrameWithControls : public KitFrame {
public:
  FrameWithControls() : KitFrame([](const QuarnTokens&) { return FrameLook{}; }, Insets::all(6)) {}

protected:
  // GTK asks a container this for each step of keyboard focus, in either direction. True means
  // that focus found a place in here, false lets the parent move on to the next widget.
  bool on_focus(Gtk::DirectionType direction) override {
    // A value is the final answer, even when it is false. Only an empty optional falls through to
    // the default handling, so testing the bool instead of the optional would run the default
    // after a deliberate "move on".
    if (const std::optional<bool> moved = focusControlThenInside(*this, *content(), direction)) return *moved;
    return Gtk::EventBox::on_focus(direction);
  }
};

TEST_F(Kit, TabReachesThePressableControlsInsideAFrameInReadingOrder) {
  std::vector<std::string> taps;
  // Makes a tappable frame that adds its key to taps. The key is captured by value because the
  // callback outlives this call, while taps is shared by all the controls so that their order can
  // be compared.
  auto pressable = [&](const std::string& key, bool shown = true) {
    auto* control = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }, Insets::all(6));
    control->setContent(Gtk::make_managed<KitLabel>(key, sansStyle(13)));
    control->setOnTap([&taps, key] { taps.push_back(key); });
    setKey(*control, key);
    // A show_all on a parent skips a widget with this flag, so the control stays in the tree but
    // hidden, and Tab has to pass it by.
    if (!shown) control->set_no_show_all(true);
    return control;
  };
  auto* column = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4));
  column->pack_start(*pressable("before"), Gtk::PACK_SHRINK);
  // A row: the picture, a hidden control, plain text, then two chips side by side.
  auto* inside = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  inside->pack_start(*pressable("picture"), Gtk::PACK_SHRINK);
  inside->pack_start(*pressable("hidden", false), Gtk::PACK_SHRINK);
  inside->pack_start(*Gtk::make_managed<KitLabel>("A caption", sansStyle(13)), Gtk::PACK_SHRINK);
  auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  chips->pack_start(*pressable("chip 1"), Gtk::PACK_SHRINK);
  chips->pack_start(*pressable("chip 2"), Gtk::PACK_SHRINK);
  inside->pack_start(*chips, Gtk::PACK_SHRINK);
  auto* row = Gtk::make_managed<FrameWithControls>();
  row->setContent(inside);
  row->setOnTap([&taps] { taps.push_back("row"); });
  setKey(*row, "row");
  column->pack_start(*row, Gtk::PACK_SHRINK);
  column->pack_start(*pressable("after"), Gtk::PACK_SHRINK);
  showWindow();

  // Gives the key of the focused widget, or an empty string when nothing has focus, so a lost
  // focus shows up as an empty stop in the list.
  auto focused = [&] {
    Gtk::Widget* f = window_->get_focus();
    return f ? widgetKey(*f) : std::string();
  };
  // Presses Tab count times from wherever focus is now and notes the stop after each press. The
  // starting widget itself is therefore not in the list.
  auto walk = [&](GdkModifierType mods, int count = 5) {
    std::vector<std::string> stops;
    for (int i = 0; i < count; ++i) {
      pressKey(*window_, GDK_KEY_Tab, mods);
      stops.push_back(focused());
    }
    return stops;
  };
  findByName(*column, "before")->grab_focus();
  ASSERT_EQ(focused(), "before");
  // Five steps from "before": the row comes ahead of its own controls, the chips go left to right,
  // and focus then leaves for "after". The hidden control and the caption do not appear.
  EXPECT_EQ(walk(GdkModifierType(0)), (std::vector<std::string>{"row", "picture", "chip 1", "chip 2", "after"}));
  // This walk begins on "after", where the last one ended. Going back, the row comes after its
  // controls, an exact mirror of the forward order.
  EXPECT_EQ(walk(GDK_SHIFT_MASK), (std::vector<std::string>{"chip 2", "chip 1", "picture", "row", "before"}));

  // Each stop acts on its own keys; the row keeps its own.
  findByName(*column, "chip 2")->grab_focus();
  pressKey(*window_, GDK_KEY_space);
  findByName(*column, "picture")->grab_focus();
  pressKey(*window_, GDK_KEY_Return);
  row->grab_focus();
  pressKey(*window_, GDK_KEY_Return);
  // Three keys, three entries. If a key taken by a chip or the picture also reached the row around
  // it, extra "row" entries would appear.
  EXPECT_EQ(taps, (std::vector<std::string>{"chip 2", "picture", "row"}));

  // A row that cannot be pressed is no stop; its controls still are.
  row->setOnTap(nullptr);
  findByName(*column, "before")->grab_focus();
  // One stop fewer than before, hence four steps: with its tap gone the row drops out, but focus
  // must still pass through it to reach the controls inside.
  EXPECT_EQ(walk(GdkModifierType(0), 4), (std::vector<std::string>{"picture", "chip 1", "chip 2", "after"}));
  EXPECT_EQ(walk(GDK_SHIFT_MASK, 4), (std::vector<std::string>{"chip 2", "chip 1", "picture", "before"}));
}

TEST_F(Kit, BannerActionRunsOnlyTheActionAndElsewhereRunsTheTap) {
  int actions = 0, taps = 0, closes = 0;
  auto* banner = place(Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.tone = QuarnBannerTone::warn,
                                                                        .icon = "warning_amber",
                                                                        .title = "Radio needs attention",
                                                                        .subtitle = std::string("Tap for details"),
                                                                        .actionLabel = std::string("Fix"),
                                                                        .onAction = [&] { ++actions; },
                                                                        .onTap = [&] { ++taps; },
                                                                        .onClose = [&] { ++closes; }}));
  // A fixed width leaves room between the text at the left and the buttons, so the click at x = 20
  // further down lands on neither of them.
  banner->set_size_request(420, -1);
  showWindow();
  // With an action there is no chevron.
  EXPECT_EQ(findByName(*banner, "quarn_banner_chevron"), nullptr);
  Gtk::Widget* action = findByName(*banner, "quarn_banner_action");
  Gtk::Widget* close = findByName(*banner, "quarn_banner_close");
  ASSERT_NE(action, nullptr);
  ASSERT_NE(close, nullptr);

  // The action and the close button lie inside the tappable banner. After each click the tap count
  // must still be 0, which shows that the inner control kept the press to itself.
  click(*action);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(taps, 0);
  click(*close);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(taps, 0);
  click(*banner, 20, banner->get_allocated_height() / 2.0); // on the icon and text side
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(closes, 1);
}

TEST_F(Kit, BannerWithoutActionShowsAChevronOnlyWhenTappable) {
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL));
  auto* tappable = Gtk::make_managed<QuarnBanner>(
      QuarnBannerParams{.icon = "info_outline", .title = "Tap me", .onTap = [] {}});
  auto* still = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{.icon = "info_outline", .title = "Just news"});
  box->pack_start(*tappable, Gtk::PACK_SHRINK);
  box->pack_start(*still, Gtk::PACK_SHRINK);
  showWindow();
  EXPECT_TRUE(shown(findByName(*tappable, "quarn_banner_chevron")));
  // Here the chevron is not created at all, rather than created and hidden, so the lookup itself
  // gives null.
  EXPECT_EQ(findByName(*still, "quarn_banner_chevron"), nullptr);
  EXPECT_FALSE(still->tappable());
}

TEST_F(Kit, SegmentedCallsBackAgainWhenTheSelectedSegmentIsPressed) {
  std::vector<std::string> chosen;
  // Starts on "unread", which is index 1, so the first two clicks below hit the segment that is
  // already selected and must still be reported.
  auto* seg = place(Gtk::make_managed<QuarnSegmented<std::string>>(
      std::vector<QuarnSegmentedOption<std::string>>{{"all", "All"}, {"unread", "Unread"}, {"people", "People"}},
      "unread", [&](std::string v) { chosen.push_back(v); }));
  // Undoes the start alignment from place, so that the control takes a given width instead of its
  // natural one.
  seg->set_halign(Gtk::ALIGN_FILL);
  seg->set_size_request(360, -1);
  showWindow();
  click(*seg->segment(1));
  click(*seg->segment(1));
  click(*seg->segment(0));
  EXPECT_EQ(chosen, (std::vector<std::string>{"unread", "unread", "all"}));
  // The owner decides: without its say the selection stays.
  EXPECT_EQ(seg->selectedIndex(), 1);
  seg->setSelected("all");
  EXPECT_EQ(seg->selectedIndex(), 0);
}

TEST_F(Kit, SegmentsShareABoundedWidthByFlexFactor) {
  auto* seg = place(Gtk::make_managed<QuarnSegmented<int>>(
      std::vector<QuarnSegmentedOption<int>>{{0, "All"}, {1, "Unread"}, {2, "People"}}, 0, [](int) {}));
  seg->set_halign(Gtk::ALIGN_FILL);
  seg->set_size_request(600, -1);
  showWindow();
  // Flex 4 : 6 : 6 of the track's inner width.
  const double w0 = seg->segment(0)->get_allocated_width();
  const double w1 = seg->segment(1)->get_allocated_width();
  const double w2 = seg->segment(2)->get_allocated_width();
  EXPECT_GE(seg->get_allocated_width(), 600);
  // At a width of 600 the inner space is 594, and 4 + 6 + 6 makes 16 shares of 37.125 px: 148.5,
  // 222.75 and 222.75. Allocations are whole pixels, so the comparisons leave room for rounding.
  EXPECT_NEAR(w0 / w1, 4.0 / 6.0, 0.02);
  EXPECT_NEAR(w1, w2, 1.0);
  EXPECT_NEAR(w0 + w1 + w2, seg->get_allocated_width() - 2 * 3, 1.0); // the track's inner space is 3

  // As wide as its content when it does not fill: segments no longer follow the flex.
  seg->set_size_request(-1, -1);
  // Both settings have to go: the size request would keep the width at 600 or more, and fill would
  // stretch the control over the page. The pump then lets GTK hand out the new sizes.
  seg->set_halign(Gtk::ALIGN_START);
  pump();
  EXPECT_LT(seg->get_allocated_width(), 300);
  EXPECT_LT(seg->segment(0)->get_allocated_width() / seg->segment(1)->get_allocated_width(), 0.6);
}

TEST_F(Kit, DisabledSwitchRowIgnoresPressesAndAnEnabledOneAsksItsOwner) {
  std::vector<bool> asked;
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL));
  box->set_size_request(420, -1);
  // Given no onChanged, which is what disables the row. It starts switched on, so a press that got
  // through would show as a change to off.
  auto* disabled = Gtk::make_managed<QuarnSwitchRow>(
      QuarnSwitchRowParams{.icon = "lock_outline", .title = "Locked", .value = true});
  auto* enabled = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
      .title = "Background mesh", .value = false, .onChanged = [&](bool v) { asked.push_back(v); }});
  box->pack_start(*disabled, Gtk::PACK_SHRINK);
  box->pack_start(*enabled, Gtk::PACK_SHRINK);
  showWindow();

  // Both ways in are tried, the row's own area and the switch itself, since each takes presses
  // separately.
  click(*disabled, 60, disabled->get_allocated_height() / 2.0);
  click(disabled->toggle());
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(disabled->toggle().value());
  EXPECT_DOUBLE_EQ(disabled->toggle().knobPosition(), 1.0); // keeps its look

  click(*enabled, 60, enabled->get_allocated_height() / 2.0); // on the title
  click(enabled->toggle());                                    // on the switch: one call, not two
  // Two clicks give two entries, and both ask for true because the value stays false in between. A
  // row that changed itself would ask for false the second time, and a switch press that also
  // reached the row would give a third entry.
  EXPECT_EQ(asked, (std::vector<bool>{true, true}));
  // Owner-driven: nothing changed until the owner says so.
  EXPECT_FALSE(enabled->toggle().value());
  enabled->setValue(true);
  // Gives the knob time to travel to its end; read right after setValue it could still be on its
  // way to 1.0.
  pump(300);
  EXPECT_TRUE(enabled->toggle().value());
  EXPECT_DOUBLE_EQ(enabled->toggle().knobPosition(), 1.0);
  click(*enabled, 60, enabled->get_allocated_height() / 2.0);
  // What is asked for is the opposite of the current value: now that the owner has set true, a
  // press asks for false.
  EXPECT_EQ(asked.back(), false);
}

// One line, one height: a badge whose text holds a space is as tall as the
// one-word badge beside it, in a row and in a wrapping run.
TEST_F(Kit, BadgesOfOneLineShareOneHeight) {
  struct Case {
    double size;
    std::vector<std::string> texts; // the first is one word
  };
  const std::vector<Case> cases = {{9, {"ONLINE", "NO SIGNAL", "PUBLIC ID", "BLOCKED"}},
                                   {10, {"Fast", "Low bandwidth", "3.13 kbps", "Long range"}}};
  std::vector<std::vector<OpsBadge*>> made;
  for (const Case& c : cases) {
    // Every text is made twice, once in a wrapping run and once in a plain row, so the four texts
    // of a case give eight badges that must agree across both containers.
    auto* run = place(Gtk::make_managed<WrapBox>(6, 4));
    run->set_size_request(600, -1);
    auto* row = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6));
    made.emplace_back();
    for (const std::string& text : c.texts) {
      auto* inRun = Gtk::make_managed<OpsBadge>(text, &QuarnTokens::inkMuted, c.size);
      run->append(inRun);
      auto* inRow = Gtk::make_managed<OpsBadge>(text, &QuarnTokens::inkMuted, c.size);
      row->pack_start(*inRow, Gtk::PACK_SHRINK);
      made.back().insert(made.back().end(), {inRun, inRow});
    }
  }
  showWindow();
  screenshot(*page_, "kit_badges_one_line");
  for (const auto& group : made) {
    // The first badge of a group is the one-word text in the wrapping run; all the others are
    // measured against it.
    const int oneLine = group.front()->get_allocated_height();
    // Badges that were never given a size would agree with each other too, so the reference height
    // must first be a plausible one.
    EXPECT_GT(oneLine, 8);
    for (OpsBadge* badge : group) {
      EXPECT_EQ(badge->get_allocated_height(), oneLine)
          << dynamic_cast<Gtk::Label*>(badge->content())->get_text().raw();
    }
  }
}

// A banner that comes or goes while a control is held moves the control
// from under a still pointer; the press was meant for it all the same.
// Dragged off, it is taken back.
TEST_F(Kit, APressOutlastsTheControlMovingUnderAStillPointer) {
  int taps = 0;
  std::vector<bool> switched;
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL));
  auto* banner = Gtk::make_managed<Gtk::Label>("Connecting to the mesh");
  banner->set_size_request(300, 80);
  auto* frame = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; });
  frame->setContent(Gtk::make_managed<Gtk::Label>("Appearance"));
  // The frame is 38 px tall and the banner above it 80. When the banner goes, the frame moves up
  // by more than its own height, so the still pointer is no longer over it.
  frame->set_size_request(300, 38);
  frame->setOnTap([&] { ++taps; });
  auto* toggle = Gtk::make_managed<QuarnSwitch>(false, [&](bool v) { switched.push_back(v); });
  toggle->set_halign(Gtk::ALIGN_START);
  box->pack_start(*banner, Gtk::PACK_SHRINK);
  box->pack_start(*frame, Gtk::PACK_SHRINK);
  box->pack_start(*toggle, Gtk::PACK_SHRINK);
  showWindow();

  // Each control gets two gestures. The first is pressed, moved away by the layout and released,
  // and must count; the second is pressed, dragged off and released, and must not.
  for (Gtk::Widget* control : {static_cast<Gtk::Widget*>(frame), static_cast<Gtk::Widget*>(toggle)}) {
    // On the second pass the banner was left hidden by the first, so it is shown again to have
    // something to take away.
    banner->show();
    pump();
    pressPointer(*control);
    banner->hide(); // the row is 80 px higher now; the pointer stays
    pump();
    releasePointer(*control);

    pressPointer(*control);
    // The target is 60 px below the control's bottom edge, well outside it: here it is the pointer
    // that leaves, not the control.
    hoverPointer(*control, control->get_allocated_width() / 2, control->get_allocated_height() + 60);
    releasePointer(*control);
  }
  // Two presses were made on each control and one counted. The switch reports true because nobody
  // ever set its value, which is still false.
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(switched, std::vector<bool>{true});
}

TEST_F(Kit, RowCardDividesOnlyBetweenRows) {
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10));
  box->set_size_request(400, -1);
  // The smallest card: with a single row there is nothing to divide.
  auto* one = Gtk::make_managed<QuarnRowCard>(
      std::vector<Gtk::Widget*>{Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "Only row"})});
  auto* firstRow = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "One"});
  auto* three = Gtk::make_managed<QuarnRowCard>(
      std::vector<Gtk::Widget*>{firstRow, Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "Two"}),
                                Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "Three"})},
      true);
  box->pack_start(*one, Gtk::PACK_SHRINK);
  box->pack_start(*three, Gtk::PACK_SHRINK);
  showWindow();
  EXPECT_TRUE(findAllByName(*one, "quarn_row_divider").empty());
  // One divider fewer than there are rows, so three rows have two and none sits at the card's top
  // or bottom.
  EXPECT_EQ(findAllByName(*three, "quarn_row_divider").size(), 2u);
  // Padded: each row sits 14 in from the card's edges.
  const auto rect = widgetRectIn(*firstRow, *three);
  ASSERT_TRUE(rect.has_value());
  EXPECT_EQ(rect->x, 14);
  EXPECT_EQ(rect->y, 14);
  // 28 is the padding of 14 on the left and again on the right; the row fills all that is left
  // between them.
  EXPECT_EQ(rect->width, three->get_allocated_width() - 28);
}

TEST_F(Kit, RowChevronNeedsBothATapAndTheFlag) {
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL));
  int taps = 0;
  // The three rows cover both conditions together, the tap alone and the flag alone. Only the
  // first may have a chevron.
  auto* both = Gtk::make_managed<QuarnRow>(
      QuarnRowParams{.icon = "tune", .title = "Both", .onTap = [&] { ++taps; }, .showChevron = true});
  auto* tapOnly = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "Tap", .onTap = [] {}});
  auto* flagOnly = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "tune", .title = "Flag", .showChevron = true});
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(both), static_cast<Gtk::Widget*>(tapOnly), static_cast<Gtk::Widget*>(flagOnly)}) {
    box->pack_start(*w, Gtk::PACK_SHRINK);
  }
  showWindow();
  EXPECT_NE(findByName(*both, "quarn_row_chevron"), nullptr);
  EXPECT_EQ(findByName(*tapOnly, "quarn_row_chevron"), nullptr);
  EXPECT_EQ(findByName(*flagOnly, "quarn_row_chevron"), nullptr);
  click(*both);
  EXPECT_EQ(taps, 1);
}

TEST_F(Kit, RebuildGateRebuildsOnlyWhenReopened) {
  ValueNotifier<bool> visible(false);
  int builds = 0;
  auto* tab = place(Gtk::make_managed<TabVisibility>(visible));
  // Built closed for the first time: it still builds once.
  auto* gate = Gtk::make_managed<RebuildGate>(
      [&]() {
        // Counts every run of the builder, which tells a real rebuild from a call that the gate
        // turned away.
        ++builds;
        return Gtk::make_managed<Gtk::Label>("content " + std::to_string(builds));
      },
      false);
  tab->pack_start(*gate, Gtk::PACK_SHRINK);
  // The gate is packed into the tab first, so there is a tab for it to follow.
  gate->followTabVisibility();
  showWindow();
  // Construction, packing, following and showing the window together cost a single build.
  EXPECT_EQ(builds, 1);
  EXPECT_FALSE(TabVisibility::of(*gate));
  Gtk::Widget* first = gate->child();

  // While hidden, store notifications rebuild nothing.
  gate->rebuild();
  // Neither the request nor a build that is still closed may run the builder. The same child
  // pointer afterwards shows that the old content was kept, not replaced by an equal one.
  gate->build(false);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(gate->child(), first);

  // Showing the tab rebuilds at once, and while shown every build builds.
  visible.set(true);
  // No pump comes in between: the rebuild happens within the set call, so the content is fresh as
  // soon as the tab is marked visible.
  EXPECT_EQ(builds, 2);
  EXPECT_TRUE(TabVisibility::of(*gate));
  gate->rebuild();
  EXPECT_EQ(builds, 3);
  visible.set(false);
  // Hiding builds nothing; the count is still 3 from the explicit rebuild just before.
  EXPECT_EQ(builds, 3);
}

TEST_F(Kit, OutsideAnyTabEverythingIsVisible) {
  auto* label = place(Gtk::make_managed<Gtk::Label>("pushed page"));
  showWindow();
  EXPECT_TRUE(TabVisibility::of(*label));
  ValueNotifier<bool>& always = TabVisibility::listenableOf(*label);
  EXPECT_TRUE(always.value());
  // Compares addresses, not values: two different widgets outside a tab get the very same object,
  // so neither has a notifier of its own.
  EXPECT_EQ(&always, &TabVisibility::listenableOf(*page_)); // one shared holder
}

// An in-memory source that a test edits through its public fields. Changing a field tells nobody;
// listeners hear of it only when the test calls notifyListeners on changed, as a store would after
// updating itself.
class FakeContacts : public ContactEmptyStateSource {
public:
  bool configured = false, enabled = false;
  std::optional<std::string> hash;
  int addOpened = 0;
  std::vector<std::string> shared;
  Notifier changed;

  bool networkRosterConfigured() const override { return configured; }
  bool networkRosterEnabled() const override { return enabled; }
  std::optional<std::string> deviceHash() const override { return hash; }
  // The caller receives the notifier's own subscription, so listening lasts as long as that object
  // decides.
  Subscription addListener(std::function<void()> l) override { return changed.addListener(std::move(l)); }
  void openAddContact(Gtk::Widget&) override { ++addOpened; }
  void openShareQuarnId(Gtk::Widget&, const std::string& h) override { shared.push_back(h); }
};

TEST_F(Kit, ContactEmptyStateSharesOnlyOnceTheDeviceHashIsKnown) {
  auto source = std::make_shared<FakeContacts>();
  source->configured = true; // configured but not enabled
  makeNavigator(600, 500);
  // The widget and the test share the source, so the test can change it while the widget is on
  // screen.
  auto* empty = Gtk::make_managed<ContactEmptyState>("No conversations yet", source);
  page_->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
  showWindow();
  auto* add = dynamic_cast<QuarnButton*>(findByName(*empty, "contact_empty_add"));
  auto* share = dynamic_cast<QuarnButton*>(findByName(*empty, "contact_empty_share"));
  auto* body = dynamic_cast<Gtk::Label*>(findByName(*empty, "quarn_empty_body"));
  ASSERT_TRUE(add && share && body);
  // Being configured is not enough: with enabled still false the text is the one without the
  // roster.
  EXPECT_EQ(body->get_text(), kContactEmptyBodyWithoutRoster);

  // The hash is still empty, so there is nothing to share and the press must not reach the source.
  click(*share);
  EXPECT_TRUE(source->shared.empty());
  EXPECT_FALSE(share->enabled());
  click(*add);
  EXPECT_EQ(source->addOpened, 1);

  // The store reports the identity and the roster: no need to leave the screen.
  source->hash = "a1b2c3d4e5f60718";
  source->enabled = true;
  // Both fields are set before the one notification, because a listener reads the source when it
  // is told; a field changed afterwards would go unseen.
  source->changed.notifyListeners();
  pump();
  EXPECT_EQ(body->get_text(), kContactEmptyBodyWithRoster);
  EXPECT_TRUE(share->enabled());
  click(*share);
  EXPECT_EQ(source->shared, (std::vector<std::string>{"a1b2c3d4e5f60718"}));
}

// A link opener that never opens anything.
Task<bool> refuse(std::string) {
  // Waits before it fails, so the refusal arrives after the call has returned and the code under
  // test has to handle a late answer.
  co_await delay(1);
  co_return false;
}

TEST_F(Kit, SupportLinkFailureTellsTheUserOnlyWithAContext) {
  MakerSite site;
  site.host = "quarn.example";
  // The site decides the host named in every message below, and the opener makes each attempt
  // fail; both must be in place before the first link is opened.
  setQuarnSupportSite(site);
  setDebugUrlOpener(refuse);
  makeNavigator(700, 500);
  showWindow();

  // The page is passed as the context: it is what allows the failure to be shown as a snack bar.
  auto terms = openQuarnTerms(*page_);
  ASSERT_TRUE(runUntil([&] { return terms.isCompleted(); }));
  ASSERT_NE(nav_->snackBars().current(), nullptr);
  EXPECT_EQ(nav_->snackBars().current()->text, "Couldn't open it from here — https://quarn.example/terms");
  EXPECT_EQ(nav_->snackBars().current()->durationMs, 8000);
  // Cleared after each check, so that the next current() can only come from the next link, and the
  // final check for none means something.
  nav_->snackBars().clear();

  // The download names the host and /download even for an offered link.
  auto download = openQuarnDownload(*page_, "https://quarn.example/releases/quarn-2.0.deb");
  ASSERT_TRUE(runUntil([&] { return download.isCompleted(); }));
  ASSERT_NE(nav_->snackBars().current(), nullptr);
  EXPECT_EQ(nav_->snackBars().current()->text, "Couldn't open it from here — quarn.example/download");
  nav_->snackBars().clear();

  // Without a context (the settings' support cards) a failure is only logged.
  ConsoleCapture log;
  // The capture is already running at this point, so a line logged at any time during the attempt
  // is caught.
  auto docs = openQuarnDocs();
  ASSERT_TRUE(runUntil([&] { return docs.isCompleted(); }));
  EXPECT_EQ(nav_->snackBars().current(), nullptr);
  EXPECT_TRUE(log.contains("No handler opened https://quarn.example/docs/"));

  // The opener and the site are set for the whole process, so they are put back for the tests that
  // run afterwards.
  setDebugUrlOpener(nullptr);
  setQuarnSupportSite(std::nullopt);
}

TEST_F(Kit, DialogActionsCancelClosesTheDialogWhileConfirmIsBusy) {
  makeNavigator(700, 500);
  showWindow();
  int confirms = 0;
  QuarnDialogActions actions =
      quarnDialogActions("Delete", [&] { ++confirms; }, {.busy = true, .destructive = true});
  EXPECT_EQ(actions.confirm->params().variant, QuarnButtonVariant::danger);
  // The result is captured instead of awaited, which leaves the test free to click while the
  // dialog is open and to look at done and value later.
  auto outcome = capture(showQuarnDialog<bool>(*page_, alertDialog({.title = "Delete conversation?", .actions = actions})));
  // Lets the dialog come up first; its buttons cannot take a click before they are on screen.
  pump(300);
  click(*actions.confirm);
  EXPECT_EQ(confirms, 0); // busy
  EXPECT_TRUE(actions.cancel->enabled());
  click(*actions.cancel);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }));
  // Cancelling gives no value at all, which a caller can tell apart from a dialog that answered
  // false.
  EXPECT_FALSE(outcome->value.has_value());

  QuarnDialogActions plain = quarnDialogActions("Save", nullptr);
  EXPECT_EQ(plain.confirm->params().variant, QuarnButtonVariant::primary);
  EXPECT_FALSE(plain.confirm->enabled()); // no callback
  EXPECT_EQ(plain.cancel->params().label, "Cancel");
  // These two buttons were never put into a dialog, so no container owns them and they have to be
  // deleted by hand.
  delete plain.cancel;
  delete plain.confirm;
}

TEST_F(Kit, SheetHeaderCloseButtonClosesTheSheet) {
  makeNavigator(700, 500);
  showWindow();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  body->pack_start(*Gtk::make_managed<SheetGrabHandle>(), Gtk::PACK_SHRINK);
  // Only a title is given and no close callback: the header's button has to close the sheet it
  // sits in by itself.
  body->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Voice quality"}), Gtk::PACK_SHRINK);
  auto outcome = capture(showQuarnSheet<int>(*page_, body));
  pump(400);
  Gtk::Widget* close = findByName(*window_, "quarn_sheet_close");
  ASSERT_NE(close, nullptr);
  click(*close);
  ASSERT_TRUE(runUntil([&] { return outcome->done; }));
  EXPECT_FALSE(outcome->value.has_value());
  // Only the base page is left, so the sheet is gone from the navigator and not just out of sight.
  EXPECT_EQ(nav_->depth(), 1u);
}

TEST_F(Kit, HeaderActionWithoutTapIsDimmedAndIgnoresPresses) {
  int taps = 0;
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* on = Gtk::make_managed<HeaderAction>("add", [&] { ++taps; }, true, "New");
  auto* off = Gtk::make_managed<HeaderAction>("add", nullptr, true, "New");
  box->pack_start(*on, Gtk::PACK_SHRINK);
  box->pack_start(*off, Gtk::PACK_SHRINK);
  showWindow();
  // The action with the null callback is pressed first and must swallow the press; the one tap
  // counted then comes from the other action.
  click(*off);
  click(*on);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(on->get_allocated_width(), 44);
  EXPECT_EQ(on->get_allocated_height(), 44);
}

// The colour of a label's text as its Pango attributes set it.
std::optional<Color> foregroundOf(Gtk::Label& label) {
  // Reads the attributes from the layout the label really draws with. The list still belongs to
  // that layout and is not freed here; only the iterator made below is.
  PangoAttrList* list = pango_layout_get_attributes(label.get_layout()->gobj());
  if (!list) return std::nullopt;
  // A new iterator stands on the first range of the text and is never advanced, so this gives the
  // colour at the start of the label. That is enough for labels in a single colour.
  PangoAttrIterator* it = pango_attr_list_get_iterator(list);
  std::optional<Color> out;
  // Null when the range sets no foreground, in which case the result stays empty. The cast works
  // because a Pango colour attribute begins with the plain attribute.
  if (auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND))) {
    // Pango keeps 16 bits per channel, so the upper byte of each is taken: 0x1212 becomes 0x12.
    // Alpha is set to 0xFF, as the attribute holds none.
    out = Color(0xFF000000u | (fg->color.red >> 8) << 16 | (fg->color.green >> 8) << 8 | (fg->color.blue >> 8));
  }
  pango_attr_iterator_destroy(it);
  return out;
}

TEST_F(Kit, ControlsFollowAThemeSwitchWithoutBeingRebuilt) {
  auto* hint = place(Gtk::make_managed<QuarnHint>("A hint"));
  auto* button = place(Gtk::make_managed<QuarnButton>(
      QuarnButtonParams{.label = "Edit", .onPressed = [] {}, .variant = QuarnButtonVariant::secondary}));
  showWindow();
  // Looked up once and used again after the theme switch, so the second check reads the very same
  // label and not a newly built one.
  auto* label = dynamic_cast<Gtk::Label*>(findByName(*button, "quarn_button_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(foregroundOf(*hint), kLightTokens.inkMuted);
  EXPECT_EQ(foregroundOf(*label), kLightTokens.ink);
  ThemeHost::instance()->setMode(Brightness::dark);
  pump();
  EXPECT_EQ(foregroundOf(*hint), kDarkTokens.inkMuted);
  EXPECT_EQ(foregroundOf(*label), kDarkTokens.ink);
}

// A retry count is drawn from glyphs shaped once; it must look exactly as a
// layout of the same text would: same face, same place, same pixels.
TEST_F(Kit, DeliveryLineDrawsItsCountAsALayoutWould) {
  auto* line = place(Gtk::make_managed<DeliveryLine>());
  showWindow();
  // One, two and three digits on the same line, so each count also has to replace the narrower one
  // before it completely.
  for (const std::string count : {"#1", "#12", "#100"}) {
    line->set(Delivery::from("retrying"), "09:37", count);
    pump();
    const int w = line->get_allocated_width(), h = line->get_allocated_height();
    auto drawn = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    // Draws the widget into an image instead of the window, so its pixels can be read back without
    // anything else on the screen getting in.
    gtk_widget_draw(GTK_WIDGET(line->gobj()), Cairo::Context::create(drawn)->cobj());

    Glib::RefPtr<Pango::Layout> layout = styledLayout(*line, count, monoStyle(11, 600));
    int lw = 0, lh = 0;
    layout->get_pixel_size(lw, lh);
    auto expected = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    auto cr = Cairo::Context::create(expected);
    // The count sits at the right edge, centred in height on a whole pixel: a height of 20 with
    // text 15 tall gives 2.5, rounded to 3.
    cr->move_to(w - lw, std::round((h - lh) / 2.0));
    setSourceColor(cr, t(*line).info);
    layout->show_in_cairo_context(cr);

    // Cairo may still hold back drawing, so both surfaces are flushed before their memory is read
    // directly.
    drawn->flush();
    expected->flush();
    int differing = 0;
    for (int y = 0; y < h; ++y) {
      // Starts at the left edge of the count's box, so whatever else the line draws further left
      // is not compared.
      for (int x = w - lw; x < w; ++x) {
        // The stride is the length of a row in bytes and can be more than 4 times the width. With
        // a stride of 400, the pixel at x = 3, y = 2 starts at byte 812.
        const auto at = static_cast<std::size_t>(y * drawn->get_stride() + x * 4);
        if (std::memcmp(drawn->get_data() + at, expected->get_data() + at, 4) != 0) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << count << " in a " << lw << " px box";
  }
}

TEST_F(Kit, ReplacedContentIsFreed) {
  // Counts the widgets whose last reference went: a managed widget a
  // container lets go of lives on unless someone deletes it.
  static int freed = 0;
  // The counter is static because the weak reference takes a plain C function, which can capture
  // nothing. It is reset here so that a repeated run in one process starts from 0.
  freed = 0;
  // A weak reference does not keep the widget alive; it only reports its end, so watching does not
  // change what is measured.
  auto watch = [](Gtk::Widget* w) { g_object_weak_ref(G_OBJECT(w->gobj()), [](gpointer, GObject*) { ++freed; }, nullptr); };
  auto* box = place(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0));
  auto* first = Gtk::make_managed<Gtk::Label>("first");
  auto* second = Gtk::make_managed<Gtk::Label>("second");
  box->pack_start(*first);
  box->pack_start(*second);
  watch(first);
  watch(second);
  auto* next = Gtk::make_managed<Gtk::Label>("next");
  replaceContent(*box, next);
  // Checked without pumping: both old labels must be gone by the time replaceContent returns.
  EXPECT_EQ(freed, 2);
  ASSERT_EQ(box->get_children().size(), 1u);
  EXPECT_EQ(box->get_children().front(), next);
  // The test never shows the new label itself, so replaceContent must have done it.
  EXPECT_TRUE(next->get_visible());

  // A bin, emptied.
  auto* frame = place(Gtk::make_managed<Gtk::Frame>());
  auto* inside = Gtk::make_managed<Gtk::Label>("inside");
  frame->add(*inside);
  watch(inside);
  replaceContent(*frame);
  // The two labels from the box plus this one; the counter runs on through the test.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(frame->get_child(), nullptr);
}

// Asked at every keystroke, the work runs once per frame of the window at
// most, and the last request is never lost.
TEST_F(Kit, FrameOnceRunsAtMostOncePerFrameAndAlwaysAfterTheLastRequest) {
  auto* label = place(Gtk::make_managed<Gtk::Label>("typed"));
  showWindow();
  // Lets the window's first frames pass, so that they do not mix with those the loop below causes.
  pump(50);
  std::vector<gint64> frames;
  // Each request raises asked, and the work copies it into seen. The two are equal only if a run
  // took place after the last request.
  int asked = 0, seen = 0;
  // The priority comes to 110, level with GTK's own resizing and ahead of GDK's redraw at 120,
  // since lower numbers run first.
  FrameOnce once(*label, Glib::PRIORITY_HIGH_IDLE + 10, [&] {
    // Notes which frame each run fell in. A widget has a frame clock only once it belongs to a
    // realized window, hence showWindow first.
    frames.push_back(gdk_frame_clock_get_frame_counter(gtk_widget_get_frame_clock(GTK_WIDGET(label->gobj()))));
    seen = asked;
    // What a keystroke's pass leaves: a frame to draw.
    label->queue_resize();
  });
  // Keys faster than frames: one between every turn of the loop.
  for (int key = 0; key < 40; ++key) {
    // Raised before scheduling, so that even a run that starts at once sees its own request
    // counted.
    ++asked;
    once.schedule();
    // One turn of the loop that does not wait for events, so requests arrive far faster than
    // frames can follow.
    g_main_context_iteration(nullptr, FALSE);
  }
  // When the loop ends, the last request may still be waiting for its frame, so it is given time
  // to run.
  ASSERT_TRUE(runUntil([&] { return seen == asked; }, 3000)) << "the last keystroke was not taken";
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(frames.size(), 40u) << "keys were not gathered";
  // Frame numbers must strictly rise: 7, 8, 9 passes, while 7, 8, 8 means the work ran twice
  // within frame 8.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << "twice in one frame";
}

} // namespace
} // namespace quarn::test
