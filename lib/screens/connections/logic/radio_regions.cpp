/*
 * Builds the two fixed tables behind the region choice: the rules a radio is checked against and
 * the presets that fill in its values. Both are filled once at start-up and then only read;
 * lookups walk them in order and hand out pointers into them, or null when nothing matches. A rule
 * and its preset are tied only by the region id, so a new region needs an entry in each table. The
 * menu label draws on both, taking its numbers from the preset and falling back to the rule's
 * label.
 */
#include "lib/screens/connections/logic/radio_regions.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quarn {
namespace {

// For regions with one uniform range: a single sub-band with one power limit and no duty cycle.
std::vector<RadioSubBand> single(std::int64_t low, std::int64_t high, int maxDbm) {
  return {RadioSubBand{low, high, maxDbm, std::nullopt}};
}

// The 863–870 MHz plan shared by Europe and the United Kingdom.
std::vector<RadioSubBand> europeanPlan() {
  // Each row is low edge, high edge, power limit in dBm and duty cycle in percent. The rows leave
  // gaps, for example between 868.6 and 868.7 MHz, where subBandFor() finds nothing.
  return {
      {863'000'000, 868'000'000, 14, 1.0},  {868'000'000, 868'600'000, 14, 1.0}, {868'700'000, 869'200'000, 14, 0.1},
      {869'400'000, 869'650'000, 22, 10.0}, {869'700'000, 870'000'000, 14, 1.0},
  };
}

// The values in each entry follow the field order of RadioRegionRule: id, label, enforced,
// sub-bands, long-term airtime limit, note. The order of the entries matters as well, since the
// region menu follows it.
std::vector<RadioRegionRule> buildRules() {
  std::vector<RadioRegionRule> r;
  r.push_back({"us", "United States (915 MHz)", true, single(902'000'000, 928'000'000, 22), std::nullopt,
               "FCC Part 15 ISM 902-928 MHz. No duty-cycle limit. 22 dBm is the radio chip's conducted maximum; the "
               "certified module's grant and the antenna gain set the real EIRP limit."});
  // The 1.0 after the plan is written again in the "eu" preset, which is the copy applyPreset()
  // puts into the field. Neither is derived from the other, so change both; the same goes for
  // "uk".
  r.push_back({"eu", "Europe (868 MHz)", true, europeanPlan(), 1.0,
               "ETSI EN 300 220 / ERC 70-03, 863-870 MHz. Sub-band duty cycles are hourly averages, so only the "
               "long-term airtime limit is set by default (1 % at the 868.0 MHz default); the radio's short-term "
               "window is 7.5 s and a 1 % cap there would block single packets. 869.4-869.65 MHz allows 500 mW ERP "
               "at 10 % duty; the radio chip caps conducted power at 22 dBm. 14 dBm assumes a 0 dBi antenna (25 mW "
               "ERP)."});
  r.push_back({"uk", "United Kingdom (868 MHz)", true, europeanPlan(), 1.0,
               "Ofcom IR 2030 follows the ETSI 863-870 MHz plan; same sub-bands, duty cycles and power as the EU "
               "entry."});
  r.push_back({"au", "Australia (915 MHz)", true, single(915'000'000, 928'000'000, 22), std::nullopt,
               "ACMA LIPD class licence, 915-928 MHz, 1 W EIRP; 22 dBm is the radio chip's maximum. The legacy "
               "915.0 MHz default sits on the band edge (a 250 kHz channel there spans 914.875-915.125 MHz); kept "
               "unchanged for compatibility with deployed units."});
  r.push_back({"nz", "New Zealand (915 MHz)", true, single(915'000'000, 928'000'000, 22), std::nullopt,
               "RSM General User Radio Licence, 915-928 MHz. New entry; the default sits clear of the band edge."});
  r.push_back({"asia", "Asia (923 MHz)", true, single(920'000'000, 925'000'000, 22), std::nullopt,
               "AS923 group (920-925 MHz: e.g. Thailand, Singapore, Malaysia, Indonesia). Several countries cap EIRP "
               "at 16 dBm or require listen-before-talk; the 17 dBm legacy default and the 22 dBm bound are "
               "hardware-level. Verify the country before shipping."});
  r.push_back({"in", "India (865 MHz)", true, single(865'000'000, 867'000'000, 22), std::nullopt,
               "India 865-867 MHz licence-exempt (WPC GSR 1048(E)), 1 W ERP / 4 W EIRP; 22 dBm is the radio chip's "
               "maximum. 125 kHz default because the band is 2 MHz wide."});
  r.push_back({"jp", "Japan (920 MHz)", true, single(920'600'000, 923'400'000, 13), std::nullopt,
               "ARIB STD-T108, 920.6-923.4 MHz, 20 mW (13 dBm) class. Carrier sense (LBT) is mandatory and the radio "
               "firmware does not implement it, so this entry is PROVISIONAL until the radio firmware adds LBT. "
               "Verify before shipping."});
  r.push_back({"kr", "South Korea (920 MHz)", true, single(920'900'000, 923'300'000, 14), std::nullopt,
               "KC, 920.9-923.3 MHz; 14 dBm follows the KR920 plan; listen-before-talk applies. PROVISIONAL, verify "
               "before shipping."});
  // With enforced false, validate() skips the regional check and applies only its general ranges.
  // The empty sub-band list also leaves lowHz() and highHz() without a value.
  r.push_back({"custom", "Custom (licensed or unrestricted)", false, {}, std::nullopt,
               "No regional bounds beyond the hardware ranges. For licensed operators and lab use; the operator is "
               "responsible for compliance. Selecting it is recorded in the app's config as radio_region = custom."});
  return r;
}

// Spreading factor 8 and coding rate 5 are shared by all presets. Numbers are stored as JSON
// numbers, which the menu label relies on when it reads them as doubles.
Json preset(const char* label, std::int64_t frequency, std::int64_t bandwidth, int txpower,
            std::optional<double> airtimeLong = std::nullopt) {
  Json p = Json::object();
  p["label"] = label;
  p["frequency"] = frequency;
  p["bandwidth"] = bandwidth;
  p["spreadingfactor"] = 8;
  p["codingrate"] = 5;
  p["txpower"] = txpower;
  // The key is written only when a limit is given; applyPreset() reads its absence as an empty
  // field.
  if (airtimeLong) p["airtime_limit_long"] = *airtimeLong;
  return p;
}

// Each preset has to pass the check of its own region: the frequency inside a sub-band, the power
// within that sub-band's limit. "kr" has 922.1 MHz at 14 dBm, inside 920.9 to 923.3 MHz with a
// limit of 14. Keep this true when either table changes.
std::vector<RadioPreset> buildPresets() {
  return {
      {"us", preset("United States (915 MHz)", 915'000'000, 250'000, 17)},
      {"eu", preset("Europe (868 MHz)", 868'000'000, 125'000, 14, 1.0)},
      {"uk", preset("United Kingdom (868 MHz)", 868'000'000, 125'000, 14, 1.0)},
      {"au", preset("Australia (915 MHz)", 915'000'000, 250'000, 17)},
      {"nz", preset("New Zealand (915 MHz)", 917'000'000, 250'000, 17)},
      {"asia", preset("Asia (923 MHz)", 923'000'000, 250'000, 17)},
      {"in", preset("India (865 MHz)", 866'000'000, 125'000, 17)},
      {"jp", preset("Japan (920 MHz)", 922'000'000, 125'000, 13)},
      {"kr", preset("South Korea (920 MHz)", 922'100'000, 125'000, 14)},
  };
}

} // namespace

const RadioSubBand* RadioRegionRule::subBandFor(std::int64_t hz) const {
  // Where two sub-bands share an edge the earlier one wins: 868000000 Hz ends the first European
  // row and starts the second, and the first is returned. The pointer leads into subBands and is
  // good only while that list is unchanged.
  for (const RadioSubBand& band : subBands) {
    if (band.lowHz <= hz && hz <= band.highHz) return &band;
  }
  return nullptr;
}

std::optional<std::int64_t> RadioRegionRule::lowHz() const {
  if (subBands.empty()) return std::nullopt;
  // The smallest low edge is searched for, so the sub-bands need not be sorted. The European plan
  // gives 863000000 here and 870000000 from highHz().
  return std::min_element(subBands.begin(), subBands.end(), [](auto& a, auto& b) { return a.lowHz < b.lowHz; })->lowHz;
}

std::optional<std::int64_t> RadioRegionRule::highHz() const {
  if (subBands.empty()) return std::nullopt;
  return std::max_element(subBands.begin(), subBands.end(), [](auto& a, auto& b) { return a.highHz < b.highHz; })
      ->highHz;
}

const RadioRegionRule* RadioRegionRuleTable::find(const std::string& id) const {
  for (const RadioRegionRule& rule : rules_) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

// The pointer leads into the table's own storage, so for radioPresets it stays good while the
// program runs.
const Json* RadioPresetTable::find(const std::string& id) const {
  for (const RadioPreset& p : presets_) {
    if (p.id == id) return &p.map;
  }
  return nullptr;
}

std::string radioRegionMenuLabel(const std::string& id, const RadioRegionRule& rule, bool compact) {
  const Json* preset = compact ? nullptr : radioPresets.find(id);
  if (!preset) return rule.label;
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto number = [&](const char* key) { return preset->at(key).get<double>(); };
  const auto whole = [](double v) { return std::to_string(static_cast<std::int64_t>(v)); };
  // Frequency is rounded to whole MHz and bandwidth cut to whole kHz, so the "kr" preset at
  // 922100000 Hz and 125000 Hz reads "922 MHz · 125 kHz". The coding rate is the lower half of a
  // fraction: 5 becomes 4/5.
  return upper + " — " + whole(std::round(number("frequency") / 1e6)) + " MHz · " +
         whole(std::trunc(number("bandwidth") / 1e3)) + " kHz · SF" + whole(number("spreadingfactor")) +
         " · CR 4/" + whole(number("codingrate")) + " · " + whole(number("txpower")) + " dBm";
}

// These are filled while the program starts, in no fixed order relative to globals in other source
// files, so such globals must not read them from their own initializers. The extern declarations
// in the header are what give these constants linkage across files.
const RadioRegionRuleTable radioRegionRules{buildRules()};
const RadioPresetTable radioPresets{buildPresets()};

} // namespace quarn
