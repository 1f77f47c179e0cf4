// The start-up router's asynchronous work on a fake clock: the guarded start
// and its key-failure dialogs, the watchdog, the preview gate and persisting
// a settled restore.
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "lib/screens/logic/startup_router.hpp"
#include "lib/services/database_key.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Preferences with a "disk": a write reaches it only when persist succeeds,
// and the first write that changes `failKey` fails.
class DiskPreferences final : public Preferences {
public:
  // What a restart would find. The inherited values_ is the copy in memory, and the two differ
  // only between a change and a successful persist.
  Json disk = Json::object();
  // Works once: the failing write clears it, so later writes go through. Empty means no write
  // fails.
  std::string failKey;

  // Sets both copies directly, so a seeded value is not seen as a change and cannot trigger the
  // planned failure.
  void seed(const std::string& key, bool value) {
    values_[key] = value;
    disk[key] = value;
  }

protected:
  bool persist() override {
    // A missing key reads as null on both sides. Storing setup_complete for the first time is thus
    // a change from null to true and fails if that key is named, while writes to other keys pass.
    if (!failKey.empty() && values_.value(failKey, Json()) != disk.value(failKey, Json())) {
      failKey.clear();
      return false;
    }
    disk = values_;
    return true;
  }
};

// Resumes from the microtask queue, as a real wait would.
Task<void> postedYield() {
  // The posted lambda completes its own copy of the completer, which works because copies share
  // one state.
  Completer<void> c;
  postMicrotask([c]() mutable { c.complete(); });
  co_await c;
}

// The parameters are shared pointers taken by value, so the coroutine keeps the queue and the
// counter alive across its wait. Each call uses up one planned outcome, and an empty queue means
// the start succeeds.
Task<void> runStart(std::shared_ptr<std::deque<std::exception_ptr>> outcomes, std::shared_ptr<int> calls) {
  ++*calls;
  std::exception_ptr next;
  if (!outcomes->empty()) {
    next = outcomes->front();
    outcomes->pop_front();
  }
  co_await postedYield();
  // Thrown after the wait, so the router sees the failure arrive later and not during the call.
  if (next) std::rethrow_exception(next);
}

Task<bool> answer(std::shared_ptr<std::vector<std::string>> shown, std::string name, bool value,
                  std::shared_ptr<int> resets) {
  shown->push_back(name);
  co_await postedYield();
  // Only the unlock dialog passes a counter; a yes there stands for a reset of the key. The retry
  // dialog passes null and resets nothing.
  if (value && resets) ++*resets;
  co_return value;
}

class StartupRouterTest : public ::testing::Test {
protected:
  FakeClock clock;
  DiskPreferences prefs;
  ValueNotifier<std::optional<std::string>> hostFailure;
  bool connected = false;
  bool managesKey = true;
  int connectRequests = 0;
  bool retryAnswer = false;
  bool unlockAnswer = false;
  std::shared_ptr<std::deque<std::exception_ptr>> outcomes = std::make_shared<std::deque<std::exception_ptr>>();
  std::shared_ptr<int> starts = std::make_shared<int>(0);
  std::shared_ptr<int> resets = std::make_shared<int>(0);
  std::shared_ptr<std::vector<std::string>> dialogs = std::make_shared<std::vector<std::string>>();
  // Declared after the clock, the preferences and the host failure it points to, so it is
  // destroyed before them.
  std::unique_ptr<StartupRouter> router;
  int rebuilds = 0;
  int restarts = 0;
  bool restartUnderWay = true;
  Subscription rebuildSub;

  // Takes the answer by value and is static, so a pending restart does not depend on the fixture's
  // later changes.
  static Task<bool> answerRestart(bool underWay) {
    co_await postedYield();
    co_return underWay;
  }

  // Passing true models a router created when the back end already runs, which then watches the
  // link without starting anything itself.
  void make(bool backendRunning = false) {
    StartupRouterDeps d;
    d.startBackend = [this]() { return runStart(outcomes, starts); };
    d.backendRunning = backendRunning;
    d.clock = &clock;
    d.preferences = &prefs;
    d.isConnected = [this]() { return connected; };
    d.requestConnect = [this]() { ++connectRequests; };
    d.hostFailure = &hostFailure;
    d.appManagesAtRestKey = [this]() { return managesKey; };
    d.showKeyUnreadableRetryDialog = [this]() { return answer(dialogs, "retry", retryAnswer, nullptr); };
    d.showUnlockFailureDialog = [this]() { return answer(dialogs, "unlock", unlockAnswer, resets); };
    // A microtask plays the part of the next frame: the callback runs after build has returned,
    // never inside it.
    d.afterFrame = [](std::function<void()> fn) { postMicrotask(std::move(fn)); };
    d.restartBackend = [this]() {
      ++restarts;
      return answerRestart(restartUnderWay);
    };
    router = std::make_unique<StartupRouter>(std::move(d));
    // Subscribes before start, so rebuilds requested by start itself are counted too.
    rebuildSub = router->rebuildRequested().addListener([this]() { ++rebuilds; });
    router->start();
  }

  StartupView build() {
    StartupStoreView v;
    v.connected = connected;
    v.storeSetupComplete = true;
    return router->build(v);
  }

  // A router past the preview whose first start has run to its end.
  void startOnce() {
    // Without this the first build would show the setup preview, which starts nothing.
    prefs.seed("setup_complete", true);
    make();
    build();
    // Both conditions are needed: starting is also false before the first start has begun.
    ASSERT_TRUE(runUntil([&] { return *starts >= 1 && !router->state().starting; }));
    runFor(20);
  }

  template <typename E>
  void failWith(const char* message) {
    // Keeps the concrete type E, so the router can tell a lost key from an unreadable one.
    // Outcomes are used in the order they are added.
    outcomes->push_back(std::make_exception_ptr(E(message)));
  }

  // Tests also call this between cases, so it runs again at the end with the router already gone.
  // The final run drains work still queued while the fixture's fields exist.
  void TearDown() override {
    rebuildSub.cancel();
    router.reset();
    runFor(10);
  }
};

TEST_F(StartupRouterTest, StartsOnceAfterTheFrameAndAsksTheLinkToConnect) {
  prefs.seed("setup_complete", true);
  make();
  EXPECT_EQ(build(), StartupView::shell);
  EXPECT_EQ(*starts, 0) << "the start waits for the frame";
  ASSERT_TRUE(runUntil([&] { return connectRequests == 1; }));
  // More builds after a finished start must not schedule another one.
  build();
  build();
  runFor(20);
  EXPECT_EQ(*starts, 1);
  EXPECT_FALSE(router->state().starting);
  EXPECT_TRUE(router->state().backendRunning);
  EXPECT_FALSE(router->state().startupFailure);
}

// A lost key is first retried without asking: start 1 fails, start 2 fails, and only then does the
// dialog appear. Declining it performs no reset and no third start.
TEST_F(StartupRouterTest, KeyLostTwiceShowsTheUnlockDialogOnceAndNotNowLeavesTheStartFailure) {
  failWith<KeyLostError>("gone");
  failWith<KeyLostError>("still gone");
  // Has to exist before the start runs, since the first failure is logged during it.
  ConsoleCapture console;
  startOnce();
  EXPECT_EQ(*dialogs, std::vector<std::string>{"unlock"});
  EXPECT_EQ(*starts, 2);
  EXPECT_EQ(*resets, 0);
  EXPECT_EQ(router->state().startupFailure, startup_text::kStartFailed);
  EXPECT_FALSE(router->state().backendRunning);
  EXPECT_FALSE(router->watchdogArmed());
  EXPECT_TRUE(console.contains("Backend start failed: KeyLostError: gone"));
  EXPECT_EQ(connectRequests, 0);
  // The failure screen shows; no start is scheduled while the sentence is set.
  EXPECT_EQ(build(), StartupView::backendFailure);
  runFor(20);
  EXPECT_EQ(*starts, 2);
}

TEST_F(StartupRouterTest, KeyLostRetrySucceedsAtOnce) {
  failWith<KeyLostError>("not yet");
  startOnce();
  EXPECT_TRUE(dialogs->empty());
  // Only one failure is queued, so the silent second start succeeds and no dialog is needed.
  EXPECT_EQ(*starts, 2);
  EXPECT_FALSE(router->state().startupFailure) << "a successful retry clears the sentence";
  EXPECT_TRUE(router->watchdogArmed());
}

TEST_F(StartupRouterTest, UnlockResetThenStartOrFailAgain) {
  {
    SCOPED_TRACE("reset, then the start works");
    failWith<KeyLostError>("a");
    failWith<KeyLostError>("b");
    unlockAnswer = true;
    startOnce();
    EXPECT_EQ(*resets, 1);
    // The three starts are the first one, the silent retry and the one after the reset.
    EXPECT_EQ(*starts, 3);
    EXPECT_FALSE(router->state().startupFailure);
    EXPECT_TRUE(router->state().backendRunning);
    EXPECT_TRUE(router->watchdogArmed());
  }
  // Drops the first router before the shared counters are cleared, so none of its remaining work
  // can count towards the second half.
  TearDown();
  *starts = 0;
  *resets = 0;
  dialogs->clear();
  {
    SCOPED_TRACE("reset, then the start fails again");
    failWith<KeyLostError>("a");
    failWith<KeyLostError>("b");
    failWith<std::runtime_error>("disk full");
    ConsoleCapture console;
    startOnce();
    EXPECT_EQ(*starts, 3);
    EXPECT_EQ(router->state().startupFailure, startup_text::kStillFailed);
    EXPECT_TRUE(console.contains("Backend start failed again after reset: disk full"));
  }
}

// The dialog follows the second error, but the sentence stays the general one. When the very first
// start finds the key unreadable, as in the next test, the key sentence is kept.
TEST_F(StartupRouterTest, KeyLostThenUnreadableGoesToTheRetryDialog) {
  failWith<KeyLostError>("a");
  failWith<KeyUnreadableError>("locked");
  retryAnswer = false;
  startOnce();
  EXPECT_EQ(*dialogs, std::vector<std::string>{"retry"});
  EXPECT_EQ(router->state().startupFailure, startup_text::kStartFailed);
}

TEST_F(StartupRouterTest, UnreadableKeyAsksToRetry) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool answer;
    std::optional<std::string> failure;
    int starts;
  };
  const std::vector<Case> cases = {
      {"Not now keeps the key sentence", std::make_exception_ptr(KeyUnreadableError("locked")), false,
       startup_text::kKeyUnreadable, 1},
      {"a conflict is an unreadable key too", std::make_exception_ptr(DatabaseKeyConflictError("disagree")), false,
       startup_text::kKeyUnreadable, 1},
      {"Try again starts again", std::make_exception_ptr(KeyUnreadableError("locked")), true, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes->push_back(c.error);
    retryAnswer = c.answer;
    startOnce();
    EXPECT_EQ(*dialogs, std::vector<std::string>{"retry"});
    EXPECT_EQ(router->state().startupFailure, c.failure);
    EXPECT_EQ(*starts, c.starts);
    TearDown();
    *starts = 0;
    dialogs->clear();
    // Replaced only after TearDown, because the router holds a pointer to this object.
    prefs = DiskPreferences();
  }
}

// When the client does not manage the key, a lost key is an ordinary failure: no silent second
// start and no dialog.
TEST_F(StartupRouterTest, NoDialogsWhenTheClientHoldsNoKey) {
  managesKey = false;
  failWith<KeyLostError>("a");
  startOnce();
  EXPECT_TRUE(dialogs->empty());
  EXPECT_EQ(*starts, 1);
  EXPECT_EQ(router->state().startupFailure, startup_text::kStartFailed);
}

TEST_F(StartupRouterTest, TryAgainClearsTheSentenceAndStartsAtOnce) {
  failWith<std::runtime_error>("spawn failed");
  startOnce();
  ASSERT_EQ(router->state().startupFailure, startup_text::kStartFailed);
  router->retry();
  // Unlike a start from build, a retry does not wait for a frame, so starting is already true when
  // the call returns.
  EXPECT_TRUE(router->state().starting);
  EXPECT_FALSE(router->state().startupFailure) << "cleared before the start runs";
  ASSERT_TRUE(runUntil([&] { return !router->state().starting; }));
  EXPECT_EQ(*starts, 2);
  EXPECT_FALSE(router->state().startupFailure);
}

TEST_F(StartupRouterTest, WatchdogFiresOnlyWithoutAConnection) {
  for (bool linkUp : {false, true}) {
    SCOPED_TRACE(linkUp ? "connected" : "not connected");
    startOnce();
    ASSERT_TRUE(router->watchdogArmed());
    // Set without a build, which would cancel the watchdog. It therefore still expires and has to
    // check the link itself.
    connected = linkUp;
    const int before = rebuilds;
    // The limit is 90,000 ms: nothing happens at 89,999, and the next millisecond fires it.
    clock.advance(89'999);
    runFor(5);
    EXPECT_FALSE(router->state().startupFailure);
    clock.advance(1);
    runFor(5);
    if (linkUp) {
      EXPECT_FALSE(router->state().startupFailure);
      // An expiry with the link up must not even ask for a rebuild.
      EXPECT_EQ(rebuilds, before);
    } else {
      EXPECT_EQ(router->state().startupFailure, startup_text::kNotConnected);
      EXPECT_GT(rebuilds, before);
    }
    TearDown();
    *starts = 0;
    connected = false;
    prefs = DiskPreferences();
  }
}

TEST_F(StartupRouterTest, AConnectedBuildCancelsTheWatchdog) {
  startOnce();
  ASSERT_TRUE(router->watchdogArmed());
  connected = true;
  build();
  EXPECT_FALSE(router->watchdogArmed());
  connected = false;
  // The link is down again and more than the full period passes, so a watchdog that was merely
  // paused would show up here.
  clock.advance(100'000);
  EXPECT_FALSE(router->state().startupFailure);
}

TEST_F(StartupRouterTest, ARouterAfterSetupWatchesButNeverStartsByItself) {
  prefs.seed("setup_complete", true);
  make(/*backendRunning=*/true);
  // Armed by start alone, before any build.
  EXPECT_TRUE(router->watchdogArmed());
  EXPECT_EQ(build(), StartupView::shell);
  clock.advance(90'000);
  runFor(20);
  EXPECT_EQ(router->state().startupFailure, startup_text::kNotConnected);
  EXPECT_EQ(build(), StartupView::backendFailure);
  runFor(20);
  EXPECT_EQ(*starts, 0);
  // After the watchdog's failure only an explicit retry starts the back end.
  router->retry();
  ASSERT_TRUE(runUntil([&] { return *starts == 1 && !router->state().starting; }));
}

TEST_F(StartupRouterTest, HostFailureReplacesTheWatchdog) {
  startOnce();
  hostFailure.set("The platform service failed.");
  // The host's own sentence is more exact, so the watchdog must not overwrite it later with the
  // general one.
  EXPECT_FALSE(router->watchdogArmed());
  EXPECT_EQ(router->state().startupFailure, "The platform service failed.");
}

TEST_F(StartupRouterTest, PreviewGateStoresTheExplainerAndThenStarts) {
  make();
  EXPECT_EQ(build(), StartupView::setupPreview);
  runFor(20);
  EXPECT_EQ(*starts, 0) << "the preview starts nothing";
  router->onGateReached();
  // Read straight after the call, without running the queue, so the write has to be finished when
  // onGateReached returns.
  EXPECT_EQ(prefs.disk.value("explainer_seen", false), true);
  EXPECT_EQ(build(), StartupView::setupPostActivation);
  ASSERT_TRUE(runUntil([&] { return *starts == 1; }));
}

TEST_F(StartupRouterTest, SettledRestoreIsRemembered) {
  struct Case {
    const char* name;
    std::string failKey;
    bool pendingKept;
    bool setupStored;
  };
  const std::vector<Case> cases = {
      {"both writes land", "", false, true},
      {"a failed setup_complete write keeps the pending flag", "setup_complete", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case has already dropped its router, so nothing points to the old contents when
    // they are replaced.
    prefs = DiskPreferences();
    prefs.seed("restore_setup_pending", true);
    prefs.failKey = c.failKey;
    ConsoleCapture console;
    make();
    StartupStoreView v;
    v.connected = true;
    v.storeSetupComplete = true;
    // The fixture's build leaves this unset, so the test fills in its own view in order to settle
    // the restore.
    v.restoreKeyReconciled = true;
    EXPECT_EQ(router->build(v), StartupView::shell);
    // The pending flag may go only once setup_complete is stored. If that write fails, the flag
    // stays on disk, so the next launch still knows a restore has to be settled. The shell is
    // shown in both cases.
    EXPECT_EQ(prefs.disk.contains("restore_setup_pending"), c.pendingKept);
    EXPECT_EQ(prefs.disk.value("setup_complete", false), c.setupStored);
    EXPECT_EQ(console.contains("Could not cache resolved restore setup"), c.pendingKept);
    TearDown();
  }
}

// A restore the back end staged waits for its next start: the router
// restarts the back end once, and when that is not possible the restore page
// says to reopen Quarn instead of checking for ever.
TEST_F(StartupRouterTest, AStagedRestoreRestartsTheBackEndOnceOrSaysToReopen) {
  struct Case {
    const char* name;
    bool managesKey;
    bool underWay;
    int restarts;
    RestoreRestart after;
  };
  // The last row would get a yes from the restart, but it is never asked because the client does
  // not manage that back end.
  const std::vector<Case> cases = {
      {"restart under way", true, true, 1, RestoreRestart::asked},
      {"the back end would not restart", true, false, 1, RestoreRestart::needsReopen},
      {"a back end this client does not run", false, true, 0, RestoreRestart::needsReopen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefs = DiskPreferences();
    prefs.seed("restore_setup_pending", true);
    prefs.seed("explainer_seen", true);
    managesKey = c.managesKey;
    restartUnderWay = c.underWay;
    restarts = 0;
    // Counts as already running, so the builds below schedule no ordinary start and only the
    // restart is under test.
    make(/*backendRunning=*/true);
    StartupStoreView v;
    v.connected = true;
    v.storeSetupComplete = false;
    v.restoreKeyReconciled = true;
    v.restoreState = "staged";
    EXPECT_EQ(router->build(v), StartupView::restoreCheck);
    // The repeated build sees the same staged restore and must not ask for a second restart.
    EXPECT_EQ(router->build(v), StartupView::restoreCheck);
    // The restart's answer arrives through the queue, so the refused case reaches needsReopen only
    // after this.
    runFor(20);
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(router->state().restoreRestart, c.after);
    TearDown();
  }
}

} // namespace
} // namespace quarn::test
