// Where the keyboard focus goes when what held it goes, how dialogs and
// sheets are named, and the keys that leave a pushed page: the window
// layer's rules, for every screen at once.
#include <atk/atk.h>

#include <algorithm>

#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/page_keys.hpp"
#include "lib/widgets/sheets.hpp"
#include "tests/gui/theme/theme_fixture.hpp"
#include "tests/support/gui_access_audit.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

class KitFocus : public ThemeGuiTest {
public:
  Gtk::Button* button(Gtk::Box& box, const std::string& key) {
    auto* b = Gtk::make_managed<Gtk::Button>(key);
    setKey(*b, key);
    box.pack_start(*b, Gtk::PACK_SHRINK);
    b->show();
    return b;
  }

protected:
  std::string focusedKey() const {
    Gtk::Widget* f = window_->get_focus();
    return f ? quarn::widgetKey(*f) : std::string("(nothing)");
  }

  // The names of the dialogs and sheets a screen reader meets now.
  std::vector<std::string> dialogNames() {
    AccessTreeAudit audit("window");
    audit.walk(*window_);
    return audit.dialogNames();
  }
};

// The accessible object of a layer is made as soon as the layer joins a tree
// that is being read, before its content shows; the name must still be the
// title a person sees, and follow it when the content moves to another step.
TEST_F(KitFocus, DialogsAndSheetsAreNamedByTheTitleTheyShow) {
  makeNavigator(800, 600);
  showWindow();
  ASSERT_TRUE(dialogNames().empty()); // the tree is read (and made) first

  spawn(showQuarnDialog<bool>(*page_, alertDialog({.title = "Leave network?", .body = "You can join again."})),
        "test dialog");
  ASSERT_TRUE(runUntil([&] { return nav_->hasPopup() && nav_->settled(); }));
  pump(50);
  EXPECT_EQ(dialogNames(), std::vector<std::string>{"Leave network?"});
  nav_->pop();
  ASSERT_TRUE(runUntil([&] { return nav_->settled() && findByName(*nav_, "quarn_barrier") == nullptr; }));

  // A sheet of the screens' own making: its first line is its title.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* title = Gtk::make_managed<Gtk::Label>("Block for how long?");
  column->pack_start(*title, Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<Gtk::Button>("One hour"), Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(*page_, column, {.key = "block_duration_sheet"}), "test sheet");
  ASSERT_TRUE(runUntil([&] { return nav_->hasPopup() && nav_->settled(); }));
  pump(50);
  EXPECT_EQ(dialogNames(), std::vector<std::string>{"Block for how long?"});
  screenshot(*window_, "kit_focus_named_sheet");

  // The sheet moves on to its next step.
  title->set_text("Blocked until 14:00");
  column->pack_start(*Gtk::make_managed<Gtk::Label>("You can unblock them in People."), Gtk::PACK_SHRINK);
  column->show_all();
  pump(100);
  EXPECT_EQ(dialogNames(), std::vector<std::string>{"Blocked until 14:00"});
}

// A control that goes while it holds the focus hands it on: to a control
// with its key when it was rebuilt, else to the next control at or after its
// place, to the one before it at the end of the list, and to the list itself
// when nothing in it is left.
TEST_F(KitFocus, TheFocusMovesToTheReplacementOrTheNearestNeighbour) {
  struct Case {
    const char* name;
    const char* focused;
    std::function<void(Gtk::Box&, KitFocus&)> change;
    const char* expected;
  };
  const std::vector<Case> cases = {
      // In another order, so that the place it held now holds another card.
      {"rebuilt with its key", "card_2",
       [](Gtk::Box& list, KitFocus& t) {
         for (Gtk::Widget* c : list.get_children()) delete c;
         for (const char* k : {"card_3", "card_1", "card_2"}) t.button(list, k);
       },
       "card_2"},
      {"removed: the next card", "card_2",
       [](Gtk::Box& list, KitFocus&) { delete findByName(list, "card_2"); }, "card_3"},
      {"the last removed: the one before", "card_3",
       [](Gtk::Box& list, KitFocus&) { delete findByName(list, "card_3"); }, "card_2"},
      {"hidden: the next card", "card_1",
       [](Gtk::Box& list, KitFocus&) { findByName(list, "card_1")->hide(); }, "card_2"},
      {"every card gone: the list", "card_1",
       [](Gtk::Box& list, KitFocus&) {
         for (Gtk::Widget* c : list.get_children()) delete c;
       },
       "card_list"},
  };
  makeNavigator(800, 600);
  button(*page_, "above");
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  setKey(*list, "card_list");
  page_->pack_start(*list, Gtk::PACK_SHRINK);
  button(*page_, "below");
  showWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Gtk::Widget* w : list->get_children()) delete w;
    list->set_can_focus(std::string(c.expected) == "card_list");
    for (const char* k : {"card_1", "card_2", "card_3"}) button(*list, k);
    pump();
    findByName(*list, c.focused)->grab_focus();
    ASSERT_EQ(focusedKey(), c.focused);
    c.change(*list, *this);
    ASSERT_TRUE(runUntil([&] { return window_->get_focus() != nullptr; }, 2000)) << "the focus fell to nothing";
    EXPECT_EQ(focusedKey(), c.expected);
  }
}

// A dialog gives the focus back to the control that opened it, or to the
// control of its key when a store change rebuilt it while the dialog was
// open; when that control went meanwhile (the action removed it), or nothing
// had the focus (a sheet the screen opened by itself), the screen's first
// control has it.
TEST_F(KitFocus, AClosedDialogGivesTheFocusToItsOpenerOrTheScreensFirstControl) {
  makeNavigator(800, 600);
  auto* first = button(*page_, "first_control");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  page_->pack_start(*row, Gtk::PACK_SHRINK);
  auto* opener = button(*row, "opener");
  showWindow();

  auto open = [&] {
    spawn(showQuarnDialog<bool>(*page_, alertDialog({.title = "Block Dara?", .body = "They can't reach you."})),
          "test dialog");
    ASSERT_TRUE(runUntil([&] { return nav_->hasPopup() && nav_->settled(); }));
  };
  opener->grab_focus();
  open();
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), opener);

  opener->grab_focus();
  open();
  delete opener;
  opener = button(*row, "opener");
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), opener) << "rebuilt while the dialog was open";

  opener->grab_focus();
  open();
  delete opener; // the action took its control away
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), first);
  ASSERT_TRUE(runUntil([&] { return findByName(*nav_, "quarn_barrier") == nullptr; }));
  EXPECT_EQ(window_->get_focus(), first);

  window_->unset_focus();
  open();
  pressKey(*window_, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav_->hasPopup(); }));
  EXPECT_EQ(window_->get_focus(), first);
}

TEST_F(KitFocus, AScreenOpenedForTypingFocusesItsField) {
  makeNavigator(800, 600);
  button(*page_, "first_control");
  showWindow();
  auto* screen = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  button(*screen, "back");
  auto* field = Gtk::make_managed<Gtk::Entry>();
  setKey(*field, "composer_field");
  screen->pack_start(*field, Gtk::PACK_SHRINK);
  focusWhenShown(*field);
  nav_->pushPage(screen);
  ASSERT_TRUE(runUntil([&] { return field->get_mapped(); }));
  EXPECT_EQ(window_->get_focus(), field);
  typeKeys(*window_, "hi");
  EXPECT_EQ(field->get_text(), "hi");
}

// Escape and Alt+Left leave any pushed page that gives them no meaning of
// its own; a page that does keeps it; a guarded page asks its guard; the
// first page stays.
TEST_F(KitFocus, EscapeAndAltLeftLeaveAPushedPage) {
  makeNavigator(800, 600);
  button(*page_, "first_control");
  showWindow();
  struct Key {
    const char* name;
    guint keyval;
    GdkModifierType mods;
  };
  const Key keys[] = {{"Escape", GDK_KEY_Escape, GdkModifierType(0)}, {"Alt+Left", GDK_KEY_Left, GDK_MOD1_MASK}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    // A plain page, with its control focused or with nothing focused.
    for (bool focused : {true, false}) {
      auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      Gtk::Button* b = button(*page, "page_control");
      nav_->pushPage(page);
      pump();
      if (focused) {
        b->grab_focus();
      } else {
        window_->unset_focus();
      }
      pressKey(*window_, k.keyval, k.mods);
      EXPECT_TRUE(runUntil([&] { return nav_->depth() == 1; }, 2000)) << (focused ? "focused" : "no focus");
    }
    // A page whose own handler takes the key.
    int own = 0;
    auto* browser = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    button(*browser, "browser_control");
    followPageKeys(*browser, [&own, k](GdkEventKey* event) {
      if (event->keyval != k.keyval) return false; // (Alt on its own comes first)
      ++own;
      return true;
    });
    nav_->pushPage(browser);
    pump();
    pressKey(*window_, k.keyval, k.mods);
    pump();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(nav_->depth(), 2u);
    nav_->pop();
    pump();
    // A guarded page.
    int asked = 0;
    bool allow = false;
    auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    button(*form, "form_control");
    nav_->pushPage(form);
    nav_->setBackGuard(*form, [&] {
      ++asked;
      return allow;
    });
    pump();
    pressKey(*window_, k.keyval, k.mods);
    pump();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(nav_->depth(), 2u);
    allow = true;
    pressKey(*window_, k.keyval, k.mods);
    EXPECT_TRUE(runUntil([&] { return nav_->depth() == 1; }, 2000));
    // The first page stays.
    pressKey(*window_, k.keyval, k.mods);
    pump();
    EXPECT_EQ(nav_->depth(), 1u);
  }
  // With another modifier the keys are not the back gesture, on any page.
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  Gtk::Button* control = button(*page, "page_control");
  nav_->pushPage(page);
  pump();
  control->grab_focus();
  for (const Key& k : {Key{"Shift+Escape", GDK_KEY_Escape, GDK_SHIFT_MASK},
                       Key{"Ctrl+Alt+Left", GDK_KEY_Left, GdkModifierType(GDK_CONTROL_MASK | GDK_MOD1_MASK)}}) {
    pressKey(*window_, k.keyval, k.mods);
    pump();
    EXPECT_EQ(nav_->depth(), 2u) << k.name;
  }
}

} // namespace
} // namespace quarn::test
