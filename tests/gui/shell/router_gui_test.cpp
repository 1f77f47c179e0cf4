// The root view and the start-up router in a real window against the
// in-process stand-in: the walk from the first-run preview to the shell, the
// supervisor's failure screen over the shell, the key dialogs, and the
// onboarding controls.
#include "lib/screens/backend_failure_screen.hpp"
#include "lib/screens/setup/setup_screen.hpp"
#include "lib/screens/startup_key_dialogs.hpp"
#include "lib/services/whats_new_service.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/onboarding.hpp"
#include "lib/widgets/sheets.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

Task<void> countStart(std::shared_ptr<int> starts) {
  ++*starts;
  co_return;
}

// A share sheet standing in for the real one, counting its showings.
Task<void> countedShareSheet(std::shared_ptr<int> shown, Gtk::Widget* context) {
  ++*shown;
  auto* body = Gtk::make_managed<Gtk::Label>("Share Quarn");
  setKey(*body, "test_share_sheet");
  auto showing = showQuarnSheet<bool>(*context, body);
  co_await std::move(showing);
}

class RouterGui : public ShellGuiTest {
protected:
  ValueNotifier<BackendHostStatus> hostStatus{BackendHostStatus{BackendHostState::running, std::nullopt}};
  ValueNotifier<std::optional<std::string>> hostFailure;
  std::shared_ptr<int> starts = std::make_shared<int>(0);
  QuarnApp* app = nullptr;
  bool runsItsBackEnd = false; // the client supervises the back end it started
  std::shared_ptr<int> shareSheets; // set: the shell's first-time share prompt counts here
  // The supervisor's home: only its own log there, as after a crash loop
  // that ended before the back end wrote one.
  TempDir hostHome;
  std::optional<std::string> hostLastError = std::string("OSError: [Errno 98] Address already in use");

  AppRouterEnv routerEnv() {
    AppRouterEnv env;
    env.preferences = &prefs;
    env.hostStatus = &hostStatus;
    env.hostFailure = &hostFailure;
    writeFile(hostHome.file("backend-host.log"), "[err] " + *hostLastError + "\n");
    env.hostHome = [this]() -> std::optional<std::string> { return hostHome.path(); };
    env.hostLastError = [this] { return hostLastError; };
    env.appManagesAtRestKey = [this] { return runsItsBackEnd; };
    RouterScreens screens = defaultRouterScreens();
    screens.shell = [this](QuarnProvider& s, bool showWhatsNew) -> Gtk::Widget* {
      AppShellEnv env;
      env.lifecycle = &lifecycle;
      env.preferences = &prefs;
      env.screens = quietShellScreens();
      if (shareSheets) {
        env.screens->shareSheet = [sheets = shareSheets](Gtk::Widget& context, std::optional<std::string>,
                                                         const Org*, QuarnProvider&) {
          return countedShareSheet(sheets, &context);
        };
      }
      return Gtk::make_managed<AppShell>(s, nullptr, showWhatsNew, std::move(env));
    };
    env.screens = screens;
    return env;
  }

  void showApp(std::function<QuarnProviderDeps()> deps = {}) {
    window = &makeWindow(1000, 700);
    QuarnAppOptions o;
    o.notifications = notifications.get();
    o.startBackend = [this]() { return countStart(starts); };
    o.storeDeps = deps ? std::move(deps) : std::function<QuarnProviderDeps()>([this]() { return storeDeps(); });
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

  // The supervisor as these tests have it: a back end that exits to be
  // restarted (42) comes back on the same home and port.
  void superviseRestarts() {
    runsItsBackEnd = true;
    server->onExit = [this](int code) {
      // The server is inside its own reply: it is replaced after it.
      if (code == 42) postMicrotask([this] { respawn(); });
    };
  }
  void respawn() {
    standin::StandinOptions o;
    o.home = dir.path() + "/backend";
    o.port = server->port();
    server.reset();
    server = std::make_unique<standin::StandinServer>(o);
    ASSERT_EQ(server->start(), standin::StandinServer::StartResult::started);
    superviseRestarts();
  }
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

// From an empty profile the user restores the sample backup from the
// preview: the back end applies a staged restore at its next start, so the
// router restarts it and the restored identity reaches the shell (it used
// to wait on "Checking your restore" for good).
TEST_F(RouterGui, ARestoreFromTheFirstRunPreviewEndsInTheShell) {
  standin::useMinimalBackupKdf(true);
  startServer(/*setupComplete=*/false);
  superviseRestarts();
  const std::string passphrase = "harbor-granite-lantern-42!";
  writeFile(dir.file("sample.quarnbk"),
            standin::sealStandinBackup(standin::sampleBackupPayload(1'700'000'000), passphrase));
  const std::string sample = dir.file("sample.quarnbk");
  setFilePickerFake(FilePickerFake{.pick = [sample](const FilePickOptions&) -> std::optional<PickedFile> {
                                     return PickedFile{"sample.quarnbk", sample, std::nullopt};
                                   },
                                   .save = nullptr});
  showApp();
  ASSERT_NE(waitFor("setup-preview"), nullptr);
  scrollToEnd("setup_scroller");
  click(*waitFor("setup_restore_previous"));

  ASSERT_NE(waitFor("import_backup_page", 10'000), nullptr);
  // A press while the pages cross-fade is lost (the page below still takes
  // it): as a person does, it waits for the page to settle.
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    Gtk::Widget* below = findByName(*window, "setup-post-activation");
    return !below || !below->get_mapped();
  }));
  click(*waitFor("import_choose_file"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    auto* name = dynamic_cast<Gtk::Label*>(findByName(*window, "import_file_name"));
    return name && name->get_text() == "sample.quarnbk";
  }));
  auto* phrase = dynamic_cast<Gtk::Entry*>(findByName(*window, "import_passphrase"));
  ASSERT_NE(phrase, nullptr);
  phrase->set_text(passphrase);
  click(*waitFor("import_review_backup"));
  ASSERT_NE(waitFor("import_confirm_restore", 10'000), nullptr);
  click(*findByName(*window, "import_confirm_restore"));

  ASSERT_NE(waitFor("restore_check_page", 10'000), nullptr);
  screenshot(*window, "router_restore_restarting");
  ASSERT_NE(waitFor("app_shell", 30'000), nullptr);
  EXPECT_EQ(app->store().displayName(), "Sample Restored");
  EXPECT_EQ(prefs.getBool("setup_complete"), true);
  EXPECT_FALSE(prefs.contains("restore_setup_pending"));
  screenshot(*window, "router_restored_shell");
  setFilePickerFake(std::nullopt);
  standin::useMinimalBackupKdf(false);
}

// Setup on a device whose earlier profile was set up (its identity deleted
// since): joining the seeded network restarts the back end to activate it,
// and setup carries on at the next step with the typed name; it used to
// flash the shell while the link was down and start over at the identity.
TEST_F(RouterGui, JoiningANetworkDuringSetupSurvivesTheBackEndRestart) {
  startServer(/*setupComplete=*/false);
  standin::seedInvitations(*server);
  superviseRestarts();
  prefs.setBool("setup_complete", true);
  std::string invitation;
  GDir* folder = g_dir_open((server->home() + "/invitations").c_str(), 0, nullptr);
  ASSERT_NE(folder, nullptr);
  while (const char* name = g_dir_read_name(folder)) {
    if (std::string(name).ends_with(".quarnnet")) invitation = server->home() + "/invitations/" + name;
  }
  g_dir_close(folder);
  ASSERT_FALSE(invitation.empty());
  setFilePickerFake(FilePickerFake{.pick = [invitation](const FilePickOptions&) -> std::optional<PickedFile> {
                                     return PickedFile{"harbor.quarnnet", invitation, std::nullopt};
                                   },
                                   .save = nullptr});
  showApp();
  Gtk::Widget* setup = waitFor("setup-post-activation", 10'000);
  ASSERT_NE(setup, nullptr);
  auto* name = dynamic_cast<Gtk::Entry*>(findByName(*window, "setup_name_field"));
  ASSERT_NE(name, nullptr);
  name->set_text("Ada Lovelace");
  click(*waitFor("setup_primary"));
  click(*waitFor("setup_network_join"));
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    Gtk::Widget* below = findByName(*window, "setup-post-activation");
    return !below || !below->get_mapped();
  }));
  click(*waitFor("join_option_file"));
  ASSERT_NE(waitFor("join_onboarding_confirm", 10'000), nullptr);
  // The seeded back end has a network already: joining this one changes the
  // contact service, which the user accepts first (the page is built again).
  if (Gtk::Widget* accept = findByName(*window, "join_service_accept")) click(*accept);
  ASSERT_TRUE(runUntil([&] {
    pump(10);
    auto* confirm = dynamic_cast<OnboardingButton*>(findByName(*window, "join_onboarding_confirm"));
    return confirm && confirm->enabled();
  }));
  click(*findByName(*window, "join_onboarding_confirm"));

  ASSERT_NE(waitFor("setup_body_permissions", 30'000), nullptr) << "setup moves on once the network is active";
  EXPECT_EQ(findByName(*window, "setup-post-activation"), setup) << "the same setup, never rebuilt";
  EXPECT_EQ(findByName(*window, "app_shell"), nullptr);
  auto* router = dynamic_cast<AppRouter*>(findByName(*window, "app_router"));
  ASSERT_NE(router, nullptr);
  EXPECT_EQ(router->routedView(), StartupView::setupPostActivation);
  auto* screen = dynamic_cast<SetupScreen*>(setup);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->flow().name(), "Ada Lovelace");
  screenshot(*window, "router_setup_after_join");
  setFilePickerFake(std::nullopt);
}

// The text's middle, in the window's coordinates.
double textMiddle(Gtk::Widget& window, Gtk::Widget* widget) {
  if (!widget) return -1;
  int wx = 0, wy = 0;
  widget->translate_coordinates(window, 0, 0, wx, wy);
  auto* label = dynamic_cast<Gtk::Label*>(widget);
  if (!label) return wx + widget->get_allocated_width() / 2.0;
  int lx = 0, ly = 0;
  label->get_layout_offsets(lx, ly);
  Pango::Rectangle ink, logical;
  label->get_layout()->get_pixel_extents(ink, logical);
  return wx + (lx - label->get_allocation().get_x()) + logical.get_x() + logical.get_width() / 2.0;
}

// "Checking your restore" while no back end answers: the title stands
// centred over the centred body and button (it stood at their left edge).
TEST_F(RouterGui, TheRestoreCheckCentresItsTitleOverItsBody) {
  startServer(/*setupComplete=*/false);
  const QuarnProviderDeps deps = storeDeps();
  server.reset(); // the link never comes up: the check waits
  prefs.setBool("restore_setup_pending", true);
  showApp([deps] { return deps; });
  Gtk::Widget* page = waitFor("restore_check_page");
  ASSERT_NE(page, nullptr);
  pump(100);
  const double title = textMiddle(*window, findByName(*page, "restore_check_title"));
  EXPECT_NEAR(title, textMiddle(*window, findByName(*page, "restore_check_body")), 2);
  EXPECT_NEAR(title, textMiddle(*window, findByName(*page, "restore_check_again")), 2);
  screenshot(*window, "router_restore_check");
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
  // The cause as the host log recorded it, and only the log there is.
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*screen, "backend_failure_last_error"))->get_text(),
            "OSError: [Errno 98] Address already in use");
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findByName(*screen, "backend_failure_log_0"))->get_text(),
            hostHome.file("backend-host.log"));
  EXPECT_EQ(findByName(*screen, "backend_failure_log_1"), nullptr) << "files that do not exist are not listed";
  ASSERT_NE(findByName(*screen, "backend_failure_hint"), nullptr);
  screenshot(*window, "backend_failure_already_running");

  // It opens with the focus on what there is to do.
  Gtk::Widget* retry = findByName(*screen, "backend_failure_retry");
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(runUntil([&] { return window->get_focus() == retry; })) << "the focus is not on Try again";
  click(*retry);
  ASSERT_TRUE(runUntil([&] { return *starts == 2; }));

  hostStatus.set({BackendHostState::running, std::nullopt});
  ASSERT_NE(waitFor("app_shell"), nullptr);
  EXPECT_EQ(findByName(*window, "backend_failure_screen"), nullptr);
}

TEST_F(RouterGui, TheSharePromptWaitsForTheLinkAndGoesWithTheShell) {
  startServer();
  prefs.setBool("setup_complete", true);
  shareSheets = std::make_shared<int>(0);
  // A shell that introduces the release offers nothing else.
  prefs.setBool(WhatsNewService::kSeenKey, true);
  // The shell comes before the link does.
  server->rejectToken(true);
  showApp();
  ASSERT_NE(waitFor("app_shell"), nullptr);
  pump(400);
  EXPECT_EQ(*shareSheets, 0) << "nothing is offered while the link is down";
  EXPECT_NE(prefs.getBool("share_prompt_done"), true) << "nor is the offer spent";

  server->rejectToken(false);
  ASSERT_TRUE(runUntil([&] { return *shareSheets == 1; }, 10000));
  ASSERT_NE(waitFor("test_share_sheet"), nullptr);
  EXPECT_EQ(prefs.getBool("share_prompt_done"), true) << "spent once it showed";

  // The failure screen takes the shell's place, and the shell's sheet goes
  // with it.
  hostStatus.set({BackendHostState::alreadyRunning, "Another copy of Quarn is using this profile."});
  ASSERT_NE(waitFor("backend_failure_screen"), nullptr);
  pump(300);
  Gtk::Widget* sheet = findByName(*window, "test_share_sheet");
  EXPECT_FALSE(sheet && sheet->get_mapped()) << "the sheet stands over the failure screen";
  screenshot(*window, "backend_failure_after_share_sheet");

  // The shell comes back without it and does not offer it again.
  hostStatus.set({BackendHostState::running, std::nullopt});
  ASSERT_NE(waitFor("app_shell"), nullptr);
  pump(400);
  sheet = findByName(*window, "test_share_sheet");
  EXPECT_FALSE(sheet && sheet->get_mapped());
  EXPECT_EQ(*shareSheets, 1);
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

  // Dimmed, it is reported unavailable, as it looks.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()));
  const auto enabledState = [accessible] {
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    const bool on = atk_state_set_contains_state(states, ATK_STATE_ENABLED);
    g_object_unref(states);
    return on;
  };
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
  EXPECT_FALSE(enabledState());
  click(*button);
  pump(30);
  EXPECT_EQ(blocked, 1) << "disabled for want of an action: the page says why";
  button->setBusy(true);
  click(*button);
  pump(30);
  EXPECT_EQ(blocked, 1) << "busy: taps do nothing";
  button->setBusy(false);
  button->setOnPressed([&] { ++pressed; });
  EXPECT_TRUE(enabledState());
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
