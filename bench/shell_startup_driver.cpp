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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
  double readyMs = -1;
  long peakRssKb = -1;
};

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first process whose parent is `parent` (the program under time).
pid_t childOf(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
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
  std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", rssFile, program};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
      return kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    });
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The programs' own console lines would bury the figures.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  return rc == 0 ? pid : 0;
}

long finish(pid_t timer, pid_t program, const std::string& rssFile) {
  if (program) kill(program, SIGTERM);
  int status = 0;
  waitpid(timer, &status, 0);
  std::ifstream in(rssFile);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  unlink(rssFile.c_str());
  return last.empty() ? -1 : std::atol(last.c_str());
}

Sample measureProgram(const std::string& program, const std::string& appId) {
  Sample s;
  char tmpl[] = "/tmp/quarn-bench-shell-XXXXXX";
  if (!mkdtemp(tmpl)) return s;
  const std::string dir = tmpl;
  const std::string support = dir + "/data/" + appId;
  fs::create_directories(support);
  fs::create_directories(dir + "/home");
  fs::permissions(support, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(support + "/preferences.json") << R"({"setup_complete": true})";
  std::ofstream(support + "/standin_state.json") << R"({"identity": {"is_setup_complete": true, "display_name": "Ada"}})";
  const std::string journal = support + "/ui_debug.log";
  const std::string rssFile = dir + "/rss";

  const auto start = Clock::now();
  pid_t timer = spawnTimed(program, rssFile, {"HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/data"});
  if (!timer) return s;
  while (msSince(start) < 30'000) {
    const std::string text = slurp(journal);
    if (text.find("shell: first frame") != std::string::npos &&
        text.find("state -> WsConnectionState.connected") != std::string::npos) {
      s.readyMs = msSince(start);
      break;
    }
    usleep(2000);
  }
  if (s.readyMs < 0) std::fprintf(stderr, "%s: the shell did not connect within 30 s\n", program.c_str());
  usleep(300'000); // settle
  s.peakRssKb = finish(timer, childOf(timer), rssFile);
  usleep(200'000); // the stand-in leaves when its parent has gone
  fs::remove_all(dir);
  return s;
}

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

Sample measureBaseline(Display* d, const std::string& baseline) {
  Sample s;
  const std::string rssFile = "/tmp/quarn-bench-baseline-rss-" + std::to_string(getpid());
  XSync(d, True);
  const auto start = Clock::now();
  pid_t timer = spawnTimed(baseline, rssFile, {});
  if (!timer) return s;
  long pid = 0;
  while (!pid && msSince(start) < 30'000) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.event == DefaultRootWindow(d) && !ev.xmap.override_redirect) {
        pid = windowPid(d, ev.xmap.window);
        if (pid) s.readyMs = msSince(start);
      }
    }
    if (!pid) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }
  usleep(300'000);
  s.peakRssKb = finish(timer, static_cast<pid_t>(pid), rssFile);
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
