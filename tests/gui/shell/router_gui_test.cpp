// The root view and the start-up router in a real window against the
// in-process stand-in: the walk from the first-run preview to the shell, the
// supervisor's failure screen over the shell, the key dialogs, and the
// onboarding controls.
#include "lib/screens/backend_failure_screen.hpp"
#include "lib/screens/startup_key_dialogs.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/onboarding.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

Task<void> countStart(std::shared_ptr<int> starts) {
  ++*starts;
  co_return;
}

class RouterGui : public ShellGuiTest {
protected:
  ValueNotifier<BackendHostStatus> hostStatus{BackendHostStatus{BackendHostState::running, std::nullopt}};
  ValueNotifier<std::optional<std::string>> hostFailure;
  std::shared_ptr<int> starts = std::make_shared<int>(0);
  QuarnApp* app = nullptr;

  AppRouterEnv routerEnv() {
    AppRouterEnv env;
    env.preferences = &prefs;
    env.hostStatus = &hostStatus;
    env.hostFailure = &hostFailure;
    env.hostHome = []() -> std::optional<std::string> { return std::string("/data/quarn"); };
    env.appManagesAtRestKey = [] { return false; };
    RouterScreens screens = defaultRouterScreens();
    screens.shell = [this](QuarnProvider& s, bool showWhatsNew) -> Gtk::Widget* {
      AppShellEnv env;
      env.lifecycle = &lifecycle;
      env.preferences = &prefs;
      env.screens = quietShellScreens();
      return Gtk::make_managed<AppShell>(s, nullptr, showWhatsNew, std::move(env));
    };
    env.screens = screens;
    return env;
  }

  void showApp() {
    window = &makeWindow(1000, 700);
    QuarnAppOptions o;
    o.notifications = notifications.get();
    o.startBackend = [this]() { return countStart(starts); };
    o.storeDeps = [this]() { return storeDeps(); };
    o.routerEnv = routerEnv();
    app = Gtk::make_managed<QuarnApp>(std::move(o));
    window->add(*app);
    window->show_all();
    pump(100);
  }

  void scrollToEnd(const std::string& name) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findByName(*window, name));
    ASSERT_NE(scroller, nullptr);
    pump(100); // the layout settles before the end is known
    auto adj = scroller->get_vadjustment();
    adj->set_value(adj->get_upper() - adj->get_page_size());
    pump(50);
  }

  Gtk::Widget* waitFor(const std::string& name, int ms = 5000) { return waitMapped(name, ms); }
};

TEST_F(RouterGui, FirstRunWalksFromThePreviewToTheShell) {
  startServer(/*setupComplete=*/false);
  showApp();
  ASSERT_NE(waitFor("setup-preview"), nullptr);
  pump(200);
  screenshot(*window, "router_preview");
  EXPECT_EQ(*starts, 0) << "the preview starts nothing";

  scrollToEnd("setup_scroller");
  click(*findByName(*window, "setup_primary"));
  ASSERT_NE(waitFor("setup-post-activation"), nullptr);
  EXPECT_EQ(prefs.getBool("explainer_seen"), true);
  ASSERT_TRUE(runUntil([&] { return *starts == 1; }));

  auto* name = dynamic_cast<Gtk::Entry*>(findByName(*window, "setup_name_field"));
  ASSERT_NE(name, nullptr);
  name->set_text("Ada Lovelace");
  click(*waitFor("setup_chrome_skip"));
  ASSERT_NE(waitFor("setup_body_support"), nullptr);
  scrollToEnd("setup_scroller");
  screenshot(*window, "router_setup_ready");
  click(*waitFor("setup_primary"));
  ASSERT_NE(waitFor("app_shell"), nullptr);
  EXPECT_EQ(prefs.getBool("setup_complete"), true);
  EXPECT_EQ(app->navigator().depth(), 1u) << "the new router replaced every page";
  pump(200);
  EXPECT_EQ(*starts, 1) << "the router after setup does not start the back end again";
  screenshot(*window, "router_walk_shell");
}

TEST_F(RouterGui, SupervisorFailureReplacesTheShellAndGivesItBack) {
  startServer();
  prefs.setBool("setup_complete", true);
  showApp();
  ASSERT_NE(waitFor("app_shell"), nullptr);
  ASSERT_TRUE(runUntil([&] { return *starts == 1; }));

  hostStatus.set({BackendHostState::alreadyRunning, "Another copy of Quarn is using this profile."});
  Gtk::Widget* screen = waitFor("backend_failure_screen");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(findByName(*window, "app_shell"), nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*screen, "backend_failure_title"))->get_text(),
            "QUARN IS ALREADY RUNNING");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*screen, "backend_failure_log_2"))->get_text(),
            "/data/quarn/backend-host.log");
  ASSERT_NE(findByName(*screen, "backend_failure_hint"), nullptr);
  screenshot(*window, "backend_failure_already_running");

  Gtk::Widget* retry = findByName(*screen, "backend_failure_retry");
  ASSERT_NE(retry, nullptr);
  click(*retry);
  ASSERT_TRUE(runUntil([&] { return *starts == 2; }));

  hostStatus.set({BackendHostState::running, std::nullopt});
  ASSERT_NE(waitFor("app_shell"), nullptr);
  EXPECT_EQ(findByName(*window, "backend_failure_screen"), nullptr);
}

TEST_F(RouterGui, ThemeFollowsTheStore) {
  startServer();
  prefs.setBool("setup_complete", true);
  showApp();
  ASSERT_NE(waitFor("app_shell"), nullptr);
  EXPECT_EQ(ThemeHost::instance()->mode(), Brightness::light);
  app->store().setThemeMode(ThemeMode::dark);
  pump(50);
  EXPECT_EQ(ThemeHost::instance()->mode(), Brightness::dark);
  ASSERT_NE(findByName(*window, "app_shell"), nullptr) << "the shell keeps its place";
  pump(300);
  screenshot(*window, "root_dark");
  app->store().setThemeMode(ThemeMode::light);
  pump(300);
}

// ---------------------------------------------------------------- key dialogs

class KeyDialogGui : public ShellGuiTest {
protected:
  Gtk::Box* page = nullptr;

  void SetUp() override {
    ShellGuiTest::SetUp();
    window = &makeWindow(900, 640);
    nav = Gtk::make_managed<Navigator>();
    page = Gtk::make_managed<Gtk::Box>();
    nav->pushPage(page);
    window->add(*nav);
    window->show_all();
    pump(50);
  }

  template <typename T>
  struct Result {
    bool done = false;
    T value{};
  };
  static Task<void> capture(Task<bool> task, std::shared_ptr<Result<bool>> out) {
    out->value = co_await std::move(task);
    out->done = true;
  }

  // A press on the barrier leaves the dialog open (Escape answers "Not now").
  void tryToDismiss(const std::string& key) {
    pump(250);
    ASSERT_NE(findByName(*nav, key), nullptr);
    auto barriers = findAllByName(*nav, "quarn_barrier");
    ASSERT_FALSE(barriers.empty());
    click(*barriers.back(), 5, 5);
    pump(250);
    EXPECT_NE(findByName(*nav, key), nullptr) << key << " went away without an answer";
  }

  void press(const std::string& button) {
    Gtk::Widget* w = findByName(*nav, button);
    ASSERT_NE(w, nullptr);
    click(*w);
  }
};

Task<void> recordReset(std::shared_ptr<int> resets) {
  ++*resets;
  co_return;
}

TEST_F(KeyDialogGui, RetryDialogAnswersOnlyThroughItsButtons) {
  for (const auto& [button, expected] : {std::pair{"quarn_dialog_confirm", true}, {"quarn_dialog_cancel", false}}) {
    SCOPED_TRACE(button);
    auto out = std::make_shared<Result<bool>>();
    spawn(capture(showKeyUnreadableRetryDialog(*page), out));
    tryToDismiss("key_unreadable_dialog");
    EXPECT_FALSE(out->done);
    press(button);
    ASSERT_TRUE(runUntil([&] { return out->done; }));
    EXPECT_EQ(out->value, expected);
    pump(250);
  }
}

TEST_F(KeyDialogGui, EscapeAnswersNotNowAndTouchesNoData) {
  auto resets = std::make_shared<int>(0);
  for (bool unlock : {true, false}) {
    SCOPED_TRACE(unlock ? "unlock failure" : "key unreadable");
    auto out = std::make_shared<Result<bool>>();
    out->value = true;
    spawn(capture(unlock ? showUnlockFailureDialog(*page, [resets]() { return recordReset(resets); })
                         : showKeyUnreadableRetryDialog(*page),
                  out));
    pump(250);
    pressKey(*window, GDK_KEY_Escape);
    ASSERT_TRUE(runUntil([&] { return out->done; }));
    EXPECT_FALSE(out->value);
    pump(250);
    EXPECT_EQ(findByName(*nav, unlock ? "unlock_failure_dialog" : "key_unreadable_dialog"), nullptr);
  }
  EXPECT_EQ(*resets, 0);
}

TEST_F(KeyDialogGui, UnlockDialogResetsOnlyWhenConfirmed) {
  auto resets = std::make_shared<int>(0);
  auto notNow = std::make_shared<Result<bool>>();
  spawn(capture(showUnlockFailureDialog(*page, [resets]() { return recordReset(resets); }), notNow));
  tryToDismiss("unlock_failure_dialog");
  screenshot(*window, "unlock_failure_dialog");
  press("quarn_dialog_cancel");
  ASSERT_TRUE(runUntil([&] { return notNow->done; }));
  EXPECT_FALSE(notNow->value);
  EXPECT_EQ(*resets, 0);
  pump(250);

  auto reset = std::make_shared<Result<bool>>();
  spawn(capture(showUnlockFailureDialog(*page, [resets]() { return recordReset(resets); }), reset));
  pump(250);
  press("quarn_dialog_confirm");
  ASSERT_TRUE(runUntil([&] { return reset->done; }));
  EXPECT_TRUE(reset->value);
  EXPECT_EQ(*resets, 1);
}

// ---------------------------------------------------------------- onboarding controls

TEST_F(KeyDialogGui, OnboardingButtonTellsWhyItCannotGoOn) {
  int pressed = 0, blocked = 0;
  auto* button = Gtk::make_managed<OnboardingButton>(
      OnboardingButtonParams{.label = "Continue", .onBlocked = [&] { ++blocked; }, .showArrow = true});
  auto* option = Gtk::make_managed<OnboardingOption>("router", "Join a network", "Use an invitation");
  auto* tappable = Gtk::make_managed<OnboardingOption>("add", "Create", "Start one", [] {});
  bool backed = false;
  auto* onboarding = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
      .heading = Gtk::make_managed<OnboardingHeading>("Step one", "Bring your\nbackup with you.", "Some words."),
      .children = {option, tappable, button},
      .stage = 1,
      .onBack = [&] { backed = true; },
      .busy = false});
  nav->pushPage(onboarding);
  pump(300);

  EXPECT_EQ(findByName(*option, "onboarding_option_chevron"), nullptr);
  EXPECT_NE(findByName(*tappable, "onboarding_option_chevron"), nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*onboarding, "onboarding_eyebrow"))->get_text(), "STEP ONE");
  screenshot(*window, "onboarding_page");

  click(*button);
  pump(30);
  EXPECT_EQ(blocked, 1) << "disabled for want of an action: the page says why";
  button->setBusy(true);
  click(*button);
  pump(30);
  EXPECT_EQ(blocked, 1) << "busy: taps do nothing";
  button->setBusy(false);
  button->setOnPressed([&] { ++pressed; });
  click(*button);
  pump(30);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(blocked, 1);

  ASSERT_NE(onboarding->backButton(), nullptr);
  onboarding->setBusy(true);
  EXPECT_FALSE(onboarding->backButton()->get_sensitive());
  EXPECT_FALSE(onboarding->backAllowed());
  onboarding->setBusy(false);
  click(*onboarding->backButton());
  pump(30);
  EXPECT_TRUE(backed);
}

} // namespace
} // namespace quarn::test
