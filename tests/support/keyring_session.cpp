#include "tests/support/keyring_session.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "tests/support/test_support.hpp"

namespace quarn::test {

void startUnlockedKeyring(const std::string& home) {
  const std::string runtime = home + "/run";
  ASSERT_EQ(g_mkdir_with_parents(runtime.c_str(), 0700), 0) << runtime;

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr) << "no D-Bus session";
  bool owned = false;
  const guint watch = g_bus_watch_name_on_connection(
      bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr,
      &owned, nullptr);

  GSubprocessLauncher* l = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
  g_subprocess_launcher_setenv(l, "HOME", home.c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_DATA_HOME", (home + "/.local/share").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_CONFIG_HOME", (home + "/.config").c_str(), TRUE);
  g_subprocess_launcher_setenv(l, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  g_subprocess_launcher_unsetenv(l, "DISPLAY");
  g_subprocess_launcher_unsetenv(l, "WAYLAND_DISPLAY");
  GError* err = nullptr;
  // The password on standard input creates the login keyring and unlocks it;
  // the daemon forks and its first process ends.
  GSubprocess* daemon = g_subprocess_launcher_spawn(l, &err, "gnome-keyring-daemon", "--unlock",
                                                    "--components=secrets", "--daemonize", nullptr);
  g_object_unref(l);
  bool started = daemon != nullptr;
  if (daemon) {
    started = g_subprocess_communicate_utf8(daemon, "test-password", nullptr, nullptr, nullptr, &err) &&
              g_subprocess_get_successful(daemon);
    g_object_unref(daemon);
  }
  const std::string failure = err ? err->message : "";
  if (err) g_error_free(err);
  const bool served = started && runUntil([&owned] { return owned; }, 10'000);
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  ASSERT_TRUE(started) << "gnome-keyring-daemon did not start: " << failure;
  ASSERT_TRUE(served) << "gnome-keyring-daemon did not take the Secret Service name";
}

} // namespace quarn::test
