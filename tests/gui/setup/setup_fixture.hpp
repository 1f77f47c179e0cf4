#pragma once
// The first-run setup screen in a real window over the in-process stand-in,
// for the setup suite's display tests.
#include <string>
#include <utility>
#include <vector>

#include "lib/screens/setup/setup_screen.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "tests/headless/setup/setup_flow_fakes.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {

class SetupScreenGui : public ShellGuiTest {
protected:
  setup::test::FakePermissions perms;
  SetupScreen* screen = nullptr;
  Navigator* nav = nullptr;
  int gateCalls = 0;
  int handOvers = 0;

  void connect(const std::string& scenario = {}, Json seed = Json::object()) {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = 0;
    o.scenario = scenario;
    paths::makeDirs(o.home, 0700);
    seed["identity"] = Json{{"is_setup_complete", false}};
    writeFile(o.home + "/standin_state.json", seed.dump());
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    makeStore();
    ASSERT_TRUE(waitConnected());
  }
  std::string snackText() {
    const SnackBarData* shown = nav->snackBars().current();
    return shown ? shown->text : std::string();
  }
  // `inView`: inside a focusable container that holds the focus when the
  // screen shows, as the program's view does in the shipped window.
  SetupScreen& show(bool preview, int width, int height = 780, bool inView = false) {
    SetupScreenArgs args;
    args.phase = preview ? SetupPhase::preview : SetupPhase::postActivation;
    if (!preview) args.initialStep = std::string("identity");
    if (preview) args.onGateReached = [this] { ++gateCalls; };
    args.key = preview ? "setup-preview" : "setup-post-activation";
    args.makeRunningRouter = [this]() -> Gtk::Widget* {
      ++handOvers;
      return Gtk::make_managed<Gtk::Label>("router");
    };
    screen = Gtk::make_managed<SetupScreen>(*store, args,
                                            SetupScreenDeps{.preferences = &prefs, .permissions = &perms,
                                                            .lifecycle = &lifecycle});
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    nav->pushPage(screen);
    if (inView) {
      auto* view = Gtk::make_managed<Gtk::EventBox>();
      view->set_can_focus(true);
      view->add(*nav);
      window->add(*view);
      view->grab_focus();
    } else {
      window->add(*nav);
    }
    window->show_all();
    pump(150);
    return *screen;
  }
  Gtk::Widget* mapped(const std::string& name) {
    for (auto* w : findAllByName(*window, name)) {
      if (w->get_mapped()) return w;
    }
    return nullptr;
  }
  std::string labelOf(const std::string& name) {
    auto* l = dynamic_cast<Gtk::Label*>(mapped(name));
    return l ? std::string(l->get_text()) : std::string();
  }
  // The text of the primary button's label.
  std::string primaryLabel() {
    Gtk::Widget* primary = mapped("setup_primary");
    if (!primary) return {};
    auto* l = dynamic_cast<Gtk::Label*>(findByName(*primary, "onboarding_button_label"));
    return l ? std::string(l->get_text()) : std::string();
  }
  void settle() { pump(450); } // past the step crossfade

  // The two collapsible sections, by the step that holds each.
  static constexpr std::pair<const char*, const char*> kCollapsibleSections[] = {
      {"identity", "setup_appearance_section"}, {"support", "setup_tour_and_help"}};

  // Goes to `step` and finds its collapsible section `key` on screen.
  Gtk::Expander* collapsibleOn(SetupScreen& s, const char* step, const char* key) {
    s.flow().gotoKey(step);
    settle();
    return dynamic_cast<Gtk::Expander*>(mapped(key));
  }

  // The key of the control the keyboard is on: "" for a control without
  // one, "(nothing)" when no control has the focus.
  std::string focusKey() {
    Gtk::Widget* f = window->get_focus();
    if (!f) return "(nothing)";
    return quarn::widgetKey(*f);
  }
  // Presses Tab until the control of `key` has the focus (false: never).
  bool tabUntil(const std::string& key) {
    for (int i = 0; i < 40 && focusKey() != key; ++i) pressKey(*window, GDK_KEY_Tab);
    return focusKey() == key;
  }
  // The controls Tab (or Shift+Tab) meets, once round from where the focus
  // is, ending back there; each with its ring showing.
  std::vector<std::string> tabRound(bool forward) {
    std::vector<std::string> keys;
    const std::string start = focusKey();
    for (int i = 0; i < 60; ++i) {
      const std::string from = focusKey();
      pressKey(*window, GDK_KEY_Tab, forward ? GdkModifierType(0) : GDK_SHIFT_MASK);
      // A loaded machine may take a while over the key; a focus that stays
      // put is read once the wait is over.
      runUntil([&] { return focusKey() != from; }, 2000);
      keys.push_back(focusKey());
      if (Gtk::Widget* f = window->get_focus()) {
        EXPECT_TRUE(f->has_visible_focus()) << keys.back() << " shows no focus ring";
        // The step scrolls to it: a stop below the fold is found by Tab.
        EXPECT_TRUE(runUntil([&] { return inView(*f); }, 2000)) << keys.back() << " out of view";
      }
      if (keys.back() == start || keys.back() == "(nothing)") break;
    }
    return keys;
  }
  void bothThemes(const std::string& name) {
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(40);
  }
};

} // namespace quarn::test
