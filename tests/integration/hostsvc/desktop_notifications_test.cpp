// The desktop facility against a stand-in notification server on a private
// session bus: what reaches the server, a click coming back as a tap, a
// slow server that never holds up the main loop, and replacements that wait
// for the id they replace.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/services/notification_service.hpp"
#include "lib/utils/clock.hpp"
#include "tests/support/test_support.hpp"

using quarn::NotificationService;
using quarn::test::runUntil;

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Runs on its own thread and main context, as a real server would: a client
// that waited for its answer on the main loop would wait here too.
class StandInServer {
public:
  struct Notify {
    std::string app;
    guint32 replaces = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    guint32 id = 0;
  };

  explicit StandInServer(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return state_ != 0; });
  }

  ~StandInServer() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  bool owned() const { return state_ == 1; }

  std::vector<Notify> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<guint32> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }

  // Notify calls are answered only at release() while holding.
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    holding_ = on;
  }

  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  void release() {
    g_main_context_invoke(context_, [](gpointer p) -> gboolean {
      auto* self = static_cast<StandInServer*>(p);
      std::vector<std::pair<GDBusMethodInvocation*, guint32>> held;
      {
        std::lock_guard lock(self->mutex_);
        held.swap(self->held_);
      }
      for (auto& [invocation, id] : held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      return G_SOURCE_REMOVE;
    }, this);
  }

  // What a server sends when the user clicks the notification's body.
  void click(guint32 id) {
    struct Emit {
      StandInServer* self;
      guint32 id;
    };
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
      auto* e = static_cast<Emit*>(p);
      const char* path = "/org/freedesktop/Notifications";
      const char* iface = "org.freedesktop.Notifications";
      g_dbus_connection_emit_signal(e->self->connection_, nullptr, path, iface, "ActionInvoked",
                                    g_variant_new("(us)", e->id, "default"), nullptr);
      g_dbus_connection_emit_signal(e->self->connection_, nullptr, path, iface, "NotificationClosed",
                                    g_variant_new("(uu)", e->id, 2u), nullptr);
      g_dbus_connection_flush_sync(e->self->connection_, nullptr, nullptr);
      return G_SOURCE_REMOVE;
    }, new Emit{this, id}, [](gpointer p) { delete static_cast<Emit*>(p); });
  }

private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&StandInServer::onCall, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      g_bus_own_name_on_connection(
          connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInServer*>(self)->setState(1); },
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInServer*>(self)->setState(2); }, this,
          nullptr);
    } else {
      g_error_free(error);
      setState(2);
    }
    g_main_loop_run(loop_);
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void setState(int s) {
    std::lock_guard lock(mutex_);
    if (state_ == 0) state_ = s;
    cv_.notify_all();
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<StandInServer*>(user);
    const std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Notify n{app, replaces, summary, body, {}, 0};
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.emplace_back(a);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      std::lock_guard lock(self->mutex_);
      // A replacement keeps the id of the one it replaces.
      n.id = replaces != 0 ? replaces : ++self->lastId_;
      self->calls_.push_back(n);
      if (self->holding_) {
        self->held_.emplace_back(invocation, n.id);
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
      }
    } else if (m == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(self->mutex_);
        self->closes_.push_back(id);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::string address_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int state_ = 0; // 1 owned, 2 failed
  std::vector<Notify> calls_;
  std::vector<guint32> closes_;
  guint32 lastId_ = 0;
  bool holding_ = false;
  std::vector<std::pair<GDBusMethodInvocation*, guint32>> held_;
};

// A private session bus for one test, taken down once the bus connection is
// let go of.
class PrivateBus {
public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_); // sets DBUS_SESSION_BUS_ADDRESS
  }
  ~PrivateBus() {
    // Cancelled calls and the subscription's end still pass through the loop.
    quarn::test::runFor(50);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  std::string address() const { return g_test_dbus_get_bus_address(bus_); }

private:
  GTestDBus* bus_;
};

TEST(DesktopNotifications, ShowOverDBusAndClickBackToTheTapHandler) {
  PrivateBus bus;
  StandInServer server(bus.address());
  ASSERT_TRUE(server.owned());
  quarn::FakeClock clock;
  {
    NotificationService service(nullptr, &clock); // the desktop facility
    service.init();
    std::vector<std::string> taps;
    service.setTapHandler([&](const std::string& p) { taps.push_back(p); });
    service.showMessage("<b>hi</b> & bye", "group:g:1", "Ana\nB");
    service.showMessage("second", "", "Bo");

    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 2; }));
    auto calls = server.calls();
    EXPECT_EQ(calls[0].app, "Quarn");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(calls[0].summary, "Ana B");
    EXPECT_EQ(calls[0].body, "&lt;b&gt;hi&lt;/b&gt; &amp; bye");
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open Quarn"}));

    // The conversation's next message replaces its notification.
    clock.advance(NotificationService::kQuietMs);
    service.showMessage("later", "group:g:1", "Ana");
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 3; }));
    calls = server.calls();
    EXPECT_EQ(calls[2].replaces, calls[0].id);
    EXPECT_EQ(calls[2].body, "2 new messages in Ana");

    server.click(calls[0].id);
    ASSERT_TRUE(runUntil([&] { return !taps.empty(); }));
    EXPECT_EQ(taps, std::vector<std::string>{"group:g:1"});

    // An empty payload reaches nobody.
    server.click(calls[1].id);
    quarn::test::runFor(300);
    EXPECT_EQ(taps.size(), 1u);

    // Closed by the click, so the next message is a notification of its own.
    clock.advance(NotificationService::kQuietMs);
    service.showMessage("again", "group:g:1", "Ana");
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 4; }));
    calls = server.calls();
    EXPECT_EQ(calls[3].replaces, 0u);
    EXPECT_EQ(calls[3].body, "again");
  }
}

// The server takes its time; the main loop goes on meanwhile, and what comes
// for the same conversation waits for the id it is to replace.
TEST(DesktopNotifications, ASlowServerNeverHoldsUpTheMainLoop) {
  PrivateBus bus;
  StandInServer server(bus.address());
  ASSERT_TRUE(server.owned());
  quarn::FakeClock clock;
  {
    NotificationService service(nullptr, &clock);
    service.init();
    server.hold(true);
    service.showMessage("one", "peer:dara", "Dara Nolan");
    bool ticked = false;
    g_timeout_add(10, [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &ticked);
    ASSERT_TRUE(runUntil([&] { return ticked && server.held() == 1; }));

    service.showMessage("two", "peer:dara", "Dara Nolan");
    service.showMessage("three", "peer:dara", "Dara Nolan");
    clock.advance(NotificationService::kQuietMs);
    // Asked while the first is unanswered: a second "Notify" now could not
    // name the first, and both would stay on screen.
    server.hold(false);
    server.release();
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 2; }));
    const auto calls = server.calls();
    EXPECT_EQ(calls[0].body, "one");
    EXPECT_EQ(calls[1].replaces, calls[0].id);
    EXPECT_EQ(calls[1].body, "3 new messages from Dara Nolan");
  }
}

// A flood of senders does not leave a notification behind for every one of
// them: those the summary takes the place of are taken off the screen, also
// one whose first answer is still on its way.
TEST(DesktopNotifications, ForgottenConversationsAreClosed) {
  PrivateBus bus;
  StandInServer server(bus.address());
  ASSERT_TRUE(server.owned());
  quarn::FakeClock clock;
  {
    NotificationService service(nullptr, &clock);
    service.init();
    service.showMessage("first", "peer:0", "Sender 0");
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 1; }));
    server.hold(true);
    service.showMessage("held", "peer:1", "Sender 1");
    ASSERT_TRUE(runUntil([&] { return server.held() == 1; }));
    server.hold(false);
    const std::size_t budget = NotificationService::kBudgetShows;
    for (std::size_t i = 2; i < budget; ++i) {
      service.showMessage("m", "peer:" + std::to_string(i), "Sender " + std::to_string(i));
    }
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == budget; }));
    service.showMessage("m", "peer:summary", "Sender");
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == budget + 1 && server.closes().size() == budget - 1; }));
    EXPECT_EQ(server.calls().back().body, std::to_string(budget + 1) + " new messages from " +
                                              std::to_string(budget + 1) + " people");
    std::vector<guint32> shown;
    for (std::size_t i = 0; i < budget; ++i) shown.push_back(server.calls()[i].id);
    const guint32 held = shown[1];
    shown.erase(shown.begin() + 1);
    auto closes = server.closes();
    std::sort(closes.begin(), closes.end());
    EXPECT_EQ(closes, shown);

    // The held one was forgotten before its answer: closed once it comes.
    server.release();
    ASSERT_TRUE(runUntil([&] { return server.closes().size() == budget; }));
    EXPECT_EQ(server.closes().back(), held);
  }
}

std::size_t failureLines(const quarn::test::ConsoleCapture& console) {
  const std::string& text = console.text();
  std::size_t n = 0;
  for (auto at = text.find("showMessage failed"); at != std::string::npos; at = text.find("showMessage failed", at + 1)) {
    ++n;
  }
  return n;
}

// A server that answers nothing holds a bounded number of calls; once they
// time out (on the service's clock) it is told of once, and asked again
// later with one call that still replaces the notification it last showed.
TEST(DesktopNotifications, AHeldServerHoldsFewCallsAndIsAskedAgainLater) {
  PrivateBus bus;
  StandInServer server(bus.address());
  ASSERT_TRUE(server.owned());
  quarn::FakeClock clock;
  quarn::test::ConsoleCapture console;
  {
    NotificationService service(nullptr, &clock);
    service.init();
    service.showMessage("first", "peer:dara", "Dara Nolan");
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 1; }));
    const guint32 shownId = server.calls()[0].id;

    server.hold(true);
    clock.advance(NotificationService::kQuietMs);
    service.showMessage("second", "peer:dara", "Dara Nolan");
    ASSERT_TRUE(runUntil([&] { return server.held() == 1; }));
    EXPECT_EQ(server.calls()[1].replaces, shownId);
    // Unanswered, it fails on the clock: one line for however many follow.
    clock.advance(quarn::kDesktopCallTimeoutMs);
    ASSERT_TRUE(runUntil([&] { return failureLines(console) == 1; }));
    EXPECT_TRUE(console.contains("the notification server did not answer in time"));
    for (int i = 0; i < 500; ++i) service.showMessage("m", "peer:" + std::to_string(i), "Sender");
    clock.advance(NotificationService::kRetryMs - 1);
    EXPECT_EQ(server.calls().size(), 2u);

    // The retry is one call: a summary of the flood and of both of Dara's
    // messages, whose notification it takes the place of.
    server.hold(false);
    server.release();
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 3; }));
    const auto retried = server.calls()[2];
    EXPECT_EQ(retried.body, "502 new messages from 501 people");
    // The conversation's last known notification was closed for it.
    ASSERT_TRUE(runUntil([&] { return server.closes().size() == 1; }));
    EXPECT_EQ(server.closes()[0], shownId);
    EXPECT_EQ(failureLines(console), 1u);
  }
}

// With nobody serving notifications, a flood costs one line and no call
// per message; a server that turns up later is asked once, after the
// retry time, for all of it.
TEST(DesktopNotifications, AnAbsentServerCostsOneLineAndIsAskedAgainLater) {
  PrivateBus bus;
  quarn::FakeClock clock;
  quarn::test::ConsoleCapture console;
  {
    NotificationService service(nullptr, &clock);
    service.init();
    for (int i = 0; i < 200; ++i) service.showMessage("m", "peer:" + std::to_string(i), "Sender");
    ASSERT_TRUE(runUntil([&] { return failureLines(console) == 1; }));
    StandInServer server(bus.address());
    ASSERT_TRUE(server.owned());
    for (int i = 200; i < 300; ++i) service.showMessage("m", "peer:" + std::to_string(i), "Sender");
    clock.advance(NotificationService::kRetryMs);
    ASSERT_TRUE(runUntil([&] { return server.calls().size() == 1; }));
    EXPECT_EQ(server.calls()[0].body, "300 new messages from 300 people");
    EXPECT_EQ(failureLines(console), 1u);
  }
}

} // namespace
