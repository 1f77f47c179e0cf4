// The user's identity, setup, announce and appearance preferences.
#include <stdexcept>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Only a JSON true or false counts for the flags: the number 1 under profile_unreadable is
// ignored. State words match in either case, as "Degraded" and "FAILED" show, and an error field
// counts only when it has text, so "" is healthy and "disk" is not.
TEST(IdentityAnswer, DegradedWhenAnyFlagSaysTheProfileCouldNotBeRead) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({})", false},
      {R"({"profile_unreadable": true})", true},
      {R"({"profile_unreadable": 1})", false},
      {R"({"setup_unknown": true})", true},
      {R"({"config_readable": false})", true},
      {R"({"config_readable": true, "profile_loaded": true})", false},
      {R"({"profile_state": "Degraded"})", true},
      {R"({"config_state": "FAILED"})", true},
      {R"({"setup_state": "ready"})", false},
      {R"({"profile_error": ""})", false},
      {R"({"profile_read_error": "disk"})", true},
  };
  for (const auto& [text, degraded] : cases) EXPECT_EQ(identityAnswerIsDegraded(parsed(text)), degraded) << text;
}

class IdentityTest : public StoreFixture {
protected:
  // Adds the event name, so the texts in the tests hold only the fields under study. It only sets
  // what the server will answer; the test must still run fetchIdentity for the store to see it.
  void identityReply(const char* text) {
    Json reply = parsed(text);
    reply["event"] = "identity";
    answer("get_identity", reply);
  }
};

// One store takes five answers in a row, and each step is checked against what the earlier ones
// left. The healthy answer that clears everything must come last, since the steps before it rely
// on "Ana" and the saved setup flag.
TEST_F(IdentityTest, DegradedAnswersKeepTheProfileAndNeverUndoSetup) {
  connectStore();
  identityReply(R"({"identity_hash": "i1", "destination_hash": "d1", "display_name": "Ana", "team": "Blue",
                    "role": "medic", "avatar_color": "#112233", "is_setup_complete": true})");
  run(store->fetchIdentity());
  EXPECT_EQ(store->displayName(), "Ana");
  EXPECT_EQ(store->isSetupComplete(), true);
  EXPECT_EQ(prefs.getBool("setup_complete"), true);

  // The empty name and the false flag arrive with a degraded state, so neither is believed. The
  // profile stays as the first answer gave it, and setup becomes unknown (no value) rather than
  // false, while the saved preference stays true.
  identityReply(R"({"identity_hash": "i1", "destination_hash": "d1", "display_name": "",
                    "profile_state": "degraded", "is_setup_complete": false})");
  run(store->fetchIdentity());
  EXPECT_EQ(store->displayName(), "Ana");
  EXPECT_EQ(store->team(), "Blue");
  EXPECT_EQ(store->role(), "medic");
  EXPECT_EQ(store->avatarColor(), "#112233");
  EXPECT_FALSE(store->isSetupComplete().has_value());
  EXPECT_EQ(prefs.getBool("setup_complete"), true);

  // A named profile said to be unfinished is not believed either.
  identityReply(R"({"display_name": "Ana", "is_setup_complete": false})");
  run(store->fetchIdentity());
  EXPECT_FALSE(store->isSetupComplete().has_value());
  EXPECT_EQ(prefs.getBool("setup_complete"), true);

  // The text "true" is not a JSON boolean, so it does not settle the question and setup stays
  // unknown.
  identityReply(R"({"display_name": "Ana", "is_setup_complete": "true"})");
  run(store->fetchIdentity());
  EXPECT_FALSE(store->isSetupComplete().has_value());

  // A healthy answer can clear the name and undo setup.
  identityReply(R"({"identity_hash": "i1", "display_name": "", "is_setup_complete": false})");
  run(store->fetchIdentity());
  EXPECT_EQ(store->displayName(), "");
  // A healthy answer also clears what it leaves out: the team becomes empty and the destination
  // hash has no value. A degraded answer with the same gaps kept the team.
  EXPECT_EQ(store->team(), "");
  EXPECT_FALSE(store->destinationHash().has_value());
  EXPECT_EQ(store->isSetupComplete(), false);
  // Undoing setup removes the key rather than storing false.
  EXPECT_FALSE(prefs.contains("setup_complete"));
}

TEST_F(IdentityTest, ARefusalOrAMalformedAnswerChangesNothing) {
  connectStore();
  const auto identity = store->identityHash();
  const int heard = notified;
  answer("get_identity", parsed(R"({"event": "error", "error": "locked"})"));
  run(store->fetchIdentity());
  // The hash is well formed but the name is a number. The hash must stay as it was too, so a
  // malformed answer is not applied by halves.
  identityReply(R"({"identity_hash": "other", "display_name": 7})");
  // Capturing starts after the refusal has been handled, so the message checked below can only
  // come from the malformed answer.
  ConsoleCapture console;
  run(store->fetchIdentity());
  EXPECT_EQ(store->identityHash(), identity);
  EXPECT_EQ(notified, heard);
  EXPECT_TRUE(console.contains("fetchIdentity error: "));
}

TEST_F(IdentityTest, SetDisplayNameValidatesBeforeSending) {
  connectStore();
  struct Case {
    std::string name;
    const char* sentence;
  };
  // The second name is a right-to-left override between spaces, which leaves nothing visible and
  // counts as empty. The last is 49 letters, one over the limit; 48 letters get through to the
  // server further down.
  const std::vector<Case> invalid = {
      {"", "Enter a display name \u2014 it cannot be empty."},
      {" \u202e ", "Enter a display name \u2014 it cannot be empty."},
      {"Brelm User", "Choose a personal display name."},
      {std::string(49, 'a'), "Name is too long. Use fewer letters or emoji."},
  };
  for (const auto& c : invalid) {
    auto out = run(store->setDisplayName(c.name));
    EXPECT_EQ(out->error, c.sentence) << c.name;
  }
  // Not one of the four names was sent: the check comes before the request.
  EXPECT_EQ(count("set_display_name"), 0u);

  // Blanks at the ends are dropped and the run of space, tab and space inside becomes one space.
  // The cleaned name is what is sent and what the store then holds.
  auto ok = run(store->setDisplayName("  Ana \t Lee "));
  EXPECT_TRUE(ok->error.empty()) << ok->error;
  EXPECT_EQ(lastRequest("set_display_name")["display_name"], "Ana Lee");
  EXPECT_EQ(store->displayName(), "Ana Lee");

  answer("set_display_name", parsed(R"({"event": "error", "error": "Name taken"})"));
  auto refused = run(store->setDisplayName(std::string(48, 'b')));
  EXPECT_EQ(refused->error, "Name taken");
  // With no error text from the server, the store supplies its own sentence.
  answer("set_display_name", parsed(R"({"event": "error"})"));
  refused = run(store->setDisplayName("Bo"));
  EXPECT_EQ(refused->error, "Name could not be saved");
  // The name changes only once the server accepts it, so two refusals leave the earlier one in
  // place.
  EXPECT_EQ(store->displayName(), "Ana Lee");
}

TEST_F(IdentityTest, CompleteSetupTakesTheIdentityOrKeepsTheReason) {
  connectStore();
  auto done = run(store->completeSetup("#a1b2c3", " Ana ", "medic"));
  ASSERT_TRUE(done->value.has_value());
  EXPECT_TRUE(*done->value);
  const Json sent = lastRequest("complete_setup");
  EXPECT_EQ(sent["display_name"], "Ana");
  EXPECT_EQ(sent["team"], "");
  EXPECT_EQ(store->displayName(), "Ana");
  EXPECT_EQ(store->role(), "medic");
  EXPECT_EQ(store->isSetupComplete(), true);
  EXPECT_EQ(prefs.getBool("setup_complete"), true);
  EXPECT_EQ((*store->networkStatus())["startup_announce_pending"], false);
  EXPECT_TRUE((*store->networkStatus()).contains("interfaces")); // the rest of the map stays

  // A refusal still yields a value, which is false; the sentence to show is kept in setupError.
  // The recovery reason is copied into the network status, where it can be read after the call.
  answer("complete_setup", parsed(R"({"event": "error", "startup_recovery": {"reason": "identity_unreadable"}})"));
  done = run(store->completeSetup("#a1b2c3", "Ana", "medic"));
  EXPECT_FALSE(*done->value);
  EXPECT_EQ(store->setupError(), "Quarn could not finish setup. Try again.");
  EXPECT_EQ((*store->networkStatus())["startup_recovery"]["reason"], "identity_unreadable");

  server->dropAllConnections();
  // The store must have noticed the drop before the next call, so that setup fails for want of a
  // link and gives the sentence about the connection, not the one for a refusal.
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  done = run(store->completeSetup("#a1b2c3", "Ana", "medic"));
  EXPECT_FALSE(*done->value);
  EXPECT_EQ(store->setupError(), "Quarn could not confirm setup. Check the connection and try again.");
}

TEST_F(IdentityTest, AnnounceCooldownRunsTwentySecondsOnTheMonotonicClock) {
  connectStore();
  // Setup gives the store the name that the announce then sends.
  run(store->completeSetup("#a1b2c3", "Ana", ""));
  auto first = run(store->announce());
  EXPECT_TRUE(*first->value);
  EXPECT_EQ(lastRequest("announce")["display_name"], "Ana");
  ASSERT_TRUE(store->manualAnnounceCooldownRemaining().has_value());
  EXPECT_EQ(store->manualAnnounceCooldownRemaining()->count(), 20'000);

  // Setting the wall clock back (or forward) does not touch the cooldown.
  clock.setWall(clock.wallMs() - 3'600'000);
  // One millisecond short of the 20,000: the call returns false and sends nothing, so the server
  // has still seen one announce.
  clock.advance(19'999);
  auto second = run(store->announce());
  EXPECT_FALSE(*second->value);
  EXPECT_EQ(count("announce"), 1u);
  EXPECT_FALSE(store->canAnnounce());

  clock.advance(1);
  EXPECT_TRUE(store->canAnnounce());
  answer("announce", parsed(R"({"event": "error", "error": "no interfaces"})"));
  auto refused = run(store->announce());
  EXPECT_FALSE(*refused->value);
  EXPECT_EQ(count("announce"), 2u);
  // A refused announce leaves no cooldown behind.
  EXPECT_TRUE(store->canAnnounce());
  // Drops the scripted error. The clock has not moved since the refusal, so this announce succeeds
  // only because the refusal started no cooldown.
  server->clearControls();
  auto again = run(store->announce());
  EXPECT_TRUE(*again->value);
  EXPECT_EQ(count("announce"), 3u);
}

TEST_F(IdentityTest, AppearancePreferencesAreReadOnceAndWrittenOnChange) {
  const std::vector<std::tuple<const char*, const char*, ThemeMode>> themes = {
      {"dark", "dark", ThemeMode::dark}, {"DARK", "DARK", ThemeMode::light}, {"light", "light", ThemeMode::light}};
  // The theme word must match exactly, so "DARK" falls back to light. The unknown quality
  // "lossless" falls back to high.
  for (const auto& [stored, _, expected] : themes) {
    prefs.setString("theme_mode", stored);
    prefs.setString("voice_quality", "lossless");
    prefs.setString("bubble_theme", "purple");
    makeStore();
    EXPECT_EQ(store->themeMode(), expected) << stored;
    EXPECT_EQ(store->voiceQuality(), VoiceQuality::high);
    EXPECT_EQ(store->bubbleTheme().id, "purple");
    // Preferences are read when a store is made, so the old one goes before the next round writes
    // new values.
    store.reset();
  }

  prefs.setString("voice_quality", "low");
  makeStore();
  EXPECT_EQ(store->voiceQuality(), VoiceQuality::low);
  store->setVoiceQuality(VoiceQuality::medium);
  EXPECT_EQ(prefs.getString("voice_quality"), "medium");

  // An unknown id is saved as given, but the theme in use falls back to cyan.
  store->setBubbleTheme("tartan");
  EXPECT_EQ(store->bubbleTheme().id, "cyan");
  EXPECT_EQ(prefs.getString("bubble_theme"), "tartan");

  // The last round of the loop stored "light", so setting light again is no change and listeners
  // hear nothing.
  const int heard = notified;
  store->setThemeMode(ThemeMode::light);
  EXPECT_EQ(notified, heard);
  // When the write fails, the choice still holds in memory and listeners are told once; the
  // failure goes only to the console.
  prefs.failWrites = true;
  ConsoleCapture console;
  store->setThemeMode(ThemeMode::dark);
  EXPECT_EQ(store->themeMode(), ThemeMode::dark);
  EXPECT_EQ(notified, heard + 1);
  EXPECT_TRUE(console.contains("Failed to save theme mode: "));
}

Task<std::string> deniedStatus() { co_return "denied"; }
// The counter is passed as a pointer that the coroutine keeps in its own frame, so it must outlive
// the task.
Task<void> countRequest(int* requests) {
  ++*requests;
  co_return;
}

TEST_F(IdentityTest, OneTimePromptsAskOnlyOnce) {
  int requests = 0;
  permission.status = &deniedStatus;
  permission.request = [&requests] { return countRequest(&requests); };
  makeStore();
  // Asking is what uses the prompt up: the first call returns true and marks it as shown.
  EXPECT_TRUE(store->shouldShowSharePrompt());
  EXPECT_FALSE(store->shouldShowSharePrompt());

  // The status stays "denied" throughout, so it is the saved notif_prompt_done flag, not a granted
  // permission, that goes with the second call making no request.
  run(store->maybePromptNotificationPermission());
  run(store->maybePromptNotificationPermission());
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(prefs.getBool("notif_prompt_done"), true);
}

} // namespace
} // namespace quarn::test
