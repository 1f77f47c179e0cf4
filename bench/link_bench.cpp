// Request round trips of the link, compared with a bare libsoup WebSocket
// exchange of the same frames measured in the same run: a small request
// answered by a small reply, and by one with 1.5 MB of data. Also the
// longest turn of the main loop while a reply comes in. The link runs
// once against the bare server (its own cost: envelope, request table,
// time-out timer, JSON decoding of the reply) and once against the
// in-process stand-in (end to end). Target: the link adds under 25 % to the
// bare exchange's latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include "bench/figures.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/paths.hpp"
#include "standin/standin_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLargeFrame = 1'500'000;

void iterateUntil(const bool& flag) {
  while (!flag) g_main_context_iteration(nullptr, TRUE);
}

struct Stats {
  double medianUs = 0;
  double p99Us = 0;
};

Stats summarise(std::vector<double>& samples) {
  Stats s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.medianUs = samples[samples.size() / 2];
  s.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return s;
}

std::map<std::string, Stats>& results() {
  static std::map<std::string, Stats> r;
  return r;
}

void report(benchmark::State& state, const std::string& key, std::vector<double>& samples) {
  Stats s = summarise(samples);
  state.counters["median_us"] = s.medianUs;
  state.counters["p99_us"] = s.p99Us;
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  results()[key] = s;
}

// Private folders made for one run; removed (one level deep) at exit.
std::vector<std::string>& madeFolders() {
  static std::vector<std::string> folders;
  return folders;
}

std::string tempHome() {
  gchar* p = g_dir_make_tmp("quarn-bench-XXXXXX", nullptr);
  std::string dir = p ? p : "";
  g_free(p);
  if (!dir.empty()) madeFolders().push_back(dir);
  return dir;
}

void removeMadeFolders() {
  for (const auto& dir : madeFolders()) {
    if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(d)) g_remove((dir + "/" + name).c_str());
      g_dir_close(d);
    }
    g_rmdir(dir.c_str());
  }
}

// ---------------------------------------------------------------- bare echo

// Frames shaped like a link request and its reply.
std::string requestFrame() {
  quarn::Json j = quarn::Json::object();
  j["action"] = "bench_echo";
  j["request_id"] = "req_0123abcd";
  return j.dump();
}

// The baseline server: plain libsoup, no JSON library. It answers every text
// frame with a fixed reply into which it copies the frame's request id (so
// the link can also run against it), and "authenticate" with
// "authenticated".
struct BareServer {
  std::string replyHead;
  std::string replyTail;
  SoupServer* server = nullptr;
  std::vector<SoupWebsocketConnection*> conns;
  int port = 0;

  explicit BareServer(std::size_t dataSize) {
    replyHead = "{\"event\":\"bench_echo\"";
    if (dataSize) replyHead += ",\"data\":\"" + std::string(dataSize, 'd') + "\"";
    replyHead += ",\"request_id\":\"";
    replyTail = "\"}";
    server = soup_server_new(nullptr, nullptr);
    soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
    soup_server_add_websocket_handler(
        server, "/", nullptr, nullptr,
        +[](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn, gpointer data) {
          auto* self = static_cast<BareServer*>(data);
          self->conns.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn)));
          soup_websocket_connection_set_max_incoming_payload_size(conn, 64u << 20);
          g_signal_connect(conn, "message", G_CALLBACK(&BareServer::onMessage), self);
        },
        this, nullptr);
    soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  ~BareServer() {
    for (auto* c : conns) g_object_unref(c);
    soup_server_disconnect(server);
    g_object_unref(server);
  }

  static void onMessage(SoupWebsocketConnection* conn, gint, GBytes* bytes, gpointer user) {
    auto* self = static_cast<BareServer*>(user);
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    std::string_view text(data, n);
    const std::string_view key = "\"request_id\":\"";
    auto at = text.find(key);
    std::string_view id = at == std::string_view::npos ? "" : text.substr(at + key.size(), 12);
    std::string reply;
    if (text.find("\"action\":\"authenticate\"") != std::string_view::npos) {
      reply = "{\"event\":\"authenticated\",\"request_id\":\"" + std::string(id) + "\"}";
    } else {
      reply.reserve(self->replyHead.size() + id.size() + self->replyTail.size());
      reply.append(self->replyHead).append(id).append(self->replyTail);
    }
    soup_websocket_connection_send_text(conn, reply.c_str());
  }
};

struct BareClient {
  SoupSession* session = nullptr;
  SoupWebsocketConnection* client = nullptr;
  bool received = false;

  explicit BareClient(int port) {
    session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    bool done = false;
    struct Ctx {
      BareClient* self;
      bool* done;
    } ctx{this, &done};
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          c->self->client = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
          *c->done = true;
        },
        &ctx);
    g_object_unref(msg);
    iterateUntil(done);
    soup_websocket_connection_set_max_incoming_payload_size(client, 64u << 20);
    g_signal_connect(client, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes*, gpointer data) {
                       static_cast<BareClient*>(data)->received = true;
                     }),
                     this);
  }

  ~BareClient() {
    soup_websocket_connection_close(client, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    g_object_unref(client);
    g_object_unref(session);
  }

  void roundTrip(const std::string& text) {
    received = false;
    soup_websocket_connection_send_text(client, text.c_str());
    iterateUntil(received);
  }
};

void BM_BareEcho(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  BareServer server(size);
  BareClient client(server.port);
  const std::string frame = requestFrame();
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    client.roundTrip(frame);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, "bare/" + std::to_string(size), samples);
}

// ---------------------------------------------------------------- the link

quarn::Task<void> flagWhenDone(quarn::Task<void> t, bool* done) {
  co_await std::move(t);
  *done = true;
}

quarn::Task<void> flagReply(quarn::Task<quarn::Json> t, bool* done, std::size_t* size) {
  quarn::Json r = co_await std::move(t);
  auto data = r.find("data");
  *size = data != r.end() ? data->get_ref<const std::string&>().size() : 0;
  *done = true;
}

// A WebSocketService connected to the given port with the given token file.
struct Link {
  std::unique_ptr<quarn::WebSocketService> service;

  Link(int port, std::string tokenFile) {
    quarn::WebSocketServiceConfig c;
    c.port = port;
    c.tokenPath = [tokenFile]() -> std::optional<std::string> { return tokenFile; };
    service = std::make_unique<quarn::WebSocketService>(c);
    bool done = false;
    quarn::spawn(flagWhenDone(service->connect(), &done));
    iterateUntil(done);
  }
  ~Link() {
    service.reset();
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  bool connected() const { return service->state() == quarn::WsConnectionState::connected; }
  std::size_t request() {
    bool done = false;
    std::size_t size = 0;
    quarn::spawn(flagReply(service->sendRequest("bench_echo"), &done, &size));
    iterateUntil(done);
    return size;
  }
};

void measureLink(benchmark::State& state, Link& link, const std::string& key) {
  if (!link.connected()) {
    state.SkipWithError("the link did not connect");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(link.request());
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, key, samples);
}

// A token file in a fresh private folder (the bare server takes any token).
std::string benchTokenFile() {
  const std::string tokenFile = tempHome() + "/ws_token";
  g_file_set_contents(tokenFile.c_str(), "bench-token", -1, nullptr);
  return tokenFile;
}

// The link against the bare server: what the link itself adds.
void BM_LinkOverBare(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  BareServer server(size);
  Link link(server.port, benchTokenFile());
  measureLink(state, link, "link/" + std::to_string(size));
}

// The link against the stand-in back end: end to end, with the stand-in's
// own JSON decoding, dispatch and encoding.
void BM_LinkToStandin(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  quarn::standin::StandinOptions o;
  o.home = tempHome();
  o.port = 0;
  quarn::standin::StandinServer server(o);
  server.start();
  const std::string filler(size, 'd');
  server.script("bench_echo", [filler](quarn::standin::StandinServer&,
                                       const quarn::standin::StandinRequest&) -> std::optional<quarn::Json> {
    quarn::Json r = quarn::Json::object();
    r["event"] = "bench_echo";
    if (!filler.empty()) r["data"] = filler;
    return r;
  });
  {
    Link link(server.port(), server.tokenFile());
    measureLink(state, link, "standin/" + std::to_string(size));
  }
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

// How long the main loop is held at a time while a reply comes in: the
// longest single turn of the loop (its sources dispatched without waiting)
// during one round trip through the link to the bare server. A reply parsed
// on the loop holds it for the whole parse.
void BM_LinkLongestLoopTurn(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  BareServer server(size);
  Link link(server.port, benchTokenFile());
  if (!link.connected()) {
    state.SkipWithError("the link did not connect");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    bool done = false;
    std::size_t got = 0;
    quarn::spawn(flagReply(link.service->sendRequest("bench_echo"), &done, &got));
    double longest = 0;
    while (!done) {
      auto t0 = Clock::now();
      g_main_context_iteration(nullptr, FALSE);
      longest = std::max(longest, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(got);
    samples.push_back(longest);
  }
  report(state, "turn/" + std::to_string(size), samples);
}

BENCHMARK(BM_BareEcho)->Arg(0)->Arg(kLargeFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkOverBare)->Arg(0)->Arg(kLargeFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkToStandin)->Arg(0)->Arg(kLargeFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkLongestLoopTurn)->Arg(0)->Arg(kLargeFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  // Keep the journal and anything else out of the user's real folder.
  std::string support = tempHome();
  quarn::paths::setAppSupportOverride(support);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeMadeFolders();

  auto& r = results();
  for (std::size_t size : {std::size_t{0}, kLargeFrame}) {
    auto bare = r.find("bare/" + std::to_string(size));
    if (bare == r.end() || bare->second.medianUs <= 0) continue;
    for (const char* kind : {"link", "standin"}) {
      auto other = r.find(std::string(kind) + "/" + std::to_string(size));
      if (other == r.end()) continue;
      std::printf("reply data %zu bytes: %s median %.1f us vs bare %.1f us, ratio %.2f; p99 %.1f vs %.1f us\n", size,
                  std::string(kind) == "link" ? "link over the bare server" : "link to the stand-in",
                  other->second.medianUs, bare->second.medianUs, other->second.medianUs / bare->second.medianUs,
                  other->second.p99Us, bare->second.p99Us);
      if (std::string(kind) == "link") {
        quarn::bench::figure("link", "round trip with " + std::to_string(size) + " bytes of reply data, against bare",
                             other->second.medianUs / bare->second.medianUs, 1.25);
      }
    }
  }
  for (std::size_t size : {std::size_t{0}, kLargeFrame}) {
    auto turn = r.find("turn/" + std::to_string(size));
    if (turn == r.end()) continue;
    std::printf("reply data %zu bytes: longest main-loop turn per round trip median %.1f us, p99 %.1f us\n", size,
                turn->second.medianUs, turn->second.p99Us);
  }
  return 0;
}
