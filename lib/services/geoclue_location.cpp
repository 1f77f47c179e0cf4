// The desktop's location platform: GeoClue2 on the system bus.
//
// GeoClue has no permission that can be read without asking: a client is
// authorised (by the desktop's location agent, which remembers the user's
// answer) when it starts. Checking and requesting the permission therefore
// both start a short-lived client: authorised counts as "always", refused as
// denied for good (the agent will not ask again; the user changes it in the
// system settings). Location services count as off when GeoClue is not on
// the bus or has no location source at all.
#include <geoclue.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "lib/services/gps_service.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

namespace {

constexpr const char* kBusName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

GClueAccuracyLevel levelFor(LocationAccuracy accuracy) {
  switch (accuracy) {
  case LocationAccuracy::high: return GCLUE_ACCURACY_LEVEL_EXACT;
  case LocationAccuracy::medium: return GCLUE_ACCURACY_LEVEL_STREET;
  case LocationAccuracy::lowest: break;
  }
  return GCLUE_ACCURACY_LEVEL_CITY;
}

// GeoClue marks unknown values: altitude -G_MAXDOUBLE, heading and speed
// negative. The fix reports them as 0, like sources without those values.
LocationFix fixFrom(GClueLocation* location) {
  LocationFix fix;
  fix.latitude = gclue_location_get_latitude(location);
  fix.longitude = gclue_location_get_longitude(location);
  const double altitude = gclue_location_get_altitude(location);
  fix.altitude = altitude <= -G_MAXDOUBLE ? 0 : altitude;
  fix.accuracy = gclue_location_get_accuracy(location);
  const double heading = gclue_location_get_heading(location);
  fix.heading = heading < 0 ? 0 : heading;
  const double speed = gclue_location_get_speed(location);
  fix.speed = speed < 0 ? 0 : speed;
  GVariant* stamp = gclue_location_get_timestamp(location);
  if (stamp && g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)"))) {
    guint64 seconds = 0;
    guint64 micros = 0;
    g_variant_get(stamp, "(tt)", &seconds, &micros);
    fix.time = DateTime::fromMicros(static_cast<std::int64_t>(seconds) * 1'000'000 + static_cast<std::int64_t>(micros));
  } else {
    fix.time = DateTime::now(Clock::system());
  }
  return fix;
}

// ---------------------------------------------------------------- services

Task<bool> servicesEnabled() {
  GPtr<GClueManager> manager;
  try {
    auto create = gioAsync(
        [](GAsyncReadyCallback callback, gpointer data) {
          gclue_manager_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, kBusName, kManagerPath, nullptr,
                                          callback, data);
        },
        [](GAsyncResult* result) {
          GError* error = nullptr;
          GClueManager* created = gclue_manager_proxy_new_for_bus_finish(result, &error);
          throwIfError(error);
          return created;
        });
    manager.reset(co_await std::move(create));
  } catch (const std::exception& e) {
    // No system bus.
    consoleLog(std::string("GeoClue unavailable: ") + e.what());
    co_return false;
  }
  // Without an owner (GeoClue not installed, or not startable) the proxy
  // holds no properties.
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(manager.get()));
  const bool running = owner != nullptr;
  g_free(owner);
  co_return running && gclue_manager_get_available_accuracy_level(manager.get()) > GCLUE_ACCURACY_LEVEL_NONE;
}

// ---------------------------------------------------------------- permission

// Every client of this process is asked about by the same desktop id, so
// one answer stands for all of them.
std::optional<LocationPermission>& lastAnswer() {
  static std::optional<LocationPermission> answer;
  return answer;
}

Task<LocationPermission> authorise(std::string desktopId) {
  auto create = gioAsync(
      [desktopId](GAsyncReadyCallback callback, gpointer data) {
        gclue_client_proxy_create_full(desktopId.c_str(), GCLUE_ACCURACY_LEVEL_CITY,
                                       GCLUE_CLIENT_PROXY_CREATE_AUTO_DELETE, nullptr, callback, data);
      },
      [](GAsyncResult* result) {
        GError* error = nullptr;
        GClueClient* created = gclue_client_proxy_create_full_finish(result, &error);
        throwIfError(error);
        return created;
      });
  GPtr<GClueClient> client(co_await std::move(create));

  GClueClient* raw = client.get();
  bool refused = false;
  try {
    auto start = gioAsync([raw](GAsyncReadyCallback callback,
                                gpointer data) { gclue_client_call_start(raw, nullptr, callback, data); },
                          [raw](GAsyncResult* result) {
                            GError* error = nullptr;
                            gclue_client_call_start_finish(raw, result, &error);
                            throwIfError(error);
                            return true;
                          });
    co_await std::move(start);
  } catch (const GlibError& e) {
    if (!e.matches(G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) throw;
    refused = true;
  }
  if (refused) {
    lastAnswer() = LocationPermission::deniedForever;
    co_return LocationPermission::deniedForever;
  }
  // The probe only asked; it must not keep a source running.
  gclue_client_call_stop(raw, nullptr, nullptr, nullptr);
  lastAnswer() = LocationPermission::always;
  co_return LocationPermission::always;
}

Task<bool> noBackgroundPermissionService() {
  throw LocationPermissionServiceMissing("GeoClue has no separate background location permission");
  co_return false;
}

// ---------------------------------------------------------------- positions

// One GeoClue client that reports positions until it is closed. Closing
// stops and deletes the client at once, also while GeoClue has not yet
// delivered a first position.
class Session : public std::enable_shared_from_this<Session> {
public:
  Session(std::string desktopId, const LocationSettings& settings, GpsPlatform::FixSink onFix,
          GpsPlatform::ErrorSink onError)
      : desktopId_(std::move(desktopId)), level_(levelFor(settings.accuracy)),
        distance_(static_cast<guint>(std::max(0, settings.distanceFilterMeters))), onFix_(std::move(onFix)),
        onError_(std::move(onError)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    close();
    g_object_unref(cancellable_);
  }

  void open() {
    gclue_client_proxy_create_full(desktopId_.c_str(), level_, GCLUE_CLIENT_PROXY_CREATE_AUTO_DELETE, cancellable_,
                                   &Session::onCreated, hold());
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    g_cancellable_cancel(cancellable_);
    if (!client_) return;
    if (handler_) g_signal_handler_disconnect(client_, handler_);
    handler_ = 0;
    gclue_client_call_stop(client_, nullptr, nullptr, nullptr);
    // The last reference deletes the client on GeoClue's side.
    g_object_unref(client_);
    client_ = nullptr;
  }

private:
  // A reference for one pending callback.
  gpointer hold() { return new std::shared_ptr<Session>(shared_from_this()); }
  static std::shared_ptr<Session> take(gpointer data) {
    std::unique_ptr<std::shared_ptr<Session>> holder(static_cast<std::shared_ptr<Session>*>(data));
    return *holder;
  }

  void fail(GError* error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::string message = error->message;
    g_error_free(error);
    if (closed_ || cancelled) return;
    guarded("GeoClue error", [&] { onError_(message); });
  }

  static void onCreated(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    GClueClient* client = gclue_client_proxy_create_full_finish(result, &error);
    if (!client) {
      self->fail(error);
      return;
    }
    if (self->closed_) {
      g_object_unref(client);
      return;
    }
    self->client_ = client;
    gclue_client_set_distance_threshold(client, self->distance_);
    self->handler_ = g_signal_connect(client, "location-updated", G_CALLBACK(&Session::onLocationUpdated), self.get());
    gclue_client_call_start(client, self->cancellable_, &Session::onStarted, self->hold());
  }

  static void onStarted(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    if (!gclue_client_call_start_finish(GCLUE_CLIENT(source), result, &error)) self->fail(error);
  }

  static void onLocationUpdated(GClueClient*, const gchar*, const gchar* path, gpointer data) {
    auto* self = static_cast<Session*>(data);
    if (self->closed_ || !path) return;
    gclue_location_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, kBusName, path, self->cancellable_,
                                     &Session::onLocationReady, self->hold());
  }

  static void onLocationReady(GObject*, GAsyncResult* result, gpointer data) {
    auto self = take(data);
    GError* error = nullptr;
    GClueLocation* location = gclue_location_proxy_new_for_bus_finish(result, &error);
    if (!location) {
      self->fail(error);
      return;
    }
    if (!self->closed_) {
      const LocationFix fix = fixFrom(location);
      guarded("GeoClue location", [&] { self->onFix_(fix); });
    }
    g_object_unref(location);
  }

  std::string desktopId_;
  GClueAccuracyLevel level_;
  guint distance_;
  GpsPlatform::FixSink onFix_;
  GpsPlatform::ErrorSink onError_;
  GCancellable* cancellable_ = g_cancellable_new();
  GClueClient* client_ = nullptr;
  gulong handler_ = 0;
  bool closed_ = false;
};

Subscription geoclueStream(const std::string& desktopId, const LocationSettings& settings,
                           GpsPlatform::FixSink onFix, GpsPlatform::ErrorSink onError) {
  auto session = std::make_shared<Session>(desktopId, settings, std::move(onFix), std::move(onError));
  session->open();
  return Subscription([session] { session->close(); });
}

Task<LocationFix> geoclueFix(std::string desktopId, LocationSettings settings, std::int64_t timeLimitMs) {
  Completer<LocationFix> result;
  auto session = std::make_shared<Session>(
      std::move(desktopId), settings, [result](const LocationFix& fix) mutable { result.complete(fix); },
      [result](const std::string& error) mutable { result.completeError(std::runtime_error(error)); });
  session->open();
  Timer limit = Timer::oneShot(timeLimitMs,
                               [result, timeLimitMs]() mutable { result.completeError(TimeoutError(timeLimitMs)); });
  std::optional<LocationFix> fix;
  std::exception_ptr failure;
  try {
    fix = co_await result;
  } catch (...) {
    failure = std::current_exception();
  }
  // One position is all this client was for.
  session->close();
  if (failure) std::rethrow_exception(failure);
  co_return *fix;
}

} // namespace

std::optional<LocationPermission> GpsPlatform::desktopAnswerSoFar() { return lastAnswer(); }

GpsPlatform GpsPlatform::desktop(std::string desktopId) {
  GpsPlatform p;
  p.positionStream = [desktopId](const LocationSettings& settings, FixSink onFix, ErrorSink onError) {
    return geoclueStream(desktopId, settings, std::move(onFix), std::move(onError));
  };
  p.currentPosition = [desktopId](LocationSettings settings, std::int64_t timeLimitMs) {
    return geoclueFix(desktopId, settings, timeLimitMs);
  };
  p.locationServicesEnabled = [] { return servicesEnabled(); };
  p.checkPermission = [desktopId] { return authorise(desktopId); };
  p.requestPermission = [desktopId] { return authorise(desktopId); };
  p.requestAlwaysPermission = [] { return noBackgroundPermissionService(); };
  p.alwaysPermissionStatus = [] { return noBackgroundPermissionService(); };
  return p;
}

} // namespace quarn
