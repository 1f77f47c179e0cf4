// The regional rules and presets: the values other parts depend on, the
// inclusive edges and the search order, and that every preset keeps its own
// region's rule.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/radio_regions.hpp"

namespace quarn {
namespace {

// What one region must hold in both tables. low and high are the outer edges over all its
// sub-bands, maxDbm is the cap where the preset's frequency lies, and the last three values are
// the preset's own.
struct RegionRow {
  const char* id;
  const char* label;
  std::int64_t low;
  std::int64_t high;
  int maxDbm;
  std::int64_t frequency;
  std::int64_t bandwidth;
  int txpower;
};

// The order matters, since the test walks the rules and presets in step with these rows. The
// custom region is left out because it has no preset. For "eu" and "uk" the cap is 14 at 868 MHz,
// although another of their sub-bands allows 22.
const RegionRow kRegions[] = {
    {"us", "United States (915 MHz)", 902000000, 928000000, 22, 915000000, 250000, 17},
    {"eu", "Europe (868 MHz)", 863000000, 870000000, 14, 868000000, 125000, 14},
    {"uk", "United Kingdom (868 MHz)", 863000000, 870000000, 14, 868000000, 125000, 14},
    {"au", "Australia (915 MHz)", 915000000, 928000000, 22, 915000000, 250000, 17},
    {"nz", "New Zealand (915 MHz)", 915000000, 928000000, 22, 917000000, 250000, 17},
    {"asia", "Asia (923 MHz)", 920000000, 925000000, 22, 923000000, 250000, 17},
    {"in", "India (865 MHz)", 865000000, 867000000, 22, 866000000, 125000, 17},
    {"jp", "Japan (920 MHz)", 920600000, 923400000, 13, 922000000, 125000, 13},
    {"kr", "South Korea (920 MHz)", 920900000, 923300000, 14, 922100000, 125000, 14},
};

TEST(RadioRegions, TablesHoldEveryRegionInMenuOrder) {
  // The sizes are checked fatally because the loop moves both iterators nine times without looking
  // for the end, and the tenth rule is read after it.
  ASSERT_EQ(radioRegionRules.size(), 10u);
  ASSERT_EQ(radioPresets.size(), 9u);
  auto rule = radioRegionRules.begin();
  auto preset = radioPresets.begin();
  for (const RegionRow& row : kRegions) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(rule->id, row.id);
    EXPECT_EQ(rule->label, row.label);
    EXPECT_TRUE(rule->enforced);
    EXPECT_FALSE(rule->note.empty());
    // The outer edges can come from different sub-bands: for "eu" 863 MHz is the low edge of the
    // first and 870 MHz the high edge of the last.
    EXPECT_EQ(rule->lowHz(), row.low);
    EXPECT_EQ(rule->highHz(), row.high);
    // The first sub-band carries the preset's frequency and the region's cap.
    ASSERT_NE(rule->subBandFor(row.frequency), nullptr);
    EXPECT_EQ(rule->subBandFor(row.frequency)->maxDbm, row.maxDbm);

    EXPECT_EQ(preset->id, row.id);
    const Json& p = preset->map;
    EXPECT_EQ(p["label"], row.label);
    EXPECT_EQ(p["frequency"], row.frequency);
    EXPECT_EQ(p["bandwidth"], row.bandwidth);
    EXPECT_EQ(p["spreadingfactor"], 8);
    EXPECT_EQ(p["codingrate"], 5);
    EXPECT_EQ(p["txpower"], row.txpower);
    EXPECT_FALSE(p.contains("airtime_limit_short"));
    // Converted to std::string because comparing two const char pointers would compare addresses,
    // not text.
    const bool european = std::string(row.id) == "eu" || std::string(row.id) == "uk";
    // The preset and the rule must agree here: both carry a long-term limit for the two European
    // regions and neither does for the rest.
    EXPECT_EQ(p.contains("airtime_limit_long"), european);
    EXPECT_EQ(rule->airtimeLimitLong.has_value(), european);
    if (european) {
      EXPECT_EQ(p["airtime_limit_long"], 1.0);
      EXPECT_EQ(rule->airtimeLimitLong, 1.0);
    }
    ++rule;
    ++preset;
  }
  // After nine steps the iterator stands on the last rule, the one without a preset.
  EXPECT_EQ(rule->id, "custom");
  EXPECT_EQ(rule->label, "Custom (licensed or unrestricted)");
  EXPECT_FALSE(rule->enforced);
  EXPECT_TRUE(rule->subBands.empty());
  // With no sub-bands there are no outer edges either, so both are empty rather than 0.
  EXPECT_FALSE(rule->lowHz());
  EXPECT_FALSE(rule->highHz());
  EXPECT_EQ(radioPresets.find("custom"), nullptr);
  EXPECT_EQ(radioRegionRules.find("mars"), nullptr);
  EXPECT_EQ(radioPresets.find("mars"), nullptr);
}

// The lookup takes the first sub-band that fits, so the order in the list decides the result where
// two of them touch.
TEST(RadioRegions, EuropeanSubBandsInSearchOrder) {
  for (const char* id : {"eu", "uk"}) {
    SCOPED_TRACE(id);
    const RadioRegionRule* rule = radioRegionRules.find(id);
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->subBands.size(), 5u);
    // Low edge, high edge, power cap and duty cycle in percent. The first two meet at 868 MHz;
    // between the others there are gaps, such as 868.6 to 868.7 MHz.
    const RadioSubBand expected[] = {{863000000, 868000000, 14, 1.0},
                                     {868000000, 868600000, 14, 1.0},
                                     {868700000, 869200000, 14, 0.1},
                                     {869400000, 869650000, 22, 10.0},
                                     {869700000, 870000000, 14, 1.0}};
    // The fixed bound relies on the fatal size check above.
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(rule->subBands[i].lowHz, expected[i].lowHz);
      EXPECT_EQ(rule->subBands[i].highHz, expected[i].highHz);
      EXPECT_EQ(rule->subBands[i].maxDbm, expected[i].maxDbm);
      EXPECT_EQ(rule->subBands[i].dutyCyclePercent, expected[i].dutyCyclePercent);
    }
  }
}

TEST(RadioRegions, SubBandLookupAtTheEdges) {
  struct Case {
    const char* region;
    std::int64_t hz;
    std::optional<std::int64_t> bandLow; // nothing: no sub-band
  };
  // Both edges belong to the sub-band: 870000000 is found, and 1 Hz more is not. One hertz above
  // the shared edge at 868000000 the second sub-band takes over.
  const Case cases[] = {
      {"eu", 868000000, 863000000}, // shared edge: the first band wins
      {"eu", 868000001, 868000000},
      {"eu", 868650000, std::nullopt}, // gap
      {"eu", 869300000, std::nullopt}, // gap
      {"eu", 869675000, std::nullopt}, // gap
      {"eu", 869650000, 869400000},
      {"eu", 870000000, 869700000},
      {"eu", 870000001, std::nullopt},
      {"au", 915000000, 915000000},
      {"au", 914999999, std::nullopt},
      {"au", 928000000, 915000000},
      {"custom", 915000000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.region) + " " + std::to_string(c.hz));
    // The result of find is used directly, so a region named in the table above must exist in the
    // rules; an unknown id would give a null pointer.
    const RadioSubBand* band = radioRegionRules.find(c.region)->subBandFor(c.hz);
    if (c.bandLow) {
      ASSERT_NE(band, nullptr);
      EXPECT_EQ(band->lowHz, *c.bandLow);
    } else {
      EXPECT_EQ(band, nullptr);
    }
  }
}

TEST(RadioRegions, EveryPresetKeepsItsRegionsRule) {
  // Goes through the presets themselves and not the rows above, so a preset added later is covered
  // without a change here.
  for (const RadioPreset& preset : radioPresets) {
    SCOPED_TRACE(preset.id);
    const RadioRegionRule* rule = radioRegionRules.find(preset.id);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->label, preset.map["label"]);
    const RadioSubBand* band = rule->subBandFor(preset.map["frequency"].get<std::int64_t>());
    // Also fails if a preset's frequency falls into a gap between sub-bands.
    ASSERT_NE(band, nullptr);
    EXPECT_LE(preset.map["txpower"].get<int>(), band->maxDbm);
    if (preset.map.contains("airtime_limit_long")) {
      // A preset with a long-term limit needs a duty cycle to compare with. For "eu" this compares
      // 1.0 with 1.0, which passes.
      ASSERT_TRUE(band->dutyCyclePercent);
      EXPECT_LE(preset.map["airtime_limit_long"].get<double>(), *band->dutyCyclePercent);
    }
  }
}

} // namespace
} // namespace quarn
