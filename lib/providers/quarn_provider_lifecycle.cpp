// The application's life cycle: the states the window passes through, and
// what the store does on each (presence, timers, GPS, the link's check on
// coming back).
#include "lib/providers/quarn_provider.hpp"
#include "lib/services/platform.hpp"

namespace quarn {

namespace {

// The callable is taken by value so that it lives in the coroutine frame during the wait. An empty
// one throws std::bad_function_call, which is caught and logged like other failures.
Task<void> rearmMeshService(std::function<Task<void>()> ensure) {
  try {
    auto task = ensure();
    co_await std::move(task);
  } catch (const std::exception& e) {
    WebSocketService::uiLog(std::string("mesh service re-arm failed (non-fatal): ") + e.what());
  }
}

} // namespace

// ---------------------------------------------------------------- life cycle states

std::string toString(AppLifecycleState state) {
  switch (state) {
  case AppLifecycleState::resumed: return "AppLifecycleState.resumed";
  case AppLifecycleState::inactive: return "AppLifecycleState.inactive";
  case AppLifecycleState::hidden: return "AppLifecycleState.hidden";
  case AppLifecycleState::paused: return "AppLifecycleState.paused";
  case AppLifecycleState::detached: return "AppLifecycleState.detached";
  }
  return "AppLifecycleState.unknown";
}

// Turns one window event into the states to pass through, in order and without the current one. An
// event that changes nothing gives an empty list.
std::vector<AppLifecycleState> lifecycleStatesFor(AppLifecycleState current, engine::WindowEvent event) {
  using S = AppLifecycleState;
  std::vector<S> out;
  // Detached is final: no event leads out of it.
  if (current == S::detached) return out;
  // Moves one enumerator at a time, so the declared order of the states is part of the logic.
  // Hiding a resumed window gives inactive, hidden, paused; focusing a paused one gives hidden,
  // inactive, resumed.
  auto walkTo = [&](S target) {
    int at = static_cast<int>(current);
    const int to = static_cast<int>(target);
    while (at != to) {
      at += at < to ? 1 : -1;
      out.push_back(static_cast<S>(at));
    }
  };
  switch (event) {
  case engine::WindowEvent::focused:
    walkTo(S::resumed);
    break;
  case engine::WindowEvent::unfocused:
    if (current == S::resumed) out.push_back(S::inactive);
    break;
  case engine::WindowEvent::hidden:
    if (current < S::paused) walkTo(S::paused);
    break;
  case engine::WindowEvent::restored:
    // Restoring stops at inactive; it takes a focus event to reach resumed.
    if (current > S::inactive) walkTo(S::inactive);
    break;
  case engine::WindowEvent::closing:
    out.push_back(S::detached);
    break;
  }
  return out;
}

// ---------------------------------------------------------------- life cycle

engine::AppLifecycle* QuarnProvider::lifecycleSource() const {
  return _deps.lifecycle ? _deps.lifecycle : platform::lifecycle();
}

void QuarnProvider::_onWindowEvent(engine::WindowEvent event) {
  for (AppLifecycleState state : lifecycleStatesFor(_lifecycleState, event)) {
    // Tested before each state, since handling the previous one may have ended the provider.
    if (*_disposed) return;
    didChangeAppLifecycleState(state);
  }
}

void QuarnProvider::didChangeAppLifecycleState(AppLifecycleState state) {
  if (*_disposed) return;
  _lifecycleState = state;
  WebSocketService::uiLog("lifecycle: " + toString(state));
  switch (state) {
  case AppLifecycleState::resumed:
    _appInForeground = true;
    _gps->onAppLifecycle(true);
    spawn(_revalidateBackgroundMesh(), "revalidate background mesh");
    // A short loss of focus with a live link needs no check. The background mark has to be read
    // here, before it is cleared below.
    if (_wentToBackground || ws_->state() != WsConnectionState::connected) {
      spawn(ws_->checkConnectionOnResume(), "link check on resume");
    }
    _wentToBackground = false;
    // The flag pairs resuming with pausing, so a state that comes twice does not start or stop the
    // timers twice.
    if (!_timersActive) {
      _timersActive = true;
      _resumeTimers();
    }
    spawn(_reconcileGps(), "reconcile GPS");
    _sendPresence("active");
    spawn(rearmMeshService(_deps.host.ensureMeshServiceRunning), "mesh service re-arm");
    break;
  case AppLifecycleState::inactive:
    _appInForeground = false;
    _sendPresence("idle");
    break;
  case AppLifecycleState::paused:
    _appInForeground = false;
    _wentToBackground = true;
    _gps->onAppLifecycle(false);
    if (_timersActive) {
      _timersActive = false;
      _pauseTimers();
    }
    spawn(_reconcileGps(), "reconcile GPS");
    _sendPresence("idle");
    break;
  // These states mark the background and no more. On the way to paused, the timers, GPS and
  // presence follow when that state is reached.
  case AppLifecycleState::hidden:
  case AppLifecycleState::detached:
    _appInForeground = false;
    _wentToBackground = true;
    break;
  }
}

} // namespace quarn
