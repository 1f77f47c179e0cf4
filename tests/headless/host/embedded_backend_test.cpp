// The start and life-cycle hooks over a supervisor running the fake bundle,
// and the desktop key provider's fallback when the keyring cannot be used.
#include <gtest/gtest.h>

#include <map>

#include <glib.h>
#include <glib/gstdio.h>

#include "lib/services/embedded_backend.hpp"
#include "tests/headless/host/host_fixtures.hpp"

using namespace quarn;
using namespace quarn::hosttest;
using test::runFor;
using test::runUntil;

namespace {

Task<BackendPortState> servingProbe() { co_return BackendPortState::serving; }

// ---------------------------------------------------------------- desktop key provider

class DesktopKey : public ::testing::Test {
public:
  std::optional<std::string> resolve() { return runTask(resolveDesktopDatabaseKey(store, home.path())); }

  test::TempDir home;
  std::shared_ptr<MemorySecureStorage> store = std::make_shared<MemorySecureStorage>();
  test::ConsoleCapture console;
};

TEST_F(DesktopKey, AWorkingKeyringGivesTheCustodysKey) {
  const auto key = resolve();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(store->values["brelm_db_key"], *key);
  EXPECT_EQ(console.text().find(*key), std::string::npos);
}

TEST_F(DesktopKey, ALockedKeyringFallsBackOnTheBackEndsKeyFileOrRefusesWhenTheInstallHadAKeyringKey) {
  store->locked = true;
  struct Case {
    const char* name;
    bool keyFile;
    bool marker;
    bool refused;
  };
  for (const Case c : {Case{"key file present", true, false, false}, Case{"fresh install", false, false, false},
                       Case{"install that had a keyring key", false, true, true},
                       Case{"key file and marker", true, true, false}}) {
    SCOPED_TRACE(c.name);
    g_remove(home.file("db.key").c_str());
    g_remove(home.file(".brelm_db_key_installed").c_str());
    if (c.keyFile) test::writeFile(home.file("db.key"), std::string(32, 'k'));
    if (c.marker) test::writeFile(home.file(".brelm_db_key_installed"), kMarkerText);
    if (!c.refused) {
      EXPECT_EQ(resolve(), std::nullopt);
      continue;
    }
    try {
      resolve();
      ADD_FAILURE() << "started without the keyring key";
    } catch (const KeyUnreadableError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The at-rest database key lives in the Secret Service keyring, which is currently unavailable: Could "
                "not read the at-rest database key from the keychain: The keyring is locked. Refusing to start the "
                "backend with a new key — that would orphan any existing message database.. Refusing to start the "
                "backend with a file-fallback key — the existing message database cannot be decrypted without the "
                "keyring entry.");
    }
  }
  EXPECT_TRUE(console.contains("Desktop backend: secure storage unavailable on Linux (Could not read the at-rest "
                               "database key from the keychain: The keyring is locked."));
  EXPECT_TRUE(console.contains("— starting WITHOUT BRELM_DB_KEY so the backend falls back to its own db.key file."));
  EXPECT_TRUE(console.contains("refusing to start without it rather than orphaning the database."));
}

TEST_F(DesktopKey, LostAndConflictingKeysAreNotMistakenForALockedKeyring) {
  test::writeFile(home.file(".brelm_db_key_installed"), kMarkerText);
  EXPECT_THROW(resolve(), KeyLostError);
  store->values["brelm_db_key"] = "garbage";
  EXPECT_THROW(resolve(), DatabaseKeyConflictError);
  test::writeFile(home.file("db.key"), std::string(31, 'k'));
  store->locked = true;
  // With the keyring unusable, an unreadable key file is still an error of its own.
  try {
    resolve();
    ADD_FAILURE();
  } catch (const KeyUnreadableError& e) {
    EXPECT_STREQ(e.what(), "The existing database key file cannot be read: Expected a 32-byte database key");
  }
}

// ---------------------------------------------------------------- start and hooks

class Host : public ::testing::Test {
public:
  void make(const std::string& plan, bool withBundle = true) {
    BackendProcessConfig config;
    config.backendDir = withBundle ? bundle.backendDir() : bundle.home() + "/missing/backend";
    config.parentEnvironment = bundle.environment(plan);
    config.clock = &clock;
    config.portProbe = []() { return servingProbe(); };
    process = std::make_unique<BackendProcess>(config);
    const std::string home = homeDir.path();
    host = std::make_unique<EmbeddedBackendHost>(
        *process, [this]() { return std::static_pointer_cast<SecureStorage>(store); },
        [home]() { return std::optional<std::string>(home); });
  }
  void start() { runTask(host->startEmbeddedBackend()); }
  BackendHostState state() const { return process->status().value().state; }

  void TearDown() override {
    if (!process) return;
    runTask(process->hostLog().idle());
    host.reset();
    process.reset();
  }

  FakeBundle bundle;
  test::TempDir homeDir;
  FakeClock clock;
  std::shared_ptr<MemorySecureStorage> store = std::make_shared<MemorySecureStorage>();
  test::ConsoleCapture console;
  std::unique_ptr<BackendProcess> process;
  std::unique_ptr<EmbeddedBackendHost> host;
};

TEST_F(Host, WithoutABundleNothingStartsAndExitIsImmediate) {
  make("wait", false);
  start();
  EXPECT_FALSE(host->launched());
  EXPECT_FALSE(host->exitHooksInstalled());
  EXPECT_EQ(state(), BackendHostState::idle);
  runTask(host->onExitRequested());
  EXPECT_EQ(bundle.runCount(), 0u);
}

TEST_F(Host, TheChildStartsWithTheKeyringKeyAndASecondStartIsOnlyLogged) {
  make("env");
  start();
  EXPECT_EQ(state(), BackendHostState::running);
  EXPECT_TRUE(host->exitHooksInstalled());
  EXPECT_TRUE(console.contains("Desktop backend supervised (BRELM_HOME=" + homeDir.path() +
                               ", BRELM_PLATFORM=desktop, BRELM_HOST=child)"));
  ASSERT_TRUE(runUntil([&]() { return bundle.exists("env.1") && !bundle.file("env.1").empty(); }));
  const std::string key = store->values["brelm_db_key"];
  ASSERT_TRUE(isValidDatabaseKey(key));
  EXPECT_NE(bundle.file("env.1").find("BRELM_DB_KEY=" + key + std::string(1, '\0')), std::string::npos);
  EXPECT_NE(bundle.file("env.1").find("BRELM_HOME=" + homeDir.path() + std::string(1, '\0')), std::string::npos);
  EXPECT_TRUE(process->childReadsInjectedKey());

  start();
  EXPECT_TRUE(console.contains("Desktop backend already launched this process — ignoring duplicate start request."));
  runFor(100);
  EXPECT_EQ(bundle.runCount(), 1u);

  runTask(host->onExitRequested());
  EXPECT_EQ(state(), BackendHostState::stopped);
  EXPECT_EQ(console.text().find(key), std::string::npos);
  EXPECT_EQ(test::readFile(homeDir.file("backend-host.log")).find(key), std::string::npos);
}

TEST_F(Host, AStartAfterAnotherOwnerWasReportedIsHonoured) {
  make("exit43");
  start();
  ASSERT_TRUE(runUntil([&]() { return console.contains("re-checking once before reporting a live owner"); }));
  clock.advance(2000);
  ASSERT_TRUE(runUntil([&]() { return state() == BackendHostState::alreadyRunning; }));
  const auto runsBefore = bundle.runCount();
  start();
  ASSERT_TRUE(runUntil([&]() { return bundle.runCount() > runsBefore; }));
  EXPECT_FALSE(console.contains("ignoring duplicate start request"));
}

TEST_F(Host, AFailedStartClearsTheLaunchSoTheNextCallStartsAfresh) {
  make("wait");
  store->locked = true;
  test::writeFile(homeDir.file(".brelm_db_key_installed"), kMarkerText);
  EXPECT_THROW(start(), KeyUnreadableError);
  EXPECT_FALSE(host->launched());
  EXPECT_FALSE(host->exitHooksInstalled());
  EXPECT_EQ(bundle.runCount(), 0u);
  EXPECT_EQ(state(), BackendHostState::idle);

  // The keyring came back, but the key it should hold is gone: a lost key.
  store->locked = false;
  EXPECT_THROW(start(), KeyLostError);

  g_remove(homeDir.file(".brelm_db_key_installed").c_str());
  start();
  EXPECT_EQ(state(), BackendHostState::running);
  runTask(host->onExitRequested());
}

TEST_F(Host, ADetachStartsTheStopWithoutWaiting) {
  make("wait");
  start();
  host->onDetached();
  EXPECT_NE(state(), BackendHostState::stopped);
  EXPECT_TRUE(runUntil([&]() { return state() == BackendHostState::stopped; }));
}

TEST(HostHooks, DesktopNoOpHooksSucceedAndTheNetworkPathServiceNeverReports) {
  test::ConsoleCapture console;
  runTask(ensureMeshServiceRunning());
  runTask(excludeSensitiveDirsFromBackup());
  runTask(stopMeshService());
  EXPECT_EQ(console.text(), "");
  EXPECT_EQ(embeddedBackendFailure().value(), std::nullopt);
  NetworkPathService paths;
  paths.setListener([]() {});
  EXPECT_TRUE(paths.hasListener());
  paths.dispose();
  EXPECT_FALSE(paths.hasListener());
  EXPECT_FALSE(runTask(brelmHomePath()).empty());
}

} // namespace
