#include "lib/services/gps_service.hpp"

namespace quarn {

Task<bool> NullGpsService::reconcile() { co_return false; }

Task<void> NullGpsService::startTracking(bool) { co_return; }

Task<bool> NullGpsService::ensurePermission(bool) { co_return false; }

Task<bool> NullGpsService::hasAlwaysPermission() { co_return false; }

Task<GpsAlwaysRequestResult> NullGpsService::requestAlwaysPermission() {
  co_return GpsAlwaysRequestResult::servicesDisabled;
}

} // namespace quarn
