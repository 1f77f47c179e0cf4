// The start-up's loose ends over the in-process stand-in playing a scenario:
// the recovery screen, the restore-pending screen, the announce banner, the
// update dialog and the open-source notices, in both themes; and the failure
// screen and the unlock dialog at the size of a small laptop.
#include <gtest/gtest.h>

#include "lib/screens/backend_failure_screen.hpp"
#include "lib/screens/startup_key_dialogs.hpp"
#include "lib/screens/setup/notices_page.hpp"
#include "lib/screens/setup/startup_announce.hpp"
#include "lib/screens/setup/startup_screens.hpp"
#include "lib/services/license_registry.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

// Brings up one start-up screen at a time against a server running in the test process, drives it
// with clicks and keys, and reads the result from its named widgets. A test first gets a server
// and a store, from startScenario or from startServer and makeStore, unless its screen needs
// neither. Then show puts the page into a new window and sets window and nav, which the other
// helpers read, so none of them may run before it. Answers arrive asynchronously, so a press is
// followed by a runUntil on the state it should lead to.
class StartupScreensTest : public ShellGuiTest {
protected:
  // Fatal assertions need a void function, and one that fails here ends only this helper: the
  // calling test runs on. The identity goes to disk before the server is constructed, so it is
  // already there when the server starts.
  void startScenario(const std::string& scenario) {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.scenario = scenario;
    paths::makeDirs(o.home, 0700);
    Json identity = Json::object();
    identity["is_setup_complete"] = true;
    identity["display_name"] = "Ada";
    writeFile(o.home + "/standin_state.json", Json{{"identity", identity}}.dump());
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    makeStore();
    ASSERT_TRUE(waitConnected());
    // A connection alone is not enough: the status comes separately, and tests dereference
    // networkStatus() without checking it, so it must have a value before this returns.
    ASSERT_TRUE(runUntil([&] { return store->networkStatus().has_value(); }));
  }
  // Hands the page back as its own type, so that a test can call busy(), error() and the like on
  // it. The page sits in a Navigator because dialogs and further pages open over it there. The
  // pump gives the window time to be mapped, without which textOf would find no label.
  template <typename W>
  W& show(W* page, int width = 900, int height = 640) {
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    nav->pushPage(page);
    window->add(*nav);
    window->show_all();
    pump(120);
    return *page;
  }
  // The text of the newest mapped label of that name.
  std::string textOf(const char* name) {
    // Each mapped match overwrites the one before, so the last in findAllByName's order wins.
    // Labels of covered or hidden pages are skipped, and with no match the result is empty, which
    // makes a comparison fail rather than crash.
    std::string text;
    for (auto* w : findAllByName(*window, name)) {
      if (auto* label = dynamic_cast<Gtk::Label*>(w); label && label->get_mapped()) text = label->get_text();
    }
    return text;
  }
  // Expects the light theme on entry and puts it back at the end. ThemeHost is shared, so a theme
  // left dark would carry over into whatever is drawn next.
  void bothThemes(const std::string& name) {
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(60);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(30);
  }
  // The pump lets the click be handled but does not wait for a reply from the server; callers do
  // that themselves.
  void pressButton(const char* name) {
    auto* w = findByName(*window, name);
    ASSERT_NE(w, nullptr) << name;
    click(*w);
    pump(60);
  }
  // A button of the topmost dialog, by its label.
  void pressDialogButton(const std::string& label) {
    // Import dialogs are appended after the confirmations, so back() is the newest import dialog
    // if one is open and otherwise the newest confirmation.
    auto dialogs = findAllByName(*window, "startup_confirm_dialog");
    auto more = findAllByName(*window, "import_backup_dialog");
    dialogs.insert(dialogs.end(), more.begin(), more.end());
    ASSERT_FALSE(dialogs.empty());
    for (auto* w : findAllByName(*dialogs.back(), "quarn_button_label")) {
      auto* l = dynamic_cast<Gtk::Label*>(w);
      // The click goes to the label, which lies within its button, so the button receives it.
      // Unmapped labels are passed over, as they cannot be clicked.
      if (l && l->get_text() == label && l->get_mapped()) {
        click(*l);
        pump(60);
        return;
      }
    }
    FAIL() << "no button " << label;
  }
};

TEST_F(StartupScreensTest, RecoveryNamesTheProblemAndChecksAgain) {
  startScenario("startup_recovery:identity_corrupt:sticky");
  auto& screen = show(Gtk::make_managed<StartupRecoveryScreen>(*store));
  EXPECT_EQ(textOf("startup_recovery_title"), "Startup needs attention");
  EXPECT_EQ(textOf("startup_recovery_body"), "The saved device identity is damaged.");
  EXPECT_NE(findByName(*window, "startup_recovery_restore"), nullptr);
  bothThemes("startup_recovery_identity");

  pressButton("startup_recovery_retry");
  // The outcome is read only once the screen is idle; while the request is still under way,
  // error() would be empty whatever the answer turned out to be.
  ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
  EXPECT_FALSE(screen.error()); // answered "startup_recovery": checked, still sticky

  // The restore opens the import dialog; leaving it changes nothing.
  pressButton("startup_recovery_restore");
  ASSERT_NE(findByName(*window, "import_backup_dialog"), nullptr);
  pressDialogButton("Cancel");
  // Cancelling must also end the screen's own wait for the dialog, or it would stay busy and its
  // buttons with it.
  ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
  EXPECT_FALSE(screen.restartRequired());
}

TEST_F(StartupScreensTest, AnUnfinishedRestoreIsCancelledAfterConfirmation) {
  startScenario("startup_recovery:restore_incomplete");
  auto& screen = show(Gtk::make_managed<StartupRecoveryScreen>(*store));
  EXPECT_EQ(textOf("startup_recovery_body"), setup::recoverySentence("restore_incomplete"));
  bothThemes("startup_recovery_restore_incomplete");
  pressButton("startup_recovery_transaction");
  ASSERT_NE(findByName(*window, "startup_confirm_dialog"), nullptr);
  pressDialogButton("Recover previous profile");
  // Two things have to happen: the screen finishes its request, and the store's status loses the
  // startup_recovery entry. They need not come at the same moment, so both are awaited together.
  ASSERT_TRUE(runUntil([&] { return !screen.busy() && !store->networkStatus()->contains("startup_recovery"); }));
  EXPECT_FALSE(screen.error());
}

TEST_F(StartupScreensTest, ARestoreThatOnlyNeedsARestartOffersNothing) {
  startScenario("startup_recovery:network_start_failed:ready");
  show(Gtk::make_managed<StartupRecoveryScreen>(*store));
  EXPECT_EQ(textOf("startup_recovery_body"), setup::kRecoveryRestartSentence);
  // The button must be absent from the window altogether, not just greyed out.
  EXPECT_EQ(findByName(*window, "startup_recovery_retry"), nullptr);
  bothThemes("startup_recovery_ready");
}

TEST_F(StartupScreensTest, RestorePendingCancelsAStagedRestore) {
  startScenario("restore_paused");
  auto& screen = show(Gtk::make_managed<RestorePendingScreen>(*store));
  EXPECT_EQ(textOf("restore_pending_title"), "Restore needs a restart");
  bothThemes("restore_pending");
  pressButton("restore_pending_cancel");
  pressDialogButton("Cancel restore");
  ASSERT_TRUE(runUntil([&] { return screen.cancelledHere() && !screen.busy(); }));
  // Waits apart from the cancel itself, so a failure tells which of the two did not happen. The
  // message adds the title, the transaction in the status and the screen's error.
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return textOf("restore_pending_title") == "Restore cancelled";
  })) << textOf("restore_pending_title") << " " << store->networkStatus()->value("restore_transaction", Json()).dump()
      << " " << screen.error().value_or("-");
  screenshot(*window, "restore_pending_cancelled_light");
}

TEST_F(StartupScreensTest, TheAnnounceBannerRetriesAndGoesWhenTheBackEndClearsIt) {
  startScenario("announce_pending");
  auto& banner = show(Gtk::make_managed<StartupAnnounceBanner>(*store), 700, 200);
  // The banner shows itself in response to the store's status, so its appearance is awaited rather
  // than taken for granted after show. The pump inside the condition lets the interface catch up
  // between checks.
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return banner.showing();
  }));
  bothThemes("startup_announce_banner");
  auto* action = findByName(*window, "quarn_banner_action");
  ASSERT_NE(action, nullptr);
  click(*action);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    // Being idle is part of the condition, so the test does not end with the retry still running.
    return !banner.showing() && !banner.busy();
  }));
}

TEST_F(StartupScreensTest, TheUpdateDialogAnswersByItsButtonsAndNothingOnEscape) {
  startServer();
  makeStore();
  auto& first = show(Gtk::make_managed<Gtk::Box>());
  UpdateInfo update{.version = "1.2.0", .build = 7, .url = "https://example.org/download", .released = std::nullopt};
  // The task runs alongside the test: done tells that it has finished, and value holds what it
  // returned. The box is only the context from which the dialog finds its window.
  auto answer = startTask(showUpdateAvailableDialog(first, "1.1.0", update));
  pump(80);
  EXPECT_EQ(textOf("update_dialog_hint"), "You're on 1.1.0.");
  bothThemes("update_dialog");
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return answer->done; }));
  ASSERT_TRUE(answer->value);
  EXPECT_FALSE(*answer->value); // dismissed: nothing
  // The dismissed dialog fades out before it goes; a second one must not be
  // confused with it (its button is freed mid-click).
  ASSERT_TRUE(runUntil([&] { return findAllByName(*window, "update_dialog_get").empty(); }));
  auto again = startTask(showUpdateAvailableDialog(first, "", update));
  pump(80);
  EXPECT_EQ(textOf("update_dialog_hint"), "A newer version of Quarn has been released.");
  pressButton("update_dialog_get");
  ASSERT_TRUE(runUntil([&] { return again->done; }));
  ASSERT_TRUE(again->value);
  // Compared with true instead of tested for presence, since an answer of false would also be
  // present.
  EXPECT_EQ(*again->value, true);
}

TEST_F(StartupScreensTest, NoticesListTheClientsAndTheBackEndsPackages) {
  // The collectors are shared by the whole process, so any registered earlier would add rows and
  // upset the count below.
  clearLicenseCollectorsForTests();
  int asked = 0;
  addLicenseCollector([&] {
    ++asked;
    return clientLicenses();
  });
  addLicenseCollector([] { return readNoticesFile(std::string(QUARN_SOURCE_DIR) + "/backend/app/notices.json"); });
  EXPECT_EQ(asked, 0); // nothing is collected before the page opens
  startServer();
  makeStore();
  auto& first = show(Gtk::make_managed<Gtk::Box>(), 900, 700);
  openOpenSourceNotices(first);
  pump(120);
  // Opening the page runs the collector once; a second run would mean that the list was gathered
  // twice.
  EXPECT_EQ(asked, 1);
  // Rows are numbered from 0, so the last is rows - 1: with 5 client notices, rows is 8 and
  // notice_row_7 must exist.
  const std::size_t rows = clientLicenses().size() + 3;
  EXPECT_NE(findByName(*window, "notice_row_" + std::to_string(rows - 1)), nullptr);
  bothThemes("open_source_notices");
  pressButton("notice_row_0");
  pump(80);
  EXPECT_NE(findByName(*window, "notice_page"), nullptr);
  screenshot(*window, "open_source_notice_light");
  // The first collector holds a reference to the local variable asked, so it must be gone before
  // this function returns.
  clearLicenseCollectorsForTests();
}

// Whether the label's text is laid out with Pango's hyphen at a break
// inside a word turned off.
bool breaksWithoutHyphens(Gtk::Label& label) {
  // The list still belongs to the layout and is not freed here; the iterator is the caller's and
  // is destroyed below.
  PangoAttrList* attrs = pango_layout_get_attributes(label.get_layout()->gobj());
  if (!attrs) return false;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
  // A new iterator stands on the first range, so this looks at the attribute in force at the start
  // of the text. Without one, Pango's default applies, which inserts hyphens, and the result is
  // false. The value is read before the iterator is destroyed.
  const PangoAttribute* a = pango_attr_iterator_get(it, PANGO_ATTR_INSERT_HYPHENS);
  const bool off = a && reinterpret_cast<const PangoAttrInt*>(a)->value == 0;
  pango_attr_iterator_destroy(it);
  return off;
}

TEST_F(StartupScreensTest, TheFailureScreensLogPathsWrapWithoutHyphensAndCanBeSelected) {
  TempDir root;
  const std::string home = root.path() + "/.local/share/org.quarn.Quarn/profiles/a-profile-with-a-rather-long-name";
  ASSERT_EQ(g_mkdir_with_parents(home.c_str(), 0700), 0);
  for (const char* name : {"boot_debug.log", "backend.log", "backend-host.log"}) writeFile(home + "/" + name, "");
  show(Gtk::make_managed<BackendHostFailureScreen>(
           BackendHostStatus{BackendHostState::failed, std::string("Quarn's local service keeps stopping.")},
           [] {}, home, std::string("OSError: [Errno 98] error while attempting to bind on address ('127.0.0.1', 4848)")),
       420, 720);
  auto* first = dynamic_cast<Gtk::Label*>(findByName(*window, "backend_failure_log_0"));
  ASSERT_NE(first, nullptr);
  // A precondition of the hyphen check: on a path that fits one line, it would say nothing about
  // wrapping.
  EXPECT_GT(first->get_layout()->get_line_count(), 1) << "the path is long enough to wrap";
  bothThemes("backend_failure_narrow");
  // Goes through the numbered labels up to the first gap; label 0 was asserted above, so the body
  // runs at least once. Searching backwards from position 0 with rfind is a prefix test: the text
  // must begin with the home path exactly, with no character slipped in to help it wrap.
  for (int i = 0;; ++i) {
    auto* path = dynamic_cast<Gtk::Label*>(findByName(*window, "backend_failure_log_" + std::to_string(i)));
    if (!path) break;
    SCOPED_TRACE(path->get_text());
    // Read as it stands, selected and copied as it stands, in either theme.
    EXPECT_EQ(path->get_text().raw().rfind(home, 0), 0u);
    EXPECT_TRUE(path->get_selectable());
    EXPECT_TRUE(breaksWithoutHyphens(*path));
  }
}

TEST_F(StartupScreensTest, TheUnlockDialogShowsItsWholeBodyOnASmallLaptop) {
  auto& page = show(Gtk::make_managed<Gtk::Box>(), 1280, 720);
  // The callback does nothing, and the dialog is left unanswered so that it stays up while it is
  // measured.
  spawn(showUnlockFailureDialog(page, []() -> Task<void> { return []() -> Task<void> { co_return; }(); }),
        "unlock dialog");
  ASSERT_NE(waitMapped("key_dialog_paragraph_2"), nullptr);
  pump(300);
  Gtk::Widget* last = findByName(*window, "key_dialog_paragraph_2");
  Gtk::Widget* actions = findByName(*window, "quarn_dialog_actions");
  ASSERT_TRUE(last && actions);
  // Nothing of the body is hidden in a scroller...
  for (Gtk::Widget* p = last->get_parent(); p; p = p->get_parent()) {
    // The content's height may exceed the visible height by one pixel for rounding: 400 in a view
    // of 400 passes, 402 fails.
    if (auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(p)) {
      auto adjustment = scroller->get_vadjustment();
      EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size() + 1) << "part of the body scrolled away";
    }
  }
  // ...and its last line stands above the buttons.
  int x = 0, lastY = 0, actionsY = 0;
  // Both positions are converted to the window's coordinates, as the two widgets have different
  // parents. A last paragraph at 500 with a height of 40 ends at 540, so the buttons may start no
  // higher than that. The x value is not used.
  ASSERT_TRUE(last->translate_coordinates(*window, 0, 0, x, lastY));
  ASSERT_TRUE(actions->translate_coordinates(*window, 0, 0, x, actionsY));
  EXPECT_LE(lastY + last->get_allocated_height(), actionsY);
  bothThemes("unlock_failure_dialog_1280");
}

} // namespace
} // namespace quarn::test
