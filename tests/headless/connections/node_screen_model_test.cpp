// What the node page reads out of an interface row: ages, percentages and
// limits, the status and identity lines, the power fallback, which rows get
// the settings panel, and a row kept on screen through a settings session.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/interface_status_model.hpp"
#include "lib/screens/connections/logic/node_screen_model.hpp"

namespace quarn::test {
namespace {

// A fixed clock in milliseconds, so the ages do not depend on when the test runs. Row times are in
// seconds, hence the division by 1000 further down.
constexpr std::int64_t kNow = 1'700'000'000'000;

// "<absent>" means that the row itself is missing, which differs from a row that is present and
// shows a dash. Tests rely on telling the two apart.
std::string rowValue(const NodeBodyView& v, const std::string& section, const std::string& label) {
  for (const auto& s : v.sections) {
    if (s.title != section) continue;
    for (const auto& r : s.rows) {
      if (r.label == label) return r.value;
    }
  }
  return "<absent>";
}

// The cases sit on the edges where the unit changes, and parts of a unit are dropped: 59 min 59 s
// is 3599 s and still reads "59 min ago", while exactly 24 hours becomes "1 d ago".
TEST(NodeScreenModel, AgesCountWholeUnitsAndTreatTheFutureAsNow) {
  const struct {
    double ago;
    std::string text;
  } cases[] = {{4.9, "just now"},          {5, "5 s ago"},           {59 * 60 + 59, "59 min ago"},
               {23 * 3600 + 59 * 60, "23 h ago"}, {24 * 3600, "1 d ago"}, {-30, "just now"}};
  for (const auto& c : cases) {
    // Built by subtracting the age from the clock, so -30 gives a time 30 seconds ahead, which has
    // to read as "just now" rather than as a negative age.
    const Json at = static_cast<double>(kNow) / 1000.0 - c.ago;
    EXPECT_EQ(formatAge(&at, kNow), c.text) << c.ago;
  }
  EXPECT_EQ(formatAge(nullptr, kNow), "\u2014");
  const Json text = "yesterday";
  // A valid number, but far beyond what a 64-bit integer holds, so it must be turned away before
  // any conversion to whole units.
  const Json huge = 1e300;
  EXPECT_EQ(formatAge(&text, kNow), "\u2014");
  EXPECT_EQ(formatAge(&huge, kNow), "\u2014");
}

// At most two decimals are kept and trailing zeros go: 33.333 gives "33.33 %" and 0.001 rounds to
// "0 %". Text holding a number is read like a number, other text gives a dash.
TEST(NodeScreenModel, PercentagesAndLimits) {
  const struct {
    Json value;
    std::string pct;
  } cases[] = {{12, "12 %"},     {12.0, "12 %"}, {12.5, "12.5 %"},  {33.333, "33.33 %"},
               {0.001, "0 %"},   {"7", "7 %"},   {"seven", "\u2014"}, {nullptr, "\u2014"}};
  for (const auto& c : cases) EXPECT_EQ(_pct(&c.value), c.pct) << c.value.dump();
  // A null pointer stands for a key the row does not have, unlike the JSON null in the table; both
  // give a dash.
  EXPECT_EQ(_pct(nullptr), "\u2014");
  // A missing limit has its own wording, since a dash would look like a reading that failed to
  // arrive.
  EXPECT_EQ(_limit(nullptr), "no limit");
  const Json ten = 10;
  EXPECT_EQ(_limit(&ten), "limit 10 %");
}

TEST(NodeScreenModel, StatusLinesFollowPresenceHandshakeAndSession) {
  const Json answered = {{"name", "r"}, {"online", true}, {"node", {{"detected", true}}}};
  const Json waiting = {{"name", "r"}, {"online", true}, {"node", {{"detected", false}}}};
  const Json down = {{"name", "r"}, {"online", false}};
  EXPECT_EQ(nodeBodyView(answered, kNow, false).statusText, "Online \u00b7 radio answered");
  EXPECT_EQ(nodeBodyView(waiting, kNow, false).statusText, "Online \u00b7 waiting for the radio");
  EXPECT_EQ(nodeBodyView(down, kNow, false).statusText, "Offline");
  // The row still says online and answered, but the session flag outranks both, in the text and in
  // the online field.
  const NodeBodyView session = nodeBodyView(answered, kNow, true);
  EXPECT_EQ(session.statusText, "Offline \u00b7 USB settings session");
  EXPECT_FALSE(session.online);
}

TEST(NodeScreenModel, IdentityLineAndReadingsFallBackToDashes) {
  const Json bare = {{"name", "r"}};
  NodeBodyView v = nodeBodyView(bare, kNow, false);
  EXPECT_EQ(v.identityLine, "No handshake yet");
  EXPECT_EQ(rowValue(v, "POWER", "Battery"), "Not reported by this radio");
  EXPECT_EQ(rowValue(v, "LINK", "RSSI"), "\u2014");
  // Quality is left out when there is no reading, while RSSI keeps its row with a dash.
  EXPECT_EQ(rowValue(v, "LINK", "Quality"), "<absent>");
  EXPECT_EQ(rowValue(v, "AIRTIME", "Last 7.5 s"), "\u2014 \u00b7 no limit");
  EXPECT_EQ(rowValue(v, "PACKETS", "Received"), "\u2014");

  // The port alone is enough for an identity line; the handshake text is for a row that has
  // neither.
  EXPECT_EQ(nodeBodyView(Json{{"port", "/dev/ttyUSB0"}}, kNow, false).identityLine, "/dev/ttyUSB0");

  // Both sources disagree on purpose. The telemetry's RSSI of -97 wins over the row's -101, while
  // SNR is missing from the telemetry and so comes from the row. Only the short airtime has a
  // limit, so the hourly line must read "no limit" instead of borrowing the 10.
  const Json full = {
      {"name", "r"},
      {"port", "/dev/ttyUSB0"},
      {"rssi", -101},
      {"snr", 2},
      {"node", {{"detected", true}, {"firmware", "1.74"}, {"platform", "esp32"}}},
      {"telemetry",
       {{"battery", {{"state", "unknown"}, {"percent", 40}}},
        {"temperature_c", 23.5},
        {"rssi", -97},
        {"quality", 4},
        {"airtime", {{"short", 12.5}, {"long", 3}}},
        {"airtime_limit", {{"short", 10}}},
        {"channel_load", {{"short", "7"}}},
        {"packets", {{"rx", 120}, {"tx", 33}}}}}};
  v = nodeBodyView(full, kNow, false);
  EXPECT_EQ(v.identityLine, "RNode firmware 1.74 \u00b7 ESP32 \u00b7 /dev/ttyUSB0");
  // An unknown battery state is no reading, so only the temperature stands.
  EXPECT_EQ(rowValue(v, "POWER", "Battery"), "<absent>");
  EXPECT_EQ(rowValue(v, "POWER", "Temperature"), "23.5 \u00b0C");
  EXPECT_EQ(rowValue(v, "LINK", "RSSI"), "-97 dBm");
  EXPECT_EQ(rowValue(v, "LINK", "SNR"), "2 dB"); // from the row when the radio did not say
  EXPECT_EQ(rowValue(v, "AIRTIME", "Last 7.5 s"), "12.5 % \u00b7 limit 10 %");
  EXPECT_EQ(rowValue(v, "AIRTIME", "Last hour"), "3 % \u00b7 no limit");
  EXPECT_EQ(rowValue(v, "AIRTIME", "Channel load, 7.5 s"), "7 %");
  EXPECT_EQ(rowValue(v, "PACKETS", "Sent"), "33");

  // Readings of the wrong kind count as not reported.
  v = nodeBodyView(Json{{"telemetry", "broken"}, {"node", 3}}, kNow, false);
  EXPECT_EQ(rowValue(v, "POWER", "Battery"), "Not reported by this radio");
  // Without a percentage the state stands alone, with no separator.
  EXPECT_EQ(batteryText(Json{{"state", "charging"}}), "charging");
  EXPECT_EQ(batteryText(Json{{"state", "discharging"}, {"percent", 85}}), "85% \u00b7 discharging");
}

// The type and the port must both fit: a network address, an empty port and a missing port each
// rule out an RNode, and a serial path does not help another type.
TEST(NodeScreenModel, OnlyARadioOnASerialPathGetsThePanel) {
  const struct {
    Json row;
    bool panel;
  } cases[] = {{{{"type", "RNodeInterface"}, {"port", "/dev/ttyUSB0"}}, true},
               {{{"type", "RNodeInterface"}, {"port", "tcp://rnode.local"}}, false},
               {{{"type", "RNodeInterface"}, {"port", ""}}, false},
               {{{"type", "RNodeInterface"}}, false},
               {{{"type", "SerialInterface"}, {"port", "/dev/ttyUSB1"}}, false}};
  for (const auto& c : cases) EXPECT_EQ(_settingsAvailable(c.row), c.panel) << c.row.dump();
}

// The state remembers the row it last found. When the row vanishes, that copy is returned only
// while a session is running on its port.
TEST(NodeScreenModel, ARowGoneDuringASessionStaysOfflineUntilTheSessionEnds) {
  NodeScreenState state("LoRa radio");
  const Json with = {{"interfaces", Json::array({{{"name", "LoRa radio"}, {"port", "/dev/ttyUSB0"}, {"online", true}}})}};
  // The list starts with a string, so the search by name has to step over entries that are not
  // objects.
  const Json without = {{"interfaces", Json::array({"not a map", {{"name", "Other"}}})}};
  ASSERT_TRUE(state.currentRow(&with));
  EXPECT_FALSE(state.currentRow(&without)) << "no session: the radio is gone";

  // The row has to be found before the session begins, so that there is a copy to keep.
  ASSERT_TRUE(state.currentRow(&with));
  EXPECT_TRUE(state.onSession(true, "/dev/ttyUSB0"));
  const auto kept = state.currentRow(&without);
  ASSERT_TRUE(kept);
  // The stored row said online; the kept copy is changed to offline because the radio is no longer
  // in the status.
  EXPECT_EQ((*kept)["online"], false);
  EXPECT_TRUE(state.sessionFlag(*kept));
  EXPECT_FALSE(state.onSession(false, "/dev/ttyUSB9")) << "another port's end changes nothing";
  EXPECT_TRUE(state.onSession(false, "/dev/ttyUSB0"));
  EXPECT_FALSE(state.currentRow(&without));

  // The bridge's local address never shows a USB session.
  state.onSession(true, "tcp://127.0.0.1");
  // The session is on exactly this port, so the flag is held back because of the address and not
  // because the ports differ.
  EXPECT_FALSE(state.sessionFlag(Json{{"port", "tcp://127.0.0.1"}}));
  EXPECT_FALSE(nodeInterfaceNamed(nullptr, "LoRa radio"));
}

} // namespace
} // namespace quarn::test
