// The configuration-recovery page in the whole root view against the
// in-process stand-in started in a recovery scenario: the router shows the
// panel, the repair editor saves a fixed text, a reset is confirmed first;
// screenshots of the panel and the editor in both themes.
#include "lib/screens/connections/network_config_recovery.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

Task<void> noStart() { co_return; }

class RecoveryGui : public ShellGuiTest {
protected:
  ValueNotifier<BackendHostStatus> hostStatus{BackendHostStatus{BackendHostState::running, std::nullopt}};
  ValueNotifier<std::optional<std::string>> hostFailure;
  QuarnApp* app = nullptr;

  void startIn(const std::string& scenario) {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.scenario = scenario;
    paths::makeDirs(o.home, 0700);
    // A second start keeps what the first one saved (the repair included).
    if (!g_file_test((o.home + "/standin_state.json").c_str(), G_FILE_TEST_EXISTS)) {
      Json identity = Json::object();
      identity["is_setup_complete"] = true;
      identity["display_name"] = "Ada";
      writeFile(o.home + "/standin_state.json", Json{{"identity", identity}}.dump());
    }
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
  }

  void showApp() {
    prefs.setBool("setup_complete", true);
    window = &makeWindow(900, 700);
    QuarnAppOptions o;
    o.notifications = notifications.get();
    o.startBackend = [] { return noStart(); };
    o.storeDeps = [this]() { return storeDeps(); };
    o.routerEnv = routerEnv();
    app = Gtk::make_managed<QuarnApp>(std::move(o));
    window->add(*app);
    window->show_all();
    pump(100);
  }

  AppRouterEnv routerEnv() {
    AppRouterEnv env;
    env.preferences = &prefs;
    env.hostStatus = &hostStatus;
    env.hostFailure = &hostFailure;
    env.hostHome = []() -> std::optional<std::string> { return std::string("/data/quarn"); };
    env.appManagesAtRestKey = [] { return false; };
    // The shell without its launch offers, as the router's own tests have it.
    RouterScreens screens = defaultRouterScreens();
    screens.shell = [this](QuarnProvider& s, bool showWhatsNew) -> Gtk::Widget* {
      AppShellEnv shellEnv;
      shellEnv.lifecycle = &lifecycle;
      shellEnv.preferences = &prefs;
      shellEnv.screens = quietShellScreens();
      return Gtk::make_managed<AppShell>(s, nullptr, showWhatsNew, std::move(shellEnv));
    };
    env.screens = screens;
    return env;
  }

  // Quarn fully closed and opened again on the same profile: the back end
  // and the whole root view start anew.
  void reopen(const std::string& scenario) {
    delete app;
    app = nullptr;
    pump(50);
    server.reset();
    startIn(scenario);
    QuarnAppOptions o;
    o.notifications = notifications.get();
    o.startBackend = [] { return noStart(); };
    o.storeDeps = [this]() { return storeDeps(); };
    o.routerEnv = routerEnv();
    app = Gtk::make_managed<QuarnApp>(std::move(o));
    window->add(*app);
    window->show_all();
    pump(100);
  }

  Gtk::Widget* waitFor(const std::string& name) { return waitMapped(name); }

  std::string labelText(const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(findByName(*window, name));
    return label ? std::string(label->get_text()) : std::string("(missing)");
  }

  bool waitText(const std::string& name, const std::string& text) {
    return runUntil([&] {
      pump(10);
      return labelText(name) == text;
    });
  }

  QuarnButton* button(const std::string& name) { return dynamic_cast<QuarnButton*>(findByName(*window, name)); }

  void bothThemes(const std::string& name) {
    pump(150);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(150);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(50);
  }
};

TEST_F(RecoveryGui, UnreadableSettingsAreRepairedInTheEditor) {
  startIn("config_unreadable");
  showApp();
  ASSERT_NE(waitFor("network_config_recovery"), nullptr);
  ASSERT_TRUE(waitText("config_recovery_heading", "Connection settings need attention"));
  EXPECT_EQ(labelText("config_recovery_issue_0"), "Saved settings: A line of the saved settings is not a setting.");
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return button("config_recovery_repair")->enabled();
  }));
  bothThemes("config_recovery_panel");

  click(*button("config_recovery_repair"));
  ASSERT_NE(waitFor("config_repair_dialog"), nullptr);
  EXPECT_NE(labelText("config_repair_problem").find("What Quarn found: Line "), std::string::npos);
  auto* field = dynamic_cast<QuarnTextField*>(findByName(*window, "config_repair_text")->get_ancestor(
      QuarnTextField::get_type()));
  ASSERT_NE(field, nullptr);
  const std::string original = field->text();
  EXPECT_NE(labelText("config_repair_counter").find(" / 65,536"), std::string::npos);
  bothThemes("config_repair_editor");

  // "Validate and save" follows the link as it drops and comes back.
  ASSERT_TRUE(button("config_repair_save")->enabled());
  server->closeAll(nullptr);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return !button("config_repair_save")->enabled();
  }));
  ASSERT_TRUE(runUntil(
      [&] {
        pump(10);
        return button("config_repair_save")->enabled();
      },
      10'000));

  // Saved as it is, the bad line is refused and the text stays.
  click(*button("config_repair_save"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    auto* error = findByName(*window, "config_repair_error");
    return error && error->get_visible();
  }));
  EXPECT_EQ(field->text(), original);

  std::string fixed = original;
  fixed.replace(fixed.find("    outgoing\n"), 13, "    outgoing = False\n");
  field->setText(fixed);
  click(*button("config_repair_save"));
  ASSERT_TRUE(waitText("config_recovery_heading", "Connection settings repaired"));
  EXPECT_TRUE(runUntil([&] {
    pump(10);
    return findByName(*window, "config_repair_dialog") == nullptr;
  }));
  EXPECT_FALSE(button("config_recovery_repair")->get_visible());

  // Still repaired, not yet in use, until Quarn is opened again; then the
  // repaired settings start and the shell follows.
  reopen("config_unreadable");
  ASSERT_NE(waitFor("app_shell"), nullptr);
  pump(300);
  EXPECT_EQ(findByName(*window, "network_config_recovery"), nullptr);
}

TEST_F(RecoveryGui, ResetAsksFirstAndThenReportsTheReset) {
  startIn("config_unstartable");
  server->setRecording(true);
  showApp();
  ASSERT_NE(waitFor("network_config_recovery"), nullptr);
  EXPECT_EQ(labelText("config_recovery_body").rfind("Quarn could not start networking", 0), 0u);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return button("config_recovery_reset")->enabled();
  }));
  click(*button("config_recovery_reset"));
  ASSERT_NE(waitFor("config_reset_dialog"), nullptr);
  pressKey(*window, GDK_KEY_Escape); // dismissed: nothing is sent
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    return findByName(*window, "config_reset_dialog") == nullptr;
  }));
  EXPECT_TRUE(server->receivedRequests("reset_network_config").empty());

  click(*button("config_recovery_reset"));
  ASSERT_NE(waitFor("config_reset_confirm"), nullptr);
  click(*button("config_reset_confirm"));
  ASSERT_TRUE(waitText("config_recovery_heading", "Connection settings reset"));
  EXPECT_EQ(server->receivedRequests("reset_network_config").size(), 1u);
  bothThemes("config_recovery_reset");
}

} // namespace
} // namespace quarn::test
