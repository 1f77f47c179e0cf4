/*
 * Shows one full-page screen at a time, chosen from the startup state, and swaps it when that
 * state changes. Notifications from the store, the startup router and the host status are merged
 * into one idle callback. A full rebuild hands a snapshot of the store to StartupRouter and keeps
 * the view it returns; showCurrent then lets a host failure take precedence over that view and
 * replaces the child only when something different has to be shown. The startup router acts on the
 * store and the dialogs only through the callbacks it is given here.
 */
#include "lib/screens/app_router.hpp"

#include <utility>

#include "lib/screens/backend_failure_screen.hpp"
#include "lib/screens/startup_key_dialogs.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {

// "Checking your restore": waits for the store to settle a restore; "Check
// again" asks the back end once more while the link is connected. While the
// router restarts the back end for a staged restore it says so, and when that
// cannot finish the restore it says to reopen Quarn.
class RestoreCheckPage : public Gtk::Box {
public:
  explicit RestoreCheckPage(QuarnProvider& store) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
    setKey(*this, "restore_check_page");
    get_style_context()->add_class(css_class::page);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_vexpand(true);
    column->set_margin_start(24);
    column->set_margin_end(24);
    title_ = Gtk::make_managed<KitLabel>("", sansStyle(18, 600), &QuarnTokens::ink);
    title_->set_line_wrap(true);
    title_->set_justify(Gtk::JUSTIFY_CENTER);
    title_->set_xalign(0.5); // centred over the body and the button, however short
    setKey(*title_, "restore_check_title");
    column->pack_start(*title_, Gtk::PACK_SHRINK);
    body_ = Gtk::make_managed<KitLabel>("", sansStyle(13.5, std::nullopt, 1.45), &QuarnTokens::inkMuted);
    body_->set_line_wrap(true);
    body_->set_justify(Gtk::JUSTIFY_CENTER);
    body_->set_xalign(0.5);
    body_->set_max_width_chars(48);
    setKey(*body_, "restore_check_body");
    column->pack_start(*body_, Gtk::PACK_SHRINK);
    button_.set_label("Check again");
    setKey(button_, "restore_check_again");
    button_.set_relief(Gtk::RELIEF_NONE);
    button_.get_style_context()->add_class(css_class::textButton);
    button_.set_halign(Gtk::ALIGN_CENTER);
    button_.set_margin_top(8);
    button_.signal_clicked().connect([this]() { spawn(checkAgain(&store_, widgetLife(*this)), "restore check"); });
    column->pack_start(button_, Gtk::PACK_SHRINK);
    pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    // Both labels were made empty, so this first call gives them their text and sets the button's
    // state; showCurrent then passes in the real restart state.
    update(RestoreRestart::none);
  }

  void update(RestoreRestart restart) {
    // Asking again needs the link, so the button follows the connection each time the router calls
    // update.
    button_.set_sensitive(store_.connectionState() == WsConnectionState::connected);
    const bool reopen = restart == RestoreRestart::needsReopen;
    setTextIfChanged(*title_, reopen ? "Close and reopen Quarn" : "Checking your restore");
    setTextIfChanged(*body_, reopen ? "Quarn could not restart its local service to finish the restore. Close and "
                                      "reopen Quarn to finish it; your backup is kept until then."
                             : restart == RestoreRestart::none
                                 ? "Waiting for Quarn to confirm your saved profile. Your identity setup is paused."
                                 : "Restarting Quarn’s local service to apply your backup…");
  }

private:
  // Each answer notifies the store, which rebuilds the router.
  static Task<void> checkAgain(QuarnProvider* store, WeakLife life) {
    auto retry = store->retryRestoreKey();
    co_await std::move(retry);
    // The first answer may already have made the router replace this page. The chain then ends
    // here, and the store is not touched through a pointer whose page is gone.
    if (!life.alive()) co_return;
    auto identity = store->fetchIdentity();
    co_await std::move(identity);
    if (!life.alive()) co_return;
    auto status = store->fetchNetworkStatus();
    co_await std::move(status);
  }

  QuarnProvider& store_;
  // The labels belong to the widget tree of this page, so these plain pointers hold as long as the
  // page does and must not be deleted.
  KitLabel* title_ = nullptr;
  KitLabel* body_ = nullptr;
  Gtk::Button button_;
};

// A back end that was only just spawned may not listen yet, and a connect
// attempt that finds nobody waits out the link's fixed 3 s retry. So the
// connect asked for after a start waits (briefly) until the back end's port
// answers its watchdog probe; the link's own retries cover anything longer.
constexpr int kReadyPolls = 60;       // about 3 s in all
// 60 pauses of 50 ms make the 3 s; the time the probes themselves take comes on top.
constexpr std::int64_t kReadyPollMs = 50;

// Also true when the back end gave no answer, since restartBackend reports that as restarted.
// Pending, applied and failed all give false.
Task<bool> restartUnderWay(QuarnProvider* store) {
  auto restarting = store->restartBackend();
  const BackendRestartOutcome outcome = co_await std::move(restarting);
  co_return outcome.kind == BackendRestartKind::restarted;
}

Task<void> connectOnceServing(QuarnProvider* store, WeakLife life) {
  // When all 60 polls find the port silent, the loop simply runs out and the connect is tried
  // anyway.
  for (int i = 0; i < kReadyPolls; ++i) {
    PortProbeOptions options;
    options.host = store->ws().host();
    options.port = store->ws().port();
    options.stepMs = 250;
    auto probe = probeBackendPort(options);
    const BackendPortState state = co_await std::move(probe);
    // The link's own retries may have connected during the probe, and a second connect is then not
    // wanted. The life is tested first because the store is read through a plain pointer.
    if (!life.alive() || store->connectionState() == WsConnectionState::connected) co_return;
    if (state != BackendPortState::silent) break; // something listens: connect now
    co_await delay(kReadyPollMs);
    if (!life.alive()) co_return;
  }
  auto connect = store->ws().connect();
  co_await std::move(connect);
}

} // namespace

// screens_ and hostStatus_ are made from env_, and members are initialised in the order the class
// declares them, so env_ has to stay declared before both.
AppRouter::AppRouter(QuarnProvider& store, AppRouterConfig config, AppRouterEnv env)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), config_(std::move(config)), env_(std::move(env)),
      screens_(env_.screens ? *env_.screens : defaultRouterScreens()),
      hostStatus_(env_.hostStatus ? *env_.hostStatus : BackendProcess::instance().status()) {
  setKey(*this, "app_router");
  get_style_context()->add_class(css_class::page);

  StartupRouterDeps deps;
  deps.startBackend = config_.startBackend;
  deps.startupTimeoutMs = config_.startupTimeoutMs;
  deps.backendRunning = config_.backendRunning;
  deps.clock = env_.clock;
  deps.preferences = env_.preferences;
  deps.hostFailure = env_.hostFailure;
  deps.isConnected = [this]() { return store_.connectionState() == WsConnectionState::connected; };
  // The weak life lets the polling stop once this router is destroyed; the task may still be
  // waiting on a probe or a pause at that time.
  deps.requestConnect = [this]() { spawn(connectOnceServing(&store_, life_.weak()), "link connect after start"); };
  deps.appManagesAtRestKey = env_.appManagesAtRestKey ? env_.appManagesAtRestKey : &quarn::appManagesAtRestKey;
  deps.showKeyUnreadableRetryDialog = [this]() {
    return env_.keyUnreadableRetryDialog ? env_.keyUnreadableRetryDialog(*this) : showKeyUnreadableRetryDialog(*this);
  };
  deps.showUnlockFailureDialog = [this]() {
    return env_.unlockFailureDialog ? env_.unlockFailureDialog(*this) : showUnlockFailureDialog(*this);
  };
  deps.afterFrame = [this](std::function<void()> fn) { afterFrame(*this, std::move(fn)); };
  deps.restartBackend = [this]() { return restartUnderWay(&store_); };
  router_ = std::make_unique<StartupRouter>(std::move(deps));

  // The store and the startup router can change which view is due, so they ask for a full rebuild.
  // The host status only decides whether a failure covers that view, so it asks for showCurrent
  // alone.
  storeSub_ = store_.addListener([this]() { scheduleRebuild(true); });
  routerSub_ = router_->rebuildRequested().addListener([this]() { scheduleRebuild(true); });
  hostStatusSub_ = hostStatus_.addListener([this]() { scheduleRebuild(false); });
  // The first build is made directly and not left to the idle callback, so the router has a child
  // when the constructor returns.
  router_->start();
  rebuild();
}

// The idle callback and the subscriptions capture this and use router_, so they are ended before
// router_ is released.
AppRouter::~AppRouter() {
  idle_.disconnect();
  storeSub_.cancel();
  routerSub_.cancel();
  hostStatusSub_.cancel();
  // Cancels the watchdog and ends every wait of the router's work.
  router_.reset();
}

// A wish for a full rebuild is kept until the callback runs: a store change followed by a host
// status change still routes, whatever the order, and both are served by one callback.
void AppRouter::scheduleRebuild(bool route) {
  // Builds are coalesced and never run inside the signal handler of a
  // widget they might replace.
  if (route) routePending_ = true;
  showPending_ = true;
  if (idle_.connected()) return;
  idle_ = Glib::signal_idle().connect(
      [this]() {
        guarded("router rebuild", [this]() {
          const bool route = std::exchange(routePending_, false);
          showPending_ = false;
          if (route) {
            rebuild();
          } else {
            showCurrent();
          }
        });
        // Returning false removes the idle source, so a later change can queue a new one.
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

StartupStoreView AppRouter::readStore() const {
  StartupStoreView v;
  v.connected = store_.connectionState() == WsConnectionState::connected;
  v.networkStatusFresh = store_.networkStatusFresh();
  v.networkStatus = store_.networkStatus();
  v.restoreKeyError = store_.restoreKeyError().has_value();
  v.storeSetupComplete = store_.isSetupComplete();
  v.restoreKeyReconciled = store_.restoreKeyReconciled();
  v.restoreState = store_.restoreState();
  return v;
}

void AppRouter::rebuild() {
  const StartupView view = router_->build(readStore());
  // The view is logged when it changes, not at each store notification. The test for nothing shown
  // gets the first view logged even if it equals the initial value of routed_.
  if (view != routed_ || shownKind_ == Shown::nothing) uiLog(std::string("router: ") + toString(view));
  routed_ = view;
  showCurrent();
}

void AppRouter::showCurrent() {
  const BackendHostStatus& host = hostStatus_.value();
  // While a start is under way the failure screen gets an empty retry callback, so a second start
  // cannot be asked for from it.
  const bool retry = !router_->state().starting;
  std::optional<FailureShown> failure;
  if (hostStatusTakesOver(host)) {
    failure = FailureShown{host, retry, {}, {}};
  } else if (routed_ == StartupView::backendFailure) {
    // A failure of the startup itself is put in the form of a host status, so one screen serves
    // both cases.
    failure = FailureShown{BackendHostStatus{BackendHostState::failed, router_->state().startupFailure}, retry, {}, {}};
  }

  if (failure) {
    // These two are filled in before the comparison because they are part of what the screen
    // shows: a new last error line has to bring a new screen.
    failure->home = env_.hostHome ? env_.hostHome() : BackendProcess::instance().homePath();
    failure->lastError = env_.hostLastError ? env_.hostLastError() : BackendProcess::instance().lastErrorLine();
    if (shownKind_ == Shown::failure && shownFailure_ == *failure) return;
    std::function<void()> onRetry;
    if (failure->retry) onRetry = [this]() { router_->retry(); };
    replaceChild(
        Gtk::make_managed<BackendHostFailureScreen>(failure->status, onRetry, failure->home, failure->lastError));
    shownKind_ = Shown::failure;
    shownFailure_ = *failure;
    return;
  }

  // An unchanged view keeps its widget, and with it whatever the user has typed or opened there.
  // The restore page does not listen to the store itself, so it is updated from here.
  if (shownKind_ == Shown::routed && shownView_ == routed_) {
    if (auto* check = dynamic_cast<RestoreCheckPage*>(child_)) check->update(router_->state().restoreRestart);
    return;
  }
  // The new screen is constructed before replaceChild deletes the old one, so for a moment both
  // exist.
  replaceChild(makeRouted(routed_));
  shownKind_ = Shown::routed;
  shownView_ = routed_;
  if (auto* check = dynamic_cast<RestoreCheckPage*>(child_)) check->update(router_->state().restoreRestart);
}

void AppRouter::replaceChild(Gtk::Widget* next) {
  // What the screen going away opened (its sheets, dialogs and the pages
  // pushed over it) goes with it; the router's own dialogs stay.
  if (child_) {
    // The pages opened over the old screen are closed while it still exists, as they may refer to
    // it.
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoutesAbove(*this, this);
  }
  // child_ is emptied before the delete, so code that runs during the destruction does not find a
  // dying widget there. Deleting it also takes it out of this box.
  if (Gtk::Widget* old = std::exchange(child_, nullptr)) delete old;
  child_ = Gtk::manage(next);
  pack_start(*child_, Gtk::PACK_EXPAND_WIDGET);
  child_->show_all();
}

Gtk::Widget* AppRouter::makeRouted(StartupView view) {
  switch (view) {
  case StartupView::blank:
  case StartupView::backendFailure: { // shown by showCurrent
    auto* blank = Gtk::make_managed<Gtk::Box>();
    setKey(*blank, "router_blank");
    return blank;
  }
  case StartupView::setupPreview:
    return screens_.setup(store_, SetupScreenArgs{.phase = SetupPhase::preview,
                                                  .onGateReached = [this]() { router_->onGateReached(); },
                                                  .key = "setup-preview",
                                                  .preferences = env_.preferences});
  case StartupView::setupPostActivation: {
    // The callback gets the store pointer and copies of the settings instead of this, so it does
    // not depend on this router still being alive when the setup calls it.
    QuarnProvider* store = &store_;
    AppRouterConfig config = config_;
    AppRouterEnv env = env_;
    return screens_.setup(store_, SetupScreenArgs{.phase = SetupPhase::postActivation,
                                                  .initialStep = std::string("identity"),
                                                  .key = "setup-post-activation",
                                                  .makeRunningRouter = [store, config, env]() {
                                                    return makeRunningAppRouter(*store, config, env);
                                                  },
                                                  .preferences = env_.preferences});
  }
  case StartupView::startupRecovery:
    return screens_.startupRecovery(store_);
  case StartupView::configRecovery:
    return screens_.networkConfigRecovery(store_);
  case StartupView::restorePending:
    return screens_.restorePending(store_);
  case StartupView::restoreCheck:
    return Gtk::make_managed<RestoreCheckPage>(store_);
  case StartupView::shell:
    // showWhatsNew is read once, when the shell is built; a later change does not reach a shell
    // already shown, because an unchanged view is not built again.
    return screens_.shell(store_, router_->showWhatsNew());
  }
  // Reached only by a value outside the cases above. The result must not be null, since
  // replaceChild uses it unchecked.
  return Gtk::make_managed<Gtk::Box>();
}

// The config is taken by value, so setting backendRunning here leaves the caller's copy as it was.
Gtk::Widget* makeRunningAppRouter(QuarnProvider& store, AppRouterConfig config, AppRouterEnv env) {
  config.backendRunning = true;
  return Gtk::make_managed<AppRouter>(store, std::move(config), std::move(env));
}

} // namespace quarn
