#include "lib/services/websocket_service.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libsoup/soup.h>

#include "lib/services/link_checks.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// Above this many characters of "attachment_data" the envelope is encoded
// on a worker so the event loop keeps drawing.
constexpr std::size_t kInlineEncodeLimit = 65536;
// Above this many bytes an incoming frame is parsed on a worker.
constexpr std::size_t kInlineParseLimit = 65536;
// Copying or printing a value recurses once per level; nothing the back end
// sends comes near this.
constexpr std::size_t kMaxFrameDepth = 64;
// A parsed value costs about a hundred bytes a value and its release takes
// the thread that holds it for as long: a 24 MiB frame of "{}" would be a
// gigabyte and over a second. The largest answers are one long text (a
// page, an attachment) or lists of a few thousand rows of a few dozen
// values each; half a million values is far beyond any of them.
constexpr std::size_t kMaxFrameValues = 500'000;

// One incoming text frame: the map it holds, or why it was dropped (a text
// that never quotes the frame: bodies carry passphrases, keys and
// attachments).
struct DecodedFrame {
  std::optional<Json> value;
  std::string problem;
};

DecodedFrame decodeFrame(std::string_view text) {
  DecodedFrame out;
  const json::JsonShape shape = json::scanJsonShape(text, kMaxFrameDepth, kMaxFrameValues);
  if (shape.tooDeep) {
    out.problem = "frame dropped: nested too deep";
    return out;
  }
  if (shape.tooManyValues) {
    out.problem = "frame dropped: too many values";
    return out;
  }
  auto parsed = json::parse(text);
  if (!parsed) {
    out.problem = "Failed to parse message: not JSON";
  } else if (!parsed->is_object()) {
    out.problem = "Failed to parse message: not a JSON object";
  } else {
    out.value = std::move(parsed);
  }
  return out;
}

// A frame waiting for its turn: frames are handed on in the order they
// arrived, whichever of them was parsed first.
struct InboundFrame {
  bool ready = false;
  bool large = false; // parsed on a worker
  DecodedFrame frame;
};

// Destroying a large value takes about as long as parsing it did: it is
// done where the parse was, off the main loop.
void releaseOnWorker(std::shared_ptr<const Json> value) {
  detail::submitToWorker([value = std::move(value)]() mutable { value.reset(); });
}

std::optional<link::Endpoint> endpointOf(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return std::nullopt;
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  link::Endpoint end{text ? text : "", static_cast<int>(g_inet_socket_address_get_port(inet))};
  g_free(text);
  return end;
}

std::string newRequestId() {
  gchar* uuid = g_uuid_string_random();
  std::string id = "req_" + std::string(uuid, 8);
  g_free(uuid);
  return id;
}

std::string typeName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : mangled;
  std::free(demangled);
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string readTextFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  std::string out(contents, length);
  g_free(contents);
  return out;
}

// Dropped after the current signal emission has unwound.
void releaseLater(SoupWebsocketConnection* conn) {
  postMicrotask([conn]() { g_object_unref(conn); });
}

void onClosedRelease(SoupWebsocketConnection* conn, gpointer) { releaseLater(conn); }

// Closes our side and lets go of the connection once libsoup has finished
// the closing handshake (dropping the last reference earlier would cut it).
void closeAndRelease(SoupWebsocketConnection* conn) {
  if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  }
  if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_CLOSED) {
    releaseLater(conn);
  } else {
    g_signal_connect(conn, "closed", G_CALLBACK(onClosedRelease), nullptr);
  }
}

// One connection attempt's socket. It exists from the moment the attempt
// opens it; frames written before the handshake has finished wait in order.
struct Channel {
  SoupWebsocketConnection* conn = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  Completer<void> ready;
  std::vector<std::string> queued;
  std::vector<gulong> handlers;
  bool released = false;
  std::uint64_t maxIncoming = 0;
  // Both ends of the TCP connection, once it is made.
  std::optional<link::Endpoint> localEnd;
  std::optional<link::Endpoint> remoteEnd;

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    release();
    g_object_unref(cancellable);
  }

  void send(const std::string& text) {
    if (released) throw LinkError("The WebSocket has been closed");
    if (!conn) {
      queued.push_back(text);
      return;
    }
    if (soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) {
      throw LinkError("The WebSocket is not open");
    }
    soup_websocket_connection_send_text(conn, text.c_str());
  }

  // Stops listening, closes the outgoing side (errors ignored) and forgets
  // the connection.
  void release() {
    if (released) return;
    released = true;
    g_cancellable_cancel(cancellable);
    queued.clear();
    if (conn) {
      for (gulong h : handlers) g_signal_handler_disconnect(conn, h);
      handlers.clear();
      closeAndRelease(std::exchange(conn, nullptr));
    }
  }

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer data) {
    if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(stream)) return;
    auto ch = static_cast<std::weak_ptr<Channel>*>(data)->lock();
    if (!ch) return;
    auto* connection = G_SOCKET_CONNECTION(stream);
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    ch->localEnd = endpointOf(local);
    ch->remoteEnd = endpointOf(remote);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }

  static void freeWeakChannel(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Channel>*>(data); }

  static void onHandshake(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<Channel>> holder(static_cast<std::shared_ptr<Channel>*>(data));
    guarded("websocket handshake", [&]() {
      auto ch = *holder;
      GError* error = nullptr;
      SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &error);
      if (!conn) {
        GlibError e(error ? error->domain : 0, error ? error->code : 0,
                    error && error->message ? error->message : "WebSocket handshake failed");
        if (error) g_error_free(error);
        ch->ready.completeError(e);
        return;
      }
      if (ch->released) {
        closeAndRelease(conn);
        ch->ready.completeError(LinkError("Connection lost"));
        return;
      }
      ch->conn = conn;
      soup_websocket_connection_set_max_incoming_payload_size(conn, ch->maxIncoming);
      auto waiting = std::move(ch->queued);
      ch->queued.clear();
      for (const auto& text : waiting) soup_websocket_connection_send_text(conn, text.c_str());
      ch->ready.complete();
    });
  }
};

} // namespace

std::string toString(WsConnectionState state) {
  switch (state) {
  case WsConnectionState::disconnected:
    return "WsConnectionState.disconnected";
  case WsConnectionState::connecting:
    return "WsConnectionState.connecting";
  case WsConnectionState::authenticating:
    return "WsConnectionState.authenticating";
  case WsConnectionState::connected:
    return "WsConnectionState.connected";
  case WsConnectionState::error:
    return "WsConnectionState.error";
  }
  return "WsConnectionState.unknown";
}

// Coroutines hold the Impl by shared pointer, so a frame that resumes after
// the service object is gone still finds its state (and its disposed flag).
struct WebSocketService::Impl {
  WebSocketServiceConfig cfg;
  Clock* clock;
  SoupSession* session;

  WsConnectionState state = WsConnectionState::disconnected;
  bool hasAuthenticated = false;
  bool disposed = false;
  bool checkDeferred = false;
  std::uint64_t generation = 0;
  std::shared_ptr<Channel> channel;
  std::optional<std::string> token;
  // A reply is handed over by pointer: its one reader moves it out, where a
  // completer's value would be copied (a list of thousands of rows).
  std::unordered_map<std::string, Completer<std::shared_ptr<Json>>> pending;
  std::unordered_set<std::string> longRunning;
  std::deque<std::shared_ptr<InboundFrame>> inbound;
  std::optional<Completer<void>> resumeCheck;
  std::uint64_t resumeCheckSeq = 0;
  Timer reconnectTimer;
  // The failure the journal last told of. While connect attempts keep
  // failing the same way (no back end yet), the journal says so once, not
  // every few seconds.
  std::optional<std::string> loggedFailure;
  Broadcast<WsConnectionState> states;
  Broadcast<Json> events;
  std::weak_ptr<Impl> weakSelf;

  explicit Impl(WebSocketServiceConfig c) : cfg(std::move(c)), clock(cfg.clock ? cfg.clock : &Clock::system()) {
    session = soup_session_new();
    // The link only ever talks to the loopback port: no proxy may sit in
    // between, and compressing frames there only costs time.
    soup_session_set_proxy_resolver(session, nullptr);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    g_object_set(session, "timeout", 0u, "idle-timeout", 0u, nullptr);
  }

  ~Impl() {
    reconnectTimer.cancel();
    if (channel) channel->release();
    g_object_unref(session);
  }

  bool current(std::uint64_t gen) const { return !disposed && generation == gen; }

  void setState(WsConnectionState s) {
    state = s;
    states.add(s);
    const bool retrying = loggedFailure && (s == WsConnectionState::connecting || s == WsConnectionState::error);
    if (!retrying) quarn::uiLog("state -> " + toString(s));
    if (s == WsConnectionState::authenticating || s == WsConnectionState::connected) loggedFailure.reset();
  }

  void teardown() {
    ++generation;
    resumeCheck.reset();
    checkDeferred = false;
    longRunning.clear();
    if (channel) {
      channel->release();
      channel.reset();
    }
    token.reset();
    inbound.clear();
    auto slots = std::move(pending);
    pending.clear();
    for (auto& [id, slot] : slots) slot.completeError(LinkError("Connection lost"));
  }

  void scheduleReconnect();
  void onDisconnect() {
    teardown();
    if (disposed) return;
    setState(WsConnectionState::disconnected);
    scheduleReconnect();
  }

  void routeFrame(int type, GBytes* message);
  void drainInbound();
  void deliver(Json frame, bool large);
  void subscribe(const std::shared_ptr<Channel>& ch, std::uint64_t gen);
  void removeLongRunning(const std::string& id);
  bool verifyPeer(const Channel& ch, std::string& problem) const;
};

namespace {

Task<void> connectTask(std::shared_ptr<WebSocketService::Impl> self);
Task<Json> sendTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload);
Task<void> resumeTask(std::shared_ptr<WebSocketService::Impl> self);
Task<void> reconnectTask(std::shared_ptr<WebSocketService::Impl> self);
Task<void> parseOnWorker(std::weak_ptr<WebSocketService::Impl> weak, std::uint64_t gen,
                         std::shared_ptr<InboundFrame> entry, std::shared_ptr<GBytes> bytes);

struct SignalContext {
  std::weak_ptr<WebSocketService::Impl> impl;
  std::uint64_t generation;
};

void freeSignalContext(gpointer data, GClosure*) { delete static_cast<SignalContext*>(data); }

std::shared_ptr<WebSocketService::Impl> liveOwner(gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  auto impl = ctx->impl.lock();
  if (!impl || !impl->current(ctx->generation)) return nullptr;
  return impl;
}

void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  guarded("websocket message", [&]() {
    if (auto impl = liveOwner(data)) impl->routeFrame(type, message);
  });
}

void onError(SoupWebsocketConnection*, GError*, gpointer data) {
  guarded("websocket error", [&]() {
    if (auto impl = liveOwner(data)) impl->onDisconnect();
  });
}

void onClosed(SoupWebsocketConnection*, gpointer data) {
  guarded("websocket closed", [&]() {
    if (auto impl = liveOwner(data)) impl->onDisconnect();
  });
}

} // namespace

void WebSocketService::Impl::scheduleReconnect() {
  reconnectTimer.cancel();
  std::weak_ptr<Impl> weak = weakSelf;
  reconnectTimer = Timer::oneShot(
      cfg.reconnectDelayMs,
      [weak]() {
        auto self = weak.lock();
        if (!self || self->disposed || self->state == WsConnectionState::connected) return;
        spawn(connectTask(self), "WebSocketService reconnect");
      },
      *clock);
}

void WebSocketService::Impl::subscribe(const std::shared_ptr<Channel>& ch, std::uint64_t gen) {
  auto connectSignal = [&](const char* name, GCallback cb) {
    ch->handlers.push_back(g_signal_connect_data(ch->conn, name, cb, new SignalContext{weakSelf, gen},
                                                 &freeSignalContext, GConnectFlags(0)));
  };
  connectSignal("message", G_CALLBACK(onMessage));
  connectSignal("error", G_CALLBACK(onError));
  connectSignal("closed", G_CALLBACK(onClosed));
}

void WebSocketService::Impl::routeFrame(int type, GBytes* message) {
  auto entry = std::make_shared<InboundFrame>();
  inbound.push_back(entry);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
  if (type != SOUP_WEBSOCKET_DATA_TEXT) {
    entry->frame.problem = "Failed to parse message: binary frame";
  } else if (size > kInlineParseLimit) {
    // Parsing a media reply takes long enough to drop frames of the display.
    std::shared_ptr<GBytes> bytes(g_bytes_ref(message), &g_bytes_unref);
    entry->large = true;
    spawn(parseOnWorker(weakSelf, generation, entry, std::move(bytes)), "WebSocketService frame parse");
    return;
  } else {
    entry->frame = decodeFrame(std::string_view(data ? data : "", size));
  }
  entry->ready = true;
  drainInbound();
}

void WebSocketService::Impl::drainInbound() {
  const std::uint64_t gen = generation;
  while (!inbound.empty() && inbound.front()->ready && current(gen)) {
    DecodedFrame frame = std::move(inbound.front()->frame);
    const bool large = inbound.front()->large;
    inbound.pop_front();
    if (frame.value) {
      deliver(std::move(*frame.value), large);
    } else {
      consoleLog(frame.problem);
    }
  }
}

void WebSocketService::Impl::deliver(Json frame, bool large) {
  auto idIt = frame.find("request_id");
  if (idIt != frame.end() && !idIt->is_null()) {
    if (!idIt->is_string()) {
      consoleLog("Failed to parse message: \"request_id\" is not text");
      return;
    }
    auto slot = pending.find(idIt->get_ref<const std::string&>());
    if (slot != pending.end()) {
      auto completer = slot->second;
      pending.erase(slot);
      completer.complete(std::make_shared<Json>(std::move(frame)));
      return;
    }
  }
  if (!large) {
    events.add(std::move(frame));
    return;
  }
  auto shared = std::make_shared<const Json>(std::move(frame));
  events.add(shared);
  // Microtasks run in order: this one after the listeners, so its share is
  // the last one unless a listener kept a copy.
  std::function<void(std::shared_ptr<const Json>)> release = cfg.releaseLargeEvent;
  if (!release) release = &releaseOnWorker;
  postMicrotask([release = std::move(release), shared = std::move(shared)]() mutable { release(std::move(shared)); });
}

void WebSocketService::Impl::removeLongRunning(const std::string& id) {
  if (longRunning.erase(id) == 0) return;
  if (!checkDeferred || !longRunning.empty()) return;
  checkDeferred = false;
  std::weak_ptr<Impl> weak = weakSelf;
  postMicrotask([weak]() {
    auto self = weak.lock();
    if (!self || self->disposed) return;
    spawn(resumeTask(self), "WebSocketService deferred resume check");
  });
}

bool WebSocketService::Impl::verifyPeer(const Channel& ch, std::string& problem) const {
  if (!ch.localEnd || !ch.remoteEnd) {
    problem = "Backend connection could not be verified";
    return false;
  }
  auto read = cfg.readProcNet ? cfg.readProcNet : readTextFile;
  // The row of this very connection, seen from the side that accepted it:
  // whoever held the port when we connected is who would read the token.
  auto owner = link::peerOwner(read("/proc/net/tcp"), read("/proc/net/tcp6"), *ch.remoteEnd, *ch.localEnd, ::getuid());
  switch (owner) {
  case link::PeerOwner::user:
    return true;
  case link::PeerOwner::otherUser:
    problem = "Backend connection is held by another user";
    return false;
  case link::PeerOwner::notFound:
    problem = "Backend connection could not be verified";
    return false;
  }
  return false;
}

namespace {

Task<void> parseOnWorker(std::weak_ptr<WebSocketService::Impl> weak, std::uint64_t gen,
                         std::shared_ptr<InboundFrame> entry, std::shared_ptr<GBytes> bytes) {
  DecodedFrame frame;
  try {
    auto work = runOnWorker([bytes]() {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      return decodeFrame(std::string_view(data ? data : "", size));
    });
    frame = co_await std::move(work);
  } catch (const std::exception&) {
    frame.problem = "Failed to parse message: not JSON";
  }
  auto self = weak.lock();
  if (!self || !self->current(gen)) co_return;
  entry->frame = std::move(frame);
  entry->ready = true;
  self->drainInbound();
}

} // namespace

namespace {

Task<void> connectTask(std::shared_ptr<WebSocketService::Impl> self) {
  using S = WsConnectionState;
  if (self->disposed || self->state == S::connecting || self->state == S::authenticating ||
      self->state == S::connected) {
    co_return;
  }
  self->reconnectTimer.cancel();
  const std::uint64_t gen = ++self->generation;
  self->setState(S::connecting);

  std::string failure;
  try {
    if (!self->token) {
      std::optional<std::string> path;
      if (self->cfg.tokenPath) {
        path = self->cfg.tokenPath();
      } else {
        const bool bundled = self->cfg.hasBundledBackend ? self->cfg.hasBundledBackend() : false;
        path = link::defaultTokenPath(bundled);
      }
      std::optional<std::string> token;
      if (path) {
        // Built outside the co_await: g++ 12 destroys a capturing closure
        // temporary in a co_await expression twice.
        auto read = runOnWorker([p = *path]() { return link::readTokenFile(p); });
        token = co_await withTimeout(std::move(read), self->cfg.tokenReadTimeoutMs, *self->clock);
      }
      if (!self->current(gen)) co_return;
      if (!token) throw LinkError("Backend token unavailable");
      self->token = std::move(token);
    }

    auto channel = std::make_shared<Channel>();
    channel->maxIncoming = self->cfg.maxIncomingBytes;
    self->channel = channel;
    const std::string url = "ws://" + self->cfg.host + ":" + std::to_string(self->cfg.port);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    if (!msg) throw LinkError("Invalid backend address");
    g_signal_connect_data(msg, "network-event", G_CALLBACK(&Channel::onNetworkEvent),
                          new std::weak_ptr<Channel>(channel), &Channel::freeWeakChannel, GConnectFlags(0));
    soup_session_websocket_connect_async(self->session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         channel->cancellable, &Channel::onHandshake,
                                         new std::shared_ptr<Channel>(channel));
    g_object_unref(msg);
    auto ready = co_await waitFor(channel->ready, self->cfg.socketReadyTimeoutMs, *self->clock);
    if (!self->current(gen)) co_return;
    if (!ready) throw TimeoutError(self->cfg.socketReadyTimeoutMs);

    self->subscribe(channel, gen);

    std::string problem;
    if (!self->verifyPeer(*channel, problem)) throw LinkError(problem);

    self->setState(S::authenticating);
    Json payload = Json::object();
    payload["token"] = *self->token;
    Json reply = co_await sendTask(self, "authenticate", std::move(payload));
    if (!self->current(gen)) co_return;
    if (json::text(reply, "event") != "authenticated") throw LinkError("Backend authentication rejected");

    self->hasAuthenticated = true;
    self->setState(S::connected);
    co_return;
  } catch (const std::exception& e) {
    failure = typeName(e) + ": " + e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!self->current(gen)) co_return;
  if (self->loggedFailure != failure) {
    quarn::uiLog("connect() failed: " + failure);
    self->loggedFailure.reset(); // the change of state is told with it
  }
  self->teardown();
  self->setState(S::error);
  self->loggedFailure = failure;
  self->scheduleReconnect();
}

Task<Json> sendTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload) {
  if (!self->channel) throw LinkError("Not connected");
  if (!payload.is_null() && !payload.is_object()) throw std::invalid_argument("A request payload must be a JSON object");
  const std::uint64_t gen = self->generation;
  const auto channel = self->channel;
  const std::string id = newRequestId();

  Json envelope = Json::object();
  envelope["action"] = action;
  envelope["request_id"] = id;
  bool large = false;
  if (payload.is_object()) {
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      // The envelope's own keys decide routing; a payload cannot replace them.
      if (it.key() == "action" || it.key() == "request_id") continue;
      envelope[it.key()] = std::move(it.value());
    }
    auto attachment = envelope.find("attachment_data");
    large = attachment != envelope.end() && attachment->is_string() &&
            attachment->get_ref<const std::string&>().size() > kInlineEncodeLimit;
  }

  std::string text;
  if (large) {
    auto encode = runOnWorker([envelope = std::move(envelope)]() { return envelope.dump(); });
    text = co_await std::move(encode);
  } else {
    text = envelope.dump();
  }
  if (self->disposed || self->generation != gen || self->channel != channel) {
    throw LinkError("Connection changed while preparing the request");
  }

  Completer<std::shared_ptr<Json>> slot;
  self->pending.emplace(id, slot);
  const bool longRunning = WebSocketService::isLongRunning(action);
  if (longRunning) self->longRunning.insert(id);
  try {
    channel->send(text);
  } catch (...) {
    self->pending.erase(id);
    if (longRunning) self->removeLongRunning(id);
    throw;
  }

  // The slot is awaited itself, never through a relay: the reply then
  // resumes its caller in the very turn that would deliver the event read
  // behind it, and before it. One more hop and a refetch's older answer
  // would land after a newer status update.
  const std::int64_t timeoutMs = WebSocketService::timeoutFor(action);
  Timer timer = Timer::oneShot(
      timeoutMs, [slot, timeoutMs]() mutable { slot.completeError(TimeoutError(timeoutMs)); }, *self->clock);
  std::shared_ptr<Json> reply;
  std::exception_ptr error;
  try {
    reply = co_await slot;
  } catch (...) {
    error = std::current_exception();
  }
  timer.cancel();
  auto it = self->pending.find(id);
  if (it != self->pending.end() && it->second == slot) self->pending.erase(it);
  if (longRunning) self->removeLongRunning(id);
  if (error) std::rethrow_exception(error);
  co_return std::move(*reply);
}

Task<void> reconnectTask(std::shared_ptr<WebSocketService::Impl> self) {
  if (self->disposed) co_return;
  if (!self->longRunning.empty()) {
    self->checkDeferred = true;
    co_return;
  }
  self->reconnectTimer.cancel();
  self->teardown();
  self->setState(WsConnectionState::disconnected);
  co_await connectTask(self);
}

Task<void> probeTask(std::shared_ptr<WebSocketService::Impl> self, std::uint64_t seq, Completer<void> done) {
  const std::uint64_t gen = self->generation;
  try {
    if (self->state != WsConnectionState::connected) {
      co_await reconnectTask(self);
    } else {
      bool failed = false;
      try {
        (void)co_await sendTask(self, "get_identity", nullptr);
      } catch (...) {
        failed = true;
      }
      if (failed && !self->disposed && self->generation == gen) co_await reconnectTask(self);
    }
  } catch (...) {
  }
  if (self->resumeCheck && self->resumeCheckSeq == seq) self->resumeCheck.reset();
  done.complete();
}

Task<void> resumeTask(std::shared_ptr<WebSocketService::Impl> self) {
  if (self->disposed) co_return;
  if (!self->longRunning.empty()) {
    self->checkDeferred = true;
    co_return;
  }
  if (!self->resumeCheck) {
    // Registered before the probe starts: the probe may end before its
    // first suspension and must find itself to forget.
    Completer<void> done;
    self->resumeCheck = done;
    const std::uint64_t seq = ++self->resumeCheckSeq;
    spawn(probeTask(self, seq, done), "WebSocketService resume probe");
  }
  Completer<void> check = *self->resumeCheck;
  co_await check;
}

} // namespace

WebSocketService::WebSocketService(WebSocketServiceConfig config)
    : impl_(std::make_shared<Impl>(std::move(config))) {
  impl_->weakSelf = impl_;
}

WebSocketService::~WebSocketService() { dispose(); }

Task<void> WebSocketService::connect() { return connectTask(impl_); }

Task<Json> WebSocketService::sendRequest(std::string action, Json payload) {
  return sendTask(impl_, std::move(action), std::move(payload));
}

std::int64_t WebSocketService::timeoutFor(std::string_view action) {
  if (action == "restart_backend" || action == "apply_interface_config") return 15'000;
  if (action == "nomadnet_open_page" || action == "nomadnet_download_file") return 3'600'000;
  static const char* const kSetupAndBackup[] = {
      "complete_setup",           "export_identity_backup",  "inspect_identity_backup",
      "import_identity_backup",   "restore_startup_identity", "delete_profile_data",
      "cancel_identity_restore",  "rollback_identity_restore", "acknowledge_identity_restore",
  };
  for (const char* name : kSetupAndBackup) {
    if (action == name) return 600'000;
  }
  return 10'000;
}

bool WebSocketService::isLongRunning(std::string_view action) { return timeoutFor(action) != 10'000; }

Task<void> WebSocketService::checkConnectionOnResume() { return resumeTask(impl_); }

Task<void> WebSocketService::reconnectNow() { return reconnectTask(impl_); }

bool WebSocketService::hasLongRunningRequests() const { return !impl_->longRunning.empty(); }

WsConnectionState WebSocketService::state() const { return impl_->state; }

bool WebSocketService::hasAuthenticated() const { return impl_->hasAuthenticated; }

Broadcast<WsConnectionState>& WebSocketService::stateStream() { return impl_->states; }

Broadcast<Json>& WebSocketService::eventStream() { return impl_->events; }

void WebSocketService::dispose() {
  auto& s = *impl_;
  if (s.disposed) return;
  s.disposed = true;
  s.reconnectTimer.cancel();
  s.teardown();
  s.states.close();
  s.events.close();
}

bool WebSocketService::isDisposed() const { return impl_->disposed; }

void WebSocketService::uiLog(std::string_view text) { quarn::uiLog(text); }

std::size_t WebSocketService::pendingRequestCount() const { return impl_->pending.size(); }
int WebSocketService::port() const { return impl_->cfg.port; }
const std::string& WebSocketService::host() const { return impl_->cfg.host; }

} // namespace quarn
