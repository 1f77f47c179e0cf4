#include "lib/screens/logic/startup_route.hpp"

#include <algorithm>

#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

bool isMap(const std::optional<Json>& status, const char* key) {
  if (!status || !status->is_object()) return false;
  const Json* v = json::find(*status, key);
  return v && v->is_object();
}

std::optional<std::string> textIn(const Json* map, const char* key) {
  if (!map || !map->is_object()) return std::nullopt;
  const Json* v = json::find(*map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Json* member(const std::optional<Json>& status, const char* key) {
  if (!status || !status->is_object()) return nullptr;
  return json::find(*status, key);
}

} // namespace

const char* toString(StartupView view) {
  switch (view) {
  case StartupView::blank:
    return "blank";
  case StartupView::setupPreview:
    return "setup preview";
  case StartupView::startupRecovery:
    return "start-up recovery";
  case StartupView::configRecovery:
    return "configuration recovery";
  case StartupView::backendFailure:
    return "back-end failure";
  case StartupView::restorePending:
    return "restore pending";
  case StartupView::restoreCheck:
    return "restore check";
  case StartupView::setupPostActivation:
    return "post-activation setup";
  case StartupView::shell:
    return "shell";
  }
  return "unknown";
}

StartupDecision decideStartupRoute(StartupRouterState state, const StartupStoreView& store) {
  StartupDecision d;
  auto done = [&](StartupView view) {
    d.view = view;
    d.state = state;
    return d;
  };

  // 1. Nothing is shown before the preferences are read.
  if (!state.setupComplete) return done(StartupView::blank);

  // 2. First run: the preview, and nothing is started.
  if (!*state.setupComplete && !state.explainerSeen && !state.restorePending) return done(StartupView::setupPreview);

  // 3. The back end is started once, after this frame.
  if (!state.backendRunning && !state.starting && !state.startupFailure) {
    state.backendRunning = true;
    d.scheduleStart = true;
  }

  // 4. A connected link with a quiet host settles the start.
  if (store.connected && store.hostFailureEmpty) {
    d.cancelWatchdog = true;
    state.startupFailure.reset();
  }

  // 5, 6. Recovery screens. A network start failure that comes with a
  // configuration to repair goes to the configuration recovery.
  const bool configRecovery = isMap(store.networkStatus, "config_recovery");
  if (isMap(store.networkStatus, "startup_recovery")) {
    const auto reason = textIn(member(store.networkStatus, "startup_recovery"), "reason");
    if (!(reason == "network_start_failed" && configRecovery)) return done(StartupView::startupRecovery);
  }
  if (configRecovery) return done(StartupView::configRecovery);

  // 7. The router's own failure sentence.
  if (state.startupFailure) return done(StartupView::backendFailure);

  // 8. A paused restore or a restore key that failed.
  const Json* paused = member(store.networkStatus, "restore_session_paused");
  if ((paused && paused->is_boolean() && paused->get<bool>()) || store.restoreKeyError) {
    return done(StartupView::restorePending);
  }

  // 9. An applied restore settles a pending restore and a false setup flag.
  const auto transaction = textIn(member(store.networkStatus, "restore_transaction"), "state");
  if (store.connected && store.storeSetupComplete == true && transaction == "applied" &&
      (!*state.setupComplete || state.restorePending)) {
    state.setupComplete = true;
    state.restorePending = false;
    d.rememberResolvedRestore = true;
  }

  // 10. A pending restore waits until the store has settled it. One the back
  // end staged for its next start gets that start: one restart, and when the
  // back end comes back with the restore still staged, the page says to
  // reopen Quarn.
  if (state.restorePending) {
    const bool settled =
        store.restoreKeyReconciled && (!store.restoreState || *store.restoreState == "cancelled");
    if (!store.connected || !store.storeSetupComplete || !settled) {
      const bool staged = store.connected && store.restoreKeyReconciled && store.restoreState == "staged";
      switch (state.restoreRestart) {
      case RestoreRestart::none:
        if (staged) {
          state.restoreRestart = RestoreRestart::asked;
          d.restartForRestore = true;
        }
        break;
      case RestoreRestart::asked:
        if (!store.connected) state.restoreRestart = RestoreRestart::awaitingReturn;
        break;
      case RestoreRestart::awaitingReturn:
        if (staged) state.restoreRestart = RestoreRestart::needsReopen;
        break;
      case RestoreRestart::needsReopen: break;
      }
      return done(StartupView::restoreCheck);
    }
    state.restorePending = false;
    state.setupComplete = *store.storeSetupComplete;
    d.rememberResolvedRestore = *store.storeSetupComplete;
  }

  // 11. Setup after activation. The back end's word on setup counts once its
  // status of this connection is in too: a start-up problem routes first,
  // before setup is drawn.
  if (store.connected && store.networkStatusFresh && store.storeSetupComplete) {
    state.backendSetupIncomplete = !*store.storeSetupComplete;
  }
  if (!*state.setupComplete || state.backendSetupIncomplete) return done(StartupView::setupPostActivation);

  // 12.
  return done(StartupView::shell);
}

bool hostStatusTakesOver(const BackendHostStatus& status) {
  return status.state == BackendHostState::failed || status.state == BackendHostState::alreadyRunning;
}

BackendFailureContent backendFailureContent(const BackendHostStatus& status,
                                            const std::optional<std::string>& homeFolder,
                                            const std::optional<std::string>& lastErrorLine,
                                            const std::function<bool(const std::string& path)>& exists) {
  BackendFailureContent c;
  c.alreadyRunning = status.state == BackendHostState::alreadyRunning;
  c.icon = c.alreadyRunning ? "info_outline" : "error_outline";
  c.title = c.alreadyRunning ? "QUARN IS ALREADY RUNNING" : "BACKEND UNAVAILABLE";
  c.detail = status.detail && !status.detail->empty() ? *status.detail
                                                       : "Quarn could not start the service that runs the mesh.";
  if (c.alreadyRunning) {
    c.hint = "Use the Quarn window that is already open. If you cannot find it, quit that copy and reopen this one.";
  }
  if (lastErrorLine) {
    // Whatever the child wrote is text: controls and direction overrides
    // become spaces, and a long line is cut.
    std::string line = withoutBidiControls(*lastErrorLine);
    for (char& ch : line) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    }
    line = trimWhiteSpace(line);
    if (!line.empty()) c.lastError = cutWithEllipsis(line, kMaxShownErrorChars);
  }
  std::vector<const char*> names = {"boot_debug.log", "backend.log", "backend-host.log"};
  if (c.lastError) std::rotate(names.begin(), names.end() - 1, names.end());
  if (!homeFolder) {
    for (const char* name : names) c.logPaths.push_back(std::string(kDataFolderPlaceholder) + "/" + name);
    return c;
  }
  for (const char* name : names) {
    std::string path = *homeFolder + "/" + name;
    if (exists(path)) c.logPaths.push_back(std::move(path));
  }
  return c;
}

} // namespace quarn
