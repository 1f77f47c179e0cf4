// First-run setup as a new person meets it, from an empty data folder to
// the shell.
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
  app.click(app.find({.id = swatch}));
  app.find({.id = swatch + "_chosen"});
  app.click(app.scrollTo({.id = "setup_primary"}));

  // The optional steps are skipped: the network, then location. Message
  // alerts need no permission on the desktop: that step only goes on.
  for (const char* skip : {"Decide later", "Set up later"}) {
    app.click(app.find({.id = "setup_skip", .shows = skip}));
  }
  app.waitText("No notification permission is required on this platform.");
  app.click(app.find({.id = "setup_primary", .shows = "Continue"}));
  const std::size_t before = app.requestCount();
  app.click(app.scrollTo({.id = "setup_primary", .shows = "Start using Quarn"}));
  const Json done = app.waitRequest("complete_setup", {}, before);
  EXPECT_EQ(done.value("display_name", ""), "Rowan");
  EXPECT_EQ(done.value("avatar_color", ""), "#" + colour);

  app.find({.id = "app_shell"});
  app.waitGone({.id = "setup_primary"});
}

} // namespace
} // namespace quarn::journey
