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

  Task<LocationPermission> checkLocation() override { return lastAnswer(lastLocation_); }

  Task<LocationPermission> requestLocation() override { return request(this); }

  // Desktop notifications need no grant.
  Task<NotificationPermission> checkNotifications() override { return noNotificationService(); }
  Task<NotificationPermission> requestNotifications() override { return noNotificationService(); }

private:
  static Task<LocationPermission> lastAnswer(std::optional<LocationPermission> last) {
    co_return last.value_or(LocationPermission::denied);
  }

  static Task<LocationPermission> request(DesktopPermissionFacility* self) {
    auto asking = self->platform_.requestPermission();
    const LocationPermission answer = co_await std::move(asking);
    self->lastLocation_ = answer; // the facility lives for the whole process
    co_return answer;
  }

  static Task<NotificationPermission> noNotificationService() {
    throw PermissionNotImplemented("desktop notifications need no permission");
    co_return NotificationPermission::denied;
  }

  GpsPlatform platform_ = GpsPlatform::desktop();
  std::optional<LocationPermission> lastLocation_;
};

} // namespace

PermissionFacility& PermissionFacility::desktop() {
  static DesktopPermissionFacility facility;
  return facility;
}

} // namespace quarn
