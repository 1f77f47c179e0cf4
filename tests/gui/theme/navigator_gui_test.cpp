// The window layer on a real display: pages, dialogs, sheets, menus, snack
// bars, tooltips, frame callbacks and keys.
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

// X11 after gtkmm: its macros clash with glibmm's names.
#include <atk/atk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace quarn::test {
namespace {

// Exercises the navigator's layers with real widgets, synthetic keys and clicks and, for tooltips,
// the real pointer. A test makes a navigator with a first page, shows the window and opens layers
// from a widget in it. capture turns the pending result into a record with done and value: done
// with an empty value means the layer was dismissed. Layers slide or fade, so the tests pump
// before pressing on them and wait with runUntil for results.
class WindowLayer : public ThemeGuiTest {
protected:
  // A button that closes the pop-up holding it with `value` (or nothing).
  static Gtk::Button* closer(const std::string& name, std::any value = {}) {
    auto* b = Gtk::make_managed<Gtk::Button>(name);
    b->set_name(name);
    // The pop-up is looked up from the button at the click, so the button can be made before the
    // dialog or sheet that will hold it.
    b->signal_clicked().connect([b, value]() { closePopup(*b, value); });
    return b;
  }
  Gtk::Widget& barrier() {
    auto all = findAllByName(*nav_, "quarn_barrier");
    EXPECT_FALSE(all.empty());
    // The last match belongs to the topmost layer, which matters while an earlier one is still on
    // its way out.
    return *all.back();
  }
  void pressEscape() { pressKey(*window_, GDK_KEY_Escape); }
  // Moves the real pointer over (x, y) of the widget.
  static void hover(Gtk::Widget& w, int x, int y) {
    Gtk::Widget* top = w.get_toplevel();
    int tx = 0, ty = 0, rx = 0, ry = 0;
    // The point goes from the widget to its top-level window and from there to the screen's root,
    // the coordinates XTest works in. The -1 means the screen the pointer is on.
    w.translate_coordinates(*top, x, y, tx, ty);
    gdk_window_get_root_coords(top->get_window()->gobj(), tx, ty, &rx, &ry);
    Display* d = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(w.gobj()));
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    // Without the flush the request could wait in Xlib's buffer and the pointer would not move
    // yet; the short pump then lets GTK see the motion.
    XFlush(d);
    pump(20);
  }
};

TEST_F(WindowLayer, SheetGivesItsValueAndNothingWhenDismissed) {
  makeNavigator(900, 600);
  showWindow();

  // Makes a new box for each sheet, since a widget can have only one parent.
  auto content = [](std::any value) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    box->set_size_request(-1, 200);
    box->pack_start(*closer("sheet_done", value), Gtk::PACK_SHRINK);
    return box;
  };
  auto chosen = capture(showQuarnSheet<int>(*page_, content(42)));
  pump(400);
  Gtk::Widget* sheet = findByName(*nav_, "quarn_sheet");
  ASSERT_NE(sheet, nullptr);
  // On the bottom edge, 640 wide and centred, rounded by the kit's class.
  auto rect = widgetRectIn(*sheet, *nav_);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, 640);
  // Centred in the 900 wide window: (900 - 640) / 2 = 130.
  EXPECT_EQ(rect->x, 130);
  EXPECT_EQ(rect->bottom(), 600);
  EXPECT_TRUE(sheet->get_style_context()->has_class("quarn-kit-sheet"));
  click(*findByName(*sheet, "sheet_done"));
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->value, 42);

  auto dismissed = capture(showQuarnSheet<int>(*page_, content(7)));
  pump(400);
  // The point (10, 10) is near the top left corner, well clear of the sheet, which starts at x =
  // 130 and sits on the bottom edge.
  click(barrier(), 10, 10);
  ASSERT_TRUE(runUntil([&] { return dismissed->done; }));
  EXPECT_FALSE(dismissed->value);

  auto escaped = capture(showQuarnSheet<int>(*page_, content(7)));
  pump(300);
  pressEscape();
  ASSERT_TRUE(runUntil([&] { return escaped->done; }));
  // The 7 belongs to the button inside; leaving by Escape must not hand it over.
  EXPECT_FALSE(escaped->value);
  EXPECT_FALSE(nav_->hasPopup());
}

// What the test fixture waits for before it moves the pointer.
TEST_F(WindowLayer, SettledOnlyWhileNoLayerIsComingInOrGoing) {
  makeNavigator();
  showWindow();
  auto answer = capture(showQuarnSheet<int>(*page_, Gtk::make_managed<Gtk::Label>("Sheet")));
  // Read without pumping, so the entry transition has not had time to finish.
  EXPECT_FALSE(nav_->settled());
  ASSERT_TRUE(runUntil([&] { return nav_->settled(); }, 2000));
  EXPECT_TRUE(nav_->hasPopup());
  nav_->pop();
  // The route is gone at once; its layer still slides out.
  EXPECT_FALSE(nav_->hasPopup());
  EXPECT_FALSE(nav_->settled());
  ASSERT_TRUE(runUntil([&] { return nav_->settled(); }, 2000));
  EXPECT_TRUE(answer->done);
}

TEST_F(WindowLayer, NonDismissibleDialogIgnoresTheBarrierAndEscape) {
  makeNavigator();
  showWindow();
  auto answer = capture(showQuarnDialog<bool>(
      *page_, alertDialog({.title = "Unlock failed", .body = "Try again?", .actions = {closer("dialog_ok", true)}}),
      {.barrierDismissible = false}));
  pump(300);
  click(barrier(), 5, 5);
  pressEscape();
  pump(200);
  // Neither the press nor Escape may resolve the dialog; its own button still can, as the click
  // below shows.
  EXPECT_FALSE(answer->done);
  EXPECT_TRUE(nav_->hasPopup());
  click(*findByName(*nav_, "dialog_ok"));
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, true);

  // A dismissible one closes with nothing on either.
  for (int way = 0; way < 2; ++way) {
    auto dismissed = capture(showQuarnDialog<bool>(*page_, alertDialog({.title = "Sure?", .actions = {closer("ok", true)}})));
    pump(300);
    if (way == 0) {
      click(barrier(), 5, 5);
    } else {
      pressEscape();
    }
    ASSERT_TRUE(runUntil([&] { return dismissed->done; })) << way;
    EXPECT_FALSE(dismissed->value);
  }
}

TEST_F(WindowLayer, PressesOnTheDialogItselfDoNotDismissIt) {
  makeNavigator();
  showWindow();
  auto answer = capture(showQuarnDialog<bool>(
      *page_, alertDialog({.title = "Title", .body = "A body long enough to press on.", .actions = {closer("ok", true)}})));
  pump(300);
  click(*findByName(*nav_, "quarn_dialog_body"));
  // Just inside the dialog's corner, so the press lands on its edge and not on the text. It must
  // not fall through to the barrier either.
  click(*findByName(*nav_, "quarn_dialog"), 3, 3);
  pump(100);
  EXPECT_FALSE(answer->done);
  EXPECT_TRUE(nav_->hasPopup());
}

TEST_F(WindowLayer, PageIsNotCurrentWhileAPopupIsOpen) {
  makeNavigator();
  showWindow();
  EXPECT_TRUE(nav_->isCurrent(*page_));
  EXPECT_FALSE(nav_->pop()); // the first page stays

  auto dialog = capture(showQuarnDialog<bool>(*page_, alertDialog({.title = "Open", .actions = {closer("ok", true)}})));
  pump(50);
  EXPECT_FALSE(nav_->isCurrent(*page_));
  // Any widget inside a route can be asked about, not just its root, so code within a dialog can
  // tell whether it is on top.
  EXPECT_TRUE(nav_->isCurrent(*findByName(*nav_, "ok")));
  click(*findByName(*nav_, "ok"));
  ASSERT_TRUE(runUntil([&] { return dialog->done; }));
  EXPECT_TRUE(nav_->isCurrent(*page_));

  // A pushed page gives its value back when it is closed.
  auto* second = Gtk::make_managed<Gtk::Box>();
  auto* inner = Gtk::make_managed<Gtk::Label>("second");
  second->pack_start(*inner);
  auto result = capture(nav_->push<std::string>(second));
  pump(50);
  EXPECT_FALSE(nav_->isCurrent(*page_));
  EXPECT_TRUE(nav_->isCurrent(*inner));
  EXPECT_EQ(nav_->topPage(), second);
  // The route is found from a label inside the page. The value is wrapped as std::string, because
  // a bare literal would arrive as a const char* and not as the type the push asked for.
  EXPECT_TRUE(nav_->closeRoute(*inner, std::string("picked")));
  ASSERT_TRUE(runUntil([&] { return result->done; }));
  EXPECT_EQ(result->value, "picked");
  EXPECT_TRUE(nav_->isCurrent(*page_));
  // Only the first page is left, the one pop refused to remove above.
  EXPECT_EQ(nav_->depth(), 1u);
}

// A press just after a page is pushed, while the page below still fades
// out, is the new page's, even when the page below puts up a control of its
// own meanwhile (an overlay's child window lands over every page).
TEST_F(WindowLayer, APressDuringThePageFadeReachesTheNewPage) {
  makeNavigator();
  int below = 0, above = 0;
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->add(*Gtk::make_managed<Gtk::Label>("First page"));
  page_->pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
  showWindow();
  auto* next = Gtk::make_managed<Gtk::Button>("Above");
  next->signal_clicked().connect([&] { ++above; });
  nav_->pushPage(next);
  // The window was shown before this button existed, so it needs a show of its own.
  next->show();
  auto* late = Gtk::make_managed<Gtk::Button>("Below");
  late->signal_clicked().connect([&] { ++below; });
  // Added after the new page was pushed, so its child window could end up above that page and take
  // the press.
  overlay->add_overlay(*late);
  late->show();
  // A few frames into the 150 ms fade.
  pump(40);
  click(*next);
  EXPECT_EQ(above, 1);
  EXPECT_EQ(below, 0);
  // Back on the first page, it takes presses again.
  nav_->pop();
  // Twice the length of the fade, so the first page is fully back before it is pressed.
  pump(300);
  click(*late);
  // Exactly one: the press during the fade did not count, and this one did.
  EXPECT_EQ(below, 1);
}

// Puts a sheet on top of a second page, so that two waiting results must be completed by a single
// call.
TEST_F(WindowLayer, ReplaceAllResolvesEveryRouteWithNothing) {
  makeNavigator();
  showWindow();
  auto page = capture(nav_->push<int>(Gtk::make_managed<Gtk::Label>("two")));
  auto sheet = capture(showQuarnSheet<int>(*nav_->topPage(), Gtk::make_managed<Gtk::Label>("sheet")));
  pump(50);
  auto* fresh = Gtk::make_managed<Gtk::Label>("fresh");
  nav_->replaceAll(fresh);
  ASSERT_TRUE(runUntil([&] { return page->done && sheet->done; }));
  EXPECT_FALSE(page->value);
  EXPECT_FALSE(sheet->value);
  // The fresh page takes the place of the whole stack, so the depth is one and not two.
  EXPECT_EQ(nav_->depth(), 1u);
  EXPECT_TRUE(nav_->isCurrent(*fresh));
  EXPECT_FALSE(nav_->hasPopup());
}

TEST_F(WindowLayer, MenuSitsUnderItsAnchorAndSkipsDisabledEntries) {
  makeNavigator(800, 600);
  auto* bar = Gtk::make_managed<Gtk::Box>();
  auto* more = Gtk::make_managed<Gtk::Button>("More");
  more->set_margin_end(20);
  more->set_margin_top(10);
  bar->pack_end(*more, Gtk::PACK_SHRINK);
  page_->pack_start(*bar, Gtk::PACK_SHRINK);
  showWindow();

  auto items = [] {
    return std::vector<QuarnMenuItem<int>>{{.value = 1, .label = "Mark read", .key = "menu_read"},
                                           {.value = 2, .label = "Off", .enabled = false, .key = "menu_off"}};
  };
  auto chosen = capture(showQuarnMenu<int>(*more, items()));
  pump(300);
  Gtk::Widget* menu = findByName(*nav_, "quarn_menu");
  ASSERT_NE(menu, nullptr);
  const Rect anchor = *widgetRectIn(*more, *nav_);
  const Rect placed = *widgetRectIn(*menu, *nav_);
  EXPECT_EQ(placed.right(), anchor.right());
  // The menu's right edge lines up with the button's by default, and it hangs 4 pixels below.
  EXPECT_EQ(placed.y, anchor.bottom() + 4);
  EXPECT_GE(placed.width, 112);
  EXPECT_LE(placed.width, 280);
  click(*findByName(*menu, "menu_off"));
  pump(100);
  // A press on the disabled entry neither chooses it nor closes the menu.
  EXPECT_FALSE(chosen->done);
  click(*findByName(*menu, "menu_read"));
  ASSERT_TRUE(runUntil([&] { return chosen->done; }));
  EXPECT_EQ(chosen->value, 1);

  // Left edges lined up, and a press outside closes with nothing.
  auto left = capture(showQuarnMenu<int>(*more, items(), {.align = MenuAlign::leftEdges}));
  pump(300);
  // Lined up on the left, the menu would run off the window, so its x is capped to keep 8 pixels
  // free at the right. A menu 112 wide could start at 680 at most: 800 - 8 - 112.
  EXPECT_EQ(widgetRectIn(*findAllByName(*nav_, "quarn_menu").back(), *nav_)->x,
            std::min(anchor.x, 800 - 8 - placed.width));
  click(*findAllByName(*nav_, "quarn_menu_barrier").back(), 10, 500);
  ASSERT_TRUE(runUntil([&] { return left->done; }));
  EXPECT_FALSE(left->value);

  // An object key whose widget is not laid out opens nothing.
  KeyRef hidden("hidden");
  auto* notShown = Gtk::make_managed<Gtk::Button>("x");
  // Keeps a later show_all from laying the button out, so the key stays attached to a widget
  // without a rectangle.
  notShown->set_no_show_all(true);
  bar->pack_start(*notShown);
  hidden.attach(*notShown);
  auto none = capture(showQuarnMenu<int>(hidden, items()));
  // The result still has to complete, or a caller waiting for the menu would never go on.
  ASSERT_TRUE(runUntil([&] { return none->done; }));
  EXPECT_FALSE(none->value);
  EXPECT_FALSE(nav_->hasPopup());
}

TEST_F(WindowLayer, ReplacingSnackBarRemovesTheShowingOneAtOnce) {
  makeNavigator();
  showWindow();
  // Each way of finding no text gives its own marker, so a failed check tells whether the layer,
  // the bar or the label was absent.
  auto text = [&]() -> std::string {
    Gtk::Widget* layer = findByName(*nav_, "quarn_snack_layer");
    if (!layer || !layer->get_visible()) return "<none>";
    std::vector<Gtk::Widget*> labels;
    auto* box = dynamic_cast<Gtk::Container*>(findByName(*layer, "quarn_snack_bar"));
    if (!box) return "<no bar>";
    for (Gtk::Widget* c : box->get_children()) {
      if (auto* l = dynamic_cast<Gtk::Label*>(c)) return l->get_text();
    }
    return "<no text>";
  };
  showSnackBar(*page_, {.text = "first"});
  showSnackBar(*page_, {.text = "second"});
  pump(50);
  // A plain call queues, so "second" waits behind "first".
  EXPECT_EQ(text(), "first");
  showSnackBar(*page_, {.text = "Attachments are available in direct conversations only."}, SnackMode::replace);
  pump(50);
  EXPECT_EQ(text(), "second"); // "first" went at once; the queued one keeps its turn
  removeCurrentSnackBar(*page_);
  pump(50);
  // Replacing took away only the showing bar. The new text had joined the queue behind "second"
  // and comes up once that is removed.
  EXPECT_EQ(text(), "Attachments are available in direct conversations only.");
  // Floating along the bottom, inset from the edges.
  Gtk::Widget* bar = findByName(*nav_, "quarn_snack_bar");
  const Rect r = *widgetRectIn(*bar, *nav_);
  EXPECT_EQ(r.x, 15);
  EXPECT_EQ(r.bottom(), 600 - 10);

  int undone = 0;
  // The queue is empty by now, so replacing the showing bar brings this one up directly.
  showSnackBar(*page_, {.text = "Deleted", .actionLabel = "Undo", .onAction = [&] { ++undone; }}, SnackMode::replace);
  pump(50);
  click(*findByName(*nav_, "quarn_snack_bar_action"));
  EXPECT_EQ(undone, 1);
}

TEST_F(WindowLayer, ThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  makeNavigator();
  showWindow();
  auto* boom = Gtk::make_managed<Gtk::Button>("Boom");
  boom->set_name("boom");
  boom->signal_clicked().connect([]() { throw std::runtime_error("confirm handler failed"); });
  auto answer = capture(showQuarnDialog<bool>(*page_, alertDialog({.title = "T", .actions = {boom, closer("ok", true)}})));
  pump(300);
  // Capture starts before the click so that the logged exception falls inside it.
  ConsoleCapture log;
  click(*boom);
  EXPECT_TRUE(log.contains("confirm handler failed"));
  // The same dialog must still answer after one of its handlers threw.
  click(*findByName(*nav_, "ok"));
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->value, true);

  bool ran = false;
  afterFrame(*page_, [] { throw std::runtime_error("frame callback failed"); });
  // Registered after the throwing callback, so it runs only if that exception does not stop the
  // others.
  afterFrame(*page_, [&] { ran = true; });
  // Asks for a redraw, so that there is a frame for the callbacks to follow.
  page_->queue_draw();
  ASSERT_TRUE(runUntil([&] { return ran; }));
  EXPECT_TRUE(log.contains("frame callback failed"));
}

TEST_F(WindowLayer, FocusStaysInsideTheDialogAndComesBack) {
  makeNavigator();
  auto* field = Gtk::make_managed<Gtk::Entry>();
  page_->pack_start(*field, Gtk::PACK_SHRINK);
  page_->pack_start(*Gtk::make_managed<Gtk::Button>("page button"), Gtk::PACK_SHRINK);
  showWindow();
  // The field must hold the focus before the dialog opens, as that is where it has to return.
  field->grab_focus();
  auto answer = capture(showQuarnDialog<bool>(
      *page_, alertDialog({.title = "T", .actions = {closer("cancel"), closer("ok", true)}})));
  pump(300);
  Gtk::Widget* dialog = findByName(*nav_, "quarn_dialog");
  // The check comes before each Tab, so it covers the starting focus and where the first four Tabs
  // land. With two buttons, that is enough to go past the last one.
  for (int i = 0; i < 5; ++i) {
    Gtk::Widget* focus = window_->get_focus();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->is_ancestor(*dialog)) << "focus left the dialog after " << i << " tabs";
    pressKey(*window_, GDK_KEY_Tab);
  }
  pressEscape();
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  EXPECT_EQ(window_->get_focus(), field);
}

TEST_F(WindowLayer, TooltipShowsAfterTheRestAndHidesOnLeave) {
  makeNavigator();
  auto* action = Gtk::make_managed<Gtk::Button>("?");
  action->set_halign(Gtk::ALIGN_START);
  action->set_margin_start(300);
  page_->pack_start(*action, Gtk::PACK_SHRINK);
  setQuarnTooltip(*action, "Attachments and send priority");
  showWindow();
  // The tooltip's text also becomes the widget's accessible description, available before the tip
  // is ever shown.
  EXPECT_STREQ(atk_object_get_description(gtk_widget_get_accessible(GTK_WIDGET(action->gobj()))), "Attachments and send priority");
  // Parks the pointer on the page first, so that the next move really enters the button.
  hover(*page_, 400, 400);
  hover(*action, 5, 5);
  pump(200);
  // After 200 ms of rest the tip must still be hidden; it may appear only later, within the wait
  // below.
  EXPECT_FALSE(nav_->tooltipShown());
  ASSERT_TRUE(runUntil([&] { return nav_->tooltipShown(); }, 2000));
  pump(50);
  Gtk::Widget* tip = findByName(*nav_, "quarn_tooltip");
  ASSERT_NE(tip, nullptr);
  const auto tipRect = widgetRectIn(*tip, *nav_);
  const auto target = widgetRectIn(*action, *nav_);
  ASSERT_TRUE(tipRect && target);
  // The tip's top is 24 pixels below the button's middle. For a button at y = 0 and 34 high that
  // gives 17 + 24 = 41.
  EXPECT_EQ(tipRect->y, target->y + std::floor(target->height / 2) + 24);
  // Centred under the button, with one pixel allowed for rounding.
  EXPECT_NEAR(tipRect->x + tipRect->width / 2, target->x + target->width / 2, 1);
  hover(*page_, 400, 400);
  ASSERT_TRUE(runUntil([&] { return !nav_->tooltipShown(); }, 1000));
}

TEST_F(WindowLayer, AfterFrameRunsOnceAndNotForAGoneWidget) {
  makeNavigator();
  showWindow();
  int runs = 0;
  afterFrame(*page_, [&] { ++runs; });
  ASSERT_TRUE(runUntil([&] { return runs == 1; }));
  // Forces another frame, in which a callback that had stayed registered would run a second time.
  page_->queue_draw();
  pump(100);
  EXPECT_EQ(runs, 1);

  bool ranForGone = false;
  auto* doomed = Gtk::make_managed<Gtk::Label>("doomed");
  page_->pack_start(*doomed);
  doomed->show();
  pump(30);
  // The handle is taken while the label exists, as it could not be asked for after the delete.
  const WeakLife life = widgetLife(*doomed);
  afterFrame(*doomed, [&] { ranForGone = true; });
  delete doomed;
  EXPECT_FALSE(life.alive());
  // Draws the frame the pending callback was waiting for; with its widget gone, it must be
  // dropped.
  page_->queue_draw();
  pump(150);
  EXPECT_FALSE(ranForGone);
}

TEST_F(WindowLayer, KeysNameWidgetsAndKeyRefsReportRectangles) {
  makeNavigator();
  auto* item = Gtk::make_managed<Gtk::Button>("Chats");
  item->set_margin_start(30);
  item->set_margin_top(40);
  item->set_halign(Gtk::ALIGN_START);
  setKey(*item, "nav_item_0");
  page_->pack_start(*item, Gtk::PACK_SHRINK);
  KeyRef key("nav 0");
  // Copies share one attachment: the widget is attached through key and read through copy.
  KeyRef copy = key;
  EXPECT_FALSE(copy.rectInWindow()); // nothing attached
  key.attach(*item);
  EXPECT_FALSE(copy.rectInWindow()); // not shown yet
  showWindow();
  EXPECT_EQ(findByName(*window_, "nav_item_0"), item);
  // setKey sets the widget name and the accessible id together, so both lookups find the item.
  EXPECT_STREQ(atk_object_get_accessible_id(gtk_widget_get_accessible(GTK_WIDGET(item->gobj()))), "nav_item_0");
  auto r = copy.rectInWindow();
  ASSERT_TRUE(r);
  // The item is the first thing on the page, so its margins of 30 and 40 are its position in the
  // window.
  EXPECT_EQ(r->x, 30);
  EXPECT_EQ(r->y, 40);
  EXPECT_EQ(r->width, item->get_allocated_width());
  delete item;
  // A key does not keep its widget alive; after the delete its copies report null and no
  // rectangle.
  EXPECT_EQ(copy.widget(), nullptr);
  EXPECT_FALSE(copy.rectInWindow());
}

} // namespace
} // namespace quarn::test
