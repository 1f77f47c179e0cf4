/*
 * Starts a program in a controlled environment and observes it from outside, through its X window,
 * its journal text and the memory figure left in a file. A FreshProfile supplies the folders, and
 * its env() is meant to go to spawnWith() as the extra variables. waitForMappedWindow() then reads
 * map events from the display and asks windowPid() who owns each window. The profile object must
 * outlive the program, because its destructor deletes the folders.
 */
#include "bench/x_driver.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <X11/Xatom.h>

extern char** environ;

namespace quarn::bench {

namespace fs = std::filesystem;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A file that cannot be opened gives an empty string, so a journal that does not exist yet simply
// reads as not connected.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorts its own copy, leaving the caller's order alone: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

pid_t spawnWith(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, bool quiet) {
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A variable given twice would keep its first value for getenv.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
      // Compares the name including its '=', so "HOME=/x" replaces HOME but not HOMEPAGE. Each
      // extra entry needs an '=': without one the length would be npos + 1 = 0 and match every
      // variable.
      return kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    });
    if (!replaced) env.push_back(kv);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    // The programs' own console lines would bury the figures.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // No PATH search is done, so args[0] must be a path to the program. The child is not waited for
  // here; that is left to the caller.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

long windowPid(Display* d, Window w) {
  // True means the atom is not created: if it does not exist yet, no window can carry the
  // property.
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1) {
    // Xlib hands over 32-bit properties as an array of longs, even where a long has 64 bits.
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

long waitForMappedWindow(Display* d, Clock::time_point start, double timeoutMs, int pollMs, double& mappedMs) {
  long pid = 0;
  while (!pid && msSince(start) < timeoutMs) {
    // The queue is drained before polling, since events Xlib has already read no longer make the
    // socket readable.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      // Override-redirect windows, such as menus and tooltips, are passed over.
      if (ev.type == MapNotify && ev.xmap.event == DefaultRootWindow(d) && !ev.xmap.override_redirect) {
        pid = windowPid(d, ev.xmap.window);
        if (pid) mappedMs = msSince(start);
      }
    }
    if (!pid) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, pollMs);
    }
  }
  return pid;
}

long takePeakRssKb(const std::string& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  // Removed so that a later run cannot pick up this figure.
  unlink(file.c_str());
  return last.empty() ? -1 : std::atol(last.c_str());
}

FreshProfile::FreshProfile(const std::string& appId, const char* nameTemplate) {
  std::string name = nameTemplate;
  // mkdtemp fills in the template's trailing XXXXXX in place. On failure dir stays empty, ok() is
  // false and the destructor deletes nothing.
  if (!mkdtemp(name.data())) return;
  dir = name;
  support = dir + "/data/" + appId;
  journal = support + "/ui_debug.log";
  fs::create_directories(support);
  fs::create_directories(dir + "/home");
  fs::permissions(support, fs::perms::owner_all, fs::perm_options::replace);
  // A person who has used this version before: a one-time offer over the
  // window would take the first click meant for a tab.
  std::ofstream(support + "/preferences.json")
      << R"({"setup_complete": true, "whats_new_seen_quarn_1_1_major_update": true, "share_prompt_done": true})";
  std::ofstream(support + "/standin_state.json") << R"({"identity": {"is_setup_complete": true, "display_name": "Ada"}})";
}

FreshProfile::~FreshProfile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!dir.empty()) fs::remove_all(dir, ignored);
}

std::vector<std::string> FreshProfile::env() const { return {"HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/data"}; }

bool shellConnected(const std::string& journalText) {
  return journalText.find("shell: first frame") != std::string::npos &&
         journalText.find("state -> WsConnectionState.connected") != std::string::npos;
}

} // namespace quarn::bench
