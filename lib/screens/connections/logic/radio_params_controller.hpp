#pragma once
// The parameters of one LoRa radio while the user edits them. Every value is
// kept as text, as typed or loaded; numbers are parsed only by the advisory
// check, which never stops a request (the back end judges in the end). The
// page that edits a radio owns the controller; the radio form draws from it.
#include <array>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/interface_config_map.hpp"
#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/text_model.hpp"

namespace quarn {

class RadioParamsController : public Notifier {
public:
  RadioParamsController();
  ~RadioParamsController() override;

  // The seven text fields, owned here, bound by the form.
  TextFieldModel frequency;
  TextFieldModel bandwidth;
  TextFieldModel txPower;
  TextFieldModel airtimeShort;
  TextFieldModel airtimeLong;
  TextFieldModel idCallsign;
  TextFieldModel idInterval;

  const std::string& region() const { return region_; }
  const std::string& spreadingFactor() const { return spreadingFactor_; }
  const std::string& codingRate() const { return codingRate_; }
  // Stores and notifies only when the value differs.
  void setSpreadingFactor(std::string value);
  void setCodingRate(std::string value);

  // The seven fields in table order.
  std::array<TextFieldModel*, 7> _controllers();

  void reset();
  // Fills from the back end's radio configuration; throws JsonTypeError when
  // "region" is there but not text.
  void load(const Json& config);
  // Takes the region and, when it has a preset, the preset's numbers and
  // airtime limits; the beacon stays.
  void applyPreset(const std::string& regionId);

  // All ten values as texts: "region", "frequency", "bandwidth", "txpower",
  // "spreadingfactor", "codingrate", "airtime_limit_short",
  // "airtime_limit_long", "id_callsign", "id_interval"; field texts trimmed.
  Json values() const;
  // The parameter map to send; baseline is a values() snapshot taken at load
  // (null for none). Clearing a limit or beacon the baseline had switches it
  // off explicitly.
  Json params(const Json& baseline = nullptr) const;
  const RadioRegionRule* rule() const;
  std::vector<RadioParamIssue> validate() const;

  // Ends the fields, then the controller.
  void dispose();

  // The text shown for an airtime limit: "" for nothing, whole numbers
  // without a fraction ("1" for 1.0), other numbers as themselves, anything
  // else as its text form.
  static std::string _limitText(const Json& value);
  // Hz written in MHz without trailing zeros (869650000 → "869.65").
  static std::string _mhz(std::int64_t hz);

private:
  std::string region_ = kFallbackRadioRegion;
  std::string spreadingFactor_ = "8";
  std::string codingRate_ = "5";
  std::vector<Subscription> fieldSubscriptions_;
};

} // namespace quarn
