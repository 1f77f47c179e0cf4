// Positions and location sharing: what the connection sequence, the life
// cycle and the event dispatcher need.
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::eventIs;
using provider::lowerAscii;

bool QuarnProvider::_canShowPeerPosition(const std::string& hash) const {
  if (destinationHash_ && provider::sameHash(hash, *destinationHash_)) return false;
  auto it = _peerByHash.find(lowerAscii(hash));
  return it != _peerByHash.end() && it->second->isContact && !it->second->contactHidden;
}

Task<void> QuarnProvider::loadAllPositions() {
  auto disposed = _disposed;
  const std::uint64_t generation = ++_positionsGeneration;
  try {
    Json payload = Json::object();
    payload["max_age"] = 600;
    auto request = _send("get_all_positions", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || generation != _positionsGeneration || eventIs(reply, "error")) co_return;
    const Json* rows = json::find(reply, "positions");
    if (!rows || !rows->is_array()) co_return;
    const DateTime now = _now();
    std::map<std::string, GpsPosition> positions;
    for (const Json& row : *rows) {
      auto position = GpsPosition::tryParse(row, now);
      if (!position) continue;
      if (destinationHash_ && provider::sameHash(position->destinationHash, *destinationHash_)) {
        myPosition_ = std::move(*position);
      } else if (_canShowPeerPosition(position->destinationHash)) {
        positions.insert_or_assign(position->destinationHash, std::move(*position));
      }
    }
    _peerPositions = std::move(positions);
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("loadAllPositions error: ") + e.what());
  }
}

Task<std::optional<GpsShareMode>> QuarnProvider::fetchGpsPrecision() {
  auto disposed = _disposed;
  try {
    auto request = _send("get_gps_precision");
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "gps_precision")) co_return std::nullopt;
    const GpsShareMode mode = gpsShareModeFromWire(provider::anyText(reply, "value").value_or("exact"));
    gpsPrecision_ = mode;
    notifyListeners();
    co_return mode;
  } catch (...) {
    co_return std::nullopt;
  }
}

bool QuarnProvider::_positionIsShared() const { return sosActive_; }

void QuarnProvider::_noteGpsConsumers() {}

Task<void> QuarnProvider::_reconcileGps() {
  if (*_disposed) co_return;
  auto disposed = _disposed;
  _gps->setConsumers(_positionIsShared(), !_gpsConsumers.empty());
  try {
    auto reconcile = _gps->reconcile();
    co_await std::move(reconcile);
  } catch (const std::exception& e) {
    consoleLog(std::string("GPS reconcile skipped: ") + e.what());
  }
  (void)disposed;
}

void QuarnProvider::stopGps() {
  _gpsSub.cancel();
  _gps->stopTracking();
  if (myPosition_) {
    myPosition_.reset();
    notifyListeners();
  }
}

Task<void> QuarnProvider::restoreBackgroundMesh() {
  backgroundMeshRequested_ = _prefs->getBool("background_mesh_requested").value_or(false);
  co_return;
}

Task<void> QuarnProvider::_revalidateBackgroundMesh() { co_return; }

} // namespace quarn
