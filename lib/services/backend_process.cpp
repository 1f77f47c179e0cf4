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

#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

// ---------------------------------------------------------------- small helpers

namespace {

// Owns one GObject reference.
template <typename T>
class GRef {
public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// Cancels a GIO step when its time runs out on the given clock.
class StepDeadline {
public:
  StepDeadline(std::int64_t ms, Clock& clock) : cancellable_(g_cancellable_new()) {
    GCancellable* c = cancellable_.get();
    timer_ = Timer::oneShot(ms, [c]() { g_cancellable_cancel(c); }, clock);
  }
  ~StepDeadline() { timer_.cancel(); }
  GCancellable* get() const { return cancellable_.get(); }

private:
  GRef<GCancellable> cancellable_;
  Timer timer_;
};

std::string isoLocalTimestamp(std::int64_t wallMs) {
  const std::int64_t secs = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
  const int millis = static_cast<int>(wallMs - secs * 1000);
  GDateTime* dt = g_date_time_new_from_unix_local(secs);
  if (!dt) return "0000-00-00T00:00:00.000";
  gchar* base = g_date_time_format(dt, "%Y-%m-%dT%H:%M:%S");
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", millis);
  std::string out = std::string(base ? base : "") + frac;
  g_free(base);
  g_date_time_unref(dt);
  return out;
}

bool startsWithIgnoringCase(const std::string& name, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return name.size() >= n && g_ascii_strncasecmp(name.c_str(), prefix, n) == 0;
}

} // namespace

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

// ---------------------------------------------------------------- port probe

namespace {
constexpr std::size_t kProbeReadLimit = 513;

// Reads at most `max` bytes; an empty text at the end of the stream.
Task<std::string> readChunk(GInputStream* in, std::size_t max, GCancellable* cancel) {
  auto reading = gioAsync(
      [in, max, cancel](GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_bytes_async(in, max, G_PRIORITY_DEFAULT, cancel, cb, data);
      },
      [in](GAsyncResult* r) {
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(in, r, &error);
        throwIfError(error);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string s(data ? data : "", size);
        g_bytes_unref(bytes);
        return s;
      });
  co_return co_await std::move(reading);
}

BackendPortState classifyStatusLine(const std::string& received) {
  const std::string first = received.substr(0, received.find('\n'));
  gchar* valid = g_utf8_make_valid(first.data(), static_cast<gssize>(first.size()));
  std::string line = g_strstrip(valid);
  g_free(valid);
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(' ', from);
    parts.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.size() >= 2 && parts[0].rfind("HTTP/", 0) == 0 && parts[1] == "200") return BackendPortState::serving;
  return BackendPortState::wedged;
}
} // namespace

Task<BackendPortState> probeBackendPort(PortProbeOptions options) {
  Clock& clock = options.clock ? *options.clock : Clock::system();
  GRef<GSocketClient> client(g_socket_client_new());
  GRef<GSocketAddress> address(g_inet_socket_address_new_from_string(options.host.c_str(), options.port));
  if (!address) co_return BackendPortState::silent;

  GRef<GSocketConnection> connection;
  try {
    StepDeadline deadline(options.stepMs, clock);
    GSocketClient* c = client.get();
    GSocketConnectable* target = G_SOCKET_CONNECTABLE(address.get());
    GCancellable* cancel = deadline.get();
    auto connecting = gioAsync(
        [c, target, cancel](GAsyncReadyCallback cb, gpointer data) {
          g_socket_client_connect_async(c, target, cancel, cb, data);
        },
        [c](GAsyncResult* r) {
          GError* error = nullptr;
          GSocketConnection* conn = g_socket_client_connect_finish(c, r, &error);
          throwIfError(error);
          return conn;
        });
    connection = GRef<GSocketConnection>(co_await std::move(connecting));
  } catch (...) {
    co_return BackendPortState::silent;
  }

  BackendPortState result = BackendPortState::wedged;
  try {
    const std::string request = "GET /brelm-watchdog-probe HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(options.port) + "\r\nConnection: close\r\n\r\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    {
      StepDeadline deadline(options.stepMs, clock);
      GCancellable* cancel = deadline.get();
      const std::string* req = &request;
      auto writing = gioAsync(
          [out, req, cancel](GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_write_all_async(out, req->data(), req->size(), G_PRIORITY_DEFAULT, cancel, cb, data);
          },
          [out](GAsyncResult* r) {
            GError* error = nullptr;
            g_output_stream_write_all_finish(out, r, nullptr, &error);
            throwIfError(error);
            return 0;
          });
      co_await std::move(writing);
      auto flushing = gioAsync(
          [out, cancel](GAsyncReadyCallback cb, gpointer data) {
            g_output_stream_flush_async(out, G_PRIORITY_DEFAULT, cancel, cb, data);
          },
          [out](GAsyncResult* r) {
            GError* error = nullptr;
            g_output_stream_flush_finish(out, r, &error);
            throwIfError(error);
            return 0;
          });
      co_await std::move(flushing);
    }
    std::string received;
    while (received.find('\n') == std::string::npos && received.size() < kProbeReadLimit) {
      StepDeadline deadline(options.stepMs, clock);
      GCancellable* cancel = deadline.get();
      const std::size_t want = kProbeReadLimit - received.size();
      auto reading = readChunk(in, want, cancel);
      std::string chunk = co_await std::move(reading);
      if (chunk.empty()) break;
      received += chunk;
    }
    result = classifyStatusLine(received);
  } catch (...) {
    result = BackendPortState::wedged;
  }
  g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
  co_return result;
}

// ---------------------------------------------------------------- environment

EnvironmentList currentEnvironment() {
  EnvironmentList out;
  gchar** env = g_get_environ();
  for (gchar** p = env; p && *p; ++p) {
    const std::string entry = *p;
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  g_strfreev(env);
  return out;
}

EnvironmentList buildChildEnvironment(const std::string& appDir, const std::string& backendDir,
                                      const std::optional<std::string>& databaseKey, const std::string& homePath,
                                      const EnvironmentList& parentEnvironment) {
  EnvironmentList env;
  for (const auto& [name, value] : parentEnvironment) {
    // A stray interpreter setting or back-end variable in the user's shell
    // must never steer the child.
    if (startsWithIgnoringCase(name, "PYTHON") || startsWithIgnoringCase(name, "BRELM_")) continue;
    env.emplace_back(name, value);
  }
  env.emplace_back("PYTHONNOUSERSITE", "1");
  env.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  env.emplace_back("PYTHONUTF8", "1");
  env.emplace_back("PYTHONIOENCODING", "utf-8");
  env.emplace_back("PYTHONPATH", appDir + ":" + backendDir + "/site-packages");
  env.emplace_back("BRELM_HOME", homePath);
  env.emplace_back("BRELM_PLATFORM", "desktop");
  env.emplace_back("BRELM_HOST", "child");
  env.emplace_back("BRELM_PARENT_PIPE", "1");
  if (databaseKey) env.emplace_back("BRELM_DB_KEY", *databaseKey);
  return env;
}

// ---------------------------------------------------------------- host log

struct HostLog::State {
  Clock* clock = nullptr;
  std::uint64_t rolloverBytes = 0;
  std::int64_t writeTimeoutMs = 0;
  std::optional<std::string> folder;
  SerialChain chain;
  std::weak_ptr<State> weakSelf;
  std::uint64_t maxPendingBytes = 0;
  // Text queued and not yet written, and the lines turned away meanwhile.
  std::uint64_t pendingBytes = 0;
  std::uint64_t droppedLines = 0;

  void enqueue(std::string entry);
};

namespace {

Task<void> writeHostLogEntry(std::weak_ptr<HostLog::State> weak, std::string folder, std::string entry,
                             std::uint64_t rolloverBytes, std::int64_t timeoutMs, Clock* clock) {
  try {
    // Closures are built outside the co_await: g++ 12 destroys a capturing
    // closure temporary in a co_await expression twice.
    auto writing =
        runOnWorker([folder, entry, rolloverBytes]() { appendToLogFile(folder + "/backend-host.log", entry, rolloverBytes); });
    auto bounded = withTimeout(std::move(writing), timeoutMs, *clock);
    co_await std::move(bounded);
  } catch (...) {
    // A slow or failing disk never holds up the supervisor.
  }
  auto state = weak.lock();
  if (!state) co_return;
  state->pendingBytes -= std::min<std::uint64_t>(state->pendingBytes, entry.size());
  if (state->pendingBytes == 0 && state->droppedLines > 0) {
    const std::uint64_t dropped = std::exchange(state->droppedLines, 0);
    state->enqueue(isoLocalTimestamp(state->clock->wallMs()) + " \u2026 " + std::to_string(dropped) +
                   " lines dropped\n");
  }
}

Task<void> nothing() { co_return; }

} // namespace

void HostLog::State::enqueue(std::string entry) {
  pendingBytes += entry.size();
  std::weak_ptr<State> weak = weakSelf;
  std::string where = *folder;
  std::uint64_t rollover = rolloverBytes;
  std::int64_t timeout = writeTimeoutMs;
  Clock* c = clock;
  auto done = chain.run([weak, where, entry = std::move(entry), rollover, timeout, c]() {
    return writeHostLogEntry(weak, where, entry, rollover, timeout, c);
  });
  (void)done; // the chain itself keeps the order; nobody waits for one entry
}

HostLog::HostLog(Clock& clock, std::uint64_t rolloverBytes, std::int64_t writeTimeoutMs, std::uint64_t maxPendingBytes)
    : state_(std::make_shared<State>()) {
  state_->clock = &clock;
  state_->rolloverBytes = rolloverBytes;
  state_->writeTimeoutMs = writeTimeoutMs;
  state_->maxPendingBytes = maxPendingBytes;
  state_->weakSelf = state_;
}

HostLog::~HostLog() = default;

void HostLog::setFolder(std::string folder) { state_->folder = std::move(folder); }

void HostLog::log(const std::string& text) {
  consoleLog("backend-host: " + text);
  if (!state_->folder) return;
  std::string entry = isoLocalTimestamp(state_->clock->wallMs()) + " " + text + "\n";
  // A back end that writes faster than the disk takes loses lines rather
  // than filling memory; the file says how many.
  if (state_->pendingBytes + entry.size() > state_->maxPendingBytes) {
    ++state_->droppedLines;
    return;
  }
  state_->enqueue(std::move(entry));
}

Task<void> HostLog::idle() {
  auto marker = state_->chain.run([]() { return nothing(); });
  co_await std::move(marker);
}

// ---------------------------------------------------------------- supervisor

namespace {

constexpr int kExitRestart = 42;
constexpr int kExitAlreadyRunning = 43;

const char* const kWedgedSentence =
    "Something is holding Quarn's local port (4848) and has stopped responding. Quit every copy of Quarn — or "
    "restart the computer — and open it again.";
const char* const kHeldSentence =
    "Another Quarn backend is still holding this profile after 12s. Quit every copy of Quarn and open it again.";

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

int exitCodeOf(GSubprocess* process) {
  if (g_subprocess_get_if_exited(process)) return g_subprocess_get_exit_status(process);
  if (g_subprocess_get_if_signaled(process)) return -g_subprocess_get_term_sig(process);
  return -1;
}

} // namespace

struct BackendProcess::Impl {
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
  std::optional<std::int64_t> alreadyRunningDeadline;
  Timer restartTimer;
  std::vector<std::int64_t> crashTimes;
  std::optional<Completer<void>> stopInFlight;
  int spawnsInFlight = 0;
  bool disposed = false;
  std::optional<std::string> lastErrorLine;

  std::string appDir() const { return backendDir + "/app"; }
  std::string interpreterPath() const { return backendDir + "/python/bin/python3"; }
  std::string mainScript() const { return appDir() + "/main.py"; }

  void log(const std::string& text) { hostLog.log(text); }

  void setStatus(BackendHostState state, std::optional<std::string> detail = std::nullopt) {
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
    if (retries == 1) {
      self->log("43: the backend port answered; re-checking once before reporting a live owner");
      scheduleRespawn(self, retryMs);
    } else {
      self->log("43: the backend port is still serving — another Quarn owns this profile");
      self->setStatus(BackendHostState::alreadyRunning, "Quarn is already running");
    }
    co_return;
  }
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
  if (self->child != child) {
    self->log("ignoring a late exit (" + std::to_string(code) + ") from a child we no longer own");
    return;
  }
  self->child.reset();
  self->log("backend exited with code " + std::to_string(code));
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
  if (readsAsError(line)) self->lastErrorLine = firstChars(line, kMaxErrorChars);
}

Task<void> pipeOutput(ImplPtr self, GRef<GInputStream> stream, std::string tag) {
  GInputStream* in = stream.get();
  std::string pending;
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
      if (initial) throw;
      if (self->disposed) co_return;
      self->log("at-rest key provider failed on respawn (" + describeError(std::current_exception()) +
                ") — starting the child WITHOUT BRELM_DB_KEY");
      key.reset();
    }
  }
  if (self->disposed) co_return;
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
  if (self->stopping) {
    self->log("spawn completed during a stop — killing the new child");
    g_subprocess_send_signal(process, SIGTERM);
    self->setStatus(BackendHostState::stopped);
    co_return;
  }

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
    if (self->child == child) self->child.reset();
  }
  self->setStatus(BackendHostState::stopped);
  self->stopInFlight.reset();
  done.complete();
}

} // namespace

BackendProcess::BackendProcess(BackendProcessConfig config) : impl_(std::make_shared<Impl>(std::move(config))) {}

BackendProcess::~BackendProcess() {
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
    Completer<void> shared = *self->stopInFlight;
    co_await shared;
    co_return;
  }
  Completer<void> done;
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

bool readsAsError(std::string_view line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (const char* word : {"error", "exception", "fatal", "critical", "fail"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

} // namespace quarn
