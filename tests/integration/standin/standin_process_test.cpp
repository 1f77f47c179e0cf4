// The stand-in program as the supervisor sees it: a real child process with
// the child contract's environment, its exit codes and its watchdog probe.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include <gio/gio.h>

#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

const std::string kProgram = std::string(QUARN_STAGE_DIR) + "/backend/quarn-standin";

class Child {
public:
  explicit Child(const std::string& home) {
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_setenv(launcher, "BRELM_HOME", home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "BRELM_HOST", "child", TRUE);
    g_subprocess_launcher_setenv(launcher, "BRELM_PLATFORM", "desktop", TRUE);
    g_subprocess_launcher_setenv(launcher, "BRELM_PARENT_PIPE", "1", TRUE);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawn(launcher, &error, kProgram.c_str(), "--port", "0", nullptr);
    g_object_unref(launcher);
    if (!process_) {
      ADD_FAILURE() << "cannot start " << kProgram << ": " << (error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    g_subprocess_wait_async(process_, nullptr, &Child::onExit, this);
  }

  ~Child() {
    if (process_) {
      if (!exited_) {
        g_subprocess_force_exit(process_);
        runUntil([this] { return exited_; });
      }
      g_object_unref(process_);
    }
  }

  // The port from the "listening on" line; 0 when the child did not say.
  int waitForPort() {
    GInputStream* out = g_subprocess_get_stdout_pipe(process_);
    std::string line;
    // A blocking read is fine: the child is another process, and it prints
    // the line (or ends) at once.
    GDataInputStream* data = g_data_input_stream_new(out);
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(data), FALSE);
    gchar* text = g_data_input_stream_read_line(data, nullptr, nullptr, nullptr);
    if (text) line = text;
    g_free(text);
    g_object_unref(data);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"))) return 0;
    return std::stoi(m[1]);
  }

  void closeStdin() { g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr); }

  // The exit code, or -1 when the child did not exit in time (or was killed).
  int waitForExit(int timeoutMs = 10000) {
    if (!runUntil([this] { return exited_; }, timeoutMs)) return -1;
    if (!g_subprocess_get_if_exited(process_)) return -1;
    return g_subprocess_get_exit_status(process_);
  }

  bool exited() const { return exited_; }

private:
  static void onExit(GObject*, GAsyncResult*, gpointer data) { static_cast<Child*>(data)->exited_ = true; }
  GSubprocess* process_ = nullptr;
  bool exited_ = false;
};

// A link to the child, reading the token from its home as a client that runs
// its own back end does.
std::unique_ptr<WebSocketService> linkTo(const std::string& home, int port) {
  WebSocketServiceConfig c;
  c.port = port;
  c.tokenPath = [home]() -> std::optional<std::string> { return home + "/ws_token"; };
  return std::make_unique<WebSocketService>(c);
}

class StandinProcess : public ::testing::Test {
protected:
  TempDir dir;
  std::string home() const { return dir.path() + "/home"; }
};

TEST_F(StandinProcess, EndOfStandardInputEndsTheChildWithZero) {
  Child child(home());
  const int port = child.waitForPort();
  ASSERT_GT(port, 0);

  struct stat st {};
  ASSERT_EQ(stat((home() + "/ws_token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(probeStatusLine(port).starts_with("HTTP/1.1 200"));

  runFor(100);
  EXPECT_FALSE(child.exited());
  child.closeStdin();
  EXPECT_EQ(child.waitForExit(), 0);
}

TEST_F(StandinProcess, RequestsThatEndTheChild) {
  struct Case {
    const char* action;
    const char* reply;
    int exitCode;
  };
  for (Case c : {Case{"shutdown", "shutdown_ack", 0}, Case{"restart_backend", "backend_restarting", 42}}) {
    SCOPED_TRACE(c.action);
    Child child(home());
    const int port = child.waitForPort();
    ASSERT_GT(port, 0);
    auto link = linkTo(home(), port);
    auto connected = startTask(link->connect());
    ASSERT_TRUE(finish(connected));
    ASSERT_EQ(link->state(), WsConnectionState::connected);

    auto reply = startTask(link->sendRequest(c.action));
    ASSERT_TRUE(finish(reply));
    ASSERT_TRUE(reply->value) << reply->error;
    EXPECT_EQ((*reply->value)["event"], c.reply);
    EXPECT_EQ(child.waitForExit(), c.exitCode);
    link.reset();
    runFor(20);
  }
}

TEST_F(StandinProcess, SecondChildOnTheSameHomeExitsWith43) {
  Child first(home());
  ASSERT_GT(first.waitForPort(), 0);
  Child second(home());
  EXPECT_EQ(second.waitForExit(), 43);
  EXPECT_FALSE(first.exited());
  first.closeStdin();
  EXPECT_EQ(first.waitForExit(), 0);

  // Once the first has gone the home is free again.
  Child third(home());
  EXPECT_GT(third.waitForPort(), 0);
  third.closeStdin();
  EXPECT_EQ(third.waitForExit(), 0);
}

} // namespace
} // namespace quarn::test
