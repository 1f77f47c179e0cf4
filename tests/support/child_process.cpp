/*
 * Starts programs as children of the test, gathers what they print, and can run the current test
 * again inside a child with its own namespaces. Output and exit both arrive through GLib
 * callbacks, which write to a shared state object and are dispatched only while the main context
 * turns, so a test that waits without turning it sees neither. The constructor starts the child,
 * the exit watch and the first read, and the destructor ends a child that is still running. The
 * namespace helper builds on this class, first to probe what the machine allows and then for the
 * real run.
 */
#include "tests/support/child_process.hpp"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace quarn::test {

namespace {

using StateRef = std::shared_ptr<ChildProcess::State>;

// Keeps one read outstanding: each callback appends its chunk and asks for the next, so 10000
// bytes take at least three reads. The heap-held reference keeps the state alive even if the
// callback runs after the ChildProcess is gone.
void readMore(GInputStream* stream, StateRef state) {
  g_input_stream_read_bytes_async(
      stream, 4096, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* held = static_cast<StateRef*>(data);
        StateRef state = std::move(*held);
        delete held;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, nullptr);
        if (!bytes) return;
        gsize n = 0;
        const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        // An empty chunk means end of file, so no further read is queued and the chain ends.
        if (n > 0) {
          state->out.append(text, n);
          readMore(G_INPUT_STREAM(src), state);
        }
        g_bytes_unref(bytes);
      },
      new StateRef(std::move(state)));
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvList& env,
                           const std::vector<std::string>& unset, const std::optional<std::string>& input) {
  // Errors are merged into the output pipe, so one reader sees both. Without input the child's
  // stdin is the null device, not the test's own.
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDERR_MERGE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                       (input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE)));
  for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
  for (const auto& k : unset) g_subprocess_launcher_unsetenv(launcher, k.c_str());
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  proc_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!proc_) {
    ADD_FAILURE() << "could not start " << argv[0] << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  g_subprocess_wait_async(
      proc_, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) {
        auto* held = static_cast<StateRef*>(data);
        (*held)->exited = true;
        delete held;
      },
      new StateRef(state_));
  readMore(g_subprocess_get_stdout_pipe(proc_), state_);
  if (input) {
    // Small enough for the pipe's buffer, so the write cannot wait on the child.
    GOutputStream* in = g_subprocess_get_stdin_pipe(proc_);
    g_output_stream_write_all(in, input->data(), input->size(), nullptr, nullptr, nullptr);
    // Closing gives the child its end of file; one that reads stdin to the end would otherwise
    // never finish.
    g_output_stream_close(in, nullptr, nullptr);
  }
}

ChildProcess::~ChildProcess() {
  // Waits for the kill to be noticed, for 5 seconds at most, before letting go of the process.
  if (proc_ && !state_->exited) {
    g_subprocess_force_exit(proc_);
    runUntil([this] { return state_->exited; }, 5000);
  }
  if (proc_) g_object_unref(proc_);
}

bool ChildProcess::waitExit(int ms) {
  return runUntil([this] { return state_->exited; }, ms);
}

int ChildProcess::status() const {
  // GLib allows these queries only after the wait has completed, hence the order. -1 stands for
  // not started, not yet seen to exit, or ended by a signal.
  return proc_ && state_->exited && g_subprocess_get_if_exited(proc_) ? g_subprocess_get_exit_status(proc_) : -1;
}

int ChildProcess::pid() const {
  const char* id = proc_ ? g_subprocess_get_identifier(proc_) : nullptr;
  // GLib gives no identifier once the process has ended, so 0 covers that as well as a failed
  // start.
  return id ? std::atoi(id) : 0;
}

void ChildProcess::terminate() {
  if (proc_ && !state_->exited) g_subprocess_send_signal(proc_, SIGTERM);
}

std::string selfExe() {
  gchar* p = g_file_read_link("/proc/self/exe", nullptr);
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

bool commandWorks(const std::vector<std::string>& argv) {
  ChildProcess c(argv, {});
  return c.started() && c.waitExit(10000) && c.status() == 0;
}

bool portInUse(int port) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 1);
  GSocketConnection* conn =
      g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  const bool used = conn != nullptr;
  if (conn) g_object_unref(conn);
  g_object_unref(client);
  return used;
}

// Called twice for one test: the outer call starts this executable again and reports its result,
// and the marker variable makes the inner call return at once so the body runs there.
Where insideOwnNamespace(int busyPort, const EnvList& innerEnv, int timeoutMs) {
  constexpr const char* kInside = "QUARN_OWN_NAMESPACE_INSIDE";
  if (g_getenv(kInside)) return Where::inner;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string inner = std::string("exec dbus-run-session -- '") + QUARN_SOURCE_DIR +
                            "/tests/support/with-xvfb.sh' '" + selfExe() + "' '" + filter + "'";
  // The accessibility bus puts its socket in the runtime folder, which is
  // the user's cache folder when none is set: shared by every test of the
  // run, so one bus ending took away the socket of the next (its program
  // then never reached the bus). Each namespace gets a folder of its own.
  const std::string ownSockets =
      "mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 quarn-x11 /tmp/.X11-unix"
      " && mkdir -p -m 0700 /tmp/.quarn-runtime && mount -t tmpfs -o mode=0700 quarn-runtime /tmp/.quarn-runtime";
  // A process namespace too: when the run is cut short, its end takes
  // every process started in there (the program, its back end, the X
  // server, the buses) with it.
  const std::vector<std::string> unshare = {"unshare", "--net",       "--mount",      "--pid",
                                            "--fork",  "--kill-child", "--mount-proc"};
  auto inNamespace = [&unshare](const std::string& script) {
    std::vector<std::string> argv = unshare;
    argv.insert(argv.end(), {"sh", "-c", script});
    return argv;
  };
  std::vector<std::string> argv;
  // The probe's mounts vanish with its namespace, so the real run has to make them again.
  if (commandWorks(inNamespace(ownSockets))) {
    // A new network namespace starts with its loopback down.
    argv = inNamespace("ip link set lo up && " + ownSockets + " && export XDG_RUNTIME_DIR=/tmp/.quarn-runtime && " + inner);
  } else if (portInUse(busyPort)) {
    // Without a namespace the port would be shared with whoever already listens on it.
    return Where::skipped;
  } else {
    argv = {"sh", "-c", inner};
  }
  EnvList env = innerEnv;
  env.emplace_back(kInside, "1");
  // Dropping the display variables keeps programs inside off the user's own screen.
  ChildProcess inside(argv, env, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_TRUE(inside.waitExit(timeoutMs)) << "the test inside did not finish\n" << inside.output();
  EXPECT_EQ(inside.status(), 0) << inside.output();
  return Where::outerDone;
}

} // namespace quarn::test
