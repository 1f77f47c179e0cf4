// The five-tab shell in a real window: layout by width and the back action,
// tab selection and the open conversation, tab visibility through the life
// cycle, notification taps, the one-time offers, SOS, and screenshots.
#include "lib/screens/sos_armed_overlay.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/tab_visibility.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

// Drives the five-tab shell in a real window, over a store connected to an in-process back end.
// SetUp stops once the link is up, and each test then opens its own shell, so window, nav and
// shell are null until it does. Keys, clicks, life-cycle events and notification taps go in. The
// checks read back the selected tab, the mapped navigation items and what the fake conversations
// screen recorded. Most reactions arrive through the main loop, so the tests pump, or wait with
// runUntil, before they look.
class AppShellGui : public ShellGuiTest {
protected:
  // The server has to run before the store is made, because the store's link takes its port and
  // token file from it. Waiting for the connection lets each test start without the lost-link
  // banner.
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    makeStore();
    ASSERT_TRUE(waitConnected());
  }

  // Reads the flags as they are at the call, in tab order, so one comparison covers both the
  // selected tab and the four that must be off.
  std::array<bool, 5> visibility() {
    std::array<bool, 5> out{};
    for (int i = 0; i < 5; ++i) out[static_cast<std::size_t>(i)] = shell->tabOnScreen(i).value();
    return out;
  }

  // Needs a shell on screen, since the screen factory sets comms while the shell is built. It
  // calls setOpen directly, which adds nothing to calls, so that list holds only what the shell
  // itself asked for.
  void openConversation() {
    ASSERT_NE(comms, nullptr);
    comms->setOpen(true);
    pump(60);
  }
};

// Walks one shell down through its layouts. The conversation opened at 900 is still open when the
// window reaches 899, which is what gives the first Escape there something to close.
TEST_F(AppShellGui, WidthDecidesRailBarAndWhatBackDoes) {
  showShell(900);
  openConversation();

  // 900: the rail; back leaves the shell alone (nothing to close).
  resizeTo(900);
  EXPECT_TRUE(mapped(shell->navItem(0, true)));
  EXPECT_FALSE(mapped(shell->navItem(0, false)));
  pressKey(*window, GDK_KEY_Escape);
  pump(30);
  EXPECT_TRUE(comms->threadOpen) << "wide windows keep the conversation on back";

  // 899: the bottom bar, and back closes the conversation first.
  resizeTo(899);
  EXPECT_FALSE(mapped(shell->navItem(0, true)));
  EXPECT_TRUE(mapped(shell->navItem(0, false)));
  pressKey(*window, GDK_KEY_Escape);
  pump(30);
  EXPECT_FALSE(comms->threadOpen);
  openConversation();
  // Escape has just closed the thread, so it was opened again to give this second key something to
  // close.
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  pump(30);
  EXPECT_FALSE(comms->threadOpen) << "Alt+Left goes back too";

  // 699: the open conversation takes the full height.
  openConversation();
  resizeTo(699);
  // Neither form of the item may be mapped: the rail is gone below 900, and the bar gives its room
  // to the open thread.
  EXPECT_FALSE(mapped(shell->navItem(0, false)));
  EXPECT_FALSE(mapped(shell->navItem(0, true)));
  pressKey(*window, GDK_KEY_Escape);
  pump(60);
  EXPECT_FALSE(comms->threadOpen);
  EXPECT_TRUE(mapped(shell->navItem(0, false))) << "the bar returns once the conversation is closed";
}

// Rings are for the keyboard: a destination clicked with the mouse shows
// none, even after keys were used, and the next key brings them back.
TEST_F(AppShellGui, ARailItemClickedWithThePointerShowsNoFocusRing) {
  showShell(1000);
  Gtk::Widget* people = shell->navItem(2, true);
  ASSERT_TRUE(mapped(people));
  pressKey(*window, GDK_KEY_Tab);
  pump(60);
  // Rings must be on at this point, or finding them off after the click would prove nothing.
  ASSERT_TRUE(window->get_focus_visible());
  click(*people);
  pump(100);
  // Focus and its ring are separate in GTK: the click moves the first to the item and turns the
  // second off.
  EXPECT_EQ(window->get_focus(), people) << "the press still takes the focus along";
  EXPECT_FALSE(window->get_focus_visible());
  EXPECT_FALSE(people->has_visible_focus());
  screenshot(*window, "shell_rail_clicked");
  pressKey(*window, GDK_KEY_Tab);
  pump(60);
  ASSERT_NE(window->get_focus(), nullptr);
  EXPECT_TRUE(window->get_focus()->has_visible_focus());
}

// At 800 wide, back would close the conversation if it reached the shell, so a thread that stays
// open shows that the dialog took the key.
TEST_F(AppShellGui, BackIsLeftToADialogAboveTheShell) {
  showShell(800);
  openConversation();
  auto* body = Gtk::make_managed<Gtk::Label>("dialog");
  openDialog(*shell, body, {.barrierDismissible = true});
  pump(250);
  pressKey(*window, GDK_KEY_Escape);
  pump(250);
  EXPECT_TRUE(comms->threadOpen) << "Escape closed the dialog, not the conversation";
  EXPECT_FALSE(nav->hasPopup());
}

TEST_F(AppShellGui, RetappingChatsClosesTheThreadWhileOtherTabsKeepIt) {
  showShell(1000);
  openConversation();
  click(*shell->navItem(2, true));
  pump(60);
  // Leaving Chats and coming back must not touch the thread. Only a click on Chats while it is
  // already selected closes it.
  EXPECT_EQ(shell->tab(), 2);
  EXPECT_TRUE(comms->threadOpen);
  click(*shell->navItem(0, true));
  pump(60);
  EXPECT_EQ(shell->tab(), 0);
  EXPECT_TRUE(comms->threadOpen) << "coming back to Chats keeps the conversation";
  click(*shell->navItem(0, true));
  pump(60);
  EXPECT_FALSE(comms->threadOpen);
  // One entry proves that the two earlier tab changes sent nothing: opening went round the list,
  // and only the last click added "close".
  EXPECT_EQ(comms->calls, std::vector<std::string>{"close"});
  // Screens are built on first selection and kept.
  EXPECT_NE(shell->tabScreen(2), nullptr);
  // Tab 2 was clicked above and so has a screen, while tab 3 was never selected and must still
  // have none.
  EXPECT_EQ(shell->tabScreen(3), nullptr);
}

TEST_F(AppShellGui, GoingToTheBackgroundHidesEveryTabAndReturningShowsOnlyTheSelected) {
  showShell(1000);
  click(*shell->navItem(1, true));
  pump(60);
  EXPECT_EQ(visibility(), (std::array<bool, 5>{false, true, false, false, false}));
  Gtk::Widget* map = shell->tabScreen(1);
  ASSERT_NE(map, nullptr);
  // The same state is read from inside the tab's own widget, which is how a screen can learn that
  // it is hidden.
  EXPECT_TRUE(TabVisibility::of(*map));

  lifecycle.emit(engine::WindowEvent::hidden);
  // The loop is not pumped after the event, so the flags must change within emit itself. The empty
  // braces stand for five times false.
  EXPECT_EQ(visibility(), (std::array<bool, 5>{}));
  EXPECT_FALSE(TabVisibility::of(*map));
  lifecycle.emit(engine::WindowEvent::restored);
  EXPECT_EQ(visibility(), (std::array<bool, 5>{})) << "shown again but not yet in the foreground";
  lifecycle.emit(engine::WindowEvent::focused);
  EXPECT_EQ(visibility(), (std::array<bool, 5>{false, true, false, false, false}));
}

TEST_F(AppShellGui, NotificationTapsOpenTheConversation) {
  showShell(1000);
  // Starting from tab 3 makes the jump to Chats visible; from tab 0 the check on the tab would
  // pass without any change.
  click(*shell->navItem(3, true));
  pump(60);
  ASSERT_EQ(shell->tab(), 3);
  ASSERT_NE(comms, nullptr);

  // The tap handler is installed after the first frame.
  shown->activate("group:g1");
  ASSERT_TRUE(runUntil([&] { return !comms->calls.empty(); }, 3000));
  EXPECT_EQ(shell->tab(), 0);
  EXPECT_EQ(comms->calls, std::vector<std::string>{"group:g1"});

  click(*shell->navItem(4, true));
  pump(60);
  // An unknown kind, a group without an id and an id without a kind. None may reach the screen, as
  // the next wait needs exactly two calls: "group:g1" and "peer:abc".
  for (const char* ignored : {"foo:x", "group:", ":x"}) shown->activate(ignored);
  pump(100);
  EXPECT_EQ(shell->tab(), 4) << "unusable payloads change nothing";
  shown->activate("peer:abc");
  ASSERT_TRUE(runUntil([&] { return comms->calls.size() == 2; }, 3000));
  EXPECT_EQ(comms->calls.back(), "peer:abc");
  EXPECT_EQ(shell->tab(), 0);

  // Opening a chat from code ends in the same selectPeer call as a tap on a peer notification.
  shell->openChat("def");
  ASSERT_TRUE(runUntil([&] { return comms->calls.size() == 3; }, 3000));
  EXPECT_EQ(comms->calls.back(), "peer:def");
}

// Takes the place of a dialog: counts that it was opened and resolves with the given answer. The
// shared counter lives in the coroutine's own copy of the pointer, so it stays valid after the
// calling lambda is gone.
Task<std::optional<bool>> answerWith(std::shared_ptr<int> count, std::optional<bool> value) {
  ++*count;
  co_return value;
}

// Answers the update check with the build number the test chose, and counts the checks that ran.
Task<std::optional<UpdateInfo>> offerBuild(std::shared_ptr<int> count, std::int64_t build) {
  ++*count;
  co_return UpdateInfo{"1.2.0", build, "https://example.org/download/quarn-1.2.0.deb", std::nullopt};
}

// Builds the window by hand because showShell pumps the loop before it returns, and the offer
// could come up before the covering dialog is there.
TEST_F(AppShellGui, FeatureIntroductionWaitsForTheDialogAboveTheShell) {
  auto offered = std::make_shared<int>(0);
  AppShellEnv env = shellEnv();
  env.screens->whatsNewDialog = [offered](Gtk::Widget&) { return answerWith(offered, true); };
  auto checks = std::make_shared<int>(0);
  env.checkForUpdate = [checks](std::int64_t) { return offerBuild(checks, 9); };
  window = &makeWindow(1000, 700);
  nav = Gtk::make_managed<Navigator>();
  auto* first = Gtk::make_managed<Gtk::Box>();
  nav->pushPage(first);
  window->add(*nav);
  window->show_all();
  pump(50);
  // A dialog covers the page when the shell arrives under it.
  shell = Gtk::make_managed<AppShell>(*store, nullptr, true, std::move(env));
  nav->replaceAll(shell);
  openDialog(*shell, Gtk::make_managed<Gtk::Label>("covering"), {.barrierDismissible = true});
  // Long enough for the offer to appear if the dialog did not hold it back.
  pump(400);
  EXPECT_EQ(*offered, 0);
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return *offered == 1; }, 3000));
  // The offer is marked as seen in the preferences, under this exact key.
  EXPECT_EQ(prefs.getBool("whats_new_seen_quarn_1_1_major_update"), true);
  ASSERT_TRUE(runUntil([&] { return shell->tab() == 2; }, 2000)) << "Explore contact books goes to People";
  pump(200);
  EXPECT_EQ(*offered, 1);
  EXPECT_EQ(*checks, 0) << "a shell that offers the introduction runs no update check";
}

// Runs two rounds on one store, each with a fresh shell: first the offer is declined, then
// accepted.
TEST_F(AppShellGui, UpdateNoticeRemembersADeclinedBuildAndOpensAnAcceptedOne) {
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "Get the update" : "Not now");
    auto asked = std::make_shared<int>(0);
    auto checks = std::make_shared<int>(0);
    std::vector<std::int64_t> dismissed;
    std::vector<std::string> opened;
    AppShellEnv env = shellEnv();
    // The package carries its build as the text "5", and the check must receive it as the number
    // 5.
    env.package = PackageInfo{"1.1.0", "5"};
    env.checkForUpdate = [checks](std::int64_t running) {
      EXPECT_EQ(running, 5);
      return offerBuild(checks, 9);
    };
    // The vectors are captured by reference and end with the round, so the shell holding these
    // callbacks has to be deleted before that.
    env.dismissUpdate = [&dismissed](std::int64_t build) { dismissed.push_back(build); };
    env.openDownload = [&opened](Gtk::Widget&, const std::string& link) {
      opened.push_back(link);
      Completer<bool> done;
      done.complete(true);
      return done;
    };
    env.screens->updateDialog = [asked, accept](Gtk::Widget&, std::string version, UpdateInfo update) {
      EXPECT_EQ(version, "1.1.0");
      EXPECT_EQ(update.build, 9);
      return answerWith(asked, accept);
    };
    showShell(1000, 700, false, std::move(env));
    // Adding the two sizes lets one wait serve both rounds, since either answer leaves exactly one
    // entry in one of the lists.
    ASSERT_TRUE(runUntil([&] { return *asked == 1 && (dismissed.size() + opened.size()) == 1; }, 3000));
    EXPECT_EQ(*checks, 1);
    if (accept) {
      EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/download/quarn-1.2.0.deb"});
      EXPECT_TRUE(dismissed.empty());
    } else {
      EXPECT_EQ(dismissed, std::vector<std::int64_t>{9});
    }
    // Rebuilds never offer it again.
    store->notifyListeners();
    pump(100);
    EXPECT_EQ(*checks, 1);
    window->hide();
    delete window->get_child();
    // With window null, TearDown skips its own removal, and the next round starts with a window of
    // its own.
    window = nullptr;
    comms = nullptr;
    pump(30);
  }
}

TEST_F(AppShellGui, NoOfferInTheTourAndTheTourDrivesTheTab) {
  auto offered = std::make_shared<int>(0);
  AppShellEnv env = shellEnv();
  env.screens->whatsNewDialog = [offered](Gtk::Widget&) { return answerWith(offered, false); };
  auto checks = std::make_shared<int>(0);
  env.checkForUpdate = [checks](std::int64_t) { return offerBuild(checks, 9); };
  // The fixture's own hooks are used because the shell lives on until TearDown, after the locals
  // of this body are gone.
  AppShellTourHooks& hooks = tourHooks;
  // Set before the shell exists, so the shell must start on tab 1; the later change to 3 must
  // apply at once, without pumping.
  hooks.tab.set(1);
  showShell(1000, 700, true, std::move(env), &hooks);
  EXPECT_EQ(shell->tab(), 1);
  hooks.tab.set(3);
  EXPECT_EQ(shell->tab(), 3);
  pump(300);
  EXPECT_EQ(*offered, 0);
  EXPECT_EQ(*checks, 0);
  // The tour finds the navigation items and hands the map its key.
  auto rect = hooks.navKeys[3].rectInWindow();
  ASSERT_TRUE(rect);
  EXPECT_LT(rect->x, 84) << "on the rail";
  resizeTo(800);
  pump(100);
  // The same key now leads to the bar's item. The window is 700 high, so y above 600 lies in its
  // lowest 100 pixels.
  rect = hooks.navKeys[3].rectInWindow();
  ASSERT_TRUE(rect);
  EXPECT_GT(rect->y, 600) << "on the bottom bar";
}

// A page that replaces the shell deletes it from C++: everything inside,
// the tab screens and the navigation included, must go with it rather than
// live on under a parent that is gone (where a pending refresh of the
// conversations screen once brought the process down).
TEST_F(AppShellGui, DeletedShellTakesItsScreensAndNavigationAlong) {
  AppShellEnv env = shellEnv();
  // Swaps the fake for the default conversations screen, as the deletion must hold for the real
  // one.
  env.screens = quietShellScreens();
  showShell(1000, 700, false, std::move(env));
  shell->goTab(2);
  pump(50);
  // These handles watch the widgets without keeping them alive. Both forms of the navigation item
  // are watched, although only the rail is showing at this width.
  std::vector<WeakLife> inside;
  for (int i : {0, 2}) {
    ASSERT_NE(shell->tabScreen(i), nullptr);
    inside.push_back(widgetLife(*shell->tabScreen(i)));
  }
  inside.push_back(widgetLife(*shell->navItem(0, true)));
  inside.push_back(widgetLife(*shell->navItem(0, false)));
  shell->goTab(0);
  nav->replaceAll(Gtk::make_managed<Gtk::Label>("next page"));
  shell = nullptr;
  pump(100);
  for (std::size_t i = 0; i < inside.size(); ++i) EXPECT_FALSE(inside[i].alive()) << i;
}

TEST_F(AppShellGui, ConnectionBannerFollowsTheLink) {
  showShell(800);
  EXPECT_EQ(findByName(*shell, "connection_banner"), nullptr);
  server->stop();
  // A link that had been authenticated and then failed: the danger banner.
  ASSERT_TRUE(runUntil([&] { return store->connectionState() == WsConnectionState::error; }, 5000));
  pump(50);
  // The cast gives null for a missing widget as well as for one of another type, so the next line
  // covers both.
  auto* banner = dynamic_cast<QuarnBanner*>(findByName(*shell, "connection_banner"));
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->params().title, "Cannot connect to Quarn backend");
  EXPECT_EQ(banner->params().actionLabel, "RETRY");
  screenshot(*window, "shell_narrow_link_lost");
}

TEST_F(AppShellGui, SosOverlayCoversTheShellUntilCancelled) {
  showShell(1000);
  // Three peers are entered and the listeners told, which is where "3 nodes" comes from.
  QuarnProviderTestAccess::raiseSos(*store, 3);
  pump(100);
  auto* overlay = findByName(*shell, "sos_overlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->get_mapped());
  auto* relayed = dynamic_cast<Gtk::Label*>(findByName(*overlay, "sos_relayed"));
  ASSERT_NE(relayed, nullptr);
  EXPECT_EQ(relayed->get_text(), "3 nodes");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*overlay, "sos_location"))->get_text(), "acquiring\u2026");
  pump(300);
  screenshot(*window, "shell_sos_overlay");
  Gtk::Widget* cancel = findByName(*overlay, "sos_cancel");
  ASSERT_NE(cancel, nullptr);
  click(*cancel);
  // Cancelling has two effects to check: the overlay leaves the tree, and the store drops its SOS
  // state.
  ASSERT_TRUE(runUntil([&] { return findByName(*shell, "sos_overlay") == nullptr; }, 2000));
  EXPECT_FALSE(store->sosActive());
}

TEST_F(AppShellGui, ScreenshotsInBothThemes) {
  showShell(1100, 720);
  openConversation();
  for (Brightness mode : {Brightness::light, Brightness::dark}) {
    ThemeHost::instance()->setMode(mode);
    pump(200);
    const std::string name = mode == Brightness::light ? "light" : "dark";
    screenshot(*window, "shell_wide_" + name);
    resizeTo(800);
    screenshot(*window, "shell_narrow_" + name);
    // Back to the wide size, so the dark round starts from the same layout as the light one.
    resizeTo(1100, 720);
  }
  // The theme host is one shared instance, so the mode would otherwise carry over past this test.
  ThemeHost::instance()->setMode(Brightness::light);
}

} // namespace
} // namespace quarn::test
