// The radio parameters controller: its advisory check (exact sentences and
// which steps run), the parameter map with its clearing rules, presets,
// loading, and that every change reaches listeners once per operation.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/radio_params_controller.hpp"

namespace quarn {
namespace {

// The text of each input field for one case. A case names only the fields it needs and the rest
// keep these defaults. Designated initialisers must follow the order of declaration, so moving a
// member here breaks the cases that use it.
struct Typed {
  std::string region = "us";
  std::string frequency{};
  std::string bandwidth{};
  std::string txpower{};
  std::string airtimeShort{};
  std::string airtimeLong{};
  std::string callsign{};
  std::string interval{};
};

// Puts a controller into the typed state. load must come first: it sets every field, and those
// missing from the config go back to their starting values, so it would wipe text entered before
// it. Spreading factor and coding rate therefore stand at 8 and 5 afterwards.
void fill(RadioParamsController& c, const Typed& t) {
  Json config = Json::object();
  config["region"] = t.region;
  c.load(config);
  c.frequency.setText(t.frequency);
  c.bandwidth.setText(t.bandwidth);
  c.txPower.setText(t.txpower);
  c.airtimeShort.setText(t.airtimeShort);
  c.airtimeLong.setText(t.airtimeLong);
  c.idCallsign.setText(t.callsign);
  c.idInterval.setText(t.interval);
}

// Flattens the issues to "field: message" and keeps their order, so a comparison checks which
// field is blamed and the order of the steps too.
std::vector<std::string> issueTexts(const RadioParamsController& c) {
  std::vector<std::string> out;
  for (const auto& issue : c.validate()) out.push_back(issue.toString());
  return out;
}

const std::string kFrequencyRange = "frequency: Frequency must be a whole number of Hz between 137 MHz and 3 GHz.";
const std::string kPowerRange = "txpower: TX power must be a whole number of dBm between 0 and 37.";
// Has no field prefix, because the issue is attached to whichever of the two fields is empty; the
// cases add it.
const std::string kPair = "The ID beacon needs both a callsign and an interval, or neither.";
const std::string kInterval = "id_interval: The beacon interval is a whole number of seconds, from 1 to 86400.";
const std::string kCallsignLength = "id_callsign: The ID callsign must be 32 bytes or fewer.";

// The band, power cap and duty cycle checks run only if frequency and power passed their own range
// checks. The beacon steps run regardless, as the last case shows.
TEST(RadioParamsController, ValidateFindsExactlyTheseIssues) {
  struct Case {
    const char* what;
    Typed typed;
    // The full list in order; an empty one means that the check must find nothing.
    std::vector<std::string> issues;
  };
  const std::string threeByte = "€€€€€€€€€€€"; // 11 characters, 33 bytes
  // Traces worth knowing: 868650000 lies between the sub-bands ending at 868.6 and starting at
  // 868.7 MHz, so it is refused, but the message gives the whole 863–870 range. 868000000 belongs
  // to two sub-bands and the first is named, hence "863–868 MHz". Caps are exceeded only when the
  // value is greater: a limit of 1 passes a 1 % duty cycle and 1.5 does not. A limit of 0 means
  // none and is not compared. Interval "0" without a callsign breaks two rules and yields two
  // issues.
  const Case cases[] = {
      {"empty fields are skipped", {}, {}},
      {"inside the US band", {.frequency = "915000000", .txpower = "17"}, {}},
      {"outside Japan's band",
       {.region = "jp", .frequency = "915000000", .txpower = "17"},
       {"frequency: 915 MHz is outside the Japan (920 MHz) band (920.6–923.4 MHz). Choose a frequency inside it, "
        "or set the region to Custom for licensed operation."}},
      {"outside Europe's band",
       {.region = "eu", .frequency = "915000000"},
       {"frequency: 915 MHz is outside the Europe (868 MHz) band (863–870 MHz). Choose a frequency inside it, or "
        "set the region to Custom for licensed operation."}},
      {"a gap reports the whole range",
       {.region = "eu", .frequency = "868650000"},
       {"frequency: 868.65 MHz is outside the Europe (868 MHz) band (863–870 MHz). Choose a frequency inside it, "
        "or set the region to Custom for licensed operation."}},
      {"not a number skips the region", {.region = "jp", .frequency = "abc", .txpower = "17"}, {kFrequencyRange}},
      {"power out of range skips the region",
       {.region = "jp", .frequency = "915000000", .txpower = "40"},
       {kPowerRange}},
      {"signed whole numbers parse", {.frequency = "+915000000", .txpower = "-1"}, {kPowerRange}},
      {"bandwidth bounds",
       {.bandwidth = "7799"},
       {"bandwidth: Bandwidth must be a whole number of Hz between 7.8 kHz and 1625 kHz."}},
      {"bandwidth upper bound holds", {.bandwidth = "1625000"}, {}},
      {"frequency bounds", {.region = "custom", .frequency = "3000000001"}, {kFrequencyRange}},
      {"airtime percentages",
       {.airtimeShort = "100.5", .airtimeLong = "x"},
       {"airtime_limit_short: Airtime limits are a percentage from 0 (no limit) to 100.",
        "airtime_limit_long: Airtime limits are a percentage from 0 (no limit) to 100."}},
      {"power over the sub-band cap",
       {.region = "eu", .frequency = "868000000", .txpower = "20"},
       {"txpower: 20 dBm exceeds the 14 dBm limit for 863–868 MHz in Europe (868 MHz)."}},
      {"22 dBm allowed at 869.4", {.region = "eu", .frequency = "869400000", .txpower = "22"}, {}},
      {"23 dBm at 869.4",
       {.region = "eu", .frequency = "869400000", .txpower = "23"},
       {"txpower: 23 dBm exceeds the 22 dBm limit for 869.4–869.65 MHz in Europe (868 MHz)."}},
      {"duty cycle 0.1",
       {.region = "eu", .frequency = "868700000", .airtimeLong = "1"},
       {"airtime_limit_long: A long-term airtime limit of 1 % exceeds the 0.1 % duty cycle for 868.7–869.2 MHz "
        "in Europe (868 MHz)."}},
      {"a limit of 0 is no limit", {.region = "eu", .frequency = "868700000", .airtimeLong = "0"}, {}},
      {"a limit equal to the duty cycle", {.region = "eu", .frequency = "868000000", .airtimeLong = "1"}, {}},
      {"1.5 over a 1 % duty cycle",
       {.region = "eu", .frequency = "868000000", .airtimeLong = "1.5"},
       {"airtime_limit_long: A long-term airtime limit of 1.5 % exceeds the 1 % duty cycle for 863–868 MHz in "
        "Europe (868 MHz)."}},
      {"power and duty cycle together",
       {.region = "uk", .frequency = "868000000", .txpower = "15", .airtimeLong = "2"},
       {"txpower: 15 dBm exceeds the 14 dBm limit for 863–868 MHz in United Kingdom (868 MHz).",
        "airtime_limit_long: A long-term airtime limit of 2 % exceeds the 1 % duty cycle for 863–868 MHz in United "
        "Kingdom (868 MHz)."}},
      {"custom is never checked against a band",
       {.region = "custom", .frequency = "2400000000", .txpower = "37", .airtimeLong = "100"},
       {}},
      {"an unknown region has no rule", {.region = "mars", .frequency = "433000000"}, {}},
      {"callsign without interval", {.callsign = "N0CALL"}, {std::string("id_interval: ") + kPair}},
      {"interval without callsign", {.interval = "600"}, {std::string("id_callsign: ") + kPair}},
      {"interval 0", {.callsign = "N0CALL", .interval = "0"}, {kInterval}},
      {"interval 1", {.callsign = "N0CALL", .interval = "1"}, {}},
      {"interval 86400", {.callsign = "N0CALL", .interval = "86400"}, {}},
      {"interval 86401", {.callsign = "N0CALL", .interval = "86401"}, {kInterval}},
      {"32 ASCII bytes", {.callsign = std::string(32, 'A'), .interval = "60"}, {}},
      {"33 ASCII bytes", {.callsign = std::string(33, 'A'), .interval = "60"}, {kCallsignLength}},
      {"11 three-byte characters", {.callsign = threeByte, .interval = "60"}, {kCallsignLength}},
      {"beacon steps run after earlier findings",
       {.frequency = "abc", .interval = "0"},
       {kFrequencyRange, std::string("id_callsign: ") + kPair, kInterval}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new controller per case, so nothing typed earlier can leak into the next one.
    RadioParamsController controller;
    fill(controller, c.typed);
    EXPECT_EQ(issueTexts(controller), c.issues);
  }
}

// A new controller is already usable: it has a region with a rule, and its empty fields raise no
// issue.
TEST(RadioParamsController, StartsOnTheFallbackRegion) {
  RadioParamsController c;
  const Json expected = Json::parse(R"({"region":"us","frequency":"","bandwidth":"","txpower":"",
      "spreadingfactor":"8","codingrate":"5","airtime_limit_short":"","airtime_limit_long":"",
      "id_callsign":"","id_interval":""})");
  EXPECT_EQ(c.values().dump(), expected.dump()); // key order included
  EXPECT_TRUE(c.validate().empty());
  // rule() returns a pointer, so it is checked before the id is read.
  ASSERT_NE(c.rule(), nullptr);
  EXPECT_EQ(c.rule()->id, "us");
}

// The map leaves out empty fields, which alone could not tell the radio that a setting was
// removed. The baseline, the configuration in force before, shows which removals have to be sent
// explicitly.
TEST(RadioParamsController, ParamsClearWhatTheBaselineHad) {
  struct Case {
    const char* what;
    Typed typed;
    // Null stands for no baseline; then there is nothing to clear.
    Json baseline;
    const char* expected;
  };
  const Json withLimitAndBeacon = Json::parse(R"({"airtime_limit_long":"1","id_callsign":"N0CALL","id_interval":""})");
  // Here the callsign is already empty and only the interval is set, which still counts as a
  // beacon to switch off.
  const Json withInterval = Json::parse(R"({"id_callsign":"","id_interval":"600"})");
  // Clearing works differently per field. A long limit of "1" in the baseline and nothing typed
  // now gives "0", while the short limit, absent from the baseline, is left out. The beacon is
  // cleared by an empty id_callsign with no id_interval beside it. A callsign alone is sent with
  // an empty interval although validate() reports that pair, so the map does not depend on the
  // check.
  const Case cases[] = {
      {"nothing typed, no baseline", {}, nullptr, R"({"spreadingfactor":"8","codingrate":"5"})"},
      {"numbers are trimmed and empty ones left out",
       {.frequency = " 868000000 ", .txpower = "14"},
       nullptr,
       R"({"frequency":"868000000","txpower":"14","spreadingfactor":"8","codingrate":"5"})"},
      {"an emptied limit the baseline had is sent as 0, and the beacon switched off",
       {},
       withLimitAndBeacon,
       R"({"spreadingfactor":"8","codingrate":"5","airtime_limit_long":"0","id_callsign":""})"},
      {"an interval alone in the baseline also switches the beacon off",
       {},
       withInterval,
       R"({"spreadingfactor":"8","codingrate":"5","id_callsign":""})"},
      {"a callsign alone sends both",
       {.callsign = "N0CALL"},
       nullptr,
       R"({"spreadingfactor":"8","codingrate":"5","id_callsign":"N0CALL","id_interval":""})"},
      {"limits typed are sent",
       {.airtimeShort = "5", .airtimeLong = "1", .callsign = "N0CALL", .interval = "600"},
       withLimitAndBeacon,
       R"({"spreadingfactor":"8","codingrate":"5","airtime_limit_short":"5","airtime_limit_long":"1",
           "id_callsign":"N0CALL","id_interval":"600"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RadioParamsController controller;
    fill(controller, c.typed);
    // Compared as text, so the order of the keys is part of what is expected.
    EXPECT_EQ(controller.params(c.baseline).dump(), Json::parse(c.expected).dump());
    // The region only guides the form and its checks; it is not a radio parameter and stays out of
    // the map.
    EXPECT_FALSE(controller.params(c.baseline).contains("region"));
  }
}

TEST(RadioParamsController, PresetsFillNumbersButKeepTheBeacon) {
  RadioParamsController c;
  // The short limit is filled in because the "eu" preset has none, which later shows that the
  // preset empties it.
  fill(c, {.frequency = "433000000", .txpower = "5", .airtimeShort = "3", .callsign = "N0CALL", .interval = "60"});
  // Moved away from the default 8, otherwise the preset's own 8 would prove nothing.
  c.setSpreadingFactor("12");
  int notified = 0;
  // Added after the fields are filled, so the count starts with the first preset.
  auto sub = c.addListener([&] { ++notified; });

  const Json before = c.values();
  // "custom" has no entry among the presets, so only the region changes and the numbers already
  // typed stay.
  c.applyPreset("custom");
  Json expected = before;
  expected["region"] = "custom";
  EXPECT_EQ(c.values(), expected);
  // One notice for the whole operation.
  EXPECT_EQ(notified, 1);

  // Overwrites five radio numbers, turns the long limit of 1.0 into "1" and clears the short "3";
  // the beacon fields are not touched.
  c.applyPreset("eu");
  EXPECT_EQ(c.values().dump(), Json::parse(R"({"region":"eu","frequency":"868000000","bandwidth":"125000",
      "txpower":"14","spreadingfactor":"8","codingrate":"5","airtime_limit_short":"","airtime_limit_long":"1",
      "id_callsign":"N0CALL","id_interval":"60"})")
                                   .dump());
  // The preset sits right on its limits, 14 dBm under a cap of 14 and 1 % under a duty cycle of 1
  // %, and equality is allowed.
  EXPECT_TRUE(c.validate().empty());
}

TEST(RadioParamsController, LoadReadsTheBackEndsConfiguration) {
  RadioParamsController c;
  int notified = 0;
  auto sub = c.addListener([&] { ++notified; });
  // Numbers and text both end up as text. Null falls back to the starting value of its field: "5"
  // for the coding rate, empty for the callsign.
  c.load(Json::parse(R"({"region":"eu","frequency":868100000,"bandwidth":"125000","txpower":14,
      "spreadingfactor":9,"codingrate":null,"airtime_limit_short":0.5,"airtime_limit_long":1.0,
      "id_callsign":null,"id_interval":600})"));
  EXPECT_EQ(c.values().dump(), Json::parse(R"({"region":"eu","frequency":"868100000","bandwidth":"125000",
      "txpower":"14","spreadingfactor":"9","codingrate":"5","airtime_limit_short":"0.5",
      "airtime_limit_long":"1","id_callsign":"","id_interval":"600"})")
                                   .dump());
  // Only a lower bound: loading may notify for single fields as well.
  EXPECT_GE(notified, 1);

  // An empty object is a valid configuration and takes everything back to the start, with no trace
  // of the earlier load.
  c.load(Json::object());
  EXPECT_EQ(c.values(), RadioParamsController().values());

  // A region of the wrong type is not turned into text as the numbers are; it throws.
  EXPECT_THROW(c.load(Json::parse(R"({"region":7})")), JsonTypeError);
}

TEST(RadioParamsController, SettersAndResetNotifyOnlyOnChange) {
  RadioParamsController c;
  int notified = 0;
  auto sub = c.addListener([&] { ++notified; });
  // Both values equal the defaults, so these two calls must stay silent.
  c.setSpreadingFactor("8");
  c.setCodingRate("5");
  EXPECT_EQ(notified, 0);
  c.setSpreadingFactor("6"); // kept even though no menu entry shows it
  c.frequency.setText("915000000");
  // One notice from the setter and one from the text field, whose edits are passed on to the
  // controller's listeners.
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(c.params()["spreadingfactor"], "6");

  // Fills frequency, bandwidth and power; this preset has no airtime limit, which is why reset
  // finds three fields to empty.
  c.applyPreset("jp");
  // Drops the notices caused by the preset, so that only those of reset are counted.
  notified = 0;
  c.reset();
  EXPECT_EQ(notified, 1 + 3); // the three filled fields each, then once for the whole
  EXPECT_EQ(c.values(), RadioParamsController().values());

  c.dispose();
  c.frequency.setText("1");
  // Still the four from reset: after dispose an edit to a field no longer reaches the listener.
  EXPECT_EQ(notified, 4);
}

TEST(RadioParamsController, LimitTextAndMegahertz) {
  // Only zeros behind the decimal point are dropped, so 10 stays "10" while "0.10" becomes "0.1".
  // Text that is not a number is returned as it is, and null gives an empty field.
  const std::pair<Json, std::string> limits[] = {
      {nullptr, ""}, {1.0, "1"}, {0.5, "0.5"}, {10, "10"}, {"1.0", "1"}, {"0.10", "0.1"}, {"abc", "abc"}, {true, "true"},
  };
  for (const auto& [value, text] : limits) EXPECT_EQ(RadioParamsController::_limitText(value), text) << value;

  // Hertz divided by a million without trailing zeros, the form used in the sentences of the
  // check: 869650000 gives "869.65" and 915000000 gives "915".
  const std::pair<std::int64_t, std::string> mhz[] = {
      {869650000, "869.65"}, {869400000, "869.4"}, {915000000, "915"}, {920600000, "920.6"}, {868100000, "868.1"},
  };
  for (const auto& [hz, text] : mhz) EXPECT_EQ(RadioParamsController::_mhz(hz), text) << hz;
}

} // namespace
} // namespace quarn
