// Positions and location sharing: the contacts' shared positions, the own
// fixes reported to the back end, the sharing modes, the position service
// kept in line with who needs positions, and the background mesh.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::eventIs;
using provider::lowerAscii;
using provider::textOrNone;

namespace {

constexpr std::int64_t kPositionsMaxAgeSecs = 600;
constexpr std::int64_t kRepeatedFixWindowMs = 2'000;

constexpr const char* kServicesOff =
    "Location Services are off. Turn them on in your system settings (location services / GeoClue).";
constexpr const char* kAccessDenied =
    "Location access is denied. Allow location for Quarn in your system settings (location services / GeoClue) "
    "to run the mesh in the background.";
constexpr const char* kWhileInUseOnly =
    "Background mesh needs \"Always\" location to keep messages arriving when Quarn is in the background. "
    "The system asks only once \u2014 allow location for Quarn in your system settings (location services / "
    "GeoClue).";
constexpr const char* kTrackingFailed =
    "Location tracking could not be started. Check that Location Services are on and Quarn still has \"Always\" "
    "access, then try again.";
constexpr const char* kRevokedAtStart =
    "\"Always\" location access was revoked, so background mesh is off. Re-enable it after restoring the "
    "permission in your system settings (location services / GeoClue).";
constexpr const char* kRevokedOnResume =
    "\"Always\" location access was revoked, so background mesh turned itself off. Re-enable it after restoring "
    "the permission in your system settings (location services / GeoClue).";

// Owns the request until it ends and drops both reply and error. A position report that fails is
// simply lost, and the next fix brings a new one.
Task<void> ignoreReply(Task<Json> request) {
  try {
    co_await std::move(request);
  } catch (...) {
  }
}

} // namespace

// ---------------------------------------------------------------- positions

bool QuarnProvider::_canShowPeerPosition(const std::string& hash) const {
  // The own position is held in myPosition_ and must not appear among the contacts' as well.
  if (destinationHash_ && provider::sameHash(hash, *destinationHash_)) return false;
  // The index is searched in lower case. A hash that is unknown, not a contact or a hidden contact
  // is not shown.
  auto it = _peerByHash.find(lowerAscii(hash));
  return it != _peerByHash.end() && it->second->isContact && !it->second->contactHidden;
}

// Sets the position together with its arrival on the monotonic clock, because the test for
// repeated fixes in _onGpsUpdate needs the two to match.
void QuarnProvider::_setMyPosition(GpsPosition position, std::int64_t receivedMono) {
  myPosition_ = std::move(position);
  _myPositionReceivedMono = receivedMono;
}

// Merges the reply into the held positions instead of replacing them: readable rows are applied
// first, then entries that the reply no longer names are removed. A failed request or an error
// reply leaves all of them as they were.
Task<void> QuarnProvider::loadAllPositions() {
  auto disposed = _disposed;
  // With overlapping loads only the latest call still matches this number, so a slow early reply
  // cannot undo a later one.
  const std::uint64_t generation = ++_positionsGeneration;
  try {
    Json payload = Json::object();
    payload["max_age"] = kPositionsMaxAgeSecs;
    auto request = _send("get_all_positions", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || generation != _positionsGeneration || eventIs(reply, "error")) co_return;
    const Json* rows = json::find(reply, "positions");
    if (!rows || !rows->is_array()) co_return;

    // Collected from all rows that carry a hash, including those that fail to parse below. A
    // contact with one unreadable row thus keeps the position already held for it.
    std::set<std::string> named;
    for (const Json& row : *rows) {
      if (auto hash = row.is_object() ? textOrNone(row, "destination_hash") : std::nullopt) named.insert(*hash);
    }
    const DateTime now = _now();
    provider::SkippedRows skipped;
    for (const Json& row : *rows) {
      auto position = GpsPosition::tryParse(row, now);
      if (!position) {
        // The row itself may hold coordinates: name only whose it was.
        auto hash = row.is_object() ? textOrNone(row, "destination_hash") : std::nullopt;
        if (hash && hash->empty()) hash.reset();
        skipped.add(hash.value_or("(no destination hash)"));
        continue;
      }
      if (destinationHash_ && provider::sameHash(position->destinationHash, *destinationHash_)) {
        // The back end's arrival time, carried over to the monotonic clock.
        const std::int64_t age = _clock->wallMs() - position->receivedAt.millisSinceEpoch();
        // Received 5,000 ms ago by the wall clock, with the monotonic clock at 40,000, gives
        // 35,000.
        _setMyPosition(std::move(*position), _clock->monotonicMs() - age);
        continue;
      }
      if (!_canShowPeerPosition(position->destinationHash)) continue;
      auto held = _peerPositions.find(position->destinationHash);
      // A newer position from an event is not replaced by an older row.
      if (held != _peerPositions.end() && position->fixTime.isBefore(held->second.fixTime)) continue;
      _peerPositions.insert_or_assign(position->destinationHash, std::move(*position));
    }
    skipped.log("loadAllPositions");
    // Runs after the rows are applied and also drops positions of peers who are no longer contacts
    // or have since been hidden, even if the reply names them.
    std::erase_if(_peerPositions, [&](const auto& entry) {
      return !named.contains(entry.first) || !_canShowPeerPosition(entry.first);
    });
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("loadAllPositions error: ") + e.what());
  }
}

void QuarnProvider::_onGpsUpdate(const LocationFix& fix) {
  if (*_disposed) return;
  // The own position is stored under this hash, so a fix that comes before it is known cannot be
  // used.
  if (!destinationHash_ || destinationHash_->empty()) {
    consoleLog("GPS update skipped: destination hash not yet known");
    return;
  }
  // With the timers paused, no map open and nothing shared, nobody needs the fix, and it is
  // neither sent nor kept.
  if (!_timersActive && _gpsConsumers.empty() && !_positionIsShared()) return;
  const std::int64_t mono = _clock->monotonicMs();
  // Drops a fix with unchanged coordinates that follows within the window: after 1,999 ms it is
  // ignored, after 2,000 ms it passes. A dropped fix does not renew the time, so a device at rest
  // still reports regularly.
  if (myPosition_ && myPosition_->latitude == fix.latitude && myPosition_->longitude == fix.longitude &&
      mono - _myPositionReceivedMono < kRepeatedFixWindowMs) {
    return;
  }

  Json payload = Json::object();
  payload["lat"] = fix.latitude;
  payload["lon"] = fix.longitude;
  payload["alt"] = fix.altitude;
  payload["speed"] = fix.speed;
  payload["heading"] = fix.heading;
  payload["accuracy"] = fix.accuracy;
  // The back end gets seconds with a fraction: 1,500 ms becomes 1.5.
  payload["timestamp"] = static_cast<double>(fix.time.millisSinceEpoch()) / 1000.0;
  // Not waited for, so the own position below is updated whether or not the report arrives.
  spawn(ignoreReply(_send("update_my_gps", std::move(payload))), "update_my_gps");

  GpsPosition own;
  own.destinationHash = *destinationHash_;
  own.latitude = fix.latitude;
  own.longitude = fix.longitude;
  own.altitude = fix.altitude;
  own.accuracy = fix.accuracy;
  own.fixTime = fix.time.toLocal();
  own.receivedAt = _now();
  own.approx = false;
  _setMyPosition(std::move(own), mono);
  notifyListeners();
}

// ---------------------------------------------------------------- sharing modes

Task<std::optional<GpsShareMode>> QuarnProvider::fetchGpsPrecision() {
  auto disposed = _disposed;
  try {
    auto request = _send("get_gps_precision");
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "gps_precision")) co_return std::nullopt;
    const Json* value = json::find(reply, "value");
    // A value that is not a string is looked up by its JSON text, the number 2 as "2". A reply
    // without a value counts as exact.
    const GpsShareMode mode =
        value ? gpsShareModeFromWire(value->is_string() ? value->get<std::string>() : value->dump())
              : GpsShareMode::exact;
    gpsPrecision_ = mode;
    // The global limit takes part in _positionIsShared, so a change to it may start or stop the
    // need for GPS.
    _noteGpsConsumers();
    notifyListeners();
    co_return mode;
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchGpsPrecision error: ") + e.what());
    co_return std::nullopt;
  }
}

// The limit changes once the back end has confirmed it. On false nothing was applied here, so a
// control should go back to the held value.
Task<bool> QuarnProvider::setGpsPrecision(GpsShareMode mode) {
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["value"] = std::string(wireWord(mode));
    auto request = _send("set_gps_precision", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "gps_precision_set")) co_return false;
    gpsPrecision_ = mode;
    _noteGpsConsumers();
    notifyListeners();
    co_return true;
  } catch (const std::exception& e) {
    consoleLog(std::string("setGpsPrecision error: ") + e.what());
    co_return false;
  }
}

// Looks the hash up as given, without folding its case, so pass it in the form the index uses. An
// unknown peer counts as off.
GpsShareMode QuarnProvider::gpsShareModeFor(const std::string& hash) const {
  auto it = _peerByHash.find(hash);
  return it == _peerByHash.end() ? GpsShareMode::off : it->second->gpsShareMode;
}

// The peer's own mode capped by the global limit: a peer set to exact still gets nothing while the
// limit is off.
GpsShareMode QuarnProvider::effectiveGpsShareModeFor(const std::string& hash) const {
  return lowerOf(gpsShareModeFor(hash), gpsPrecision_);
}

// Returns the mode that really applies, which can be lower than the one asked for, or nothing if
// the request failed. Compare the result with the request to tell the user of a cap.
Task<std::optional<GpsShareMode>> QuarnProvider::setPeerGpsShare(std::string hash, GpsShareMode mode) {
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["destination_hash"] = hash;
    payload["mode"] = std::string(wireWord(mode));
    auto request = _send("set_peer_gps_share", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("setPeerGpsShare error: ") + e.what());
    co_return std::nullopt;
  }
  if (*disposed || !eventIs(reply, "peer_gps_share_set")) co_return std::nullopt;

  const GpsShareMode effective = gpsShareModeFromWire(textOrNone(reply, "effective").value_or(""));
  // The back end caps what may be shared: the global limit follows it.
  const bool lowered = effective < mode && gpsPrecision_ != effective;
  if (effective < mode) gpsPrecision_ = effective;

  bool found = false;
  for (PeerPtr& peer : peers_) {
    if (!provider::sameHash(peer->destinationHash, hash)) continue;
    Peer::Changes changes;
    // The peer keeps the mode that was asked for, not the capped one; effectiveGpsShareModeFor
    // applies the cap when it is read.
    changes.gpsShareMode = mode;
    // Peers are shared as const objects, so a changed copy takes the old one's place and whoever
    // still holds the old pointer sees no change.
    peer = std::make_shared<const Peer>(peer->copyWith(changes));
    found = true;
    break;
  }
  // The index has to be rebuilt to point at the new copy, or gpsShareModeFor would go on reading
  // the old mode.
  if (found) _reindexPeers();
  _noteGpsConsumers();
  if (found || lowered) notifyListeners();
  co_return effective;
}

// ---------------------------------------------------------------- tracking

bool QuarnProvider::_positionIsShared() const {
  // An active SOS counts as sharing whatever the modes say, even with the global limit off.
  if (sosActive_) return true;
  if (gpsPrecision_ == GpsShareMode::off) return false;
  return std::any_of(peers_.begin(), peers_.end(),
                     [](const PeerPtr& p) { return p->gpsShareMode != GpsShareMode::off; });
}

// Call this after each change to the global limit, a peer's mode or the SOS state. It compares
// with the value used by the last reconciliation and does nothing if that still holds or one is
// already scheduled.
void QuarnProvider::_noteGpsConsumers() {
  if (_gpsReconcileScheduled || _positionIsShared() == _lastPositionShared) return;
  _gpsReconcileScheduled = true;
  auto disposed = _disposed;
  // Every change within this turn of the loop ends in one reconciliation.
  postMicrotask([this, disposed] {
    if (*disposed) return;
    // Cleared before the reconciliation starts, so a change made while it runs can schedule
    // another.
    _gpsReconcileScheduled = false;
    spawn(_reconcileGps(), "reconcile GPS");
  });
}

void QuarnProvider::_subscribeGps() {
  _gpsSub = _gps->positionStream().listen([this](const LocationFix& fix) { _onGpsUpdate(fix); });
}

// Brings the position service in line with who needs positions: it passes on whether a map is open
// and whether a position is shared, lets the service decide, then matches the subscription to the
// outcome. Safe to repeat, as it subscribes only if no subscription is active.
Task<void> QuarnProvider::_reconcileGps() {
  if (*_disposed) co_return;
  auto disposed = _disposed;
  try {
    const bool shared = _positionIsShared();
    // Noted before the wait, so that _noteGpsConsumers recognises a change that happens during it.
    _lastPositionShared = shared;
    _gps->setConsumers(!_gpsConsumers.empty(), shared);
    // Read before reconciling, because only the step from tracking to not tracking calls for
    // stopGps, which also clears the own position.
    const bool wasTracking = _gps->isTracking();
    auto reconcile = _gps->reconcile();
    co_await std::move(reconcile);
    if (*disposed) co_return;
    if (_gps->isTracking()) {
      if (!_gpsSub.active()) _subscribeGps();
    } else if (wasTracking) {
      stopGps();
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("GPS reconcile skipped: ") + e.what());
  }
}

// The pointer serves as an identity and is not dereferenced; pass the same one for showing and
// hiding. The returned completer ends after the reconciliation, or at once if nothing changed or
// the provider is disposed of.
Completer<void> QuarnProvider::setMapVisible(const void* consumer, bool visible) {
  Completer<void> done;
  const bool changed = visible ? _gpsConsumers.insert(consumer).second : _gpsConsumers.erase(consumer) > 0;
  if (!changed || *_disposed) {
    done.complete();
    return done;
  }
  auto disposed = _disposed;
  postMicrotask([this, disposed, done]() mutable {
    if (*disposed) {
      done.complete();
      return;
    }
    // Settled covers failure as well as success, so whoever waits on `done` is released in both
    // cases.
    auto reconcile = startShared(_reconcileGps());
    reconcile.onSettled([done](const Completer<void>&) mutable { done.complete(); });
  });
  return done;
}

// Returning does not prove that tracking runs, so callers ask isTracking afterwards. An exception
// from the service is passed on.
Task<void> QuarnProvider::startGps() {
  auto disposed = _disposed;
  auto start = _gps->startTracking(true);
  co_await std::move(start);
  if (*disposed) co_return;
  if (!_gpsSub.active()) _subscribeGps();
}

// The subscription goes first, so no late fix can set the position again after it has been
// cleared.
void QuarnProvider::stopGps() {
  _gpsSub.cancel();
  _gps->stopTracking();
  if (myPosition_) {
    myPosition_.reset();
    notifyListeners();
  }
}

// Asks for access by starting to track, and the answer is whether tracking then ran. The
// reconciliation at the end is not waited for, so tracking may stop again soon after a true.
Task<bool> QuarnProvider::requestLocationGrant() {
  auto disposed = _disposed;
  bool running = false;
  try {
    auto start = startGps();
    co_await std::move(start);
    if (*disposed) co_return false;
    running = _gps->isTracking();
  } catch (const std::exception& e) {
    consoleLog(std::string("Location grant request failed: ") + e.what());
  }
  if (*disposed) co_return false;
  // Asking may have started tracking nobody needs.
  spawn(_reconcileGps(), "reconcile GPS");
  co_return running;
}

// A check that throws answers true, so a state that cannot be found out is not presented as a
// refusal.
Task<bool> QuarnProvider::hasLocationGrant() {
  try {
    auto check = _gps->ensurePermission(false);
    co_return co_await std::move(check);
  } catch (const std::exception&) {
    co_return true;
  }
}

// ---------------------------------------------------------------- background mesh

Task<void> QuarnProvider::restoreBackgroundMesh() {
  auto disposed = _disposed;
  try {
    // Two preferences are kept apart: "requested" is the user's wish, "enabled" says that the mesh
    // was really armed. A wish can stay open while access is refused.
    backgroundMeshRequested_ = _prefs->getBool("background_mesh_requested").value_or(false);
    if (_prefs->getBool("background_mesh_enabled") != true) {
      // Not armed last time, but an open wish may be fulfilled now if access has been granted
      // since.
      auto arm = _completeDeferredBackgroundMeshArm();
      co_await std::move(arm);
      co_return;
    }
    auto check = _gps->hasAlwaysPermission();
    const bool granted = co_await std::move(check);
    if (*disposed) co_return;
    if (granted) {
      backgroundMeshEnabled_ = true;
      backgroundMeshError_.reset();
      // Tracking starts with the next reconciliation.
      _gps->setMode(GpsMode::backgroundMesh);
    } else {
      // Clears the armed state but not the wish, so a wish that is still stored can be fulfilled
      // on a later resume.
      _persistBackgroundMesh(false);
      backgroundMeshError_ = kRevokedAtStart;
    }
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to restore background mesh: ") + e.what());
  }
}

Task<void> QuarnProvider::setBackgroundMeshEnabled(bool enabled) {
  auto disposed = _disposed;
  if (enabled && !backgroundMeshEnabled_) {
    backgroundMeshRequested_ = true;
    // Stored before asking, so the wish survives a refusal or an end of the app during the
    // request.
    _persistBackgroundMeshRequested(true);

    GpsAlwaysRequestResult result = GpsAlwaysRequestResult::denied;
    try {
      auto request = _gps->requestAlwaysPermission();
      result = co_await std::move(request);
    } catch (const std::exception& e) {
      consoleLog(std::string("Background mesh permission check failed: ") + e.what());
      result = GpsAlwaysRequestResult::denied;
    }
    if (*disposed) co_return;

    switch (result) {
    case GpsAlwaysRequestResult::servicesDisabled:
      backgroundMeshError_ = kServicesOff;
      break;
    case GpsAlwaysRequestResult::denied:
      backgroundMeshError_ = kAccessDenied;
      break;
    case GpsAlwaysRequestResult::whileInUse:
      backgroundMeshError_ = kWhileInUseOnly;
      break;
    case GpsAlwaysRequestResult::always: {
      // The mode is set before tracking starts, and put back to foreground below if tracking does
      // not run.
      _gps->setMode(GpsMode::backgroundMesh);
      try {
        auto start = startGps();
        co_await std::move(start);
      } catch (const std::exception& e) {
        consoleLog(std::string("Background mesh stream start failed: ") + e.what());
      }
      if (*disposed) co_return;
      // Asks the service itself instead of relying on a missing exception, as startGps can return
      // without tracking.
      if (!_gps->isTracking()) {
        _gps->setMode(GpsMode::foreground);
        spawn(_reconcileGps(), "reconcile GPS");
        backgroundMeshError_ = kTrackingFailed;
      } else {
        backgroundMeshEnabled_ = true;
        backgroundMeshError_.reset();
      }
      break;
    }
    }
    notifyListeners();
    // Writes the real outcome, so after a refusal false is stored beside the open wish.
    _persistBackgroundMesh(backgroundMeshEnabled_);
    co_return;
  }

  if (!enabled && backgroundMeshEnabled_) {
    backgroundMeshEnabled_ = false;
    backgroundMeshError_.reset();
    backgroundMeshRequested_ = false;
    _gps->setMode(GpsMode::foreground);
    spawn(_reconcileGps(), "reconcile GPS");
    notifyListeners();
    _persistBackgroundMesh(false);
    _persistBackgroundMeshRequested(false);
    co_return;
  }

  if (!enabled) {
    // The mesh was not armed, so turning it off means withdrawing the open wish; otherwise a later
    // resume would still arm it.
    if (backgroundMeshRequested_) {
      backgroundMeshRequested_ = false;
      _persistBackgroundMeshRequested(false);
    }
    if (backgroundMeshError_) {
      backgroundMeshError_.reset();
      notifyListeners();
    }
  }
}

// Run on each resume, since access can change in the system settings while the app is away. An
// armed mesh is checked for lost access; one that is not armed may be armed now.
Task<void> QuarnProvider::_revalidateBackgroundMesh() {
  auto disposed = _disposed;
  if (!backgroundMeshEnabled_) {
    auto arm = _completeDeferredBackgroundMeshArm();
    co_await std::move(arm);
    co_return;
  }
  bool granted = true;
  try {
    auto check = _gps->hasAlwaysPermission();
    granted = co_await std::move(check);
  } catch (const std::exception&) {
    // Unknown is not revoked.
    granted = true;
  }
  // The flag is tested again because the user may have switched the mesh off during the wait, and
  // that choice must not be overwritten by a message about lost access.
  if (*disposed || granted || !backgroundMeshEnabled_) co_return;
  backgroundMeshEnabled_ = false;
  backgroundMeshError_ = kRevokedOnResume;
  _gps->setMode(GpsMode::foreground);
  spawn(_reconcileGps(), "reconcile GPS");
  notifyListeners();
  _persistBackgroundMesh(false);
}

// Fulfils an open wish without bothering the user: it checks access instead of requesting it and
// leaves no error text on failure. It does nothing if the mesh is already armed or no wish is
// open.
Task<void> QuarnProvider::_completeDeferredBackgroundMeshArm() {
  if (backgroundMeshEnabled_ || !backgroundMeshRequested_) co_return;
  auto disposed = _disposed;
  bool granted = false;
  try {
    auto check = _gps->hasAlwaysPermission();
    granted = co_await std::move(check);
  } catch (const std::exception&) {
    // Here unknown counts as not granted, the reverse of _revalidateBackgroundMesh: an armed mesh
    // is not dropped on a doubt, and a new one is not armed on a doubt.
    granted = false;
  }
  // Both flags are tested again, as the user may have switched the mesh on or withdrawn the wish
  // during the check.
  if (*disposed || !granted || backgroundMeshEnabled_ || !backgroundMeshRequested_) co_return;
  _gps->setMode(GpsMode::backgroundMesh);
  auto reconcile = _reconcileGps();
  // Waited for rather than spawned, because the isTracking test below depends on its outcome.
  co_await std::move(reconcile);
  if (*disposed) co_return;
  if (!_gps->isTracking()) {
    // Quietly keep the request for a later try.
    _gps->setMode(GpsMode::foreground);
    spawn(_reconcileGps(), "reconcile GPS");
    co_return;
  }
  backgroundMeshEnabled_ = true;
  backgroundMeshError_.reset();
  notifyListeners();
  _persistBackgroundMesh(true);
}

// Withdraws the wish and its message but leaves backgroundMeshEnabled_ alone, so a mesh that is
// already armed goes on running.
Task<void> QuarnProvider::stopAskingForBackgroundMesh() {
  if (!backgroundMeshRequested_) co_return;
  backgroundMeshRequested_ = false;
  backgroundMeshError_.reset();
  notifyListeners();
  _persistBackgroundMeshRequested(false);
}

void QuarnProvider::_persistBackgroundMesh(bool enabled) {
  try {
    // A write that reports false is turned into an exception, so both kinds of failure end in the
    // same log line. The state in memory stays as it is.
    if (!_prefs->setBool("background_mesh_enabled", enabled)) throw std::runtime_error("the preferences could not be written");
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to persist background mesh: ") + e.what());
  }
}

void QuarnProvider::_persistBackgroundMeshRequested(bool requested) {
  try {
    if (!_prefs->setBool("background_mesh_requested", requested)) {
      throw std::runtime_error("the preferences could not be written");
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to persist background mesh intent: ") + e.what());
  }
}

} // namespace quarn
