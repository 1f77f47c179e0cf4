// The start-up router's decision table and the failure screen's content, as
// pure functions.
#include <gtest/gtest.h>

#include <set>

#include <glib.h>

#include "lib/screens/logic/startup_route.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::test {
namespace {

// Feeds a router state and a view of the store to the routing decision, then compares the chosen
// view, the requested side effects and the state left behind. The small helpers take a state by
// value and return a changed copy, so they nest to describe a situation in one expression. Since
// the decision returns its new state, sequences such as a restore restart are tested one build at
// a time, with one row's result serving as a later row's input. The remaining tests cover which
// host states take over the window and what the failure screen says. That screen's check for
// existing files is passed in as a callback, so no test touches the disk.
struct RouteCase {
  const char* name;
  StartupRouterState state;
  StartupStoreView store;
  StartupView view;
  bool scheduleStart;
  bool cancelWatchdog;
  // No value means nothing is to be stored. True or false is the setup result of a restore that
  // has just been settled.
  std::optional<bool> remember;
  StartupRouterState after; // the router's fields after the build
  // Stands last and has a default so that rows which ask for no restart can leave it out.
  bool restartForRestore = false;
};

// A state made here counts as preferences that have been read, because setup holds a value even
// when it is false. Only a default-constructed state stands for preferences not read yet, and it
// leads to the blank view.
StartupRouterState prefs(bool setup, bool pending = false, bool explainer = false) {
  StartupRouterState s;
  s.setupComplete = setup;
  s.restorePending = pending;
  s.explainerSeen = explainer;
  return s;
}

// Overwrites all three fields, so an omitted argument clears starting or the failure sentence
// instead of keeping what the given state held.
StartupRouterState with(StartupRouterState s, bool running, bool starting = false,
                        std::optional<std::string> failure = std::nullopt) {
  s.backendRunning = running;
  s.starting = starting;
  s.startupFailure = std::move(failure);
  return s;
}

// An empty storeSetup means the store does not know yet, which the router treats differently from
// false. The status is marked as belonging to this connection; a case that needs a stale one
// resets that flag afterwards.
StartupStoreView connected(std::optional<bool> storeSetup, Json status = Json::object()) {
  StartupStoreView v;
  v.connected = true;
  v.networkStatusFresh = true;
  v.storeSetupComplete = storeSetup;
  v.networkStatus = std::move(status);
  return v;
}

StartupRouterState restarting(StartupRouterState s, RestoreRestart r) {
  s.restoreRestart = r;
  return s;
}

// Models a back end that has already said setup is not done. The router has to remember this, so
// that the setup view stays when a restart drops the link.
StartupRouterState setupUndone(StartupRouterState s) {
  s.backendSetupIncomplete = true;
  return s;
}

// Starts from an explicit object and fills it key by key, so the result is an object even for an
// empty list.
Json statusWith(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json s = Json::object();
  for (const auto& [k, v] : entries) s[k] = v;
  return s;
}

TEST(StartupRoute, DecisionTable) {
  StartupStoreView down; // not connected, nothing known
  StartupStoreView reconciled = connected(true);
  reconciled.restoreKeyReconciled = true;
  // A cancelled restore is settled too: with the store saying setup is not done, the pending flag
  // goes and false is remembered.
  StartupStoreView cancelled = connected(false);
  cancelled.restoreKeyReconciled = true;
  cancelled.restoreState = "cancelled";
  StartupStoreView unsettled = connected(true);
  unsettled.restoreKeyReconciled = true;
  // This state alone keeps the restore check on screen, although the key is reconciled and setup
  // is reported as done.
  unsettled.restoreState = "pending";
  StartupStoreView keyError = connected(true);
  keyError.restoreKeyError = true;
  // Connected, and the back end says setup is not done, but its status of
  // this connection (which may name a start-up problem) is not in yet.
  StartupStoreView statusPending = connected(false);
  statusPending.networkStatusFresh = false;
  // A restore the back end staged for its next start, setup not done yet.
  StartupStoreView staged = connected(false);
  staged.restoreKeyReconciled = true;
  staged.restoreState = "staged";
  // Settles a restore by itself: the rows that use it never set restoreKeyReconciled, yet they
  // expect the shell and a remembered true.
  const Json applied = statusWith({{"restore_transaction", Json{{"state", "applied"}}}});
  const Json recovery = Json{{"reason", "network_start_failed"}};
  // Differs from the value above only in its reason. Together with a configuration to repair,
  // network_start_failed leads to configuration recovery, while this reason keeps start-up
  // recovery.
  const Json otherRecovery = Json{{"reason", "profile_unreadable"}};
  const Json config = Json{{"interfaces", Json::array()}};

  // In this table the watchdog is cancelled in exactly the rows with a connected store. A
  // scheduled start already sets backendRunning in the returned state, so the next build cannot
  // schedule a second one. Clearing a failure and starting again take two builds, so the row that
  // clears it expects no start. The staged rows form a chain: the first build moves to asked and
  // requests the restart, a lost link moves to awaitingReturn, and a return with the restore still
  // staged moves to needsReopen.
  const std::vector<RouteCase> cases = {
      {"preferences not read", StartupRouterState{}, down, StartupView::blank, false, false, std::nullopt,
       StartupRouterState{}},
      {"fresh install: preview, nothing started", prefs(false), down, StartupView::setupPreview, false, false,
       std::nullopt, prefs(false)},
      {"gate reached: start after the frame, then setup", prefs(false, false, true), down,
       StartupView::setupPostActivation, true, false, std::nullopt, with(prefs(false, false, true), true)},
      {"restore pending while disconnected", prefs(false, true), down, StartupView::restoreCheck, true, false,
       std::nullopt, with(prefs(false, true), true)},
      {"restore pending, settled with setup done", with(prefs(false, true), true), reconciled, StartupView::shell,
       false, true, true, with(prefs(true), true)},
      {"restore pending, cancelled restore without setup", with(prefs(false, true), true), cancelled,
       StartupView::setupPostActivation, false, true, false, setupUndone(with(prefs(false), true))},
      {"restore pending, restore still running", with(prefs(false, true), true), unsettled,
       StartupView::restoreCheck, false, true, std::nullopt, with(prefs(false, true), true)},
      {"restore pending, store setup unknown", with(prefs(false, true), true), connected(std::nullopt),
       StartupView::restoreCheck, false, true, std::nullopt, with(prefs(false, true), true)},
      {"applied restore settles a false setup flag", with(prefs(false, false, true), true), connected(true, applied),
       StartupView::shell, false, true, true, with(prefs(true, false, true), true)},
      {"applied restore settles a pending restore at once", with(prefs(true, true), true), connected(true, applied),
       StartupView::shell, false, true, true, with(prefs(true), true)},
      {"network start failure with a configuration to repair", with(prefs(true), true),
       connected(true, statusWith({{"startup_recovery", recovery}, {"config_recovery", config}})),
       StartupView::configRecovery, false, true, std::nullopt, with(prefs(true), true)},
      {"network start failure alone", with(prefs(true), true),
       connected(true, statusWith({{"startup_recovery", recovery}})), StartupView::startupRecovery, false, true,
       std::nullopt, with(prefs(true), true)},
      {"other start-up recovery wins over configuration", with(prefs(true), true),
       connected(true, statusWith({{"startup_recovery", otherRecovery}, {"config_recovery", config}})),
       StartupView::startupRecovery, false, true, std::nullopt, with(prefs(true), true)},
      {"a recovery reason that is no map is ignored", with(prefs(true), true),
       connected(true, statusWith({{"startup_recovery", "network_start_failed"}})), StartupView::shell, false, true,
       std::nullopt, with(prefs(true), true)},
      {"failure sentence while disconnected: no new start", with(prefs(true), false, false, "boom"), down,
       StartupView::backendFailure, false, false, std::nullopt, with(prefs(true), false, false, "boom")},
      {"a connected link clears the failure; the next build starts", with(prefs(true), false, false, "boom"),
       connected(true), StartupView::shell, false, true, std::nullopt, with(prefs(true), false)},
      {"paused restore session", with(prefs(true), true),
       connected(true, statusWith({{"restore_session_paused", true}})), StartupView::restorePending, false, true,
       std::nullopt, with(prefs(true), true)},
      {"restore key error", with(prefs(true), true), keyError, StartupView::restorePending, false, true,
       std::nullopt, with(prefs(true), true)},
      {"back end says setup is not done", with(prefs(true), true), connected(false), StartupView::setupPostActivation,
       false, true, std::nullopt, setupUndone(with(prefs(true), true))},
      {"setup not done, but the status of this connection not in yet: nothing new drawn", with(prefs(true), true),
       statusPending, StartupView::shell, false, true, std::nullopt, with(prefs(true), true)},
      {"setup not done and a restart drops the link: setup stays", setupUndone(with(prefs(true), true)), down,
       StartupView::setupPostActivation, false, false, std::nullopt, setupUndone(with(prefs(true), true))},
      {"the back end says setup is done after all", setupUndone(with(prefs(true), true)), connected(true),
       StartupView::shell, false, true, std::nullopt, with(prefs(true), true)},
      {"a staged restore asks for one restart", with(prefs(false, true, true), true), staged,
       StartupView::restoreCheck, false, true, std::nullopt,
       restarting(with(prefs(false, true, true), true), RestoreRestart::asked), true},
      {"asked once, no second restart while staged",
       restarting(with(prefs(false, true, true), true), RestoreRestart::asked), staged, StartupView::restoreCheck,
       false, true, std::nullopt, restarting(with(prefs(false, true, true), true), RestoreRestart::asked)},
      {"the restart takes the link down", restarting(with(prefs(false, true, true), true), RestoreRestart::asked),
       down, StartupView::restoreCheck, false, false, std::nullopt,
       restarting(with(prefs(false, true, true), true), RestoreRestart::awaitingReturn)},
      {"back still staged: reopen Quarn",
       restarting(with(prefs(false, true, true), true), RestoreRestart::awaitingReturn), staged,
       StartupView::restoreCheck, false, true, std::nullopt,
       restarting(with(prefs(false, true, true), true), RestoreRestart::needsReopen)},
      {"back with the restore applied: the shell",
       restarting(with(prefs(false, true, true), true), RestoreRestart::awaitingReturn), connected(true, applied),
       StartupView::shell, false, true, true, restarting(with(prefs(true, false, true), true), RestoreRestart::awaitingReturn)},
      {"setup done, link still down: shell", with(prefs(true), true), down, StartupView::shell, false, false,
       std::nullopt, with(prefs(true), true)},
      {"a start in flight is not scheduled again", with(prefs(true), false, true), down, StartupView::shell, false,
       false, std::nullopt, with(prefs(true), false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupDecision d = decideStartupRoute(c.state, c.store);
    // Having a std::string on one side makes this compare the text, and a failure prints the names
    // of the views.
    EXPECT_EQ(toString(d.view), std::string(toString(c.view)));
    EXPECT_EQ(d.scheduleStart, c.scheduleStart);
    EXPECT_EQ(d.cancelWatchdog, c.cancelWatchdog);
    EXPECT_EQ(d.rememberResolvedRestore, c.remember);
    EXPECT_EQ(d.restartForRestore, c.restartForRestore);
    // Compares the state as a whole, so a field changed by accident fails the row even when the
    // view is right.
    EXPECT_EQ(d.state, c.after);
  }
}

TEST(StartupRoute, HostFailureDoesNotCountAsConnected) {
  // A host that reports a failure keeps the router's sentence even though
  // the link answers.
  StartupStoreView v = connected(true);
  // The helper leaves this field at its default, with which a connected link clears the failure
  // sentence, as in the table above. Set to false, it keeps the sentence and leaves the watchdog
  // alone.
  v.hostFailureEmpty = false;
  const StartupDecision d = decideStartupRoute(with(prefs(true), false, false, "host says no"), v);
  EXPECT_EQ(d.view, StartupView::backendFailure);
  EXPECT_FALSE(d.cancelWatchdog);
  EXPECT_EQ(d.state.startupFailure, "host says no");
}

TEST(StartupRoute, OnlyFailedAndAlreadyRunningTakeOverTheWindow) {
  // A stopped host does not take over the window; only a failure or a second running copy does.
  const std::vector<std::pair<BackendHostState, bool>> cases = {
      {BackendHostState::idle, false},    {BackendHostState::starting, false},
      {BackendHostState::running, false}, {BackendHostState::stopped, false},
      {BackendHostState::failed, true},   {BackendHostState::alreadyRunning, true},
  };
  for (const auto& [state, takesOver] : cases) {
    EXPECT_EQ(hostStatusTakesOver(BackendHostStatus{state, std::nullopt}), takesOver) << toString(state);
  }
}

TEST(BackendFailureContent, Table) {
  struct Case {
    const char* name;
    BackendHostState state;
    // A null pointer and an empty string are separate rows because both must fall back to the
    // default sentence.
    const char* detail; // nullptr: none
    // Without a home folder the log paths are built under a placeholder name.
    std::optional<std::string> home;
    bool alreadyRunning;
    std::string title;
    std::string shown;
    // Only the row with another running copy expects a hint.
    bool hint;
    std::string folder;
  };
  const std::string defaultDetail = "Quarn could not start the service that runs the mesh.";
  const std::vector<Case> cases = {
      {"another copy holds the profile",
       BackendHostState::alreadyRunning,
       "Another Quarn is running.",
       "/data/q",
       true,
       "QUARN IS ALREADY RUNNING",
       "Another Quarn is running.",
       true,
       "/data/q"},
      {"the watchdog fired",
       BackendHostState::failed,
       startup_text::kNotConnected,
       "/data/q",
       false,
       "BACKEND UNAVAILABLE",
       startup_text::kNotConnected,
       false,
       "/data/q"},
      {"no detail", BackendHostState::failed, nullptr, "/data/q", false, "BACKEND UNAVAILABLE",
       defaultDetail, false, "/data/q"},
      {"empty detail", BackendHostState::failed, "", "/data/q", false, "BACKEND UNAVAILABLE", defaultDetail, false,
       "/data/q"},
      {"no start yet: no home folder", BackendHostState::failed, "x", std::nullopt, false, "BACKEND UNAVAILABLE",
       "x", false, "<Quarn data folder>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendHostStatus status;
    status.state = c.state;
    // A string must not be built from a null pointer, so the row without a detail leaves the field
    // unset.
    if (c.detail) status.detail = c.detail;
    // The callback reports every file as present, so all three logs are expected in each row. No
    // error line is passed, hence the check below that lastError is empty.
    const BackendFailureContent content =
        backendFailureContent(status, c.home, std::nullopt, [](const std::string&) { return true; });
    EXPECT_EQ(content.alreadyRunning, c.alreadyRunning);
    EXPECT_EQ(content.title, c.title);
    EXPECT_EQ(content.detail, c.shown);
    EXPECT_EQ(content.hint.has_value(), c.hint);
    EXPECT_FALSE(content.lastError.has_value());
    // This is the order without an error line: the host log comes last. The next test shows it
    // moving to the front when it holds the cause.
    EXPECT_EQ(content.logPaths, (std::vector<std::string>{c.folder + "/boot_debug.log", c.folder + "/backend.log",
                                                          c.folder + "/backend-host.log"}));
  }
}

// A crash loop said only "keeps stopping (exit code 1)" while its cause
// stood in the host log, listed last under two files that were not there.
TEST(BackendFailureContent, TheHostLogsErrorIsShownAndOnlyLogsThatExistAreListed) {
  const BackendHostStatus crashed{BackendHostState::failed, std::string("The Quarn backend keeps stopping.")};
  const std::string bind = "OSError: [Errno 98] Address already in use";
  struct Case {
    const char* what;
    std::optional<std::string> error;
    // Holds bare file names; the callback below strips the folder before it looks them up.
    std::set<std::string> present;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"only the host log, with the cause", bind, {"backend-host.log"}, {"backend-host.log"}},
      {"the host log holding the cause comes first", bind, {"boot_debug.log", "backend.log", "backend-host.log"},
       {"backend-host.log", "boot_debug.log", "backend.log"}},
      {"without an error the back end's own logs lead", std::nullopt, {"backend.log", "backend-host.log"},
       {"backend.log", "backend-host.log"}},
      {"nothing there: nothing listed", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records each path the callback is asked about, so the number of lookups can be checked as
    // well as the result.
    std::vector<std::string> asked;
    const BackendFailureContent content =
        backendFailureContent(crashed, std::string("/data/q"), c.error, [&](const std::string& path) {
          asked.push_back(path);
          return c.present.count(path.substr(std::string("/data/q/").size())) > 0;
        });
    EXPECT_EQ(content.lastError, c.error);
    EXPECT_EQ(content.detail, "The Quarn backend keeps stopping.");
    std::vector<std::string> listed;
    // The expected list is ordered, so this checks the sequence of the logs and not just which
    // ones appear.
    for (const std::string& name : c.listed) listed.push_back("/data/q/" + name);
    EXPECT_EQ(content.logPaths, listed);
    // Each of the three candidates is looked up once, even in the row where none exists.
    EXPECT_EQ(asked.size(), 3u);
  }
  // Before any start there is no folder to look in: the names stand under
  // the placeholder, unasked.
  const BackendFailureContent early = backendFailureContent(crashed, std::nullopt, std::nullopt, [](const std::string&) {
    // Reaching this callback at all fails the test, since there is no real path to ask about.
    ADD_FAILURE() << "asked without a folder";
    return false;
  });
  // With no folder there is no filtering either, so all three names appear although the callback
  // would have returned false.
  EXPECT_EQ(early.logPaths.size(), 3u);
}

// The line comes from the back end's output: it is shown as one line of
// text, cut when long.
TEST(BackendFailureContent, TheErrorLineIsOnePlainBoundedLine) {
  const BackendHostStatus crashed{BackendHostState::failed, std::nullopt};
  // Passes one raw error line through the failure content and hands back only the cleaned result.
  // The home folder and the file check are fixed because they do not matter here.
  auto shown = [&](const std::string& line) {
    return backendFailureContent(crashed, std::string("/data/q"), line, [](const std::string&) { return true; })
        .lastError;
  };
  // The outer spaces go and the tab becomes a space. The control character, the space and the
  // direction mark between "at" and "exe" come out as two spaces, so runs of spaces are not
  // collapsed. The tags stay as literal text.
  EXPECT_EQ(shown("  <b>Error</b>\tat\x01 \u202Eexe.live  "), "<b>Error</b> at  exe.live");
  EXPECT_EQ(shown(" \t "), std::nullopt) << "a blank line says nothing";
  const std::optional<std::string> longLine = shown("RuntimeError: " + std::string(5000, 'x'));
  ASSERT_TRUE(longLine.has_value());
  // The extra character is the ellipsis, which is added after the limit and not counted within it.
  EXPECT_EQ(charCount(*longLine), kMaxShownErrorChars + 1);
  // The ellipsis takes three bytes in UTF-8, so the last three bytes are compared, while charCount
  // above counts characters.
  EXPECT_EQ(longLine->substr(longLine->size() - 3), "\u2026");
  // The last letter takes two bytes after 400 single-byte ones. A cut made by bytes could land
  // inside it and leave half a character.
  const std::optional<std::string> wide = shown(std::string(400, 'x') + "\u00E9");
  ASSERT_TRUE(wide.has_value());
  // The explicit length makes GLib check every byte instead of stopping at a terminator.
  EXPECT_TRUE(g_utf8_validate(wide->data(), static_cast<gssize>(wide->size()), nullptr));
}

} // namespace
} // namespace quarn::test
