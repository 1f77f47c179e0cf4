#pragma once
// The device's position service as the state store drives it: the store
// creates one with itself, tells it the application's foreground state and
// who wants positions, asks it to reconcile tracking with that, and listens
// to the fixes it emits. NullGpsService stands in where no position source
// exists: it never tracks, never grants and never emits.
#include <memory>

#include "lib/utils/async.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

enum class GpsMode { foreground, backgroundMesh };

// In this order; the permission request's outcomes.
enum class GpsAlwaysRequestResult { always, whileInUse, denied, servicesDisabled };

// One fix in the platform's units: degrees, metres, degrees, metres per second.
struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double accuracy = 0;
  double heading = 0;
  double speed = 0;
  DateTime time;
};

class GpsService {
public:
  virtual ~GpsService() = default;

  // The application came to the foreground (true) or left it.
  virtual void onAppLifecycle(bool foreground) = 0;
  virtual void setMode(GpsMode mode) = 0;
  // Who wants positions: the position is shared, a map is visible.
  virtual void setConsumers(bool shared, bool mapVisible) = 0;
  // Starts or stops tracking (never asking for permission) to match what
  // the consumers and the mode want; true when a subscription is live after.
  virtual Task<bool> reconcile() = 0;
  // Starts tracking, asking for the permission when allowed; completes
  // without error when the permission is missing.
  virtual Task<void> startTracking(bool mayAsk) = 0;
  virtual void stopTracking() = 0;
  virtual bool isTracking() const = 0;
  virtual Broadcast<LocationFix>& positionStream() = 0;
  virtual Task<bool> ensurePermission(bool mayAsk) = 0;
  virtual Task<bool> hasAlwaysPermission() = 0;
  virtual Task<GpsAlwaysRequestResult> requestAlwaysPermission() = 0;
  // Stops tracking and closes the position stream. Called once.
  virtual void dispose() = 0;
};

class NullGpsService final : public GpsService {
public:
  void onAppLifecycle(bool) override {}
  void setMode(GpsMode) override {}
  void setConsumers(bool, bool) override {}
  Task<bool> reconcile() override;
  Task<void> startTracking(bool mayAsk) override;
  void stopTracking() override {}
  bool isTracking() const override { return false; }
  Broadcast<LocationFix>& positionStream() override { return positions_; }
  Task<bool> ensurePermission(bool mayAsk) override;
  Task<bool> hasAlwaysPermission() override;
  Task<GpsAlwaysRequestResult> requestAlwaysPermission() override;
  void dispose() override { positions_.close(); }

private:
  Broadcast<LocationFix> positions_;
};

} // namespace quarn
