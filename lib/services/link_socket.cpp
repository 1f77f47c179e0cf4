#include "lib/services/link_socket.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <libsoup/soup.h>

#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"

namespace quarn::link {
namespace {

// Copying or printing a value recurses once per level; nothing the back end
// sends comes near this.
constexpr std::size_t kMaxFrameDepth = 64;
// A parsed value costs about a hundred bytes a value and its release takes
// the thread that holds it for as long: a frame of 24 MB of "{}" would be a
// gigabyte and over a second. The largest messages parsed whole are one long
// text (a page, an attachment) and a few thousand rows.
constexpr std::size_t kMaxWholeValues = 500'000;
// A reply read as rows stands in memory as its text, and each row is parsed
// alone: 50,000 contacts are about 800,000 values (and 23 MB). The cap
// bounds the models made of it; each row keeps the cap of a whole message.
constexpr std::size_t kMaxRowsValues = 2'000'000;
// Messages the main loop has not taken yet may hold this many bytes (as
// parsed, see DecodedFrame::cost); beyond it the thread stops reading and
// the back end waits, as it did when the main loop read the socket itself.
constexpr std::size_t kMaxWaitingBytes = 64u * 1024 * 1024;
// Messages handed on in one main-loop turn: a burst of events does not hold
// the loop for all of them at once.
constexpr std::size_t kMessagesPerTurn = 32;

// Work for one GLib context, run there in the order it was posted.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
public:
  Mailbox(GMainContext* context, std::size_t perTurn) : context_(g_main_context_ref(context)), perTurn_(perTurn) {}
  ~Mailbox() { g_main_context_unref(context_); }
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &Mailbox::run, new std::shared_ptr<Mailbox>(shared_from_this()), &Mailbox::free);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  // Everything not run yet, for its owner to let go of.
  std::deque<std::function<void()>> takeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

  // Runs, in order, what was posted so far, from inside another source's
  // dispatch (the idle finds nothing left when its turn comes).
  void runPending() {
    for (auto& fn : takeAll()) guarded("link socket", fn);
  }

private:
  static gboolean run(gpointer data) {
    Mailbox& self = **static_cast<std::shared_ptr<Mailbox>*>(data);
    std::vector<std::function<void()>> batch;
    bool more = false;
    {
      std::lock_guard lock(self.mutex_);
      const std::size_t n = std::min(self.perTurn_, self.items_.size());
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(self.items_.front()));
        self.items_.pop_front();
      }
      more = !self.items_.empty();
      if (!more) self.scheduled_ = false;
    }
    for (auto& fn : batch) guarded("link socket", fn);
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static void free(gpointer data) { delete static_cast<std::shared_ptr<Mailbox>*>(data); }

  GMainContext* context_;
  std::size_t perTurn_;
  std::mutex mutex_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
};

// The bytes of messages posted to the main loop and not yet taken there.
struct Flow {
  std::mutex mutex;
  std::condition_variable room;
  std::size_t waitingBytes = 0;
  bool stopping = false;
};

// The owner's end of a socket; only the main loop reads or writes it.
struct Relay {
  SocketThread::Sink sink;
  bool closed = false;
};

std::optional<Endpoint> endpointOf(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return std::nullopt;
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  Endpoint end{text ? text : "", static_cast<int>(g_inet_socket_address_get_port(inet))};
  g_free(text);
  return end;
}

// Where the parts of a JSON text lie, read from its punctuation alone; each
// returns npos where the text is not laid out as expected. Safe on any
// input; a reply is taken apart by them only after it was checked whole.
constexpr std::size_t npos = std::string_view::npos;

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Past the closing quote of the string whose opening quote is at i.
std::size_t skipString(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// Past the end of the value that starts at i.
std::size_t skipValue(std::string_view t, std::size_t i) {
  if (i >= t.size()) return npos;
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        if (i == npos) return npos;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return npos;
  }
  const std::size_t begin = i;
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
         t[i] != '\r') {
    ++i;
  }
  return i == begin ? npos : i;
}

// The elements of the container at the start of `t` (an object's are its
// keys' values, each key given), in order.
struct Part {
  std::string key;
  std::size_t begin = 0, end = 0;
};
std::optional<std::vector<Part>> partsOf(std::string_view t, bool object) {
  std::vector<Part> out;
  std::size_t i = skipSpace(t, 0);
  if (i >= t.size() || t[i] != (object ? '{' : '[')) return std::nullopt;
  const char close = object ? '}' : ']';
  i = skipSpace(t, i + 1);
  if (i < t.size() && t[i] == close) return out;
  while (true) {
    Part part;
    if (object) {
      if (i >= t.size() || t[i] != '"') return std::nullopt;
      const std::size_t keyEnd = skipString(t, i);
      if (keyEnd == npos) return std::nullopt;
      auto key = json::parse(t.substr(i, keyEnd - i));
      if (!key || !key->is_string()) return std::nullopt;
      part.key = key->get<std::string>();
      i = skipSpace(t, keyEnd);
      if (i >= t.size() || t[i] != ':') return std::nullopt;
      i = skipSpace(t, i + 1);
    }
    part.begin = i;
    part.end = skipValue(t, i);
    if (part.end == npos) return std::nullopt;
    out.push_back(std::move(part));
    i = skipSpace(t, out.back().end);
    if (i < t.size() && t[i] == close) return out;
    if (i >= t.size() || t[i] != ',') return std::nullopt;
    i = skipSpace(t, i + 1);
  }
}

const Part* lastWithKey(const std::vector<Part>& parts, std::string_view key) {
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// The values a parsed message holds, itself included (its depth is bounded).
std::size_t valuesIn(const Json& value) {
  std::size_t n = 1;
  if (value.is_structured()) {
    for (const Json& element : value) n += valuesIn(element);
  }
  return n;
}

// The request a frame answers, read from its punctuation; nothing when its
// last "request_id" is not text.
std::optional<std::string> requestIdOf(std::string_view text, const std::vector<Part>& members) {
  const Part* id = lastWithKey(members, "request_id");
  if (!id || text[id->begin] != '"') return std::nullopt;
  auto value = json::parse(text.substr(id->begin, id->end - id->begin));
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A reply whose request wants its list `member` as rows: the list's elements
// found by their punctuation and left as text, the rest parsed. False when
// the text is not JSON or a row holds more than a whole message may.
bool splitRows(std::string_view text, const std::vector<Part>& members, const std::string& member,
               std::shared_ptr<const void> keep, DecodedFrame& out) {
  const Part* list = lastWithKey(members, member);
  // The elements are parsed later, by their reader: whatever is not JSON is
  // dropped now, as a parse would have dropped it.
  if (!Json::accept(text.begin(), text.end())) return false;
  const std::string_view listText = text.substr(list->begin, list->end - list->begin);
  auto elements = partsOf(listText, false);
  if (!elements) return false;
  for (const Part& e : *elements) {
    // A value takes at least two bytes, so only a long row can hold too many.
    if (e.end - e.begin <= 2 * kMaxWholeValues) continue;
    if (json::scanJsonShape(listText.substr(e.begin, e.end - e.begin), kMaxFrameDepth, kMaxWholeValues).tooManyValues) {
      return false;
    }
  }
  Json head = Json::object();
  std::size_t place = npos;
  for (const Part& m : members) {
    if (m.key == member) {
      // A key given twice keeps the place of the first and the value of the last.
      if (place == npos) place = head.size();
      continue;
    }
    auto value = json::parse(text.substr(m.begin, m.end - m.begin));
    if (!value) return false;
    head[m.key] = std::move(*value);
  }
  std::vector<JsonRows::Span> spans;
  spans.reserve(elements->size());
  for (const Part& e : *elements) spans.emplace_back(e.begin, e.end);
  std::string_view kept = listText;
  if (!keep) {
    auto copy = std::make_shared<const std::string>(listText);
    kept = *copy;
    keep = std::move(copy);
  }
  out.rows = std::make_shared<const JsonRows>(member, place, std::move(keep), kept, std::move(spans));
  out.value = std::move(head);
  return true;
}

} // namespace

Json JsonRows::at(std::size_t i) const {
  const auto [begin, end] = spans_.at(i);
  return json::parse(text_.substr(begin, end - begin)).value_or(Json());
}

Json JsonRows::restore(Json head) const {
  Json out = Json::object();
  std::size_t k = 0;
  for (auto it = head.begin();; ++it, ++k) {
    if (k == place_) {
      Json list = Json::array();
      for (std::size_t i = 0; i < size(); ++i) list.push_back(at(i));
      out[member_] = std::move(list);
    }
    if (it == head.end()) break;
    out[it.key()] = std::move(it.value());
  }
  return out;
}

DecodedFrame decodeFrame(std::string_view text, const RowsWanted& rowsWanted, std::shared_ptr<const void> keep,
                         std::size_t maxWholeBytes) {
  DecodedFrame out;
  out.large = text.size() > kLargeFrameBytes;
  // Whether this is a reply read as rows is told by its punctuation, before
  // anything is parsed: such a reply has limits of its own.
  std::optional<std::vector<Part>> members;
  std::optional<std::string> id;
  const std::string* rowsMember = nullptr;
  if (out.large && rowsWanted) {
    members = partsOf(text, true);
    if (members) id = requestIdOf(text, *members);
    if (id) rowsMember = rowsWanted(*id);
    // A refusal or an error carries no list: it is parsed whole.
    const Part* list = rowsMember ? lastWithKey(*members, *rowsMember) : nullptr;
    if (!list || text[list->begin] != '[') rowsMember = nullptr;
  }
  const bool rows = rowsMember != nullptr;
  auto refuse = [&](std::string problem) {
    out.problem = std::move(problem);
    if (!members) {
      members = partsOf(text, true);
      if (members) id = requestIdOf(text, *members);
    }
    if (id) out.refusedRequest = *id;
    return out;
  };
  const json::JsonShape shape = json::scanJsonShape(text, kMaxFrameDepth, rows ? kMaxRowsValues : kMaxWholeValues);
  if (shape.tooDeep) return refuse("frame dropped: nested too deep");
  if (shape.tooManyValues) return refuse("frame dropped: too many values");
  if (!rows && text.size() > maxWholeBytes) return refuse("frame dropped: larger than the link accepts");
  if (rows) {
    if (splitRows(text, *members, *rowsMember, std::move(keep), out)) {
      out.cost = text.size() + out.rows->size() * sizeof(JsonRows::Span);
      return out;
    }
    // Only a text that is not JSON, or a row over the cap, fails to split;
    // parsed whole it would fail or cost what the cap is there to prevent.
    return refuse(Json::accept(text.begin(), text.end()) ? "frame dropped: too many values"
                                                         : "Failed to parse message: not JSON");
  }
  std::optional<Json> parsed;
  try {
    parsed = json::parse(text);
  } catch (const std::exception&) {
  }
  if (!parsed) {
    out.problem = "Failed to parse message: not JSON";
  } else if (!parsed->is_object()) {
    out.problem = "Failed to parse message: not a JSON object";
  } else {
    out.value = std::move(parsed);
    out.cost = std::max(text.size(), valuesIn(*out.value) * kBytesPerParsedValue);
  }
  return out;
}

// Everything below but the constructor, the destructor and the public
// calls runs on the socket thread.
struct Socket {
  SocketThread::State* state;
  std::uint64_t id;
  std::shared_ptr<Relay> relay;
  std::uint64_t maxIncoming;
  std::uint64_t maxRows;
  SoupWebsocketConnection* conn = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::vector<std::string> queued;
  // The lists that requests want as rows, by request id, with what the
  // socket had received of unfinished messages when last asked.
  struct Wanted {
    std::string member;
    std::uint64_t partialSeen = 0;
    std::uint64_t messagesSeen = 0;
  };
  std::unordered_map<std::string, Wanted> rowsWanted;
  // The TCP socket underneath, for the count of bytes it received; and the
  // bytes of whole messages (with their frame headers) read from it.
  GSocket* tcp = nullptr;
  std::uint64_t bytesHanded = 0;
  std::uint64_t messagesHanded = 0;
  std::vector<gulong> handlers;
  bool released = false;
  bool lostTold = false;
  // The far end sent a message over the limit (the socket then closes).
  bool tooLarge = false;
  std::optional<Endpoint> localEnd;
  std::optional<Endpoint> remoteEnd;

  Socket(SocketThread::State* s, std::uint64_t i, std::shared_ptr<Relay> r, std::uint64_t max, std::uint64_t rows)
      : state(s), id(i), relay(std::move(r)), maxIncoming(max), maxRows(std::max(max, rows)) {}

  // The larger limit holds only while a reply read as rows is awaited.
  void updateLimit() {
    if (conn) soup_websocket_connection_set_max_incoming_payload_size(conn, rowsWanted.empty() ? maxIncoming : maxRows);
  }
  ~Socket() {
    g_object_unref(cancellable);
    if (tcp) g_object_unref(tcp);
  }

  // Bytes the kernel has received on the connection, handshake included.
  std::uint64_t received() const {
    if (!tcp || g_socket_is_closed(tcp)) return 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(g_socket_get_fd(tcp), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
    return info.tcpi_bytes_received;
  }
  // Bytes received of messages not read whole yet: the one on its way.
  std::uint64_t partial() const {
    const std::uint64_t in = received();
    return in > bytesHanded ? in - bytesHanded : 0;
  }
  void handed(std::size_t payload) {
    // A server's frame header: two bytes, and two or eight more for a
    // longer payload's length.
    bytesHanded += payload + 2 + (payload >= 65536 ? 8 : payload >= 126 ? 2 : 0);
    ++messagesHanded;
  }
  void want(std::string id, std::string member) {
    rowsWanted[std::move(id)] = Wanted{std::move(member), partial(), messagesHanded};
    updateLimit();
  }
  // Whether the message on its way grew since the last question. When
  // whole messages came in between, the one now on its way counts only
  // once it is long: small events keep coming while a list is awaited.
  bool moved(const std::string& id) {
    auto it = rowsWanted.find(id);
    if (it == rowsWanted.end()) return false;
    const std::uint64_t now = partial();
    const bool grew = messagesHanded == it->second.messagesSeen ? now > it->second.partialSeen : now >= kLargeFrameBytes;
    it->second.partialSeen = now;
    it->second.messagesSeen = messagesHanded;
    return grew;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

struct SocketThread::State {
  GMainContext* ioContext = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ioContext, FALSE);
  GThread* thread = nullptr;
  std::shared_ptr<Mailbox> toThread = std::make_shared<Mailbox>(ioContext, SIZE_MAX);
  std::shared_ptr<Mailbox> toMain;
  std::shared_ptr<Flow> flow = std::make_shared<Flow>();
  std::uint64_t lastId = 0;                                     // main loop only
  std::unordered_map<std::uint64_t, std::shared_ptr<Relay>> relays; // main loop only
  SoupSession* session = nullptr;                                // socket thread only
  std::unordered_map<std::uint64_t, std::shared_ptr<Socket>> sockets;
  // Connections closed on our side, kept until their closing handshake ends
  // (dropping the last reference earlier would cut it).
  std::unordered_set<SoupWebsocketConnection*> closing;

  State() {
    GMainContext* main = g_main_context_ref_thread_default();
    toMain = std::make_shared<Mailbox>(main, kMessagesPerTurn);
    g_main_context_unref(main);
  }
  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(ioContext);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void tell(Socket& s, SocketNews news, std::size_t bytes = 0) {
    if (bytes) {
      std::lock_guard lock(flow->mutex);
      flow->waitingBytes += bytes;
    }
    toMain->post([relay = s.relay, flow = flow, news = std::move(news), bytes]() mutable {
      if (bytes) {
        {
          std::lock_guard lock(flow->mutex);
          flow->waitingBytes -= bytes;
        }
        flow->room.notify_all();
      }
      if (!relay->closed) {
        relay->sink(std::move(news));
      } else if (news.kind == SocketNews::Kind::frame && news.frame.large) {
        // A closed link's backlog is let go of where it was parsed: off
        // the main loop.
        releaseOnWorker(std::move(news.frame));
      }
    });
  }

  bool stopping() {
    std::lock_guard lock(flow->mutex);
    return flow->stopping;
  }

  void waitForRoom() {
    std::unique_lock lock(flow->mutex);
    flow->room.wait(lock, [&] { return flow->waitingBytes <= kMaxWaitingBytes || flow->stopping; });
  }

  // Dropped after the current signal emission has unwound.
  void releaseSoon(SoupWebsocketConnection* conn) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, conn, g_object_unref);
    g_source_attach(idle, ioContext);
    g_source_unref(idle);
  }

  static void onClosedRelease(SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<State*>(data);
    g_signal_handlers_disconnect_by_data(conn, self);
    if (self->closing.erase(conn)) self->releaseSoon(conn);
  }

  void closeAndRelease(SoupWebsocketConnection* conn) {
    if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_CLOSED) {
      releaseSoon(conn);
    } else {
      closing.insert(conn);
      g_signal_connect(conn, "closed", G_CALLBACK(&State::onClosedRelease), this);
    }
  }

  static void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer data) {
    if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(stream)) return;
    auto s = static_cast<std::weak_ptr<Socket>*>(data)->lock();
    if (!s) return;
    auto* connection = G_SOCKET_CONNECTION(stream);
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    s->localEnd = endpointOf(local);
    s->remoteEnd = endpointOf(remote);
    if (s->tcp) g_object_unref(s->tcp);
    s->tcp = G_SOCKET(g_object_ref(g_socket_connection_get_socket(connection)));
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }

  static void freeWeakSocket(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Socket>*>(data); }

  static void onMessage(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* s = static_cast<Socket*>(data);
    State* self = s->state;
    // A back end that writes faster than frames are read keeps libsoup
    // reading in one dispatch until the connection closes: when the link
    // is going, close it here rather than parse what nobody will take.
    if (self->stopping()) {
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      }
      return;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    s->handed(size);
    SocketNews news;
    news.kind = SocketNews::Kind::frame;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
      news.frame.problem = "Failed to parse message: binary frame";
    } else if (s->rowsWanted.empty()) {
      // The limit may have been raised for a reply read as rows while this
      // message was on its way.
      news.frame = decodeFrame(std::string_view(bytes ? bytes : "", size), {}, nullptr, s->maxIncoming);
    } else {
      // Rows read the message where it lies: a copy of a long list would
      // stand beside it until the rows were read.
      std::shared_ptr<const void> keep(g_bytes_ref(message), [](const void* b) {
        g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b)));
      });
      news.frame = decodeFrame(
          std::string_view(bytes ? bytes : "", size),
          [s](const std::string& id) {
            auto it = s->rowsWanted.find(id);
            return it == s->rowsWanted.end() ? nullptr : &it->second.member;
          },
          std::move(keep), s->maxIncoming);
      // The reply stays wanted as rows until the main loop forgets it: the
      // same reply sent again must not close the link as too large.
    }
    // Charged with what it holds parsed, not with its text: two million
    // empty texts are six megabytes of frame and over a hundred parsed.
    const std::size_t cost = std::max<std::size_t>(news.frame.cost, 1);
    self->tell(*s, std::move(news), cost);
    self->waitForRoom();
    // For the same reason, what the main loop asked for (requests to send,
    // a socket to close) is done between messages, not after the flood: it
    // may close this socket, so nothing of it is touched after.
    self->toThread->runPending();
  }

  static void onLost(Socket* s) {
    if (s->lostTold) return;
    s->lostTold = true;
    SocketNews news;
    news.kind = SocketNews::Kind::lost;
    news.tooLarge = s->tooLarge;
    if (s->tooLarge) {
      for (const auto& [id, member] : s->rowsWanted) news.refusedRequests.push_back(id);
    }
    s->state->tell(*s, std::move(news));
  }
  static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* s = static_cast<Socket*>(data);
    if (g_error_matches(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_CLOSE_TOO_BIG)) s->tooLarge = true;
    onLost(s);
  }
  static void onClosed(SoupWebsocketConnection*, gpointer data) { onLost(static_cast<Socket*>(data)); }

  static void onHandshake(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<std::shared_ptr<Socket>> holder(static_cast<std::shared_ptr<Socket>*>(data));
    Socket& s = **holder;
    State* self = s.state;
    GError* error = nullptr;
    SoupWebsocketConnection* conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, &error);
    if (!conn) {
      SocketNews news;
      news.kind = SocketNews::Kind::failed;
      news.errorDomain = error ? error->domain : 0;
      news.errorCode = error ? error->code : 0;
      news.errorMessage = error && error->message ? error->message : "WebSocket handshake failed";
      if (error) g_error_free(error);
      if (!s.released) self->tell(s, std::move(news));
      return;
    }
    if (s.released) {
      self->closeAndRelease(conn);
      return;
    }
    s.conn = conn;
    // What the handshake's answer took is no message's.
    s.bytesHanded = s.received();
    s.updateLimit();
    s.handlers.push_back(g_signal_connect(conn, "message", G_CALLBACK(&State::onMessage), &s));
    s.handlers.push_back(g_signal_connect(conn, "error", G_CALLBACK(&State::onError), &s));
    s.handlers.push_back(g_signal_connect(conn, "closed", G_CALLBACK(&State::onClosed), &s));
    for (const auto& text : s.queued) soup_websocket_connection_send_text(conn, text.c_str());
    s.queued.clear();
    SocketNews news;
    news.kind = SocketNews::Kind::opened;
    news.localEnd = s.localEnd;
    news.remoteEnd = s.remoteEnd;
    self->tell(s, std::move(news));
  }

  void open(const std::shared_ptr<Socket>& s, SoupMessage* msg) {
    sockets[s->id] = s;
    g_signal_connect_data(msg, "network-event", G_CALLBACK(&State::onNetworkEvent), new std::weak_ptr<Socket>(s),
                          &State::freeWeakSocket, GConnectFlags(0));
    soup_session_websocket_connect_async(session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, s->cancellable,
                                         &State::onHandshake, new std::shared_ptr<Socket>(s));
  }

  void send(std::uint64_t id, std::string text, std::string rowsId, std::string rowsMember) {
    auto it = sockets.find(id);
    if (it == sockets.end()) return;
    Socket& s = *it->second;
    if (!rowsId.empty()) s.want(std::move(rowsId), std::move(rowsMember));
    if (!s.conn) {
      s.queued.push_back(std::move(text));
    } else if (soup_websocket_connection_get_state(s.conn) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(s.conn, text.c_str());
    }
  }

  void close(std::uint64_t id) {
    auto it = sockets.find(id);
    if (it == sockets.end()) return;
    std::shared_ptr<Socket> s = std::move(it->second);
    sockets.erase(it);
    s->released = true;
    g_cancellable_cancel(s->cancellable);
    s->queued.clear();
    if (s->conn) {
      for (gulong h : s->handlers) g_signal_handler_disconnect(s->conn, h);
      s->handlers.clear();
      closeAndRelease(std::exchange(s->conn, nullptr));
    }
  }

  static gpointer run(gpointer data) {
    auto* self = static_cast<State*>(data);
    g_main_context_push_thread_default(self->ioContext);
    self->session = soup_session_new();
    // The link only ever talks to the loopback port: no proxy may sit in
    // between, and compressing frames there only costs time.
    soup_session_set_proxy_resolver(self->session, nullptr);
    soup_session_remove_feature_by_type(self->session, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    g_object_set(self->session, "timeout", 0u, "idle-timeout", 0u, nullptr);
    g_main_loop_run(self->loop);

    while (!self->sockets.empty()) self->close(self->sockets.begin()->first);
    for (auto* conn : self->closing) {
      g_signal_handlers_disconnect_by_data(conn, self);
      g_object_unref(conn);
    }
    self->closing.clear();
    g_object_unref(self->session);
    // Cancelled handshakes hand back what they hold.
    while (g_main_context_iteration(self->ioContext, FALSE)) {
    }
    g_main_context_pop_thread_default(self->ioContext);
    return nullptr;
  }
};

SocketThread::SocketThread() : state_(std::make_shared<State>()) {
  state_->thread = g_thread_new("quarn-link", &State::run, state_.get());
}

SocketThread::~SocketThread() {
  State* st = state_.get();
  {
    std::lock_guard lock(st->flow->mutex);
    st->flow->stopping = true;
  }
  st->flow->room.notify_all();
  for (auto& [id, relay] : st->relays) relay->closed = true;
  st->toThread->post([st]() { g_main_loop_quit(st->loop); });
  g_thread_join(st->thread);
  // Messages the main loop never took may be hundreds of megabytes of
  // parsed values: freeing them here held a closing window for seconds.
  auto backlog = st->toMain->takeAll();
  if (!backlog.empty()) releaseOnWorker(std::move(backlog));
}

std::uint64_t SocketThread::open(const std::string& url, std::uint64_t maxIncomingBytes, std::uint64_t maxRowsBytes,
                                 Sink sink) {
  SoupMessage* raw = soup_message_new("GET", url.c_str());
  if (!raw) return 0;
  std::shared_ptr<SoupMessage> msg(raw, [](SoupMessage* m) { g_object_unref(m); });
  State* st = state_.get();
  const std::uint64_t id = ++st->lastId;
  auto relay = std::make_shared<Relay>();
  relay->sink = std::move(sink);
  st->relays[id] = relay;
  auto socket = std::make_shared<Socket>(st, id, std::move(relay), maxIncomingBytes, maxRowsBytes);
  st->toThread->post([st, socket = std::move(socket), msg = std::move(msg)]() { st->open(socket, msg.get()); });
  return id;
}

void SocketThread::send(std::uint64_t socket, std::string text, std::string rowsId, std::string rowsMember) {
  State* st = state_.get();
  st->toThread->post([st, socket, text = std::move(text), rowsId = std::move(rowsId),
                      rowsMember = std::move(rowsMember)]() mutable {
    st->send(socket, std::move(text), std::move(rowsId), std::move(rowsMember));
  });
}

void SocketThread::forgetRows(std::uint64_t socket, std::string rowsId) {
  State* st = state_.get();
  st->toThread->post([st, socket, rowsId = std::move(rowsId)]() {
    if (auto it = st->sockets.find(socket); it != st->sockets.end()) {
      it->second->rowsWanted.erase(rowsId);
      it->second->updateLimit();
    }
  });
}

void SocketThread::askProgress(std::uint64_t socket, std::string rowsId) {
  State* st = state_.get();
  st->toThread->post([st, socket, rowsId = std::move(rowsId)]() mutable {
    auto it = st->sockets.find(socket);
    if (it == st->sockets.end()) return;
    SocketNews news;
    news.kind = SocketNews::Kind::progress;
    news.moved = it->second->moved(rowsId);
    news.request = std::move(rowsId);
    st->tell(*it->second, std::move(news));
  });
}

void SocketThread::close(std::uint64_t socket) {
  State* st = state_.get();
  auto it = st->relays.find(socket);
  if (it == st->relays.end()) return;
  it->second->closed = true;
  st->relays.erase(it);
  st->toThread->post([st, socket]() { st->close(socket); });
}

} // namespace quarn::link
