// The shell as a person meets it: the tabs and the settings sections, by
// pointer and by keyboard.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

// The rail's tabs in order, each with the screen it shows.
constexpr std::array<const char*, 5> kTabScreens = {"comms_screen", "map_screen", "people_screen", "pages_screen",
                                                   "config_screen"};

// The settings sections of the side list, each with the heading its page
// starts with.
struct SectionCase {
  const char* id;
  const char* heading;
};
constexpr std::array<SectionCase, 7> kSections = {{{"appearance", "APPEARANCE"},
                                                   {"connections", "CONNECTIONS"},
                                                   {"interfaces", "INTERFACE SETTINGS"},
                                                   {"network", "NETWORK"},
                                                   {"security", "Identity keys"},
                                                   {"identity", "IDENTITY"},
                                                   {"support", "HELP & SUPPORT"}}};

std::string railItem(std::size_t index) { return "nav_rail_item_" + std::to_string(index); }

// The tab's screen shows and no other tab's.
void expectTab(App& app, std::size_t index) {
  app.find({.id = kTabScreens[index]});
  for (std::size_t other = 0; other < kTabScreens.size(); ++other) {
    if (other != index) app.waitGone({.id = kTabScreens[other]});
  }
}

void expectSection(App& app, const SectionCase& section) {
  app.find({.name = section.heading, .within = app.find({.id = "settings_scroller"})});
}

// The first press into the window after start is the one a person makes
// as soon as the shell shows; it must not be spent on anything else.
JOURNEY(Shell, TheFirstClickAfterStartSwitchesTheTab) {
  App app;
  app.find({.id = "comms_screen"});
  app.click(app.find({.id = "nav_rail_item_2"}));
  expectTab(app, 2);
}

JOURNEY(Shell, EachTabAndEachSettingsSectionOpensByPointer) {
  App app;
  for (std::size_t tab : {1, 2, 3, 4, 0}) {
    app.click(app.find({.id = railItem(tab)}));
    expectTab(app, tab);
  }
  app.click(app.find({.id = railItem(4)}));
  for (const SectionCase& section : kSections) {
    app.click(app.find({.id = std::string("settings_nav_") + section.id}));
    expectSection(app, section);
  }
}

} // namespace
} // namespace quarn::journey
