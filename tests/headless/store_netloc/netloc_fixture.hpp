#pragma once
// Networks, interfaces, location and SOS of the state store: the store
// fixture with a location platform that the test drives (FakeLocation) in
// place of GeoClue.
#include <deque>
#include <memory>
#include <vector>

#include "lib/services/gps_service.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn {

// What no public operation reaches: raising the SOS state (no operation of
// the client does) and the coalescing step behind several operations.
class QuarnProviderTestAccess {
public:
  static void raiseSos(QuarnProvider& s) {
    s.sosActive_ = true;
    s.sosStartedAt_ = s._now();
    s._sosReached = {"a", "b"};
  }
  static void noteGpsConsumers(QuarnProvider& s) { s._noteGpsConsumers(); }
  static GpsService& gps(QuarnProvider& s) { return *s._gps; }
};

namespace test {

// The location platform, answering as the test says.
class FakeLocation {
public:
  struct Stream {
    LocationSettings settings;
    GpsPlatform::FixSink onFix;
    GpsPlatform::ErrorSink onError;
    bool live = true;
  };
  struct OneShot {
    LocationSettings settings;
    std::int64_t limitMs = 0;
    Completer<LocationFix> result;
  };

  bool servicesOn = true;
  // What a check answers.
  LocationPermission permission = LocationPermission::always;
  // What requests answer, in order; then `permission`.
  std::deque<LocationPermission> requestAnswers;
  // The location-always permission; nothing: the platform has no service
  // for it.
  std::optional<bool> always;
  // Holds every services check until the test answers it.
  bool holdServicesChecks = false;
  std::vector<Completer<bool>> heldServicesChecks;

  int servicesChecks = 0;
  int checks = 0;
  int requests = 0;
  int alwaysRequests = 0;
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<OneShot> oneShots;

  GpsPlatform platform() {
    GpsPlatform p;
    p.positionStream = [this](const LocationSettings& settings, GpsPlatform::FixSink onFix,
                              GpsPlatform::ErrorSink onError) {
      auto stream = std::make_shared<Stream>();
      stream->settings = settings;
      stream->onFix = std::move(onFix);
      stream->onError = std::move(onError);
      streams.push_back(stream);
      return Subscription([stream] { stream->live = false; });
    };
    p.currentPosition = [this](LocationSettings settings, std::int64_t limitMs) {
      oneShots.push_back(OneShot{settings, limitMs, Completer<LocationFix>()});
      return awaitCompleter(oneShots.back().result);
    };
    p.locationServicesEnabled = [this] {
      ++servicesChecks;
      if (!holdServicesChecks) return ready(servicesOn);
      heldServicesChecks.emplace_back();
      return awaitCompleter(heldServicesChecks.back());
    };
    p.checkPermission = [this] {
      ++checks;
      return ready(permission);
    };
    p.requestPermission = [this] {
      ++requests;
      LocationPermission answer = permission;
      if (!requestAnswers.empty()) {
        answer = requestAnswers.front();
        requestAnswers.pop_front();
      }
      return ready(answer);
    };
    p.requestAlwaysPermission = [this] {
      ++alwaysRequests;
      return always ? ready(*always) : missing();
    };
    p.alwaysPermissionStatus = [this] { return always ? ready(*always) : missing(); };
    return p;
  }

  std::size_t liveStreams() const {
    std::size_t n = 0;
    for (const auto& s : streams) n += s->live ? 1 : 0;
    return n;
  }
  std::shared_ptr<Stream> live() const {
    for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
      if ((*it)->live) return *it;
    }
    return nullptr;
  }

  // A raw fix from the source (to the running stream).
  void fix(double lat, double lon, DateTime time = DateTime::fromMillis(1'700'000'000'000)) {
    auto stream = live();
    ASSERT_TRUE(stream) << "no position stream runs";
    LocationFix f;
    f.latitude = lat;
    f.longitude = lon;
    f.altitude = 410;
    f.accuracy = 5;
    f.heading = 90;
    f.speed = 1.5;
    f.time = time;
    stream->onFix(f);
  }

private:
  template <typename T>
  static Task<T> ready(T value) {
    co_return value;
  }
  static Task<bool> missing() {
    throw LocationPermissionServiceMissing("no permission service");
    co_return false;
  }
};

// Degrees of latitude for a distance northwards.
// Two contacts that share their positions.
inline const std::string kC1 = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";
inline const std::string kC2 = "c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2";

inline double metersNorth(double meters) { return meters / (6'378'137.0 * 3.14159265358979323846 / 180.0); }

inline LocationFix makeFix(double lat, double lon) {
  LocationFix f;
  f.latitude = lat;
  f.longitude = lon;
  return f;
}

class NetlocFixture : public StoreFixture {
protected:
  FakeLocation location;
  GpsThresholds thresholds;

  QuarnProviderDeps netlocDeps() {
    QuarnProviderDeps d = deps();
    d.makeGps = [this] { return std::make_unique<GpsService>(location.platform(), clock, thresholds); };
    return d;
  }

  void makeStore() {
    store = std::make_unique<QuarnProvider>(netlocDeps());
    storeSub = store->addListener([this] { ++notified; });
  }

  void connectStore() {
    makeStore();
    ASSERT_TRUE(waitForRequests("set_presence", 1));
    ASSERT_EQ(store->connectionState(), WsConnectionState::connected);
    runFor(20);
  }

  // The stand-in's own state, changed before the store asks.
  Json& section(const std::string& name) { return server->state().section(name); }
  std::string ownHash() { return section("identity")["destination_hash"].get<std::string>(); }
  void setupComplete() { section("identity")["is_setup_complete"] = true; }
  void contacts(std::vector<Json> rows) { section("contacts")["peers"] = Json(std::move(rows)); }

  // Cuts the link and lets the store reconnect (the link retries every 3 s).
  void reconnect() {
    const std::size_t before = count("set_presence");
    server->dropAllConnections();
    ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
    clock.advance(3'000);
    ASSERT_TRUE(waitForRequests("set_presence", before + 1));
    runFor(20);
  }
};

} // namespace test
} // namespace quarn
