// Settings while the live mesh keeps the store busy: every press lands, and
// what the connections list starts (a deletion, a background choice, a
// switch) is carried through however long the person takes.
#include <chrono>
#include <optional>

#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

void openSettingsSection(App& app, const std::string& section) {
  app.click(app.find({.id = "nav_rail_item_4"}));
  app.click(app.find({.id = "settings_nav_" + section}));
}

// Turns the wheel over the settings page, a notch at a time (each given
// the time to move the page), until `query` stands whole inside the window.
Element scrollTo(App& app, const Query& query) {
  const Rect window = app.find({.role = ATSPI_ROLE_FRAME}).extents();
  const int x = window.x + window.width * 3 / 5;
  const int y = window.y + window.height / 2;
  std::optional<Element> found;
  auto lastNotch = std::chrono::steady_clock::now();
  app.waitUntil(
      [&] {
        found = app.findNow(query);
        const Rect r = found ? found->extents() : Rect{};
        // The footer line runs along the window's lower edge.
        if (found && r.height > 0 && r.y + r.height < window.y + window.height - 48) return true;
        if (std::chrono::steady_clock::now() - lastNotch >= std::chrono::milliseconds(150)) {
          app.clickAt(x, y, 5);
          lastNotch = std::chrono::steady_clock::now();
        }
        return false;
      },
      "the settings page scrolled to " + query.describe(), 15'000);
  return *found;
}

// The person takes their time; the live mesh goes on meanwhile (its people
// announce, come and go, each a store notification in the app), which is
// what once built the list again under an open dialog.
void pauseWhileTheMeshRuns(App& app, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  app.waitUntil([&] { return std::chrono::steady_clock::now() >= until; }, "the person's pause",
                (seconds + 5) * 1000);
}

JOURNEY(Settings, AConnectionDeletedAfterAPauseIsRemoved) {
  App app;
  openSettingsSection(app, "connections");
  app.click(scrollTo(app, {.id = "connection-delete-LoRa radio"}));
  app.find({.id = "connection_delete_dialog"});
  pauseWhileTheMeshRuns(app, 5);
  const std::size_t before = app.requestCount();
  app.click(app.find({.id = "connection_delete_confirm"}));
  app.waitRequest("remove_interface", [](const Json& r) { return r.value("name", "") == "LoRa radio"; }, before);
  app.waitGone({.id = "connection-card-LoRa radio", .showingOnly = false});
}

JOURNEY(Settings, ABackgroundChoiceMadeAfterAPauseIsSent) {
  App app;
  openSettingsSection(app, "connections");
  app.click(app.find({.id = "background-row-Default Interface"}));
  app.find({.id = "background_sheet"});
  pauseWhileTheMeshRuns(app, 6);
  const std::size_t before = app.requestCount();
  app.click(app.find({.id = "background-option-keep"}));
  app.waitRequest("set_interface_background", [](const Json& r) { return r.value("mode", "") == "keep"; }, before);
  app.waitText("Stays connected");
}

JOURNEY(Settings, SwitchingAConnectionShowsTheRestartBanner) {
  App app;
  openSettingsSection(app, "connections");
  const std::size_t before = app.requestCount();
  app.click(app.find({.id = "connection-switch-LoRa radio"}));
  app.waitRequest("set_interface_enabled", [](const Json& r) { return r.value("name", "") == "LoRa radio"; },
                  before);
  app.find({.id = "restart_banner"});
  pauseWhileTheMeshRuns(app, 4);
  app.find({.id = "restart_banner"}, 0); // it lives as long as the list
}

JOURNEY(Settings, TwentyAlternatingClicksOnTwoSectionsAllLand) {
  App app;
  openSettingsSection(app, "identity");
  app.find({.id = "settings_identity_name"});
  for (int i = 0; i < 20; ++i) {
    const bool appearance = i % 2 == 0;
    // Held as long as a hand holds it: a store change the mesh brings
    // meanwhile must not take the release away from the row that was
    // pressed.
    app.clickHeld(app.find({.id = appearance ? "settings_nav_appearance" : "settings_nav_identity"}), 250);
    app.find({.id = appearance ? "settings_nav_appearance" : "settings_nav_identity", .state = ATSPI_STATE_SELECTED},
             3000);
    if (appearance) {
      app.waitGone({.id = "settings_identity_name"}, 3000);
    } else {
      app.find({.id = "settings_identity_name"}, 3000);
    }
  }
}

} // namespace
} // namespace quarn::journey
