#pragma once
// The permissions page's state: the last read status of the location and
// notification permissions, the busy flag of a running action, and what a
// tap on each row does. The page draws it; the platform and the store are
// reached through PermissionsHost so the state runs without a display.
#include <optional>
#include <string>

#include "lib/services/permission_facility.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn::setup {

enum class PermissionStatus { granted, denied, permanentlyDenied, restricted, limited, provisional };

inline constexpr const char* kPermissionActionFailed =
    "Could not open this permission. Review Quarn in your device settings.";
inline constexpr int kPermissionActionFailedMs = 4000;
inline constexpr std::int64_t kPermissionReadLimitMs = 5000;

// Nothing: never read, or the read failed.
std::string permissionLabel(const std::optional<PermissionStatus>& status);
// A platform answer that is no status (it could not be determined) is nothing.
std::optional<PermissionStatus> permissionStatusOf(LocationPermission answer);
PermissionStatus permissionStatusOf(NotificationPermission answer);

class PermissionsHost {
public:
  virtual ~PermissionsHost() = default;
  virtual void changed() = 0;
  virtual void snack(std::string text, int ms) = 0;
  // Whether the application's page in the system settings opened.
  virtual Task<bool> openSystemSettings() = 0;
  // Starts location tracking so that the system can ask.
  virtual Task<void> requestLocationGrant() = 0;
};

class PermissionsState {
public:
  PermissionsState(PermissionFacility& facility, PermissionsHost& host, Clock& clock = Clock::system());
  ~PermissionsState();
  PermissionsState(const PermissionsState&) = delete;
  PermissionsState& operator=(const PermissionsState&) = delete;

  const std::optional<PermissionStatus>& location() const { return location_; }
  const std::optional<PermissionStatus>& notifications() const { return notifications_; }
  bool busy() const { return busy_; }
  std::string locationSubtitle() const;
  std::string notificationsSubtitle() const { return permissionLabel(notifications_); }

  // Reads both statuses together; a failure or a pair later than the limit
  // changes nothing.
  Task<void> refresh();
  // The rows' taps; ignored while an action runs.
  Task<void> tapLocation();
  Task<void> tapNotifications();

private:
  Task<void> act(std::function<Task<void>()> action);
  Task<void> openSettings();
  static bool reviewInSettings(const std::optional<PermissionStatus>& s);

  PermissionFacility& facility_;
  PermissionsHost& host_;
  Clock& clock_;
  std::optional<PermissionStatus> location_;
  std::optional<PermissionStatus> notifications_;
  bool busy_ = false;
  LifeToken life_;
};

} // namespace quarn::setup
