// The state store's hot paths against the JSON parse they start from,
// measured in the same run:
//  - 10,000 pushed events of mixed kinds: parsing the frames alone, parsing
//    and dispatching them to the store, and the same through the link's
//    event broadcast (the way they really arrive);
//  - one status poll with a 200-interface status map: parsing the reply
//    alone, and parsing and applying it (change test against the previous
//    map, roster, mesh health, peer links, poll tick) to a store with 50
//    contacts.
// Target: dispatch and apply cost under 2x the parse cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <glib.h>

#include "bench/figures.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "bench/bench_support.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

// ---------------------------------------------------------------- allocation count

namespace {
// Counts the calls to the plain operator new below, from any thread. Relaxed order is enough
// because nothing but the number itself is read. Memory that C libraries take straight from malloc
// is not included.
std::atomic<std::uint64_t> gAllocations{0};
}

// g++ cannot see that these two pair up through malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // The default array form of new calls this one, so arrays are counted too. A request for 0 bytes
  // becomes 1, because new must return a non-null pointer and malloc(0) may not.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quarn {
// Calls the store's own handlers directly, so the measured work leaves out the link and its event
// stream.
class QuarnProviderTestAccess {
public:
  static void onEvent(QuarnProvider& s, const Json& e) { s._onEvent(e); }
  static void applyStatus(QuarnProvider& s, Json reply) { s._applyNetworkStatus(std::move(reply)); }
  static void setPeers(QuarnProvider& s, std::vector<PeerPtr> peers) {
    s.peers_ = std::move(peers);
    s._reindexPeers();
  }
};
} // namespace quarn

namespace {

using quarn::Json;
using Access = quarn::QuarnProviderTestAccess;

constexpr int kEvents = 10'000;
constexpr int kInterfaces = 200;

struct Result {
  double nsPerItem = 0;
  double allocsPerItem = 0;
};

// Filled by measure() and read by main once the benchmarks have run. The library may call a
// benchmark several times while it looks for an iteration count; each call overwrites the entry,
// so the last one stands.
std::map<std::string, Result>& results() {
  static std::map<std::string, Result> r;
  return r;
}

// Runs whatever is ready on the default main context without waiting, and returns when nothing is
// left.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A store with no back end: its link never connects (the reconnect waits
// on a clock that does not move), so nothing but the measured work runs.
struct Store {
  // The store is given pointers to the clock and the preferences, so both are declared before it
  // and outlive it.
  quarn::FakeClock clock;
  quarn::MemoryPreferences prefs;
  std::unique_ptr<quarn::QuarnProvider> store;
  int notified = 0;
  quarn::Subscription sub;

  Store() {
    quarn::QuarnProviderDeps d;
    d.link.port = 1; // nothing listens there
    d.link.tokenPath = []() -> std::optional<std::string> { return std::nullopt; };
    d.clock = &clock;
    d.preferences = &prefs;
    d.host.hasBundledBackend = [] { return false; };
    store = std::make_unique<quarn::QuarnProvider>(std::move(d));
    // Counts notifications for the check at the end of BM_PollParseAndApply.
    sub = store->addListener([this] { ++notified; });
    // Lets work queued by the construction run now rather than inside the first measured pass.
    drain();
  }
  ~Store() {
    // The listener goes first, so tearing down the store cannot call into this object. The drain
    // then runs what the store left queued while the clock and preferences still exist.
    sub.cancel();
    store.reset();
    drain();
  }
};

// 32 hex digits and the closing null fill the 33 bytes exactly. The 1 added keeps peer 0 from
// getting an all-zero hash. Events and contacts both use this function, so equal indexes mean the
// same peer.
std::string hash(int i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", i + 1);
  return buf;
}

// Kinds that change state without starting fetches (a fetch on a store
// without a link would only measure the link's refusal and its log line).
std::vector<std::string> eventTexts() {
  std::vector<std::string> out;
  out.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    Json e = Json::object();
    // Eight kinds in turn, 1,250 of each in 10,000 events.
    switch (i % 8) {
    case 0:
      e["event"] = "mesh_health";
      // Only multiples of 8 come here, so this alternates: 0 and 16 are degraded, 8 and 24 ok.
      // Each one therefore differs from the mesh_health event before it.
      e["status"] = i % 16 ? "ok" : "degraded";
      e["reasons"] = Json::array({"no_path", "radio_busy"});
      break;
    case 1:
      e["event"] = "device_identity_ready";
      e["device_hash"] = hash(i % 3);
      break;
    case 2:
      e["event"] = "group_recipient_status";
      e["message_id"] = "msg-" + std::to_string(i % 100);
      e["member"] = hash(i % 7);
      e["status"] = "delivered";
      e["rtt"] = 1.25;
      break;
    case 3:
      e["event"] = "peer_presence_changed";
      // Below 50, so it names one of the peers from contacts() once those are set.
      e["destination_hash"] = hash(i % 50);
      e["presence"] = i % 3;
      e["last_live_seen"] = "2023-11-14T22:13:00Z";
      break;
    case 4:
      e["event"] = "stamp_slow";
      e["message_id"] = "stamp-" + std::to_string(i);
      e["peer_hash"] = hash(i % 50);
      e["waiting_secs"] = 42;
      break;
    case 5:
      e["event"] = "stamp_slow_resolved";
      // Names the stamp_slow event just before it: event 5 resolves "stamp-4". Each wait is thus
      // closed at once and none are left open at the end of a pass.
      e["message_id"] = "stamp-" + std::to_string(i - 1);
      break;
    case 6:
      e["event"] = "new_message";
      break;
    default:
      e["event"] = "telemetry_sample";
      e["values"] = Json::array({1, 2, 3});
      break;
    }
    out.push_back(e.dump());
  }
  return out;
}

std::vector<quarn::PeerPtr> contacts() {
  std::vector<quarn::PeerPtr> peers;
  // A fixed time, 22:13:20 UTC on the day used in the rows, so each contact was last seen 20
  // seconds earlier however long after that the benchmark is run.
  const quarn::DateTime now = quarn::DateTime::fromMillis(1'700'000'000'000);
  for (int i = 0; i < 50; ++i) {
    Json row = Json::object();
    row["destination_hash"] = hash(i);
    row["display_name"] = "Peer " + std::to_string(i);
    row["is_contact"] = true;
    row["has_path"] = true;
    row["presence"] = 2;
    row["last_live_seen"] = "2023-11-14T22:13:00Z";
    peers.push_back(std::make_shared<const quarn::Peer>(quarn::Peer::fromJson(row, now)));
  }
  return peers;
}

// A status map as a busy node reports it; `round` moves only the volatile
// keys, so the change test walks the whole map and finds no change.
std::string statusText(int round) {
  // Rounds 1 and 2 differ in row 5 by tx_bytes 1005 and 2005, rssi -91 and -92, snr 5.5 and 6.5,
  // and battery 79 and 78. A key added here that depends on the round must be one the store's
  // change test ignores, or the poll benchmark reports an error.
  Json s = Json::object();
  s["event"] = "network_status";
  s["request_id"] = "req_" + std::to_string(round);
  s["versions"] = {{"rns", "0.9.2"}, {"lxmf", "0.7.1"}, {"app", "1.1.0"}, {"os", "linux"}, {"python", "3.11"}};
  s["mesh_health"] = {{"status", "ok"}, {"reasons", Json::array()}};
  s["local_network"] = {{"state", "available"}};
  Json interfaces = Json::array();
  for (int i = 0; i < kInterfaces; ++i) {
    Json row = Json::object();
    row["name"] = "RNode " + std::to_string(i);
    row["type"] = "RNodeInterface";
    row["online"] = true;
    row["peers"] = i % 9;
    row["mode"] = "full";
    row["bitrate_str"] = "1.20 kbps";
    row["tx_bytes"] = 1000 * round + i;
    row["rx_bytes"] = 3000 * round + i;
    row["tx_str"] = std::to_string(round) + " KB";
    row["rx_str"] = std::to_string(3 * round) + " KB";
    row["background"] = "auto";
    row["enabled"] = true;
    row["is_disabled"] = false;
    row["rssi"] = -90 - round % 5;
    row["snr"] = 4.5 + round % 3;
    row["node"] = {{"detected", true}, {"firmware", "1.78"}, {"platform", "ESP32"}};
    row["telemetry"] = {{"battery", {{"state", "discharging"}, {"percent", 80 - round % 10}}},
                        {"airtime", {{"short", 1.5}, {"long", 0.7}}},
                        {"packets", {{"rx", 100 * round}, {"tx", 50 * round}}}};
    interfaces.push_back(std::move(row));
  }
  s["interfaces"] = std::move(interfaces);
  s["interface_errors"] = Json::array();
  s["transport_enabled"] = false;
  s["propagation_sync"] = {{"state", "syncing"}, {"progress", (round % 100) / 100.0}};
  s["roster"] = {{"enabled", true}, {"configured", true}, {"state", "ready"}, {"member_count", 12}};
  s["restore_session_paused"] = false;
  s["wipe_pending"] = false;
  s["startup_announce_pending"] = false;
  return s.dump();
}

template <typename Body>
void measure(benchmark::State& state, const std::string& key, int items, Body body) {
  // Times the body itself, as main needs the figures after the library has printed its own. Ten
  // iterations over 10,000 events taking 500 ms come to 500,000,000 / 100,000 = 5,000 ns per item.
  std::uint64_t allocs = 0;
  double ns = 0;
  for (auto _ : state) {
    // Read before the clock starts, and again after it stops, so reading the counter is not part
    // of the time.
    const auto a0 = gAllocations.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    body();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    allocs += gAllocations.load(std::memory_order_relaxed) - a0;
  }
  const double n = static_cast<double>(state.iterations()) * items;
  Result r{ns / n, static_cast<double>(allocs) / n};
  results()[key] = r;
  state.counters["ns_per_item"] = r.nsPerItem;
  state.counters["allocs_per_item"] = r.allocsPerItem;
}

void BM_EventsParseOnly(benchmark::State& state) {
  const auto texts = eventTexts();
  measure(state, "events/parse", kEvents, [&] {
    // Keeps the compiler from dropping a parse whose result is not used. The result is destroyed
    // within the pass, so the baseline includes freeing it, as the other benchmarks do.
    for (const auto& t : texts) benchmark::DoNotOptimize(quarn::json::parse(t));
  });
}

void BM_EventsParseAndDispatch(benchmark::State& state) {
  const auto texts = eventTexts();
  // One store serves all the passes of a call, so from the second pass on the events meet the
  // state that the first one left behind.
  Store s;
  Access::setPeers(*s.store, contacts());
  measure(state, "events/dispatch", kEvents, [&] {
    for (const auto& t : texts) {
      auto e = quarn::json::parse(t);
      Access::onEvent(*s.store, *e);
    }
  });
}

void BM_EventsThroughTheLinkBroadcast(benchmark::State& state) {
  const auto texts = eventTexts();
  Store s;
  Access::setPeers(*s.store, contacts());
  measure(state, "events/broadcast", kEvents, [&] {
    for (const auto& t : texts) s.store->ws().eventStream().add(*quarn::json::parse(t));
    // Inside the measured body, so deliveries still waiting on the main context count towards this
    // pass and do not spill into the next.
    drain();
  });
}

void BM_PollParseOnly(benchmark::State& state) {
  const std::string a = statusText(1), b = statusText(2);
  bool flip = false;
  measure(state, "poll/parse", 1, [&] {
    benchmark::DoNotOptimize(quarn::json::parse((flip = !flip) ? a : b));
  });
}

void BM_PollParseAndApply(benchmark::State& state) {
  const std::string a = statusText(1), b = statusText(2);
  Store s;
  Access::setPeers(*s.store, contacts());
  // Gives the change test a previous map to compare with, so that the first full apply is not
  // measured.
  Access::applyStatus(*s.store, *quarn::json::parse(a));
  // Round 1 is already applied, so the passes start with b and then alternate; each reply differs
  // from the one before it in its volatile keys.
  bool flip = false;
  // Taken after the first apply, which may well notify, so the check below covers only the
  // measured polls.
  const int heard = s.notified;
  measure(state, "poll/apply", 1, [&] {
    auto reply = quarn::json::parse((flip = !flip) ? b : a);
    Access::applyStatus(*s.store, std::move(*reply));
  });
  // Only volatile keys moved: nobody may have been told.
  if (s.notified != heard) state.SkipWithError("a poll without a change notified listeners");
}

BENCHMARK(BM_EventsParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsParseAndDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventsThroughTheLinkBroadcast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollParseAndApply)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  // Has to come first: the benchmarks it runs fill the results compared below.
  if (!quarn::bench::runQuietly(argc, argv, "quarn-store-bench-XXXXXX")) return 1;

  auto& r = results();
  // Prints nothing when either benchmark has no result, as when a filter left it out, or when the
  // base is not above zero. With a parse of 2,000 ns and 3,500 ns for the whole, the ratio is 1.75
  // and the added cost 0.75 times the parse.
  auto ratio = [&](const char* what, const std::string& base, const std::string& other) {
    auto b = r.find(base), o = r.find(other);
    if (b == r.end() || o == r.end() || b->second.nsPerItem <= 0) return;
    std::printf("%s: %.0f ns vs parse %.0f ns per item, ratio %.2f (added cost %.2fx parse); allocations %.1f vs "
                "%.1f\n",
                what, o->second.nsPerItem, b->second.nsPerItem, o->second.nsPerItem / b->second.nsPerItem,
                (o->second.nsPerItem - b->second.nsPerItem) / b->second.nsPerItem, o->second.allocsPerItem,
                b->second.allocsPerItem);
    quarn::bench::figure("store", std::string(what) + ", against the parse", o->second.nsPerItem / b->second.nsPerItem, 2);
  };
  ratio("events, parse + dispatch", "events/parse", "events/dispatch");
  ratio("events, through the link broadcast", "events/parse", "events/broadcast");
  ratio("status poll, parse + apply (200 interfaces)", "poll/parse", "poll/apply");
  return 0;
}
