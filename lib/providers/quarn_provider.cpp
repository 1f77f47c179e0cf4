// The store's skeleton: construction, the connection sequence and disposal.
#include "lib/providers/quarn_provider.hpp"

#include "lib/providers/provider_support.hpp"
#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/voice_codec.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;

namespace {

// Drops a task's value so that it fits in a list of Task<void>. Unlike ignoreReply, it lets an
// exception through to whoever awaits it.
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

// The codec is held in a local for the whole coroutine, which keeps it alive while the encoding it
// started is still being awaited.
Task<MediaBytes> encodeOpus(MediaBytes wav) {
  auto load = VoiceCodec::instance();
  std::shared_ptr<VoiceCodec> codec = co_await std::move(load);
  auto encode = codec->encodeWav(std::move(wav));
  co_return co_await std::move(encode);
}

} // namespace

// ---------------------------------------------------------------- construction

QuarnProvider::QuarnProvider(QuarnProviderDeps deps) : _deps(std::move(deps)) {
  // Each dependency the caller left empty gets its desktop or system default here; those given are
  // kept, so a test or another host can replace them one by one.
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
  // The link shares the store's clock and its test for a bundled back end. Both must be filled in
  // before the link is built from these settings below.
  if (!_deps.link.clock) _deps.link.clock = _clock;
  if (!_deps.link.hasBundledBackend) _deps.link.hasBundledBackend = host.hasBundledBackend;

  // The link, the position service and the network path; the notification
  // service is the caller's.
  ws_ = std::make_unique<WebSocketService>(_deps.link);
  if (_deps.makeGps) _gps = _deps.makeGps();
  // Also covers a factory that returns null, so _gps is set from here on; dispose() calls it
  // without a check.
  if (!_gps) _gps = std::make_unique<GpsService>(GpsPlatform::desktop(), *_clock);
  notifications_ = _deps.notifications;

  engine::AppLifecycle* lifecycle = _deps.lifecycle ? _deps.lifecycle : platform::lifecycle();
  if (lifecycle) {
    _lifecycleSub = lifecycle->onWindowEvent([this](engine::WindowEvent e) { _onWindowEvent(e); });
  }

  // Both streams are listened to before connect() is started at the end of the constructor, so the
  // first state change and the first events find their handlers in place.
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

// Without a bundled back end there is nothing to install, and _gracefulHookInstalled stays false.
// The hook holds a copy of the shared flag because it may be called after the store is gone; it
// then answers false through a static helper, touching no member.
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

// Safe to repeat: the destructor calls it too, and a second call returns at once. The flag is
// raised before anything is torn down, so waiting coroutines stop at their next check and
// notifyListeners stays silent meanwhile.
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
  // Cancelled before the link is disposed, so that nothing the link reports while closing reaches
  // the store.
  _connectionSub.cancel();
  _eventSub.cancel();
  _networkPath.dispose();
  // Only a hook this store installed is removed; one set by someone else is left alone.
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

// Elements that are not maps are dropped without a word, so the result may be shorter than the
// list and its positions need not match.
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
    // Anything but "dark", including no stored value, leaves the light mode the field starts with.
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
    // Listeners hear of it only when the stored quality differs from the one the field starts
    // with.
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
  // Every state change makes older connection sequences stale. One begun at generation 4 that is
  // still waiting when the link drops (5) and returns (6) sees 4 against 6 and stops, though the
  // state reads connected again.
  ++_connectionGeneration;
  restoreKeyReconciled_ = false;
  networkStatusFresh_ = false;
  // Goes back to unknown rather than false, so an earlier connection's answer is not taken for
  // this one's.
  isSetupComplete_.reset();
  if (state == WsConnectionState::connected) {
    spawn(_handleConnected(), "connection sequence");
  } else {
    _statusTimer.cancel();
  }
  notifyListeners();
}

// Runs once for each connection, in a fixed order: restore key, initial data, presence, GPS,
// status timer. After each wait it gives up if the store is disposed or the connection has
// changed, so two sequences never both reach the end for one connection.
Task<void> QuarnProvider::_handleConnected() {
  auto disposed = _disposed;
  const std::uint64_t generation = _connectionGeneration;
  _statusTimer.cancel();
  _interfaceEnabledOverrides.clear();
  _interfaceBackgroundOverrides.clear();

  auto restore = retryRestoreKey();
  co_await std::move(restore);
  // The shared flag is tested first: if the store has been destroyed, the short circuit keeps the
  // member on the right from being read.
  if (*disposed || generation != _connectionGeneration) co_return;

  auto initial = _loadInitialData();
  co_await std::move(initial);
  if (*disposed || generation != _connectionGeneration) co_return;

  _sendPresence(_appInForeground ? "active" : "idle");
  // An unknown setup state compares unequal to true, so GPS is left alone both before setup and
  // when the identity answer never came.
  if (isSetupComplete_ == true) spawn(_reconcileGps(), "reconcile GPS");
  _startStatusTimer();
  notifyListeners();
}

// Starts the first fetches together and waits for them as one. A failure is logged and ends this
// step without being thrown, so _handleConnected still goes on to presence and the status timer.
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
    // The positions are skipped after a failure; they are asked for only once the whole first
    // batch has succeeded.
    co_return;
  }
  // A sequence whose connection has gone sends nothing more.
  if (*disposed || generation != _connectionGeneration) co_return;
  auto positions = loadAllPositions();
  co_await std::move(positions);
}

void QuarnProvider::_sendPresence(const char* presence) {
  // Presence is dropped, not queued, while the link is down; the next connection sequence sends
  // the one that holds by then.
  if (connectionState_ != WsConnectionState::connected) return;
  Json payload = Json::object();
  payload["presence"] = presence;
  spawn(ignoreReply(_send("set_presence", std::move(payload))), "set_presence");
}

// ---------------------------------------------------------------- network path

void QuarnProvider::onNetworkPathChange(const std::string& path) {
  if (*_disposed) return;
  WebSocketService::uiLog("network path: " + path);
  // The change is logged even when offline, but only a connected back end can be told of it.
  if (connectionState_ != WsConnectionState::connected) return;
  Json payload = Json::object();
  // The limit includes the prefix: "os:" takes 3 of the 64 characters and leaves 61 for the path.
  // "os:changed" has 10 and goes through whole.
  payload["reason"] = provider::truncateUtf8("os:" + path, 64);
  spawn(ignoreReply(_send("network_path_changed", std::move(payload))), "network_path_changed");
}

} // namespace quarn
