// The pending-changes notice and the connections list's wording: sentences
// by reason code, titles, tones and the action; the status line, chips and
// background texts of a card; the permanent connection; the restart latch.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/connections_list.hpp"
#include "lib/screens/connections/logic/pending_notice.hpp"

namespace quarn::test {
namespace {

// Pins the exact wording and decisions behind the connections screen, without a display. Pending
// entries built here go through PendingConnectionsNotice, first one sentence at a time and then as
// a whole notice with title, tone, icon and action. Status maps go through connectionRows, and the
// resulting rows feed the status, chip, permanence and re-pairing helpers. The restart latch is
// stepped through by hand, where the order of calls is what matters. An absent name or reason
// leaves its key out of the entry, which differs from an empty string.
Json entry(std::optional<std::string> name, std::optional<std::string> reason) {
  Json e = Json::object();
  if (name) e["name"] = *name;
  if (reason) e["reason"] = *reason;
  return e;
}

// The code is matched as a prefix: "retune_failed:frequency" reads like "retune_failed", and
// "unknown_setting_txpower" falls under the unknown settings. A code that matches nothing, or no
// code at all, gets the "not been applied yet" sentence. A missing or empty name becomes "A
// connection", while pass_failed speaks of the apply as a whole and leaves the name out.
TEST(PendingNotice, SentencesFollowTheCodeTableInOrder) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> reason;
    const char* sentence;
  };
  const std::vector<Case> cases{
      {"Radio", "pass_failed", "The last apply did not finish \u2014 click Apply changes."},
      {"Radio", "quiesced", "Radio applies as soon as the mesh session is active again."},
      {"Radio", "attach_failed", "Radio could not be started \u2014 check it is on and paired, then Apply changes."},
      {"Radio", "detach_failed", "Radio could not be stopped \u2014 try Apply changes again."},
      {"Radio", "retune_failed", "Radio would not take its new settings \u2014 try Apply changes again."},
      {"Radio", "retune_failed:frequency", "Radio would not take its new settings \u2014 try Apply changes again."},
      {"Radio", "deferred", "Radio has not been applied yet \u2014 click Apply changes."},
      {"Radio", "stanza_not_found", "Radio has not been applied yet \u2014 click Apply changes."},
      {"Radio", "unknown_setting_txpower", "Radio can only be changed by fully closing and reopening Quarn."},
      {"Radio", "no_attach_recipe", "Radio can only be changed by fully closing and reopening Quarn."},
      {"Radio", "no_teardown_recipe", "Radio can only be changed by fully closing and reopening Quarn."},
      {"Radio", "something_new", "Radio has not been applied yet \u2014 click Apply changes."},
      {"Radio", std::nullopt, "Radio has not been applied yet \u2014 click Apply changes."},
      // A code must match from its first character.
      {"Radio", "x_retune_failed", "Radio has not been applied yet \u2014 click Apply changes."},
      {std::nullopt, "deferred", "A connection has not been applied yet \u2014 click Apply changes."},
      {"", "quiesced", "A connection applies as soon as the mesh session is active again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PendingConnectionsNotice::sentenceFor(entry(c.name, c.reason)), c.sentence)
        << c.reason.value_or("(none)");
  }
}

TEST(PendingNotice, TitlesTonesAndActionOverTheWholeList) {
  using C = PendingNoticeContent;
  // With nothing pending and no apply under way, the result equals a default-built content.
  EXPECT_EQ(PendingConnectionsNotice::content({}, false, true), C{});
  // The second argument alone is enough to show a notice: even with an empty list it reports
  // progress, in the info tone and without an action.
  EXPECT_EQ(PendingConnectionsNotice::content({}, true, true),
            (C{true, "Still applying your connection changes\u2026", "", PendingNoticeTone::info,
               PendingNoticeIcon::sync, false}));

  // The body spells out the first three entries and counts the rest: five entries give A, B and C,
  // then 5 - 3 = 2 more. The title still counts all five.
  const std::vector<Json> five{entry("A", "deferred"), entry("B", "deferred"), entry("C", "attach_failed"),
                               entry("D", "deferred"), entry("E", "deferred")};
  const C many = PendingConnectionsNotice::content(five, false, true);
  EXPECT_EQ(many.title, "5 connections are not applied yet");
  EXPECT_EQ(many.body, "A has not been applied yet \u2014 click Apply changes. B has not been applied yet \u2014 click "
                       "Apply changes. C could not be started \u2014 check it is on and paired, then Apply changes. "
                       "And 2 more.");
  EXPECT_TRUE(many.showsAction);
  EXPECT_EQ(many.tone, PendingNoticeTone::warning);

  // Both entries yield the same sentence, which is shown once. No single connection is at fault,
  // so the title speaks of the apply instead of a count.
  const C passOnly = PendingConnectionsNotice::content({entry("A", "pass_failed"), entry("B", "pass_failed")}, false, true);
  EXPECT_EQ(passOnly, (C{true, "The last apply did not finish", "The last apply did not finish \u2014 click Apply changes.",
                         PendingNoticeTone::warning, PendingNoticeIcon::warning, true}));

  // pass_failed is not a connection, so two entries count as one in the title, though the body
  // keeps both sentences.
  const C one = PendingConnectionsNotice::content({entry("A", "deferred"), entry("B", "pass_failed")}, false, true);
  EXPECT_EQ(one.title, "One connection is not applied yet");
  EXPECT_EQ(one.body,
            "A has not been applied yet \u2014 click Apply changes. The last apply did not finish \u2014 click Apply changes.");

  // When every entry is merely waiting for the mesh session, there is nothing to click: the tone
  // drops to info and the action goes away.
  const C quiet = PendingConnectionsNotice::content({entry("A", "quiesced"), entry("B", "quiesced")}, false, true);
  EXPECT_EQ(quiet.tone, PendingNoticeTone::info);
  EXPECT_EQ(quiet.icon, PendingNoticeIcon::pauseCircle);
  EXPECT_FALSE(quiet.showsAction);

  // These four reasons can only be settled by closing and reopening the program, so the notice
  // warns but offers no apply button.
  const std::vector<Json> relaunch{entry("A", "unknown_setting"), entry("B", "unknown_setting_speed"),
                                   entry("C", "no_attach_recipe"), entry("D", "no_teardown_recipe")};
  const C closed = PendingConnectionsNotice::content(relaunch, false, true);
  EXPECT_EQ(closed.tone, PendingNoticeTone::warning);
  EXPECT_FALSE(closed.showsAction);
  // One entry that an apply can settle is enough to bring the action back for the whole list.
  std::vector<Json> plusDeferred = relaunch;
  plusDeferred.push_back(entry("E", "deferred"));
  EXPECT_TRUE(PendingConnectionsNotice::content(plusDeferred, false, true).showsAction);
  // The caller's apply is running: never an action.
  EXPECT_FALSE(PendingConnectionsNotice::content(plusDeferred, false, false).showsAction);
  // The same entry offered the action above when the third argument was true; false withdraws it
  // whatever the reasons are.
  EXPECT_FALSE(PendingConnectionsNotice::content({entry("A", "pass_failed")}, false, false).showsAction);
}

Json status(Json interfaces) {
  Json s = Json::object();
  s["interfaces"] = std::move(interfaces);
  return s;
}

// Five of the six entries survive: the bare string is dropped, so the later rows move up and
// "Radio" is rows[3], "Zero" is rows[4]. A missing name reads as "Unknown".
TEST(ConnectionsList, RowsAreReadLenientlyAndWordedByState) {
  const Json list = Json::parse(R"([
    {"name":"Local","type":"AutoInterface","online":true,"peers":1},
    {"name":"Local 2","type":"AutoInterface","online":true,"peers":2.7},
    {"type":"TCPClientInterface","online":true},
    "not a map",
    {"name":"Radio","type":"RNodeInterface","online":false,"port":"tcp://127.0.0.1","bitrate_str":"1.2 kbps"},
    {"name":"Zero","type":"AutoInterface","online":"yes"}
  ])");
  const auto rows = connectionRows(status(list));
  // This has to be an ASSERT, since the checks below index up to rows[4].
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].name, "Unknown");
  EXPECT_FALSE(rows[4].online); // only the boolean true counts

  using S = ConnectionStatus;
  EXPECT_EQ(connectionStatus(rows[0], true, false), (S{"Active \u00b7 1 peer nearby", StatusDotWord::online}));
  // The peer count 2.7 is cut down to 2, and the noun follows the number: "1 peer" above, "2
  // peers" here.
  EXPECT_EQ(connectionStatus(rows[1], true, false), (S{"Active \u00b7 2 peers nearby", StatusDotWord::online}));
  EXPECT_EQ(connectionStatus(rows[2], true, false), (S{"Connected \u00b7 Unknown", StatusDotWord::online}));
  EXPECT_EQ(connectionStatus(rows[3], true, false), (S{"Not connected", StatusDotWord::quiet}));
  // For the same offline row, the last argument turns "Not connected" into "Radio not paired". On
  // the next line a false second argument overrides both with "Off".
  EXPECT_EQ(connectionStatus(rows[3], true, true), (S{"Radio not paired", StatusDotWord::quiet}));
  EXPECT_EQ(connectionStatus(rows[3], false, true), (S{"Off", StatusDotWord::off}));

  // Three "AutoInterface" rows: none is permanent; one alone is.
  EXPECT_EQ(permanentConnection(rows), std::nullopt);
  EXPECT_EQ(permanentConnection(connectionRows(status(Json::parse(R"([{"name":"L","type":"AutoInterface"},
    {"name":"T","type":"TCPClientInterface"}])")))),
            "L");
  // A status without the interfaces key, and one where the key holds a string, both read as an
  // empty list and raise no error.
  EXPECT_TRUE(connectionRows(Json::object()).empty());
  EXPECT_TRUE(connectionRows(status("nope")).empty());

  // Re-pairing needs all of: on, offline, a radio on the bridge, pairing asked for.
  EXPECT_TRUE(connectionNeedsRePairing(rows[3], true, true));
  EXPECT_FALSE(connectionNeedsRePairing(rows[3], true, false));
  EXPECT_FALSE(connectionNeedsRePairing(rows[3], false, true));
  // The copy differs from rows[3] in its port alone, so the port is what decides: a radio on a
  // serial device never asks for re-pairing here.
  ConnectionRow usb = rows[3];
  usb.port = "/dev/ttyUSB0";
  EXPECT_FALSE(connectionNeedsRePairing(usb, true, true));
}

TEST(ConnectionsList, ChipsVisualsAndBackgroundTexts) {
  ConnectionRow radio;
  radio.name = "Radio";
  radio.type = "RNodeInterface";
  // Dashes, "Unknown" and the empty string are placeholders for a bitrate, and none of them may
  // become a chip.
  for (const char* dull : {"\u2014", "-", "\u2013", "Unknown", ""}) {
    radio.bitrate = dull;
    EXPECT_EQ(connectionChips(radio, true), (std::vector<std::string>{"Long range", "Low bandwidth"})) << dull;
  }
  radio.bitrate = "1.2 kbps";
  EXPECT_EQ(connectionChips(radio, true), (std::vector<std::string>{"Long range", "Low bandwidth", "1.2 kbps"}));
  // A real bitrate is shown only when the second argument is true; the two fixed chips stay either
  // way.
  EXPECT_EQ(connectionChips(radio, false), (std::vector<std::string>{"Long range", "Low bandwidth"}));

  EXPECT_EQ(connectionVisual("BackboneInterface", "Hub").label, "Backbone (hosting)");
  EXPECT_EQ(connectionVisual("TCPServerInterface", "Hub").label, "TCP (hosting)");
  EXPECT_EQ(connectionVisual("TCPClientInterface", "Hub").label, "TCP");
  // I2P gets the general description and the muted accent. The accent is a pointer to a member of
  // QuarnTokens rather than a colour, so it can be read from the light or the dark set.
  EXPECT_EQ(connectionVisual("I2PInterface", "I2P").description, "A path your messages can travel.");
  EXPECT_EQ(connectionVisual("I2PInterface", "I2P").accent, &QuarnTokens::inkMuted);

  // "keep" and "release" are tested against the opposite flag, which shows that they ignore it.
  // For "auto" the flag picks the wording, and an unrecognised mode is treated as "auto".
  EXPECT_EQ(backgroundModeText("keep", false), "Stays connected");
  EXPECT_EQ(backgroundModeText("release", true), "Disconnects when idle");
  EXPECT_EQ(backgroundModeText("auto", true), "Automatic \u00b7 stays connected");
  EXPECT_EQ(backgroundModeText("other", false), "Automatic \u00b7 disconnects when idle");
  EXPECT_NE(backgroundOptions(true)[0].text, backgroundOptions(false)[0].text);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(backgroundSheetHint("Gate").rfind("What \"Gate\" does", 0), 0u);
}

// shouldLower needs three things: the latch is up, the reapply was clean, and its number is above
// the baseline taken when the latch rose. It only answers; lower() is what brings the latch down.
TEST(ConnectionsList, LatchFallsOnlyOnALaterCleanReapply) {
  RestartLatch latch;
  EXPECT_FALSE(latch.shouldLower(5, true)); // down stays down
  latch.raise(3);
  EXPECT_FALSE(latch.shouldLower(3, true)); // the reapply seen before the rise
  // Were the baseline to move to 4 here, the clean reapply 4 below would no longer be above it and
  // the latch would stay up.
  latch.raise(4);                           // a second change keeps the baseline
  EXPECT_EQ(latch.baseline(), 3);
  EXPECT_FALSE(latch.shouldLower(4, false)); // not clean
  EXPECT_TRUE(latch.shouldLower(4, true));
  latch.lower();
  EXPECT_FALSE(latch.up());
  // Once lowered, the next raise takes a fresh baseline, 4 instead of the old 3.
  latch.raise(4);
  EXPECT_EQ(latch.baseline(), 4);
}

} // namespace
} // namespace quarn::test
