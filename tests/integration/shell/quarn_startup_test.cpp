// The real `quarn` with its bundled stand-in back end: the start-up path ends
// in the shell connected to the back end within the start-up watchdog, and
// quitting stops the back end within its 7 s budget; saved connection
// settings it cannot read open the recovery panel, and once repaired the
// next start reaches the shell.
//
// The back end listens on the machine-wide port 4848, so the test runs
// itself again in a network namespace of its own (with its own D-Bus session,
// X display and keyring) where the system allows one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "lib/services/websocket_service.hpp"
#include "lib/utils/json.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/integration/runner/x_windows.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The processes whose parent is `parent`.
std::vector<int> childrenOf(int parent) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// Gone: no such process, or only its exit status is left.
bool processGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// A profile that finished setup on both sides, so the path ends in the shell.
struct Profile {
  TempDir dir;
  std::string home = dir.file("home");
  std::string data = dir.file("data");
  std::string support = data + "/" + QUARN_APP_ID;
  std::string journal = support + "/ui_debug.log";

  Profile() {
    fs::create_directories(home);
    fs::create_directories(support);
    fs::permissions(support, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(support + "/preferences.json", R"({"setup_complete": true})");
    writeFile(support + "/standin_state.json", R"({"identity": {"is_setup_complete": true, "display_name": "Ada"}})");
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home}, {"XDG_DATA_HOME", data}, {"XDG_CONFIG_HOME", dir.file("config")}};
  }
  bool journalHas(const std::string& text) const { return readFile(journal).find(text) != std::string::npos; }
};

TEST(QuarnStartup, ShellConnectsToTheBundledBackEndAndQuittingStopsIt) {
  const Where where = insideOwnNamespace(4848);
  if (where == Where::skipped) GTEST_SKIP() << "port 4848 is in use and no private network namespace is available";
  if (where == Where::outerDone) return;
  Profile profile;
  UnlockedKeyring keyring;
  ASSERT_NO_FATAL_FAILURE(keyring.start(profile.home));
  const std::string& journal = profile.journal;

  const auto started = Steady::now();
  ChildProcess quarn({std::string(QUARN_STAGE_DIR) + "/quarn"}, profile.env());
  ASSERT_TRUE(quarn.started());

  // The shell has drawn and the link is connected, well within the 90 s
  // watchdog.
  auto journalHas = [&](const std::string& text) { return profile.journalHas(text); };
  ASSERT_TRUE(runUntil(
      [&] {
        return quarn.exited() || (journalHas("shell: first frame") && journalHas("state -> WsConnectionState.connected"));
      },
      90'000))
      << "journal:\n" << readFile(journal) << "\noutput:\n" << quarn.output();
  ASSERT_FALSE(quarn.exited()) << quarn.output();
  const auto connectedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - started).count();
  std::printf("shell drawn and connected after %lld ms\n", static_cast<long long>(connectedMs));
  runFor(300);
  EXPECT_FALSE(journalHas("router: back-end failure")) << readFile(journal);

  // The supervised back end is a child of quarn.
  std::vector<int> backends = childrenOf(quarn.pid());
  ASSERT_EQ(backends.size(), 1u) << quarn.output();
  const int backend = backends.front();
  EXPECT_FALSE(processGone(backend));

  XDisplay x;
  std::optional<XWindowInfo> window;
  ASSERT_TRUE(runUntil(
      [&] {
        window = x.find("Quarn");
        return window && window->viewable;
      },
      10'000));
  const auto quitAt = Steady::now();
  x.sendDeleteRequest(window->id);
  ASSERT_TRUE(runUntil([&] { return processGone(backend); }, 10'000)) << quarn.output();
  const auto stoppedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - quitAt).count();
  std::printf("back end gone %lld ms after the quit\n", static_cast<long long>(stoppedMs));
  EXPECT_LE(stoppedMs, 7000);
  ASSERT_TRUE(quarn.waitExit(10'000)) << quarn.output();
  EXPECT_EQ(quarn.status(), 0) << quarn.output();
}

// Closes the Quarn window and waits for the program to end.
void quit(ChildProcess& quarn) {
  XDisplay x;
  std::optional<XWindowInfo> window;
  ASSERT_TRUE(runUntil(
      [&] {
        window = x.find("Quarn");
        return window && window->viewable;
      },
      10'000));
  x.sendDeleteRequest(window->id);
  ASSERT_TRUE(quarn.waitExit(15'000)) << quarn.output();
}

// A second link to the back end Quarn supervises, as the test's own client.
struct SideLink {
  WebSocketService link;
  explicit SideLink(const Profile& profile) : link(config(profile)) {}
  ~SideLink() { link.dispose(); }
  static WebSocketServiceConfig config(const Profile& profile) {
    WebSocketServiceConfig cfg;
    cfg.hasBundledBackend = [] { return true; };
    cfg.tokenPath = [support = profile.support]() -> std::optional<std::string> { return support + "/ws_token"; };
    return cfg;
  }
  // The reply to one request; fails the test when there is none.
  std::optional<Json> request(const std::string& action, Json payload = Json::object()) {
    if (link.state() != WsConnectionState::connected) {
      auto connecting = startTask(link.connect());
      EXPECT_TRUE(finish(connecting, 10'000));
      EXPECT_EQ(link.state(), WsConnectionState::connected) << connecting->error;
      if (link.state() != WsConnectionState::connected) return std::nullopt;
    }
    auto reply = startTask(link.sendRequest(action, std::move(payload)));
    EXPECT_TRUE(finish(reply, 10'000)) << action;
    EXPECT_TRUE(reply->value) << action << ": " << reply->error;
    return reply->value;
  }
};

// Saved connection settings the back end cannot read: Quarn opens on the
// recovery panel (the supervisor passes the scenario on to its back end);
// once they are repaired and Quarn is opened again, the shell follows, on the
// database key the first start put in the keyring.
TEST(QuarnStartup, UnreadableSettingsShowRecoveryAndTheRepairedOnesTheShell) {
  const Where where = insideOwnNamespace(4848);
  if (where == Where::skipped) GTEST_SKIP() << "port 4848 is in use and no private network namespace is available";
  if (where == Where::outerDone) return;
  Profile profile;
  UnlockedKeyring keyring;
  ASSERT_NO_FATAL_FAILURE(keyring.start(profile.home));
  auto env = profile.env();
  env.emplace_back("QUARN_STANDIN_SCENARIO", "config_unreadable");
  {
    ChildProcess quarn({std::string(QUARN_STAGE_DIR) + "/quarn"}, env);
    ASSERT_TRUE(quarn.started());
    ASSERT_TRUE(runUntil([&] { return quarn.exited() || profile.journalHas("router: configuration recovery"); },
                         90'000))
        << "journal:\n" << readFile(profile.journal) << "\noutput:\n" << quarn.output();
    EXPECT_NE(quarn.output().find("minted a new at-rest database key"), std::string::npos) << quarn.output();

    {
      // The repair the panel's editor sends.
      SideLink side(profile);
      auto inspected = side.request("inspect_network_config");
      ASSERT_TRUE(inspected);
      std::string text = inspected->value("text", "");
      const auto bad = text.find("    outgoing\n");
      ASSERT_NE(bad, std::string::npos) << text;
      text.replace(bad, 13, "    outgoing = False\n");
      Json repair = Json::object();
      repair["text"] = text;
      repair["sha256"] = inspected->value("sha256", "");
      repair["confirm"] = true;
      auto repaired = side.request("repair_network_config", repair);
      ASSERT_TRUE(repaired);
      EXPECT_EQ(repaired->value("event", ""), "network_config_repaired");
    }
    // The panel kept Quarn open all along.
    ASSERT_FALSE(quarn.exited()) << quarn.output();
    quit(quarn);
  }

  writeFile(profile.journal, "");
  ChildProcess quarn({std::string(QUARN_STAGE_DIR) + "/quarn"}, env);
  ASSERT_TRUE(quarn.started());
  ASSERT_TRUE(runUntil(
      [&] {
        return quarn.exited() ||
               (profile.journalHas("shell: first frame") && profile.journalHas("state -> WsConnectionState.connected"));
      },
      90'000))
      << "journal:\n" << readFile(profile.journal) << "\noutput:\n" << quarn.output();
  // The back end started on the repaired settings: the status Quarn routes
  // by no longer asks for recovery.
  {
    SideLink side(profile);
    auto status = side.request("get_network_status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->contains("config_recovery")) << status->dump();
  }
  EXPECT_FALSE(quarn.exited()) << quarn.output();
  EXPECT_EQ(quarn.output().find("secure storage unavailable"), std::string::npos) << quarn.output();
  quit(quarn);
  EXPECT_FALSE(profile.journalHas("router: configuration recovery")) << readFile(profile.journal);
}

} // namespace
} // namespace quarn::test
