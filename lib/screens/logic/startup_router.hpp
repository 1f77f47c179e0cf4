#pragma once
// The start-up router's state and its asynchronous work, without a display:
// reading the three local preferences, starting the back end once through
// the back-end host (again only on "Try again"), the 90 s start-up watchdog,
// the key-failure dialogs and their retries, and persisting a settled
// restore. The view (lib/screens/app_router.hpp) shows what build() decides
// and rebuilds when rebuildRequested() fires.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/logic/startup_route.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/utils/preferences.hpp"

namespace quarn {

struct StartupRouterDeps {
  // The start operation (the back-end host's startEmbeddedBackend).
  std::function<Task<void>()> startBackend;
  std::int64_t startupTimeoutMs = 90'000;
  // The back end was already started by an earlier router.
  bool backendRunning = false;

  Clock* clock = nullptr;             // unset: Clock::system()
  Preferences* preferences = nullptr; // unset: sharedPreferences()

  // The store's link is connected.
  std::function<bool()> isConnected;
  // Asks the store's link to connect now.
  std::function<void()> requestConnect;
  // The back-end host's own failure sentence (never set on the desktop);
  // unset: the process-wide one.
  ValueNotifier<std::optional<std::string>>* hostFailure = nullptr;
  // The client holds the at-rest key (it runs its own back end).
  std::function<bool()> appManagesAtRestKey;
  // The two start-up key dialogs: true for "Try again", and true once the
  // local data was reset.
  std::function<Task<bool>()> showKeyUnreadableRetryDialog;
  std::function<Task<bool>()> showUnlockFailureDialog;
  // Runs fn once after the frame being built now.
  std::function<void(std::function<void()>)> afterFrame;
  // Asks the running back end to restart (the supervisor starts it again);
  // true when the restart is under way.
  std::function<Task<bool>()> restartBackend;
};

class StartupRouter {
public:
  explicit StartupRouter(StartupRouterDeps deps);
  ~StartupRouter();
  StartupRouter(const StartupRouter&) = delete;
  StartupRouter& operator=(const StartupRouter&) = delete;

  // Subscribes to the host's failure, arms the watchdog when the back end was
  // already started, and reads the local preferences.
  void start();

  // One build: decides the view for what the store shows now and applies
  // that build's changes (a scheduled start, a cancelled watchdog, a settled
  // restore). Requests no rebuild.
  StartupView build(const StartupStoreView& store);

  // The guarded start; also the failure screen's "Try again".
  void retry();
  // The first-run preview reached its gate.
  void onGateReached();

  const StartupRouterState& state() const { return state_; }
  bool showWhatsNew() const { return showWhatsNew_; }
  bool watchdogArmed() const { return watchdog_.active(); }
  // Fires when the router's state changed and the view must build again.
  Notifier& rebuildRequested() { return rebuild_; }

  // "Backend start failed: " and friends name the error this way.
  static std::string describe(const std::exception_ptr& e);

private:
  enum class StartErrorKind { keyUnreadable, keyLost, other };
  static StartErrorKind kindOf(const std::exception_ptr& e);

  void checkLocalSetup();
  Task<void> restartForRestore();
  Task<void> startBackendGuarded();
  Task<void> attemptBackendStart();
  // One start attempt: its failure, or nothing when it succeeded.
  Task<std::exception_ptr> tryBackendStart();
  void watchStartup();
  Task<void> handleStartFailure(std::exception_ptr e);
  void rememberResolvedRestore(bool setupComplete);
  void embeddedFailureChanged();
  void requestRebuild() { rebuild_.notifyListeners(); }

  StartupRouterDeps deps_;
  Clock& clock_;
  Preferences& prefs_;
  ValueNotifier<std::optional<std::string>>& hostFailure_;
  StartupRouterState state_;
  bool showWhatsNew_ = false;
  bool started_ = false;
  Timer watchdog_;
  Subscription hostFailureSub_;
  Notifier rebuild_;
  LifeToken life_;
};

} // namespace quarn
