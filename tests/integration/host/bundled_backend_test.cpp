// End to end: the supervisor starts the staged bundle (the system interpreter
// running app/main.py, which hands over to the stand-in program) through the
// real child contract, the link authenticates with the token the child wrote
// into its home, and quitting stops the child within the budget.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <glib.h>

#include "lib/services/backend_process.hpp"
#include "lib/services/database_key.hpp"
#include "lib/services/websocket_service.hpp"
#include "tests/headless/host/host_fixtures.hpp"
#include "tests/headless/host/loopback_server.hpp"

using namespace quarn;
using namespace quarn::hosttest;
using test::runUntil;

namespace {

const std::string kBundle = std::string(QUARN_STAGE_DIR) + "/backend";

Task<std::optional<std::string>> giveKey(std::string key) { co_return key; }

// What the state store installs as the graceful hook: "shutdown" over a
// connected link, agreed when the back end acknowledges it.
Task<bool> askToShutDown(WebSocketService* link) {
  if (link->state() != WsConnectionState::connected) co_return false;
  const Json reply = co_await link->sendRequest("shutdown");
  co_return reply.value("event", "") == "shutdown_ack";
}

std::string environOf(int pid) { return test::readFile("/proc/" + std::to_string(pid) + "/environ"); }

class BundledBackend : public ::testing::Test {
public:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(::stat((kBundle + "/quarn-standin").c_str(), &st), 0) << "the stand-in is not staged in " << kBundle;
    port = LoopbackServer::unusedPort();
  }

  std::unique_ptr<BackendProcess> makeProcess() {
    BackendProcessConfig config;
    config.backendDir = kBundle;
    config.port = port;
    EnvironmentList env = currentEnvironment();
    env.emplace_back("QUARN_STANDIN_PORT", std::to_string(port));
    config.parentEnvironment = env;
    return std::make_unique<BackendProcess>(config);
  }

  std::unique_ptr<WebSocketService> makeLink() {
    WebSocketServiceConfig config;
    config.port = port;
    config.hasBundledBackend = []() { return true; };
    const std::string token = home.file("ws_token");
    config.tokenPath = [token]() { return std::optional<std::string>(token); };
    config.reconnectDelayMs = 200;
    return std::make_unique<WebSocketService>(config);
  }

  test::TempDir home;
  test::ConsoleCapture console;
  int port = 0;
};

TEST_F(BundledBackend, TheLinkReachesTheSupervisedStandInAndShutdownEndsIt) {
  auto process = makeProcess();
  ASSERT_TRUE(process->hasBundledBackend());
  const std::string key = mintDatabaseKey();
  runTask(process->start([key]() { return giveKey(key); }, home.path()));
  ASSERT_EQ(process->status().value().state, BackendHostState::running);
  const int pid = *process->childPid();
  // The interpreter handed over in place: the same process is the stand-in,
  // started with the key.
  EXPECT_NE(environOf(pid).find("BRELM_DB_KEY=" + key + std::string(1, '\0')), std::string::npos);

  auto link = makeLink();
  spawn(link->connect(), "test connect");
  ASSERT_TRUE(runUntil([&]() { return link->state() == WsConnectionState::connected; }, 20'000))
      << console.text();
  EXPECT_TRUE(link->hasAuthenticated());

  WebSocketService* raw = link.get();
  process->setGracefulShutdownHook([raw]() { return askToShutDown(raw); });
  const gint64 began = g_get_monotonic_time();
  runTask(process->stop(), 10'000);
  const gint64 tookMs = (g_get_monotonic_time() - began) / 1000;
  EXPECT_LT(tookMs, 7000);
  EXPECT_EQ(process->status().value().state, BackendHostState::stopped);
  EXPECT_TRUE(console.contains("graceful shutdown acked"));
  EXPECT_TRUE(console.contains("backend exited with code 0"));

  runTask(process->hostLog().idle());
  const std::string log = test::readFile(home.file("backend-host.log"));
  EXPECT_NE(log.find("[out] quarn-standin listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << log;
  EXPECT_EQ(log.find(key), std::string::npos);
  EXPECT_EQ(console.text().find(key), std::string::npos);
  link->dispose();
}

TEST_F(BundledBackend, WithoutTheShutdownHookQuittingTerminatesTheChild) {
  auto process = makeProcess();
  runTask(process->start(nullptr, home.path()));
  const int pid = *process->childPid();
  ASSERT_TRUE(runUntil([&]() { return g_file_test(home.file("ws_token").c_str(), G_FILE_TEST_EXISTS); }, 10'000));
  const gint64 began = g_get_monotonic_time();
  runTask(process->stop(), 10'000);
  EXPECT_LT((g_get_monotonic_time() - began) / 1000, 7000);
  EXPECT_FALSE(console.contains("graceful shutdown"));
  EXPECT_TRUE(console.contains("backend exited with code -15"));
  EXPECT_TRUE(runUntil([&]() { return ::kill(pid, 0) != 0; }));
}

TEST_F(BundledBackend, ASecondSupervisorOnTheSameHomeReportsQuarnAlreadyRunning) {
  auto first = makeProcess();
  runTask(first->start(nullptr, home.path()));
  ASSERT_TRUE(runUntil([&]() { return g_file_test(home.file("ws_token").c_str(), G_FILE_TEST_EXISTS); }, 10'000));
  // Up once it says it listens: probes of one-second steps can all run out
  // on a loaded machine before a back end that is up answers one.
  const std::string listening = "[out] quarn-standin listening on 127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(runUntil(
      [&]() {
        runTask(first->hostLog().idle());
        return test::readFile(home.file("backend-host.log")).find(listening) != std::string::npos;
      },
      10'000));

  auto second = makeProcess();
  runTask(second->start(nullptr, home.path()));
  ASSERT_TRUE(runUntil([&]() { return second->status().value().state == BackendHostState::alreadyRunning; }, 15'000))
      << second->status().value().toString();
  EXPECT_EQ(second->status().value().detail, "Quarn is already running");
  EXPECT_TRUE(console.contains("43: the backend port answered; re-checking once before reporting a live owner"));
  EXPECT_EQ(first->status().value().state, BackendHostState::running);

  runTask(second->stop());
  runTask(first->stop(), 10'000);
}

} // namespace
