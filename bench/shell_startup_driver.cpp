// Whole-process start-up driver for bench/shell_startup.sh. For each run it
// starts, alternately, the real program on a fresh profile that finished
// setup (so the start-up path ends in the shell) and the minimal gtkmm
// window, each under /usr/bin/time on the current X display. The program's
// time is taken from its start until its UI journal shows both the shell's
// first frame and a connected link to the bundled stand-in; the baseline's
// until the X server maps its window. Then each is ended with SIGTERM and
// its peak resident set size read.
//
//   quarn_bench_shell_startup <runs> <program> <baseline> <app-id>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "bench/x_driver.hpp"

namespace {

using namespace quarn::bench;

struct Sample {
  double readyMs = -1;
  long peakRssKb = -1;
};

// The first process whose parent is `parent` (the program under time).
pid_t childOf(pid_t parent) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = slurp(e.path() / "stat");
    const auto close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      return static_cast<pid_t>(std::atol(name.c_str()));
    }
  }
  return 0;
}

pid_t spawnTimed(const std::string& program, const std::string& rssFile, const std::vector<std::string>& extraEnv) {
  return spawnWith({"/usr/bin/time", "-f", "%M", "-o", rssFile, program}, extraEnv, true);
}

long finish(pid_t timer, pid_t program, const std::string& rssFile) {
  if (program) kill(program, SIGTERM);
  int status = 0;
  waitpid(timer, &status, 0);
  return takePeakRssKb(rssFile);
}

Sample measureProgram(const std::string& program, const std::string& appId) {
  Sample s;
  FreshProfile profile(appId, "/tmp/quarn-bench-shell-XXXXXX");
  if (!profile.ok()) return s;
  const std::string rssFile = profile.dir + "/rss";

  const auto start = Clock::now();
  pid_t timer = spawnTimed(program, rssFile, profile.env());
  if (!timer) return s;
  while (msSince(start) < 30'000) {
    if (shellConnected(slurp(profile.journal))) {
      s.readyMs = msSince(start);
      break;
    }
    usleep(2000);
  }
  if (s.readyMs < 0) std::fprintf(stderr, "%s: the shell did not connect within 30 s\n", program.c_str());
  usleep(300'000); // settle
  s.peakRssKb = finish(timer, childOf(timer), rssFile);
  usleep(200'000); // the stand-in leaves when its parent has gone
  return s;
}

Sample measureBaseline(Display* d, const std::string& baseline) {
  Sample s;
  const std::string rssFile = "/tmp/quarn-bench-baseline-rss-" + std::to_string(getpid());
  XSync(d, True);
  const auto start = Clock::now();
  pid_t timer = spawnTimed(baseline, rssFile, {});
  if (!timer) return s;
  const long pid = waitForMappedWindow(d, start, 30'000, 20, s.readyMs);
  usleep(300'000);
  s.peakRssKb = finish(timer, static_cast<pid_t>(pid), rssFile);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <runs> <program> <baseline> <app-id>\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  std::vector<double> progMs, baseMs, progKb, baseKb;
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      const bool prog = (i + which) % 2 == 0;
      const Sample s = prog ? measureProgram(argv[2], argv[4]) : measureBaseline(d, argv[3]);
      if (s.readyMs < 0 || s.peakRssKb < 0) continue;
      (prog ? progMs : baseMs).push_back(s.readyMs);
      (prog ? progKb : baseKb).push_back(static_cast<double>(s.peakRssKb));
    }
  }
  const double pm = median(progMs), bm = median(baseMs), pk = median(progKb), bk = median(baseKb);
  std::printf("runs: %zu program, %zu baseline (medians)\n", progMs.size(), baseMs.size());
  std::printf("start to shell drawn and connected: program %.1f ms; baseline window mapped %.1f ms; ratio %.2f\n", pm,
              bm, bm > 0 ? pm / bm : 0);
  std::printf("peak RSS: program %.1f MB, baseline %.1f MB, ratio %.2f\n", pk / 1024, bk / 1024, bk > 0 ? pk / bk : 0);
  XCloseDisplay(d);
  return progMs.empty() || baseMs.empty() ? 1 : 0;
}
