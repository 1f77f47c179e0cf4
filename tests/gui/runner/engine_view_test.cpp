// The engine layer: loading the application library, the first-frame
// signal, named channels, the life-cycle source and the exit request.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include "lib/services/platform.hpp"
#include "quarn_engine/plugin_registry.hpp"
#include "quarn_engine/view.hpp"
#include "tests/gui/runner/probe_log.hpp"
#include "tests/support/gui_fixture.hpp"
#include "tests/support/test_support.hpp"

#include <gdk/gdkx.h>

namespace quarn::test {
namespace {

using engine::MethodCall;
using engine::MethodReply;
using engine::MethodResponse;
using engine::View;
using engine::WindowEvent;

// A toplevel with an engine view inside, the way the runner builds it.
struct Hosted {
  GtkWidget* window = nullptr;
  View* view = nullptr;
  // Set by the "destroy" handler connected in the constructor. It tells the destructor whether the
  // window has already gone, and lets the exit tests watch for that moment.
  bool destroyed = false;
  // A count and not a flag, so a first-frame signal that fires twice shows up as 2.
  int firstFrames = 0;

  Hosted(const std::string& library, std::vector<std::string> args = {}) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // This reference is the struct's own. It keeps the window pointer valid after
    // gtk_widget_destroy and is given back by the unref in the destructor.
    g_object_ref_sink(window);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    // G_CALLBACK casts a plain function pointer, which a lambda object is not, so the captureless
    // lambda is first converted by this assignment.
    void (*onDestroy)(GtkWidget*, gpointer) = [](GtkWidget*, gpointer d) { *static_cast<bool*>(d) = true; };
    // GTK now holds the address of a member, and the first-frame slot below captures this. A
    // Hosted must therefore stay where it was built and must not be copied or moved.
    g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), &destroyed);
    auto project = engine::Project::create("/nonexistent-assets", library);
    project->setEntrypointArguments(std::move(args));
    view = View::create(project);
    view->signal_first_frame().connect([this]() { ++firstFrames; });
    // Only the view is shown, not the window around it. The window stays unmapped until a test
    // shows it, which the first test checks.
    gtk_widget_show(GTK_WIDGET(view->gobj()));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  }
  ~Hosted() {
    if (!destroyed) gtk_widget_destroy(window);
    g_object_unref(window);
  }
  // Realizing a child makes GTK realize its parents first, so the toplevel gets its X window here
  // without being mapped.
  void start() { gtk_widget_realize(GTK_WIDGET(view->gobj())); }
};

// Sends the client message a window manager sends when the user clicks the close button. The
// window must be realized, as its X id is needed. The message travels through the X server, so
// nothing happens until the caller runs the main loop.
void sendDeleteRequest(GtkWidget* window) {
  GdkWindow* gw = gtk_widget_get_window(window);
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = GDK_WINDOW_XID(gw);
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib read the payload as longs, which is why data.l is filled below.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window, which is this process.
  XSendEvent(d, GDK_WINDOW_XID(gw), False, NoEventMask, &ev);
  // Xlib buffers requests, so without the flush the message could wait in the buffer while the
  // test waits for its effect.
  XFlush(d);
}

class EngineViewTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    probeOut_ = dir_.file("probe.jsonl");
    g_setenv("QUARN_PROBE_OUT", probeOut_.c_str(), TRUE);
    // A mode left in the environment must not carry over into a test that expects the plain
    // behaviour.
    g_unsetenv("QUARN_PROBE_MODE");
  }
  void TearDown() override {
    g_unsetenv("QUARN_PROBE_OUT");
    g_unsetenv("QUARN_PROBE_MODE");
    // The channel test installs a registry that is a local of its test body. That local is gone
    // when TearDown runs, so the installed pointer has to be replaced here.
    platform::install(nullptr, nullptr);
    GuiTest::TearDown();
  }
  TempDir dir_;
  std::string probeOut_;
};

TEST_F(EngineViewTest, CallsTheEntryPointAfterThePluginsRegisteredAndSignalsOneFirstFrame) {
  Hosted h(QUARN_PROBE_APP, {"one", "two words"});
  h.start();
  // Registered right after realizing, as the runner does: the entry point
  // must still see it.
  h.view->pluginRegistry().registrarFor("late_plugin");
  // No main loop has run since start(), so an entry event found at this point could only have been
  // written during the realize call itself.
  EXPECT_TRUE(probeEvent(probeOut_, "entry").is_null()) << "the entry point ran inside realize";

  ASSERT_TRUE(runUntil([&] { return h.firstFrames > 0; }));
  // The wait above ends at the first signal. These extra 100 ms give a second one time to arrive
  // before the count is compared.
  runFor(100);
  EXPECT_EQ(h.firstFrames, 1);
  EXPECT_TRUE(h.view->appLoaded());
  ASSERT_NE(h.view->root(), nullptr);
  EXPECT_EQ(h.view->root()->get_name(), "probe_root");
  EXPECT_FALSE(gtk_widget_get_mapped(h.window)) << "the engine must leave showing the window to its owner";

  auto entry = probeEvent(probeOut_, "entry");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["args"], nlohmann::ordered_json::array({"one", "two words"}));
  EXPECT_EQ(entry["plugins"], nlohmann::ordered_json::array({"late_plugin"}));
}

TEST_F(EngineViewTest, ApplicationThatCannotStartStillGetsAFirstFrameAndTheProcessLivesOn) {
  struct Case {
    const char* name;
    std::string library;
    const char* mode;
    bool loads;
  };
  // The last column separates two kinds of failure. In the first two cases the library or its
  // entry point cannot be found, so appLoaded() stays false. In the third the library loads and
  // the failure comes later, so appLoaded() is true although there is still no root.
  const std::vector<Case> cases = {
      {"missing library", dir_.file("no-such-libapp.so"), "", false},
      {"library without the entry point", QUARN_STAGE_DIR "/lib/libquarn_plugin_url_opener.so", "", false},
      {"entry point throws", QUARN_PROBE_APP, "throw", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_setenv("QUARN_PROBE_MODE", c.mode, TRUE);
    // A new host for each case starts the frame count at 0 again, so waiting for exactly 1 is
    // valid each time.
    Hosted h(c.library);
    h.start();
    EXPECT_TRUE(runUntil([&] { return h.firstFrames == 1; }, 3000));
    EXPECT_EQ(h.view->appLoaded(), c.loads);
    EXPECT_EQ(h.view->root(), nullptr);
  }
}

TEST_F(EngineViewTest, ChannelsAnswerOnceLaterAndMissingOnesSayMissingImplementation) {
  engine::PluginRegistry registry;
  auto registrar = registry.registrarFor("channels");
  registrar->setMethodHandler("test/echo", [](const MethodCall& call, MethodReply reply) {
    reply(MethodResponse::success(call.arguments));
  });
  // Replies twice on purpose. The table below expects only "first" to reach the caller.
  registrar->setMethodHandler("test/twice", [](const MethodCall&, MethodReply reply) {
    reply(MethodResponse::success("first"));
    reply(MethodResponse::success("second"));
  });
  registrar->setMethodHandler("test/throws",
                              [](const MethodCall&, MethodReply) { throw std::runtime_error("handler broke"); });
  // Drops its reply without using it. The caller must still get an answer, the error "no_reply",
  // and not wait for ever.
  registrar->setMethodHandler("test/silent", [](const MethodCall&, MethodReply) {});
  registrar->setMethodHandler("test/removed", [](const MethodCall&, MethodReply r) { r(MethodResponse::success()); });
  // A null handler takes the channel away again, so the expected answer is the same as for a
  // channel that was never registered.
  registrar->setMethodHandler("test/removed", nullptr);

  struct Case {
    const char* channel;
    MethodResponse::Kind kind;
    std::string detail; // the value on success, the code on error
  };
  // Success values are compared as dumped JSON, so a string keeps its quotes: the reply first
  // appears as "first" with the quote marks, and the echoed array as [1,"x"]. Error codes are
  // compared as they are.
  const std::vector<Case> cases = {
      {"test/echo", MethodResponse::Kind::success, "[1,\"x\"]"},
      {"test/twice", MethodResponse::Kind::success, "\"first\""},
      {"test/throws", MethodResponse::Kind::error, "handler_failed"},
      {"test/silent", MethodResponse::Kind::error, "no_reply"},
      {"test/removed", MethodResponse::Kind::missingImplementation, ""},
      {"quarn/mesh_service", MethodResponse::Kind::missingImplementation, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    // Collecting the replies in a vector lets the size check catch both a missing answer and a
    // second one.
    std::vector<MethodResponse> replies;
    registry.invokeMethod(c.channel, MethodCall{"stop", nlohmann::ordered_json::array({1, "x"})},
                          [&](MethodResponse r) { replies.push_back(std::move(r)); });
    // Checked before the loop runs: an answer has to arrive from the main loop, even when the
    // handler replies at once.
    EXPECT_TRUE(replies.empty()) << "answered inline";
    runFor(50);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind(), c.kind);
    if (c.kind == MethodResponse::Kind::success) {
      EXPECT_EQ(replies[0].value().dump(), c.detail);
    } else if (c.kind == MethodResponse::Kind::error) {
      EXPECT_EQ(replies[0].code(), c.detail);
    } else {
      EXPECT_EQ(replies[0].message(), "missing implementation");
    }
  }
  EXPECT_EQ(registry.channelOwner("test/echo"), "channels");

  // The application's own road to channels turns the answer into the
  // exception that features without a desktop side ignore.
  platform::install(&registry, nullptr);
  bool missing = false;
  // The closure is a temporary that dies at the end of this statement while the coroutine may
  // still be suspended. The result pointer is therefore passed as a parameter, which is copied
  // into the coroutine frame, and not captured.
  spawn([](bool* out) -> Task<void> {
    try {
      Task<Json> call = platform::invokeMethod("quarn/mesh_service", "stop");
      co_await std::move(call);
    } catch (const platform::MissingImplementationException&) {
      *out = true;
    }
  }(&missing));
  EXPECT_TRUE(runUntil([&] { return missing; }, 1000));
}

TEST_F(EngineViewTest, LifeCycleFollowsFocusVisibilityAndDetach) {
  std::vector<std::string> events;
  // The event list and the subscription are declared outside the block so that they outlive the
  // window. The last two events arrive only while Hosted is being destroyed.
  engine::Connection sub;
  {
    Hosted h(dir_.file("none.so"));
    sub = h.view->appLifecycle().onWindowEvent([&](WindowEvent e) { events.push_back(engine::toString(e)); });
    h.start();
    ASSERT_TRUE(runUntil([&] { return h.firstFrames == 1; }));
    gtk_widget_show(h.window);
    pump(100);
    Display* d = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(h.window));
    // X refuses the input focus to a window that is not viewable, so the window is shown and the
    // loop pumped first.
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(h.window)), RevertToParent, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(runUntil([&] { return !events.empty() && events.back() == "focused"; }, 2000));

    // A second toplevel takes the focus away, which has to give "unfocused" while the first window
    // stays visible.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    pump(100);
    XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(other)), RevertToParent, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(runUntil([&] { return events.back() == "unfocused"; }, 2000));
    gtk_widget_destroy(other);

    gtk_widget_hide(h.window);
    pump(50);
    gtk_widget_show(h.window);
    pump(100);
    EXPECT_EQ(h.view->appLifecycle().lastEvent(), WindowEvent::restored);
    // Leaving scope destroys the window without an exit request: it is
    // hidden first, then the view detaches.
  }
  pump(20);
  // The first show adds no event. Then come the two focus changes, the hide and show pair as
  // "hidden" and "restored", and the end of the block as "hidden" and "closing".
  EXPECT_EQ(events, (std::vector<std::string>{"focused", "unfocused", "hidden", "restored", "hidden", "closing"}));
}

TEST_F(EngineViewTest, ClosingWaitsForEveryExitHoldThenTheWindowGoes) {
  Hosted h(dir_.file("none.so"));
  h.start();
  ASSERT_TRUE(runUntil([&] { return h.firstFrames == 1; }));
  gtk_widget_show(h.window);
  pump(50);

  std::vector<std::string> events;
  auto lifeSub = h.view->appLifecycle().onWindowEvent([&](WindowEvent e) { events.push_back(engine::toString(e)); });
  int asked = 0;
  // Holds a copy of the exit hold beyond the handler's return, which keeps the exit pending until
  // release() is called below.
  engine::ExitHold kept;
  auto holder = h.view->appLifecycle().onExitRequested([&](engine::ExitHold hold) {
    ++asked;
    kept = hold;
  });
  // This handler lets its hold go at once. The exit must still wait for the other one, so a single
  // finished handler is not enough.
  auto bystander = h.view->appLifecycle().onExitRequested([](engine::ExitHold) {});

  sendDeleteRequest(h.window);
  ASSERT_TRUE(runUntil([&] { return asked == 1; }, 2000));
  runFor(300);
  EXPECT_FALSE(h.destroyed) << "the window went before the exit hold was released";
  EXPECT_TRUE(std::find(events.begin(), events.end(), "closing") == events.end());

  // The exit is still pending because kept has not been released. This second request must not run
  // the handlers again, so asked stays at 1.
  sendDeleteRequest(h.window);
  runFor(100);
  EXPECT_EQ(asked, 1) << "a second close during a pending exit asked again";

  kept.release();
  ASSERT_TRUE(runUntil([&] { return h.destroyed; }, 2000));
  EXPECT_EQ(std::count(events.begin(), events.end(), "closing"), 1);
}

TEST_F(EngineViewTest, AnExitHandlerThatFailsOrDropsItsHoldDoesNotBlockTheQuit) {
  // The null function in the first case means that no handler is connected at all. All three cases
  // must end with the window destroyed, since none of them keeps a hold.
  const std::vector<std::pair<const char*, std::function<void(engine::ExitHold)>>> handlers = {
      {"no handler", nullptr},
      {"ignores the hold", [](engine::ExitHold) {}},
      {"throws", [](engine::ExitHold) { throw std::runtime_error("clean-up failed"); }},
  };
  for (const auto& [name, handler] : handlers) {
    SCOPED_TRACE(name);
    Hosted h(dir_.file("none.so"));
    h.start();
    ASSERT_TRUE(runUntil([&] { return h.firstFrames == 1; }));
    gtk_widget_show(h.window);
    pump(50);
    engine::Connection sub;
    if (handler) sub = h.view->appLifecycle().onExitRequested(handler);
    sendDeleteRequest(h.window);
    EXPECT_TRUE(runUntil([&] { return h.destroyed; }, 2000));
  }
}

} // namespace
} // namespace quarn::test
