/*
 * Supervises one back-end child process: starts it, copies its output into the host log, watches
 * for its exit and decides from the exit code whether to respawn, wait or give up. start() leads
 * to spawnChild, which hands the child to watchExit; onExit then chooses an immediate respawn,
 * checkAlreadyRunning or handleCrash, and these may lead back to spawnChild. The coroutines share
 * Impl by shared_ptr, so it can outlive BackendProcess. After a wait, the spawning and checking
 * steps test `disposed` and `stopping` again, because either may have changed meanwhile.
 */
#include "lib/services/backend_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>

#include "lib/services/backend_gio.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

using backend_gio::GRef;
using backend_gio::readChunk;

std::string executableDir() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return ".";
  gchar* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

// ---------------------------------------------------------------- values

std::string toString(BackendHostState state) {
  switch (state) {
  case BackendHostState::idle:
    return "BackendHostState.idle";
  case BackendHostState::starting:
    return "BackendHostState.starting";
  case BackendHostState::running:
    return "BackendHostState.running";
  case BackendHostState::stopped:
    return "BackendHostState.stopped";
  case BackendHostState::failed:
    return "BackendHostState.failed";
  case BackendHostState::alreadyRunning:
    return "BackendHostState.alreadyRunning";
  }
  return "BackendHostState.idle";
}

std::string BackendHostStatus::toString() const {
  // The qualified name is needed: inside the class a bare toString would find this member
  // function. The result reads "BackendHostStatus(BackendHostState.running)", with the detail
  // after a comma if there is one.
  std::string out = "BackendHostStatus(" + quarn::toString(state);
  if (detail) out += ", " + *detail;
  return out + ")";
}

std::string toString(BackendPortState state) {
  switch (state) {
  case BackendPortState::silent:
    return "silent";
  case BackendPortState::serving:
    return "serving";
  case BackendPortState::wedged:
    return "wedged";
  }
  return "wedged";
}

// ---------------------------------------------------------------- supervisor

namespace {

// Exit codes with which the child steers onExit: 42 leads to a respawn at once and 43 to
// checkAlreadyRunning. Neither is entered in the crash count.
constexpr int kExitRestart = 42;
constexpr int kExitAlreadyRunning = 43;

const char* const kWedgedSentence =
    "Something is holding Quarn's local port (4848) and has stopped responding. Quit every copy of Quarn — or "
    "restart the computer — and open it again.";
const char* const kHeldSentence =
    "Another Quarn backend is still holding this profile after 12s. Quit every copy of Quarn and open it again.";

// Takes over the caller's reference to the process and drops it on destruction. The identifier is
// copied at once because GIO stops giving one after the exit; if it is already gone, the "?" makes
// childPid() give nothing.
struct Child {
  explicit Child(GSubprocess* p) : process(p) {
    const gchar* id = g_subprocess_get_identifier(p);
    pid = id ? id : "?";
  }
  ~Child() { g_object_unref(process); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  GSubprocess* process;
  std::string pid;
  Completer<int> exited;
};

GSubprocess* launchChild(const std::string& program, const std::string& script, const std::string& cwd,
                         const EnvironmentList& env) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<gchar*> envp;
  envp.reserve(entries.size() + 1);
  // The pointers are taken once `entries` is complete: adding to it later could move the strings
  // and leave the pointers dangling. The closing null ends the list.
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  g_subprocess_launcher_set_environ(launcher, envp.data());
  g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
  const gchar* argv[] = {program.c_str(), script.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  throwIfError(error);
  return process;
}

// A normal exit gives its status and a death by signal the negative signal number, so SIGKILL
// gives -9. A signal therefore cannot be mistaken for 42 or 43, and goes to handleCrash unless a
// stop is under way.
int exitCodeOf(GSubprocess* process) {
  if (g_subprocess_get_if_exited(process)) return g_subprocess_get_exit_status(process);
  if (g_subprocess_get_if_signaled(process)) return -g_subprocess_get_term_sig(process);
  return -1;
}

} // namespace

struct BackendProcess::Impl {
  // The initialisers read the member `config`, not the parameter that was moved from, so `config`
  // has to stay declared before the others, and `clock` before `hostLog`.
  explicit Impl(BackendProcessConfig c)
      : config(std::move(c)), clock(config.clock ? config.clock : &Clock::system()),
        backendDir(config.backendDir ? *config.backendDir : executableDir() + "/backend"),
        parentEnvironment(config.parentEnvironment ? *config.parentEnvironment : currentEnvironment()),
        hostLog(*clock, config.hostLogRolloverBytes, config.hostLogWriteTimeoutMs) {
    if (config.portProbe) {
      portProbe = config.portProbe;
    } else {
      const int port = config.port;
      portProbe = [port]() {
        PortProbeOptions o;
        o.port = port;
        return probeBackendPort(o);
      };
    }
  }

  BackendProcessConfig config;
  Clock* clock;
  std::string backendDir;
  EnvironmentList parentEnvironment;
  HostLog hostLog;
  std::function<Task<BackendPortState>()> portProbe;
  GracefulShutdownHook gracefulHook;

  std::optional<bool> bundlePresent;
  ValueNotifier<BackendHostStatus> status{BackendHostStatus{}};
  std::shared_ptr<Child> child;
  std::optional<std::string> homePath;
  DatabaseKeyProvider keyProvider;
  bool childReadsKey = false;
  bool stopping = false;
  int alreadyRunningRetries = 0;
  // Set by the first check after an exit with 43, and cleared by start() or by another exit code
  // outside a stop, so the window covers one unbroken run of such exits.
  std::optional<std::int64_t> alreadyRunningDeadline;
  Timer restartTimer;
  std::vector<std::int64_t> crashTimes;
  std::optional<Completer<void>> stopInFlight;
  // Counts spawnChild calls that have not finished. It covers the time in which `child` is still
  // empty although one is on its way, so that start() and checkAlreadyRunning do not set off a
  // second one.
  int spawnsInFlight = 0;
  bool disposed = false;
  std::optional<std::string> lastErrorLine;

  std::string appDir() const { return backendDir + "/app"; }
  std::string interpreterPath() const { return backendDir + "/python/bin/python3"; }
  std::string mainScript() const { return appDir() + "/main.py"; }

  void log(const std::string& text) { hostLog.log(text); }

  void setStatus(BackendHostState state, std::optional<std::string> detail = std::nullopt) {
    // The destructor disposes of the notifier while coroutines may still hold Impl, so nothing may
    // be set after that.
    if (disposed) return;
    status.set(BackendHostStatus{state, std::move(detail)});
  }
};

namespace {

using ImplPtr = std::shared_ptr<BackendProcess::Impl>;

Task<void> spawnChild(ImplPtr self, bool initial);

Task<void> respawn(ImplPtr self) {
  try {
    co_await spawnChild(self, false);
  } catch (...) {
    if (!self->disposed) self->log("respawn failed: " + describeError(std::current_exception()));
  }
}

void scheduleRespawn(const ImplPtr& self, std::int64_t delayMs) {
  // The timer belongs to Impl, so a strong pointer in its closure would form a cycle and keep Impl
  // alive.
  std::weak_ptr<BackendProcess::Impl> weak = self;
  self->restartTimer = Timer::oneShot(
      delayMs,
      [weak]() {
        auto s = weak.lock();
        if (!s || s->disposed || s->stopping) return;
        spawn(respawn(s), "backend respawn");
      },
      *self->clock);
}

// The number of earlier crashes still inside the window picks the delay. With delays of 1000 and
// 5000 ms, the first crash waits 1000, the second 5000, and a third within the window ends in
// failed. Crashes older than the window are removed first, so one that comes long after the others
// gets the first delay again. An empty list of delays means no respawn at all.
void handleCrash(const ImplPtr& self, int code) {
  const std::int64_t now = self->clock->monotonicMs();
  const std::int64_t window = self->config.crashWindowMs;
  std::erase_if(self->crashTimes, [now, window](std::int64_t t) { return now - t > window; });
  const std::size_t n = self->crashTimes.size();
  self->crashTimes.push_back(now);
  const auto& delays = self->config.crashDelaysMs;
  if (n < delays.size()) {
    const std::int64_t delayMs = delays[n];
    self->log("crash (exit " + std::to_string(code) + ") — respawn " + std::to_string(n + 1) + " of " +
              std::to_string(delays.size()) + " in " + std::to_string(delayMs) + "ms");
    self->setStatus(BackendHostState::starting);
    scheduleRespawn(self, delayMs);
    return;
  }
  self->setStatus(BackendHostState::failed, "The Quarn backend keeps stopping (exit code " + std::to_string(code) +
                                                "). Quit and reopen Quarn; if it keeps happening, send us the host log.");
  self->log("crash budget exhausted after " + std::to_string(n + 1) + " rapid exits — not respawning");
}

Task<void> checkAlreadyRunning(ImplPtr self) {
  self->setStatus(BackendHostState::starting, "Checking the existing session");
  BackendPortState port = BackendPortState::wedged;
  try {
    port = co_await self->portProbe();
  } catch (...) {
    port = BackendPortState::wedged;
  }
  // A stop (or a stop followed by a new start) makes this answer stale: the
  // new supervision has its own retries.
  if (self->disposed || self->stopping || self->child || self->spawnsInFlight > 0) co_return;
  const int retries = ++self->alreadyRunningRetries;
  const std::int64_t now = self->clock->monotonicMs();
  if (!self->alreadyRunningDeadline) self->alreadyRunningDeadline = now + self->config.alreadyRunningWindowMs;
  const std::int64_t retryMs = self->config.alreadyRunningRetryMs;
  if (port == BackendPortState::serving) {
    // On the first check counted since start(), a serving port is not yet reported as a live
    // owner. Another child is spawned after `retryMs`, and if it too exits with 43, onExit leads
    // back here.
    if (retries == 1) {
      self->log("43: the backend port answered; re-checking once before reporting a live owner");
      scheduleRespawn(self, retryMs);
    } else {
      self->log("43: the backend port is still serving — another Quarn owns this profile");
      self->setStatus(BackendHostState::alreadyRunning, "Quarn is already running");
    }
    co_return;
  }
  // A retry spawns a new child instead of just probing again, since the child's own exit code
  // tells whether it could start. The deadline does not move with the retries: with a window of
  // 12000 ms, a check 11000 ms after the first still retries, and one at 12000 gives up.
  if (now < *self->alreadyRunningDeadline) {
    self->log("43: nothing is serving the backend port (" + toString(port) + "); retry " + std::to_string(retries) +
              " in " + std::to_string(retryMs) + "ms");
    scheduleRespawn(self, retryMs);
    self->setStatus(BackendHostState::starting, "Waiting for the previous session to close");
    co_return;
  }
  self->log("43: gave up after " + std::to_string(retries) + " retries (" + toString(port) +
            "); the data root is still held");
  self->setStatus(BackendHostState::failed, port == BackendPortState::wedged ? kWedgedSentence : kHeldSentence);
}

void onExit(const ImplPtr& self, const std::shared_ptr<Child>& child, int code) {
  // runStop may let go of a child before its exit is seen. Without this test that late exit would
  // clear a newer child and could set off a respawn.
  if (self->child != child) {
    self->log("ignoring a late exit (" + std::to_string(code) + ") from a child we no longer own");
    return;
  }
  self->child.reset();
  self->log("backend exited with code " + std::to_string(code));
  // Tested before the code is looked at, so that an exit with 42 during a stop does not bring the
  // child back.
  if (self->stopping) {
    self->setStatus(BackendHostState::stopped);
    return;
  }
  if (code != kExitAlreadyRunning) self->alreadyRunningDeadline.reset();
  switch (code) {
  case 0:
    self->setStatus(BackendHostState::stopped);
    return;
  case kExitRestart:
    self->log("restart requested (42) — respawning immediately");
    spawn(respawn(self), "backend respawn");
    return;
  case kExitAlreadyRunning:
    spawn(checkAlreadyRunning(self), "already-running check");
    return;
  default:
    handleCrash(self, code);
  }
}

Task<void> watchExit(ImplPtr self, std::shared_ptr<Child> child) {
  GSubprocess* process = child->process;
  int code = -1;
  try {
    auto waiting = gioAsync(
        [process](GAsyncReadyCallback cb, gpointer data) { g_subprocess_wait_async(process, nullptr, cb, data); },
        [process](GAsyncResult* r) {
          GError* error = nullptr;
          g_subprocess_wait_finish(process, r, &error);
          throwIfError(error);
          return exitCodeOf(process);
        });
    code = co_await std::move(waiting);
  } catch (...) {
    if (!self->disposed) self->log("could not observe the child exit: " + describeError(std::current_exception()));
    co_return;
  }
  // Completed before onExit, and even after disposal, so that a runStop waiting on it is released
  // whatever onExit decides.
  child->exited.complete(code);
  if (!self->disposed) onExit(self, child, code);
}

// Lines longer than this are cut, so a child that never writes a line feed
// cannot grow the buffer without end.
constexpr std::size_t kMaxOutputLine = 64 * 1024;
// More than any screen shows of it.
constexpr std::size_t kMaxErrorChars = 1024;

void emitOutputLine(const ImplPtr& self, const std::string& tag, const std::string& line) {
  if (self->disposed) return;
  if (!g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) {
    self->log("[" + tag + "] stream error: malformed UTF-8 in the child's output");
    return;
  }
  self->log("[" + tag + "] " + line);
  // Keeps the latest matching line; it survives respawns and is cleared by start().
  if (readsAsError(line)) self->lastErrorLine = firstChars(line, kMaxErrorChars);
}

Task<void> pipeOutput(ImplPtr self, GRef<GInputStream> stream, std::string tag) {
  GInputStream* in = stream.get();
  std::string pending;
  // Lines end at a line feed, a carriage return or the pair: "a\r\nb" emits "a" at the carriage
  // return and skips the line feed. The flag lives outside the read loop because the pair may be
  // divided between two chunks.
  bool afterCarriageReturn = false;
  for (;;) {
    std::string chunk;
    try {
      auto reading = readChunk(in, 8192, nullptr);
      chunk = co_await std::move(reading);
    } catch (...) {
      if (!self->disposed) self->log("[" + tag + "] stream error: " + describeError(std::current_exception()));
      break;
    }
    if (self->disposed) co_return;
    if (chunk.empty()) break;
    for (char c : chunk) {
      if (c == '\n' && afterCarriageReturn) {
        afterCarriageReturn = false;
        continue;
      }
      afterCarriageReturn = false;
      if (c == '\n' || c == '\r') {
        afterCarriageReturn = c == '\r';
        emitOutputLine(self, tag, pending);
        pending.clear();
        continue;
      }
      pending.push_back(c);
      if (pending.size() >= kMaxOutputLine) {
        emitOutputLine(self, tag, pending);
        pending.clear();
      }
    }
  }
  if (!pending.empty()) emitOutputLine(self, tag, pending);
}

Task<void> spawnChild(ImplPtr self, bool initial) {
  ++self->spawnsInFlight;
  // Lowers the count on every way out, a thrown key error included. The bare pointer stays valid
  // because the parameter `self` outlives the local variables.
  struct InFlight {
    explicit InFlight(BackendProcess::Impl* i) : impl(i) {}
    ~InFlight() { --impl->spawnsInFlight; }
    BackendProcess::Impl* impl;
  } inFlight(self.get());

  std::optional<std::string> key;
  if (self->keyProvider) {
    try {
      key = co_await self->keyProvider();
    } catch (...) {
      // A first start passes the error to whoever awaits start(). A respawn has no such caller, so
      // it logs the error and goes on without a key.
      if (initial) throw;
      if (self->disposed) co_return;
      self->log("at-rest key provider failed on respawn (" + describeError(std::current_exception()) +
                ") — starting the child WITHOUT BRELM_DB_KEY");
      key.reset();
    }
  }
  if (self->disposed) co_return;
  // A stop that came during the wait for the key found no child to end, so the spawn has to be
  // given up here.
  if (self->stopping) {
    self->setStatus(BackendHostState::stopped);
    co_return;
  }
  self->childReadsKey = key.has_value();
  self->setStatus(BackendHostState::starting);

  EnvironmentList env = buildChildEnvironment(self->appDir(), self->backendDir, key, self->homePath.value_or(""),
                                              self->parentEnvironment);
  key.reset();
  const std::string program = self->interpreterPath();
  const std::string script = self->mainScript();
  const std::string cwd = self->appDir();

  GSubprocess* process = nullptr;
  try {
    // Forking a large process takes a while; it happens off the UI loop.
    auto launching = runOnWorker([program, script, cwd, env]() { return launchChild(program, script, cwd, env); });
    process = co_await std::move(launching);
  } catch (...) {
    if (self->disposed) co_return;
    const std::string error = describeError(std::current_exception());
    self->log("spawn FAILED: " + error);
    self->setStatus(BackendHostState::failed, "Quarn could not start its backend process: " + error);
    co_return;
  }
  auto child = std::make_shared<Child>(process);
  if (self->disposed) {
    g_subprocess_force_exit(process);
    co_return;
  }
  // runStop saw no child while the launch was running and will not signal this one, so it is done
  // here.
  if (self->stopping) {
    self->log("spawn completed during a stop — killing the new child");
    g_subprocess_send_signal(process, SIGTERM);
    self->setStatus(BackendHostState::stopped);
    co_return;
  }

  // Set before watchExit starts, because onExit compares against it and would otherwise ignore the
  // exit as a late one.
  self->child = child;
  self->setStatus(BackendHostState::running);
  self->log("backend started (pid " + child->pid + ")");
  // Standard input stays open and unwritten for the child's whole life: the
  // back end ends itself when it sees end of file, i.e. when we are gone.
  spawn(pipeOutput(self, GRef<GInputStream>(G_INPUT_STREAM(g_object_ref(g_subprocess_get_stdout_pipe(process)))),
                   "out"),
        "backend stdout");
  spawn(pipeOutput(self, GRef<GInputStream>(G_INPUT_STREAM(g_object_ref(g_subprocess_get_stderr_pipe(process)))),
                   "err"),
        "backend stderr");
  spawn(watchExit(self, child), "backend exit watch");
}

// False stands for no hook, a refusal, a failure or a timeout; runStop then goes straight to
// SIGTERM.
Task<bool> requestGracefulShutdown(ImplPtr self, std::int64_t timeoutMs) {
  if (!self->gracefulHook) co_return false;
  try {
    const bool agreed = co_await withTimeout(self->gracefulHook(), timeoutMs, *self->clock);
    self->log(std::string("graceful shutdown ") + (agreed ? "acked" : "refused"));
    co_return agreed;
  } catch (...) {
    self->log("graceful shutdown request failed: " + describeError(std::current_exception()));
    co_return false;
  }
}

Task<bool> waitForExit(std::shared_ptr<Child> child, std::int64_t ms, Clock* clock) {
  auto r = co_await waitFor(child->exited, ms, *clock);
  co_return r.has_value();
}

// Goes from asking to killing within stopBudgetMs, and gives the first two waits half of what is
// left so that the harder steps keep some time. With a budget of 8000 ms and an agreement after
// 2000, the child gets 3000 to leave by itself, 1500 after SIGTERM and the last 1500 after the
// forced exit.
Task<void> runStop(ImplPtr self, Completer<void> done) {
  self->stopping = true;
  self->restartTimer.cancel();
  std::shared_ptr<Child> child = self->child;
  if (child) {
    const std::int64_t started = self->clock->monotonicMs();
    const std::int64_t budget = self->config.stopBudgetMs;
    Clock* clock = self->clock;
    auto remaining = [started, budget, clock]() {
      return std::max<std::int64_t>(0, budget - (clock->monotonicMs() - started));
    };
    try {
      const bool agreed =
          co_await requestGracefulShutdown(self, std::min(self->config.gracefulTimeoutMs, remaining()));
      bool exited = false;
      if (agreed) exited = co_await waitForExit(child, remaining() / 2, clock);
      if (!exited) {
        g_subprocess_send_signal(child->process, SIGTERM);
        exited = co_await waitForExit(child, remaining() / 2, clock);
      }
      if (!exited) {
        g_subprocess_force_exit(child->process);
        co_await waitForExit(child, remaining(), clock);
      }
    } catch (...) {
      self->log("bounded shutdown failed: " + describeError(std::current_exception()));
      g_subprocess_force_exit(child->process);
    }
    // onExit has normally cleared this already. If the exit was not seen in time, the child is let
    // go here, so that a later start() is not turned away because of it.
    if (self->child == child) self->child.reset();
  }
  self->setStatus(BackendHostState::stopped);
  // Cleared before `done` completes, so that a stop() called by one of the waiters begins a new
  // run and does not join a finished one.
  self->stopInFlight.reset();
  done.complete();
}

} // namespace

BackendProcess::BackendProcess(BackendProcessConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

BackendProcess::~BackendProcess() {
  // Comes first, so that coroutines still holding Impl no longer write a status or respawn after
  // the forced exit below.
  impl_->disposed = true;
  impl_->restartTimer.cancel();
  if (impl_->child) g_subprocess_force_exit(impl_->child->process);
  impl_->child.reset();
  impl_->status.dispose();
}

BackendProcess& BackendProcess::instance() {
  // Never destroyed: a child must not be killed by static destruction while
  // the exit hook is still stopping it.
  static BackendProcess* shared = new BackendProcess();
  return *shared;
}

const std::string& BackendProcess::backendDir() const { return impl_->backendDir; }
std::string BackendProcess::interpreterPath() const { return impl_->interpreterPath(); }
std::string BackendProcess::appDir() const { return impl_->appDir(); }
std::string BackendProcess::mainScriptPath() const { return impl_->mainScript(); }

// Both the interpreter and the main script must exist. A missing path is a plain no; another stat
// error is logged and also counts as no. The answer is kept for the life of the object, so a
// bundle that appears later is not noticed.
bool BackendProcess::hasBundledBackend() {
  if (impl_->bundlePresent) return *impl_->bundlePresent;
  bool present = false;
  try {
    for (const std::string& path : {impl_->interpreterPath(), impl_->mainScript()}) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
          present = false;
          break;
        }
        throw std::runtime_error(path + ": " + std::strerror(errno));
      }
      present = true;
    }
  } catch (const std::exception& e) {
    consoleLog(std::string("BackendProcess: bundle probe failed: ") + e.what());
    present = false;
  }
  impl_->bundlePresent = present;
  return present;
}

// Throws when there is no bundle and passes on an error of the key provider, but a failed launch
// shows up as the failed status and not as an exception. Returning normally means that the launch
// was attempted, not that the back end answers yet. A call while a child is running or on its way
// is logged and ignored.
Task<void> BackendProcess::start(DatabaseKeyProvider keyProvider, std::string homePath) {
  ImplPtr self = impl_;
  if (!hasBundledBackend()) throw std::runtime_error("No bundled backend under " + self->backendDir);
  const BackendHostState state = self->status.value().state;
  if (self->child || state == BackendHostState::starting || self->spawnsInFlight > 0) {
    consoleLog("BackendProcess: start() ignored — already " + toString(state));
    co_return;
  }
  self->homePath = homePath;
  self->hostLog.setFolder(homePath);
  self->keyProvider = std::move(keyProvider);
  self->stopping = false;
  self->crashTimes.clear();
  self->lastErrorLine.reset();
  self->alreadyRunningRetries = 0;
  self->alreadyRunningDeadline.reset();
  self->restartTimer.cancel();
  co_await spawnChild(self, true);
}

Task<void> BackendProcess::stop() {
  ImplPtr self = impl_;
  if (self->stopInFlight) {
    // A copy, because runStop clears `stopInFlight` while this call is still waiting; the copies
    // share one completion.
    Completer<void> shared = *self->stopInFlight;
    co_await shared;
    co_return;
  }
  Completer<void> done;
  // Stored before runStop begins, since runStop clears it at its end. Set afterwards, it could
  // stay behind and make later calls join a stop that is already over.
  self->stopInFlight = done;
  spawn(runStop(self, done), "backend stop");
  co_await done;
}

ValueNotifier<BackendHostStatus>& BackendProcess::status() { return impl_->status; }
const std::optional<std::string>& BackendProcess::homePath() const { return impl_->homePath; }
bool BackendProcess::childReadsInjectedKey() const { return impl_->childReadsKey; }

std::optional<int> BackendProcess::childPid() const {
  if (!impl_->child) return std::nullopt;
  try {
    return std::stoi(impl_->child->pid);
  } catch (...) {
    return std::nullopt;
  }
}

void BackendProcess::setGracefulShutdownHook(GracefulShutdownHook hook) { impl_->gracefulHook = std::move(hook); }

HostLog& BackendProcess::hostLog() { return impl_->hostLog; }

const std::optional<std::string>& BackendProcess::lastErrorLine() const { return impl_->lastErrorLine; }

// A plain substring test in ASCII lower case: "Failed to bind" matches through "fail", but "0
// errors found" matches too. In the supervisor a match sets lastErrorLine and has no effect on
// respawning.
bool readsAsError(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (const char* word : {"error", "exception", "fatal", "critical", "fail"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

} // namespace quarn
