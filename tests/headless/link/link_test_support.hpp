#pragma once
// Helpers for tests of the link and the stand-in back end: running a Task to
// its end on the real loop, and a fixture that hosts the stand-in in-process
// with a WebSocketService on a FakeClock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "lib/services/websocket_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/paths.hpp"
#include "standin/standin_server.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {

template <typename T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::string error; // what() of the failure, empty on success
  std::string errorType;
};

namespace detail {
template <typename T>
Task<void> captureInto(Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value = co_await std::move(task);
  } catch (const TimeoutError& e) {
    out->error = e.what();
    out->errorType = "TimeoutError";
  } catch (const LinkError& e) {
    out->error = e.what();
    out->errorType = "LinkError";
  } catch (const std::exception& e) {
    out->error = e.what();
    out->errorType = "exception";
  }
  out->done = true;
}

inline Task<void> captureVoid(Task<void> task, std::shared_ptr<Outcome<bool>> out) {
  try {
    co_await std::move(task);
    out->value = true;
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}
} // namespace detail

// Starts the task now (it runs to its first suspension before this returns).
template <typename T>
std::shared_ptr<Outcome<T>> startTask(Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  spawn(detail::captureInto<T>(std::move(task), out), "test task");
  return out;
}

inline std::shared_ptr<Outcome<bool>> startTask(Task<void> task) {
  auto out = std::make_shared<Outcome<bool>>();
  spawn(detail::captureVoid(std::move(task), out), "test task");
  return out;
}

template <typename T>
bool finish(const std::shared_ptr<Outcome<T>>& out, int timeoutMs = 5000) {
  return runUntil([&] { return out->done; }, timeoutMs);
}

// A task that has its value already (for seams that answer at once).
template <typename T>
Task<T> readyValue(T value) {
  co_return value;
}

// Sends the supervisor's watchdog probe to 127.0.0.1:port and returns the
// first line of the answer (empty when none came).
inline std::string probeStatusLine(int port, int timeoutMs = 5000) {
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* conn =
      g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  std::string got;
  if (conn) {
    GSocket* sock = g_socket_connection_get_socket(conn);
    const std::string request = "GET /brelm-watchdog-probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    g_socket_send(sock, request.data(), request.size(), nullptr, nullptr);
    g_socket_set_blocking(sock, FALSE);
    // The server may share this main loop: read without blocking it.
    runUntil(
        [&] {
          char buf[512];
          gssize n = g_socket_receive(sock, buf, sizeof buf, nullptr, nullptr);
          if (n > 0) got.append(buf, static_cast<std::size_t>(n));
          return n == 0 || got.find('\n') != std::string::npos;
        },
        timeoutMs);
    g_object_unref(conn);
  }
  g_object_unref(client);
  auto eol = got.find_first_of("\r\n");
  return eol == std::string::npos ? got : got.substr(0, eol);
}

inline std::string journalText() {
  auto dir = paths::appSupportDir();
  return dir ? readFile(*dir + "/ui_debug.log") : std::string();
}

inline std::vector<std::string> keysOf(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A handler that keeps the request so the test answers it when it wants.
inline standin::StandinHandler holdInto(std::vector<standin::StandinRequest>& held) {
  return [&held](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
    held.push_back(r);
    return std::nullopt;
  };
}

inline Json eventNamed(const char* name) {
  Json e = Json::object();
  e["event"] = name;
  return e;
}

// The stand-in on port 0 and a link to it, both on one FakeClock.
class LinkFixture : public ::testing::Test {
protected:
  FakeClock clock;
  TempDir dir;
  std::unique_ptr<standin::StandinServer> server;
  std::unique_ptr<WebSocketService> service;
  std::vector<WsConnectionState> states;
  std::vector<Json> events;
  Subscription stateSub;
  Subscription eventSub;

  void SetUp() override { startServer(); }

  void TearDown() override {
    stateSub.cancel();
    eventSub.cancel();
    service.reset();
    // Let frames that were waiting on the loop finish before the clock and
    // the server go away.
    runFor(30);
    server.reset();
    runFor(30);
  }

  std::string backendHome() const { return dir.path() + "/backend"; }

  void startServer() {
    standin::StandinOptions o;
    o.home = backendHome();
    o.port = 0;
    o.clock = &clock;
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    server->setRecording(true);
  }

  WebSocketServiceConfig config() {
    WebSocketServiceConfig c;
    c.port = server->port();
    c.clock = &clock;
    c.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    return c;
  }

  void makeService(WebSocketServiceConfig c) {
    service = std::make_unique<WebSocketService>(std::move(c));
    stateSub = service->stateStream().listen([this](const WsConnectionState& s) { states.push_back(s); });
    eventSub = service->eventStream().listen([this](const Json& e) { events.push_back(e); });
  }

  // A connected link; fails the test otherwise.
  void connectLink() {
    if (!service) makeService(config());
    auto done = startTask(service->connect());
    ASSERT_TRUE(finish(done));
    ASSERT_EQ(service->state(), WsConnectionState::connected);
    runUntil([&] { return !states.empty() && states.back() == WsConnectionState::connected; }, 1000);
  }

  std::size_t count(const std::string& action) const { return server->receivedRequests(action).size(); }

  bool waitForRequests(const std::string& action, std::size_t n, int timeoutMs = 5000) {
    return runUntil([&] { return count(action) >= n; }, timeoutMs);
  }
};

} // namespace quarn::test
