#include "tests/support/keyring_session.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include "tests/support/test_support.hpp"

namespace quarn::test {

void UnlockedKeyring::start(const std::string& home) {
  const std::string runtime = home + "/run";
  ASSERT_EQ(g_mkdir_with_parents(runtime.c_str(), 0700), 0) << runtime;

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr) << "no D-Bus session";
  bool owned = false;
  const guint watch = g_bus_watch_name_on_connection(
      bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr,
      &owned, nullptr);

  // In the foreground, so that the wait below ends on the daemon's own
  // outcome (the name taken, or the daemon gone with its reason) rather than
  // on a guess of how long a start takes on a loaded machine. The password
  // on standard input creates the login keyring and unlocks it.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
      EnvList{{"HOME", home},
              {"XDG_DATA_HOME", home + "/.local/share"},
              {"XDG_CONFIG_HOME", home + "/.config"},
              {"XDG_RUNTIME_DIR", runtime}},
      std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"}, std::string("test-password"));
  if (!daemon_->started()) {
    g_bus_unwatch_name(watch);
    g_object_unref(bus);
    FAIL() << "gnome-keyring-daemon did not start";
  }
  // The bound only turns a daemon that hangs into a message before the
  // harness ends the whole test.
  runUntil([this, &owned] { return owned || daemon_->exited(); }, 60'000);
  g_bus_unwatch_name(watch);
  g_object_unref(bus);
  ASSERT_TRUE(owned) << "gnome-keyring-daemon did not take the Secret Service name"
                     << (daemon_->exited() ? " and ended" : "") << ":\n"
                     << daemon_->output();
}

} // namespace quarn::test
