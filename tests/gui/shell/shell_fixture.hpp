#pragma once
// A real window with the theme, a state store connected to the in-process
// stand-in, and a shell or the whole root view over it. The conversations
// screen is a fake that records what the shell asks of it.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_router.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/quarn_app.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"
#include "tests/headless/store/store_fixture.hpp"
#include "tests/support/gui_fixture.hpp"

namespace quarn {

// What no public operation reaches: the SOS state is raised by the back
// end's side of the mesh, never by the client.
class QuarnProviderTestAccess {
public:
  static void raiseSos(QuarnProvider& s, std::size_t reached) {
    s.sosActive_ = true;
    s.sosStartedAt_ = s._now();
    s._sosReached.clear();
    for (std::size_t i = 0; i < reached; ++i) s._sosReached.insert("peer" + std::to_string(i));
    s.notifyListeners();
  }
};

namespace test {

// The suffix of a screenshot taken in the given theme.
inline const char* themeName(Brightness b) { return b == Brightness::dark ? "dark" : "light"; }

// Stands where the conversations screen will: it attaches to the shell's key
// and reports an open conversation the way the real screen does.
class FakeComms : public Gtk::Box, public ConversationsControl {
public:
  FakeComms(ConversationsKey& key, std::function<void(bool)> report)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), report_(std::move(report)) {
    set_name("fake_comms");
    key.attach(*this, *this);
  }
  void selectPeer(const std::string& hash) override {
    calls.push_back("peer:" + hash);
    setOpen(true);
  }
  void selectGroup(const std::string& id) override {
    calls.push_back("group:" + id);
    setOpen(true);
  }
  void closeThread() override {
    calls.push_back("close");
    setOpen(false);
  }
  void setOpen(bool open) {
    threadOpen = open;
    report_(open);
  }

  std::vector<std::string> calls;
  bool threadOpen = false;

private:
  std::function<void(bool)> report_;
};

// The default screens without the launch offers (the feature introduction,
// the share prompt and the update check with its dialog), which would cover
// the shell or reach for the network; tests of the offers set their own.
inline ShellScreens quietShellScreens() {
  ShellScreens s = defaultShellScreens();
  s.whatsNewDialog = nullptr;
  s.shareSheet = nullptr;
  s.updateDialog = nullptr;
  return s;
}

class ShellGuiTest : public GuiTest {
protected:
  TempDir dir;
  std::unique_ptr<standin::StandinServer> server;
  MemoryPreferences prefs;
  RecordingNotificationFacility* shown = nullptr;
  std::unique_ptr<NotificationService> notifications;
  FakeLifecycle lifecycle;
  std::unique_ptr<QuarnProvider> store;
  FakeComms* comms = nullptr;
  Gtk::Window* window = nullptr;
  Navigator* nav = nullptr;
  AppShell* shell = nullptr;
  AppShellTourHooks tourHooks; // outlives the shell

  // The stand-in's profile: set up already unless told otherwise.
  void SetUp() override {
    GuiTest::SetUp();
    assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
    initializeUi(Brightness::light);
    ThemeHost::instance()->setMode(Brightness::light);
    auto facility = std::make_unique<RecordingNotificationFacility>();
    shown = facility.get();
    notifications = std::make_unique<NotificationService>(std::move(facility));
    notifications->init();
  }

  void startServer(bool setupComplete = true) {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    paths::makeDirs(o.home, 0700);
    Json identity = Json::object();
    identity["is_setup_complete"] = setupComplete;
    identity["display_name"] = setupComplete ? "Ada" : "";
    writeFile(o.home + "/standin_state.json", Json{{"identity", identity}}.dump());
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
  }

  QuarnProviderDeps storeDeps() {
    QuarnProviderDeps d;
    d.link.port = server->port();
    d.link.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    d.notifications = notifications.get();
    d.preferences = &prefs;
    d.lifecycle = &lifecycle;
    d.host.hasBundledBackend = [] { return false; };
    d.host.setGracefulShutdownHook = [](GracefulShutdownHook) {};
    return d;
  }

  void makeStore() { store = std::make_unique<QuarnProvider>(storeDeps()); }

  // A new store whose link takes list replies of 64 KiB at most, after the
  // stand-in was told to answer `action` with a list of 2,000 rows under
  // `member` (each row's hash under `hashField`), well over that.
  void makeStoreRefusing(const char* action, const char* member, const char* hashField) {
    store.reset();
    Json list = {{"event", member}, {member, Json::array()}};
    for (int i = 0; i < 2000; ++i) {
      char hash[33];
      std::snprintf(hash, sizeof hash, "d00d%028d", i);
      list[member].push_back(Json{{hashField, hash}, {"display_name", "Person " + std::to_string(i)}});
    }
    server->script(action, [list](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(list);
    });
    QuarnProviderDeps d = storeDeps();
    d.link.maxIncomingBytes = 32u * 1024;
    d.link.maxRowsIncomingBytes = 64u * 1024;
    store = std::make_unique<QuarnProvider>(d);
  }

  bool waitConnected(int ms = 5000) {
    return runUntil([&] { return store->connectionState() == WsConnectionState::connected; }, ms);
  }

  ShellScreens screens() {
    ShellScreens s = quietShellScreens();
    s.comms = [this](QuarnProvider&, ConversationsKey& key, std::function<void(bool)> report) -> Gtk::Widget* {
      comms = Gtk::make_managed<FakeComms>(key, std::move(report));
      return comms;
    };
    return s;
  }

  AppShellEnv shellEnv() {
    AppShellEnv env;
    env.lifecycle = &lifecycle;
    env.preferences = &prefs;
    env.screens = screens();
    return env;
  }

  // A window of the given size with a navigator whose first page is the shell.
  AppShell& showShell(int width, int height = 700, bool showWhatsNew = false, AppShellEnv env = {},
                      AppShellTourHooks* hooks = nullptr) {
    if (!env.screens) env = shellEnv();
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    shell = Gtk::make_managed<AppShell>(*store, hooks, showWhatsNew, std::move(env));
    nav->pushPage(shell);
    window->add(*nav);
    window->show_all();
    pump(150);
    return *shell;
  }

  void resizeTo(int width, int height = 700) {
    window->resize(width, height);
    runUntil([&] { return window->get_allocated_width() == width && shell->layout().wide == (width >= 900); }, 3000);
    pump(100);
  }

  static bool mapped(Gtk::Widget* w) { return w && w->get_mapped(); }

  // The widget of this name once it is on screen (pumping meanwhile), or null.
  Gtk::Widget* waitMapped(const std::string& name, int ms = 5000) {
    Gtk::Widget* found = nullptr;
    runUntil(
        [&] {
          pump(10);
          found = findByName(*window, name);
          return found && found->get_mapped();
        },
        ms);
    return found;
  }

  void TearDown() override {
    if (window) {
      window->hide();
      delete window->get_child();
      window = nullptr;
    }
    pump(30);
    store.reset();
    runFor(30);
    server.reset();
    runFor(30);
    GuiTest::TearDown();
  }
};

} // namespace test
} // namespace quarn
