// A NomadNet page as a screen reader and a keyboard meet it: the harbour's
// index read through the accessibility bus (its heading, welcome line,
// table and links), and a link followed by Tab and Enter.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

constexpr const char* kHarbourNode = "node-4f1c9a7be2d3405f8a61b7c2d9e0f312";

JOURNEY(Pages, TheHarbourPageIsReadAndItsLinksFollowedByKeyboard) {
  App app;
  app.click(app.find({.id = "nav_rail_item_3"}));
  app.click(app.find({.id = kHarbourNode}));
  const Element page = app.find({.id = "micron_surface"});
  app.find({.name = "Harbour Commons", .role = ATSPI_ROLE_HEADING, .within = page});
  const Element welcome =
      app.find({.name = "Welcome to the harbour's notice board", .role = ATSPI_ROLE_PARAGRAPH, .within = page});
  EXPECT_EQ(welcome.text(), "Welcome to the harbour's notice board");

  // The tide table, cell by cell; the links further down, each by its label.
  const Element table = app.find({.role = ATSPI_ROLE_TABLE, .within = page, .showingOnly = false});
  for (const char* cell : {"Day", "High", "Low", "Mon", "06:12", "12:30", "Wed", "14:02"}) {
    app.find({.name = cell, .role = ATSPI_ROLE_TABLE_CELL, .within = table, .showingOnly = false});
  }
  for (const char* link : {"Board", "Members only", "Files", "Message the harbour master", "Tide charts on the web",
                           "Back to the top"}) {
    app.find({.name = link, .role = ATSPI_ROLE_LINK, .within = page, .showingOnly = false});
  }
  app.find({.name = "Harbour rules", .role = ATSPI_ROLE_HEADING, .state = ATSPI_STATE_EXPANDABLE, .within = page,
            .showingOnly = false});

  // Tab reaches the board's link; Enter follows it, and the new page has
  // the keyboard.
  app.tabTo({.name = "Board", .role = ATSPI_ROLE_LINK});
  app.screenshot("harbour_link_focused");
  app.press("Return");
  app.find({.name = "Leave a note for the harbour. Notes stay until the board is full.", .role = ATSPI_ROLE_PARAGRAPH});
  app.find({.id = "micron_surface", .state = ATSPI_STATE_FOCUSED});
  // Its form: fields named by the words before them, the box and the radio
  // choices by the words after them.
  for (const char* field : {"Name", "Note"}) app.find({.name = field, .role = ATSPI_ROLE_TEXT, .showingOnly = false});
  app.find({.name = "Code", .role = ATSPI_ROLE_PASSWORD_TEXT, .showingOnly = false});
  app.find({.name = "Tell me about replies", .role = ATSPI_ROLE_CHECK_BOX, .showingOnly = false});
  app.find({.name = "Stormy", .role = ATSPI_ROLE_RADIO_BUTTON, .showingOnly = false});
  app.tabTo({.name = "Name", .role = ATSPI_ROLE_TEXT});
}

} // namespace
} // namespace quarn::journey
