#pragma once
// The device's position service. It decides when the position is tracked,
// how precisely, and which fixes are passed on; it is the only user of the
// platform's location source and location permission. The state store
// creates one, tells it who wants positions (a visible map layer, sharing
// with peers), the mode (plain or background mesh) and whether the
// application is in the foreground, and listens to the fixes it emits. The
// service itself sends nothing to the back end and shows nothing.
//
// The platform is a set of replaceable functions (GpsPlatform). On the
// desktop they run on GeoClue2 over the system bus: GeoClue missing or with
// no location source counts as location services off, and a client that
// GeoClue authorises counts as "always" (GeoClue has no while-in-use
// permission, and a minimised desktop application keeps running).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/models/gps_share_mode.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

// foreground: track only for the consumers; backgroundMesh: the user turned
// the background mesh on, tracking runs always.
enum class GpsMode { foreground, backgroundMesh };

// In this order; the outcome of asking for background location.
enum class GpsAlwaysRequestResult { always, whileInUse, denied, servicesDisabled };

// One fix in the platform's units: degrees, metres, degrees, metres per
// second, and the time the fix was taken.
struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double accuracy = 0;
  double heading = 0;
  double speed = 0;
  DateTime time;
};

// The platform's answer about the location permission.
enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

enum class LocationAccuracy { lowest, medium, high };

enum class LocationActivity { other };

// What a source keeps doing while the application is in the background. A
// source without such options ignores them; they still make background
// settings differ from plain ones.
struct BackgroundLocationOptions {
  bool pauseAutomatically = false;
  LocationActivity activity = LocationActivity::other;
  bool showBackgroundIndicator = false;
  bool allowBackgroundUpdates = true;
  bool operator==(const BackgroundLocationOptions&) const = default;
};

struct LocationSettings {
  LocationAccuracy accuracy = LocationAccuracy::high;
  // The source reports a new fix only after this much movement; 0 reports
  // every fix.
  int distanceFilterMeters = 0;
  // Set for background settings.
  std::optional<BackgroundLocationOptions> background;
  bool operator==(const LocationSettings&) const = default;
};

// Thrown by the location-always operations where the platform has no
// permission service for them.
class LocationPermissionServiceMissing : public std::runtime_error {
public:
  explicit LocationPermissionServiceMissing(const std::string& what) : std::runtime_error(what) {}
};

// The platform operations the service calls. Every member must be set.
struct GpsPlatform {
  using FixSink = std::function<void(const LocationFix&)>;
  using ErrorSink = std::function<void(const std::string&)>;
  // Delivers fixes for the settings until the returned subscription is
  // cancelled; failures of the source go to onError.
  std::function<Subscription(const LocationSettings&, FixSink onFix, ErrorSink onError)> positionStream;
  // One fix, failing with TimeoutError when none came within the limit.
  std::function<Task<LocationFix>(LocationSettings settings, std::int64_t timeLimitMs)> currentPosition;
  std::function<Task<bool>()> locationServicesEnabled;
  std::function<Task<LocationPermission>()> checkPermission;
  std::function<Task<LocationPermission>()> requestPermission;
  // Whether the location-always permission was granted / is granted. Both
  // may throw LocationPermissionServiceMissing.
  std::function<Task<bool>()> requestAlwaysPermission;
  std::function<Task<bool>()> alwaysPermissionStatus;

  // GeoClue2 on the system bus, the client named by desktopId.
  static GpsPlatform desktop(std::string desktopId = QUARN_APP_ID);
  // The location agent's last answer to any client of this process; nothing
  // before one was asked (asking may make the agent prompt).
  static std::optional<LocationPermission> desktopAnswerSoFar();
};

struct GpsThresholds {
  // A fix closer than this to the last emitted one...
  double emitDistanceMeters = 10;
  // ...and sooner than this after it is not emitted.
  std::int64_t emitIntervalMs = 60'000;
  // Background sharing emits one fix per interval.
  std::int64_t backgroundShareIntervalMs = 3'600'000;
};

// Great-circle distance in metres (haversine on a sphere of 6,378,137 m).
double gpsDistanceMeters(double lat1, double lon1, double lat2, double lon2);

class GpsService {
public:
  explicit GpsService(GpsPlatform platform = GpsPlatform::desktop(), Clock& clock = Clock::system(),
                      GpsThresholds thresholds = {});
  ~GpsService();
  GpsService(const GpsService&) = delete;
  GpsService& operator=(const GpsService&) = delete;

  // Emitted fixes; a listener receives only fixes emitted after it
  // subscribed.
  Broadcast<LocationFix>& positionStream() { return positions_; }

  // The background mesh, sharing, or a map visible in the foreground.
  bool wantsStream() const;
  // A map layer is on screen / the own position is shared with someone.
  void setConsumers(bool mapVisible, bool sharing);
  void setMode(GpsMode mode);
  void onAppLifecycle(bool foreground);

  // Starts (never asking) or stops tracking to match wantsStream; true when
  // a subscription runs afterwards. Permission failures reach the caller.
  Task<bool> reconcile();
  // Subscribes when none runs and the permission is held (asked for when
  // denied and mayAsk). Completes without error when it is missing.
  Task<void> startTracking(bool mayAsk);
  // Cancels the subscription and forgets its settings and the keep-alive
  // fix; the last emitted fix and its time stay.
  void stopTracking();
  bool isTracking() const { return tracking_; }

  // Location services are on and the permission is while-in-use or always.
  Task<bool> ensurePermission(bool mayAsk);
  Task<bool> hasAlwaysPermission();
  Task<GpsAlwaysRequestResult> requestAlwaysPermission();

  // stopTracking, then closes the stream of emitted fixes. Called once.
  void dispose();

  GpsMode mode() const { return mode_; }
  // The settings the running subscription was made with.
  const std::optional<LocationSettings>& runningSettings() const { return settings_; }

private:
  LocationSettings settingsForState() const;
  void reconfigure();
  void resubscribe();
  void onRawFix(const LocationFix& fix);
  void emit(const LocationFix& fix);
  bool hourlyShareWanted() const;
  void syncHourlyShare();
  Task<void> hourlyFix();

  GpsPlatform platform_;
  Clock* clock_;
  GpsThresholds thresholds_;

  Subscription subscription_;
  bool tracking_ = false;
  std::uint64_t subscriptionGeneration_ = 0;
  std::optional<LocationFix> lastEmitted_;
  std::int64_t lastEmittedMono_ = 0;
  Broadcast<LocationFix> positions_;
  GpsMode mode_ = GpsMode::foreground;
  bool foreground_ = true;
  std::optional<LocationSettings> settings_;
  Timer hourlyTimer_;
  std::optional<LocationFix> keepAlive_;
  bool hourlyInFlight_ = false;
  bool mapVisible_ = false;
  bool sharing_ = false;
  // Shared with every wait in flight, so a late resumption can tell that
  // the service is gone without touching it.
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};

} // namespace quarn
