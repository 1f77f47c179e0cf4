/*
 * Holds one radio's settings as text while they are edited, and turns them into the map to send
 * and a list of advisory problems. load(), reset() and applyPreset() write the text fields and the
 * plain strings beside them, and end with a notification once everything is in place. values() is
 * the one place where field texts are read and trimmed; params() and validate() both start from
 * it, so what is checked is what is sent. Numbers are parsed strictly by two local helpers, and
 * only for checking or for tidying an airtime limit.
 */
#include "lib/screens/connections/logic/radio_params_controller.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// A whole number in decimal notation with an optional sign; nothing for
// anything else, overflow included.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus, and no minus for an unsigned
  // type. A second sign stays in the text and fails the parse, so "+-5" gives nothing.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, 10);
  // The end check refuses leftovers: "868.5" parses as 868, stops at the point and is turned down.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The magnitude has to fit before the cast, so the negation below cannot overflow. INT64_MIN,
  // whose magnitude is one larger, is refused too.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const auto v = static_cast<std::int64_t>(magnitude);
  return negative ? -v : v;
}

// A finite real number (an optional sign, a fraction, an exponent).
std::optional<double> realNumber(std::string_view s) {
  // from_chars takes a leading minus but no plus. It also ignores the locale: "0.5" is read, while
  // "0,5" leaves a rest and is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars reads "inf" and "nan" as well, so the result still has to be tested for being
  // finite.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Text that is not a whole number counts as outside, empty text included, so callers that allow a
// blank must test for it first.
bool outside(const std::string& text, std::int64_t low, std::int64_t high) {
  const auto v = wholeNumber(text);
  return !v || *v < low || *v > high;
}

std::string text(const Json& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : configValueText(*it);
}

// Unlike in text(), a null counts as missing here, so a choice such as the spreading factor falls
// back to a usable value.
std::string textOr(const Json& map, const char* key, const char* fallback) {
  auto it = map.find(key);
  return it == map.end() || it->is_null() ? std::string(fallback) : configValueText(*it);
}

// The default null baseline is no object and answers false, so params() then adds no explicit
// switch-off.
bool nonEmptyIn(const Json& baseline, const char* key) {
  if (!baseline.is_object()) return false;
  auto it = baseline.find(key);
  return it != baseline.end() && !configValueText(*it).empty();
}

std::string bandText(const RadioSubBand& band) {
  return RadioParamsController::_mhz(band.lowHz) + "–" + RadioParamsController::_mhz(band.highHz);
}

} // namespace

RadioParamsController::RadioParamsController() {
  for (TextFieldModel* field : _controllers()) {
    fieldSubscriptions_.push_back(field->addListener([this] { notifyListeners(); }));
  }
}

// The callbacks capture this, so they are dropped while the fields they watch still exist.
RadioParamsController::~RadioParamsController() { fieldSubscriptions_.clear(); }

std::array<TextFieldModel*, 7> RadioParamsController::_controllers() {
  return {&frequency, &bandwidth, &txPower, &airtimeShort, &airtimeLong, &idCallsign, &idInterval};
}

void RadioParamsController::setSpreadingFactor(std::string value) {
  if (value == spreadingFactor_) return;
  spreadingFactor_ = std::move(value);
  notifyListeners();
}

void RadioParamsController::setCodingRate(std::string value) {
  if (value == codingRate_) return;
  codingRate_ = std::move(value);
  notifyListeners();
}

void RadioParamsController::reset() {
  region_ = kFallbackRadioRegion;
  for (TextFieldModel* field : _controllers()) field->clear();
  // 8 and 5 are also the member defaults and the fallbacks in load(); change them together.
  spreadingFactor_ = "8";
  codingRate_ = "5";
  notifyListeners();
}

void RadioParamsController::load(const Json& config) {
  // The region is checked before anything is written, so the throw leaves the controller as it
  // was.
  const Json* region = json::find(config, "region");
  if (region && !region->is_string()) throw JsonTypeError("region", "text", region->type_name());
  region_ = region ? region->get<std::string>() : std::string(kFallbackRadioRegion);
  frequency.setText(text(config, "frequency"));
  bandwidth.setText(text(config, "bandwidth"));
  txPower.setText(text(config, "txpower"));
  idCallsign.setText(text(config, "id_callsign"));
  idInterval.setText(text(config, "id_interval"));
  spreadingFactor_ = textOr(config, "spreadingfactor", "8");
  codingRate_ = textOr(config, "codingrate", "5");
  auto limit = [&](const char* key) {
    auto it = config.find(key);
    return it == config.end() ? std::string() : _limitText(*it);
  };
  airtimeShort.setText(limit("airtime_limit_short"));
  airtimeLong.setText(limit("airtime_limit_long"));
  notifyListeners();
}

void RadioParamsController::applyPreset(const std::string& regionId) {
  // The region changes even when the id has no preset; "custom" keeps the numbers already entered.
  region_ = regionId;
  if (const Json* preset = radioPresets.find(regionId)) {
    frequency.setText(configValueText(preset->at("frequency")));
    bandwidth.setText(configValueText(preset->at("bandwidth")));
    txPower.setText(configValueText(preset->at("txpower")));
    spreadingFactor_ = configValueText(preset->at("spreadingfactor"));
    codingRate_ = configValueText(preset->at("codingrate"));
    // A limit the preset lacks empties its field: going from "eu" to "us" clears the 1 % long-term
    // limit. No preset in the table has a short-term limit, so applying one always clears that
    // field.
    auto limit = [&](const char* key) {
      auto it = preset->find(key);
      return it == preset->end() ? std::string() : _limitText(*it);
    };
    airtimeShort.setText(limit("airtime_limit_short"));
    airtimeLong.setText(limit("airtime_limit_long"));
  }
  notifyListeners();
}

Json RadioParamsController::values() const {
  Json v = Json::object();
  v["region"] = region_;
  v["frequency"] = trimWhiteSpace(frequency.text());
  v["bandwidth"] = trimWhiteSpace(bandwidth.text());
  v["txpower"] = trimWhiteSpace(txPower.text());
  v["spreadingfactor"] = spreadingFactor_;
  v["codingrate"] = codingRate_;
  v["airtime_limit_short"] = trimWhiteSpace(airtimeShort.text());
  v["airtime_limit_long"] = trimWhiteSpace(airtimeLong.text());
  v["id_callsign"] = trimWhiteSpace(idCallsign.text());
  v["id_interval"] = trimWhiteSpace(idInterval.text());
  return v;
}

Json RadioParamsController::params(const Json& baseline) const {
  const Json v = values();
  // This lookup relies on values() setting all ten keys as strings, because operator[] on a const
  // map must not meet a missing key.
  const auto get = [&](const char* key) { return v[key].get<std::string>(); };
  Json p = Json::object();
  for (const char* key : {"frequency", "bandwidth", "txpower"}) {
    if (!get(key).empty()) p[key] = get(key);
  }
  p["spreadingfactor"] = spreadingFactor_;
  p["codingrate"] = codingRate_;
  for (const char* key : {"airtime_limit_short", "airtime_limit_long"}) {
    if (!get(key).empty()) {
      p[key] = get(key);
    } else if (nonEmptyIn(baseline, key)) {
      // With "1" in the baseline and the field now blank, "0" is sent, which means no limit. If
      // the baseline had none either, the key is left out.
      p[key] = "0";
    }
  }
  const std::string callsign = get("id_callsign");
  const std::string interval = get("id_interval");
  // One filled half is enough to send both, the other as an empty string. validate() reports such
  // a half-filled beacon but does not hold it back.
  if (!callsign.empty() || !interval.empty()) {
    p["id_callsign"] = callsign;
    p["id_interval"] = interval;
  } else if (nonEmptyIn(baseline, "id_callsign") || nonEmptyIn(baseline, "id_interval")) {
    p["id_callsign"] = "";
  }
  return p;
}

const RadioRegionRule* RadioParamsController::rule() const { return radioRegionRules.find(region_); }

std::vector<RadioParamIssue> RadioParamsController::validate() const {
  const Json v = values();
  const auto get = [&](const char* key) { return v[key].get<std::string>(); };
  std::vector<RadioParamIssue> issues;

  const std::string freq = get("frequency");
  // A blank is no problem here, since params() simply leaves the key out.
  if (!freq.empty() && outside(freq, 137'000'000, 3'000'000'000)) {
    issues.push_back({"frequency", "Frequency must be a whole number of Hz between 137 MHz and 3 GHz."});
  }
  const std::string bw = get("bandwidth");
  if (!bw.empty() && outside(bw, 7'800, 1'625'000)) {
    issues.push_back({"bandwidth", "Bandwidth must be a whole number of Hz between 7.8 kHz and 1625 kHz."});
  }
  const std::string power = get("txpower");
  if (!power.empty() && outside(power, 0, 37)) {
    issues.push_back({"txpower", "TX power must be a whole number of dBm between 0 and 37."});
  }
  for (const char* key : {"airtime_limit_short", "airtime_limit_long"}) {
    const std::string limit = get(key);
    if (limit.empty()) continue;
    const auto n = realNumber(limit);
    if (!n || *n < 0 || *n > 100) issues.push_back({key, "Airtime limits are a percentage from 0 (no limit) to 100."});
  }

  const RadioRegionRule* r = rule();
  const auto hz = wholeNumber(freq);
  // The region is consulted only when the checks above found nothing, so one bad number is not
  // reported twice. An unknown region or an unenforced one such as "custom" skips this step.
  if (r && r->enforced && hz && issues.empty()) {
    if (const RadioSubBand* band = r->subBandFor(*hz)) {
      const auto dbm = wholeNumber(power);
      // The limit itself is allowed: at 868000000 Hz in "eu", 14 dBm passes and 15 is reported.
      if (dbm && *dbm > band->maxDbm) {
        issues.push_back({"txpower", std::to_string(*dbm) + " dBm exceeds the " + std::to_string(band->maxDbm) +
                                         " dBm limit for " + bandText(*band) + " MHz in " + r->label + "."});
      }
      const std::string longLimit = get("airtime_limit_long");
      const auto limit = realNumber(longLimit);
      // Sub-bands without a duty cycle skip this. In a 1 % sub-band a limit of "1" passes and "2"
      // is reported.
      if (limit && band->dutyCyclePercent && *band->dutyCyclePercent < *limit) {
        issues.push_back({"airtime_limit_long", "A long-term airtime limit of " + _limitText(longLimit) +
                                                    " % exceeds the " + _limitText(*band->dutyCyclePercent) +
                                                    " % duty cycle for " + bandText(*band) + " MHz in " + r->label +
                                                    "."});
      }
    } else if (r->lowHz() && r->highHz()) {
      issues.push_back({"frequency", _mhz(*hz) + " MHz is outside the " + r->label + " band (" + _mhz(*r->lowHz()) +
                                         "–" + _mhz(*r->highHz()) +
                                         " MHz). Choose a frequency inside it, or set the region to Custom for "
                                         "licensed operation."});
    }
  }

  const std::string callsign = get("id_callsign");
  const std::string interval = get("id_interval");
  // True when exactly one of the two is blank; the issue goes under the blank one, where the user
  // has to type.
  if (callsign.empty() != interval.empty()) {
    issues.push_back({callsign.empty() ? "id_callsign" : "id_interval",
                      "The ID beacon needs both a callsign and an interval, or neither."});
  }
  // size() counts bytes, so a character outside ASCII uses up two or more of the 32.
  if (callsign.size() > 32) issues.push_back({"id_callsign", "The ID callsign must be 32 bytes or fewer."});
  if (!interval.empty() && outside(interval, 1, 86'400)) {
    issues.push_back({"id_interval", "The beacon interval is a whole number of seconds, from 1 to 86400."});
  }
  return issues;
}

void RadioParamsController::dispose() {
  // Subscriptions go first, so nothing the fields do while ending reaches the controller's
  // listeners.
  fieldSubscriptions_.clear();
  for (TextFieldModel* field : _controllers()) field->dispose();
  Notifier::dispose();
}

std::string RadioParamsController::_limitText(const Json& value) {
  if (value.is_null()) return {};
  std::optional<double> n;
  if (value.is_number()) {
    n = value.get<double>();
  } else {
    n = realNumber(trimWhiteSpace(configValueText(value)));
  }
  if (!n) return configValueText(value);
  // Whole values lose their fraction: "1.0" gives "1" and "1e2" gives "100". A whole value that
  // toInt64 turns down falls through to the JSON number text below.
  if (std::trunc(*n) == *n) {
    if (auto whole = json::toInt64(*n)) return std::to_string(*whole);
  }
  return Json(*n).dump();
}

std::string RadioParamsController::_mhz(std::int64_t hz) {
  char buf[64];
  // Three decimals round to whole kHz. The loop below strips zeros only up to the separator, so
  // 920000000 loses three zeros, not four.
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(hz) / 1'000'000.0);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

} // namespace quarn
