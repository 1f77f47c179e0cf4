/*
 * Reads the location and notification permissions, turns the platform's answers into one shared
 * status type, and runs the action behind a tap on either row. A tap goes through act(), which
 * raises the busy flag, runs the request or opens the system settings, and then reads both
 * statuses again, so the page shows what the platform reports and not what the request returned.
 * Each coroutine takes a weak life token before its first wait and stops without touching members
 * once the state is gone.
 */
#include "lib/screens/setup/logic/permissions_state.hpp"

#include <utility>

#include "lib/utils/log.hpp"

namespace quarn::setup {
namespace {

struct Pair {
  std::optional<PermissionStatus> location;
  std::optional<PermissionStatus> notifications;
};

// A platform without the notification facility answers "no status" rather
// than failing: otherwise its silence would also hide the location status.
Task<std::optional<PermissionStatus>> readNotifications(PermissionFacility& facility) {
  try {
    auto check = facility.checkNotifications();
    co_return permissionStatusOf(co_await std::move(check));
  } catch (const PermissionNotImplemented&) {
    co_return std::nullopt;
  }
}

// Nothing is caught here: a failure, even a missing facility, passes through readBoth() to
// refresh(), which then drops the whole pair.
Task<std::optional<PermissionStatus>> readLocation(PermissionFacility& facility) {
  auto check = facility.checkLocation();
  co_return permissionStatusOf(co_await std::move(check));
}

Task<Pair> readBoth(PermissionFacility& facility) {
  // Both reads start before either is awaited.
  auto location = startShared(readLocation(facility));
  auto notifications = startShared(readNotifications(facility));
  Pair pair;
  pair.location = co_await location;
  pair.notifications = co_await notifications;
  co_return pair;
}

} // namespace

// Permanently denied and restricted share a label because asking again does not help there;
// reviewInSettings() sends the same two to the system settings.
std::string permissionLabel(const std::optional<PermissionStatus>& status) {
  if (!status) return "Status unavailable";
  switch (*status) {
  case PermissionStatus::granted: return "Allowed";
  case PermissionStatus::permanentlyDenied:
  case PermissionStatus::restricted: return "Review in device settings";
  default: return "Not allowed";
  }
}

std::optional<PermissionStatus> permissionStatusOf(LocationPermission answer) {
  switch (answer) {
  case LocationPermission::whileInUse:
  case LocationPermission::always: return PermissionStatus::granted;
  case LocationPermission::deniedForever: return PermissionStatus::permanentlyDenied;
  case LocationPermission::denied: return PermissionStatus::denied;
  case LocationPermission::unableToDetermine: return std::nullopt;
  }
  // Reached only by a value outside the enumerators; it counts as undetermined.
  return std::nullopt;
}

PermissionStatus permissionStatusOf(NotificationPermission answer) {
  switch (answer) {
  case NotificationPermission::granted: return PermissionStatus::granted;
  case NotificationPermission::limited: return PermissionStatus::limited;
  case NotificationPermission::denied: return PermissionStatus::denied;
  }
  return PermissionStatus::denied;
}

PermissionsState::PermissionsState(PermissionFacility& facility, PermissionsHost& host, Clock& clock)
    : facility_(facility), host_(host), clock_(clock) {}

PermissionsState::~PermissionsState() { life_.kill(); }

std::string PermissionsState::locationSubtitle() const {
  return permissionLabel(location_) + " \u00b7 needed for your position and supported nearby connections";
}

// An unread status compares unequal to both values, so the tap then makes a normal request.
bool PermissionsState::reviewInSettings(const std::optional<PermissionStatus>& s) {
  return s == PermissionStatus::permanentlyDenied || s == PermissionStatus::restricted;
}

Task<void> PermissionsState::refresh() {
  const WeakLife life = life_.weak();
  Pair pair;
  try {
    auto reading = withTimeout(readBoth(facility_), kPermissionReadLimitMs, clock_);
    pair = co_await std::move(reading);
  } catch (const std::exception& e) {
    consoleLog(std::string("Permission status read failed: ") + e.what());
    // The old statuses stay, and since the exception ends here, act() can go on to clear its busy
    // flag.
    co_return;
  }
  if (!life.alive()) co_return;
  location_ = pair.location;
  notifications_ = pair.notifications;
  host_.changed();
}

// Callers check busy_ before coming here. The action is a parameter, so the closure stays in this
// frame for as long as the task it started may use its captures.
Task<void> PermissionsState::act(std::function<Task<void>()> action) {
  const WeakLife life = life_.weak();
  busy_ = true;
  host_.changed();
  bool failed = false;
  try {
    auto running = action();
    co_await std::move(running);
  } catch (const std::exception& e) {
    consoleLog(std::string("Permission action failed: ") + e.what());
    failed = true;
  }
  if (!life.alive()) co_return;
  // Read again after a failure too, as the status may have changed all the same. The flag stays up
  // during the read, so a second tap cannot start in between.
  auto reading = refresh();
  co_await std::move(reading);
  if (!life.alive()) co_return;
  if (failed) host_.snack(kPermissionActionFailed, kPermissionActionFailedMs);
  busy_ = false;
  host_.changed();
}

Task<void> PermissionsState::openSettings() {
  auto opening = host_.openSystemSettings();
  // Thrown so that act() treats an unopened page like any other failed action and shows its
  // notice.
  if (!co_await std::move(opening)) throw std::runtime_error("System settings are unavailable");
}

Task<void> PermissionsState::tapLocation() {
  if (busy_) co_return;
  if (reviewInSettings(location_)) {
    auto running = act([this] { return openSettings(); });
    co_await std::move(running);
    co_return;
  }
  auto running = act([this] { return host_.requestLocationGrant(); });
  co_await std::move(running);
}

Task<void> PermissionsState::tapNotifications() {
  if (busy_) co_return;
  if (reviewInSettings(notifications_)) {
    auto running = act([this] { return openSettings(); });
    co_await std::move(running);
    co_return;
  }
  PermissionFacility* facility = &facility_;
  // The answer to the request is dropped; the refresh in act() fetches the status.
  auto running = act([facility]() -> Task<void> {
    auto asking = facility->requestNotifications();
    co_await std::move(asking);
  });
  co_await std::move(running);
}

} // namespace quarn::setup
