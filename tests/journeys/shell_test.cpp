// The shell as a person meets it: the tabs, by pointer and by keyboard.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

// The first press into the window after start is the one a person makes
// as soon as the shell shows; it must not be spent on anything else.
JOURNEY(Shell, TheFirstClickAfterStartSwitchesTheTab) {
  App app;
  app.find({.id = "comms_screen"});
  app.click(app.find({.id = "nav_rail_item_2"}));
  app.find({.id = "people_screen"});
  app.waitGone({.id = "comms_screen"});
}

} // namespace
} // namespace quarn::journey
