#pragma once
// Shared by the whole-process drivers that start a program and watch it from
// outside through the X server (bench/startup.sh, bench/shell_startup.sh,
// bench/scale.sh): starting it with its output silenced, its top-level
// window, the peak resident memory /usr/bin/time wrote, and a fresh profile
// that has finished setup.
#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include <X11/Xlib.h>

namespace quarn::bench {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t);
std::string slurp(const std::string& path);
// The middle value, or the mean of the two middle ones; -1 when empty.
double median(std::vector<double> v);

// Starts `args` with the environment of this process, `extraEnv`
// ("NAME=value") replacing variables of the same name; its output goes to
// /dev/null when `quiet`. Gives the process id, or 0.
pid_t spawnWith(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, bool quiet);

// The process that owns a top-level window (_NET_WM_PID), or 0.
long windowPid(Display* d, Window w);

// Waits, for at most `timeoutMs`, until the X server maps a top-level window
// that tells its process (the root window must select SubstructureNotify).
// Gives that process, or 0; `mappedMs` receives the time from `start`.
long waitForMappedWindow(Display* d, Clock::time_point start, double timeoutMs, int pollMs, double& mappedMs);

// The figure "/usr/bin/time -f %M -o <file>" left (the last line: "Command
// terminated ..." may precede it), or -1; the file is removed.
long takePeakRssKb(const std::string& file);

// A temporary folder with a home and a data folder whose profile for `appId`
// has finished setup, so that the program starts into its shell; removed
// with the object.
struct FreshProfile {
  explicit FreshProfile(const std::string& appId, const char* nameTemplate);
  ~FreshProfile();
  FreshProfile(const FreshProfile&) = delete;
  FreshProfile& operator=(const FreshProfile&) = delete;

  bool ok() const { return !dir.empty(); }
  // HOME and XDG_DATA_HOME for the program.
  std::vector<std::string> env() const;

  std::string dir;
  std::string support; // the program's application-support folder
  std::string journal; // its UI journal
};

// The journal shows the shell drawn and the link connected.
bool shellConnected(const std::string& journalText);

} // namespace quarn::bench
