#pragma once
// QuarnApp: the root view. It holds the application's one state store,
// follows the store's theme mode, and hosts every page under one root
// navigator whose first page is the start-up router. The whole stack of
// pages lies inside the slow-stamp prompt host and the network-invitation
// inbox, which open their dialogs on the same navigator.
#include <cstdint>
#include <functional>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_router.hpp"
#include "lib/screens/store_scope.hpp"
#include "lib/services/notification_service.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

// The application's root navigator key: created at its first use, never
// replaced.
NavigatorKey& rootNavigatorKey();

struct QuarnAppOptions {
  // Kept, not owned: it lives for the whole process.
  NotificationService* notifications = nullptr;
  bool backendRunning = false;
  // Unset: the back-end host's startEmbeddedBackend.
  std::function<Task<void>()> startBackend{};
  std::int64_t startupTimeoutMs = 90'000;
  // The store's dependencies; unset: the process-wide ones with the
  // notification service above.
  std::function<QuarnProviderDeps()> storeDeps{};
  AppRouterEnv routerEnv{};
};

class QuarnApp : public StoreScope {
public:
  explicit QuarnApp(QuarnAppOptions options);
  ~QuarnApp() override;

  Navigator& navigator() { return *navigator_; }

private:
  void followThemeMode(bool animate);

  Navigator* navigator_ = nullptr;
  Subscription storeSub_;
  std::optional<ThemeMode> shownMode_;
};

} // namespace quarn
