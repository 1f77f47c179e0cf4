/*
 * Turns the platform's position source into a filtered stream of fixes, driven by the mode, the
 * consumers and the foreground state. Changes to these go through reconfigure, which only adjusts
 * a subscription that already runs; starting and stopping is left to reconcile, startTracking and
 * stopTracking. Raw fixes pass a distance and time filter before they are emitted, except while
 * sharing in background mesh with the application in the background, when a timer takes separate
 * fixes instead. Coroutines and callbacks hold a copy of the shared disposed flag and test it
 * before touching the service again, since it may be gone when they resume.
 */
#include "lib/services/gps_service.hpp"

#include <cmath>
#include <numbers>

#include "lib/utils/log.hpp"

namespace quarn {

namespace {

constexpr double kEarthRadiusMeters = 6'378'137.0;
// The source's own distance filter while nobody needs every fix.
constexpr int kQuietDistanceFilterMeters = 10;
// When a timed fix exceeds this limit, hourlyFix falls back to the last keep-alive fix.
constexpr std::int64_t kHourlyFixLimitMs = 30'000;
constexpr std::int64_t kAlwaysRetryDelayMs = 600;
constexpr int kAlwaysRetries = 3;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

bool grantsUse(LocationPermission p) {
  return p == LocationPermission::whileInUse || p == LocationPermission::always;
}

} // namespace

// The haversine form stays accurate for the short distances the emit filter compares. For example,
// 0.0001 degrees of latitude gives about 11.1 m, just over the default 10 m threshold.
double gpsDistanceMeters(double lat1, double lon1, double lat2, double lon2) {
  const double dLat = radians(lat2 - lat1);
  const double dLon = radians(lon2 - lon1);
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kEarthRadiusMeters * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

GpsService::GpsService(GpsPlatform platform, Clock& clock, GpsThresholds thresholds)
    : platform_(std::move(platform)), clock_(&clock), thresholds_(thresholds) {}

GpsService::~GpsService() {
  *disposed_ = true;
  subscription_.cancel();
  hourlyTimer_.cancel();
  positions_.close();
}

bool GpsService::wantsStream() const {
  return mode_ == GpsMode::backgroundMesh || sharing_ || (mapVisible_ && foreground_);
}

void GpsService::setConsumers(bool mapVisible, bool sharing) {
  if (mapVisible == mapVisible_ && sharing == sharing_) return;
  mapVisible_ = mapVisible;
  sharing_ = sharing;
  reconfigure();
}

void GpsService::setMode(GpsMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  reconfigure();
}

void GpsService::onAppLifecycle(bool foreground) {
  if (foreground == foreground_) return;
  foreground_ = foreground;
  reconfigure();
}

// With sharing on and a map visible in the foreground, plain mode gives high accuracy, filter 0
// and no background options. Background mesh with the application in the background gives lowest
// accuracy, filter 0 and background options, whatever the consumers are.
LocationSettings GpsService::settingsForState() const {
  LocationSettings s;
  s.accuracy = (mapVisible_ && foreground_) ? LocationAccuracy::high : LocationAccuracy::medium;
  s.distanceFilterMeters = sharing_ ? 0 : kQuietDistanceFilterMeters;
  if (mode_ == GpsMode::foreground) return s;
  s.background = BackgroundLocationOptions{};
  if (!foreground_) {
    // Only keeps the source alive; the hourly share takes its own fix.
    s.accuracy = LocationAccuracy::lowest;
    s.distanceFilterMeters = 0;
  }
  return s;
}

void GpsService::reconfigure() {
  // Must come before the early returns: in background mesh with the application in the background,
  // toggling sharing leaves the settings equal, yet the timer has to start or stop.
  syncHourlyShare();
  if (!tracking_ || !wantsStream()) return;
  if (settings_ && *settings_ == settingsForState()) return;
  resubscribe();
}

void GpsService::resubscribe() {
  subscription_.cancel();
  settings_ = settingsForState();
  const std::uint64_t generation = ++subscriptionGeneration_;
  auto disposed = disposed_;
  subscription_ = platform_.positionStream(
      *settings_,
      [this, disposed, generation](const LocationFix& fix) {
        // The flag is tested first because reading the generation goes through this. A fix still
        // arriving from a replaced subscription carries an older generation and is dropped.
        if (*disposed || generation != subscriptionGeneration_) return;
        onRawFix(fix);
      },
      [](const std::string& error) { consoleLog("GPS stream error: " + error); });
  // Set before the sync below, because hourlyShareWanted reads it; on a first start the timer
  // would otherwise not begin.
  tracking_ = true;
  syncHourlyShare();
}

void GpsService::onRawFix(const LocationFix& fix) {
  if (mode_ == GpsMode::backgroundMesh && !foreground_ && sharing_) {
    // Held back rather than emitted; it serves only as the fallback in hourlyFix.
    keepAlive_ = fix;
    return;
  }
  if (lastEmitted_) {
    const double distance = gpsDistanceMeters(lastEmitted_->latitude, lastEmitted_->longitude, fix.latitude,
                                              fix.longitude);
    const std::int64_t elapsedMs = clock_->monotonicMs() - lastEmittedMono_;
    // Both conditions must hold to drop a fix. With the defaults, 4 m after 20 s is dropped, while
    // 4 m after 60 s or 12 m after 1 s is emitted.
    if (distance < thresholds_.emitDistanceMeters && elapsedMs < thresholds_.emitIntervalMs) return;
  }
  emit(fix);
}

void GpsService::emit(const LocationFix& fix) {
  lastEmitted_ = fix;
  lastEmittedMono_ = clock_->monotonicMs();
  positions_.add(fix);
}

bool GpsService::hourlyShareWanted() const {
  return mode_ == GpsMode::backgroundMesh && !foreground_ && sharing_ && tracking_;
}

void GpsService::syncHourlyShare() {
  const bool wanted = hourlyShareWanted();
  // An active timer is left alone, so repeated calls from reconfigure and resubscribe neither
  // restart the interval nor take extra fixes.
  if (wanted && !hourlyTimer_.active()) {
    auto disposed = disposed_;
    hourlyTimer_ = Timer::periodic(
        thresholds_.backgroundShareIntervalMs,
        [this, disposed] {
          if (!*disposed) spawn(hourlyFix(), "hourly GPS fix");
        },
        *clock_);
    // Runs after the timer is set, since hourlyFix emits only while that timer is active.
    spawn(hourlyFix(), "hourly GPS fix");
  } else if (!wanted && hourlyTimer_.active()) {
    hourlyTimer_.cancel();
  }
}

Task<void> GpsService::hourlyFix() {
  // A tick that comes while an earlier request is still waiting is skipped.
  if (hourlyInFlight_) co_return;
  hourlyInFlight_ = true;
  auto disposed = disposed_;
  std::optional<LocationFix> fix;
  std::optional<std::string> failure;
  try {
    LocationSettings settings;
    settings.accuracy = LocationAccuracy::medium;
    settings.distanceFilterMeters = 0;
    auto request = platform_.currentPosition(settings, kHourlyFixLimitMs);
    fix = co_await std::move(request);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (*disposed) co_return;
  hourlyInFlight_ = false;
  if (failure) {
    consoleLog("Hourly GPS fix failed, using keep-alive fix: " + *failure);
    // May be empty when no raw fix was held since tracking last stopped; then nothing is emitted.
    fix = keepAlive_;
  }
  // The state may have moved on while the fix was taken.
  if (!fix || !hourlyTimer_.active() || mode_ != GpsMode::backgroundMesh || foreground_ || !sharing_) co_return;
  // Bypasses the distance and time filter, so a device that has not moved still reports, and this
  // fix becomes the reference for later raw ones.
  emit(*fix);
}

Task<bool> GpsService::reconcile() {
  auto disposed = disposed_;
  if (!wantsStream()) {
    if (tracking_) stopTracking();
    co_return false;
  }
  auto start = startTracking(false);
  co_await std::move(start);
  if (*disposed) co_return false;
  // Demand may have ended during the permission wait, so it is checked again.
  if (!wantsStream() && tracking_) stopTracking();
  co_return tracking_;
}

Task<void> GpsService::startTracking(bool mayAsk) {
  if (tracking_) co_return;
  auto disposed = disposed_;
  auto permission = ensurePermission(mayAsk);
  const bool granted = co_await std::move(permission);
  // Another call may have subscribed during the wait; testing tracking_ again avoids a second
  // subscription.
  if (*disposed || !granted || tracking_) co_return;
  resubscribe();
}

void GpsService::stopTracking() {
  subscription_.cancel();
  // No resubscribe follows to advance the generation, so without this a late fix from the
  // cancelled subscription would still be accepted.
  ++subscriptionGeneration_;
  tracking_ = false;
  settings_.reset();
  keepAlive_.reset();
  syncHourlyShare();
}

Task<bool> GpsService::ensurePermission(bool mayAsk) {
  auto disposed = disposed_;
  auto services = platform_.locationServicesEnabled();
  const bool on = co_await std::move(services);
  if (*disposed || !on) co_return false;
  auto check = platform_.checkPermission();
  LocationPermission permission = co_await std::move(check);
  if (*disposed) co_return false;
  // Only a plain denial leads to a request; deniedForever and unableToDetermine fall through and
  // yield false.
  if (permission == LocationPermission::denied && mayAsk) {
    auto request = platform_.requestPermission();
    permission = co_await std::move(request);
  }
  co_return grantsUse(permission);
}

Task<bool> GpsService::hasAlwaysPermission() {
  auto disposed = disposed_;
  bool missing = false;
  try {
    auto status = platform_.alwaysPermissionStatus();
    const bool granted = co_await std::move(status);
    co_return granted;
  } catch (const LocationPermissionServiceMissing&) {
    // Recorded in a flag because co_await is not allowed inside a catch handler; the fallback
    // check runs after it. Other exceptions reach the caller.
    missing = true;
  }
  if (*disposed || !missing) co_return false;
  auto check = platform_.checkPermission();
  const LocationPermission permission = co_await std::move(check);
  co_return permission == LocationPermission::always;
}

Task<GpsAlwaysRequestResult> GpsService::requestAlwaysPermission() {
  using R = GpsAlwaysRequestResult;
  auto disposed = disposed_;
  auto services = platform_.locationServicesEnabled();
  const bool on = co_await std::move(services);
  if (*disposed) co_return R::denied;
  if (!on) co_return R::servicesDisabled;

  auto request = platform_.requestPermission();
  const LocationPermission permission = co_await std::move(request);
  if (*disposed) co_return R::denied;
  if (permission == LocationPermission::always) co_return R::always;
  if (permission != LocationPermission::whileInUse) co_return R::denied;

  bool upgraded = false;
  std::optional<std::string> unavailable;
  try {
    auto upgrade = platform_.requestAlwaysPermission();
    upgraded = co_await std::move(upgrade);
  } catch (const std::exception& e) {
    unavailable = e.what();
  }
  if (*disposed) co_return R::denied;
  if (unavailable) {
    consoleLog("Always upgrade unavailable: " + *unavailable);
    co_return R::whileInUse;
  }
  if (upgraded) co_return R::always;

  // Some platforms settle the upgrade a moment after answering.
  for (int attempt = 0; attempt < kAlwaysRetries; ++attempt) {
    // Up to three rounds, so at most 1.8 s of delay plus the time the requests take, before
    // settling for whileInUse.
    co_await delay(kAlwaysRetryDelayMs, *clock_);
    if (*disposed) co_return R::denied;
    auto again = platform_.requestPermission();
    const LocationPermission answer = co_await std::move(again);
    if (*disposed) co_return R::denied;
    if (answer == LocationPermission::always) co_return R::always;
  }
  co_return R::whileInUse;
}

void GpsService::dispose() {
  if (*disposed_) return;
  // Runs before the flag is set, while the service still counts as live; the guard above makes a
  // repeated call do nothing.
  stopTracking();
  positions_.close();
  *disposed_ = true;
}

} // namespace quarn
