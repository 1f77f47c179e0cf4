#pragma once
// The interface detail page without a display: the open interface's radio,
// access-code, mode and discovery values, their baselines, the load and the
// save. The settings screen's state owns one (it lives as long as the
// screen); the view draws it and forwards input.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/radio_params_controller.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/text_model.hpp"

namespace quarn {

class ConfigScreenState;
class QuarnProvider;

enum DetailSection { kRadioSection = 1, kIfacSection = 2, kModeSection = 3, kDiscoverySection = 4 };

// Listeners (the page's view) hear every change; only opening the page
// rebuilds the settings screen, so typing never recreates a field.
class InterfaceDetailState : public Notifier {
public:
  explicit InterfaceDetailState(ConfigScreenState& screen);
  ~InterfaceDetailState() override;
  InterfaceDetailState(const InterfaceDetailState&) = delete;
  InterfaceDetailState& operator=(const InterfaceDetailState&) = delete;

  // ------------------------------------------------------------ page
  std::uint64_t _detailGeneration = 0;
  std::optional<std::string> _detailLoadedName;
  bool _detailLoadFailed = false;
  bool _detailBusy = false;
  std::optional<Json> _detailBaseline;
  std::optional<Json> _discoveryBaseline;
  std::map<int, bool> _detailExpanded;
  std::string _detailLoadedMode = "full";
  std::string _detailMode = "full";
  bool _detailModeEdited = false;
  RadioParamsController _radio;

  // The first status-map entry named `name`.
  static std::optional<Json> _ifaceByName(const QuarnProvider& store, const std::optional<std::string>& name);
  std::optional<Json> openEntry() const;
  // The same entry where the store keeps it, without a copy (a server's
  // entry holds every client); valid until the next status.
  const Json* openEntryInStatus() const;
  bool _isCurrentDetail(std::uint64_t generation, const std::string& name) const;

  // A row of the list: the section becomes interfaces and the page loads.
  void openInterface(const Json& entry);
  // Called whenever the settings screen closes the page.
  void onClosed();
  void _loadRadioDetailData(const Json& entry);
  // The open interface again (a reconnection); nothing when it is gone.
  void reload();
  bool loadedFor(const Json& entry) const;

  void toggleSection(int section);
  bool expanded(int section) const;

  Json _detailFormValues() const;
  bool _detailDirty() const;
  bool canSave(const Json& entry) const;
  void _saveAllChanges();

  // ------------------------------------------------------------ mode
  bool modeLocked(const std::string& type) const;
  // What the selector shows; "" for the locked "internal".
  std::string modeShown(const std::string& type) const;
  void pickMode(const std::string& mode);

  // ------------------------------------------------------------ access code
  TextFieldModel _ifacNameController;
  TextFieldModel _ifacPassphraseController;
  std::string _ifacSize = "auto";
  bool _ifacApplyAll = false;
  void pickIfacSize(const std::string& size);
  void setApplyAll(bool on);
  Json ifacPayload(bool applyAll) const;
  void _confirmRemoveIfac();

  // ------------------------------------------------------------ discovery
  std::optional<std::string> _discoveryInterface;
  bool _discoveryLoaded = false;
  bool _discoveryLoadFailed = false;
  std::string _discoveryInterfaceType;
  bool _discoverable = false;
  TextFieldModel _discoveryNameController;
  TextFieldModel _reachableOnController;
  TextFieldModel _announceIntervalController{"360"};
  TextFieldModel _stampValueController{"16"};
  bool _discoveryEncrypt = false;
  bool _publishIfac = false;
  bool _bootstrapOnly = false;
  bool _hasNetworkIdentity = false;
  bool _announceable = true;
  std::optional<std::string> _announceableReason;
  TextFieldModel _latitudeController;
  TextFieldModel _longitudeController;
  TextFieldModel _heightController;

  // Each build of the section: clears a non-publishable type's state after
  // the frame, or starts the load for a new interface.
  void discoverySectionShown(const std::string& name, const std::string& type);
  void _loadDiscoveryPublishConfig(const std::string& name);
  bool discoveryLoadedFor(const std::string& name) const { return _discoveryLoaded && _discoveryInterface == name; }
  bool publishingOn() const { return _discoveryLoaded && _discoverable; }
  bool _publishRefusedOutright() const;
  bool publishSwitchEnabled() const { return _hasNetworkIdentity || _discoverable; }
  void setDiscoverable(bool on);
  void setDiscoveryEncrypt(bool on);
  void setPublishIfac(bool on);
  // Field messages (none while publishing is off).
  std::optional<std::string> announceIntervalError() const;
  std::optional<std::string> stampValueError() const;
  std::optional<std::string> latitudeError() const;
  std::optional<std::string> longitudeError() const;
  std::optional<std::string> heightError() const;
  std::optional<std::string> reachableOnError() const;
  bool _invalidDiscovery() const;
  Json _discoveryFormValues() const;
  Json _discoveryPublishParams() const;
  std::string publishingMode(const std::string& type) const {
    return _publishingMode(type, _detailModeEdited, _detailMode, _detailLoadedMode);
  }

private:
  static Task<void> runLoad(InterfaceDetailState* self, WeakLife life, std::uint64_t generation, std::string name,
                            std::string type);
  static Task<void> runSave(InterfaceDetailState* self, WeakLife life);
  static Task<void> runRemoveIfac(InterfaceDetailState* self, WeakLife life);
  static Task<void> runLoadDiscovery(InterfaceDetailState* self, WeakLife life, std::uint64_t generation,
                                     std::string name);
  void resetDiscovery();
  std::optional<std::string> fieldError(const TextFieldModel& field, double low, double high, bool whole) const;
  void rebuild();

  ConfigScreenState& screen_;
  // The credentials as loaded: sent unchanged while the fields hold them.
  std::string loadedNetworkName_;
  std::string loadedPassphrase_;
  std::vector<Subscription> subscriptions_;
  LifeToken life_;
};

} // namespace quarn
