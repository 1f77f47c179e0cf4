// The people and messaging hot paths against the JSON parse they start
// from, measured in the same run:
//  - a "get_peers" answer of 5,000 peers: parsing the text alone, and
//    parsing it and applying it to the store (read every peer, keep the
//    visible contacts, sort them, compare with the list held, reindex);
//  - the open conversation with 10,000 cached messages: a 50-message
//    refetch merged into it, and a 50-message older page put in front of
//    it, each against parsing the same answer alone.
// For each: time per run, and the peak of heap bytes in use during the run
// above what was in use before it, next to the size of the JSON text.
// Targets: under 2x the parse cost; memory under 2x the JSON text size.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <glib.h>

#include "bench/figures.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "bench/bench_support.hpp"
#include "bench/offline_store.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

// ---------------------------------------------------------------- heap accounting

namespace {
std::atomic<std::int64_t> gInUse{0};
std::atomic<std::int64_t> gPeak{0};

void noteAlloc(void* p) {
  const auto now = gInUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<std::int64_t>(malloc_usable_size(p));
  auto peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  noteAlloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  gInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace quarn {
class QuarnProviderTestAccess {
public:
  static void applyPeers(QuarnProvider& s, const Json& reply) { s._applyPeers(reply); }
  static void merge(QuarnProvider& s, const std::string& key, const Json& reply) { s._mergeMessages(key, reply); }
  static void olderPage(QuarnProvider& s, const std::string& key, const Json& reply) {
    const MessagePtr first = s._messagesByPeer.find(key)->front();
    s._applyOlderPage(key, first, reply);
  }
  // Drops the first n cached messages (so repeated prepends start alike).
  static void dropFront(QuarnProvider& s, const std::string& key, std::size_t n) {
    auto& list = *s._messagesByPeer.find(key);
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
  }
  static std::size_t cached(QuarnProvider& s, const std::string& key) { return s.getMessages(key).size(); }
};
} // namespace quarn

namespace {

using quarn::Json;
using Access = quarn::QuarnProviderTestAccess;

constexpr int kPeers = 5'000;
constexpr int kMessages = 10'000;
constexpr int kPage = 50;
const std::string kPeer = "0123456789abcdef0123456789abcdef";

struct Result {
  double ns = 0;
  double peakBytes = 0;
  std::size_t textBytes = 0;
};

std::map<std::string, Result>& results() {
  static std::map<std::string, Result> r;
  return r;
}

using Store = quarn::bench::OfflineStore;

std::string hash(int i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", i * 2654435761u);
  return buf;
}

std::string stamp(int second) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2023-11-14T%02d:%02d:%02dZ", 10 + second / 3600 % 12, second / 60 % 60,
                second % 60);
  return buf;
}

// A busy node's peer list; `round` moves every tenth peer's presence, so
// the store finds a changed list each time.
std::string peersText(int round) {
  static const char* kTypes[] = {"AutoInterface", "RNodeInterface", "TCPClientInterface", "BackboneInterface"};
  Json rows = Json::array();
  for (int i = 0; i < kPeers; ++i) {
    Json p = Json::object();
    p["destination_hash"] = hash(i);
    p["display_name"] = "Peer " + std::to_string(i % 1'200);
    p["last_seen"] = stamp(i);
    p["last_live_seen"] = stamp(i);
    p["presence"] = (i + (i % 10 == 0 ? round : 0)) % 3;
    p["via_interface"] = "Interface " + std::to_string(i % 4);
    p["via_interface_type"] = kTypes[i % 4];
    p["hops"] = i % 6;
    p["has_path"] = i % 7 != 0;
    p["is_transport"] = false;
    p["is_contact"] = i % 5 != 0;
    p["contact_hidden"] = false;
    p["contact_sources"] = Json::array({"announce"});
    p["network_hashes"] = Json::array({hash(i % 3)});
    p["gps_share_mode"] = "off";
    p["manually_added"] = 0;
    p["quarn_proto_version"] = 3;
    if (i % 9 == 0) p["local_name"] = "Friend " + std::to_string(i);
    rows.push_back(std::move(p));
  }
  Json reply = Json::object();
  reply["event"] = "peers";
  reply["peers"] = std::move(rows);
  reply["request_id"] = "req_1";
  return reply.dump();
}

Json message(int i) {
  Json m = Json::object();
  m["message_id"] = "m" + std::to_string(i);
  m["peer_hash"] = kPeer;
  m["direction"] = i % 2 ? "sent" : "received";
  m["content"] = "Message number " + std::to_string(i) + " on the ridge.";
  m["timestamp"] = "2024-05-01T00:00:00Z";
  // One second apart, from midnight on.
  char buf[40];
  std::snprintf(buf, sizeof buf, "2024-05-%02dT%02d:%02d:%02dZ", 1 + i / 86'400, i / 3600 % 24, i / 60 % 60, i % 60);
  m["timestamp"] = buf;
  m["status"] = "delivered";
  m["rtt"] = 1.25;
  m["delivery_mode"] = "standard";
  m["retry_count"] = 0;
  m["via_interface"] = "RNode LoRa";
  m["via_interface_type"] = "RNodeInterface";
  m["lxmf_hash"] = hash(i);
  m["reactions"] = Json::array();
  return m;
}

// Messages [from, to) as a "get_messages" answer.
std::string messagesText(int from, int to) {
  Json rows = Json::array();
  for (int i = from; i < to; ++i) rows.push_back(message(i));
  Json reply = Json::object();
  reply["event"] = "messages";
  reply["messages"] = std::move(rows);
  reply["request_id"] = "req_2";
  return reply.dump();
}

// Times body (after prepare, which is not measured) and records its peak of
// heap bytes above what was in use when it began.
void measure(benchmark::State& state, const std::string& key, std::size_t textBytes,
             const std::function<void()>& prepare, const std::function<void()>& body) {
  double ns = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    const auto base = gInUse.load(std::memory_order_relaxed);
    gPeak.store(base, std::memory_order_relaxed);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, gPeak.load(std::memory_order_relaxed) - base);
  }
  Result r{ns / static_cast<double>(state.iterations()), static_cast<double>(peak), textBytes};
  results()[key] = r;
  state.counters["peak_kb"] = r.peakBytes / 1024.0;
  state.counters["text_kb"] = static_cast<double>(textBytes) / 1024.0;
}

void BM_PeersParseOnly(benchmark::State& state) {
  const std::string text = peersText(1);
  measure(state, "peers/parse", text.size(), [] {}, [&] { benchmark::DoNotOptimize(quarn::json::parse(text)); });
}

void BM_PeersParseAndApply(benchmark::State& state) {
  const std::string a = peersText(1), b = peersText(2);
  Store s;
  // What the store keeps of the list, once the answer itself is gone.
  const auto before = gInUse.load(std::memory_order_relaxed);
  Access::applyPeers(*s.store, *quarn::json::parse(a));
  results()["peers/retained"] = Result{0, static_cast<double>(gInUse.load(std::memory_order_relaxed) - before), a.size()};
  bool flip = false;
  measure(state, "peers/apply", a.size(), [] {}, [&] {
    auto reply = quarn::json::parse((flip = !flip) ? b : a);
    Access::applyPeers(*s.store, *reply);
  });
  if (s.store->peers().size() != static_cast<std::size_t>(kPeers - kPeers / 5)) {
    state.SkipWithError("the store kept the wrong peers");
  }
}

void BM_MergeParseOnly(benchmark::State& state) {
  const std::string text = messagesText(kMessages - kPage, kMessages);
  measure(state, "merge/parse", text.size(), [] {}, [&] { benchmark::DoNotOptimize(quarn::json::parse(text)); });
}

void BM_MergeRefetch(benchmark::State& state) {
  // The newest 50 again, as after an incoming message or a status change.
  const std::string text = messagesText(kMessages - kPage, kMessages);
  Store s;
  // Only the thread on screen keeps a long history; one in the background
  // is cut to its newest page.
  s.store->setOpenThread(kPeer, std::nullopt);
  Access::merge(*s.store, kPeer, *quarn::json::parse(messagesText(0, kMessages)));
  measure(state, "merge/apply", text.size(), [] {}, [&] {
    auto reply = quarn::json::parse(text);
    Access::merge(*s.store, kPeer, *reply);
  });
  if (Access::cached(*s.store, kPeer) != static_cast<std::size_t>(kMessages)) {
    state.SkipWithError("the merge lost or duplicated messages");
  }
}

void BM_OlderPageParseOnly(benchmark::State& state) {
  const std::string text = messagesText(0, kPage);
  measure(state, "older/parse", text.size(), [] {}, [&] { benchmark::DoNotOptimize(quarn::json::parse(text)); });
}

void BM_OlderPagePrepend(benchmark::State& state) {
  const std::string text = messagesText(0, kPage);
  Store s;
  s.store->setOpenThread(kPeer, std::nullopt);
  Access::merge(*s.store, kPeer, *quarn::json::parse(messagesText(kPage, kPage + kMessages)));
  bool first = true;
  measure(
      state, "older/apply", text.size(),
      [&] {
        if (!first) Access::dropFront(*s.store, kPeer, kPage);
        first = false;
      },
      [&] {
        auto reply = quarn::json::parse(text);
        Access::olderPage(*s.store, kPeer, *reply);
      });
  if (Access::cached(*s.store, kPeer) != static_cast<std::size_t>(kMessages + kPage)) {
    state.SkipWithError("the page was not put in front");
  }
}

BENCHMARK(BM_PeersParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeersParseAndApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeRefetch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPageParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPagePrepend)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  if (!quarn::bench::runQuietly(argc, argv, "quarn-people-bench-XXXXXX")) return 1;

  auto& r = results();
  auto report = [&](const char* what, const std::string& parse, const std::string& apply) {
    auto p = r.find(parse), a = r.find(apply);
    if (p == r.end() || a == r.end() || p->second.ns <= 0) return;
    const double text = static_cast<double>(a->second.textBytes);
    std::printf("%s: %.0f us vs parse alone %.0f us, ratio %.2f; peak heap %.0f KB vs parse alone %.0f KB "
                "(%.2fx / %.2fx the %.0f KB of JSON text)\n",
                what, a->second.ns / 1000, p->second.ns / 1000, a->second.ns / p->second.ns,
                a->second.peakBytes / 1024, p->second.peakBytes / 1024, a->second.peakBytes / text,
                p->second.peakBytes / text, text / 1024);
    quarn::bench::figure("people", std::string(what) + ", against the parse alone", a->second.ns / p->second.ns, 2);
    quarn::bench::figure("people", std::string(what) + ", peak heap against the JSON text", a->second.peakBytes / text,
                         2);
  };
  report("get_peers, 5,000 peers: parse + apply", "peers/parse", "peers/apply");
  if (auto kept = r.find("peers/retained"); kept != r.end()) {
    std::printf("get_peers, 5,000 peers: the store keeps %.0f KB for its 4,000 contacts (%.2fx the JSON text)\n",
                kept->second.peakBytes / 1024, kept->second.peakBytes / static_cast<double>(kept->second.textBytes));
  }
  report("10,000-message conversation, 50-message refetch merged", "merge/parse", "merge/apply");
  report("10,000-message conversation, 50-message older page in front", "older/parse", "older/apply");
  return 0;
}
