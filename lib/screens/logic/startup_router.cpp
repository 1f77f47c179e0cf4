/*
 * Carries out what decideStartupRoute decides: build() hands it the router's state and the store's
 * values, keeps the state it returns and then performs the effects it asks for, such as starting
 * the back end or saving a settled restore. start() has to run first, because build() gives only
 * the blank view until checkLocalSetup has read the preferences. Starts, failures and the watchdog
 * change the same state and then ask for a rebuild. Coroutines and delayed callbacks hold a
 * WeakLife and check it after waiting, before they change that state.
 */
#include "lib/screens/logic/startup_router.hpp"

#include <stdexcept>
#include <utility>

#include "lib/services/database_key.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/services/whats_new_service.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

// The later initialisers read deps_, not the moved-from argument, so deps_ must stay declared
// before them in the class.
StartupRouter::StartupRouter(StartupRouterDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()),
      prefs_(deps_.preferences ? *deps_.preferences : sharedPreferences()),
      hostFailure_(deps_.hostFailure ? *deps_.hostFailure : embeddedBackendFailure()) {
  state_.backendRunning = deps_.backendRunning;
}

StartupRouter::~StartupRouter() {
  // Life ends first, so a coroutine or callback that resumes later stops at its check. The failure
  // listener captures a bare this and is released by its own cancel.
  life_.kill();
  watchdog_.cancel();
  hostFailureSub_.cancel();
}

void StartupRouter::start() {
  if (started_) return;
  started_ = true;
  hostFailureSub_ = hostFailure_.addListener([this] { embeddedFailureChanged(); });
  state_.startupFailure = hostFailure_.value();
  // A router put in place after setup inherits a running start.
  if (state_.backendRunning) watchStartup();
  checkLocalSetup();
}

void StartupRouter::checkLocalSetup() {
  // On a fresh install this records the feature introduction as seen.
  showWhatsNew_ = WhatsNewService::prepareForLaunch(prefs_);
  // A missing preference counts as false. From here on setupComplete holds a value, which is what
  // lets decideStartupRoute go past the blank view.
  state_.setupComplete = prefs_.getBool(kSetupCompletePref).value_or(false);
  state_.restorePending = prefs_.getBool(kRestoreSetupPendingPref).value_or(false);
  state_.explainerSeen = prefs_.getBool(kExplainerSeenPref).value_or(false);
  requestRebuild();
}

StartupView StartupRouter::build(const StartupStoreView& store) {
  StartupStoreView view = store;
  // The host's failure is read here from the router's own source, replacing whatever the caller
  // put in this field.
  view.hostFailureEmpty = !hostFailure_.value().has_value();
  StartupDecision d = decideStartupRoute(state_, view);
  // Stored before the effects below. The decision has already set backendRunning when it asks for
  // a start, so another build before the deferred start runs does not schedule a second one.
  state_ = d.state;
  if (d.cancelWatchdog) watchdog_.cancel();
  if (d.scheduleStart) {
    WeakLife life = life_.weak();
    auto run = [this, life]() {
      if (life.alive()) spawn(startBackendGuarded(), "back-end start");
    };
    if (deps_.afterFrame) {
      deps_.afterFrame(run);
    } else {
      postMicrotask(run);
    }
  }
  if (d.rememberResolvedRestore) rememberResolvedRestore(*d.rememberResolvedRestore);
  if (d.restartForRestore) spawn(restartForRestore(), "restart for the staged restore");
  return d.view;
}

Task<void> StartupRouter::restartForRestore() {
  WeakLife life = life_.weak();
  // A back end this client does not run would not come back after a restart.
  bool underWay = false;
  if (deps_.restartBackend && deps_.appManagesAtRestKey && deps_.appManagesAtRestKey()) {
    consoleLog("The restore waits for the back end's next start: restarting it");
    auto restarting = deps_.restartBackend();
    underWay = co_await std::move(restarting);
    if (!life.alive()) co_return;
  }
  // When a restart is under way the state stays asked, and later builds move it on as the link
  // drops and returns. If no restart could be made, the page changes to asking for a reopen,
  // unless a build has already left the asked state.
  if (underWay || state_.restoreRestart != RestoreRestart::asked) co_return;
  state_.restoreRestart = RestoreRestart::needsReopen;
  requestRebuild();
}

void StartupRouter::retry() { spawn(startBackendGuarded(), "back-end start"); }

void StartupRouter::onGateReached() {
  // A failed write is only logged: this run goes on past the preview, but the next launch would
  // find the flag unset.
  if (!prefs_.setBool(kExplainerSeenPref, true)) consoleLog("Could not save explainer_seen");
  state_.explainerSeen = true;
  requestRebuild();
}

Task<void> StartupRouter::startBackendGuarded() {
  // One guarded start at a time. The flag stays set through the dialogs of handleStartFailure, so
  // a second retry() meanwhile does nothing, and builds do not schedule a start either.
  if (state_.starting) co_return;
  WeakLife life = life_.weak();
  state_.starting = true;
  state_.startupFailure.reset();
  requestRebuild();
  if (!life.alive()) co_return;
  watchStartup();

  auto attempt = tryBackendStart();
  // The failure arrives as a value because C++ does not allow co_await inside a catch handler, and
  // the handling below has to wait for dialogs.
  std::exception_ptr failure = co_await std::move(attempt);
  if (!life.alive()) co_return;

  if (!failure) {
    // The link retries on its own every few seconds; this makes it immediate.
    if (deps_.requestConnect) deps_.requestConnect();
  } else {
    // backendRunning goes back to false, so startupFailure must be set along with it; with both
    // empty, the next build would start the back end again by itself.
    state_.backendRunning = false;
    watchdog_.cancel();
    state_.startupFailure =
        kindOf(failure) == StartErrorKind::keyUnreadable ? startup_text::kKeyUnreadable : startup_text::kStartFailed;
    consoleLog("Backend start failed: " + describe(failure));
    if (deps_.appManagesAtRestKey && deps_.appManagesAtRestKey()) {
      std::exception_ptr late;
      try {
        auto handling = handleStartFailure(failure);
        co_await std::move(handling);
      } catch (...) {
        // A reset that failed inside the unlock dialog: the failure
        // sentence stays.
        late = std::current_exception();
      }
      if (late) consoleLog("Backend start failed: " + describe(late));
      if (!life.alive()) co_return;
    }
  }
  state_.starting = false;
  requestRebuild();
}

Task<std::exception_ptr> StartupRouter::tryBackendStart() {
  std::exception_ptr failure;
  try {
    auto attempt = attemptBackendStart();
    co_await std::move(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

Task<void> StartupRouter::attemptBackendStart() {
  WeakLife life = life_.weak();
  auto start = deps_.startBackend ? deps_.startBackend() : startEmbeddedBackend();
  co_await std::move(start);
  if (!life.alive()) co_return;
  state_.backendRunning = true;
  // Takes the host's current failure, which clears an old sentence when the host reports none.
  state_.startupFailure = hostFailure_.value();
}

void StartupRouter::watchStartup() {
  // Restarting the watch replaces the earlier timer, so at most one is pending. build() cancels it
  // once the link is connected and the host reports no failure.
  watchdog_.cancel();
  WeakLife life = life_.weak();
  watchdog_ = Timer::oneShot(
      deps_.startupTimeoutMs,
      [this, life]() {
        if (!life.alive()) return;
        // Without an isConnected hook the timeout counts as not connected.
        if (deps_.isConnected && deps_.isConnected()) return;
        state_.startupFailure = startup_text::kNotConnected;
        requestRebuild();
      },
      clock_);
}

// Runs inside startBackendGuarded, which has already set a failure sentence; returning early
// leaves that sentence on screen. An unreadable key asks again after each failed try for as long
// as the user accepts. A lost key is retried once without asking, and only a second loss leads to
// the unlock dialog.
Task<void> StartupRouter::handleStartFailure(std::exception_ptr e) {
  WeakLife life = life_.weak();
  switch (kindOf(e)) {
  case StartErrorKind::keyUnreadable: {
    bool again = false;
    if (deps_.showKeyUnreadableRetryDialog) {
      auto dialog = deps_.showKeyUnreadableRetryDialog();
      again = co_await std::move(dialog);
    }
    if (!again || !life.alive()) co_return;
    auto attempt = tryBackendStart();
    std::exception_ptr next = co_await std::move(attempt);
    if (!life.alive()) co_return;
    if (!next) {
      // The successful try has already updated the state, but the watchdog was cancelled when the
      // first start failed and has to be set again.
      watchStartup();
      co_return;
    }
    auto handling = handleStartFailure(next);
    co_await std::move(handling);
    co_return;
  }
  case StartErrorKind::keyLost: {
    // The keyring may not have been ready yet: one more try at once.
    auto attempt = tryBackendStart();
    std::exception_ptr next = co_await std::move(attempt);
    if (!life.alive()) co_return;
    if (!next) {
      watchStartup();
      co_return;
    }
    // The second try may fail for another reason, such as an unreadable key, which then gets its
    // own handling instead of the offer to reset.
    if (kindOf(next) != StartErrorKind::keyLost) {
      auto handling = handleStartFailure(next);
      co_await std::move(handling);
      co_return;
    }
    bool reset = false;
    if (deps_.showUnlockFailureDialog) {
      auto dialog = deps_.showUnlockFailureDialog();
      reset = co_await std::move(dialog);
    }
    if (!reset || !life.alive()) co_return;
    auto again = tryBackendStart();
    std::exception_ptr last = co_await std::move(again);
    if (!last) {
      if (life.alive()) watchStartup();
      co_return;
    }
    consoleLog("Backend start failed again after reset: " + describe(last));
    if (life.alive()) state_.startupFailure = startup_text::kStillFailed;
    co_return;
  }
  case StartErrorKind::other:
    state_.startupFailure = startup_text::kStartFailed;
    co_return;
  }
}

void StartupRouter::rememberResolvedRestore(bool setupComplete) {
  // A failed write of "setup_complete" keeps "restore_setup_pending", so the
  // next launch checks the restore again.
  bool ok = true;
  try {
    // With false, only the pending mark is removed and the saved setup flag is left as it is. A
    // failure here does not undo the state already settled in memory for this run.
    if (setupComplete) ok = prefs_.setBool(kSetupCompletePref, true);
    if (ok) ok = prefs_.remove(kRestoreSetupPendingPref);
  } catch (...) {
    ok = false;
  }
  if (!ok) consoleLog("Could not cache resolved restore setup");
}

void StartupRouter::embeddedFailureChanged() {
  const auto& failure = hostFailure_.value();
  // A cleared failure is ignored here; attemptBackendStart and decideStartupRoute are what remove
  // the sentence.
  if (!failure) return;
  // Otherwise the watchdog could later replace the host's own sentence with the general one about
  // not connecting.
  watchdog_.cancel();
  state_.startupFailure = failure;
  requestRebuild();
}

StartupRouter::StartErrorKind StartupRouter::kindOf(const std::exception_ptr& e) {
  try {
    // Rethrowing is how the type inside an exception_ptr is found. The pointer must not be null,
    // so callers test for a failure first.
    std::rethrow_exception(e);
  } catch (const KeyUnreadableError&) {
    return StartErrorKind::keyUnreadable;
  } catch (const KeyLostError&) {
    return StartErrorKind::keyLost;
  } catch (...) {
    return StartErrorKind::other;
  }
}

std::string StartupRouter::describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const KeyLostError& k) {
    return k.toString();
  } catch (const KeyUnreadableError& k) {
    return k.toString();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace quarn
