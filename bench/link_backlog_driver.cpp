// The link's backlog while the main loop is held, and what closing the link
// then costs. A back end in a child process floods the client with frames
// as fast as they are taken (tests/support/flood_backend.hpp). The client's
// main loop is held (as a long layout or a stalled disk would hold it),
// then runs, then is held again and the link is closed with its backlog
// still waiting. Resident memory is sampled throughout.
//
//   quarn_bench_link_backlog [--values N] [--hold SECONDS]
//
// --values: empty strings per frame (default 499,990: the costliest frame
// still parsed whole; 2,000,000 is the frame of a hostile back end, over
// that cap, which is refused unparsed). --hold: seconds the loop is held
// (default 15).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <glib.h>
#include <glib/gstdio.h>

#include "bench/figures.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "tests/support/flood_backend.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

std::size_t residentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

quarn::Task<void> flagWhenDone(quarn::Task<void> t, bool* done) {
  co_await std::move(t);
  *done = true;
}

// Runs the main loop for `seconds`; the longest single turn, in seconds.
double runLoop(double seconds) {
  const auto t0 = Steady::now();
  double longest = 0;
  while (secondsSince(t0) < seconds) {
    const auto turn = Steady::now();
    g_main_context_iteration(nullptr, FALSE);
    longest = std::max(longest, secondsSince(turn));
    std::this_thread::yield();
  }
  return longest;
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace

int main(int argc, char** argv) {
  std::size_t values = 499'990;
  double hold = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--values") == 0) values = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--hold") == 0) hold = std::strtod(argv[i + 1], nullptr);
  }

  std::string flood = "{\"event\":\"bench_flood\",\"data\":[";
  flood.reserve(flood.size() + values * 3 + 2);
  for (std::size_t i = 0; i < values; ++i) flood += i ? ",\"\"" : "\"\"";
  flood += "]}";
  quarn::test::FloodBackend backend(std::move(flood));
  if (!backend.port()) {
    std::fprintf(stderr, "cannot listen\n");
    return 1;
  }
  // In a process of its own: what it queues is not the client's memory.
  const pid_t child = fork();
  if (child == 0) {
    backend.serve();
    _exit(0);
  }

  gchar* dir = g_dir_make_tmp("quarn-backlog-XXXXXX", nullptr);
  const std::string tokenFile = std::string(dir) + "/ws_token";
  g_file_set_contents(tokenFile.c_str(), "bench-token", -1, nullptr);

  std::atomic<std::size_t> peak{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const std::size_t now = residentBytes();
      std::size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  quarn::WebSocketServiceConfig c;
  c.port = backend.port();
  c.tokenPath = [tokenFile]() -> std::optional<std::string> { return tokenFile; };
  auto service = std::make_unique<quarn::WebSocketService>(c);
  std::size_t events = 0;
  auto sub = service->eventStream().listen([&events](const quarn::Json&) { ++events; });
  bool connected = false;
  quarn::spawn(flagWhenDone(service->connect(), &connected));
  while (!connected) g_main_context_iteration(nullptr, TRUE);
  if (service->state() != quarn::WsConnectionState::connected) {
    std::fprintf(stderr, "the link did not connect\n");
    kill(child, SIGKILL);
    return 1;
  }
  const std::size_t base = residentBytes();
  std::printf("frame: %zu empty strings (%.1f MB of text); resident at connect %.0f MB\n", values,
              mb(values * 3 + 32), mb(base));

  // The loop is held: only the link's own thread reads.
  peak = 0;
  std::this_thread::sleep_for(std::chrono::duration<double>(hold));
  std::printf("held %.0f s: peak resident %.0f MB (now %.0f MB)\n", hold, mb(peak), mb(residentBytes()));
  const double heldPeak = mb(peak);

  peak = 0;
  const double longest = runLoop(5);
  std::printf("ran 5 s: %zu events, longest turn %.0f ms, peak resident %.0f MB\n", events, longest * 1000,
              mb(peak));

  // Held again, then the link closed with its backlog waiting.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto closing = Steady::now();
  service.reset();
  const double closeCall = secondsSince(closing);
  const double afterClose = runLoop(2);
  std::printf("closed with a backlog: the close held the loop %.0f ms, then its longest turn %.0f ms\n",
              closeCall * 1000, afterClose * 1000);
  const std::string frame = " (" + std::to_string(values) + " values a frame)";
  quarn::bench::figure("link_backlog", "peak resident memory, main loop held" + frame, heldPeak, 500, "%.0f", " MB");
  quarn::bench::figure("link_backlog", "close with a backlog, main loop held" + frame, closeCall * 1000, 1000, "%.0f",
                       " ms");

  sampling = false;
  sampler.join();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  g_remove(tokenFile.c_str());
  g_rmdir(dir);
  g_free(dir);
  std::printf("from the close to the end of main: %.2f s\n", secondsSince(closing));
  return 0;
}
