/*
 * Turns GIO's callback calls into awaitable reads and writes, and offers a port probe, the child's
 * environment and a host log with a bounded queue. The probe connects, sends a request and reads
 * the status line, and answers network failures with a state instead of an exception. Log text
 * goes from HostLog::log through State::enqueue into a serial chain, whose entries append to the
 * file on a worker. The chain and the count of pending bytes live in State, which queued entries
 * hold weakly, so the log may be destroyed while a write is under way.
 */
#include "lib/services/backend_process.hpp"

#include <cstdio>
#include <cstring>

#include <gio/gio.h>
#include <glib.h>

#include "lib/services/backend_gio.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

using backend_gio::GRef;
using backend_gio::readChunk;
using backend_gio::StepDeadline;

Task<std::string> backend_gio::readChunk(GInputStream* in, std::size_t max, GCancellable* cancel) {
  auto reading = gioAsync(
      [in, max, cancel](GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_bytes_async(in, max, G_PRIORITY_DEFAULT, cancel, cb, data);
      },
      [in](GAsyncResult* r) {
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(in, r, &error);
        // The error is raised before `bytes` is touched, because a failed read leaves it null.
        throwIfError(error);
        gsize size = 0;
        // g_bytes_get_data may give null for an empty block, which is what the end of the stream
        // yields; the "" lets the string be built from a valid pointer with size 0.
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string s(data ? data : "", size);
        g_bytes_unref(bytes);
        return s;
      });
  co_return co_await std::move(reading);
}

Task<void> backend_gio::writeAll(GOutputStream* out, const char* data, std::size_t size, GCancellable* cancel) {
  auto writing = gioAsync(
      [out, data, size, cancel](GAsyncReadyCallback cb, gpointer user) {
        g_output_stream_write_all_async(out, data, size, G_PRIORITY_DEFAULT, cancel, cb, user);
      },
      [out](GAsyncResult* r) {
        GError* error = nullptr;
        g_output_stream_write_all_finish(out, r, nullptr, &error);
        throwIfError(error);
        return 0;
      });
  co_await std::move(writing);
}

namespace {

std::string isoLocalTimestamp(std::int64_t wallMs) {
  // Rounds downwards so that the milliseconds stay within 0 to 999 for times before 1970 too: -1
  // gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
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

// ---------------------------------------------------------------- port probe

namespace {
constexpr std::size_t kProbeReadLimit = 513;

// Serving needs a first word that begins with "HTTP/" and a second that is exactly "200":
// "HTTP/1.1 200 OK\r" is stripped and split into "HTTP/1.1", "200" and "OK". Another status, an
// empty answer, or two spaces before the code, which make an empty second part, count as wedged.
BackendPortState classifyStatusLine(const std::string& received) {
  const std::string first = received.substr(0, received.find('\n'));
  gchar* valid = g_utf8_make_valid(first.data(), static_cast<gssize>(first.size()));
  // g_strstrip edits the buffer in place and returns it, so the copy into `line` has to come
  // before the free.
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

// Silent means that no connection was made; once there is one, a failure, a timeout or a wrong
// answer is reported as wedged.
Task<BackendPortState> probeBackendPort(PortProbeOptions options) {
  Clock& clock = options.clock ? *options.clock : Clock::system();
  GRef<GSocketClient> client(g_socket_client_new());
  // The host must be a numeric address: no name lookup is done, and a text that does not parse
  // gives null and so silent.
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
      // Writing and flushing share one deadline, while each read below gets a new one.
      StepDeadline deadline(options.stepMs, clock);
      GCancellable* cancel = deadline.get();
      auto writing = backend_gio::writeAll(out, request.data(), request.size(), cancel);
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
    // Stops at the first line feed, at the end of the stream or at the limit, so a peer that sends
    // no line break cannot keep the probe reading. `want` shrinks with what has arrived: after 500
    // bytes the next read asks for at most 13.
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
  // Closed outside the try block, so it is reached after success and failure alike; its own error
  // is ignored because the result is already settled.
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
  // Without a key the variable is absent rather than empty. Inherited BRELM_ names were dropped
  // above, so a value from the parent's environment cannot take its place.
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

// `entry` is copied into the worker's closure, not moved, because its size is needed afterwards to
// lower pendingBytes. A failed or timed-out write lowers the count as well; otherwise lost entries
// would fill the queue's allowance for good.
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
  // The note waits until the queue is empty and then goes straight to enqueue, past the limit in
  // HostLog::log, so it cannot be dropped itself. The count is zeroed in the same step, and lines
  // dropped later begin a new note.
  if (state->pendingBytes == 0 && state->droppedLines > 0) {
    const std::uint64_t dropped = std::exchange(state->droppedLines, 0);
    state->enqueue(isoLocalTimestamp(state->clock->wallMs()) + " \u2026 " + std::to_string(dropped) +
                   " lines dropped\n");
  }
}

Task<void> nothing() { co_return; }

} // namespace

// Raises pendingBytes before the entry is queued; writeHostLogEntry lowers it by the same size.
// The folder is copied now, so a later setFolder does not move entries that are already waiting.
// It must be set, which HostLog::log checks first.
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

// Puts an empty task at the end of the chain and waits for it, so the entries queued before this
// call have been written or given up when it returns.
Task<void> HostLog::idle() {
  auto marker = state_->chain.run([]() { return nothing(); });
  co_await std::move(marker);
}

} // namespace quarn
