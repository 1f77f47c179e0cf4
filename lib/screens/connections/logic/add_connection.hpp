#pragma once
// The add-a-connection flow without a display: pick one of three kinds (a
// USB radio, a radio on Wi-Fi, an internet node), fill it in, scan for
// radios, have the back end check the map, confirm its warnings, add it,
// and switch an internet node off again when it should not connect at
// start-up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "lib/screens/connections/logic/radio_params_controller.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

// `bluetooth` exists for pairing over Bluetooth, which this system never
// offers.
enum class ConnType { radio, radioWifi, tcp, bluetooth };

struct ConnTypeOption {
  ConnType type;
  std::string icon;
  std::string title;
  std::string subtitle;
};

struct AddConnectionOutcome {
  bool added = true;
  bool activated = false;
  bool operator==(const AddConnectionOutcome&) const = default;
};

struct ScannedRadio {
  std::string port;
  std::string displayName;
  std::string connection; // "usb" or "ble"
};

struct AddConnectionDeps {
  RequestFn send;
  std::function<Task<Json>()> scanAllRadios;
  // Shows the warnings; true only for "Save connection".
  std::function<Task<bool>(std::string content)> confirmWarnings;
};

class AddConnectionModel {
public:
  explicit AddConnectionModel(AddConnectionDeps deps, bool startInPairing = false);
  ~AddConnectionModel();
  AddConnectionModel(const AddConnectionModel&) = delete;
  AddConnectionModel& operator=(const AddConnectionModel&) = delete;

  Notifier& changed() { return changed_; }
  static std::vector<ConnTypeOption> typeOptions();

  std::optional<ConnType> type() const { return type_; }
  bool inSetup() const { return inSetup_ && type_.has_value(); }
  bool busy() const { return busy_; }
  bool scanning() const { return scanning_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<ScannedRadio>& radios() const { return radios_; }
  std::string scanSummary() const;
  std::string title() const;
  std::string stepLabel() const;

  // Text fields (the view binds them).
  TextFieldModel name, host, tcpPort, port, wifiAddress;
  bool connectOnStartup = true;
  RadioParamsController& radioParams() { return radioParams_; }

  void selectType(ConnType type);
  void openSetup();
  // The header's back: step 2 → step 1; false when it should close the page.
  bool headerBack();
  bool canClose() const { return !busy_; }
  void pickRadio(const ScannedRadio& radio);
  void autoFillName(const std::string& name);

  // The map the kind sends, without the field checks.
  Json configMap();

  Task<void> scan();
  // The outcome to close the page with, or nothing when it stays open.
  Task<std::optional<AddConnectionOutcome>> submit();

private:
  Task<std::optional<AddConnectionOutcome>> submitRequest();
  void fail(std::string message);

  AddConnectionDeps deps_;
  Notifier changed_;
  LifeToken life_;
  RadioParamsController radioParams_;
  std::optional<ConnType> type_;
  bool inSetup_ = false;
  bool busy_ = false;
  bool scanning_ = false;
  std::int64_t scanGeneration_ = 0;
  std::optional<std::string> error_;
  std::optional<std::string> autoName_;
  std::vector<ScannedRadio> radios_;
  std::vector<Subscription> fieldSubs_;
};

} // namespace quarn
