#include "lib/services/permission_facility.hpp"

#include <optional>

namespace quarn {
namespace {

// Location is the system location service's authorisation. Asking it starts a
// client, which may make the desktop's agent prompt, so a check only repeats
// the answer this process already got from its own request.
class DesktopPermissionFacility final : public PermissionFacility {
public:
  Task<bool> locationServicesEnabled() override { return platform_.locationServicesEnabled(); }

  // The store's location grant asks through its own client; its answer
  // counts here too.
  Task<LocationPermission> checkLocation() override { return lastAnswer(); }

  Task<LocationPermission> requestLocation() override { return platform_.requestPermission(); }

  // Desktop notifications need no grant.
  Task<NotificationPermission> checkNotifications() override { return noNotificationService(); }
  Task<NotificationPermission> requestNotifications() override { return noNotificationService(); }

private:
  static Task<LocationPermission> lastAnswer() {
    co_return GpsPlatform::desktopAnswerSoFar().value_or(LocationPermission::unableToDetermine);
  }

  static Task<NotificationPermission> noNotificationService() {
    throw PermissionNotImplemented("desktop notifications need no permission");
    co_return NotificationPermission::denied;
  }

  GpsPlatform platform_ = GpsPlatform::desktop();
};

} // namespace

PermissionFacility& PermissionFacility::desktop() {
  static DesktopPermissionFacility facility;
  return facility;
}

} // namespace quarn
