// The position service on a location platform driven by the test.
#include <glib.h>

#include "tests/headless/store_netloc/netloc_fixture.hpp"

namespace quarn::test {
namespace {

// Checks when the position service opens a location stream, which fixes it passes on and how it
// asks for permission. FakeLocation records the streams, one-shot requests and permission requests
// the service makes, and a test feeds fixes or answers back through it. The mode, the app's life
// cycle and the consumers together decide the wanted settings; reconcile then starts or stops the
// source to match, and emitted collects what listeners receive. Delivery goes through the loop, so
// a test runs it briefly before it looks, and the minute, hour and retry waits pass only as the
// fake clock is advanced. The last test leaves the fakes aside and uses the desktop platform.
class GpsServiceTest : public ::testing::Test {
protected:
  FakeClock clock;
  FakeLocation location;
  std::unique_ptr<GpsService> gps;
  std::vector<LocationFix> emitted;
  Subscription sub;

  void SetUp() override { remake(); }
  void TearDown() override {
    sub.cancel();
    gps.reset();
    runFor(5);
  }

  void remake() {
    // The subscription belongs to the old service's stream, so it ends before that service is
    // replaced. The location, the clock and the emitted list carry over.
    sub.cancel();
    gps = std::make_unique<GpsService>(location.platform(), clock);
    sub = gps->positionStream().listen([this](const LocationFix& f) { emitted.push_back(f); });
  }

  bool reconcile() {
    auto out = startTask(gps->reconcile());
    EXPECT_TRUE(finish(out));
    // A task that failed has no value and reads as false, the same as a source that was not
    // started.
    return out->value.value_or(false);
  }

  // A raw fix, delivered to listeners before this returns.
  void raw(double lat, double lon) {
    location.fix(lat, lon);
    runFor(5);
  }

  // Runs the task to its end, moving the fake clock on while it waits.
  template <typename T>
  std::shared_ptr<Outcome<T>> drive(Task<T> task) {
    auto out = startTask(std::move(task));
    // At most 100 rounds of 100 ms, so 10 s of fake time. The loop runs before each step so that
    // the task has reached its wait by the time the clock moves; a 600 ms pause takes about six
    // rounds.
    for (int i = 0; i < 100 && !out->done; ++i) {
      runFor(2);
      clock.advance(100);
    }
    EXPECT_TRUE(out->done);
    return out;
  }
};

LocationSettings settings(LocationAccuracy accuracy, int filter, bool background) {
  LocationSettings s;
  s.accuracy = accuracy;
  s.distanceFilterMeters = filter;
  if (background) s.background = BackgroundLocationOptions{};
  return s;
}

// The table shows how the settings are put together. In the foreground a visible map asks for high
// accuracy and anything else for medium; away from it the accuracy is lowest, even with the map
// flag set. Sharing lowers the distance filter from 10 m to 0, because every fix counts then. The
// background mode adds its options and wants a stream even without a consumer, while the
// foreground mode without one wants none.
TEST_F(GpsServiceTest, TrackingFollowsTheConsumersWithTheirSettings) {
  using A = LocationAccuracy;
  struct Case {
    GpsMode mode;
    bool foreground, mapVisible, sharing;
    std::optional<LocationSettings> expected; // nothing: no stream wanted
  };
  const Case cases[] = {
      {GpsMode::foreground, true, true, false, settings(A::high, 10, false)},
      {GpsMode::foreground, true, true, true, settings(A::high, 0, false)},
      {GpsMode::foreground, true, false, true, settings(A::medium, 0, false)},
      {GpsMode::foreground, false, true, false, std::nullopt},
      {GpsMode::foreground, true, false, false, std::nullopt},
      {GpsMode::backgroundMesh, true, false, false, settings(A::medium, 10, true)},
      {GpsMode::backgroundMesh, true, true, false, settings(A::high, 10, true)},
      {GpsMode::backgroundMesh, false, true, true, settings(A::lowest, 0, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " fg " << c.foreground << " map "
                                    << c.mapVisible << " sharing " << c.sharing);
    remake();
    // Emptied for each case, so that the single stream expected below is the one this case opened.
    location.streams.clear();
    gps->setMode(c.mode);
    gps->onAppLifecycle(c.foreground);
    gps->setConsumers(c.mapVisible, c.sharing);
    EXPECT_EQ(gps->wantsStream(), c.expected.has_value());
    EXPECT_EQ(reconcile(), c.expected.has_value());
    if (c.expected) {
      // Three setters ran before reconcile, yet one stream is open: before tracking starts they
      // only record what is wanted.
      ASSERT_EQ(location.streams.size(), 1u);
      EXPECT_EQ(location.streams[0]->settings, *c.expected);
    } else {
      EXPECT_TRUE(location.streams.empty());
    }
  }
}

TEST_F(GpsServiceTest, OnlyAChangeOfSettingsResubscribes) {
  gps->setConsumers(true, false);
  ASSERT_TRUE(reconcile());
  ASSERT_EQ(location.streams.size(), 1u);

  // Once tracking, a setter resubscribes by itself before it returns, so no reconcile is needed in
  // between.
  gps->setConsumers(true, true); // every fix is needed now
  ASSERT_EQ(location.streams.size(), 2u);
  EXPECT_FALSE(location.streams[0]->live);
  EXPECT_EQ(location.streams[1]->settings.distanceFilterMeters, 0);
  gps->setConsumers(true, false);
  ASSERT_EQ(location.streams.size(), 3u);
  EXPECT_EQ(location.streams[2]->settings.distanceFilterMeters, 10);

  // In the background a visible map asks for nothing more than sharing does.
  gps->setConsumers(true, true);
  gps->onAppLifecycle(false);
  // Counted after the move to the background, which may itself resubscribe; only the map flag
  // changes after this.
  const auto before = location.streams.size();
  gps->setConsumers(false, true);
  EXPECT_EQ(location.streams.size(), before);

  // Equal accuracy and filter, but background settings are another kind.
  gps->onAppLifecycle(true);
  const auto plain = location.streams.size();
  gps->setMode(GpsMode::backgroundMesh);
  ASSERT_EQ(location.streams.size(), plain + 1);
  EXPECT_TRUE(location.streams.back()->settings.background.has_value());
  // Index plain - 1 is the stream in use just before the mode changed. Its accuracy is the same,
  // so the background options alone caused the new subscription.
  EXPECT_EQ(location.streams.back()->settings.accuracy, location.streams[plain - 1]->settings.accuracy);

  // Nobody wants positions any more: reconcile stops the source.
  gps->setMode(GpsMode::foreground);
  gps->setConsumers(false, false);
  EXPECT_FALSE(reconcile());
  EXPECT_FALSE(gps->isTracking());
  EXPECT_EQ(location.liveStreams(), 0u);
}

// A fix is passed on if a minute has gone by since the last emitted one or if it lies more than 10
// m from it. Here 9 m after 59 s is dropped, the same place after 60 s passes, and 10.01 m further
// on passes after only 1 s.
TEST_F(GpsServiceTest, NearbyFixesWithinAMinuteAreNotEmitted) {
  gps->setConsumers(true, false);
  ASSERT_TRUE(reconcile());
  const double lat = 47.5, lon = 8.25;
  raw(lat, lon);
  ASSERT_EQ(emitted.size(), 1u);

  clock.advance(59'000);
  raw(lat + metersNorth(9), lon);
  EXPECT_EQ(emitted.size(), 1u);
  clock.advance(1'000); // 60 s after the emitted one
  raw(lat + metersNorth(9), lon);
  ASSERT_EQ(emitted.size(), 2u);
  clock.advance(1'000);
  // The distance is measured from the last emitted fix, at 9 m, and not from the first: 19.01 - 9
  // = 10.01 m.
  raw(lat + metersNorth(9 + 10.01), lon);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_DOUBLE_EQ(emitted.back().latitude, lat + metersNorth(19.01));

  // A new subscription still compares with the last fix emitted before.
  gps->stopTracking();
  ASSERT_TRUE(reconcile());
  clock.advance(1'000);
  // The same spot 1 s later. It would be emitted if stopping had cleared the remembered fix.
  raw(lat + metersNorth(19.01), lon);
  EXPECT_EQ(emitted.size(), 3u);
}

TEST_F(GpsServiceTest, BackgroundSharingEmitsOneFixAnHour) {
  ConsoleCapture console;
  gps->setMode(GpsMode::backgroundMesh);
  gps->setConsumers(false, true);
  gps->onAppLifecycle(false);
  ASSERT_TRUE(reconcile());
  runFor(5);
  // One at once, with its own settings and limit.
  ASSERT_EQ(location.oneShots.size(), 1u);
  EXPECT_EQ(location.oneShots[0].settings, settings(LocationAccuracy::medium, 0, false));
  EXPECT_EQ(location.oneShots[0].limitMs, 30'000);
  // One-shot requests stay open until the test completes them, which lets it choose success,
  // failure or a late answer.
  location.oneShots[0].result.complete(makeFix(10, 20));
  runFor(5);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].latitude, 10);

  // Raw fixes only keep the source alive.
  raw(11, 21);
  raw(12, 22);
  // Both are far more than 10 m from the emitted fix, so it is the background sharing that holds
  // them back and not the distance rule.
  EXPECT_EQ(emitted.size(), 1u);

  // A failed hourly fix falls back to the last raw one (unfiltered).
  clock.advance(3'600'000);
  runFor(5);
  ASSERT_EQ(location.oneShots.size(), 2u);
  location.oneShots[1].result.completeError(TimeoutError(30'000));
  runFor(5);
  ASSERT_EQ(emitted.size(), 2u);
  // The newer of the two raw fixes, 12 and not 11.
  EXPECT_EQ(emitted[1].latitude, 12);
  EXPECT_TRUE(console.contains("Hourly GPS fix failed, using keep-alive fix: "));

  // Back in the foreground before the fix arrives: it is not emitted, and
  // the hourly share stops.
  clock.advance(3'600'000);
  runFor(5);
  ASSERT_EQ(location.oneShots.size(), 3u);
  // The order matters: the request is already out when the app returns, so the service has to
  // check its state again when the answer comes.
  gps->onAppLifecycle(true);
  location.oneShots[2].result.complete(makeFix(13, 23));
  runFor(5);
  EXPECT_EQ(emitted.size(), 2u);
  clock.advance(3'600'000);
  runFor(5);
  // Another hour brings no fourth request, so the timer is gone and not merely its result ignored.
  EXPECT_EQ(location.oneShots.size(), 3u);
}

TEST_F(GpsServiceTest, PermissionIsAskedOnlyWhenAllowedAndUseful) {
  auto ensure = [&](bool mayAsk) {
    auto out = startTask(gps->ensurePermission(mayAsk));
    EXPECT_TRUE(finish(out));
    return out->value.value_or(false);
  };
  location.servicesOn = false;
  EXPECT_FALSE(ensure(true));
  // With services off the answer is false before the permission is even looked up.
  EXPECT_EQ(location.checks, 0);

  location.servicesOn = true;
  location.permission = LocationPermission::denied;
  // Denied, but asking is not allowed here: the current state is read and no prompt is made.
  EXPECT_FALSE(ensure(false));
  EXPECT_EQ(location.requests, 0);
  location.requestAnswers = {LocationPermission::whileInUse};
  EXPECT_TRUE(ensure(true));
  EXPECT_EQ(location.requests, 1);

  // Denied for good is never asked again; tracking then starts nothing.
  location.permission = LocationPermission::deniedForever;
  EXPECT_FALSE(ensure(true));
  EXPECT_EQ(location.requests, 1);
  // Gives the service a reason to track, so that the refused permission is what keeps it from
  // starting.
  gps->setConsumers(true, false);
  auto start = startTask(gps->startTracking(true));
  ASSERT_TRUE(finish(start));
  // A refusal is an ordinary outcome: the task ends without an error and simply leaves tracking
  // off.
  EXPECT_TRUE(start->error.empty());
  EXPECT_FALSE(gps->isTracking());
}

// The first request decides most cases: always, or any kind of refusal, ends it there. After
// whileInUse the permission service is consulted. If there is none the result stays whileInUse,
// and if it says yes the result is always. If it says no, the request is repeated up to three
// times, so "never granted" makes 1 + 3 = 4 requests and "granted on the second retry" makes 3.
TEST_F(GpsServiceTest, AskingForAlwaysAccess) {
  using P = LocationPermission;
  using R = GpsAlwaysRequestResult;
  struct Case {
    const char* name;
    bool servicesOn;
    std::deque<P> answers;
    std::optional<bool> always;
    R expected;
    int requests;
  };
  const Case cases[] = {
      {"services off", false, {}, true, R::servicesDisabled, 0},
      {"always at once", true, {P::always}, false, R::always, 1},
      {"denied", true, {P::denied}, true, R::denied, 1},
      {"denied for good", true, {P::deniedForever}, true, R::denied, 1},
      {"undeterminable", true, {P::unableToDetermine}, true, R::denied, 1},
      {"no permission service", true, {P::whileInUse}, std::nullopt, R::whileInUse, 1},
      {"upgrade granted", true, {P::whileInUse}, true, R::always, 1},
      {"granted on the second retry", true, {P::whileInUse, P::whileInUse, P::always}, false, R::always, 3},
      {"never granted", true, {P::whileInUse, P::whileInUse, P::whileInUse, P::whileInUse}, false, R::whileInUse, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    location = FakeLocation();
    location.servicesOn = c.servicesOn;
    location.requestAnswers = c.answers;
    location.always = c.always;
    location.permission = P::whileInUse;
    // The service is built anew on the replaced location, so nothing from the case before reaches
    // this one.
    remake();
    const std::int64_t started = clock.monotonicMs();
    auto out = drive(gps->requestAlwaysPermission());
    ASSERT_TRUE(out->value.has_value());
    EXPECT_EQ(*out->value, c.expected);
    EXPECT_EQ(location.requests, c.requests);
    // Retries are 600 ms apart; without a permission service none is made.
    if (c.requests <= 1) {
      // The clock moves in steps of 100 ms while the task runs, so staying under 600 means that no
      // retry pause was waited out.
      EXPECT_LT(clock.monotonicMs() - started, 600);
    }
  }
}

TEST_F(GpsServiceTest, AlwaysAccessWithoutAPermissionServiceIsReadFromTheLocationPermission) {
  auto has = [&] {
    auto out = startTask(gps->hasAlwaysPermission());
    EXPECT_TRUE(finish(out));
    return out->value.value_or(false);
  };
  location.always = false;
  location.permission = LocationPermission::always;
  // The service's no wins even though the location permission itself says always; that one is read
  // only when the service gives no answer at all.
  EXPECT_FALSE(has()); // the permission service answers
  location.always.reset();
  EXPECT_TRUE(has());
  location.permission = LocationPermission::whileInUse;
  EXPECT_FALSE(has());
}

TEST_F(GpsServiceTest, DisposeStopsTrackingAndClosesTheStream) {
  gps->setConsumers(true, false);
  ASSERT_TRUE(reconcile());
  gps->dispose();
  EXPECT_FALSE(gps->isTracking());
  EXPECT_EQ(location.liveStreams(), 0u);
  // Closed for good, unlike after stopTracking, from which reconcile can start again.
  EXPECT_TRUE(gps->positionStream().isClosed());
}

// The desktop platform where GeoClue cannot be reached at all: location
// services count as off, and nothing is asked.
TEST(GpsDesktopPlatform, WithoutGeoClueLocationServicesAreOff) {
  // Set before the service is built, so that a connection to the system bus made from here on
  // looks for a socket that does not exist. TRUE replaces a value already in the environment, and
  // the setting lasts for the rest of the process.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarn-netloc-test-bus", TRUE);
  GpsService gps(GpsPlatform::desktop("org.quarn.Quarn.Test"));
  auto always = startTask(gps.requestAlwaysPermission());
  ASSERT_TRUE(finish(always));
  EXPECT_EQ(always->value, GpsAlwaysRequestResult::servicesDisabled);
  auto ensure = startTask(gps.ensurePermission(true));
  ASSERT_TRUE(finish(ensure));
  EXPECT_EQ(ensure->value, false);
  // A consumer is present, so false from reconcile below is due to the missing location services
  // and not to a lack of demand.
  gps.setConsumers(true, false);
  auto reconcile = startTask(gps.reconcile());
  ASSERT_TRUE(finish(reconcile));
  EXPECT_EQ(reconcile->value, false);
  gps.dispose();
}

} // namespace
} // namespace quarn::test
