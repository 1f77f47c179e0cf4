// The desktop's notification server, spoken to over the session bus. Every
// call is asynchronous: a notification server that answers slowly (or not
// at all) never holds up the main loop. At most one call is in flight per
// conversation and kMaxCallsOut in all: the bus connection is shared with
// the rest of the process, and a bus refuses a connection more calls than
// its limit of unanswered ones.
#include "lib/services/notification_service.hpp"

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gio/gio.h>
#include <unistd.h>

#include "lib/utils/log.hpp"

namespace quarn {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A close the server leaves unanswered fails on the bus's own time.
constexpr int kCloseTimeoutMs = 10'000;
constexpr int kMaxCallsOut = 8;
// Closes waiting for room beyond this are left to the server's own expiry.
constexpr std::size_t kMaxClosesOwed = 64;

class DesktopFacility final : public NotificationFacility {
public:
  explicit DesktopFacility(Clock& clock) : state_(std::make_shared<State>()) { state_->clock = &clock; }

  ~DesktopFacility() override {
    state_->disposed = true;
    g_cancellable_cancel(state_->cancellable);
    for (auto& [id, e] : state_->entries) {
      e.deadline.cancel();
      if (e.call) g_cancellable_cancel(e.call);
    }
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
  void setOutcomeHandler(Outcome onOutcome) override { state_->onOutcome = std::move(onOutcome); }

  void show(int id, const std::string& title, const std::string& body, const std::string& payload) override {
    // Without a session bus there is nobody to tell; that was said once.
    if (state_->failed) return;
    if (!state_->connecting && !state_->bus) throw std::runtime_error("notifications are not initialised");
    Entry& e = state_->entries[id];
    e.forgotten = false;
    e.next = Content{title, body, payload};
    // While a call is out, its answer brings the server's id this one
    // replaces; it goes then, as the latest content only.
    if (!e.inFlight && state_->bus && state_->callsOut < kMaxCallsOut) send(state_, id, e);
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
    const guint32 serverId = e.serverId;
    state_->entries.erase(it);
    if (serverId != 0) close(state_, serverId);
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
    // The call in flight, cancelled when it has taken too long.
    GCancellable* call = nullptr;
    Timer deadline;
    // The service no longer keeps track of it: closed as soon as it can be.
    bool forgotten = false;
    std::optional<Content> next;
  };
  struct State {
    ~State() {
      for (auto& [id, e] : entries) {
        if (e.call) g_object_unref(e.call);
      }
      if (bus) g_object_unref(bus);
      g_object_unref(cancellable);
    }
    Activated onActivated;
    std::function<void(int id)> onClosed;
    Outcome onOutcome;
    Clock* clock = nullptr;
    // Calls the server has not answered yet, and closes waiting for room.
    int callsOut = 0;
    std::deque<guint32> closesOwed;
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
    // Ours: the entry may be gone when the answer comes.
    GCancellable* cancellable;
    ~Call() { g_object_unref(cancellable); }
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
      pump(state);
    });
    if (bus) g_object_unref(bus);
    if (error) g_error_free(error);
  }

  // Sends what waits for room while there is room: closes first, as they
  // free the screen.
  static void pump(const std::shared_ptr<State>& state) {
    while (state->callsOut < kMaxCallsOut && !state->closesOwed.empty()) {
      const guint32 serverId = state->closesOwed.front();
      state->closesOwed.pop_front();
      close(state, serverId);
    }
    for (auto& [id, e] : state->entries) {
      if (state->callsOut >= kMaxCallsOut) return;
      if (e.next && !e.inFlight) send(state, id, e);
    }
  }

  static void send(const std::shared_ptr<State>& state, int id, Entry& e) {
    Content content = std::move(*e.next);
    e.next.reset();
    e.inFlight = true;
    ++state->callsOut;
    e.payload = content.payload;
    e.call = g_cancellable_new();
    // The server's silence is timed on the service's clock, so that a held
    // call fails when the clock says so.
    e.deadline = Timer::oneShot(
        kDesktopCallTimeoutMs,
        [weak = Weak(state), id]() {
          auto live = lockLive(weak);
          if (!live) return;
          auto it = live->entries.find(id);
          if (it != live->entries.end() && it->second.call) g_cancellable_cancel(it->second.call);
        },
        *state->clock);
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
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, e.call, &DesktopFacility::onShown,
                           new Call{state, id, G_CANCELLABLE(g_object_ref(e.call))});
  }

  static void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guarded("showing a notification", [&] {
      auto state = lockLive(call->state);
      if (!state) return;
      --state->callsOut;
      std::optional<std::string> failure;
      auto it = state->entries.find(call->id);
      if (it != state->entries.end() && it->second.call == call->cancellable) {
        Entry& e = it->second;
        e.inFlight = false;
        e.deadline.cancel();
        g_object_unref(e.call);
        e.call = nullptr;
        if (reply) {
          g_variant_get(reply, "(u)", &e.serverId);
        } else {
          failure = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                        ? std::string("the notification server did not answer in time")
                        : std::string(error && error->message ? error->message : "unknown error");
          // The server's id stays: a call that timed out may still have
          // replaced it, and the next one replaces it either way.
        }
        if (e.forgotten) {
          const guint32 serverId = e.serverId;
          state->entries.erase(it);
          if (serverId != 0) close(state, serverId);
        }
      }
      // A failing server is asked nothing more until the service tries
      // again: what waited is handed back as failed with it.
      std::vector<int> dropped;
      if (failure) {
        for (auto& [id, e] : state->entries) {
          if (e.inFlight || !e.next) continue;
          e.next.reset();
          dropped.push_back(id);
        }
      }
      std::erase_if(state->entries, [](const auto& entry) {
        const Entry& e = entry.second;
        return !e.inFlight && !e.next && e.serverId == 0;
      });
      pump(state);
      if (auto onOutcome = state->onOutcome) {
        onOutcome(call->id, failure);
        for (int id : dropped) onOutcome(id, failure);
      }
    });
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

  static void close(const std::shared_ptr<State>& state, guint32 serverId) {
    if (state->callsOut >= kMaxCallsOut) {
      if (state->closesOwed.size() >= kMaxClosesOwed) state->closesOwed.pop_front();
      state->closesOwed.push_back(serverId);
      return;
    }
    ++state->callsOut;
    g_dbus_connection_call(state->bus, kBusName, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", serverId), nullptr, G_DBUS_CALL_FLAGS_NONE, kCloseTimeoutMs,
                           state->cancellable, &DesktopFacility::onCloseDone, new Weak(state));
  }

  static void onCloseDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
    // A notification already gone is no fault.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
    guarded("closing a notification", [&] {
      auto state = lockLive(*weak);
      if (!state) return;
      --state->callsOut;
      pump(state);
    });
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

std::unique_ptr<NotificationFacility> makeDesktopNotificationFacility(Clock& clock) {
  return std::make_unique<DesktopFacility>(clock);
}

} // namespace quarn
