// The secure-storage plug-in against a real Secret Service. The test runs
// itself again inside a private D-Bus session where it starts its own
// gnome-keyring-daemon, unlocked, with a keyring in a temporary home; no
// display is given to that session, so an unlock prompt fails instead of
// waiting for a person.
#include <gtest/gtest.h>

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <gio/gio.h>

#include "plugins/secure_storage/secure_storage_plugin.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using engine::Result;

// Runs one callback-style storage call to its end and hands back its result. The lambda given as
// `start` receives the completion to pass on, and runUntil keeps going until that completion has
// filled `out`. If it never does, the caller gets a failure with code "test_timeout", so a hang
// shows up as an ordinary failed result.
template <typename T>
Result<T> await(const std::function<void(engine::Completion<T>)>& start) {
  std::optional<Result<T>> out;
  start([&](Result<T> r) { out = std::move(r); });
  // The plug-in has to answer later, not from within the call. An inline answer is reported here
  // even when the result itself is right.
  EXPECT_FALSE(out.has_value()) << "completion ran inside the call";
  if (!runUntil([&] { return out.has_value(); }, 20000)) return Result<T>::failure("test_timeout", "no answer");
  return std::move(*out);
}

std::string selfExe() {
  // The link names the binary that is running, whatever the working directory or argv[0] was. GLib
  // returns an allocated string, or null on failure, which becomes an empty path here.
  gchar* p = g_file_read_link("/proc/self/exe", nullptr);
  std::string s = p ? p : "";
  g_free(p);
  return s;
}

// runInKeyringSession sets this variable for its child. Each test branches on it first: without it
// the test would start a child of itself again and again.
bool inKeyringSession() { return g_getenv("QUARN_KEYRING_SESSION") != nullptr; }

// A session bus on which nothing can be started: no Secret Service at all.
const char* kBareSessionConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)";

// Re-runs one test of this executable inside `dbus-run-session` with a
// private home; the outer test passes when the inner one does. With
// bareBus the session offers no services.
void runInKeyringSession(const std::string& testName, bool bareBus = false) {
  // Holds everything the inner session writes. It must stay in scope until the child has ended,
  // which is why the function waits for the child before returning.
  TempDir home;
  const std::string runtime = home.file("run");
  // The XDG rules require a runtime directory that only its owner can access, hence mode 0700.
  g_mkdir_with_parents(runtime.c_str(), 0700);
  GSubprocessLauncher* l = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
  g_subprocess_launcher_setenv(l, "QUARN_KEYRING_SESSION", "1", TRUE);
  g_subprocess_launcher_setenv(l, "HOME", home.path().c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", home.file("data").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", home.file("config").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(l, "DISPLAY");
  g_subprocess_launcher_unsetenv(l, "WAYLAND_DISPLAY");
  // The inherited address would point at the bus of whoever runs the test. dbus-run-session sets a
  // new one for its own child.
  g_subprocess_launcher_unsetenv(l, "DBUS_SESSION_BUS_ADDRESS");
  const std::string exe = selfExe();
  // The filter selects by full name, so testName must match the suite and test name of the caller
  // exactly, and has to change with them.
  const std::string filter = "--gtest_filter=" + testName;
  GError* err = nullptr;
  std::vector<std::string> argv{"dbus-run-session"};
  if (bareBus) {
    writeFile(home.file("bus.conf"), kBareSessionConfig);
    argv.push_back("--config-file=" + home.file("bus.conf"));
  }
  // The "--" ends dbus-run-session's own options. What follows is the command to run, so
  // --gtest_filter reaches the test binary.
  for (const auto& a : {std::string("--"), exe, filter}) argv.push_back(a);
  // These pointers borrow from the strings in argv, so argv must be complete before this loop and
  // stay unchanged until the spawn. The array ends with a null, as GLib expects.
  std::vector<const gchar*> cargv;
  for (auto& a : argv) cargv.push_back(a.c_str());
  cargv.push_back(nullptr);
  GSubprocess* child = g_subprocess_launcher_spawnv(l, cargv.data(), &err);
  g_object_unref(l);
  ASSERT_NE(child, nullptr) << (err ? err->message : "");
  gchar* out = nullptr;
  bool done = false;
  // Reads the child's output while it runs. Only waiting for its exit could block for good,
  // because a child that fills the pipe stops until someone reads it.
  g_subprocess_communicate_utf8_async(
      child, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* ctx = static_cast<std::pair<gchar**, bool*>*>(data);
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(src), res, ctx->first, nullptr, nullptr);
        *ctx->second = true;
      },
      new std::pair<gchar**, bool*>(&out, &done));
  const bool finished = runUntil([&] { return done; }, 120000);
  // The assertion below returns from this function, so the child has to be killed first or it
  // would outlive the test.
  if (!finished) g_subprocess_force_exit(child);
  ASSERT_TRUE(finished) << "the keyring session did not finish";
  // An exit status exists only after a normal exit. The first check covers a child ended by a
  // signal, and the order of the two must stay.
  const bool ok = g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0;
  EXPECT_TRUE(ok) << (out ? out : "");
  g_free(out);
  g_object_unref(child);
}

// Locks the collection behind the default alias. A failed ASSERT leaves only this function, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void lockDefaultKeyring() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_NE(service, nullptr) << (err ? err->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_NE(collection, nullptr) << (err ? err->message : "");
  GList* objects = g_list_append(nullptr, collection);
  // The return value is the number of objects locked, so 1 means that the single collection in the
  // list was locked.
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &err), 1) << (err ? err->message : "");
  // Frees the list nodes only. The collection's reference is separate and is dropped on the next
  // line.
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(SecureStorageKeyring, WritesReadsAndDeletesAndALockedKeyringIsAnError) {
  if (!inKeyringSession()) {
    runInKeyringSession("SecureStorageKeyring.WritesReadsAndDeletesAndALockedKeyringIsAnError");
    return;
  }
  UnlockedKeyring keyring;
  ASSERT_NO_FATAL_FAILURE(keyring.start(g_getenv("HOME")));
  plugins::SecretServiceStorage storage;
  using Read = Result<std::optional<std::string>>;

  // An entry that was never written is a success without a value, not an error. Callers tell "no
  // key yet" from "cannot read" by this.
  const Read absent = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key", done); });
  ASSERT_TRUE(absent.ok()) << absent.error().message;
  EXPECT_EQ(absent.value(), std::nullopt);

  const std::string key = "3q2+7w==AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka";
  ASSERT_TRUE(await<void>([&](auto done) { storage.write("brelm_db_key", key, done); }).ok());
  // This name begins with the whole of the other one. A lookup or delete that matched by prefix
  // would mix the two up, which the last read before locking would show.
  ASSERT_TRUE(await<void>([&](auto done) { storage.write("brelm_db_key_previous", "older", done); }).ok());
  Read back = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key", done); });
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), std::optional<std::string>(key));

  // Writing again replaces the entry instead of adding a second one.
  ASSERT_TRUE(await<void>([&](auto done) { storage.write("brelm_db_key", "replaced", done); }).ok());
  back = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key", done); });
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), std::optional<std::string>("replaced"));

  ASSERT_TRUE(await<void>([&](auto done) { storage.remove("brelm_db_key", done); }).ok());
  back = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key", done); });
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), std::nullopt);
  // Removing is repeatable: the entry is already gone, and the call still succeeds.
  EXPECT_TRUE(await<void>([&](auto done) { storage.remove("brelm_db_key", done); }).ok())
      << "deleting an absent entry failed";
  back = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key_previous", done); });
  EXPECT_EQ(back.ok() ? back.value() : std::nullopt, std::optional<std::string>("older"))
      << "deleting one key touched another";

  // Locked: the entry is there but unreadable. That must be an error, never
  // "absent", or a caller would replace a key its data still needs.
  ASSERT_NO_FATAL_FAILURE(lockDefaultKeyring());
  const Read locked = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key_previous", done); });
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, "locked");
  // Writing to the locked keyring must fail too. Only the failure is checked here, not its code.
  EXPECT_FALSE(await<void>([&](auto done) { storage.write("brelm_db_key", key, done); }).ok());
}

// The inner run gets the bare bus and starts no keyring, so each call finds no service to talk to.
// The code "unavailable" keeps this apart from a locked keyring.
TEST(SecureStorageKeyring, NoSecretServiceIsAnErrorNotAnEmptyKeyring) {
  if (!inKeyringSession()) {
    runInKeyringSession("SecureStorageKeyring.NoSecretServiceIsAnErrorNotAnEmptyKeyring", true);
    return;
  }
  plugins::SecretServiceStorage storage;
  const auto read = await<std::optional<std::string>>([&](auto done) { storage.read("brelm_db_key", done); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, "unavailable") << read.error().message;
  const auto write = await<void>([&](auto done) { storage.write("brelm_db_key", "x", done); });
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().code, "unavailable") << write.error().message;
  // Removing an absent entry succeeds when a service is there. Without one, nothing is known about
  // the entry, so the same call has to fail.
  EXPECT_FALSE(await<void>([&](auto done) { storage.remove("brelm_db_key", done); }).ok());
}

} // namespace
} // namespace quarn::test
