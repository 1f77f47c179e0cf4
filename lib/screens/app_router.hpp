#pragma once
// AppRouter: the application's first page. It shows one view at a time —
// the first-run preview, a recovery screen, the back-end failure screen, the
// restore screens, post-activation setup or the shell — starts the back end
// once through the back-end host (again only on "Try again"), watches the
// start with a watchdog and turns key failures into the two key dialogs.
// The decisions live in StartupRouter (lib/screens/logic/startup_router.hpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/logic/startup_router.hpp"
#include "lib/services/backend_process.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

enum class SetupPhase { preview, postActivation };

// What the router hands the setup screen.
struct SetupScreenArgs {
  SetupPhase phase = SetupPhase::preview;
  std::optional<std::string> initialStep{}; // "identity" after activation
  std::function<void()> onGateReached{};    // the preview's gate (stores "explainer_seen")
  std::string key{};                        // "setup-preview" or "setup-post-activation"
  // A new router for when setup has completed or a backup was restored: the
  // back end runs already, same start operation and watchdog.
  std::function<Gtk::Widget*()> makeRunningRouter{};
  Preferences* preferences = nullptr; // the router's (unset: sharedPreferences())
};

// The screens the router places; each builder makes a new widget. The
// defaults are plain pages for the screens that are not built yet.
struct RouterScreens {
  std::function<Gtk::Widget*(QuarnProvider&, const SetupScreenArgs&)> setup;
  std::function<Gtk::Widget*(QuarnProvider&)> startupRecovery;
  std::function<Gtk::Widget*(QuarnProvider&)> networkConfigRecovery;
  std::function<Gtk::Widget*(QuarnProvider&)> restorePending;
  std::function<Gtk::Widget*(QuarnProvider&, bool showWhatsNew)> shell;
};
RouterScreens defaultRouterScreens();

struct AppRouterConfig {
  bool backendRunning = false;
  // Unset: the back-end host's startEmbeddedBackend.
  std::function<Task<void>()> startBackend{};
  std::int64_t startupTimeoutMs = 90'000;
};

// Where the router finds the host, the preferences, the clock and its
// screens. Unset members use the process-wide ones.
struct AppRouterEnv {
  Clock* clock = nullptr;
  Preferences* preferences = nullptr;
  ValueNotifier<BackendHostStatus>* hostStatus = nullptr;
  ValueNotifier<std::optional<std::string>>* hostFailure = nullptr;
  std::function<std::optional<std::string>()> hostHome;
  std::function<std::optional<std::string>()> hostLastError;
  std::function<bool()> appManagesAtRestKey;
  std::function<Task<bool>(Gtk::Widget& context)> keyUnreadableRetryDialog;
  std::function<Task<bool>(Gtk::Widget& context)> unlockFailureDialog;
  std::optional<RouterScreens> screens;
};

class AppRouter : public Gtk::Box {
public:
  AppRouter(QuarnProvider& store, AppRouterConfig config, AppRouterEnv env = {});
  ~AppRouter() override;

  // What the decision table chose last, and whether the supervisor's or the
  // router's failure screen is on screen instead.
  StartupView routedView() const { return routed_; }
  bool showingFailureScreen() const { return shownKind_ == Shown::failure; }
  Gtk::Widget* content() const { return child_; }
  StartupRouter& controller() { return *router_; }

private:
  enum class Shown { nothing, routed, failure };
  struct FailureShown {
    BackendHostStatus status;
    bool retry = false;
    std::optional<std::string> home;
    std::optional<std::string> lastError;
    bool operator==(const FailureShown&) const = default;
  };

  void scheduleRebuild(bool route);
  void rebuild();
  void showCurrent();
  void replaceChild(Gtk::Widget* next);
  Gtk::Widget* makeRouted(StartupView view);
  StartupStoreView readStore() const;

  QuarnProvider& store_;
  AppRouterConfig config_;
  AppRouterEnv env_;
  RouterScreens screens_;
  ValueNotifier<BackendHostStatus>& hostStatus_;
  std::unique_ptr<StartupRouter> router_;
  StartupView routed_ = StartupView::blank;
  Shown shownKind_ = Shown::nothing;
  StartupView shownView_ = StartupView::blank;
  FailureShown shownFailure_;
  Gtk::Widget* child_ = nullptr;
  Subscription storeSub_;
  Subscription routerSub_;
  Subscription hostStatusSub_;
  LifeToken life_;
  bool routePending_ = false;
  bool showPending_ = false;
  sigc::connection idle_;
};

// The router that setup puts in place of every page once it has finished.
Gtk::Widget* makeRunningAppRouter(QuarnProvider& store, AppRouterConfig config = {}, AppRouterEnv env = {});

} // namespace quarn
