// The desktop's notification server, spoken to over the session bus. Every
// call is asynchronous: a notification server that answers slowly (or not
// at all) never holds up the main loop, and a flood of messages costs at
// most one call in flight per conversation.
#include "lib/services/notification_service.hpp"

#include <map>
#include <optional>
#include <stdexcept>

#include <gio/gio.h>
#include <unistd.h>

#include "lib/utils/log.hpp"

namespace quarn {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Long enough for a busy desktop, short enough that a hung server frees the
// conversation's slot for its next message.
constexpr int kCallTimeoutMs = 10'000;

class DesktopFacility final : public NotificationFacility {
public:
  DesktopFacility() : state_(std::make_shared<State>()) {}

  ~DesktopFacility() override {
    state_->disposed = true;
    g_cancellable_cancel(state_->cancellable);
    if (state_->bus && state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
    state_->subscription = 0;
  }

  void init(const std::string& defaultActionLabel, Activated onActivated) override {
    state_->label = defaultActionLabel;
    state_->onActivated = std::move(onActivated);
    if (state_->connecting || state_->bus) return;
    state_->connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, &DesktopFacility::onBus, new Weak(state_));
  }

  void setClosedHandler(std::function<void(int id)> onClosed) override { state_->onClosed = std::move(onClosed); }

  void show(int id, const std::string& title, const std::string& body, const std::string& payload) override {
    // Without a session bus there is nobody to tell; that was said once.
    if (state_->failed) return;
    if (!state_->connecting && !state_->bus) throw std::runtime_error("notifications are not initialised");
    Entry& e = state_->entries[id];
    e.forgotten = false;
    e.next = Content{title, body, payload};
    // While a call is out, its answer brings the server's id this one
    // replaces; it goes then, as the latest content only.
    if (!e.inFlight && state_->bus) send(state_, id, e);
  }

  void forget(int id) override {
    auto it = state_->entries.find(id);
    if (it == state_->entries.end()) return;
    Entry& e = it->second;
    if (e.inFlight) {
      // Closed once the server says which one it is.
      e.forgotten = true;
      e.next.reset();
      return;
    }
    if (e.serverId != 0) close(state_, e.serverId);
    state_->entries.erase(it);
  }

  std::optional<std::string> launchPayload() override {
    // A desktop launch never comes from a notification click.
    return std::nullopt;
  }

private:
  struct Content {
    std::string title;
    std::string body;
    std::string payload;
  };
  struct Entry {
    // The server's id of the notification on screen; 0 for none.
    guint32 serverId = 0;
    // What a click on it opens.
    std::string payload;
    bool inFlight = false;
    // The service no longer keeps track of it: closed as soon as it can be.
    bool forgotten = false;
    std::optional<Content> next;
  };
  struct State {
    ~State() {
      if (bus) g_object_unref(bus);
      g_object_unref(cancellable);
    }
    Activated onActivated;
    std::function<void(int id)> onClosed;
    std::string label;
    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    bool connecting = false;
    bool failed = false;
    bool disposed = false;
    std::string failure;
    // By the service's id: one per conversation it keeps track of.
    std::map<int, Entry> entries;
  };
  using Weak = std::weak_ptr<State>;
  struct Call {
    Weak state;
    int id;
  };

  static std::shared_ptr<State> lockLive(const Weak& weak) {
    auto state = weak.lock();
    return state && !state->disposed ? state : nullptr;
  }

  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    guarded("connecting to the notification server", [&] {
      auto state = lockLive(*weak);
      if (!state) return;
      state->connecting = false;
      if (!bus) {
        state->failed = true;
        state->failure = error && error->message ? error->message : "no session bus";
        consoleLog("Notifications unavailable: " + state->failure);
        state->entries.clear();
        return;
      }
      state->bus = static_cast<GDBusConnection*>(g_object_ref(bus));
      state->subscription = g_dbus_connection_signal_subscribe(
          bus, kBusName, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &DesktopFacility::onSignal,
          new Weak(state), [](gpointer p) { delete static_cast<Weak*>(p); });
      // What was asked for meanwhile goes now.
      for (auto& [id, e] : state->entries) {
        if (e.next) send(state, id, e);
      }
    });
    if (bus) g_object_unref(bus);
    if (error) g_error_free(error);
  }

  static void send(const std::shared_ptr<State>& state, int id, Entry& e) {
    Content content = std::move(*e.next);
    e.next.reset();
    e.inFlight = true;
    e.payload = content.payload;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The "default" action is what a click on the notification's body does.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", state->label.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
    GVariant* args = g_variant_new("(susssasa{sv}i)", "Quarn", e.serverId, "", content.title.c_str(),
                                   content.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(state->bus, kBusName, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, state->cancellable, &DesktopFacility::onShown,
                           new Call{state, id});
  }

  static void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guarded("showing a notification", [&] {
      auto state = lockLive(call->state);
      if (!state) return;
      auto it = state->entries.find(call->id);
      if (it == state->entries.end()) return;
      Entry& e = it->second;
      e.inFlight = false;
      if (reply) {
        g_variant_get(reply, "(u)", &e.serverId);
      } else {
        consoleLog(std::string("NotificationService.showMessage failed: ") +
                   (error && error->message ? error->message : "unknown error"));
        // Whatever the server made of it, the next one starts afresh.
        e.serverId = 0;
      }
      if (e.forgotten) {
        if (e.serverId != 0) close(state, e.serverId);
        state->entries.erase(it);
      } else if (e.next) {
        send(state, call->id, e);
      } else if (e.serverId == 0) {
        state->entries.erase(it);
      }
    });
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

  static void close(const std::shared_ptr<State>& state, guint32 serverId) {
    g_dbus_connection_call(state->bus, kBusName, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", serverId), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           state->cancellable, &DesktopFacility::onCloseDone, nullptr);
  }

  static void onCloseDone(GObject* source, GAsyncResult* result, gpointer) {
    // A notification already gone is no fault.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* params, gpointer data) {
    guarded("notification signal", [&] {
      auto state = lockLive(*static_cast<Weak*>(data));
      if (!state) return;
      const std::string name = signal;
      if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 serverId = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &serverId, &action);
        if (std::string(action) != "default") return;
        for (auto& [id, e] : state->entries) {
          if (e.serverId != serverId || serverId == 0) continue;
          // Copied: the handler may show or forget notifications.
          const std::string payload = e.payload;
          if (auto onActivated = state->onActivated) onActivated(payload);
          return;
        }
      } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 serverId = 0, reason = 0;
        g_variant_get(params, "(uu)", &serverId, &reason);
        for (auto it = state->entries.begin(); it != state->entries.end(); ++it) {
          Entry& e = it->second;
          if (e.serverId != serverId || serverId == 0) continue;
          // A replacement on its way is what the user will see next; the
          // closing of the one it replaces changes nothing.
          if (e.inFlight) return;
          const int id = it->first;
          state->entries.erase(it);
          if (auto onClosed = state->onClosed) onClosed(id);
          return;
        }
      }
    });
  }

  std::shared_ptr<State> state_;
};

} // namespace

std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility() { return std::make_unique<DesktopFacility>(); }

} // namespace quarn
