// The runner's application driven in-process: the window it builds, when it
// is shown, the plug-ins it registers and what the entry point receives. The
// engine loads tests/lib/libapp.so, the stand-in application library.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include "my_application.h"
#include "quarn_engine/platform/audio_player.hpp"
#include "quarn_engine/platform/audio_recorder.hpp"
#include "quarn_engine/platform/clipboard.hpp"
#include "quarn_engine/platform/file_drop.hpp"
#include "quarn_engine/platform/interpreter_runner.hpp"
#include "quarn_engine/platform/secure_storage.hpp"
#include "quarn_engine/platform/url_opener.hpp"
#include "quarn_engine/view.hpp"
#include "tests/gui/runner/probe_log.hpp"
#include "tests/support/gui_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using engine::View;

// Returns the engine view inside the window, or null when the window has no child or its child is
// something else.
View* viewOf(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child ? dynamic_cast<View*>(Glib::wrap(child)) : nullptr;
}

// What the test saw while the application ran.
struct Seen {
  // Stays null when the application never adds a window. The poll in runApplication then quits the
  // application directly, and the registration test relies on it.
  GtkWindow* window = nullptr;
  bool mapped = false;
  bool firstFrameBeforeMap = false;
  // Monotonic time in microseconds, compared below with the t_us values in the probe log.
  gint64 mappedAtUs = 0;
  std::string title;
  // Starts as true so that a run in which the window was never sampled cannot pass the check for a
  // missing title bar.
  bool hasTitlebar = true;
  int minWidth = 0, minHeight = 0;
  int defaultWidth = 0, defaultHeight = 0;
  int width = 0, height = 0;
  std::vector<std::string> plugins;
  std::vector<std::string> missingInterfaces;
  bool viewHasFocus = false;
};

void onMapped(GtkWidget* widget, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  // Only the first map counts; a later one must not move the recorded time.
  if (seen->mapped) return;
  seen->mapped = true;
  seen->mappedAtUs = g_get_monotonic_time();
  View* view = viewOf(GTK_WINDOW(widget));
  // Read at the moment of mapping, because afterwards it could no longer be told which of the two
  // came first.
  seen->firstFrameBeforeMap = view && view->firstFrameDone();
}

void onWindowAdded(GtkApplication*, GtkWindow* window, gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  seen->window = window;
  // The map handler is connected as soon as the application gets the window, before it is shown,
  // so the first map is not missed.
  g_signal_connect(window, "map", G_CALLBACK(&onMapped), seen);
}

// Runs the application with the given arguments until the window has been
// shown and has settled, then closes it. Returns the run's exit status.
int runApplication(const std::vector<std::string>& args, Seen& seen) {
  MyApplication* app = my_application_new();
  g_signal_connect(app, "window-added", G_CALLBACK(&onWindowAdded), &seen);

  struct Ctx {
    Seen* seen;
    MyApplication* app;
    int ticks = 0;
    // Tells the code after the run whether the poll has already removed itself.
    bool finished = false;
  } ctx{&seen, app};
  // Samples the window once it has been mapped for a moment, then destroys
  // it (which ends the run); gives up after 15 s.
  guint poll = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        ++c->ticks;
        Seen& s = *c->seen;
        // Waits 300 ms after the map so that size and focus have their final values when they are
        // sampled.
        const bool settled = s.mapped && g_get_monotonic_time() - s.mappedAtUs > 300 * 1000;
        if (!settled && c->ticks < 300) return G_SOURCE_CONTINUE;
        c->finished = true;
        // Everything is read before the window is destroyed at the end of this branch, since the
        // view and its registry belong to it.
        if (s.window) {
          const char* title = gtk_window_get_title(s.window);
          s.title = title ? title : "";
          s.hasTitlebar = gtk_window_get_titlebar(s.window) != nullptr;
          gtk_widget_get_size_request(GTK_WIDGET(s.window), &s.minWidth, &s.minHeight);
          gtk_window_get_default_size(s.window, &s.defaultWidth, &s.defaultHeight);
          s.width = gtk_widget_get_allocated_width(GTK_WIDGET(s.window));
          s.height = gtk_widget_get_allocated_height(GTK_WIDGET(s.window));
          if (View* view = viewOf(s.window)) {
            s.plugins = view->pluginRegistry().pluginNames();
            // This is the focus widget inside the window, which GTK tracks even when the X server
            // has given the window no input focus.
            s.viewHasFocus = gtk_window_get_focus(s.window) == GTK_WIDGET(view->gobj());
            const auto& reg = view->pluginRegistry();
            for (const char* iface :
                 {engine::AudioPlayerFactory::kInterfaceName, engine::FileDropTarget::kInterfaceName,
                  engine::SecureStorage::kInterfaceName, engine::Clipboard::kInterfaceName,
                  engine::AudioRecorderFactory::kInterfaceName, engine::InterpreterRunner::kInterfaceName,
                  engine::UrlOpener::kInterfaceName}) {
              if (!reg.findImplementation(iface)) s.missingInterfaces.push_back(iface);
            }
          }
          gtk_widget_destroy(GTK_WIDGET(s.window));
        } else {
          // Without a window there is nothing to destroy, so the run has to be ended explicitly.
          g_application_quit(G_APPLICATION(c->app));
        }
        return G_SOURCE_REMOVE;
      },
      &ctx);

  std::vector<char*> argv;
  std::string program = "quarn";
  argv.push_back(program.data());
  // The arguments are copied because argv needs writable strings. The vector is complete before
  // pointers into it are taken and is not changed afterwards, so they stay valid for the whole
  // run.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The closing null pointer is not counted. For {"a", "b"} the vector has 4 entries and argc is
  // 3. The call blocks until the run ends, which keeps ctx and the strings on this stack alive for
  // the callbacks.
  const int status = g_application_run(G_APPLICATION(app), static_cast<int>(argv.size() - 1), argv.data());
  // When the run ends early, as with a failed registration, the poll is still active and points to
  // ctx, so it has to go before this function returns. After a normal end it has removed itself,
  // and GLib would complain about an unknown source id.
  if (!ctx.finished) g_source_remove(poll);
  g_object_unref(app);
  return status;
}

class RunnerAppTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    probeOut_ = dir_.file("probe.jsonl");
    g_setenv("QUARN_PROBE_OUT", probeOut_.c_str(), TRUE);
    g_unsetenv("QUARN_PROBE_MODE");
  }
  void TearDown() override {
    g_unsetenv("QUARN_PROBE_OUT");
    g_unsetenv("QUARN_PROBE_MODE");
    GuiTest::TearDown();
  }
  TempDir dir_;
  std::string probeOut_;
};

// No window manager runs on the test display: the X11 rule applies and the
// window manager's (absent) title bar is used, not a header bar.
TEST_F(RunnerAppTest, BuildsTheWindowAndShowsItOnlyAfterTheFirstFrame) {
  Seen seen;
  EXPECT_EQ(runApplication({}, seen), 0);

  ASSERT_TRUE(seen.mapped) << "the window was never shown";
  EXPECT_TRUE(seen.firstFrameBeforeMap) << "the window was mapped before the engine's first frame";
  EXPECT_EQ(seen.title, "Quarn");
  EXPECT_FALSE(seen.hasTitlebar) << "a header bar was installed under a non-GNOME X11 window manager";
  EXPECT_EQ(seen.minWidth, 900);
  EXPECT_EQ(seen.minHeight, 600);
  EXPECT_EQ(seen.defaultWidth, 1280);
  EXPECT_EQ(seen.defaultHeight, 720);
  // With no window manager to change it, the real size equals the default size.
  EXPECT_EQ(seen.width, 1280);
  EXPECT_EQ(seen.height, 720);
  EXPECT_TRUE(seen.viewHasFocus);

  // The list is compared in order, so adding a plug-in or moving its registration means changing
  // this test too, along with the count of 7 below.
  EXPECT_EQ(seen.plugins, (std::vector<std::string>{"audio_player", "file_drop", "secure_storage", "clipboard",
                                                     "audio_recorder", "interpreter_runner", "url_opener"}));
  EXPECT_TRUE(seen.missingInterfaces.empty()) << "not provided: " << testing::PrintToString(seen.missingInterfaces);

  // The entry point ran once the plug-ins were in place.
  auto entry = probeEvent(probeOut_, "entry");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["plugins"].size(), 7u);
}

TEST_F(RunnerAppTest, WindowStaysHiddenWhileTheApplicationBuildsItsFirstRoot) {
  g_setenv("QUARN_PROBE_MODE", "root-delay=600", TRUE);
  Seen seen;
  EXPECT_EQ(runApplication({}, seen), 0);

  auto entry = probeEvent(probeOut_, "entry");
  auto root = probeEvent(probeOut_, "root");
  ASSERT_FALSE(entry.is_null());
  ASSERT_FALSE(root.is_null());
  ASSERT_TRUE(seen.mapped);
  // Both times have to come from the same clock for this comparison to mean anything.
  EXPECT_GE(seen.mappedAtUs, root["t_us"].get<gint64>()) << "the window appeared before the application's content";
  // Proves that the delay really took place, as otherwise the check above would show little. The
  // limit is 50 ms below the requested 600 ms to leave room for timer inaccuracy.
  EXPECT_GE(root["t_us"].get<gint64>() - entry["t_us"].get<gint64>(), 550 * 1000);
}

TEST_F(RunnerAppTest, EntryPointReceivesExactlyTheArgumentsAfterTheProgramName) {
  // Options that a default application would parse or reject reach the
  // entry point untouched.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a", "b"},
      {"--help", "x y", ""},
      {"--gapplication-service"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // probeEvent returns the first match in the log, so an entry left by the previous case would
    // be taken for this one.
    g_unlink(probeOut_.c_str());
    Seen seen;
    EXPECT_EQ(runApplication(args, seen), 0);
    // The exit status is not enough here: an application that only printed its help for --help
    // would also end with 0, but would never show a window.
    EXPECT_TRUE(seen.mapped) << "the application did not stay up to show its window";
    auto entry = probeEvent(probeOut_, "entry");
    ASSERT_FALSE(entry.is_null());
    EXPECT_EQ(entry["args"].get<std::vector<std::string>>(), args);
    EXPECT_TRUE(entry["argv_terminated"].get<bool>());
  }
}

// Registration fails when this process has already exported the same
// application on the session bus.
TEST_F(RunnerAppTest, FailedRegistrationWarnsAndExitsWithStatusOne) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a D-Bus session (run under dbus-run-session)";
  GApplication* first = g_application_new(QUARN_TEST_APP_ID, G_APPLICATION_NON_UNIQUE);
  GError* err = nullptr;
  ASSERT_TRUE(g_application_register(first, nullptr, &err)) << (err ? err->message : "");

  // Static because the log handler is a captureless lambda, which can reach a static variable but
  // not a local one. It is cleared for the case that the test runs more than once in one process.
  static std::string warnings;
  warnings.clear();
  GLogFunc previous = g_log_set_default_handler(
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) { warnings += std::string(message) + "\n"; },
      nullptr);
  Seen seen;
  const int status = runApplication({"a"}, seen);
  // The previous handler is put back right after the run, before the checks, so that a failed
  // check cannot leave the replacement installed.
  g_log_set_default_handler(previous, nullptr);

  EXPECT_EQ(status, 1);
  EXPECT_NE(warnings.find("Failed to register: "), std::string::npos) << warnings;
  // The failure has to stop the start-up before anything is built, so there is neither a window
  // nor an entry event in the probe log.
  EXPECT_EQ(seen.window, nullptr) << "a window was built although registration failed";
  EXPECT_TRUE(probeEvent(probeOut_, "entry").is_null());
  // The first application has to stay registered during the whole run above, as it is what makes
  // the second registration fail.
  g_object_unref(first);
}

} // namespace
} // namespace quarn::test
