/*
 * Serves WebSocket clients through libsoup and turns text frames that carry a request id into
 * handler calls chosen by action. A frame passes from onMessage through onFrame to dispatch, which
 * applies the test controls and the authentication check, runs the handler and hands the result to
 * deliver, at once or through the clock. Connections are looked up by number rather than kept by
 * pointer, so a late reply finds its connection or is dropped. The shared state sits in Impl
 * without locks, so calls belong on the thread that runs the main loop. Delayed work holds a weak
 * reference to alive and gives up once the server is destroyed.
 */
#include "standin/standin_server.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

#include <libsoup/soup.h>

#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "standin/handlers.hpp"

namespace quarn::standin {
namespace {

// 256 MiB, or 268435456 bytes; libsoup closes a connection that sends a larger message.
constexpr std::uint64_t kMaxIncoming = 256ull * 1024 * 1024;
constexpr const char* kProbePath = "/brelm-watchdog-probe";

// Leaves out "request_id": deliver, or onFrame for a request without an action, puts it in before
// sending.
Json errorReply(const std::string& message, const std::string& code) {
  Json r = Json::object();
  r["event"] = "error";
  r["error"] = message;
  r["code"] = code;
  return r;
}

// Looks at every byte even after a mismatch, so the time taken does not tell where two strings
// differ. One differing bit is enough to leave diff nonzero: 'b' against 'c' gives 1. Different
// lengths return early.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// forget can run inside the connection's own "closed" signal, while libsoup still works with the
// object, so the reference is dropped in a later microtask.
void releaseLater(SoupWebsocketConnection* ws) {
  postMicrotask([ws]() { g_object_unref(ws); });
}

} // namespace

struct StandinServer::Impl {
  // Owns one reference to ws, taken in onWebsocket and given back through forget. handlers keeps
  // the signal ids that forget must disconnect.
  struct Conn {
    std::uint64_t id = 0;
    SoupWebsocketConnection* ws = nullptr;
    bool authenticated = false;
    std::vector<gulong> handlers;
  };
  // Holds the connection's number instead of a Conn pointer, so a signal that comes after forget
  // finds nothing rather than freed memory.
  struct SignalData {
    Impl* impl;
    std::uint64_t id;
  };

  StandinServer* owner;
  StandinOptions options;
  Clock* clock;
  SoupServer* server = nullptr;
  int boundPort = 0;
  // -1 means that no lock is held; stopServer relies on that to close the descriptor once.
  int lockFd = -1;
  std::string tokenText;
  std::unique_ptr<StandinState> state;
  std::map<std::uint64_t, std::unique_ptr<Conn>> conns;
  // Numbers are not reused, so a delayed reply cannot reach a newer connection by mistake.
  // Counting starts at 1, which leaves a request's default of 0 matching no connection.
  std::uint64_t nextConn = 1;

  std::unordered_map<std::string, StandinHandler> handlers;
  // Laid over handlers: dispatch looks here first, and clearing a script brings the registered
  // handler back into use.
  std::unordered_map<std::string, StandinHandler> scripts;
  std::unordered_map<std::string, std::int64_t> delays;
  std::set<std::string> silenced;
  bool rejectingToken = false;
  bool recording = false;
  std::vector<std::string> frames;
  std::size_t eventsPushed = 0;
  FILE* requestLog = nullptr;
  // Carries an exit code from exitAfterReply to dispatch, which empties it as soon as the handler
  // returns.
  std::optional<int> pendingExit;
  std::optional<int> lastExit;
  // Callbacks from closeAll, held until forget removes the last connection.
  std::vector<std::function<void()>> closeWaiters;
  // Delayed replies and exits check this before touching the server.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // Members are initialised in the order they are declared, so options is filled before clock
  // reads it. Declaring clock first would break this.
  Impl(StandinServer* o, StandinOptions opts)
      : owner(o), options(std::move(opts)), clock(options.clock ? options.clock : &Clock::system()) {
    if (options.tokenFile.empty()) options.tokenFile = options.home + "/ws_token";
  }

  Conn* find(std::uint64_t id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second.get();
  }

  // A connection stays in conns while its closing handshake runs, so being listed there does not
  // mean that it can still be sent to.
  static bool open(const Conn& c) { return soup_websocket_connection_get_state(c.ws) == SOUP_WEBSOCKET_STATE_OPEN; }

  // Drops the message without an error when the connection is gone or closing, which a delayed
  // reply can run into.
  void send(std::uint64_t id, const Json& body) {
    Conn* c = find(id);
    if (!c || !open(*c)) return;
    soup_websocket_connection_send_text(c->ws, body.dump().c_str());
  }

  // The entry leaves the map first, so a repeated call returns early. Disconnecting the signals
  // then keeps onClosed from running for a connection already dealt with.
  void forget(std::uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    auto conn = std::move(it->second);
    conns.erase(it);
    for (gulong h : conn->handlers) g_signal_handler_disconnect(conn->ws, h);
    releaseLater(conn->ws);
    if (conns.empty()) {
      // Moving the list out makes each waiter run once. They are posted, not called here, because
      // this may be running inside a libsoup signal or the loop of cutAll.
      auto waiters = std::move(closeWaiters);
      closeWaiters.clear();
      for (auto& w : waiters) {
        if (w) postMicrotask(std::move(w));
      }
    }
  }

  // Marks the connection that sent the request, not the client as a whole, so a new connection
  // must authenticate again. A refusal leaves the connection open and its flag unchanged.
  std::optional<Json> authenticate(const StandinRequest& r) {
    auto token = json::find(r.frame, "token");
    if (!rejectingToken && token && token->is_string() && sameSecret(token->get<std::string>(), tokenText)) {
      if (Conn* c = find(r.connection)) c->authenticated = true;
      Json ok = Json::object();
      ok["event"] = "authenticated";
      return ok;
    }
    return errorReply("Invalid token", "invalid_token");
  }

  // Waits for a microtask so that the current request is finished before connections start to
  // close. Without onExit, the code is kept for lastExitCode and the connections are closed.
  void requestExit(int code) {
    std::weak_ptr<int> life = alive;
    postMicrotask([this, life, code]() {
      if (life.expired()) return;
      if (owner->onExit) {
        owner->onExit(code);
        return;
      }
      lastExit = code;
      owner->closeAll(nullptr);
    });
  }

  // Sets "request_id" last, over any value from the handler. The reply is sent before the exit is
  // asked for, so it is queued ahead of the closing frame.
  void deliver(const StandinRequest& req, Json body, std::optional<int> exitCode) {
    body["request_id"] = req.requestId;
    send(req.connection, body);
    if (exitCode) requestExit(*exitCode);
  }

  // The order of the checks is part of the behaviour. onRequest sees silenced actions too, silence
  // comes before authentication, and a client that has not authenticated gets "not_authenticated"
  // even for an unknown action.
  void dispatch(StandinRequest req) {
    if (owner->onRequest) owner->onRequest(req);
    if (silenced.count(req.action)) return;
    // A copy, so a handler that replaces or removes its own entry while running does not destroy
    // the function being executed.
    StandinHandler handler;
    if (auto s = scripts.find(req.action); s != scripts.end()) {
      handler = s->second;
    } else if (auto h = handlers.find(req.action); h != handlers.end()) {
      handler = h->second;
    }
    Conn* conn = find(req.connection);
    std::optional<Json> out;
    // Clears a code set outside a handler, which would otherwise be taken for this request's.
    pendingExit.reset();
    if (req.action != "authenticate" && (!conn || !conn->authenticated)) {
      out = errorReply("Not authenticated", "not_authenticated");
    } else if (!handler) {
      out = errorReply("The stand-in back end does not implement \"" + req.action + "\"", "not_implemented");
      (*out)["action"] = req.action;
    } else {
      // A throwing handler still gets its request answered, so the client need not wait for a
      // time-out. An exit code set before the throw stays in force.
      try {
        out = handler(*owner, req);
      } catch (const std::exception& e) {
        consoleLog(std::string("standin: handler for ") + req.action + " failed: " + e.what());
        out = errorReply("Internal error", "internal_error");
      }
    }
    auto exitCode = std::exchange(pendingExit, std::nullopt);
    if (!out) {
      if (exitCode) requestExit(*exitCode);
      return;
    }
    auto delay = delays.find(req.action);
    // A delay of 0 or less sends at once. With 500, the reply and any exit that goes with it wait
    // 500 ms on the server's clock, while other requests go on being served.
    if (delay != delays.end() && delay->second > 0) {
      std::weak_ptr<int> life = alive;
      // A std::function must be copyable, so the request and the body sit behind a shared pointer.
      // That also lets the callback, whose captures are const, move the body out.
      auto shared = std::make_shared<std::pair<StandinRequest, Json>>(std::move(req), std::move(*out));
      clock->schedule(delay->second, [this, life, shared, exitCode]() {
        if (life.expired()) return;
        deliver(shared->first, std::move(shared->second), exitCode);
      });
      return;
    }
    deliver(req, std::move(*out), exitCode);
  }

  // Writes the request as one line of JSON. The frame is copied only when it has a "token" to
  // remove, which spares large requests a second copy in memory.
  void logRequest(const Json& frame) {
    if (!requestLog) return;
    std::string line;
    if (frame.contains("token")) {
      Json shown = frame;
      shown.erase("token");
      line = shown.dump();
    } else {
      line = frame.dump();
    }
    line += '\n';
    // Flushed per line: the reader polls the file while the process runs.
    std::fwrite(line.data(), 1, line.size(), requestLog);
    std::fflush(requestLog);
  }

  // Binary messages, text that is not a JSON object and requests without an id get no reply, as
  // the client could not match one to a request. From there on, a missing or non-text action is
  // answered with "bad_request".
  void onFrame(std::uint64_t id, int type, GBytes* message) {
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    // GLib may return null for an empty message, so an empty string stands in for it.
    std::string_view text(data ? data : "", size);
    // Recorded before parsing, so malformed frames are kept as well. The text is copied because
    // the bytes belong to libsoup's message.
    if (recording) frames.emplace_back(text);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return;
    auto rid = parsed->find("request_id");
    if (rid == parsed->end() || rid->is_null()) return; // nothing to answer to
    StandinRequest req;
    req.requestId = *rid;
    req.connection = id;
    auto action = parsed->find("action");
    if (action == parsed->end() || !action->is_string()) {
      Json body = errorReply("A request needs a text \"action\"", "bad_request");
      body["request_id"] = req.requestId;
      send(id, body);
      return;
    }
    req.action = action->get<std::string>();
    // Moves the parsed request away, so the id and the action have to be read before this line.
    req.frame = std::move(*parsed);
    logRequest(req.frame);
    dispatch(std::move(req));
  }

  static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    guarded("standin message", [&]() { d->impl->onFrame(d->id, type, message); });
  }

  static void onClosed(SoupWebsocketConnection*, gpointer data) {
    auto* d = static_cast<SignalData*>(data);
    // Copied out first, because forget disconnects this very handler and its data is deleted along
    // with it.
    Impl* impl = d->impl;
    const std::uint64_t id = d->id;
    guarded("standin closed", [&]() { impl->forget(id); });
  }

  // GObject calls this when it lets go of a signal handler, so no other code may delete a
  // SignalData.
  static void freeSignalData(gpointer data, GClosure*) { delete static_cast<SignalData*>(data); }

  // Takes a reference of its own, since libsoup's is not ours to keep. The new connection starts
  // out not authenticated.
  static void onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    guarded("standin connection", [&]() {
      auto conn = std::make_unique<Conn>();
      conn->id = impl->nextConn++;
      conn->ws = SOUP_WEBSOCKET_CONNECTION(g_object_ref(ws));
      // Requests carry attachments far above libsoup's 128 KiB default.
      soup_websocket_connection_set_max_incoming_payload_size(ws, kMaxIncoming);
      conn->handlers.push_back(g_signal_connect_data(ws, "message", G_CALLBACK(onMessage),
                                                     new SignalData{impl, conn->id}, &freeSignalData,
                                                     GConnectFlags(0)));
      // Needs a second SignalData: each handler frees its own, and a shared one would be deleted
      // twice.
      conn->handlers.push_back(g_signal_connect_data(ws, "closed", G_CALLBACK(onClosed),
                                                     new SignalData{impl, conn->id}, &freeSignalData,
                                                     GConnectFlags(0)));
      impl->conns.emplace(conn->id, std::move(conn));
    });
  }

  static void onProbe(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    // The supervisor's watchdog asks whether a live back end owns the port.
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // Static memory tells libsoup neither to copy nor to free the text; 3 counts the newline.
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "ok\n", 3);
  }

  // Collects the numbers first because forget erases from conns, which would upset a loop over the
  // map itself.
  void cutAll() {
    std::vector<std::uint64_t> ids;
    for (auto& [id, c] : conns) ids.push_back(id);
    for (auto id : ids) {
      Conn* c = find(id);
      if (!c) continue;
      // Shut the socket down under libsoup: the peer sees the stream end
      // without a closing handshake, as when a process dies.
      GIOStream* stream = soup_websocket_connection_get_io_stream(c->ws);
      GSocket* socket = nullptr;
      if (G_IS_SOCKET_CONNECTION(stream)) socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
      if (socket) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
      } else {
        g_io_stream_close(stream, nullptr, nullptr);
      }
      // Called here rather than left to the "closed" signal, so the connection is gone from the
      // map on return and waiters from closeAll are released.
      forget(id);
    }
  }

  // Serves stop, the destructor and a failed start. Each resource is marked as gone once released,
  // so repeated calls do nothing more. The lock is let go after the server is down, so the next
  // holder of the home does not overlap with this listener.
  void stopServer() {
    cutAll();
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
      server = nullptr;
    }
    if (lockFd >= 0) {
      ::close(lockFd);
      lockFd = -1;
    }
    if (requestLog) {
      std::fclose(requestLog);
      requestLog = nullptr;
    }
  }
};

// impl_ must be set before the first registerHandler, which stores through it. The captured
// pointer stays valid because the handler map lives inside the same Impl. Registering
// "authenticate" again later would replace this handler.
StandinServer::StandinServer(StandinOptions options) : impl_(std::make_unique<Impl>(this, std::move(options))) {
  Impl* impl = impl_.get();
  registerHandler("authenticate",
                  [impl](StandinServer&, const StandinRequest& r) -> std::optional<Json> { return impl->authenticate(r); });
  registerBuiltinHandlers(*this);
}

StandinServer::~StandinServer() {
  // Comes first so that queued microtasks and timers see an expired reference and return without
  // touching Impl.
  impl_->alive.reset();
  impl_->stopServer();
}

// Goes from the folder to the lock, the state, the request log, the port and last the token. A
// token newly written to the file therefore belongs to a port already listening. Failures along
// the way go through fail, which releases what was taken so far.
StandinServer::StartResult StandinServer::start(std::string* error) {
  auto& s = *impl_;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    s.stopServer();
    return StartResult::failed;
  };
  if (s.server) return fail("already started");
  if (s.options.home.empty() || !paths::makeDirs(s.options.home, 0700)) return fail("cannot create the home folder");

  // One back end per home folder; the lock dies with the process.
  const std::string lockPath = s.options.home + "/standin.lock";
  // The lock belongs to the open descriptor, not to the file's existence, so a file left by an
  // earlier run blocks nobody. O_CLOEXEC keeps programs started from here from inheriting the
  // lock, and O_NOFOLLOW refuses a symbolic link in its place.
  s.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s.lockFd < 0) return fail(std::string("cannot open the lock file: ") + std::strerror(errno));
  // LOCK_NB returns at once with EWOULDBLOCK when the lock is taken. That case becomes homeInUse;
  // other errors count as failed.
  if (::flock(s.lockFd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(s.lockFd);
    s.lockFd = -1;
    if (held) {
      if (error) *error = "another back end holds " + s.options.home;
      return StartResult::homeInUse;
    }
    return fail(std::string("cannot lock the home folder: ") + std::strerror(errno));
  }

  // Loaded under the lock, because building the state may also write its file.
  s.state = std::make_unique<StandinState>(s.options.home);
  if (!s.options.requestLog.empty()) {
    s.requestLog = std::fopen(s.options.requestLog.c_str(), "ae");
    if (!s.requestLog) return fail("cannot open the request log " + s.options.requestLog + ": " + std::strerror(errno));
  }

  s.server = soup_server_new("server-header", "quarn-standin", nullptr);
  soup_server_remove_websocket_extension(s.server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  // libsoup picks the longest matching path, so the probe gets a plain HTTP answer while "/" takes
  // the WebSocket handshakes.
  soup_server_add_handler(s.server, kProbePath, &Impl::onProbe, nullptr, nullptr);
  soup_server_add_websocket_handler(s.server, "/", nullptr, nullptr, &Impl::onWebsocket, &s, nullptr);
  GError* err = nullptr;
  if (!soup_server_listen_local(s.server, static_cast<guint>(s.options.port), SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
    std::string why = err && err->message ? err->message : "cannot listen";
    if (err) g_error_free(err);
    return fail(why);
  }
  // Asks libsoup for the address in use, since with port 0 the system has chosen one. The list and
  // its entries are ours to free.
  GSList* uris = soup_server_get_uris(s.server);
  s.boundPort = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : s.options.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  // A fresh token for every run, readable by the owner only.
  s.tokenText = randomHex(32);
  GError* werr = nullptr;
  // The length -1 means up to the terminating zero, which works because the token is plain hex: 32
  // bytes give 64 characters. The file is replaced whole, so a reader gets the old token or the
  // new one, not a part.
  if (!g_file_set_contents_full(s.options.tokenFile.c_str(), s.tokenText.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, &werr)) {
    std::string why = std::string("cannot write the token: ") + (werr && werr->message ? werr->message : "");
    if (werr) g_error_free(werr);
    return fail(why);
  }
  return StartResult::started;
}

void StandinServer::stop() { impl_->stopServer(); }

// 0 until start has bound a port; token is likewise empty before start. Both keep their last
// values after stop.
int StandinServer::port() const { return impl_->boundPort; }
const std::string& StandinServer::token() const { return impl_->tokenText; }
const std::string& StandinServer::tokenFile() const { return impl_->options.tokenFile; }
const std::string& StandinServer::home() const { return impl_->options.home; }
const std::string& StandinServer::scenario() const { return impl_->options.scenario; }
const std::string& StandinServer::databaseKey() const { return impl_->options.databaseKey; }

// Loads the state on demand for use before start. start then builds a new object from disk, so a
// reference taken earlier must not be kept across it.
StandinState& StandinServer::state() {
  if (!impl_->state) impl_->state = std::make_unique<StandinState>(impl_->options.home);
  return *impl_->state;
}

Clock& StandinServer::clock() { return *impl_->clock; }

void StandinServer::registerHandler(const std::string& action, StandinHandler handler) {
  impl_->handlers[action] = std::move(handler);
}

// Returns a copy, so a module can capture the old handler in a new one and register that under the
// same action.
StandinHandler StandinServer::handlerOf(const std::string& action) const {
  auto it = impl_->handlers.find(action);
  return it == impl_->handlers.end() ? nullptr : it->second;
}

// Goes straight to the connection: delays set with delayAction do not apply.
void StandinServer::reply(const StandinRequest& request, Json body) {
  body["request_id"] = request.requestId;
  impl_->send(request.connection, body);
}

// Serialises the event once for all receivers. The count goes up per connection, so 3 events
// pushed to 2 authenticated clients add 6.
void StandinServer::pushEvent(Json event) {
  const std::string text = event.dump();
  for (auto& [id, c] : impl_->conns) {
    if (c->authenticated && Impl::open(*c)) {
      soup_websocket_connection_send_text(c->ws, text.c_str());
      ++impl_->eventsPushed;
    }
  }
}

std::size_t StandinServer::pushedEventCount() const { return impl_->eventsPushed; }

void StandinServer::exitAfterReply(int code) { impl_->pendingExit = code; }

std::optional<int> StandinServer::lastExitCode() const { return impl_->lastExit; }

// With nothing to close, done is posted rather than called here, so the caller sees it run later
// in both cases. Otherwise the last forget releases it.
void StandinServer::closeAll(std::function<void()> done) {
  auto& s = *impl_;
  if (s.conns.empty()) {
    if (done) postMicrotask(std::move(done));
    return;
  }
  if (done) s.closeWaiters.push_back(std::move(done));
  for (auto& [id, c] : s.conns) {
    if (Impl::open(*c)) soup_websocket_connection_close(c->ws, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
  // A peer that never answers the closing handshake must not hold us up.
  std::weak_ptr<int> life = s.alive;
  Impl* impl = &s;
  // Uses the system clock even when the options bring another, so a clock that a test moves by
  // hand cannot hold up the closing. cutAll then calls forget, which releases the waiters.
  Clock::system().schedule(2000, [impl, life]() {
    if (life.expired()) return;
    impl->cutAll();
  });
}

void StandinServer::script(const std::string& action, StandinHandler handler) {
  // An empty function is erased, not stored: dispatch would find it before the registered handler
  // and answer "not_implemented".
  if (handler) {
    impl_->scripts[action] = std::move(handler);
  } else {
    impl_->scripts.erase(action);
  }
}

// Read when a reply is ready, so replies already scheduled keep the delay they were given.
void StandinServer::delayAction(const std::string& action, std::int64_t ms) { impl_->delays[action] = ms; }

void StandinServer::silenceAction(const std::string& action) { impl_->silenced.insert(action); }

// Leaves recording, the recorded frames and replies already scheduled as they are.
void StandinServer::clearControls() {
  impl_->scripts.clear();
  impl_->delays.clear();
  impl_->silenced.clear();
  impl_->rejectingToken = false;
}

void StandinServer::rejectToken(bool reject) { impl_->rejectingToken = reject; }

void StandinServer::dropAllConnections() { impl_->cutAll(); }

// Reaches connections that have not authenticated too. The text ends at its first zero byte;
// sendRawBinary passes a length and has no such limit.
void StandinServer::sendRawText(const std::string& text) {
  for (auto& [id, c] : impl_->conns) {
    if (Impl::open(*c)) soup_websocket_connection_send_text(c->ws, text.c_str());
  }
}

void StandinServer::sendRawBinary(const std::string& bytes) {
  for (auto& [id, c] : impl_->conns) {
    if (Impl::open(*c)) soup_websocket_connection_send_binary(c->ws, bytes.data(), bytes.size());
  }
}

// Goes past libsoup's framing, so the caller must supply the frame header and complete the frame
// before anything else is sent, or the peer loses its place in the stream. The write blocks until
// the socket has taken all the bytes or fails.
void StandinServer::writeRawBytes(const std::string& bytes) {
  for (auto& [id, c] : impl_->conns) {
    if (!Impl::open(*c)) continue;
    GOutputStream* out = g_io_stream_get_output_stream(soup_websocket_connection_get_io_stream(c->ws));
    g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr);
  }
}

// Turning it off keeps the frames gathered so far; clearReceived empties them.
void StandinServer::setRecording(bool on) { impl_->recording = on; }

std::vector<std::string> StandinServer::receivedFrames() const { return impl_->frames; }

// Parses the raw frames again, so it also finds requests that were silenced or had no id.
// Malformed frames are skipped.
std::vector<Json> StandinServer::receivedRequests(const std::string& action) const {
  std::vector<Json> out;
  for (const auto& f : impl_->frames) {
    auto parsed = json::parse(f);
    if (!parsed || !parsed->is_object()) continue;
    auto a = parsed->find("action");
    if (a != parsed->end() && a->is_string() && a->get_ref<const std::string&>() == action) {
      out.push_back(std::move(*parsed));
    }
  }
  return out;
}

void StandinServer::clearReceived() { impl_->frames.clear(); }

// Counts connections still in their closing handshake as well.
std::size_t StandinServer::connectionCount() const { return impl_->conns.size(); }

std::size_t StandinServer::authenticatedCount() const {
  std::size_t n = 0;
  for (auto& [id, c] : impl_->conns) n += c->authenticated ? 1 : 0;
  return n;
}

} // namespace quarn::standin
