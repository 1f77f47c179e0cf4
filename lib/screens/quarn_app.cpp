/*
 * Assembles the application's root view around one store. The base class gets a factory for the
 * store, the theme is set from it, and then the pages are nested from the inside out: router in
 * navigator, navigator in inbox, inbox in prompt host. After that the only work here is following
 * the store's theme mode.
 */
#include "lib/screens/quarn_app.hpp"

#include "lib/screens/conversations/slow_stamp_prompt_host.hpp"
#include "lib/screens/networks/network_invitation_inbox.hpp"
#include "lib/theme/theme_host.hpp"

namespace quarn {
namespace {

constexpr std::int64_t kThemeChangeMs = 200;

StoreScope::Factory storeFactory(const QuarnAppOptions& options) {
  NotificationService* notifications = options.notifications;
  std::function<QuarnProviderDeps()> deps = options.storeDeps;
  // Captures copies, not options, so the factory does not depend on how long the options live.
  return [notifications, deps]() {
    QuarnProviderDeps d = deps ? deps() : QuarnProviderDeps{};
    // A notification service supplied by storeDeps wins over the one in the options.
    if (!d.notifications) d.notifications = notifications;
    return std::make_unique<QuarnProvider>(std::move(d));
  };
}

} // namespace

NavigatorKey& rootNavigatorKey() {
  // Never deleted, so it stays valid even for code that runs while statics are destroyed.
  static auto* key = new NavigatorKey();
  return *key;
}

QuarnApp::QuarnApp(QuarnAppOptions options) : StoreScope(storeFactory(options)) {
  set_name("quarn_root");
  QuarnProvider& s = store();
  // The first mode is set without a transition; later changes, reported by the listener, take 200
  // ms.
  followThemeMode(false);
  storeSub_ = s.addListener([this]() { followThemeMode(true); });

  navigator_ = Gtk::make_managed<Navigator>(&rootNavigatorKey());
  AppRouterConfig config{.backendRunning = options.backendRunning,
                         .startBackend = options.startBackend,
                         .startupTimeoutMs = options.startupTimeoutMs};
  navigator_->pushPage(Gtk::make_managed<AppRouter>(s, std::move(config), std::move(options.routerEnv)));
  auto* inbox = Gtk::make_managed<NetworkInvitationInbox>(navigator_, rootNavigatorKey());
  auto* prompts = Gtk::make_managed<SlowStampPromptHost>(inbox, rootNavigatorKey());
  pack_start(*prompts, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

QuarnApp::~QuarnApp() { storeSub_.cancel(); }

void QuarnApp::followThemeMode(bool animate) {
  const ThemeMode mode = store().themeMode();
  // The listener may run for other store changes; without this test each would set the host's mode
  // again.
  if (shownMode_ == mode) return;
  shownMode_ = mode;
  if (ThemeHost* host = ThemeHost::instance()) {
    host->setMode(mode == ThemeMode::dark ? Brightness::dark : Brightness::light, animate ? kThemeChangeMs : 0);
  }
}

} // namespace quarn
