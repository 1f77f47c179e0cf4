#pragma once
// Programs a test starts and watches from the GLib main loop (the real
// `quarn`, its back end), and the private network namespace that tests of
// the whole program run in.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace quarn::test {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// A child process with its standard output and error merged and collected,
// and `input` on its standard input, which is then closed (none: inherited).
// Ended (SIGKILL) when destroyed while it still runs.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const EnvList& env, const std::vector<std::string>& unset = {},
               const std::optional<std::string>& input = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return proc_ != nullptr; }
  bool waitExit(int ms);
  bool exited() const { return state_->exited; }
  // The exit code; -1 while running or after a signal.
  int status() const;
  int pid() const;
  const std::string& output() const { return state_->out; }
  // Asks the process to end (SIGTERM).
  void terminate();

  // What the process's callbacks write; they may come after this is gone.
  struct State {
    bool exited = false;
    std::string out;
  };

private:
  GSubprocess* proc_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// This test program's own path.
std::string selfExe();
// The command ran and ended with 0 within 10 s.
bool commandWorks(const std::vector<std::string>& argv);
// Something accepts connections on 127.0.0.1:port.
bool portInUse(int port);

enum class Where { inner, outerDone, skipped };

// Runs the current test again in a network namespace of its own (its own
// loopback ports) and a process namespace of its own, inside a D-Bus session and on an X display of its own;
// `inner` when this is that inner run, `outerDone` when the inner run has
// ended (its failures are this run's), `skipped` when no namespace can be
// had and `busyPort` is taken. Without a namespace the test runs in a new
// session and display on the machine's loopback. `innerEnv` is added to the
// inner run's environment.
//
// The namespace also gets a folder of X sockets of its own. An X server
// picks its display number by the abstract socket, which a network namespace
// does not share, so the one in here would take a number that a server
// outside may hold too, and both would use the same socket file. When one of
// them ends it removes that file; the other, resetting once its last client
// has gone, makes a new listening socket and then never answers the next
// client, which hangs in XOpenDisplay.
//
// No display from outside reaches the inner session: whatever the session
// bus starts on demand (a keyring's password prompt) must fail there, not
// wait on somebody's screen.
Where insideOwnNamespace(int busyPort, const EnvList& innerEnv = {}, int timeoutMs = 180'000);

} // namespace quarn::test
