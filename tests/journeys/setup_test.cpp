// First-run setup as a person meets it, through the shipped program and its
// supervised back end: from an empty data folder to the shell (by pointer,
// and by keyboard alone), a restore from an earlier device that ends in the
// shell, and a network joined during setup that keeps setup where it was
// across the back-end restart the join causes.
#include <chrono>
#include <filesystem>
#include <optional>

#include <glib.h>

#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

JOURNEY(Setup, FromAnEmptyProfileToTheShellWithANameAndAColour) {
  App app({.profile = Launch::Profile::fresh});
  app.click(app.find({.id = "setup_primary", .shows = "Get started"}));

  // Your profile: a name, and a colour from the appearance options.
  app.click(app.find({.id = "setup_name_field"}));
  app.type("Rowan");
  // The expander opens from its title, at the start of its full-width row.
  const Rect options = app.find({.id = "setup_appearance_section"}).extents();
  app.clickAt(options.x + 30, options.y + options.height / 2);
  const std::string colour = "10B981";
  const std::string swatch = "setup_swatch_" + colour;
  app.click(app.scrollTo({.id = swatch}));
  app.waitFor({.id = swatch}, [](const Element& e) { return e.has(ATSPI_STATE_CHECKED); }, "the colour chosen");
  app.click(app.scrollTo({.id = "setup_primary"}));

  // The optional steps are skipped: the network, then location. Message
  // alerts need no permission on the desktop: that step only goes on.
  for (const char* skip : {"Decide later", "Set up later"}) {
    app.click(app.find({.id = "setup_skip", .shows = skip}));
  }
  // Said below the example lock screen.
  app.scrollTo({.name = "No notification permission is required on this platform."});
  app.click(app.find({.id = "setup_primary", .shows = "Continue"}));
  const std::size_t before = app.requestCount();
  app.click(app.scrollTo({.id = "setup_primary", .shows = "Start using Quarn"}));
  const Json done = app.waitRequest("complete_setup", {}, before);
  EXPECT_EQ(done.value("display_name", ""), "Rowan");
  EXPECT_EQ(done.value("avatar_color", ""), "#" + colour);

  app.find({.id = "app_shell"});
  app.waitGone({.id = "setup_primary"});
}

// The same walk by keyboard alone: each step opens on its field or on its
// way on, Tab and Shift+Tab reach every choice, Space and Enter press them.
JOURNEY(Setup, FromAnEmptyProfileToTheShellByKeyboardAlone) {
  App app({.profile = Launch::Profile::fresh});
  app.find({.id = "setup_primary", .shows = "Get started", .state = ATSPI_STATE_FOCUSED});
  app.press("Return");

  app.find({.id = "setup_name_field", .state = ATSPI_STATE_FOCUSED}, 30'000);
  app.type("Rowan");
  // The appearance options are closed, as a newcomer meets them: the next
  // Tab after their title goes past them, not onto what they hide.
  app.press("Tab");
  app.find({.id = "setup_appearance_section", .state = ATSPI_STATE_FOCUSED});
  app.press("Tab");
  app.find({.id = "setup_restore_backup", .state = ATSPI_STATE_FOCUSED});
  app.press("shift+Tab");
  app.find({.id = "setup_appearance_section", .state = ATSPI_STATE_FOCUSED});
  app.press("space");
  app.waitFor({.id = "setup_appearance_section"}, [](const Element& e) { return e.has(ATSPI_STATE_EXPANDED); },
              "the appearance options open");
  const std::string swatch = "setup_swatch_8B5CF6";
  app.tabTo({.id = swatch});
  app.press("space");
  // The swatches are drawn anew to show the choice; the focus stays on it.
  app.waitFor(
      {.id = swatch}, [](const Element& e) { return e.has(ATSPI_STATE_CHECKED) && e.has(ATSPI_STATE_FOCUSED); },
      "the colour chosen, the keyboard still on it");
  app.press("shift+Tab");
  app.find({.id = "setup_swatch_10B981", .state = ATSPI_STATE_FOCUSED});
  app.tabTo({.id = "setup_primary"});
  app.press("Return");

  // The network step opens on its first choice; "Decide later" is Tabs away.
  app.find({.id = "setup_network_join", .state = ATSPI_STATE_FOCUSED});
  app.tabTo({.id = "setup_skip", .shows = "Decide later"});
  app.press("Return");
  // Location opens on its way on; it is set up later.
  app.find({.id = "setup_body_permissions"});
  app.find({.id = "setup_primary", .state = ATSPI_STATE_FOCUSED});
  app.tabTo({.id = "setup_skip", .shows = "Set up later"});
  app.press("Return");
  // Message alerts need no permission on the desktop: Enter goes on.
  app.find({.id = "setup_primary", .shows = "Continue", .state = ATSPI_STATE_FOCUSED});
  app.press("Return");
  app.find({.id = "setup_primary", .shows = "Start using Quarn", .state = ATSPI_STATE_FOCUSED});
  // "Tour and help" is closed: Shift+Tab from the way on meets its title,
  // not the links it hides.
  app.press("shift+Tab");
  app.find({.id = "setup_tour_and_help", .state = ATSPI_STATE_FOCUSED});
  app.press("Tab");
  app.find({.id = "setup_primary", .shows = "Start using Quarn", .state = ATSPI_STATE_FOCUSED});
  const std::size_t before = app.requestCount();
  app.press("Return");
  const Json done = app.waitRequest("complete_setup", {}, before);
  EXPECT_EQ(done.value("display_name", ""), "Rowan");
  EXPECT_EQ(done.value("avatar_color", ""), "#8B5CF6");
  app.find({.id = "app_shell"});
}

namespace fs = std::filesystem;

// The stand-in's own sample backup of the identity "Sample Restored".
constexpr const char* kSamplePassphrase = "harbor-granite-lantern-42!";

std::string makeSampleBackup(const std::string& path) {
  const std::string standin = QUARN_STAGE_DIR "/backend/quarn-standin";
  gchar* argv[] = {const_cast<gchar*>(standin.c_str()), const_cast<gchar*>("--make-sample-backup"),
                   const_cast<gchar*>(path.c_str()), nullptr};
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, nullptr, &status,
                    &error) ||
      status != 0) {
    const std::string why = error ? error->message : "it ended with " + std::to_string(status);
    if (error) g_error_free(error);
    throw JourneyFailure("the sample backup could not be made: " + why);
  }
  return path;
}

// The setup card is taller than the default window: scrolls it with the
// wheel until `query` shows.
Element findScrolling(App& app, const Query& query) {
  app.waitUntil(
      [&] {
        if (app.findNow(query)) return true;
        const Rect r = app.find({.id = "setup_scroller"}).extents();
        app.clickAt(r.x + r.width / 2, r.y + r.height / 2, 5);
        return false;
      },
      "scrolled to " + query.describe());
  return app.find(query);
}

// Picks a file in the toolkit's file chooser as a person who knows its path
// does: the location typed whole into its field, then Open.
void chooseFile(App& app, const std::string& path) {
  const Element chooser = app.find({.role = ATSPI_ROLE_FILE_CHOOSER}, 10'000);
  const Rect area = chooser.extents();
  app.hover(chooser);
  app.press("ctrl+l");
  std::optional<Element> location;
  app.waitUntil(
      [&] {
        for (const Element& e : app.findAll({.role = ATSPI_ROLE_TEXT})) {
          const Rect r = e.extents();
          if (r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width) location = e;
        }
        return location.has_value();
      },
      "the chooser's location field");
  app.click(*location);
  app.type(path);
  app.waitFor({.role = ATSPI_ROLE_TEXT}, [&](const Element& e) { return e.text() == path; }, "the path typed");
  // The toolkit's completion pop-up may take the first press for itself: a
  // person presses again when nothing happened, not while it closes.
  auto lastPress = std::chrono::steady_clock::time_point{};
  app.waitUntil(
      [&] {
        if (!app.findNow({.role = ATSPI_ROLE_FILE_CHOOSER})) return true;
        if (std::chrono::steady_clock::now() - lastPress >= std::chrono::milliseconds(1500)) {
          if (const auto open = app.findNow({.name = "Open", .role = ATSPI_ROLE_PUSH_BUTTON})) {
            app.click(*open);
            lastPress = std::chrono::steady_clock::now();
          }
        }
        return false;
      },
      "the chooser closed on Open");
}

// A press while the navigator cross-fades to a new page is taken by the
// page below: waits, as a person does, until setup has gone from sight.
void waitPageSettled(App& app) { app.waitGone({.id = "setup-post-activation"}); }

// A button once it takes presses (some wait for the link to the back end).
Element enabled(App& app, const Query& query, int timeoutMs = kWaitMs) {
  return app.waitFor(query, [](const Element& e) { return e.has(ATSPI_STATE_SENSITIVE); }, "enabled", timeoutMs);
}

// An empty profile restores the sample backup from the first screen: the
// back end applies a restore at its next start, so Quarn restarts it, and
// the shell opens (it used to wait on "Checking your restore" until the
// person quit and reopened Quarn).
JOURNEY(Setup, ARestoreFromAPreviousDeviceOpensTheShellAsTheRestoredIdentity) {
  test::TempDir files;
  const std::string backup = makeSampleBackup(files.file("sample.quarnbk"));
  App app({.profile = Launch::Profile::fresh});
  app.click(findScrolling(app, {.id = "setup_restore_previous"}));
  // The back end starts and the link comes up before the page opens.
  enabled(app, {.id = "import_choose_file"}, 30'000);
  waitPageSettled(app);
  app.click(app.find({.id = "import_choose_file"}));
  chooseFile(app, backup);
  app.waitText("sample.quarnbk");
  app.click(app.find({.id = "import_passphrase"}));
  app.type(kSamplePassphrase);
  app.click(app.find({.id = "import_review_backup"}));
  app.click(app.find({.id = "import_confirm_restore"}, 20'000));
  app.waitRequest("import_identity_backup");
  app.waitRequest("restart_backend", {}, 0, 20'000);
  app.find({.id = "comms_screen"}, 30'000);
  app.waitGone({.id = "restore_check_title"});
}

// Joining the seeded network from the network step restarts the back end
// to activate it; setup then moves to its next step with the typed name
// kept. The device had finished setup before and its identity has been
// deleted since, so Quarn remembers a finished setup that the back end does
// not: while the restart had the link down the shell showed, and setup
// began again at an empty name.
JOURNEY(Setup, JoiningANetworkKeepsSetupAcrossTheBackEndRestart) {
  App app({.profile = Launch::Profile::setupUndone});
  app.click(app.find({.id = "setup_name_field"}, 30'000));
  app.type("Ada Lovelace");
  app.click(app.find({.id = "setup_primary"}));
  app.click(app.find({.id = "setup_network_join"}));
  enabled(app, {.id = "join_option_file"});
  waitPageSettled(app);
  app.click(app.find({.id = "join_option_file"}));
  std::string invitation;
  for (const auto& entry : fs::directory_iterator(app.supportFolder() + "/invitations")) {
    if (entry.path().extension() == ".quarnnet") invitation = entry.path();
  }
  if (invitation.empty()) app.fail("the stand-in seeded no invitation file");
  chooseFile(app, invitation);
  const std::size_t before = app.requestCount();
  app.find({.id = "join_onboarding_confirm"});
  // The seeded back end has a network already: this one changes the contact
  // service, which the person accepts first.
  if (auto accept = app.findNow({.id = "join_service_accept"})) {
    app.click(*accept);
    app.waitFor({.id = "join_service_accept"}, [](const Element& e) { return e.has(ATSPI_STATE_CHECKED); },
                "the change accepted");
  }
  app.click(app.find({.id = "join_onboarding_confirm"}));
  app.waitRequest("restart_backend", {}, before, 20'000);
  app.find({.id = "setup_body_permissions"}, 30'000);
  app.click(app.find({.id = "setup_rail_identity"}));
  app.waitFor({.id = "setup_name_field"}, [](const Element& e) { return e.text() == "Ada Lovelace"; },
              "the typed name kept");
}

} // namespace
} // namespace quarn::journey
