#include "lib/services/websocket_service.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/services/link_checks.hpp"
#include "lib/services/link_socket.hpp"
#include "lib/services/memory_release.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// Above this many characters of "attachment_data" the envelope is encoded
// on a worker so the event loop keeps drawing.
constexpr std::size_t kInlineEncodeLimit = 65536;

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

// One connection attempt's socket, from the moment the attempt opens it.
// Its input and output run on the link's socket thread; frames written
// before the handshake has finished wait there in order.
struct Channel {
  std::shared_ptr<link::SocketThread> sockets;
  std::uint64_t id = 0;
  Completer<void> ready;
  bool released = false;
  bool lost = false;
  // Both ends of the TCP connection, once it is made.
  std::optional<link::Endpoint> localEnd;
  std::optional<link::Endpoint> remoteEnd;

  explicit Channel(std::shared_ptr<link::SocketThread> s) : sockets(std::move(s)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { release(); }

  void send(std::string text, std::string rowsId, std::string rowsMember) {
    if (released) throw LinkError("The WebSocket has been closed");
    if (lost) throw LinkError("The WebSocket is not open");
    sockets->send(id, std::move(text), std::move(rowsId), std::move(rowsMember));
  }

  // Stops listening, closes the outgoing side (errors ignored) and forgets
  // the connection.
  void release() {
    if (released) return;
    released = true;
    if (id) sockets->close(id);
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
  std::shared_ptr<link::SocketThread> sockets = std::make_shared<link::SocketThread>();

  WsConnectionState state = WsConnectionState::disconnected;
  bool hasAuthenticated = false;
  bool disposed = false;
  bool checkDeferred = false;
  std::uint64_t generation = 0;
  std::shared_ptr<Channel> channel;
  std::optional<std::string> token;
  // A reply is handed over by pointer: its one reader moves it out, where a
  // completer's value would be copied (a list of thousands of rows).
  std::unordered_map<std::string, Completer<std::shared_ptr<RowsReply>>> pending;
  std::unordered_set<std::string> longRunning;
  // List requests: the timer that asks whether their reply still moves.
  struct ListWait {
    Timer timer;
    std::int64_t ms = 0;
  };
  std::unordered_map<std::string, ListWait> listWaits;
  // List requests that have ended, while their reply is still read as
  // rows: the one that timed out takes its late reply.
  struct ListAfter {
    std::optional<Completer<std::shared_ptr<RowsReply>>> late;
    Timer window;
  };
  std::unordered_map<std::string, ListAfter> listsAfter;
  std::optional<Completer<void>> resumeCheck;
  std::uint64_t resumeCheckSeq = 0;
  Timer reconnectTimer;
  MemoryRelease memoryRelease{*clock};
  // The failure the journal last told of. While connect attempts keep
  // failing the same way (no back end yet), the journal says so once, not
  // every few seconds.
  std::optional<std::string> loggedFailure;
  Broadcast<WsConnectionState> states;
  Broadcast<Json> events;
  std::weak_ptr<Impl> weakSelf;

  explicit Impl(WebSocketServiceConfig c) : cfg(std::move(c)), clock(cfg.clock ? cfg.clock : &Clock::system()) {}

  ~Impl() {
    reconnectTimer.cancel();
    if (channel) channel->release();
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
    listWaits.clear();
    auto after = std::move(listsAfter);
    listsAfter.clear();
    for (auto& [id, list] : after) {
      if (list.late) list.late->complete(nullptr);
    }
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

  void onSocketNews(const std::shared_ptr<Channel>& ch, std::uint64_t gen, link::SocketNews news);
  // A message nobody will read: a large one is let go of off the main loop,
  // as its parse was (a backlog of them froze a closing window for seconds).
  static void letGo(link::SocketNews news);
  // Fails an open request whose reply the link refused.
  void refuse(const std::string& id, const std::string& problem);
  void deliver(Json frame, bool large, std::shared_ptr<const link::JsonRows> rows);
  // A list request's reply is asked about after `ms` without it.
  void armStallCheck(const std::string& id, std::int64_t ms);
  void onProgress(const std::string& id, bool moved);
  // Keeps reading the ended list request's reply as rows for a while; a
  // completer for the late reply when `late`.
  std::optional<Completer<std::shared_ptr<RowsReply>>> keepListReading(const std::string& id, bool late);
  // A reply that found no open request: true when it was a list's, taken
  // by its late wait or let go of.
  bool takeListReply(std::string id, Json& frame, bool large, std::shared_ptr<const link::JsonRows>& rows);
  void removeLongRunning(const std::string& id);
  bool verifyPeer(const Channel& ch, std::string& problem) const;
};

namespace {

Task<void> connectTask(std::shared_ptr<WebSocketService::Impl> self);
Task<RowsReply> sendTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload,
                         std::string rowsMember);
Task<Json> requestTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload);
Task<void> resumeTask(std::shared_ptr<WebSocketService::Impl> self);
Task<void> reconnectTask(std::shared_ptr<WebSocketService::Impl> self);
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

void WebSocketService::Impl::onSocketNews(const std::shared_ptr<Channel>& ch, std::uint64_t gen,
                                          link::SocketNews news) {
  using Kind = link::SocketNews::Kind;
  if (ch->released) {
    letGo(std::move(news));
    return;
  }
  switch (news.kind) {
  case Kind::opened:
    ch->localEnd = std::move(news.localEnd);
    ch->remoteEnd = std::move(news.remoteEnd);
    ch->ready.complete();
    return;
  case Kind::failed:
    ch->ready.completeError(GlibError(news.errorDomain, news.errorCode, news.errorMessage));
    return;
  case Kind::frame:
    if (news.frame.large) memoryRelease.soon();
    if (!current(gen) || channel != ch) {
      letGo(std::move(news));
      return;
    }
    if (news.frame.value) {
      deliver(std::move(*news.frame.value), news.frame.large, std::move(news.frame.rows));
    } else {
      consoleLog(news.frame.problem);
      if (!news.frame.refusedRequest.empty()) refuse(news.frame.refusedRequest, news.frame.problem);
    }
    return;
  case Kind::progress:
    if (current(gen) && channel == ch) onProgress(news.request, news.moved);
    return;
  case Kind::lost:
    ch->lost = true;
    if (!current(gen) || channel != ch) return;
    if (news.tooLarge) {
      const std::uint64_t limit = news.refusedRequests.empty() ? cfg.maxIncomingBytes : cfg.maxRowsIncomingBytes;
      consoleLog("frame refused: larger than the link accepts (" +
                 (limit % (1u << 20) ? std::to_string(limit >> 10) + " KiB" : std::to_string(limit >> 20) + " MiB") +
                 "); the connection closed");
      for (const std::string& id : news.refusedRequests) refuse(id, "larger than the link accepts");
    }
    onDisconnect();
    return;
  }
}

void WebSocketService::Impl::letGo(link::SocketNews news) {
  if (news.kind == link::SocketNews::Kind::frame && news.frame.large) releaseOnWorker(std::move(news.frame));
}

void WebSocketService::Impl::refuse(const std::string& id, const std::string& problem) {
  auto slot = pending.find(id);
  if (slot == pending.end()) return;
  auto completer = slot->second;
  pending.erase(slot);
  completer.completeError(ReplyRefusedError(problem));
}

void WebSocketService::Impl::deliver(Json frame, bool large, std::shared_ptr<const link::JsonRows> rows) {
  auto idIt = frame.find("request_id");
  // Only a frame without the key is an event: a null id is as foreign to the
  // protocol as a number, and handing it on would let listeners take a
  // broken reply for news.
  if (idIt != frame.end()) {
    if (!idIt->is_string()) {
      consoleLog("Failed to parse message: \"request_id\" is not text");
      return;
    }
    auto slot = pending.find(idIt->get_ref<const std::string&>());
    if (slot != pending.end()) {
      auto completer = slot->second;
      pending.erase(slot);
      completer.complete(std::make_shared<RowsReply>(RowsReply{std::move(frame), std::move(rows)}));
      return;
    }
    if (takeListReply(idIt->get<std::string>(), frame, large, rows)) return;
  }
  // A reply that came after its request gave up is an event like any other.
  if (!large) {
    events.add(std::move(frame));
    return;
  }
  auto shared = std::make_shared<const Json>(std::move(frame));
  events.add(shared);
  // Microtasks run in order: this one after the listeners, so its share is
  // the last one unless a listener kept a copy.
  std::function<void(std::shared_ptr<const Json>)> release = cfg.releaseLargeEvent;
  // Destroying a large value takes about as long as parsing it did: it is
  // done off the main loop, as the parse was.
  if (!release) release = [](std::shared_ptr<const Json> value) { releaseOnWorker(std::move(value)); };
  postMicrotask([release = std::move(release), shared = std::move(shared)]() mutable { release(std::move(shared)); });
}

bool WebSocketService::Impl::takeListReply(std::string id, Json& frame, bool large,
                                          std::shared_ptr<const link::JsonRows>& rows) {
  auto after = listsAfter.find(id);
  if (after != listsAfter.end() && after->second.late) {
    auto late = std::move(*after->second.late);
    after->second.late.reset();
    late.complete(std::make_shared<RowsReply>(RowsReply{std::move(frame), std::move(rows)}));
    return true;
  }
  // Sent again, or after its wait was over: the list says nothing its
  // answer did not, and making it one value again on the main loop held
  // the window for seconds.
  if (after == listsAfter.end() && !rows) return false;
  consoleLog("A list reply came again or too late; let go of");
  if (large || rows) {
    releaseOnWorker(std::make_pair(std::move(frame), std::move(rows)));
  }
  return true;
}

void WebSocketService::Impl::armStallCheck(const std::string& id, std::int64_t ms) {
  std::weak_ptr<Impl> weak = weakSelf;
  const std::uint64_t socket = channel ? channel->id : 0;
  listWaits[id] = ListWait{Timer::oneShot(
                               ms,
                               [weak, id, socket]() {
                                 auto self = weak.lock();
                                 if (!self || !self->pending.contains(id)) return;
                                 self->sockets->askProgress(socket, id);
                               },
                               *clock),
                           ms};
}

void WebSocketService::Impl::onProgress(const std::string& id, bool moved) {
  auto wait = listWaits.find(id);
  auto slot = pending.find(id);
  if (wait == listWaits.end() || slot == pending.end()) return;
  const std::int64_t ms = wait->second.ms;
  if (moved) {
    armStallCheck(id, ms);
    return;
  }
  auto completer = slot->second;
  pending.erase(slot);
  completer.completeError(TimeoutError(ms));
}

std::optional<Completer<std::shared_ptr<RowsReply>>> WebSocketService::Impl::keepListReading(const std::string& id,
                                                                                          bool late) {
  std::weak_ptr<Impl> weak = weakSelf;
  const std::uint64_t socket = channel->id;
  ListAfter& after = listsAfter[id];
  if (late) after.late = Completer<std::shared_ptr<RowsReply>>();
  after.window = Timer::oneShot(
      WebSocketService::kListReplyAfterMs,
      [weak, id, socket]() {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->listsAfter.find(id);
        if (it == self->listsAfter.end()) return;
        auto done = std::move(it->second.late);
        self->listsAfter.erase(it);
        if (self->channel && self->channel->id == socket) self->sockets->forgetRows(socket, id);
        if (done) done->complete(nullptr);
      },
      *clock);
  return after.late;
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

    auto channel = std::make_shared<Channel>(self->sockets);
    self->channel = channel;
    const std::string url = "ws://" + self->cfg.host + ":" + std::to_string(self->cfg.port);
    channel->id = self->sockets->open(
        url, self->cfg.maxIncomingBytes, self->cfg.maxRowsIncomingBytes,
        [weak = self->weakSelf, weakChannel = std::weak_ptr<Channel>(channel), gen](link::SocketNews news) {
          auto owner = weak.lock();
          auto ch = weakChannel.lock();
          if (owner && ch) {
            owner->onSocketNews(ch, gen, std::move(news));
          } else {
            WebSocketService::Impl::letGo(std::move(news));
          }
        });
    if (!channel->id) throw LinkError("Invalid backend address");
    auto ready = co_await waitFor(channel->ready, self->cfg.socketReadyTimeoutMs, *self->clock);
    if (!self->current(gen)) co_return;
    if (!ready) throw TimeoutError(self->cfg.socketReadyTimeoutMs);

    std::string problem;
    if (!self->verifyPeer(*channel, problem)) throw LinkError(problem);

    self->setState(S::authenticating);
    Json payload = Json::object();
    payload["token"] = *self->token;
    Json reply = co_await requestTask(self, "authenticate", std::move(payload));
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

Task<RowsReply> sendTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload,
                         std::string rowsMember) {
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

  Completer<std::shared_ptr<RowsReply>> slot;
  self->pending.emplace(id, slot);
  const bool longRunning = WebSocketService::isLongRunning(action);
  if (longRunning) self->longRunning.insert(id);
  const bool rows = !rowsMember.empty();
  try {
    channel->send(std::move(text), rows ? id : std::string(), std::move(rowsMember));
  } catch (...) {
    self->pending.erase(id);
    if (longRunning) self->removeLongRunning(id);
    throw;
  }

  // The slot is awaited itself, never through a relay: the reply then
  // resumes its caller in the very turn that would deliver the event read
  // behind it, and before it. One more hop and a refetch's older answer
  // would land after a newer status update.
  // A list may be hundreds of megabytes: it times out when it stops
  // coming, not while it is on its way.
  const std::int64_t timeoutMs = WebSocketService::timeoutFor(action);
  Timer timer;
  if (rows) {
    self->armStallCheck(id, timeoutMs);
  } else {
    timer = Timer::oneShot(
        timeoutMs, [slot, timeoutMs]() mutable { slot.completeError(TimeoutError(timeoutMs)); }, *self->clock);
  }
  std::shared_ptr<RowsReply> reply;
  std::exception_ptr error;
  bool timedOut = false;
  try {
    reply = co_await slot;
  } catch (const TimeoutError&) {
    error = std::current_exception();
    timedOut = true;
  } catch (...) {
    error = std::current_exception();
  }
  timer.cancel();
  auto it = self->pending.find(id);
  if (it != self->pending.end() && it->second == slot) self->pending.erase(it);
  if (rows) self->listWaits.erase(id);
  if (longRunning) self->removeLongRunning(id);
  const bool reading = rows && self->current(gen) && self->channel == channel;
  if (error) {
    if (reading && timedOut) throw ListTimeoutError(timeoutMs, *self->keepListReading(id, true));
    if (rows && !channel->released) self->sockets->forgetRows(channel->id, id);
    std::rethrow_exception(error);
  }
  // The same reply may come again: it is let go of, not taken for too large.
  if (reading) self->keepListReading(id, false);
  co_return std::move(*reply);
}

Task<Json> requestTask(std::shared_ptr<WebSocketService::Impl> self, std::string action, Json payload) {
  auto send = sendTask(std::move(self), std::move(action), std::move(payload), std::string());
  RowsReply reply = co_await std::move(send);
  co_return std::move(reply.head);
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
        (void)co_await requestTask(self, "get_identity", nullptr);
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
  return requestTask(impl_, std::move(action), std::move(payload));
}

Task<RowsReply> WebSocketService::sendRequestRows(std::string action, Json payload, std::string member) {
  return sendTask(impl_, std::move(action), std::move(payload), std::move(member));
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
