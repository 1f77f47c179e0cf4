// The real `quarn` program, started as a process on an X display of the
// test's own: what its entry point receives, the window the X server sees,
// and quitting through an exit request. A copy of the staged installation runs
// with the stand-in application library as lib/libapp.so; one test runs the
// real application.
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "tests/gui/runner/probe_log.hpp"
#include "tests/integration/runner/x_windows.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;

// A started program; its exit is noticed on the main loop.
class Process {
public:
  // Variables in env are added to the inherited environment and replace those of the same name. If
  // the program cannot be started, the test gets a failure and child_ stays null, so the
  // destructor has nothing to end or release.
  Process(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDERR_PIPE));
    for (const auto& [k, v] : env) g_subprocess_launcher_setenv(launcher, k.c_str(), v.c_str(), TRUE);
    std::vector<const gchar*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* err = nullptr;
    child_ = g_subprocess_launcher_spawnv(launcher, args.data(), &err);
    g_object_unref(launcher);
    if (!child_) {
      ADD_FAILURE() << "could not start " << argv[0] << ": " << (err ? err->message : "");
      if (err) g_error_free(err);
      return;
    }
    // The callback is dispatched by the main loop, so exited_ changes only while a test runs that
    // loop, as waitExit does. A plain busy loop on exited() would never see the end.
    g_subprocess_wait_async(
        child_, nullptr,
        [](GObject*, GAsyncResult*, gpointer self) {
          auto* p = static_cast<Process*>(self);
          p->exited_ = true;
          p->exitedAtUs_ = g_get_monotonic_time();
        },
        this);
    // Collects standard error so a failure can show it.
    GInputStream* err_stream = g_subprocess_get_stderr_pipe(child_);
    readMore(err_stream);
  }
  // The wait callback holds a plain pointer to this object, so a child still running is killed and
  // the loop run, for up to 5 s, to let that callback fire first.
  ~Process() {
    if (child_ && !exited_) {
      g_subprocess_force_exit(child_);
      runUntil([this] { return exited_; }, 5000);
    }
    if (child_) g_object_unref(child_);
  }

  bool waitExit(int ms) { return runUntil([this] { return exited_; }, ms); }
  bool exited() const { return exited_; }
  gint64 exitedAtUs() const { return exitedAtUs_; }
  // Ask only after exited() is true, because GLib has no status before the wait ends. A child
  // killed by a signal gives -1, which no normal exit status equals.
  int exitStatus() const { return g_subprocess_get_if_exited(child_) ? g_subprocess_get_exit_status(child_) : -1; }
  void terminate() { g_subprocess_send_signal(child_, SIGTERM); }
  const std::string& stderrText() const { return stderr_; }

private:
  // Each callback appends up to 4096 bytes and asks for the next read, so 10000 bytes take at
  // least three rounds. An empty result is the end of the stream and stops the chain, as does a
  // failed read. Emptying the pipe also keeps a talkative child from blocking on a full one.
  void readMore(GInputStream* s) {
    g_input_stream_read_bytes_async(
        s, 4096, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer self) {
          auto* p = static_cast<Process*>(self);
          GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(src), res, nullptr);
          if (!bytes) return;
          gsize n = 0;
          const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
          if (n > 0) {
            p->stderr_.append(data, n);
            p->readMore(G_INPUT_STREAM(src));
          }
          g_bytes_unref(bytes);
        },
        this);
  }

  GSubprocess* child_ = nullptr;
  bool exited_ = false;
  gint64 exitedAtUs_ = 0;
  std::string stderr_;
};

// The link in /proc names the running test binary whatever the working directory; the result is
// empty when the link cannot be read.
std::string selfExe() {
  gchar* p = g_file_read_link("/proc/self/exe", nullptr);
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

// Runs the current test again in a child on an X display of its own, so the
// windows of tests running side by side never meet; the test passes when
// the child's does.
void rerunOnPrivateDisplay() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // The wrapper gets this binary and a filter naming one test as its command. The variable is what
  // stops the recursion: the child finds it set and runs the test body instead of starting another
  // child.
  Process child({QUARN_WITH_XVFB, selfExe(), filter}, {{"QUARN_PRIVATE_DISPLAY", "1"}});
  // The limit has to exceed the waits inside the longest test: three cases of 15 s, 0.5 s and 5 s
  // come to 61.5 s.
  ASSERT_TRUE(child.waitExit(120000)) << "the test on its private display did not finish";
  EXPECT_EQ(child.exitStatus(), 0) << child.stderrText();
}

// A macro, since its return has to leave the test body itself. It belongs on the first line of a
// test, so the outer run neither copies the installation nor opens a display.
#define ON_PRIVATE_DISPLAY()                                                                                          \
  if (!g_getenv("QUARN_PRIVATE_DISPLAY")) {                                                                           \
    rerunOnPrivateDisplay();                                                                                          \
    return;                                                                                                           \
  }

class QuarnProcessTest : public ::testing::Test {
protected:
  // The installation folder, with the stand-in in place of the application.
  void prepareInstall() {
    // A test may call start several times; a second copy_file onto an existing file would throw.
    if (!install_.empty()) return;
    install_ = dir_.path() + "/install";
    fs::create_directories(install_ + "/lib");
    fs::copy_file(std::string(QUARN_STAGE_DIR) + "/quarn", install_ + "/quarn");
    for (const auto& entry : fs::directory_iterator(std::string(QUARN_STAGE_DIR) + "/lib")) {
      if (entry.path().filename() == "libapp.so") continue;
      fs::copy_file(entry.path(), install_ + "/lib/" + entry.path().filename().string());
    }
    fs::copy_file(QUARN_PROBE_APP, install_ + "/lib/libapp.so");
    probeOut_ = dir_.file("probe.jsonl");
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& args, const std::string& mode,
                                 const std::string& program = {}) {
    prepareInstall();
    std::vector<std::string> argv{program.empty() ? install_ + "/quarn" : program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, std::vector<std::pair<std::string, std::string>>{
                                               {"QUARN_PROBE_OUT", probeOut_}, {"QUARN_PROBE_MODE", mode}});
  }

  TempDir dir_;
  std::string install_;
  std::string probeOut_;
};

TEST_F(QuarnProcessTest, ArgumentsReachTheEntryPointAndTheWindowAppearsOnlyWithContent) {
  ON_PRIVATE_DISPLAY();
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {"--version", "file.txt"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // Events of the previous case must not answer for this one. In the first case the path is
    // still empty and the call has no effect.
    g_unlink(probeOut_.c_str());
    auto quarn = start(args, "root-delay=400");
    XDisplay x;
    ASSERT_NE(x.get(), nullptr);

    // Watch the window until it is visible; it must not be before the
    // application attached its content.
    gint64 viewableAtUs = 0;
    ASSERT_TRUE(runUntil(
        [&] {
          auto w = x.find("Quarn");
          if (w && w->viewable && !viewableAtUs) viewableAtUs = g_get_monotonic_time();
          return viewableAtUs != 0 || quarn->exited();
        },
        15000))
        << quarn->stderrText();
    ASSERT_FALSE(quarn->exited()) << "quarn ended early: " << quarn->stderrText();
    auto root = probeEvent(probeOut_, "root");
    ASSERT_FALSE(root.is_null());
    EXPECT_GE(viewableAtUs, root["t_us"].get<gint64>()) << "the window was visible before its first frame";

    auto entry = probeEvent(probeOut_, "entry");
    EXPECT_EQ(entry["args"].get<std::vector<std::string>>(), args);
    auto w = x.find("Quarn");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 1280);
    EXPECT_EQ(w->height, 720);
    EXPECT_EQ(w->minWidth, 900);
    EXPECT_EQ(w->minHeight, 600);

    // Still up a while later: the command line was handled, not rejected.
    runFor(500);
    EXPECT_FALSE(quarn->exited()) << quarn->stderrText();
    EXPECT_EQ(quarn->stderrText().find("can not open files"), std::string::npos);
    // Only the end is checked, not the status, since a process ended by SIGTERM itself reports -1
    // here.
    quarn->terminate();
    EXPECT_TRUE(quarn->waitExit(5000));
  }
}

TEST_F(QuarnProcessTest, QuitWaitsForTheExitHoldThenTheProcessEnds) {
  ON_PRIVATE_DISPLAY();
  auto quarn = start({}, "hold-exit=800,close-on-show");
  ASSERT_TRUE(quarn->waitExit(20000)) << "quarn did not end after its window was closed";
  EXPECT_EQ(quarn->exitStatus(), 0) << quarn->stderrText();

  auto names = probeEventNames(probeOut_);
  auto requested = probeEvent(probeOut_, "exit-requested");
  auto released = probeEvent(probeOut_, "exit-released");
  ASSERT_FALSE(requested.is_null()) << testing::PrintToString(names);
  ASSERT_FALSE(released.is_null()) << testing::PrintToString(names);
  // The hold is 800 ms; 750 ms, in microseconds, leaves 50 ms of tolerance.
  EXPECT_GE(released["t_us"].get<gint64>() - requested["t_us"].get<gint64>(), 750 * 1000);
  EXPECT_GE(quarn->exitedAtUs(), released["t_us"].get<gint64>());
  // The application learns it is detached only after its hold ended.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("exit-released"), at("lifecycle:closing")) << testing::PrintToString(names);
}

TEST_F(QuarnProcessTest, TheRealApplicationOpensTheQuarnWindowAndClosesCleanly) {
  ON_PRIVATE_DISPLAY();
  auto quarn = start({}, "", std::string(QUARN_STAGE_DIR) + "/quarn");
  XDisplay x;
  std::optional<XWindowInfo> w;
  ASSERT_TRUE(runUntil(
      [&] {
        w = x.find("Quarn");
        return (w && w->viewable) || quarn->exited();
      },
      15000));
  // Passing this means the wait ended on a visible window, so w holds a value from here on.
  ASSERT_FALSE(quarn->exited()) << quarn->stderrText();
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 720);
  x.sendDeleteRequest(w->id);
  ASSERT_TRUE(quarn->waitExit(10000));
  EXPECT_EQ(quarn->exitStatus(), 0) << quarn->stderrText();
}

} // namespace
} // namespace quarn::test
