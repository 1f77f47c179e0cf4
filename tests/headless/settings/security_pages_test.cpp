// The security pages' decisions and actions, the device's side of a
// profile deletion, and the about block's update check.
#include <gtest/gtest.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/about_state.hpp"
#include "lib/screens/settings/logic/profile_deletion_flow.hpp"
#include "lib/screens/settings/logic/security_state.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

TEST(SecurityPages, StampCostChoiceAndTrustTimes) {
  // Odd costs lie midway between two choices and go to the lower one, so 9 gives 8 and 15 gives
  // 14. Costs outside 8 to 16 are held to the nearer end.
  const std::pair<std::int64_t, int> costs[] = {{-3, 8}, {8, 8}, {9, 8}, {11, 10}, {13, 12}, {15, 14}, {16, 16}, {40, 16}};
  for (const auto& [cost, choice] : costs) EXPECT_EQ(nearestStampCostChoice(cost), choice) << cost;

  const std::int64_t now = 1'000'000;
  // Tries each unit on both sides of its boundary. Ages are cut and not rounded, so 3'599 seconds
  // read "59m ago" and one second more reads "1h ago". A time of zero or below is "unknown", not
  // an age counted from the epoch.
  const std::pair<std::int64_t, std::string> ages[] = {
      {0, "unknown"},         {-4, "unknown"},         {now - 59, "59s ago"},    {now - 60, "1m ago"},
      {now - 3599, "59m ago"}, {now - 3600, "1h ago"}, {now - 86'399, "23h ago"}, {now - 86'400, "1d ago"},
      {now + 500, "0s ago"}, // a grant stamped ahead of this clock
  };
  for (const auto& [at, text] : ages) EXPECT_EQ(trustedAgo(at, now), text) << at;

  EXPECT_EQ(trustedPeerDetail("abcdef012345", 0, now), "abcdef012345 \u00b7 trusted unknown");
  // Only the first 16 of the 32 characters are shown, while the 12-character hash above stays
  // whole. The 120 seconds come out as 2m.
  EXPECT_EQ(trustedPeerDetail(std::string(16, 'a') + std::string(16, 'b'), now - 120, now),
            std::string(16, 'a') + " \u00b7 trusted 2m ago");

  // One missing value is enough to count as unread. A false is a value that was read, not a gap.
  EXPECT_TRUE(trustSettingsUnread(std::nullopt, false));
  EXPECT_TRUE(trustSettingsUnread(true, std::nullopt));
  EXPECT_FALSE(trustSettingsUnread(false, false));
}

class SecurityFixture : public SettingsFixture {};

TEST_F(SecurityFixture, LocationLimitShowsAtOnceAndComesBackOnFailure) {
  connectWithState();
  // A known value is loaded first, so that the refused change below has something to go back to.
  answer("get_gps_precision", Json{{"event", "gps_precision"}, {"value", "approximate"}});
  loadGpsPrecision(*state);
  settle();
  EXPECT_TRUE(state->_gpsPrecisionLoaded);
  EXPECT_EQ(state->_gpsPrecision, "approximate");

  answer("set_gps_precision", Json{{"event", "error"}, {"error", "not now"}});
  setGpsPrecision(*state, "off");
  // Read before settle(), while the request is still unanswered. Once the refusal is in, the value
  // from before the change has to return, not some default.
  EXPECT_EQ(state->_gpsPrecision, "off") << "shown before the answer";
  settle();
  EXPECT_EQ(state->_gpsPrecision, "approximate");
  EXPECT_EQ(host.lastSnack(), "Failed to update location sharing.");
}

TEST_F(SecurityFixture, RefusedTrustChangesSaySo) {
  connectWithState();
  const Json refused{{"event", "error"}, {"error", "no"}};
  // The two stamp actions, requiring stamps and setting their cost, each need a message of their
  // own: the refusal carries only "no", which would not tell the user which setting failed.
  answer("set_strict_mode", refused);
  answer("set_stamp_policy", refused);
  answer("remove_trusted_peer", refused);
  setStrictMode(*state, true);
  settle();
  EXPECT_EQ(host.lastSnack(), "Failed to update strict mode.");
  setRequireStamps(*state, true);
  settle();
  EXPECT_EQ(host.lastSnack(), "Failed to update the stamp setting.");
  setStampCost(*state, 12);
  settle();
  EXPECT_EQ(host.lastSnack(), "Failed to update the stamp cost.");

  // Declining the confirmation sends nothing.
  host.confirmAnswer = false;
  // Earlier snacks stay in the host's list, so an unchanged count is what shows that declining was
  // silent. The same call with a yes then runs into the scripted refusal.
  const auto snacks = host.snacks.size();
  confirmRevokeTrust(*state, "abc");
  settle();
  EXPECT_EQ(host.confirmTitles.back(), "Remove trust?");
  EXPECT_EQ(host.snacks.size(), snacks);
  host.confirmAnswer = true;
  confirmRevokeTrust(*state, "abc");
  settle();
  EXPECT_EQ(host.lastSnack(), "Failed to revoke trust grant.");
}

// ---------------------------------------------------------------- deletion

struct DeletionCalls {
  // Tallies the steps that act outside the store, so a test can tell that one ran exactly once or
  // was left out.
  int keyClears = 0;
  int meshStops = 0;
  std::vector<std::string> alerts;
};

class DeletionFixture : public SettingsFixture {
protected:
  DeletionCalls calls;

  // Builds scripted steps for one deletion. The dialog step yields result, where nullopt is a user
  // who left without deleting, and runs whileOpen just before that. keySentence is what the key
  // step returns; a sentence there is a key that could not be fully cleared.
  ProfileDeletionSteps steps(std::optional<DeleteProfileResult> result, std::function<void()> whileOpen = nullptr,
                             std::optional<std::string> keySentence = std::nullopt) {
    // The counters belong to the fixture and not to the screen's state, so the steps can still
    // count after a test has destroyed the state.
    DeletionCalls* c = &calls;
    return ProfileDeletionSteps{
        .dialog =
            [result, whileOpen](BackupSendFn) -> Task<std::optional<DeleteProfileResult>> {
              // This lambda captures nothing and takes its values as parameters, which a coroutine
              // copies into its own frame. Captures would stay in the lambda object, a temporary
              // that is gone by the time a suspended coroutine resumes.
              return [](std::optional<DeleteProfileResult> r, std::function<void()> f)
                         -> Task<std::optional<DeleteProfileResult>> {
                if (f) f();
                co_return r;
              }(result, whileOpen);
            },
        .clearKey =
            [c, keySentence]() {
              ++c->keyClears;
              return [](std::optional<std::string> s) -> Task<std::optional<std::string>> { co_return s; }(keySentence);
            },
        .stopMesh =
            [c]() {
              ++c->meshStops;
              return []() -> Task<void> { co_return; }();
            },
        .alert =
            [c](std::string title, std::string, bool) {
              c->alerts.push_back(title);
              return []() -> Task<void> { co_return; }();
            },
        .prefs = &prefs,
    };
  }

  // Stores what a reset must remove next to what it must leave. The bookmark keys end in differing
  // suffixes because they have to be found by their common beginning, not by a fixed list.
  // voice_quality and restore_setup_pending are the ones to survive.
  void fillPreferences() {
    for (const char* key : kResetPreferenceKeys) prefs.setBool(key, true);
    prefs.setString("nomadnet_bookmarks_aaaa", "[]");
    prefs.setString("nomadnet_bookmarks_aaaa_layout", "grid");
    prefs.setString("nomadnet_bookmarks_bbbb", "[]");
    prefs.setString("voice_quality", "high");
    prefs.setBool("restore_setup_pending", true);
  }

  // The counterpart of fillPreferences(): a key added there needs its check here. The surviving
  // entries are compared by value, so a reset that rewrote them would fail too.
  void expectWiped() {
    for (const char* key : kResetPreferenceKeys) EXPECT_FALSE(prefs.contains(key)) << key;
    for (const char* key : {"nomadnet_bookmarks_aaaa", "nomadnet_bookmarks_aaaa_layout", "nomadnet_bookmarks_bbbb"}) {
      EXPECT_FALSE(prefs.contains(key)) << key;
    }
    EXPECT_EQ(prefs.getString("voice_quality"), "high");
    EXPECT_EQ(prefs.getBool("restore_setup_pending"), true);
  }

  // Parses a reply in which every slice was deleted and none failed, so that two resets differ in
  // nothing but whether a restart and a key clear are asked for.
  static DeleteProfileResult fullReset(bool restart, bool key) {
    return DeleteProfileResult::fromResponse(Json{
        {"deleted", {{"identity", true}, {"messages", true}, {"contacts", true}, {"everything", true}}},
        {"failed", Json::array()},
        {"restart_required", restart},
        {"keychain_clear_required", key}});
  }
};

TEST_F(DeletionFixture, LeavingTheDialogChangesNothing) {
  connectWithState();
  fillPreferences();
  const auto identity = store->identityHash();
  // No result is not the same as a result with nothing deleted: the flow has to stop here, before
  // it touches the store, the preferences or the key, and without a message.
  deleteProfile(*state, steps(std::nullopt));
  settle();
  EXPECT_EQ(store->identityHash(), identity);
  EXPECT_TRUE(prefs.contains("setup_complete"));
  EXPECT_EQ(calls.keyClears, 0);
  EXPECT_TRUE(host.snacks.empty());
}

TEST_F(DeletionFixture, OnlyMessagesKeepsIdentityAndPreferences) {
  connectWithState();
  fillPreferences();
  // Messages are the only slice deleted, so this is no reset: setup_complete stays, the key is not
  // cleared and the mesh is not stopped.
  deleteProfile(*state, steps(DeleteProfileResult::fromResponse(
                            Json{{"deleted", {{"messages", true}}}, {"failed", Json::array()}})));
  settle();
  EXPECT_EQ(host.lastSnack(), "Deleted. This device keeps its identity.");
  EXPECT_TRUE(prefs.contains("setup_complete"));
  EXPECT_EQ(calls.keyClears, 0);
  EXPECT_EQ(calls.meshStops, 0);
}

TEST_F(DeletionFixture, FullResetWhoseRestartIsRefusedAsksForARelaunch) {
  connectWithState();
  fillPreferences();
  // The back end declines to restart itself, so the reset has to end by asking the user for a
  // relaunch, with the back end's own sentence in the snack.
  answer("restart_backend", Json{{"event", "restart_unavailable"}, {"error", "Restart Quarn yourself."}});
  deleteProfile(*state, steps(fullReset(true, true), nullptr, std::string("Secure storage is locked.")));
  settle();
  EXPECT_FALSE(store->identityHash().has_value());
  EXPECT_EQ(calls.keyClears, 1);
  EXPECT_EQ(calls.meshStops, 1);
  expectWiped();
  // Two separate problems, reported in the order they arise: first the key, then the restart.
  // Neither halts the reset, as the missing identity and the wiped preferences above show.
  ASSERT_EQ(calls.alerts.size(), 2u);
  EXPECT_EQ(calls.alerts[0], "Reset could not fully clear the key");
  EXPECT_EQ(calls.alerts[1], "Reset — relaunch to finish");
  EXPECT_EQ(host.lastSnack(), "Restart Quarn yourself.");
}

// The state is destroyed inside the dialog step, before that step returns its result, so the rest
// of the flow runs without a screen. Whatever it still needs must not be reached through the
// state.
TEST_F(DeletionFixture, AFullResetFinishesWhenTheScreenGoesMidway) {
  connectWithState();
  fillPreferences();
  answer("restart_backend", Json{{"event", "restart_unavailable"}, {"error", "later"}});
  // The screen is closed while the dialog reports.
  deleteProfile(*state, steps(fullReset(true, true), [this]() { state.reset(); }, std::string("locked")));
  settle();
  // The store and the preferences outlive the screen. Stopping halfway would leave this device
  // with an identity and settings whose data is already deleted.
  EXPECT_FALSE(store->identityHash().has_value());
  EXPECT_EQ(calls.keyClears, 1);
  EXPECT_EQ(calls.meshStops, 1);
  // The restart is still requested, and just once, though its refusal has nowhere to be shown.
  EXPECT_EQ(count("restart_backend"), 1u);
  expectWiped();
  EXPECT_TRUE(calls.alerts.empty()) << "dialogs need the screen";
  EXPECT_TRUE(host.snacks.empty());
}

TEST(ClearContentPreferences, RemovesWhatItCanAndSaysWhenAWriteFails) {
  MemoryPreferences prefs;
  prefs.setBool("setup_complete", true);
  prefs.setString("nomadnet_bookmarks_x", "[]");
  prefs.setString("theme_mode", "dark");
  // Set after the three keys are in place, so that the removal and not the setup meets the failing
  // writes.
  prefs.failWrites = true;
  // The map keeps the removal even when it cannot be stored.
  EXPECT_FALSE(clearContentPreferences(prefs));
  EXPECT_FALSE(prefs.contains("theme_mode"));
  prefs.failWrites = false;
  prefs.setBool("emergency_sos_enabled", true);
  EXPECT_TRUE(clearContentPreferences(prefs));
  // An empty list covers both calls: the first removed its three keys despite the failure, and the
  // second removed emergency_sos_enabled.
  EXPECT_TRUE(prefs.keys().empty());
}

// ---------------------------------------------------------------- about

class AboutFixture : public SettingsFixture {
protected:
  std::vector<std::int64_t> checkedBuilds;
  std::vector<UpdateInfo> offered;
  std::vector<std::string> opened;
  // What the storeEnabled hook answers; false plays a failed write.
  bool storeOk = true;

  // answer is what the update check returns and accept is the user's choice in the offer. The
  // check, offer and download hooks record their arguments before returning, so a test can see how
  // far the flow went.
  AboutHooks hooks(UpdateService::Check answer, bool accept) {
    return AboutHooks{
        .storeEnabled = [this](bool) { return storeOk; },
        .check =
            [this, answer](std::int64_t build) {
              checkedBuilds.push_back(build);
              return [](UpdateService::Check a) -> Task<UpdateService::Check> { co_return a; }(answer);
            },
        .offer =
            [this, accept](std::string, UpdateInfo update) {
              offered.push_back(update);
              return [](bool a) -> Task<std::optional<bool>> { co_return a; }(accept);
            },
        .openDownload =
            [this](std::string link) {
              opened.push_back(link);
              return []() -> Task<void> { co_return; }();
            },
    };
  }
};

TEST_F(AboutFixture, ManualCheckOutcomes) {
  makeStore();
  makeState();
  state->_appVersion = "1.4.0";
  state->_appBuild = "27";
  const UpdateInfo newer{"1.5.0", 28, "https://quarn.example/download", std::nullopt};
  struct Case {
    const char* name;
    bool reached, offered, accept;
    std::string snack;
    std::size_t offers, opens;
  };
  // The download opens only after an accepted offer, and an offer takes the place of a snack, so
  // the last two rows expect no text. accept is true even in the rows without an offer, where a
  // download opened by mistake would show up in the count.
  const Case cases[] = {
      {"unreachable", false, false, true, "Couldn't check for updates — try again later.", 0, 0},
      {"nothing newer", true, false, true, "No newer version found.", 0, 0},
      {"declined", true, true, false, "", 1, 0},
      {"accepted", true, true, true, "", 1, 1},
  };
  for (const auto& c : cases) {
    host.snacks.clear();
    offered.clear();
    opened.clear();
    UpdateService::Check answer;
    answer.reached = c.reached;
    if (c.offered) answer.update = newer;
    // The host counts rebuilds over the whole test, so each row is measured from its own start.
    const int rebuilds = host.rebuilds;
    checkForUpdatesNow(*state, hooks(answer, c.accept));
    runFor(20);
    EXPECT_GE(host.rebuilds, rebuilds + 2) << c.name << ": \"Checking…\" shown, then the button again";
    EXPECT_FALSE(state->_checkingForUpdates) << c.name;
    EXPECT_EQ(host.lastSnack(), c.snack) << c.name;
    EXPECT_EQ(offered.size(), c.offers) << c.name;
    EXPECT_EQ(opened.size(), c.opens) << c.name;
  }
  // The build text "27" has to reach the check as a number.
  EXPECT_EQ(checkedBuilds.back(), 27);

  // Without a whole build number nothing is asked.
  state->_appBuild = "27b";
  // The scripted answer offers a newer version, so an unchanged count together with the snack
  // shows that "27b" was not cut to 27 and asked about.
  const auto asked = checkedBuilds.size();
  UpdateService::Check offer;
  offer.reached = true;
  offer.update = newer;
  checkForUpdatesNow(*state, hooks(offer, true));
  runFor(20);
  EXPECT_EQ(checkedBuilds.size(), asked);
  EXPECT_EQ(host.lastSnack(), "No newer version found.");
}

TEST_F(AboutFixture, SwitchMovesOnlyOnceStoredAndTexts) {
  makeStore();
  makeState();
  // While the write fails the switch has to stay on, or the screen would disagree with what is
  // stored. Nothing settles in between, so the switch must be in its final position when the call
  // returns.
  storeOk = false;
  setUpdateCheckEnabled(*state, false, hooks({}, false));
  EXPECT_TRUE(state->_updateCheckEnabled);
  storeOk = true;
  setUpdateCheckEnabled(*state, false, hooks({}, false));
  EXPECT_FALSE(state->_updateCheckEnabled);

  EXPECT_EQ(updateCheckSubtitle(false, "quarn.example"),
            "Off. Quarn will not contact quarn.example, and will not tell you when a new version is released.");
  // Searching backwards from position 0 can match only at the start, so this checks the opening
  // words and leaves the rest of the sentence free.
  EXPECT_EQ(updateCheckSubtitle(true, "quarn.example").rfind("Asks quarn.example once a day", 0), 0u);
  EXPECT_EQ(licenceVersionText("", "27"), "");
  // The plus sign stays when the build is missing, whereas a missing version leaves nothing at
  // all, even with a build.
  EXPECT_EQ(licenceVersionText("1.4.0", ""), "1.4.0+");
  EXPECT_EQ(licenceVersionText("1.4.0", "27"), "1.4.0+27");
}

} // namespace
} // namespace quarn::test
