#pragma once
// The state store against the in-process stand-in, everything on one
// FakeClock: preferences in memory, notifications recorded, the window's
// life-cycle source and the back-end host faked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/services/notification_service.hpp"
#include "lib/utils/preferences.hpp"
#include "quarn_engine/lifecycle.hpp"
#include "standin/standin_server.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {

class FakeLifecycle final : public engine::AppLifecycle {
public:
  std::optional<engine::WindowEvent> lastEvent() const override { return last_; }
  engine::Connection onWindowEvent(std::function<void(engine::WindowEvent)> listener) override {
    auto slot = std::make_shared<std::function<void(engine::WindowEvent)>>(std::move(listener));
    listeners_.push_back(slot);
    std::weak_ptr<std::function<void(engine::WindowEvent)>> weak = slot;
    return engine::Connection([weak] {
      if (auto s = weak.lock()) *s = nullptr;
    });
  }
  engine::Connection onExitRequested(std::function<void(engine::ExitHold)>) override { return {}; }

  void emit(engine::WindowEvent e) {
    last_ = e;
    for (auto& l : listeners_) {
      if (*l) (*l)(e);
    }
  }
  std::size_t liveListeners() const {
    std::size_t n = 0;
    for (auto& l : listeners_) n += *l ? 1 : 0;
    return n;
  }

private:
  std::optional<engine::WindowEvent> last_;
  std::vector<std::shared_ptr<std::function<void(engine::WindowEvent)>>> listeners_;
};

// Parses a literal the test knows to be valid JSON.
inline Json parsed(const char* text) { return json::parse(text).value(); }

// A visible contact as "get_peers" lists it.
inline Json contactRow(const std::string& hash, const std::string& name) {
  Json p = Json::object();
  p["destination_hash"] = hash;
  p["display_name"] = name;
  p["is_contact"] = true;
  p["has_path"] = true;
  p["last_seen"] = "2023-11-14T22:13:20Z";
  return p;
}

class StoreFixture : public ::testing::Test {
protected:
  FakeClock clock;
  TempDir dir;
  std::unique_ptr<standin::StandinServer> server;
  MemoryPreferences prefs;
  RecordingNotificationFacility* shown = nullptr;
  std::unique_ptr<NotificationService> notifications;
  FakeLifecycle lifecycle;
  bool bundled = false;
  GracefulShutdownHook hook;
  int hookInstalls = 0;
  // Replaces the key custody's reconciliation when set.
  std::function<Task<std::optional<Json>>(RestoreRequestFn)> reconcile;
  NotificationPermissionHooks permission;
  std::unique_ptr<QuarnProvider> store;
  // How long something the flow under test owes may take before it counts
  // as never coming. Only a failing test waits this long; a loaded machine
  // (sanitisers, a shared CI runner) took most of five seconds to run the
  // connection sequence over the seeded mesh.
  static constexpr int kLongWaitMs = 30000;

  int notified = 0;
  Subscription storeSub;
  // Events the link has handed over, counted after the store has handled
  // each (its listener is the first).
  std::size_t eventsHeard = 0;
  Subscription eventsSub;

  void SetUp() override {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.clock = &clock;
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    server->setRecording(true);
    auto facility = std::make_unique<RecordingNotificationFacility>();
    shown = facility.get();
    notifications = std::make_unique<NotificationService>(std::move(facility));
  }

  void TearDown() override {
    eventsSub.cancel();
    storeSub.cancel();
    store.reset();
    runFor(30);
    server.reset();
    runFor(30);
  }

  QuarnProviderDeps deps() {
    QuarnProviderDeps d;
    d.link.port = server->port();
    d.link.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    d.notifications = notifications.get();
    d.preferences = &prefs;
    d.clock = &clock;
    d.lifecycle = &lifecycle;
    d.host.hasBundledBackend = [this] { return bundled; };
    d.host.setGracefulShutdownHook = [this](GracefulShutdownHook h) {
      hook = std::move(h);
      ++hookInstalls;
    };
    if (reconcile) d.host.reconcileRestoredDatabaseKey = reconcile;
    d.notificationPermission = permission;
    return d;
  }

  void makeStore() {
    store = std::make_unique<QuarnProvider>(deps());
    storeSub = store->addListener([this] { ++notified; });
    eventsSub = store->ws().eventStream().listen([this](const Json&) { ++eventsHeard; });
  }

  // A store whose connection sequence has run to its end.
  void connectStore() {
    makeStore();
    ASSERT_TRUE(waitForRequests("set_presence", 1));
    ASSERT_EQ(store->connectionState(), WsConnectionState::connected);
    runFor(20);
  }

  std::size_t count(const std::string& action) const { return server->receivedRequests(action).size(); }

  bool waitForRequests(const std::string& action, std::size_t n, int timeoutMs = kLongWaitMs) {
    return runUntil([&] { return count(action) >= n; }, timeoutMs);
  }

  Json lastRequest(const std::string& action) const {
    auto all = server->receivedRequests(action);
    return all.empty() ? Json() : all.back();
  }

  // Every request's action in arrival order (the handshake left out).
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& frame : server->receivedFrames()) {
      auto parsed = json::parse(frame);
      if (!parsed || !parsed->is_object()) continue;
      const std::string a = parsed->value("action", "");
      if (a != "authenticate") out.push_back(a);
    }
    return out;
  }

  // Answers `action` with `reply` from now on.
  void answer(const std::string& action, Json reply) {
    server->script(action, [reply](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
      return reply;
    });
  }

  template <typename T>
  std::shared_ptr<Outcome<T>> run(Task<T> task) {
    auto out = startTask(std::move(task));
    EXPECT_TRUE(finish(out, kLongWaitMs));
    runFor(10);
    return out;
  }
  std::shared_ptr<Outcome<bool>> run(Task<void> task) {
    auto out = startTask(std::move(task));
    EXPECT_TRUE(finish(out, kLongWaitMs));
    runFor(10);
    return out;
  }

  // Runs whatever the loop has ready now, without waiting for more.
  static void runReady() {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // Runs until the flows under test can only wait on the fake clock: nothing
  // the loop has ready, no request unanswered, no connection half made. A
  // test that moves the clock only after this moves it by the flows' own
  // waits, however slow the machine is.
  bool runUntilWaitingOnClock(int timeoutMs = 5000) { return runUntil([&] { return waitingOnClock(); }, timeoutMs); }

  // As above, and every event the stand-in has pushed has reached the store
  // (of a store made by makeStore). The link reads on a thread of its own,
  // so an event on its way leaves nothing pending on the loop: it is
  // counted instead.
  bool runUntilCaughtUp(int timeoutMs = kLongWaitMs) {
    return runUntil([&] { return waitingOnClock() && eventsHeard >= server->pushedEventCount(); }, timeoutMs);
  }

  bool waitingOnClock() {
    runReady();
    const WsConnectionState state = store->ws().state();
    return store->ws().pendingRequestCount() == 0 && state != WsConnectionState::connecting &&
           state != WsConnectionState::authenticating && !g_main_context_pending(nullptr);
  }

  // Runs until at most `held` requests (ones the test keeps unanswered) are
  // open, and stay so once the answers' continuations have run (which may
  // send the next request of a chain).
  void settle(std::size_t held = 0) {
    for (int round = 0; round < 40; ++round) {
      runUntil([&] { return store->ws().pendingRequestCount() <= held; }, 2000);
      runFor(20);
      // An answer read at the end of that window resumes its flow only
      // through the loop: whatever is ready runs before the count is read,
      // however long the window took on a busy machine.
      runReady();
      if (store->ws().pendingRequestCount() <= held) return;
    }
    ADD_FAILURE() << "requests still open: " << store->ws().pendingRequestCount();
  }

  // Pushes an event and lets the store handle it. A loaded machine can take
  // longer than any fixed window to carry the event over, so the wait ends
  // when the link has handed it to its listeners (the store's first).
  void push(Json event) {
    auto nameOf = [](const Json& e) {
      const auto it = e.is_object() ? e.find("event") : e.end();
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string name = nameOf(event);
    // Unnamed events are the malformed ones a test expects dropped.
    const bool awaited = store && !name.empty();
    bool delivered = false;
    Subscription seen;
    if (awaited) {
      seen = store->ws().eventStream().listen([&delivered, &nameOf, name](const Json& e) {
        if (nameOf(e) == name) delivered = true;
      });
    }
    server->pushEvent(std::move(event));
    if (awaited) runUntil([&] { return delivered; }, 5000);
    runFor(30);
  }
};

} // namespace quarn::test
