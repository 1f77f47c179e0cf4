// The scale driver for bench/scale.sh. It starts the real program on a
// fresh profile whose bundled stand-in serves a scaled load (scenario
// "scale_<factor>") and measures it from outside, on the current X display:
//  - the link connected, from the program's start (its UI journal);
//  - busy after connect: the main thread's processor time from the
//    connection until it has been quiet for two seconds;
//  - the longest main-loop gap: the program answers the window manager's
//    ping (_NET_WM_PING) on its main loop; one is sent every 5 ms for the
//    whole run and the longest wait for an answer is kept;
//  - a tab: a real click (XTest) on its rail item, then the first and the
//    last damaged frame (XDamage) before the window stays still;
//  - a wheel notch over the list: the last damaged frame after it, the
//    median and the worst of twelve;
//  - opening the newest conversation (its thread holds factor x 1,000
//    messages);
//  - a Micron page of factor x 10 KB: its node's address typed on Pages,
//    from Return to the first and the last damaged frame;
//  - resident memory at the end, and the most the run held.
// The factor "page<n>" serves the page of n alone, without the lists.
// The factor "live" serves the stand-in's ordinary lively mesh instead and
// holds the program for QUARN_SCALE_HOLD_MINUTES (60): every rail item of
// QUARN_SCALE_RAIL and every settings section of QUARN_SCALE_SECTIONS
// ("x,y x,y ...") is visited, and the newest conversation opened, once at the
// start and again every QUARN_SCALE_VISIT_MINUTES (5); resident memory and
// its anonymous part are printed after the first visits and each minute,
// and the growth at the end.
// With QUARN_SCALE_HOLD_END set to a number of seconds, the program is held
// open that long after resident memory is read (its pid on standard error),
// to look at it from outside (/proc/<pid>/smaps, a debugger).
// With QUARN_SCALE_SHOTS set to a folder, the window is saved there (PPM)
// before each click, to check the click points.
//
//   quarn_bench_scale <program> <app-id> <factor> <x,y of People> <x,y of Chats> <x,y of the first row>
//                     <x,y of Pages> <x,y of the address field>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include "bench/x_driver.hpp"

namespace {

using namespace quarn::bench;

// The node whose page the stand-in's scale scenario serves.
constexpr const char* kScaleNode = "5ca1e0a7b2c94d1e8f3a6b7c8d9e0f12";

struct Point {
  int x = 0, y = 0;
};

Point point(const char* text) {
  Point p;
  std::sscanf(text, "%d,%d", &p.x, &p.y);
  return p;
}

// The main thread's processor time, in milliseconds.
double cpuMs(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in kB: "VmRSS:" by default, "RssAnon:" for
// the program's own memory alone.
long rssKb(pid_t pid, const std::string& field = "VmRSS:") {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

class Probe {
public:
  Probe(Display* d, pid_t pid) : d_(d), pid_(pid) {
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    int error = 0;
    XDamageQueryExtension(d_, &damageEvent_, &error);
    wmProtocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(d_, "_NET_WM_PING", False);
  }

  bool findWindow(double timeoutMs) {
    const auto start = Clock::now();
    while (!window_ && msSince(start) < timeoutMs) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !window_; ++i) {
          XWindowAttributes a;
          if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable &&
              windowPid(d_, children[i]) == pid_) {
            window_ = children[i];
          }
        }
        if (children) XFree(children);
      }
      if (!window_) usleep(20'000);
    }
    if (window_) XDamageCreate(d_, window_, XDamageReportRawRectangles);
    return window_ != 0;
  }

  // Runs the probe for `ms`, or until `done` says so.
  template <typename Done>
  void run(double ms, Done done) {
    const auto start = Clock::now();
    while (msSince(start) < ms && !done()) step();
  }
  void run(double ms) {
    run(ms, [] { return false; });
  }

  // Runs until the window has not been damaged for `quietMs` (at most
  // `limitMs`); gives the first and the last damage after `since`. With
  // `awaitFirst`, an undamaged window is waited on for all of `limitMs`:
  // an answer from the back end may come later than `quietMs`.
  std::pair<double, double> frames(Clock::time_point since, double quietMs, double limitMs, bool awaitFirst = false) {
    firstDamage_ = lastDamage_ = Clock::time_point{};
    const auto start = Clock::now();
    while (msSince(start) < limitMs) {
      step();
      if (awaitFirst && lastDamage_ == Clock::time_point{}) continue;
      const Clock::time_point last = lastDamage_ == Clock::time_point{} ? start : lastDamage_;
      if (msSince(last) >= quietMs) break;
    }
    auto at = [&](Clock::time_point t) {
      return t == Clock::time_point{} ? -1.0 : std::chrono::duration<double, std::milli>(t - since).count();
    };
    return {at(firstDamage_), at(lastDamage_)};
  }

  void click(Point p) {
    XTestFakeMotionEvent(d_, -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XFlush(d_);
  }
  void move(Point p) {
    XTestFakeMotionEvent(d_, -1, p.x, p.y, CurrentTime);
    XFlush(d_);
  }
  void key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XFlush(d_);
  }
  // ASCII letters and digits.
  void type(const std::string& text) {
    for (char c : text) key(XStringToKeysym(std::string(1, c).c_str()));
  }
  void save(const std::string& path) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, window_, &a)) return;
    XImage* image = XGetImage(d_, window_, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << a.width << ' ' << a.height << "\n255\n";
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long px = XGetPixel(image, x, y);
        out.put(static_cast<char>((px >> 16) & 0xff)).put(static_cast<char>((px >> 8) & 0xff)).put(static_cast<char>(px & 0xff));
      }
    }
    XDestroyImage(image);
  }
  void wheel(Point p, bool down) {
    XTestFakeMotionEvent(d_, -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(d_, down ? 5 : 4, True, CurrentTime);
    XTestFakeButtonEvent(d_, down ? 5 : 4, False, CurrentTime);
    XFlush(d_);
  }
  Point origin() {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  double longestGap() const { return longestGap_; }
  void resetGap() { longestGap_ = 0; }

private:
  void step() {
    if (window_ && msSince(lastPing_) >= 5) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = wmProtocols_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(ping_);
      e.xclient.data.l[1] = static_cast<long>(++serial_);
      e.xclient.data.l[2] = static_cast<long>(window_);
      XSendEvent(d_, window_, False, NoEventMask, &e);
      XFlush(d_);
      lastPing_ = Clock::now();
      sent_[serial_] = lastPing_;
    }
    // An unanswered ping counts as a gap as it grows.
    if (!sent_.empty()) longestGap_ = std::max(longestGap_, msSince(sent_.begin()->second));
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == damageEvent_ + XDamageNotify) {
        const auto now = Clock::now();
        if (firstDamage_ == Clock::time_point{}) firstDamage_ = now;
        lastDamage_ = now;
      } else if (e.type == ClientMessage && e.xclient.message_type == wmProtocols_ &&
                 static_cast<Atom>(e.xclient.data.l[0]) == ping_) {
        auto it = sent_.find(static_cast<unsigned long>(e.xclient.data.l[1]));
        if (it != sent_.end()) {
          longestGap_ = std::max(longestGap_, msSince(it->second));
          sent_.erase(sent_.begin(), std::next(it));
        }
      }
    }
    pollfd p{ConnectionNumber(d_), POLLIN, 0};
    poll(&p, 1, 1);
  }

  Display* d_;
  pid_t pid_;
  Window window_ = 0;
  int damageEvent_ = 0;
  Atom wmProtocols_ = 0, ping_ = 0;
  unsigned long serial_ = 0;
  std::map<unsigned long, Clock::time_point> sent_;
  Clock::time_point lastPing_{};
  Clock::time_point firstDamage_{}, lastDamage_{};
  double longestGap_ = 0;
};

std::vector<Point> points(const char* text) {
  std::vector<Point> out;
  std::istringstream in(text ? text : "");
  std::string item;
  while (in >> item) out.push_back(point(item.c_str()));
  return out;
}

int envMinutes(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// The live hold: a person who leaves the program open on the lively mesh and
// now and then looks at every tab. Settles after each click so that lazily
// built screens are in the figure from the first round on.
int holdLive(Probe& probe, pid_t pid, Point origin, Point chats, Point firstRow) {
  const int minutes = envMinutes("QUARN_SCALE_HOLD_MINUTES", 60);
  const int every = envMinutes("QUARN_SCALE_VISIT_MINUTES", 5);
  const std::vector<Point> rail = points(std::getenv("QUARN_SCALE_RAIL"));
  const std::vector<Point> sections = points(std::getenv("QUARN_SCALE_SECTIONS"));
  const char* shots = std::getenv("QUARN_SCALE_SHOTS");
  int shot = 0;
  auto click = [&](Point p) {
    if (shots && shot >= 0) probe.save(std::string(shots) + "/live-" + std::to_string(++shot) + ".ppm");
    // The tooltip of the item under the pointer lies over the next item
    // down the rail; moving first lets it go.
    const Point at{origin.x + p.x, origin.y + p.y};
    probe.move(at);
    probe.run(300);
    probe.click(at);
    probe.frames(Clock::now(), 1000, 30'000);
  };
  auto visit = [&] {
    for (Point p : rail) click(p);
    // The last rail item is Settings, where the sections are.
    for (Point p : sections) click(p);
    click(chats);
    click(firstRow);
  };
  // Resident memory also counts the shared libraries' pages, which the
  // kernel drops and reads again as other programs need memory; the
  // anonymous part is what the program itself holds.
  auto mb = [&](const char* field) { return static_cast<double>(rssKb(pid, field)) / 1024.0; };
  visit();
  shot = -1; // the first round shows the click points
  const double first = mb("VmRSS:"), firstAnon = mb("RssAnon:");
  std::printf("live\tminute\trss MB\tgrowth MB\tanon MB\tanon growth MB\n");
  std::printf("live\t0\t%.1f\t0.0\t%.1f\t0.0\n", first, firstAnon);
  std::fflush(stdout);
  const auto start = Clock::now();
  double last = first, lastAnon = firstAnon;
  for (int minute = 1; minute <= minutes; ++minute) {
    probe.run(60'000.0 * minute - msSince(start));
    if (minute % every == 0 && minute < minutes) visit();
    last = mb("VmRSS:");
    lastAnon = mb("RssAnon:");
    std::printf("live\t%d\t%.1f\t%+.1f\t%.1f\t%+.1f\n", minute, last, last - first, lastAnon, lastAnon - firstAnon);
    std::fflush(stdout);
    if (last <= 0) return 1; // the program has gone
  }
  std::printf("live\tgrowth over %d minutes: %+.1f MB (%.1f -> %.1f), anonymous %+.1f MB (%.1f -> %.1f), longest "
              "main-loop gap %.0f ms\n",
              minutes, last - first, first, last, lastAnon - firstAnon, firstAnon, lastAnon, probe.longestGap());
  std::fflush(stdout);
  return 0;
}

// Of the twelve wheel notches, the seventh fastest.
double upperMedian(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s <program> <app-id> <factor> <people x,y> <chats x,y> <first row x,y> <pages x,y> "
                 "<address x,y>\n",
                 argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string appId = argv[2];
  const std::string factor = argv[3];
  const Point people = point(argv[4]), chats = point(argv[5]), firstRow = point(argv[6]);
  const Point pages = point(argv[7]), address = point(argv[8]);
  const char* shots = std::getenv("QUARN_SCALE_SHOTS");
  int shot = 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }

  FreshProfile profile(appId, "/tmp/quarn-bench-scale-XXXXXX");
  if (!profile.ok()) return 1;
  const std::string& journal = profile.journal;

  const auto start = Clock::now();
  std::vector<std::string> env = profile.env();
  const bool live = factor == "live";
  env.push_back("QUARN_STANDIN_SCENARIO=" + (live ? std::string() : "scale_" + factor));
  const pid_t pid = spawnWith({program}, env, true);
  if (!pid) return 1;
  Probe probe(d, pid);
  auto stop = [&] {
    kill(pid, SIGTERM);
    int ignored = 0;
    waitpid(pid, &ignored, 0);
    usleep(300'000); // the stand-in leaves when its parent has gone
    XCloseDisplay(d);
  };
  int status = 1;
  if (probe.findWindow(60'000)) {
    double connectedMs = -1;
    probe.run(300'000, [&] {
      if (!shellConnected(slurp(journal))) return false;
      connectedMs = msSince(start);
      return true;
    });
    // Busy after connect: until two seconds pass with under 40 ms of work.
    const double cpuAtConnect = cpuMs(pid);
    probe.resetGap();
    double cpuBefore = cpuAtConnect;
    for (int quiet = 0, rounds = 0; quiet < 2 && rounds < 120; ++rounds) {
      probe.run(1000);
      const double now = cpuMs(pid);
      quiet = now - cpuBefore < 40 ? quiet + 1 : 0;
      cpuBefore = now;
    }
    const double busyMs = cpuBefore - cpuAtConnect;
    const double gapAfterConnect = probe.longestGap();

    const Point o = probe.origin();
    if (live) {
      status = connectedMs < 0 ? 1 : holdLive(probe, pid, o, chats, firstRow);
      stop();
      return status;
    }
    auto at = [&](Point p) { return Point{o.x + p.x, o.y + p.y}; };
    auto tab = [&](Point p) {
      probe.run(500);
      if (shots) probe.save(std::string(shots) + "/" + factor + "-" + std::to_string(++shot) + ".ppm");
      const auto clicked = Clock::now();
      probe.click(at(p));
      return probe.frames(clicked, 1000, 60'000);
    };
    const auto peopleFrames = tab(people);
    std::vector<double> peopleWheel;
    for (int i = 0; i < 12; ++i) {
      const auto t = Clock::now();
      probe.wheel(at(Point{people.x + 600, 500}), true);
      peopleWheel.push_back(probe.frames(t, 150, 10'000).second);
    }
    const auto chatsFrames = tab(chats);
    std::vector<double> chatsWheel;
    for (int i = 0; i < 12; ++i) {
      const auto t = Clock::now();
      probe.wheel(at(Point{firstRow.x, 500}), true);
      chatsWheel.push_back(probe.frames(t, 150, 10'000).second);
    }
    for (int i = 0; i < 12; ++i) probe.wheel(at(Point{firstRow.x, 500}), false);
    probe.run(1000);
    const auto threadFrames = tab(firstRow);
    probe.run(1000);
    tab(pages);
    probe.click(at(address));
    probe.run(300);
    probe.type(kScaleNode);
    probe.run(500);
    const auto entered = Clock::now();
    probe.key(XK_Return);
    const auto pageFrames = probe.frames(entered, 1000, 60'000, true);
    if (shots) probe.save(std::string(shots) + "/" + factor + "-page.ppm");
    const long rss = rssKb(pid);
    const long peak = rssKb(pid, "VmHWM:");
    if (const char* hold = std::getenv("QUARN_SCALE_HOLD_END")) {
      // Held open after the measure, to look at the process from outside.
      std::fprintf(stderr, "holding pid %d for %s s\n", static_cast<int>(pid), hold);
      probe.run(std::atoi(hold) * 1000);
    }
    auto worst = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); };
    std::printf("%s\t%.0f\t%.0f\t%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f/%.0f\t%.0f\t%.0f\t%.0f\n",
                factor.c_str(), connectedMs, busyMs, probe.longestGap(), peopleFrames.first, peopleFrames.second,
                upperMedian(peopleWheel), worst(peopleWheel), chatsFrames.first, chatsFrames.second, upperMedian(chatsWheel),
                worst(chatsWheel), threadFrames.first, threadFrames.second, pageFrames.first, pageFrames.second,
                gapAfterConnect, rss / 1024.0, peak / 1024.0);
    std::fflush(stdout);
    status = connectedMs < 0 ? 1 : 0;
  } else {
    std::fprintf(stderr, "no window of the program within 60 s\n");
  }
  stop();
  return status;
}
