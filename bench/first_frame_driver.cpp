// Whole-process start-up driver for bench/startup.sh. For each run it starts
// the runner and the minimal gtkmm window (alternately, on the current X
// display, each under /usr/bin/time), takes the time from the start to the
// moment the X server maps the program's top-level window, lets the program
// settle, ends it with SIGTERM and reads its peak resident set size.
//
//   quarn_bench_first_frame <runs> <settle-ms> <program> <baseline>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double firstFrameMs = -1;
  long peakRssKb = -1;
};

long windowPid(Display* d, Window w) {
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

Sample measure(Display* d, const std::string& program, int settleMs) {
  Sample s;
  char rssFile[] = "/tmp/quarn-bench-rss-XXXXXX";
  int fd = mkstemp(rssFile);
  if (fd >= 0) close(fd);
  std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", rssFile, program};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  XSync(d, True); // drop events of earlier runs
  const auto start = Clock::now();
  pid_t timer = 0;
  if (posix_spawn(&timer, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "could not start %s\n", program.c_str());
    return s;
  }

  long pid = 0;
  const auto deadline = start + std::chrono::seconds(30);
  while (!pid && Clock::now() < deadline) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.event == DefaultRootWindow(d) && !ev.xmap.override_redirect) {
        pid = windowPid(d, ev.xmap.window);
        if (pid) s.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
    if (!pid) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 50);
    }
  }
  if (pid) {
    usleep(static_cast<useconds_t>(settleMs) * 1000);
    kill(static_cast<pid_t>(pid), SIGTERM);
  } else {
    std::fprintf(stderr, "%s showed no window\n", program.c_str());
    kill(timer, SIGTERM);
  }
  int status = 0;
  waitpid(timer, &status, 0);
  std::ifstream in(rssFile);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line; // the last line is the figure ("Command terminated ..." may precede it)
  }
  if (!last.empty()) s.peakRssKb = std::atol(last.c_str());
  unlink(rssFile);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
