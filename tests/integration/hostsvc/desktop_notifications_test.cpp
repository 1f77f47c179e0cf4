// The libnotify facility against a stand-in notification server on a private
// session bus: what reaches the server, and a click coming back as a tap.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/services/notification_service.hpp"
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

// Runs on its own thread and main context: libnotify's calls are
// synchronous, so a server on the test's own loop would never answer.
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
      {
        std::lock_guard lock(self->mutex_);
        n.id = static_cast<guint32>(self->calls_.size() + 1);
        self->calls_.push_back(n);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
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
};

TEST(DesktopNotifications, ShowOverDBusAndClickBackToTheTapHandler) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus); // private session bus; sets DBUS_SESSION_BUS_ADDRESS
  {
    StandInServer server(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(server.owned());

    NotificationService service; // the desktop facility
    service.init();
    std::vector<std::string> taps;
    service.setTapHandler([&](const std::string& p) { taps.push_back(p); });
    service.showMessage("<b>hi</b> & bye", "group:g:1", "Ana\nB");
    service.showMessage("second", "", "Bo");

    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, "Quarn");
    EXPECT_EQ(calls[0].replaces, 0u);
    EXPECT_EQ(calls[0].summary, "Ana B");
    EXPECT_EQ(calls[0].body, "&lt;b&gt;hi&lt;/b&gt; &amp; bye");
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open Quarn"}));

    server.click(calls[0].id);
    ASSERT_TRUE(runUntil([&] { return !taps.empty(); }));
    EXPECT_EQ(taps, std::vector<std::string>{"group:g:1"});

    // An empty payload reaches nobody.
    server.click(calls[1].id);
    quarn::test::runFor(300);
    EXPECT_EQ(taps.size(), 1u);
  }
  // Release libnotify's hold on the bus so the private daemon can go.
  quarn::test::runFor(50);
  notify_uninit();
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

} // namespace
