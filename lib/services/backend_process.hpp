#pragma once
// The supervisor of the mesh back end: one child process started from the
// bundle beside the executable, its output in the host log, restarts within
// a crash budget, the "already running" check on the back end's port, and a
// stop that never takes longer than its budget.
//
// The child contract: the interpreter "backend/python/bin/python3" runs
// "backend/app/main.py" in "backend/app" with the environment built by
// buildChildEnvironment. Exit 0 is a normal end, 42 asks for a restart, 43
// means another back end holds the profile, anything else (a signal gives a
// negative code) is a crash.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

enum class BackendHostState { idle, starting, running, stopped, failed, alreadyRunning };

// "BackendHostState." and the value's name.
std::string toString(BackendHostState state);

struct BackendHostStatus {
  BackendHostState state = BackendHostState::idle;
  std::optional<std::string> detail; // a sentence for the user

  bool operator==(const BackendHostStatus&) const = default;
  // "BackendHostStatus(BackendHostState.failed, <detail>)"
  std::string toString() const;
};

// What the back end's port said to the watchdog probe.
enum class BackendPortState { silent, serving, wedged };

// The value's name ("silent", "serving", "wedged").
std::string toString(BackendPortState state);

struct PortProbeOptions {
  std::string host = "127.0.0.1";
  int port = 4848;
  std::int64_t stepMs = 1000; // connect, write and each read
  Clock* clock = nullptr;     // unset: Clock::system()
};

// Asks the port for "/brelm-watchdog-probe": silent when nothing accepts the
// connection, serving when an HTTP status line with 200 comes back, wedged
// for anything else that accepted. Never throws.
Task<BackendPortState> probeBackendPort(PortProbeOptions options = {});

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// This process's environment, in order.
EnvironmentList currentEnvironment();

// The child's whole environment: the parent's variables except those whose
// name begins with "PYTHON" or "BRELM_" in any letter case, then the
// interpreter settings and the back end's own variables; "BRELM_DB_KEY" only
// with a key.
EnvironmentList buildChildEnvironment(const std::string& appDir, const std::string& backendDir,
                                      const std::optional<std::string>& databaseKey, const std::string& homePath,
                                      const EnvironmentList& parentEnvironment);

// The host log "backend-host.log" in the back end's home: every entry goes to
// the console, and once the folder is known, to the file, one write after the
// other. A file beyond the rollover size becomes "backend-host.log.1" before
// the next write. Writes never fail the caller; one that takes longer than
// its time-out is abandoned. Beyond maxPendingBytes of text waiting to be
// written, lines are dropped; once the queue has drained, one line
// "… N lines dropped" says how many.
class HostLog {
public:
  explicit HostLog(Clock& clock, std::uint64_t rolloverBytes = 524'288, std::int64_t writeTimeoutMs = 2000,
                   std::uint64_t maxPendingBytes = 4ull * 1024 * 1024);
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  void setFolder(std::string folder);
  void log(const std::string& text);
  // Ends when every entry logged so far has been written or abandoned.
  Task<void> idle();

  struct State;

private:
  std::shared_ptr<State> state_;
};

// Whether a line the child wrote names an error: "error", "exception",
// "fatal", "critical" or "fail" in any letter case ("OSError: [Errno 98]
// Address already in use", "ERROR: …"); a traceback's frames do not.
bool readsAsError(std::string_view line);

// Yields the at-rest database key for the next child, or nothing.
using DatabaseKeyProvider = std::function<Task<std::optional<std::string>>()>;
// Asks the running back end to shut down; yields whether it agreed.
using GracefulShutdownHook = std::function<Task<bool>()>;

// The folder of the running executable (symbolic links resolved); "." when
// it cannot be read.
std::string executableDir();

struct BackendProcessConfig {
  // The bundle's folder. Unset: "backend" beside the running executable.
  std::optional<std::string> backendDir;
  // Unset: this process's environment when the supervisor is created.
  std::optional<EnvironmentList> parentEnvironment;
  // Unset: probeBackendPort on `port`.
  std::function<Task<BackendPortState>()> portProbe;
  int port = 4848;
  Clock* clock = nullptr; // unset: Clock::system()

  std::int64_t stopBudgetMs = 7000;
  std::int64_t gracefulTimeoutMs = 2000;
  std::int64_t alreadyRunningWindowMs = 12'000;
  std::int64_t alreadyRunningRetryMs = 2000;
  std::int64_t crashWindowMs = 30'000;
  std::vector<std::int64_t> crashDelaysMs = {1000, 2000, 4000};
  std::int64_t hostLogWriteTimeoutMs = 2000;
  std::uint64_t hostLogRolloverBytes = 524'288;
};

class BackendProcess {
public:
  explicit BackendProcess(BackendProcessConfig config = {});
  // Kills a child that is still running, so none outlives its supervisor.
  ~BackendProcess();
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // The process-wide supervisor, created on first use.
  static BackendProcess& instance();

  const std::string& backendDir() const;
  std::string interpreterPath() const;
  std::string appDir() const;
  std::string mainScriptPath() const;

  // Whether the interpreter and the main script exist; probed once.
  bool hasBundledBackend();

  // Starts supervising with the home folder and the key provider. Fails when
  // there is no bundle, and with the key provider's own error on the first
  // spawn. Ignored while a child exists or a start is under way.
  Task<void> start(DatabaseKeyProvider keyProvider, std::string homePath);

  // Stops the child within the stop budget: the graceful hook, then SIGTERM,
  // then SIGKILL. Concurrent callers share one stop.
  Task<void> stop();

  ValueNotifier<BackendHostStatus>& status();
  const std::optional<std::string>& homePath() const;
  // The current child was started with "BRELM_DB_KEY".
  bool childReadsInjectedKey() const;
  std::optional<int> childPid() const;

  // Set by the state store while it lives; empty to remove.
  void setGracefulShutdownHook(GracefulShutdownHook hook);

  HostLog& hostLog();
  // The last line of the child's output since start() that reads as an
  // error (readsAsError), as the host log recorded it: the cause of a crash
  // loop, which the failure screen shows.
  const std::optional<std::string>& lastErrorLine() const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace quarn

template <>
struct std::hash<quarn::BackendHostStatus> {
  std::size_t operator()(const quarn::BackendHostStatus& s) const noexcept {
    const std::size_t a = std::hash<int>()(static_cast<int>(s.state));
    const std::size_t b = s.detail ? std::hash<std::string>()(*s.detail) : 0;
    return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};
