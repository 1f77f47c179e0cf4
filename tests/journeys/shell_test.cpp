// The shell as a person meets it: the first click, the tabs and the settings
// sections, by pointer and by keyboard.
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
std::string sectionItem(const SectionCase& section) { return std::string("settings_nav_") + section.id; }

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

// The very first press into the window after start lands, wherever it is:
// a tab, a conversation, a filter.
void firstClick(const std::function<Element(App&)>& target, const std::function<void(App&)>& expect) {
  App app;
  app.find({.id = "comms_screen"});
  app.click(target(app));
  expect(app);
}

JOURNEY(Shell, TheFirstClickAfterStartSwitchesTheTab) {
  firstClick([](App& app) { return app.find({.id = railItem(2)}); }, [](App& app) { expectTab(app, 2); });
}

JOURNEY(Shell, TheFirstClickAfterStartOpensAConversation) {
  firstClick([](App& app) { return app.find({.name = "Dara Nolan"}); },
             [](App& app) { app.find({.id = "composer_field"}); });
}

JOURNEY(Shell, TheFirstClickAfterStartFiltersTheList) {
  // The second segment is Unread; Chen Wei's conversation has nothing
  // unread.
  firstClick([](App& app) { return app.find({.id = "quarn_segment_1", .within = app.find({.id = "comms_filter"})}); },
             [](App& app) { app.waitGone({.name = "Chen Wei"}); });
}

JOURNEY(Shell, EachTabAndEachSettingsSectionOpensByPointer) {
  App app;
  for (std::size_t tab : {1, 2, 3, 4, 0}) {
    app.click(app.find({.id = railItem(tab)}));
    expectTab(app, tab);
  }
  app.click(app.find({.id = railItem(4)}));
  for (const SectionCase& section : kSections) {
    app.click(app.find({.id = sectionItem(section)}));
    expectSection(app, section);
  }
}

JOURNEY(Shell, EachTabAndEachSettingsSectionOpensByKeyboard) {
  App app;
  app.find({.id = "comms_screen"});
  for (std::size_t tab : {1, 2, 3, 4}) {
    app.tabTo({.id = railItem(tab)});
    app.press("Return");
    expectTab(app, tab);
  }
  for (const SectionCase& section : kSections) {
    app.tabTo({.id = sectionItem(section)});
    app.press("space");
    expectSection(app, section);
  }
  app.tabTo({.id = railItem(0)});
  app.press("Return");
  expectTab(app, 0);
}

} // namespace
} // namespace quarn::journey
