#pragma once
// What each region allows a LoRa radio (sub-bands, power, duty cycle) and
// the safe starting values per region. Both tables are fixed in the program;
// the region id ("us", "eu", ...) is the value the back end keeps as the
// radio region.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/json.hpp"

namespace quarn {

struct RadioSubBand {
  std::int64_t lowHz = 0;  // inclusive
  std::int64_t highHz = 0; // inclusive
  int maxDbm = 0;
  std::optional<double> dutyCyclePercent;
};

struct RadioRegionRule {
  std::string id;
  std::string label;
  bool enforced = true;
  std::vector<RadioSubBand> subBands; // in search order
  std::optional<double> airtimeLimitLong;
  std::string note; // the regulatory basis; reference only, never shown

  // The first sub-band holding hz (both edges inclusive), or nullptr.
  const RadioSubBand* subBandFor(std::int64_t hz) const;
  // The overall edges; nothing without sub-bands.
  std::optional<std::int64_t> lowHz() const;
  std::optional<std::int64_t> highHz() const;
};

// One problem with one radio parameter, under the parameter's key.
struct RadioParamIssue {
  std::string field;
  std::string message;
  std::string toString() const { return field + ": " + message; }
  bool operator==(const RadioParamIssue&) const = default;
};

class RadioRegionRuleTable {
public:
  explicit RadioRegionRuleTable(std::vector<RadioRegionRule> rules) : rules_(std::move(rules)) {}
  const RadioRegionRule* find(const std::string& id) const;
  auto begin() const { return rules_.begin(); }
  auto end() const { return rules_.end(); }
  std::size_t size() const { return rules_.size(); }

private:
  std::vector<RadioRegionRule> rules_;
};

struct RadioPreset {
  std::string id;
  // "label", "frequency", "bandwidth", "spreadingfactor", "codingrate",
  // "txpower" and, where the region has a duty cycle, "airtime_limit_long".
  Json map;
};

class RadioPresetTable {
public:
  explicit RadioPresetTable(std::vector<RadioPreset> presets) : presets_(std::move(presets)) {}
  // The preset map, or nullptr ("custom", unknown ids).
  const Json* find(const std::string& id) const;
  auto begin() const { return presets_.begin(); }
  auto end() const { return presets_.end(); }
  std::size_t size() const { return presets_.size(); }

private:
  std::vector<RadioPreset> presets_;
};

// Ten rules, "custom" last: the order of the region menu.
extern const RadioRegionRuleTable radioRegionRules;
// Nine presets, one per region but "custom".
extern const RadioPresetTable radioPresets;

// The text of a region's menu entry: the rule's label when compact or
// without a preset, else a summary of the preset
// ("EU — 868 MHz · 125 kHz · SF8 · CR 4/5 · 14 dBm").
std::string radioRegionMenuLabel(const std::string& id, const RadioRegionRule& rule, bool compact);

// The region every new radio starts on, and whose preset stands in when a
// region has none.
inline constexpr const char* kFallbackRadioRegion = "us";

} // namespace quarn
