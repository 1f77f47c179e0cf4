// Every page the navigator pushes over the shell is left with Escape and
// with Alt+Left, whichever of its controls has the focus (or none), and the
// focus comes back to the shell rather than falling to nothing.
#include <functional>
#include <string>
#include <vector>

#include "lib/map/map_screen.hpp"
#include "lib/pages/page_openers.hpp"
#include "lib/screens/connections/add_connection_screen.hpp"
#include "lib/screens/connections/node_screen.hpp"
#include "lib/screens/conversations/start_conversation_screen.hpp"
#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/people/people_openers.hpp"
#include "lib/screens/setup/notices_page.hpp"
#include "lib/widgets/widget_key.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

// Pushes pages over the shell and checks where the keyboard leads: out of the page, back into the
// shell, and to the right control on opening. The fixture has the server, the store and the
// connection ready before each test, which then shows the shell itself. Navigator depth tells the
// tests where they are: 1 is the shell alone, 2 a page over it, 3 a page over that page. Opening,
// closing and focus changes may take a few turns of the main loop, so they are awaited with a time
// limit.
class PushedPages : public ShellGuiTest {
protected:
  // The base set-up comes first, as the server and the store build on it. A fatal failure here
  // keeps the test body from running, so the tests can use the store without checking it.
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    makeStore();
    ASSERT_TRUE(waitConnected());
  }
};

TEST_F(PushedPages, EscapeAndAltLeftLeaveEveryPushedPage) {
  struct Page {
    const char* name;
    // Gives openers with different parameters one signature; those that need no store ignore it.
    // The context is a widget inside the shell, from which the opener reaches the navigator.
    std::function<void(Gtk::Widget& context, QuarnProvider& store)> open;
  };
  const std::vector<Page> pages = {
      {"your networks", [](Gtk::Widget& c, QuarnProvider& s) { openNetworkManagement(c, s); }},
      {"open-source licenses", [](Gtk::Widget& c, QuarnProvider&) { openOpenSourceNotices(c, "1.1.0"); }},
      {"message requests", [](Gtk::Widget& c, QuarnProvider& s) { pushQuarantineScreen(c, s); }},
      {"my pages", [](Gtk::Widget& c, QuarnProvider& s) { openMyNomadPages(c, s); }},
      {"new message", [](Gtk::Widget& c, QuarnProvider& s) { openStartConversation(c, s, {}); }},
      {"join a network", [](Gtk::Widget& c, QuarnProvider& s) { spawn(pushJoinNetworkPage(c, s), "join page"); }},
      {"add a connection",
       [](Gtk::Widget& c, QuarnProvider& s) { Navigator::of(c).pushPage(new AddConnectionScreen(s, false)); }},
      {"a node", [](Gtk::Widget& c, QuarnProvider& s) { Navigator::of(c).pushPage(new NodeScreen(s, "Base")); }},
      {"a place on the map", [](Gtk::Widget& c, QuarnProvider& s) { map::openPageLocation(c, s, {51.5, -0.12}); }},
  };
  struct Key {
    const char* name;
    guint keyval;
    GdkModifierType mods;
  };
  // GDK_MOD1_MASK is the Alt key; Escape is sent with no modifier.
  const Key keys[] = {{"Escape", GDK_KEY_Escape, GdkModifierType(0)}, {"Alt+Left", GDK_KEY_Left, GDK_MOD1_MASK}};

  showShell(1280, 720);
  pump(300);
  for (const Page& p : pages) {
    for (const Key& k : keys) {
      // With 9 pages, 2 keys and 2 focus states this makes 36 rounds, each of which has to start
      // and end at depth 1.
      for (bool focusInside : {true, false}) {
        SCOPED_TRACE(std::string(p.name) + ", " + k.name + (focusInside ? ", focus on its first control" : ", no focus"));
        p.open(*shell, *store);
        // A page may be pushed after its opener has returned, as with the join page, which runs as
        // a spawned task. It must also be mapped, or it could not take the focus.
        ASSERT_TRUE(runUntil([&] { return nav->depth() == 2 && nav->topPage()->get_mapped(); }, 3000))
            << "the page did not open";
        pump(200);
        if (focusInside) {
          // With the focus cleared first, moving forward by Tab enters the page at its first
          // control instead of going on from wherever the focus was.
          window->unset_focus();
          nav->topPage()->child_focus(Gtk::DIR_TAB_FORWARD);
        } else {
          window->unset_focus();
        }
        // True in one of the four rounds for a page, so each page is pictured once.
        if (focusInside && k.keyval == GDK_KEY_Escape) screenshot(*window, std::string("pushed_page_") + p.name);
        pressKey(*window, k.keyval, k.mods);
        // A page that stays is recorded without ending the test; the loop below then pops it, so
        // that the next round does not start with it still open.
        EXPECT_TRUE(runUntil([&] { return nav->depth() == 1; }, 3000)) << "the page stayed";
        while (nav->depth() > 1) nav->pop();
        EXPECT_TRUE(runUntil([&] { return window->get_focus() != nullptr; }, 3000)) << "the focus fell to nothing";
        pump(100);
      }
    }
  }
}

// The join pages open where the person starts, not on "Back" above it:
// "Have an invitation?" on its first option, "Paste your invitation" on
// its field; Shift+Tab still reaches "Back".
TEST_F(PushedPages, JoinPagesOpenOnTheirFirstChoiceOrField) {
  showShell(1280, 720);
  pump(300);
  // Lets the shell take its focus first, so that it cannot do so late and draw it away from the
  // join page.
  ASSERT_TRUE(runUntil([&] { return window->get_focus() != nullptr; }, 3000));
  spawn(pushJoinNetworkPage(*shell, *store), "join page");
  ASSERT_TRUE(runUntil([&] { return nav->depth() == 2 && nav->topPage()->get_mapped(); }, 3000));
  // Gives a readable word when nothing has the focus, so the failure messages can print it without
  // a null check.
  const auto focusKey = [&] {
    Gtk::Widget* f = window->get_focus();
    return f ? quarn::widgetKey(*f) : std::string("(nothing)");
  };
  EXPECT_TRUE(runUntil([&] { return focusKey() == "join_option_paste"; }, 3000)) << focusKey();
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_TRUE(runUntil([&] { return focusKey() == "onboarding_back"; }, 3000)) << focusKey();

  Gtk::Widget* text = findByName(*window, "join_option_text");
  ASSERT_NE(text, nullptr);
  // The focus is on "Back" after Shift+Tab, so Return would leave the page; it has to move to the
  // option first.
  text->grab_focus();
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return nav->depth() == 3 && nav->topPage()->get_mapped(); }, 3000));
  // The second page must place the focus afresh, in its text field. From depth 3, the loop below
  // pops twice to return to the shell.
  EXPECT_TRUE(runUntil([&] { return focusKey() == "invitation_text_field"; }, 3000)) << focusKey();
  while (nav->depth() > 1) nav->pop();
  pump(100);
}

} // namespace
} // namespace quarn::test
