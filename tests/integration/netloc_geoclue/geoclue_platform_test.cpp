// The desktop location platform against a GeoClue service of the test's
// own, on a private message bus that stands in for the system bus.
#include <gtest/gtest.h>

#include <geoclue.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/services/gps_service.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Given to the platform and compared with what the fake service receives, so the tests see that
// the id arrives unchanged.
constexpr const char* kDesktopId = "org.quarn.Quarn.Test";

// A private bus daemon; its address becomes the system bus address of this
// process before anything connects to the system bus.
class PrivateBus : public ::testing::Environment {
public:
  // Filled by SetUp and read by the FakeGeoClue constructor, so a fake can be built only once the
  // environment is up.
  static std::string address;

  void SetUp() override {
    GError* error = nullptr;
    // With --nofork the daemon stays the direct child, so TearDown can kill it through this
    // handle. The address is printed to descriptor 1, which is the pipe read below.
    daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                               "--print-address=1", nullptr);
    ASSERT_TRUE(daemon_) << (error ? error->message : "dbus-daemon did not start");
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon prints its address, so no separate wait for the bus to come up is
    // needed.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    ASSERT_TRUE(line) << (error ? error->message : "no bus address");
    address = line;
    g_free(line);
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even after a failed SetUp, and then there may be no daemon.
    if (!daemon_) return;
    g_subprocess_force_exit(daemon_);
    // Waits for the killed process, so that it is gone before the handle is released.
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
    daemon_ = nullptr;
  }

private:
  GSubprocess* daemon_ = nullptr;
};
std::string PrivateBus::address;

// Registered during static initialisation, so the bus starts before the first test. GoogleTest
// takes ownership of the object and deletes it.
[[maybe_unused]] const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// GeoClue as the platform sees it: a manager handing out clients, clients
// that the "agent" authorises or refuses on start, and a location each
// started client reports.
class FakeGeoClue {
public:
  // Reaches the manager only in the constructor and in publish(), so a test that changes it must
  // publish again. The flags below are read at each start and take effect at once.
  guint accuracyLevel = GCLUE_ACCURACY_LEVEL_EXACT;
  bool refuse = false;
  // Started clients report no position.
  bool silent = false;
  double latitude = 47.3769;
  double longitude = 8.5417;

  // Counts each Start call, including refused ones.
  int starts = 0;
  int stops = 0;
  int deletes = 0;
  // This and the two vectors below get one entry for each Start call, in the same order. back()
  // therefore describes the latest start.
  std::vector<std::string> desktopIds;
  std::vector<guint> distanceThresholds;
  std::vector<guint> requestedLevels;

  FakeGeoClue() {
    GError* error = nullptr;
    // A connection of its own, so the fake and the platform are separate peers on the bus, as a
    // real service and its caller would be. The message-bus flag makes GDBus register with the
    // daemon and get a unique name.
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(connection_) << (error ? error->message : "");
    manager_ = gclue_manager_skeleton_new();
    gclue_manager_set_available_accuracy_level(manager_, accuracyLevel);
    g_signal_connect(manager_, "handle-get-client", G_CALLBACK(&FakeGeoClue::onGetClient), this);
    // GetClient and CreateClient share one handler, which picks the matching reply by method name.
    // Here both hand out a new client.
    g_signal_connect(manager_, "handle-create-client", G_CALLBACK(&FakeGeoClue::onGetClient), this);
    g_signal_connect(manager_, "handle-delete-client", G_CALLBACK(&FakeGeoClue::onDeleteClient), this);
    // Exported before publish() takes the name, so whoever sees the name can already call the
    // manager. Calls are dispatched by the main loop, so they are answered only while a test runs
    // it.
    g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(manager_), connection_,
                                     "/org/freedesktop/GeoClue2/Manager", &error);
    EXPECT_FALSE(error);
  }

  // The signal handlers hold a plain pointer to this object. Every skeleton is therefore
  // unexported before it is released, and the connection goes last because the steps before it
  // still use it.
  ~FakeGeoClue() {
    for (auto* client : clients_) {
      g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(client));
      g_object_unref(client);
    }
    for (auto* location : locations_) {
      g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(location));
      g_object_unref(location);
    }
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(manager_));
    g_object_unref(manager_);
    releaseName();
    g_object_unref(connection_);
  }

  // Takes the service's name, after setting what the manager offers.
  void publish() {
    gclue_manager_set_available_accuracy_level(manager_, accuracyLevel);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    // Checks that the bus answered, not the result code inside. Publishing again while the name is
    // already held passes too.
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }

  void releaseName() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.GeoClue2"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A failed call gives null, and the destructor has nothing to do about it.
    if (reply) g_variant_unref(reply);
  }

  // A new position for every started client.
  void move(double lat, double lon) {
    // Stored before reporting, because report() reads these fields. Clients that start later get
    // the new position as well.
    latitude = lat;
    longitude = lon;
    for (auto* client : clients_) {
      if (gclue_client_get_active(client)) report(client);
    }
  }

private:
  static gboolean onGetClient(GClueManager* manager, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeGeoClue*>(data);
    // Numbered from the list size before the new client is added: the first is Client/1, the next
    // Client/2. Clients stay in the list until the destructor, so no path is used twice.
    const std::string path = "/org/freedesktop/GeoClue2/Client/" + std::to_string(self->clients_.size() + 1);
    GClueClient* client = gclue_client_skeleton_new();
    // "/" is GeoClue's way of saying that there is no location yet.
    gclue_client_set_location(client, "/");
    g_signal_connect(client, "handle-start", G_CALLBACK(&FakeGeoClue::onStart), self);
    g_signal_connect(client, "handle-stop", G_CALLBACK(&FakeGeoClue::onStop), self);
    g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(client), self->connection_, path.c_str(), nullptr);
    self->clients_.push_back(client);
    if (g_strcmp0(g_dbus_method_invocation_get_method_name(invocation), "CreateClient") == 0) {
      gclue_manager_complete_create_client(manager, invocation, path.c_str());
    } else {
      gclue_manager_complete_get_client(manager, invocation, path.c_str());
    }
    // TRUE tells GDBus that the call is handled. Each handler must then answer the invocation
    // itself, or the caller would wait for a reply.
    return TRUE;
  }

  // Counts and confirms only. The client object stays exported and listed, which keeps the path
  // numbering intact.
  static gboolean onDeleteClient(GClueManager* manager, GDBusMethodInvocation* invocation, const gchar*,
                                 gpointer data) {
    ++static_cast<FakeGeoClue*>(data)->deletes;
    gclue_manager_complete_delete_client(manager, invocation);
    return TRUE;
  }

  static gboolean onStart(GClueClient* client, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeGeoClue*>(data);
    ++self->starts;
    // The client's properties are recorded before the refusal check, so tests can inspect refused
    // attempts as well.
    const gchar* id = gclue_client_get_desktop_id(client);
    self->desktopIds.push_back(id ? id : "");
    self->distanceThresholds.push_back(gclue_client_get_distance_threshold(client));
    self->requestedLevels.push_back(gclue_client_get_requested_accuracy_level(client));
    if (self->refuse) {
      // This answers the call with an error, so the handler must leave here: an invocation may be
      // answered only once.
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                            "'%s' disallowed by the agent", id ? id : "");
      return TRUE;
    }
    gclue_client_set_active(client, TRUE);
    gclue_client_complete_start(client, invocation);
    // Reported after the reply, so the caller has its Start answered before the first location
    // arrives. A silent client is active but gets no position.
    if (!self->silent) self->report(client);
    return TRUE;
  }

  static gboolean onStop(GClueClient* client, GDBusMethodInvocation* invocation, gpointer data) {
    ++static_cast<FakeGeoClue*>(data)->stops;
    // An inactive client is skipped by move().
    gclue_client_set_active(client, FALSE);
    gclue_client_complete_stop(client, invocation);
    return TRUE;
  }

  // Publishes the current position as a new Location object and points the client at it. The
  // object is exported before the client names it, because the receiver reads the coordinates from
  // that path.
  void report(GClueClient* client) {
    const std::string path = "/org/freedesktop/GeoClue2/Location/" + std::to_string(locations_.size() + 1);
    GClueLocation* location = gclue_location_skeleton_new();
    gclue_location_set_latitude(location, latitude);
    gclue_location_set_longitude(location, longitude);
    gclue_location_set_accuracy(location, 25);
    // GeoClue marks an unknown altitude with the lowest double and an unknown speed with -1.
    // FixesFlowWhileTracking expects both to arrive as 0.
    gclue_location_set_altitude(location, -G_MAXDOUBLE);
    gclue_location_set_speed(location, -1);
    gclue_location_set_heading(location, 270);
    // Seconds and microseconds: 1,700,000,123 s and 456,000 µs make 1,700,000,123,456,000 µs, the
    // time that FixesFlowWhileTracking expects.
    gclue_location_set_timestamp(location, g_variant_new("(tt)", guint64(1'700'000'123), guint64(456'000)));
    g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(location), connection_, path.c_str(), nullptr);
    locations_.push_back(location);
    // Copied before the property changes, since setting it frees the old string. The signal
    // carries both paths: from "/" to Location/1 at first, then from Location/1 to Location/2 if
    // the same client moves.
    const std::string old = gclue_client_get_location(client) ? gclue_client_get_location(client) : "/";
    gclue_client_set_location(client, path.c_str());
    gclue_client_emit_location_updated(client, old.c_str(), path.c_str());
  }

  GDBusConnection* connection_ = nullptr;
  GClueManager* manager_ = nullptr;
  std::vector<GClueClient*> clients_;
  std::vector<GClueLocation*> locations_;
};

// Runs a task to its end and returns its value. A timeout or an error is recorded as a test
// failure and yields a default T, so use it only where success is expected; the tests that expect
// errors call startTask and finish themselves.
template <typename T>
T await(Task<T> task) {
  auto out = startTask(std::move(task));
  EXPECT_TRUE(finish(out, 10'000)) << "no answer";
  EXPECT_TRUE(out->error.empty()) << out->error;
  return out->value.value_or(T{});
}

TEST(GeoCluePlatform, AnAuthorisedClientCountsAsAlways) {
  FakeGeoClue geoclue;
  geoclue.publish();
  GpsService gps(GpsPlatform::desktop(kDesktopId));
  EXPECT_EQ(await(gps.requestAlwaysPermission()), GpsAlwaysRequestResult::always);
  EXPECT_TRUE(await(gps.hasAlwaysPermission()));
  EXPECT_TRUE(await(gps.ensurePermission(false)));
  // Only a lower bound, so the test does not fix how many probes the three questions take.
  ASSERT_GE(geoclue.starts, 1);
  EXPECT_EQ(geoclue.desktopIds.front(), kDesktopId);
  // The probes asked only: each client was stopped again.
  EXPECT_TRUE(runUntil([&] { return geoclue.stops == geoclue.starts; }));
  gps.dispose();
  runFor(50); // the released clients reach GeoClue before it goes
}

TEST(GeoCluePlatform, ARefusalIsFinalAndAnEmptyServiceIsOff) {
  FakeGeoClue geoclue;
  geoclue.refuse = true;
  geoclue.publish();
  GpsService gps(GpsPlatform::desktop(kDesktopId));
  EXPECT_EQ(await(gps.requestAlwaysPermission()), GpsAlwaysRequestResult::denied);
  const int starts = geoclue.starts;
  // Denied for good: checking does not ask a second time.
  EXPECT_FALSE(await(gps.ensurePermission(true)));
  // One check costs exactly one start. A second request after the refusal would make it two.
  EXPECT_EQ(geoclue.starts, starts + 1);
  EXPECT_FALSE(await(gps.hasAlwaysPermission()));

  geoclue.accuracyLevel = GCLUE_ACCURACY_LEVEL_NONE;
  // Publishing again passes the new level to the manager. The agent still refuses, yet the answer
  // changes to servicesDisabled, so a switched-off service takes precedence over a refusal.
  geoclue.publish();
  EXPECT_EQ(await(gps.requestAlwaysPermission()), GpsAlwaysRequestResult::servicesDisabled);
  gps.dispose();
  runFor(50); // the released clients reach GeoClue before it goes
}

TEST(GeoCluePlatform, FixesFlowWhileTracking) {
  FakeGeoClue geoclue;
  geoclue.publish();
  GpsService gps(GpsPlatform::desktop(kDesktopId));
  std::vector<LocationFix> fixes;
  Subscription sub = gps.positionStream().listen([&](const LocationFix& f) { fixes.push_back(f); });
  gps.setConsumers(true, false);
  // setConsumers states who needs positions and reconcile applies it. The result tells whether
  // tracking runs: true here, false after the consumers are gone.
  ASSERT_TRUE(await(gps.reconcile()));
  ASSERT_TRUE(runUntil([&] { return !fixes.empty(); }, 10'000));
  EXPECT_DOUBLE_EQ(fixes[0].latitude, 47.3769);
  EXPECT_DOUBLE_EQ(fixes[0].longitude, 8.5417);
  EXPECT_EQ(fixes[0].accuracy, 25);
  EXPECT_EQ(fixes[0].altitude, 0); // unknown
  EXPECT_EQ(fixes[0].speed, 0);    // unknown
  EXPECT_EQ(fixes[0].heading, 270);
  EXPECT_EQ(fixes[0].time, DateTime::fromMicros(1'700'000'123'456'000));
  // The stream's client asked for exact positions, 10 m apart.
  EXPECT_EQ(geoclue.requestedLevels.back(), guint(GCLUE_ACCURACY_LEVEL_EXACT));
  EXPECT_EQ(geoclue.distanceThresholds.back(), 10u);

  // 0.01 degrees of latitude, well beyond the 10 m threshold. The fake does not apply the
  // threshold itself; it reports every move.
  geoclue.move(47.3869, 8.5417); // about 1.1 km north
  ASSERT_TRUE(runUntil([&] { return fixes.size() == 2; }, 10'000));
  EXPECT_DOUBLE_EQ(fixes[1].latitude, 47.3869);

  // Either a stop or a delete counts as release, so the two are added up.
  const int stopsBefore = geoclue.stops + geoclue.deletes;
  gps.setConsumers(false, false);
  EXPECT_FALSE(await(gps.reconcile()));
  // Dropping the stream releases its client.
  EXPECT_TRUE(runUntil([&] { return geoclue.stops + geoclue.deletes > stopsBefore; }, 10'000));
  gps.dispose();
  runFor(50); // the released clients reach GeoClue before it goes
}

// Uses the platform directly, without GpsService. Its three requests share one fake, so the stop
// and delete counts add up from step to step.
TEST(GeoCluePlatform, AOneShotFixAndItsTimeLimit) {
  FakeGeoClue geoclue;
  geoclue.publish();
  GpsPlatform platform = GpsPlatform::desktop(kDesktopId);
  LocationSettings settings;
  settings.accuracy = LocationAccuracy::medium;
  const LocationFix fix = await(platform.currentPosition(settings, 10'000));
  EXPECT_DOUBLE_EQ(fix.latitude, 47.3769);
  EXPECT_EQ(geoclue.requestedLevels.back(), guint(GCLUE_ACCURACY_LEVEL_STREET));

  // One position was all the client was for.
  EXPECT_TRUE(runUntil([&] { return geoclue.stops == 1; }));

  // No position in time: the limit ends the wait and the client.
  geoclue.silent = true;
  auto late = startTask(platform.currentPosition(settings, 300));
  // The wait is far longer than the request's own limit of 300, so the error comes from the
  // platform and not from the test giving up.
  ASSERT_TRUE(finish(late, 10'000));
  EXPECT_EQ(late->errorType, "TimeoutError");
  EXPECT_TRUE(runUntil([&] { return geoclue.stops == 2; }));

  // A refused client fails at once.
  geoclue.silent = false;
  geoclue.refuse = true;
  auto refused = startTask(platform.currentPosition(settings, 10'000));
  // Shorter than the request's limit of 10,000. A refusal that was only noticed when the time ran
  // out would fail here.
  ASSERT_TRUE(finish(refused, 5'000));
  EXPECT_FALSE(refused->error.empty());
  EXPECT_NE(refused->errorType, "TimeoutError");
  // One delete for each request: the answered one, the late one and the refused one.
  EXPECT_TRUE(runUntil([&] { return geoclue.deletes == 3; })) << geoclue.deletes << " deletes, " << geoclue.starts << " starts";
}

} // namespace
} // namespace quarn::test
