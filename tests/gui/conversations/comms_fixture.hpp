#pragma once
// The real shell with the real conversations screen in a window, over a
// store connected to the in-process stand-in with its seeded conversations.
#include <string>

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/theme/theme_host.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {

inline constexpr const char* kChen = "c71d22e7e38269c56b5e12a33704ed83";
inline constexpr const char* kBen = "546415371469989618c71948b24c2b11";
inline constexpr const char* kDara = "2d634b1c609ba4d7d2387f3942fac0d0";
inline constexpr const char* kEli = "60f1a1d313d444a51d702aabd5804736";
inline constexpr const char* kAna = "c34b397e3bc6e7ee6ba5feba373b04da";
inline constexpr const char* kTrailGroup = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";
inline constexpr const char* kQuietGroup = "9b2e4d6f8a1c3e5b7d9f0a2c4e6b8d0f";
inline constexpr const char* kRidgeGroup = "7a1e5c3b9d2f4e6a8c0b1d3f5a7c9e2b"; // owned by Chen
inline constexpr const char* kGearGroup = "0c4e8a2f6b1d3c5e7a9b0d2f4c6e8a1b";  // the user alone

class CommsGuiTest : public ShellGuiTest {
protected:
  // The stand-in's mesh runs on this clock; it starts at the real time so
  // the list's times read as they would.
  FakeClock meshClock{Clock::system().wallMs()};
  CommsScreen* screen = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.clock = &meshClock;
    paths::makeDirs(o.home, 0700);
    Json identity = Json::object();
    identity["is_setup_complete"] = true;
    identity["display_name"] = "Ada";
    writeFile(o.home + "/standin_state.json", Json{{"identity", identity}}.dump());
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    standin::seedConversations(*server);
    server->setRecording(true);
    makeStore();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(runUntil([&] { return store->conversations().size() >= 5 && !store->groups().empty(); }, 5000));
  }

  // A new store whose link times its requests on the mesh clock: a reply
  // the stand-in holds back for a while of that clock cannot then time out
  // on the real one while the test looks at the screen in between (taking
  // pictures of it in both themes can outlast a request's time-out on a
  // loaded machine).
  void makeStoreOnMeshClock() {
    store.reset();
    QuarnProviderDeps d = storeDeps();
    d.link.clock = &meshClock;
    store = std::make_unique<QuarnProvider>(d);
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(runUntil([&] { return store->conversations().size() >= 5 && !store->groups().empty(); }, 5000));
  }

  AppShellEnv commsEnv() {
    AppShellEnv env;
    env.lifecycle = &lifecycle;
    env.preferences = &prefs;
    ShellScreens s = quietShellScreens();
    s.comms = [this](QuarnProvider& st, ConversationsKey& key, std::function<void(bool)> report) -> Gtk::Widget* {
      CommsScreenEnv e;
      e.lifecycle = &lifecycle;
      screen = Gtk::make_managed<CommsScreen>(st, key, std::move(report), std::move(e));
      return screen;
    };
    env.screens = s;
    return env;
  }

  void showComms(int width, int height = 760) {
    showShell(width, height, false, commsEnv());
    ASSERT_NE(screen, nullptr);
    settle();
  }

  // Lets the idle refresh and the layout run.
  void settle(int ms = 120) { pump(ms); }

  void resize(int width, int height = 760) {
    window->resize(width, height);
    runUntil([&] { return window->get_allocated_width() == width && screen->layoutWidth() == width; }, 3000);
    settle();
  }

  Gtk::Widget* find(const std::string& name) { return findByName(*window, name); }
  bool shown(const std::string& name) { return mapped(find(name)); }

  // Scrolls the list so the widget is in view, then clicks it.
  void tap(const std::string& name) {
    Gtk::Widget* w = find(name);
    ASSERT_NE(w, nullptr) << name;
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find("comms_list_scroll"));
    if (scroll && w->is_ancestor(*scroll)) {
      int x = 0, y = 0;
      if (w->translate_coordinates(*scroll->get_child(), 0, 0, x, y)) {
        auto adj = scroll->get_vadjustment();
        adj->set_value(std::min<double>(y, adj->get_upper() - adj->get_page_size()));
        settle(60);
      }
    }
    click(*w);
    settle();
  }

  // Both themes, then back to light.
  void shots(const std::string& name) {
    for (Brightness mode : {Brightness::light, Brightness::dark}) {
      ThemeHost::instance()->setMode(mode);
      settle(150);
      screenshot(*window, name + (mode == Brightness::light ? "_light" : "_dark"));
    }
    ThemeHost::instance()->setMode(Brightness::light);
    settle(60);
  }

  std::string labelText(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(find(name));
    return l ? std::string(l->get_text()) : std::string("<none>");
  }
};

} // namespace quarn::test
