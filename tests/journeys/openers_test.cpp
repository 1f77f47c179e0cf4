// Screens that another screen opens: each reaches the real thing, in the
// state a person expects, and lets them back out.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

// The (i) in a conversation's header is the peer's own sheet, not a stand-in
// for it: her reach, her actions and the thread's delete action.
JOURNEY(Openers, TheThreadHeaderOpensThePeersSheet) {
  App app;
  app.find({.id = "comms_screen"});
  app.click(app.find({.nameContains = "Ana Ribeiro"}));
  app.click(app.find({.id = "connection_detail"}));
  app.find({.id = "connection-sheet"});
  app.find({.id = "connection-reach-sentence"});
  app.find({.id = "connection-block"});
  app.find({.id = "delete_conversation"});
  EXPECT_FALSE(app.findNow({.nameContains = "not built yet"}));
  app.screenshot("thread_peer_sheet");
}

// People's "Network settings" is the settings screen on its Network section
// under one header; Escape, Alt+Left and the back button each return to
// People.
JOURNEY(Openers, PeopleOpensSettingsOnTheNetworkSection) {
  App app;
  app.click(app.find({.id = "nav_rail_item_2"}));
  for (const char* leave : {"Escape", "alt+Left", ""}) {
    app.click(app.find({.id = "people_network_settings"}));
    app.find({.id = "config_screen"});
    // The wide window shows the sections beside the page, Network chosen.
    app.find({.name = "Network", .role = ATSPI_ROLE_PAGE_TAB, .state = ATSPI_STATE_SELECTED});
    EXPECT_EQ(app.findAll({.id = "bz_back_button"}).size(), 1u) << "one header";
    if (*leave) {
      app.press(leave);
    } else {
      app.screenshot("people_network_settings");
      app.click(app.find({.id = "bz_back_button"}));
    }
    app.waitGone({.id = "config_screen"});
    app.find({.id = "people_network_settings"});
  }
}

// "New page" is the form with the title ready for typing; what is typed
// there and in the text block is saved and listed.
JOURNEY(Openers, ANewPageIsWrittenAndListed) {
  App app;
  app.click(app.find({.id = "nav_rail_item_3"}));
  app.click(app.find({.name = "My NomadNet pages"}));
  app.click(app.find({.id = "my_pages_new"}));
  app.find({.id = "editor_title"});
  app.type("Market day");
  app.click(app.find({.id = "block_text"}));
  app.type("Stalls open at nine");
  app.waitText("Stalls open at nine");
  app.screenshot("new_page_typed");
  const std::size_t before = app.requestCount();
  app.click(app.find({.id = "editor_save"}));
  const Json saved = app.waitRequest("pages_my_save", {}, before);
  EXPECT_NE(saved.dump().find("Stalls open at nine"), std::string::npos) << saved.dump();
  app.waitGone({.id = "my_page_editor"});
  app.find({.id = "my_nomad_pages_screen"});
  app.waitText("Market day");
}

} // namespace
} // namespace quarn::journey
