// Shared positions, own fixes, sharing modes, tracking and the background
// mesh of the state store, with the location platform faked.
#include "tests/headless/store_netloc/netloc_fixture.hpp"

namespace quarn::test {
namespace {

// The contact that seedContacts marks as hidden. It has to differ from the other contacts' hashes,
// so that a dropped row can be put down to the flag.
const std::string kHidden = "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3";

const char* kServicesOff =
    "Location Services are off. Turn them on in your system settings (location services / GeoClue).";
const char* kAccessDenied =
    "Location access is denied. Allow location for Quarn in your system settings (location services / GeoClue) to "
    "run the mesh in the background.";
const char* kWhileInUseOnly =
    "Background mesh needs \"Always\" location to keep messages arriving when Quarn is in the background. The "
    "system asks only once \u2014 allow location for Quarn in your system settings (location services / GeoClue).";
const char* kTrackingFailed =
    "Location tracking could not be started. Check that Location Services are on and Quarn still has \"Always\" "
    "access, then try again.";
// Worded differently from the sentence for a resume ("is off" against "turned itself off"), so a
// test can tell which of the two checks found the access gone.
const char* kRevokedAtStart =
    "\"Always\" location access was revoked, so background mesh is off. Re-enable it after restoring the permission "
    "in your system settings (location services / GeoClue).";
const char* kRevokedOnResume =
    "\"Always\" location access was revoked, so background mesh turned itself off. Re-enable it after restoring the "
    "permission in your system settings (location services / GeoClue).";

// Keys in extra are written last and so replace the basic ones. Without extra the row has no time
// at all.
Json positionRow(const std::string& hash, double lat, double lon, Json extra = Json::object()) {
  Json row = {{"destination_hash", hash}, {"latitude", lat}, {"longitude", lon}};
  for (auto& [k, v] : extra.items()) row[k] = v;
  return row;
}

// The rows come as a vector, so even a single one becomes a JSON array in the reply.
Json positions(std::vector<Json> rows) {
  Json reply = {{"event", "positions"}, {"positions", Json(std::move(rows))}};
  return reply;
}

// Adds contacts, map visibility and a clock-driven task runner to the fixture. The location
// platform is a fake whose permissions, services and fixes each test sets directly.
class LocationTest : public NetlocFixture {
protected:
  // Its address is what counts, not its value: showing and hiding pass the same pointer, so the
  // second call withdraws what the first asked for.
  int layer = 0; // a map layer, as a consumer token

  // Seeds two visible contacts and a hidden one. Call it before connecting, as the tests here do;
  // c1Mode is the sharing mode stored for the first contact.
  void seedContacts(GpsShareMode c1Mode = GpsShareMode::off) {
    Json c1 = contactRow(kC1, "Ada");
    c1["gps_share_mode"] = std::string(wireWord(c1Mode));
    Json hidden = contactRow(kHidden, "Hidden");
    hidden["contact_hidden"] = true;
    contacts({c1, contactRow(kC2, "Bo"), hidden});
  }

  // Runs the task to its end, moving the fake clock while it waits.
  template <typename T>
  auto drive(Task<T> task) {
    auto out = startTask(std::move(task));
    // At most 100 rounds of 100 ms, so 10 s of fake time. A task that is stuck fails the check
    // below instead of hanging the test; the result is returned even then, so its value may be
    // empty.
    for (int i = 0; i < 100 && !out->done; ++i) {
      runFor(3);
      clock.advance(100);
    }
    EXPECT_TRUE(out->done);
    runFor(10);
    return out;
  }

  // Waits for the returned completer, since tracking follows the map's visibility asynchronously.
  // A failed ASSERT leaves this helper but not the calling test.
  void showMap(bool visible) {
    Completer<void> done = store->setMapVisible(&layer, visible);
    ASSERT_TRUE(runUntil([&] { return done.isCompleted(); }));
    runFor(10);
  }

  // Returns a copy, or nothing for a contact without a position. Reading latitude straight from
  // the result therefore needs a prior check that it is there.
  std::optional<GpsPosition> peerPosition(const std::string& hash) {
    auto all = store->peerPositions();
    auto it = all.find(hash);
    return it == all.end() ? std::nullopt : std::optional<GpsPosition>(it->second);
  }
};

// Runs several loads one after another on the same store, since what a load does to a contact
// depends on the position already held. The order of the steps matters.
TEST_F(LocationTest, PositionsOfVisibleContactsAreLoadedAndPruned) {
  seedContacts();
  connectStore();
  ConsoleCapture console;
  // Six rows, two kept. The own hash fills myPosition and latitude 90 is still valid for the first
  // contact. 90.0001 and the empty hash are the two malformed rows; the hidden contact and the
  // stranger are dropped without being counted as malformed.
  answer("get_all_positions",
         positions({positionRow(ownHash(), 46.1, 7.1),
                    positionRow(kC1, 90, 8, {{"fix_timestamp", 1714557600.123}, {"received_at", 1714557600123.0}}),
                    positionRow(kC2, 90.0001, 8), positionRow("", 47, 8), positionRow(kHidden, 47, 8),
                    positionRow("e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5", 47, 8)}));
  run(store->loadAllPositions());
  ASSERT_TRUE(store->myPosition());
  EXPECT_EQ(store->myPosition()->latitude, 46.1);
  const auto all = store->peerPositions();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(peerPosition(kC1));
  EXPECT_EQ(peerPosition(kC1)->latitude, 90);
  // Fix times arrive as seconds with a fraction: 1714557600.123 becomes 1714557600123 ms.
  EXPECT_EQ(peerPosition(kC1)->fixTime, DateTime::fromMillis(1714557600123));
  EXPECT_EQ(peerPosition(kC1)->receivedAt, DateTime::now(clock)); // milliseconds are no seconds value
  EXPECT_TRUE(console.contains("loadAllPositions: skipped 2 malformed rows (e.g. " + kC2 + "; (no destination hash))"))
      << console.text();

  // A newer position from an event is not replaced by an older row; a
  // malformed row keeps the earlier position of a named contact.
  push({{"event", "peer_gps_updated"}, {"destination_hash", kC1}, {"latitude", 10}, {"longitude", 11},
        {"fix_timestamp", 1714557700}});
  ASSERT_EQ(peerPosition(kC1)->latitude, 10);
  // The row's fix, ending in 650, is 50 s older than the 700 of the event, so latitude 10 stays.
  // The second contact holds nothing yet and takes its row.
  answer("get_all_positions", positions({positionRow(kC1, 5, 6, {{"fix_timestamp", 1714557650}}),
                                         positionRow(kC2, 1, 2, {{"fix_timestamp", 1714557650}})}));
  run(store->loadAllPositions());
  EXPECT_EQ(peerPosition(kC1)->latitude, 10);
  // Now the first row is exactly as old as the held position, and a tie goes to the row: latitude
  // becomes 5. The second contact's 90.5 is out of range, so its earlier latitude 1 survives.
  answer("get_all_positions", positions({positionRow(kC1, 5, 6, {{"fix_timestamp", 1714557700}}),
                                         positionRow(kC2, 90.5, 2)}));
  run(store->loadAllPositions());
  EXPECT_EQ(peerPosition(kC1)->latitude, 5); // as new as the held one
  ASSERT_TRUE(peerPosition(kC2));
  EXPECT_EQ(peerPosition(kC2)->latitude, 1);

  // A reply that no longer names a contact drops its position.
  answer("get_all_positions", positions({positionRow(kC2, 1, 2)}));
  run(store->loadAllPositions());
  // Being absent from the reply is what removes a position, whereas a malformed row above still
  // counted as naming its contact.
  EXPECT_FALSE(peerPosition(kC1));
  EXPECT_TRUE(peerPosition(kC2));
  // A refused reply changes nothing.
  answer("get_all_positions", parsed(R"({"event": "error", "error": "busy"})"));
  run(store->loadAllPositions());
  EXPECT_TRUE(peerPosition(kC2));
}

TEST_F(LocationTest, OwnFixesAreReportedAndQuickRepeatsDropped) {
  // Every fix of the source passes the service, so only the store filters.
  thresholds.emitDistanceMeters = 0;
  thresholds.emitIntervalMs = 0;
  connectStore();
  showMap(true);
  // The shown map is the sole reason for tracking here, since no contact is shared with.
  ASSERT_EQ(location.liveStreams(), 1u);

  const int heard = notified;
  location.fix(47.25, 8.5, DateTime::fromMillis(1'700'000'000'123));
  ASSERT_TRUE(waitForRequests("update_my_gps", 1));
  const Json sent = lastRequest("update_my_gps");
  EXPECT_EQ(sent["lat"], 47.25);
  EXPECT_EQ(sent["lon"], 8.5);
  EXPECT_EQ(sent["alt"], 410.0);
  EXPECT_EQ(sent["speed"], 1.5);
  EXPECT_EQ(sent["heading"], 90.0);
  EXPECT_EQ(sent["accuracy"], 5.0);
  // The time goes out in seconds: 1'700'000'000'123 ms is sent as 1'700'000'000.123.
  EXPECT_DOUBLE_EQ(sent["timestamp"].get<double>(), 1'700'000'000.123);
  ASSERT_TRUE(store->myPosition());
  EXPECT_EQ(store->myPosition()->destinationHash, ownHash());
  EXPECT_EQ(store->myPosition()->fixTime, DateTime::fromMillis(1'700'000'000'123));
  EXPECT_FALSE(store->myPosition()->approx);
  EXPECT_GT(notified, heard);

  // The same place 1.5 s after the last report is dropped. With the 500 ms added below it is 2 s,
  // and the repeat is sent.
  clock.advance(1'500);
  location.fix(47.25, 8.5);
  runFor(30);
  EXPECT_EQ(count("update_my_gps"), 1u);
  clock.advance(500);
  location.fix(47.25, 8.5);
  ASSERT_TRUE(waitForRequests("update_my_gps", 2));
  location.fix(47.2501, 8.5); // moved: sent at once
  ASSERT_TRUE(waitForRequests("update_my_gps", 3));

  // The stand-in keeps it as the own row, which the next load reads back.
  run(store->loadAllPositions());
  // The row is recognised by the own hash, so it comes back as the own position and the list of
  // peers stays empty.
  EXPECT_EQ(store->myPosition()->latitude, 47.2501);
  EXPECT_TRUE(store->peerPositions().empty());

  // Nobody needs positions any more: tracking stops, the own position goes.
  showMap(false);
  EXPECT_EQ(location.liveStreams(), 0u);
  EXPECT_FALSE(store->myPosition());
}

// Background mesh keeps a stream alive with no map and no sharing. That stream keeps the app
// running, so its fixes are not worth reporting until somebody needs them.
TEST_F(LocationTest, InTheBackgroundFixesNobodyNeedsAreDropped) {
  thresholds.emitDistanceMeters = 0;
  thresholds.emitIntervalMs = 0;
  location.always.reset(); // the desktop: no separate background permission
  connectStore();
  drive(store->setBackgroundMeshEnabled(true));
  ASSERT_TRUE(store->backgroundMeshEnabled());
  ASSERT_EQ(location.liveStreams(), 1u);
  lifecycle.emit(engine::WindowEvent::hidden);
  runFor(20);
  ASSERT_EQ(store->lifecycleState(), AppLifecycleState::paused);
  ASSERT_TRUE(location.live());
  // With nobody needing positions, the stream runs at the coarsest accuracy.
  EXPECT_EQ(location.live()->settings.accuracy, LocationAccuracy::lowest);

  location.fix(47, 8);
  runFor(30);
  // The stream was live and the fix was delivered, so a count of zero shows the store dropping it.
  EXPECT_EQ(count("update_my_gps"), 0u);
  // A map left on screen still wants them.
  showMap(true);
  location.fix(47.001, 8);
  ASSERT_TRUE(waitForRequests("update_my_gps", 1));
}

TEST_F(LocationTest, SeveralChangesInOneTurnReconcileOnce) {
  setupComplete();
  seedContacts();
  connectStore();
  ASSERT_EQ(location.liveStreams(), 0u); // nothing shared, no map
  // The fake counts checks of the location services. A reconciliation makes such a check, so the
  // growth of this number tells how many were started.
  const int checksBefore = location.servicesChecks;
  // Each reconciliation waits on the platform, so none can end before the
  // next one starts.
  location.holdServicesChecks = true;
  // The alarm and three notices make four reasons to reconcile, all within one turn; they have to
  // share a single check.
  QuarnProviderTestAccess::raiseSos(*store);
  for (int i = 0; i < 3; ++i) QuarnProviderTestAccess::noteGpsConsumers(*store);
  runFor(30);
  EXPECT_EQ(location.servicesChecks, checksBefore + 1);
  // Released before the held checks are completed, so any later check is answered straight away.
  location.holdServicesChecks = false;
  for (auto& held : location.heldServicesChecks) held.complete(true);
  runFor(30);
  ASSERT_EQ(location.liveStreams(), 1u);
  // The alarm counts as sharing, although no contact has a sharing mode set.
  EXPECT_EQ(location.live()->settings.distanceFilterMeters, 0); // shared: every fix

  // Standing down ends the sharing it caused.
  run(store->deactivateSos());
  runFor(30);
  EXPECT_EQ(location.liveStreams(), 0u);
}

TEST_F(LocationTest, GlobalPrecisionAndPerPeerModes) {
  seedContacts();
  connectStore();
  struct Case {
    const char* reply;
    std::optional<GpsShareMode> expected;
  };
  // A reply without a value means exact, but a value that is not a known word, or not a string,
  // falls to off, so a garbled answer shares nothing. An error gives no value, even with "exact"
  // beside it.
  const Case cases[] = {
      {R"({"event": "gps_precision"})", GpsShareMode::exact},
      {R"({"event": "gps_precision", "value": "approximate"})", GpsShareMode::approximate},
      {R"({"event": "gps_precision", "value": 2})", GpsShareMode::off},
      {R"({"event": "gps_precision", "value": "nearby"})", GpsShareMode::off},
      {R"({"event": "error", "value": "exact"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    answer("get_gps_precision", parsed(c.reply));
    auto out = run(store->fetchGpsPrecision());
    EXPECT_EQ(*out->value, c.expected);
    // The error case expects nothing, so the precision left by the case before it is checked after
    // the loop.
    if (c.expected) {
      EXPECT_EQ(store->gpsPrecision(), *c.expected);
    }
  }
  EXPECT_EQ(store->gpsPrecision(), GpsShareMode::off); // the refusal changed nothing
  server->clearControls();

  // The back end caps exact at its approximate precision.
  section("location")["precision"] = "approximate";
  // Asked for exact and capped: the call returns what is in effect, approximate, while the
  // contact's own mode stays exact. Both are read below.
  auto capped = run(store->setPeerGpsShare(kC1, GpsShareMode::exact));
  EXPECT_EQ(*capped->value, GpsShareMode::approximate);
  // The table above left this at off, so the cap was taken over from the reply to the share
  // request.
  EXPECT_EQ(store->gpsPrecision(), GpsShareMode::approximate);
  EXPECT_EQ(store->gpsShareModeFor(kC1), GpsShareMode::exact);
  EXPECT_EQ(store->effectiveGpsShareModeFor(kC1), GpsShareMode::approximate);
  EXPECT_EQ(store->gpsShareModeFor("unknown"), GpsShareMode::off);
  // The position is now shared: tracking runs, every fix wanted.
  runFor(30);
  ASSERT_EQ(location.liveStreams(), 1u);
  EXPECT_EQ(location.live()->settings.distanceFilterMeters, 0);

  // Without "effective" nothing may be shared.
  answer("set_peer_gps_share", parsed(R"({"event": "peer_gps_share_set"})"));
  auto bare = run(store->setPeerGpsShare(kC2, GpsShareMode::approximate));
  // A missing effective mode is read as off and also sets the global precision to off. That stops
  // the sharing with the first contact too, hence no stream below.
  EXPECT_EQ(*bare->value, GpsShareMode::off);
  EXPECT_EQ(store->gpsPrecision(), GpsShareMode::off);
  runFor(30);
  EXPECT_EQ(location.liveStreams(), 0u);
  answer("set_peer_gps_share", parsed(R"({"event": "error", "error": "no"})"));
  auto refused = run(store->setPeerGpsShare(kC2, GpsShareMode::exact));
  // A refusal is an empty optional, distinct from an answer of off.
  EXPECT_FALSE(refused->value->has_value());

  server->clearControls();
  auto set = run(store->setGpsPrecision(GpsShareMode::exact));
  EXPECT_TRUE(*set->value);
  EXPECT_EQ(section("location")["precision"], "exact");
  runFor(30);
  // The first contact's exact mode was never withdrawn, so raising the global precision is enough
  // to bring its sharing, and the stream, back.
  EXPECT_EQ(location.liveStreams(), 1u);
}

TEST_F(LocationTest, AskingForTheLocationGrant) {
  connectStore();
  location.permission = LocationPermission::denied;
  // The fake's answers to permission prompts, used up in order. A single prompt is expected, so
  // one answer is enough.
  location.requestAnswers = {LocationPermission::whileInUse};
  auto granted = run(store->requestLocationGrant());
  EXPECT_TRUE(*granted->value);
  EXPECT_EQ(location.requests, 1);
  runFor(30);
  // Asking for the grant must not leave tracking behind.
  EXPECT_EQ(location.liveStreams(), 0u); // nobody needs it afterwards

  location.permission = LocationPermission::deniedForever;
  auto refused = run(store->requestLocationGrant());
  EXPECT_FALSE(*refused->value);
  auto has = run(store->hasLocationGrant());
  EXPECT_FALSE(*has->value);
  location.permission = LocationPermission::whileInUse;
  has = run(store->hasLocationGrant());
  EXPECT_TRUE(*has->value);
  // The permission is still there, but with the services off it does not count as a grant.
  location.servicesOn = false;
  has = run(store->hasLocationGrant());
  EXPECT_FALSE(*has->value);
}

TEST_F(LocationTest, TurningTheBackgroundMeshOn) {
  using P = LocationPermission;
  connectStore();
  // One way that turning on can end. The answers are given to prompts in turn, check is what a
  // plain look at the permission finds, and an empty always stands for a platform without a
  // separate background permission.
  struct Case {
    const char* name;
    bool servicesOn;
    std::deque<P> answers;
    P check;
    std::optional<bool> always;
    const char* sentence; // nothing: it runs
  };
  // In the fourth case the first answer grants access and the second denies it, so arming passes
  // and the start of tracking fails. The granted case stands last because it leaves the mesh on,
  // while the others withdraw their request within the loop.
  const Case cases[] = {
      {"services off", false, {}, P::always, true, kServicesOff},
      {"denied", true, {P::denied}, P::denied, true, kAccessDenied},
      {"while in use", true, {P::whileInUse, P::whileInUse, P::whileInUse, P::whileInUse}, P::whileInUse, false,
       kWhileInUseOnly},
      {"tracking does not start", true, {P::always, P::denied}, P::denied, true, kTrackingFailed},
      {"granted", true, {P::always}, P::always, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    location.servicesOn = c.servicesOn;
    location.requestAnswers = c.answers;
    location.permission = c.check;
    location.always = c.always;
    drive(store->setBackgroundMeshEnabled(true));
    // The request is kept even when turning on fails, because a later resume uses it to arm the
    // mesh.
    EXPECT_TRUE(store->backgroundMeshRequested());
    EXPECT_EQ(prefs.getBool("background_mesh_requested"), true);
    if (c.sentence) {
      EXPECT_EQ(store->backgroundMeshError(), c.sentence);
      EXPECT_FALSE(store->backgroundMeshEnabled());
      EXPECT_EQ(prefs.getBool("background_mesh_enabled"), false);
      EXPECT_EQ(location.liveStreams(), 0u);
      // A failed attempt must put the mode back; otherwise the service would stay in background
      // mode with nothing running.
      EXPECT_EQ(QuarnProviderTestAccess::gps(*store).mode(), GpsMode::foreground);
      // Withdrawn while off: the request and the sentence go.
      drive(store->setBackgroundMeshEnabled(false));
      EXPECT_FALSE(store->backgroundMeshRequested());
      EXPECT_FALSE(store->backgroundMeshError().has_value());
      EXPECT_EQ(prefs.getBool("background_mesh_requested"), false);
    } else {
      EXPECT_TRUE(store->backgroundMeshEnabled());
      EXPECT_FALSE(store->backgroundMeshError().has_value());
      EXPECT_EQ(prefs.getBool("background_mesh_enabled"), true);
      ASSERT_EQ(location.liveStreams(), 1u);
      // The stream itself has to carry background settings; a plain foreground stream would also
      // have met the count above.
      EXPECT_TRUE(location.live()->settings.background.has_value());
    }
  }

  // Turning it off withdraws the request and stops what only it wanted.
  drive(store->setBackgroundMeshEnabled(false));
  EXPECT_FALSE(store->backgroundMeshEnabled());
  EXPECT_FALSE(store->backgroundMeshRequested());
  EXPECT_EQ(prefs.getBool("background_mesh_enabled"), false);
  EXPECT_EQ(prefs.getBool("background_mesh_requested"), false);
  EXPECT_EQ(location.liveStreams(), 0u);
}

TEST_F(LocationTest, AGrantGivenLaterArmsTheRequestedMeshOnResume) {
  connectStore();
  location.permission = LocationPermission::whileInUse;
  location.always = false;
  drive(store->setBackgroundMeshEnabled(true));
  ASSERT_EQ(store->backgroundMeshError(), kWhileInUseOnly);
  // A resume may look at the permission but must not prompt, so this number has to stay the same.
  const int asked = location.alwaysRequests;

  location.always = true; // granted in the system settings meanwhile
  store->didChangeAppLifecycleState(AppLifecycleState::resumed);
  // The check on resume runs asynchronously, so the test waits for its effect.
  ASSERT_TRUE(runUntil([&] { return store->backgroundMeshEnabled(); }));
  EXPECT_EQ(location.alwaysRequests, asked);
  EXPECT_FALSE(store->backgroundMeshError().has_value());
  EXPECT_EQ(prefs.getBool("background_mesh_enabled"), true);
  EXPECT_EQ(location.liveStreams(), 1u);
  // Still granted on the next resume: it stays on.
  store->didChangeAppLifecycleState(AppLifecycleState::resumed);
  // Gives the second check time to finish. Without it the next line would merely see the state
  // from before the resume.
  runFor(30);
  EXPECT_TRUE(store->backgroundMeshEnabled());

  // Revoked again: the next resume turns it off but keeps the request.
  location.always = false;
  store->didChangeAppLifecycleState(AppLifecycleState::resumed);
  ASSERT_TRUE(runUntil([&] { return !store->backgroundMeshEnabled(); }));
  runFor(30);
  EXPECT_EQ(store->backgroundMeshError(), kRevokedOnResume);
  // Keeping the request lets a restored permission arm the mesh again; only the enabled flag is
  // cleared.
  EXPECT_TRUE(store->backgroundMeshRequested());
  EXPECT_EQ(prefs.getBool("background_mesh_enabled"), false);
  EXPECT_EQ(location.liveStreams(), 0u);
}

TEST_F(LocationTest, TheBackgroundMeshIsRestoredAtStartOnlyWithAlwaysAccess) {
  // Written before the store is made, since the saved mode is restored as it starts.
  prefs.setBool("background_mesh_enabled", true);
  prefs.setBool("background_mesh_requested", true);
  location.always = false;
  makeStore();
  runFor(20);
  EXPECT_FALSE(store->backgroundMeshEnabled());
  EXPECT_EQ(store->backgroundMeshError(), kRevokedAtStart);
  EXPECT_TRUE(store->backgroundMeshRequested());
  EXPECT_EQ(prefs.getBool("background_mesh_enabled"), false);
  // The first store goes before the second is made on the same preferences, and the turns after it
  // let its remaining work run out.
  store.reset();
  runFor(20);
  server->clearReceived();

  // With access the mode is back; tracking starts once connected and set up.
  prefs.setBool("background_mesh_enabled", true);
  location.always = true;
  setupComplete();
  connectStore();
  EXPECT_TRUE(store->backgroundMeshEnabled());
  EXPECT_FALSE(store->backgroundMeshError().has_value());
  EXPECT_EQ(QuarnProviderTestAccess::gps(*store).mode(), GpsMode::backgroundMesh);
  // The mode is restored at once, but the stream starts some turns after the connection, so it is
  // waited for.
  ASSERT_TRUE(runUntil([&] { return location.liveStreams() == 1; }));
}

TEST_F(LocationTest, StandInContactsOnTracksMove) {
  seedContacts();
  // A track that starts at 47 north and heads due north at 2 m/s, so the movement shows in the
  // latitude alone.
  section("location")["tracks"] =
      Json::array({{{"destination_hash", kC1}, {"latitude", 47.0}, {"longitude", 8.0}, {"heading", 0}, {"speed", 2.0}}});
  connectStore();
  EXPECT_FALSE(peerPosition(kC1)); // no position until it moves
  clock.advance(15'000);
  ASSERT_TRUE(runUntil([&] { return peerPosition(kC1).has_value(); }));
  const double first = peerPosition(kC1)->latitude;
  EXPECT_GT(first, 47.0);
  // Both points use longitude 8.0, so the distance is purely northward: 2 m/s times 15 s is 30 m,
  // checked to within a centimetre.
  EXPECT_NEAR(gpsDistanceMeters(47.0, 8.0, first, 8.0), 30.0, 0.01); // 2 m/s for 15 s, northwards
  clock.advance(15'000);
  // Another 15 s must carry the contact further along the track, not back to its start.
  ASSERT_TRUE(runUntil([&] { return peerPosition(kC1)->latitude > first; }));
  // The next load reads the same positions.
  run(store->loadAllPositions());
  EXPECT_GT(peerPosition(kC1)->latitude, first);
}

} // namespace
} // namespace quarn::test
