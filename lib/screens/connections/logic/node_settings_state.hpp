#pragma once
// The node settings panel without a display: the last readings of one node
// radio, the form values, and the operations, each a settings session that
// the back end runs with the radio's USB link offline. One operation runs at
// a time; each is bracketed by the session callback and ends with a status
// refresh, after failures and after the panel is gone too.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/services/quarn_node_models.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/text_model.hpp"

namespace quarn {

class QuarnProvider;
class QuarnNodeService;

struct NodeSettingsHooks {
  // Called with true when a session starts and false when it ends.
  std::function<void(bool)> onSession;
  // The two-button confirmation; true only for the confirming label.
  std::function<Task<bool>(std::string title, std::string text, std::string confirmLabel)> confirm;
  // After the next frame, scroll the "Node settings" card into view.
  std::function<void()> revealCard;
  std::function<void()> dropFocus;
};

class QuarnNodeSettingsState : public Notifier {
public:
  QuarnNodeSettingsState(QuarnProvider& store, std::string port, std::string interfaceName, NodeSettingsHooks hooks);
  ~QuarnNodeSettingsState() override;
  QuarnNodeSettingsState(const QuarnNodeSettingsState&) = delete;
  QuarnNodeSettingsState& operator=(const QuarnNodeSettingsState&) = delete;

  const std::string& port() const { return port_; }

  std::optional<QuarnNodeName> name;
  std::optional<QuarnNodeIdentity> identity;
  std::optional<QuarnNodeRadio> radio;
  std::optional<QuarnNodeWifi> wifi;
  std::optional<QuarnNodeBluetooth> bt;
  std::optional<QuarnWifiMode> selectedWifiMode;
  bool bluetoothSwitch = false;
  bool clearPassphrase = false;
  bool busy = false;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  // Messages under the fields show once a save was tried.
  bool wifiChecked = false;
  bool bluetoothChecked = false;

  TextFieldModel enrollName;
  TextFieldModel ssid;
  TextFieldModel passphrase;
  TextFieldModel channel;
  TextFieldModel pairingWindow;
  TextFieldModel radioName;

  bool _canEdit() const;
  bool wifiFieldsEditable() const;
  bool enrolledToMe() const { return identity && identity->ownerEnrolled && identity->mine; }
  bool showsEnroll() const;
  bool showsForget() const;
  bool showsRescue() const { return identity && !identity->storeOk; }
  std::string ownershipText() const;
  std::vector<std::pair<std::string, std::string>> radioRows() const;

  std::optional<std::string> wifiModeError() const;
  std::optional<std::string> ssidError() const;
  std::optional<std::string> passphraseError() const;
  std::optional<std::string> channelError() const;
  std::optional<std::string> windowError() const;

  void setWifiMode(std::optional<QuarnWifiMode> mode);
  void setBluetoothSwitch(bool on);
  void setClearPassphrase(bool on);

  void _read();
  void _saveNodeName();
  void _enroll();
  void _rescue();
  void _forget();
  void _saveWifi();
  void _saveBluetooth(std::optional<bool> pairing = std::nullopt);
  void _debond();

  // An operation, given the panel (only while `life` holds), a service made
  // for it and its arguments.
  using Operation = Task<void> (*)(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                   Json args);

private:
  void _run(Operation op, Json args);
  static Task<void> runOperation(QuarnNodeSettingsState* self, WeakLife life, QuarnProvider* store,
                                 std::function<void(bool)> onSession, std::function<void()> reveal, Operation op,
                                 Json args);
  static Task<void> confirmThenRun(QuarnNodeSettingsState* self, WeakLife life, std::string title, std::string text,
                                   std::string label, Operation op, bool needsEdit, Json args);
  static Task<void> opRead(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opSaveName(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opEnroll(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opRescue(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opForget(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opWifi(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  static Task<void> opBluetooth(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service, Json args);
  void applyState(const QuarnNodeState& state);
  void _loadWifi(const QuarnNodeWifi& reading);
  void _loadBluetooth(const QuarnNodeBluetooth& reading);
  void dropReadings(bool radioToo);
  void changed() { notifyListeners(); }

  QuarnProvider& store_;
  std::string port_;
  NodeSettingsHooks hooks_;
  LifeToken life_;
};

// Hz as a decimal of `unit` in its shortest exact form with at least one
// decimal (868100000 / 1e6 → "868.1", 915000000 → "915.0").
std::string exactQuotient(std::int64_t value, std::int64_t unit);
// An integer field: digits (after an optional sign), nothing else.
std::optional<std::int64_t> fieldInteger(const std::string& text);

} // namespace quarn
