// The store's skeleton: construction, the connection sequence, the status
// poll with its change test, the life cycle and disposal.
#include "lib/providers/quarn_provider.hpp"

#include <array>

#include "lib/providers/provider_support.hpp"
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/voice_codec.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;

namespace {

constexpr std::int64_t kStatusPollMs = 15'000;

template <typename T>
Task<void> ignoreResult(Task<T> task) {
  co_await std::move(task);
}

// Presence and path notes: the reply is not read and a failure is ignored.
Task<void> ignoreReply(Task<Json> request) {
  try {
    co_await std::move(request);
  } catch (...) {
  }
}

Task<void> rearmMeshService(std::function<Task<void>()> ensure) {
  try {
    auto task = ensure();
    co_await std::move(task);
  } catch (const std::exception& e) {
    WebSocketService::uiLog(std::string("mesh service re-arm failed (non-fatal): ") + e.what());
  }
}

Task<MediaBytes> encodeOpus(MediaBytes wav) {
  auto load = VoiceCodec::instance();
  std::shared_ptr<VoiceCodec> codec = co_await std::move(load);
  auto encode = codec->encodeWav(std::move(wav));
  co_return co_await std::move(encode);
}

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

// ---------------------------------------------------------------- life cycle states

std::string toString(AppLifecycleState state) {
  switch (state) {
  case AppLifecycleState::resumed: return "AppLifecycleState.resumed";
  case AppLifecycleState::inactive: return "AppLifecycleState.inactive";
  case AppLifecycleState::hidden: return "AppLifecycleState.hidden";
  case AppLifecycleState::paused: return "AppLifecycleState.paused";
  case AppLifecycleState::detached: return "AppLifecycleState.detached";
  }
  return "AppLifecycleState.unknown";
}

std::vector<AppLifecycleState> lifecycleStatesFor(AppLifecycleState current, engine::WindowEvent event) {
  using S = AppLifecycleState;
  std::vector<S> out;
  if (current == S::detached) return out;
  auto walkTo = [&](S target) {
    int at = static_cast<int>(current);
    const int to = static_cast<int>(target);
    while (at != to) {
      at += at < to ? 1 : -1;
      out.push_back(static_cast<S>(at));
    }
  };
  switch (event) {
  case engine::WindowEvent::focused:
    walkTo(S::resumed);
    break;
  case engine::WindowEvent::unfocused:
    if (current == S::resumed) out.push_back(S::inactive);
    break;
  case engine::WindowEvent::hidden:
    if (current < S::paused) walkTo(S::paused);
    break;
  case engine::WindowEvent::restored:
    if (current > S::inactive) walkTo(S::inactive);
    break;
  case engine::WindowEvent::closing:
    out.push_back(S::detached);
    break;
  }
  return out;
}

// ---------------------------------------------------------------- construction

QuarnProvider::QuarnProvider(QuarnProviderDeps deps) : _deps(std::move(deps)) {
  _clock = _deps.clock ? _deps.clock : &Clock::system();
  _prefs = _deps.preferences ? _deps.preferences : &sharedPreferences();
  BackendHostHooks& host = _deps.host;
  if (!host.hasBundledBackend) host.hasBundledBackend = [] { return BackendProcess::instance().hasBundledBackend(); };
  if (!host.setGracefulShutdownHook) {
    host.setGracefulShutdownHook = [](GracefulShutdownHook hook) {
      BackendProcess::instance().setGracefulShutdownHook(std::move(hook));
    };
  }
  if (!host.reconcileRestoredDatabaseKey) host.reconcileRestoredDatabaseKey = &quarn::reconcileRestoredDatabaseKey;
  if (!host.ensureMeshServiceRunning) host.ensureMeshServiceRunning = &quarn::ensureMeshServiceRunning;
  if (!_deps.voice.opus) _deps.voice.opus = &encodeOpus;
  if (!_deps.voice.codec2) _deps.voice.codec2 = &Codec2VoiceCodec::encodeWav;
  if (!_deps.link.clock) _deps.link.clock = _clock;
  if (!_deps.link.hasBundledBackend) _deps.link.hasBundledBackend = host.hasBundledBackend;

  // The link, the position service and the network path; the notification
  // service is the caller's.
  ws_ = std::make_unique<WebSocketService>(_deps.link);
  if (_deps.makeGps) _gps = _deps.makeGps();
  if (!_gps) _gps = std::make_unique<GpsService>(GpsPlatform::desktop(), *_clock);
  notifications_ = _deps.notifications;

  engine::AppLifecycle* lifecycle = _deps.lifecycle ? _deps.lifecycle : platform::lifecycle();
  if (lifecycle) {
    _lifecycleSub = lifecycle->onWindowEvent([this](engine::WindowEvent e) { _onWindowEvent(e); });
  }

  _connectionSub = ws_->stateStream().listen([this](const WsConnectionState& s) { _onConnectionChange(s); });
  _eventSub = ws_->eventStream().listen([this](const Json& event) {
    // One bad event must not stop the ones behind it.
    try {
      _onEvent(event);
    } catch (const std::exception& e) {
      consoleLog("event " + anyText(event, "event").value_or("(unnamed)") + " dropped: " + e.what());
    } catch (...) {
      consoleLog("event " + anyText(event, "event").value_or("(unnamed)") + " dropped");
    }
  });

  // The desktop's path service reports no path, only that it changed.
  _networkPath.setListener([this] { onNetworkPathChange("changed"); });

  _loadBubbleTheme();
  _loadThemeMode();
  _loadVoiceQuality();
  spawn(restoreBackgroundMesh(), "restoreBackgroundMesh");

  installGracefulShutdownHook();

  spawn(ws_->connect(), "QuarnProvider connect");
}

QuarnProvider::~QuarnProvider() { dispose(); }

void QuarnProvider::installGracefulShutdownHook() {
  if (!_deps.host.hasBundledBackend()) return;
  auto disposed = _disposed;
  _deps.host.setGracefulShutdownHook([this, disposed]() -> Task<bool> {
    if (*disposed) return _answer(false);
    return requestBackendShutdown();
  });
  _gracefulHookInstalled = true;
}

void QuarnProvider::notifyListeners() {
  if (*_disposed) return;
  _listeners.notifyListeners();
}

void QuarnProvider::dispose() {
  if (*_disposed) return;
  *_disposed = true;
  _lifecycleSub.disconnect();
  _sosTicker.cancel();
  _statusTimer.cancel();
  _settlingTimer.cancel();
  pollTick_.dispose();
  stopGps();
  _gps->dispose();
  _connectionSub.cancel();
  _eventSub.cancel();
  _networkPath.dispose();
  if (_gracefulHookInstalled) {
    _deps.host.setGracefulShutdownHook(nullptr);
    _gracefulHookInstalled = false;
  }
  ws_->dispose();
  _listeners.dispose();
}

// ---------------------------------------------------------------- shared helpers

Task<Json> QuarnProvider::_send(std::string action, Json payload) {
  return ws_->sendRequest(std::move(action), std::move(payload));
}

Task<RowsReply> QuarnProvider::_sendRows(std::string action, std::string member) {
  return ws_->sendRequestRows(std::move(action), nullptr, std::move(member));
}

Task<bool> QuarnProvider::_answer(bool value) { co_return value; }

std::vector<Json> QuarnProvider::_mapList(const Json* value) {
  std::vector<Json> out;
  if (!value || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

// ---------------------------------------------------------------- preferences

void QuarnProvider::_loadBubbleTheme() {
  try {
    const std::string id = _prefs->getString("bubble_theme").value_or("cyan");
    bubbleTheme_ = BubbleThemes::fromId(id);
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to load bubble theme: ") + e.what());
  }
}

void QuarnProvider::_loadThemeMode() {
  try {
    if (_prefs->getString("theme_mode") == "dark") {
      themeMode_ = ThemeMode::dark;
      notifyListeners();
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to load theme mode: ") + e.what());
  }
}

void QuarnProvider::_loadVoiceQuality() {
  try {
    const auto stored = _prefs->getString("voice_quality");
    const VoiceQuality quality =
        VoiceQuality::fromId(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
    if (quality != voiceQuality_) {
      voiceQuality_ = quality;
      notifyListeners();
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("Failed to load voice quality: ") + e.what());
  }
}

// ---------------------------------------------------------------- connection

void QuarnProvider::_onConnectionChange(WsConnectionState state) {
  if (*_disposed) return;
  connectionState_ = state;
  ++_connectionGeneration;
  restoreKeyReconciled_ = false;
  networkStatusFresh_ = false;
  isSetupComplete_.reset();
  if (state == WsConnectionState::connected) {
    spawn(_handleConnected(), "connection sequence");
  } else {
    _statusTimer.cancel();
  }
  notifyListeners();
}

Task<void> QuarnProvider::_handleConnected() {
  auto disposed = _disposed;
  const std::uint64_t generation = _connectionGeneration;
  _statusTimer.cancel();
  _interfaceEnabledOverrides.clear();
  _interfaceBackgroundOverrides.clear();

  auto restore = retryRestoreKey();
  co_await std::move(restore);
  if (*disposed || generation != _connectionGeneration) co_return;

  auto initial = _loadInitialData();
  co_await std::move(initial);
  if (*disposed || generation != _connectionGeneration) co_return;

  _sendPresence(_appInForeground ? "active" : "idle");
  if (isSetupComplete_ == true) spawn(_reconcileGps(), "reconcile GPS");
  _startStatusTimer();
  notifyListeners();
}

Task<void> QuarnProvider::_loadInitialData() {
  auto disposed = _disposed;
  const std::uint64_t generation = _connectionGeneration;
  std::vector<Task<void>> fetches;
  fetches.reserve(13);
  fetches.push_back(fetchIdentity());
  fetches.push_back(fetchConversations());
  fetches.push_back(fetchPeers());
  fetches.push_back(ignoreResult(fetchGpsPrecision()));
  fetches.push_back(fetchNetworkStatus());
  fetches.push_back(fetchIfacConfig());
  fetches.push_back(fetchGroups());
  fetches.push_back(loadOrgs());
  fetches.push_back(ignoreResult(fetchNetworkActivation(8)));
  fetches.push_back(loadQuarantine());
  fetches.push_back(loadTrustedPeers());
  fetches.push_back(loadBlocked());
  fetches.push_back(loadSlowStamps());

  std::optional<std::string> failure;
  try {
    auto all = whenAll(std::move(fetches));
    co_await std::move(all);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure) {
    consoleLog("Failed to load initial data: " + *failure);
    co_return;
  }
  // A sequence whose connection has gone sends nothing more.
  if (*disposed || generation != _connectionGeneration) co_return;
  auto positions = loadAllPositions();
  co_await std::move(positions);
}

void QuarnProvider::_sendPresence(const char* presence) {
  if (connectionState_ != WsConnectionState::connected) return;
  Json payload = Json::object();
  payload["presence"] = presence;
  spawn(ignoreReply(_send("set_presence", std::move(payload))), "set_presence");
}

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

// ---------------------------------------------------------------- life cycle

engine::AppLifecycle* QuarnProvider::lifecycleSource() const {
  return _deps.lifecycle ? _deps.lifecycle : platform::lifecycle();
}

void QuarnProvider::_onWindowEvent(engine::WindowEvent event) {
  for (AppLifecycleState state : lifecycleStatesFor(_lifecycleState, event)) {
    if (*_disposed) return;
    didChangeAppLifecycleState(state);
  }
}

void QuarnProvider::didChangeAppLifecycleState(AppLifecycleState state) {
  if (*_disposed) return;
  _lifecycleState = state;
  WebSocketService::uiLog("lifecycle: " + toString(state));
  switch (state) {
  case AppLifecycleState::resumed:
    _appInForeground = true;
    _gps->onAppLifecycle(true);
    spawn(_revalidateBackgroundMesh(), "revalidate background mesh");
    if (_wentToBackground || ws_->state() != WsConnectionState::connected) {
      spawn(ws_->checkConnectionOnResume(), "link check on resume");
    }
    _wentToBackground = false;
    if (!_timersActive) {
      _timersActive = true;
      _resumeTimers();
    }
    spawn(_reconcileGps(), "reconcile GPS");
    _sendPresence("active");
    spawn(rearmMeshService(_deps.host.ensureMeshServiceRunning), "mesh service re-arm");
    break;
  case AppLifecycleState::inactive:
    _appInForeground = false;
    _sendPresence("idle");
    break;
  case AppLifecycleState::paused:
    _appInForeground = false;
    _wentToBackground = true;
    _gps->onAppLifecycle(false);
    if (_timersActive) {
      _timersActive = false;
      _pauseTimers();
    }
    spawn(_reconcileGps(), "reconcile GPS");
    _sendPresence("idle");
    break;
  case AppLifecycleState::hidden:
  case AppLifecycleState::detached:
    _appInForeground = false;
    _wentToBackground = true;
    break;
  }
}

void QuarnProvider::onNetworkPathChange(const std::string& path) {
  if (*_disposed) return;
  WebSocketService::uiLog("network path: " + path);
  if (connectionState_ != WsConnectionState::connected) return;
  Json payload = Json::object();
  payload["reason"] = provider::truncateUtf8("os:" + path, 64);
  spawn(ignoreReply(_send("network_path_changed", std::move(payload))), "network_path_changed");
}

} // namespace quarn
