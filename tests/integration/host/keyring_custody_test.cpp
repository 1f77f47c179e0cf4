// The key custody over the real desktop keyring, through the secure-storage
// plug-in. The test runs itself again inside a private D-Bus session with
// its own unlocked gnome-keyring-daemon and a temporary home, so it never
// touches the user's keyring.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include "lib/services/database_key.hpp"
#include "lib/services/secure_storage.hpp"
#include "plugins/secure_storage/secure_storage_plugin.hpp"
#include "tests/headless/host/host_fixtures.hpp"
#include "tests/support/keyring_session.hpp"

using namespace quarn;
using namespace quarn::hosttest;

namespace {

// The plug-in's callbacks as the custody's storage interface.
class KeyringStorage final : public SecureStorage {
public:
  // Turns the plug-in's callback into an awaitable result. The callback holds its own copy of the
  // completer, which must share its state with the one awaited here. An entry that does not exist
  // arrives as nullopt, not as an error.
  Task<std::optional<std::string>> read(std::string key) override {
    Completer<std::optional<std::string>> done;
    impl_.read(key, [done](engine::Result<std::optional<std::string>> r) mutable {
      if (r.ok()) {
        done.complete(r.value());
      } else {
        done.completeError(SecureStorageError(r.error().message));
      }
    });
    co_return co_await done;
  }
  Task<void> write(std::string key, std::string value) override {
    Completer<void> done;
    impl_.write(key, value, [done](engine::Result<void> r) mutable { finish(done, r); });
    co_await done;
  }
  Task<void> remove(std::string key) override {
    Completer<void> done;
    impl_.remove(key, [done](engine::Result<void> r) mutable { finish(done, r); });
    co_await done;
  }

private:
  // Static, so the write and remove callbacks need to capture only the completer and not this
  // object.
  static void finish(Completer<void>& done, const engine::Result<void>& r) {
    if (r.ok()) {
      done.complete();
    } else {
      done.completeError(SecureStorageError(r.error().message));
    }
  }
  plugins::SecretServiceStorage impl_;
};

// Only the presence of the variable counts. runInKeyringSession sets it for the child, which keeps
// the child from starting yet another one.
bool inKeyringSession() { return g_getenv("QUARN_HOST_KEYRING_SESSION") != nullptr; }

// Runs the named test again in a child process and fails with the child's output if it does not
// pass. It returns void because the ASSERT macros need that. The temporary home must outlive the
// child, which holds because the communicate call waits for its end.
void runInKeyringSession(const std::string& testName) {
  test::TempDir home;
  const std::string runtime = home.file("run");
  // The runtime directory has to be private to its user, hence mode 0700.
  g_mkdir_with_parents(runtime.c_str(), 0700);
  GSubprocessLauncher* l = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_setenv(l, "QUARN_HOST_KEYRING_SESSION", "1", TRUE);
  g_subprocess_launcher_setenv(l, "HOME", home.path().c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", home.file("data").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", home.file("config").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(l, "DISPLAY");
  g_subprocess_launcher_unsetenv(l, "WAYLAND_DISPLAY");
  // dbus-run-session gives the child the address of its own new bus; the inherited one is dropped
  // so that it cannot lead to the user's session.
  g_subprocess_launcher_unsetenv(l, "DBUS_SESSION_BUS_ADDRESS");
  // The link is resolved here because, passed on as it is, /proc/self/exe would name
  // dbus-run-session itself.
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  const std::string filter = "--gtest_filter=" + testName;
  GError* err = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawn(l, &err, "dbus-run-session", "--", exe, filter.c_str(), nullptr);
  g_free(exe);
  g_object_unref(l);
  ASSERT_NE(child, nullptr) << (err ? err->message : "");
  gchar* out = nullptr;
  // Success here means only that the output was read to its end; whether the test passed is in the
  // exit status.
  ASSERT_TRUE(g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, nullptr, &err)) << (err ? err->message : "");
  // The exit status is valid only after a normal exit, so a child ended by a signal is ruled out
  // first.
  const bool ok = g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0;
  EXPECT_TRUE(ok) << (out ? out : "");
  g_free(out);
  g_object_unref(child);
}

// Takes one custody through first start, second start, lost entry, cleared profile and new start.
// Each step relies on the keyring and marker state the one before left behind.
TEST(KeyCustodyKeyring, TheKeyLivesInTheKeyringAndIsNeverReplacedOnceLost) {
  if (!inKeyringSession()) {
    runInKeyringSession("KeyCustodyKeyring.TheKeyLivesInTheKeyringAndIsNeverReplacedOnceLost");
    // Without this return the outer process would go on to use the user's own keyring.
    return;
  }
  test::UnlockedKeyring keyring;
  ASSERT_NO_FATAL_FAILURE(keyring.start(g_getenv("HOME")));
  // Capturing starts before the first key is made, so the checks at the end cover the output of
  // every step.
  test::ConsoleCapture console;
  auto storage = std::make_shared<KeyringStorage>();
  test::TempDir home;
  DatabaseKeyCustody custody(storage, home.path(), []() { return true; });

  const std::string key = runTask(custody.resolveDatabaseKey(), 20'000);
  EXPECT_TRUE(isValidDatabaseKey(key));
  EXPECT_EQ(runTask(storage->read("brelm_db_key"), 20'000), key);
  EXPECT_TRUE(custody.markerExists());
  EXPECT_EQ(runTask(custody.resolveDatabaseKey(), 20'000), key) << "a second start must find the same key";

  // The keyring entry disappears while the marker says the install had one.
  runTask(storage->remove("brelm_db_key"), 20'000);
  // The marker tells a lost key from a first start: with it present, a missing entry must be an
  // error and not a reason to mint a new key.
  EXPECT_THROW(runTask(custody.resolveDatabaseKey(), 20'000), KeyLostError);
  EXPECT_EQ(runTask(storage->read("brelm_db_key"), 20'000), std::nullopt) << "a replacement was minted";

  // A profile deletion clears everything; the next start begins afresh.
  runTask(storage->write("brelm_db_key_pending", mintDatabaseKey()), 20'000);
  EXPECT_EQ(runTask(custody.clearDatabaseKey(), 20'000), std::nullopt);
  EXPECT_EQ(runTask(storage->read("brelm_db_key_pending"), 20'000), std::nullopt);
  // A marker left behind would make the next resolve throw KeyLostError, as it did above.
  EXPECT_FALSE(custody.markerExists());
  const std::string fresh = runTask(custody.resolveDatabaseKey(), 20'000);
  EXPECT_NE(fresh, key);

  EXPECT_EQ(console.text().find(key), std::string::npos);
  EXPECT_EQ(console.text().find(fresh), std::string::npos);
  runTask(storage->remove("brelm_db_key"), 20'000);
}

} // namespace
