// A thread used by keyboard alone: the controls inside message rows (a
// voice note's player, a picture) are Tab stops and act on their keys.
#include "tests/journeys/harness/journey.hpp"

namespace quarn::journey {
namespace {

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

JOURNEY(ThreadKeys, AVoiceNotePlaysAndAPictureOpensByKeyboardAlone) {
  App app;
  // Ana's thread ends with a photo from the summit and a voice note.
  app.click(app.find({.name = "Ana Ribeiro"}));
  app.click(app.find({.id = "composer_field"}));

  // Back from the composer into the newest row: its player first.
  const Element play = app.tabTo({.idPrefix = "voice_play_"}, 20, "shift+Tab");
  EXPECT_EQ(play.role(), ATSPI_ROLE_PUSH_BUTTON) << app.dump();
  EXPECT_TRUE(startsWith(play.name(), "Play voice message")) << play.name();
  // The note is short: under load it may have ended before a look at the
  // tree, so the name it took while playing is what counts.
  app.recordNames();
  app.press("space");
  app.waitNamed(play.id(), [](const std::string& name) { return startsWith(name, "Pause voice message"); },
                "read Pause voice message");
  // Enter acts as Space; whether it pauses or the short note has ended, it
  // offers to play again, still holding the focus.
  app.press("Return");
  app.waitFor({.id = play.id(), .state = ATSPI_STATE_FOCUSED},
              [](const Element& e) { return startsWith(e.name(), "Play voice message"); },
              "reads Play voice message again");

  // On back: the note's row, then the picture in the row above it.
  const Element picture = app.tabTo({.idPrefix = "image_bubble_"}, 10, "shift+Tab");
  EXPECT_EQ(picture.role(), ATSPI_ROLE_PUSH_BUTTON) << app.dump();
  EXPECT_TRUE(startsWith(picture.name(), "Picture from Ana Ribeiro")) << picture.name();
  app.screenshot("thread_picture_focused");
  app.press("Return");
  app.find({.id = "image_viewer"});
}

} // namespace
} // namespace quarn::journey
