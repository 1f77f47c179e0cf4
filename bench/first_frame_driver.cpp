// Whole-process start-up driver for bench/startup.sh. For each run it starts
// the runner and the minimal gtkmm window (alternately, on the current X
// display, each under /usr/bin/time), takes the time from the start to the
// moment the X server maps the program's top-level window, lets the program
// settle, ends it with SIGTERM and reads its peak resident set size.
//
//   quarn_bench_first_frame <runs> <settle-ms> <program> <baseline>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  double firstFrameMs = -1;
  long peakRssKb = -1;
};

Sample measure(Display* d, const std::string& program, int settleMs) {
  Sample s;
  char rssFile[] = "/tmp/quarn-bench-rss-XXXXXX";
  int fd = mkstemp(rssFile);
  if (fd >= 0) close(fd);

  XSync(d, True); // drop events of earlier runs
  const auto start = Clock::now();
  const pid_t timer = spawnWith({"/usr/bin/time", "-f", "%M", "-o", rssFile, program}, {}, false);
  if (!timer) {
    std::fprintf(stderr, "could not start %s\n", program.c_str());
    return s;
  }

  const long pid = waitForMappedWindow(d, start, 30'000, 50, s.firstFrameMs);
  if (pid) {
    usleep(static_cast<useconds_t>(settleMs) * 1000);
    kill(static_cast<pid_t>(pid), SIGTERM);
  } else {
    std::fprintf(stderr, "%s showed no window\n", program.c_str());
    kill(timer, SIGTERM);
  }
  int status = 0;
  waitpid(timer, &status, 0);
  s.peakRssKb = takePeakRssKb(rssFile);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <runs> <settle-ms> <program> <baseline>\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const int settleMs = std::max(0, std::atoi(argv[2]));
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);

  std::vector<double> progMs, baseMs, progKb, baseKb;
  for (int i = 0; i < runs; ++i) {
    // Alternating keeps slow drifts of the machine out of the ratio.
    for (int which = 0; which < 2; ++which) {
      const bool prog = (i + which) % 2 == 0;
      Sample s = measure(d, prog ? argv[3] : argv[4], settleMs);
      if (s.firstFrameMs < 0 || s.peakRssKb < 0) continue;
      (prog ? progMs : baseMs).push_back(s.firstFrameMs);
      (prog ? progKb : baseKb).push_back(static_cast<double>(s.peakRssKb));
    }
  }
  const double pm = median(progMs), bm = median(baseMs), pk = median(progKb), bk = median(baseKb);
  std::printf("runs: %zu program, %zu baseline (medians)\n", progMs.size(), baseMs.size());
  std::printf("start to first frame: program %.1f ms, baseline %.1f ms, ratio %.2f\n", pm, bm, bm > 0 ? pm / bm : 0);
  std::printf("peak RSS: program %.1f MB, baseline %.1f MB, ratio %.2f\n", pk / 1024, bk / 1024, bk > 0 ? pk / bk : 0);
  XCloseDisplay(d);
  return progMs.empty() || baseMs.empty() ? 1 : 0;
}
