// The status poll: the back end's status map every few seconds while the
// window is in front, its change test, and the fetches held back while it
// is not.
#include <array>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;

namespace {

constexpr std::int64_t kStatusPollMs = 15'000;

// Keys whose values change on every poll without meaning a new state:
// traffic counters, signal figures, telemetry and the request id.
bool isVolatileKey(const std::string& key) {
  static constexpr std::array<std::string_view, 8> kVolatile = {
      "request_id", "tx_bytes", "rx_bytes", "tx_str", "rx_str", "rssi", "snr", "telemetry"};
  for (std::string_view v : kVolatile) {
    if (key == v) return true;
  }
  return false;
}

// Compares like the JSON texts of the two stable views would: key order
// counts, an integer and a real are different texts.
bool stableEqual(const Json& a, const Json& b, bool progressIsVolatile) {
  if (a.is_object()) {
    if (!b.is_object()) return false;
    auto skip = [progressIsVolatile](Json::const_iterator it, Json::const_iterator end) {
      while (it != end && (isVolatileKey(it.key()) || (progressIsVolatile && it.key() == "progress"))) ++it;
      return it;
    };
    auto ia = skip(a.begin(), a.end());
    auto ib = skip(b.begin(), b.end());
    while (ia != a.end() && ib != b.end()) {
      if (ia.key() != ib.key()) return false;
      if (!stableEqual(ia.value(), ib.value(), ia.key() == "propagation_sync")) return false;
      ia = skip(std::next(ia), a.end());
      ib = skip(std::next(ib), b.end());
    }
    return ia == a.end() && ib == b.end();
  }
  if (a.is_array()) {
    if (!b.is_array() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!stableEqual(a[i], b[i], progressIsVolatile)) return false;
    }
    return true;
  }
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.type() != b.type()) return false;
  return a == b;
}

} // namespace

// ---------------------------------------------------------------- status poll

void QuarnProvider::_startStatusTimer() {
  _statusTimer.cancel();
  if (!_timersActive) return;
  _statusTimer = Timer::periodic(
      kStatusPollMs, [this] { spawn(fetchNetworkStatus(), "status poll"); }, *_clock);
}

void QuarnProvider::_pauseTimers() { _statusTimer.cancel(); }

void QuarnProvider::_resumeTimers() {
  if (connectionState_ != WsConnectionState::connected) return;
  spawn(fetchNetworkStatus(), "status on resume");
  _flushDeferredFetches();
  _startStatusTimer();
}

void QuarnProvider::_flushDeferredFetches() {
  if (_peersFetchDeferred) spawn(fetchPeers(), "deferred fetchPeers");
  if (_conversationsFetchDeferred) spawn(fetchConversations(), "deferred fetchConversations");
}

bool QuarnProvider::_deferWhileBackgrounded(bool conversations) {
  if (_timersActive) return false;
  _peersFetchDeferred = true;
  if (conversations) _conversationsFetchDeferred = true;
  return true;
}

Task<void> QuarnProvider::fetchNetworkStatus() {
  auto disposed = _disposed;
  Json reply;
  try {
    auto request = _send("get_network_status");
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchNetworkStatus error: ") + e.what());
    co_return;
  }
  if (*disposed) co_return;
  if (!reply.is_object()) {
    consoleLog("fetchNetworkStatus error: the reply is not a map");
    co_return;
  }
  // A refusal is a failed fetch, not a new status: keeping the last map
  // keeps the router and the banners on what was last known.
  if (eventIs(reply, "error")) {
    consoleLog("fetchNetworkStatus error: " + anyText(reply, "error").value_or("refused"));
    co_return;
  }
  _applyNetworkStatus(std::move(reply));
}

void QuarnProvider::_applyNetworkStatus(Json reply) {
  const bool changed = !networkStatus_ || !_sameStableStatus(reply, *networkStatus_) || !networkStatusFresh_;
  networkStatusFresh_ = true;
  networkStatus_ = std::move(reply);
  const Json& status = *networkStatus_;

  if (const Json* roster = json::find(status, "roster")) _applyNetworkRoster(*roster);

  const Json* health = json::find(status, "mesh_health");
  if (health && health->is_object()) {
    meshHealthStatus_ = anyText(*health, "status");
    meshHealthReasons_.clear();
    const Json* reasons = json::find(*health, "reasons");
    if (reasons && reasons->is_array()) {
      for (const Json& r : *reasons) meshHealthReasons_.push_back(r.is_string() ? r.get<std::string>() : r.dump());
    }
  }

  const bool linksChanged = _peerLinksChanged(_now());
  if (changed || linksChanged) notifyListeners();
  pollTick_.increment();
}

bool QuarnProvider::_sameStableStatus(const Json& a, const Json& b) { return stableEqual(a, b, false); }

// ---------------------------------------------------------------- status getters

const Json* QuarnProvider::versions() const {
  if (!networkStatus_) return nullptr;
  return json::find(*networkStatus_, "versions");
}

std::optional<std::string> QuarnProvider::localNetworkState() const {
  if (!networkStatus_) return std::nullopt;
  const Json* local = json::find(*networkStatus_, "local_network");
  if (!local || !local->is_object()) return std::nullopt;
  return anyText(*local, "state");
}

} // namespace quarn
