#pragma once
// ConfigScreenState: everything the settings screen knows and decides,
// without a display. The GTK view (ConfigScreen) draws it and forwards
// input; sections built by other areas keep their own fields here too.
//
// Every operation that changes what is shown ends with host.rebuild(); the
// view coalesces those into one build per idle. Asynchronous steps check,
// after each wait, that the state still exists (the screen is still shown)
// and drop late answers otherwise.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/screens/settings/logic/settings_model.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/snack_queue.hpp"

namespace quarn {

class QuarnProvider;
class InterfaceDetailState;
class InterfaceListState;

// What the state asks of the screen that shows it.
class ConfigScreenHost {
public:
  virtual ~ConfigScreenHost() = default;
  // Something shown changed (the view builds once per idle).
  virtual void rebuild() = 0;
  // The back end answered something the person did (a switch, a choice, a
  // save): what the answer changes is theirs, like the input itself, so it
  // may be built again under their focus.
  virtual void answered() { rebuild(); }
  virtual void snack(SnackBarData data) = 0;
  // The modal confirmation: true only for an explicit yes.
  virtual Task<std::optional<bool>> confirm(std::string confirmLabel, std::string message, std::string title,
                                            bool destructive, std::string cancelLabel = "Cancel") = 0;
  // Runs fn once after the next frame (skipped when the screen is gone).
  virtual void afterFrame(std::function<void()> fn) = 0;
};

// The text of a settings text field. The view's entry stays bound to it:
// typing reports through `typed`, and `set` (a programmatic change) reaches
// the entry through the listener.
class FieldText {
public:
  const std::string& text() const { return text_; }
  void set(std::string text);
  void typed(std::string text) { text_ = std::move(text); }
  // One listener: the view's entry.
  void bind(std::function<void(const std::string&)> show) { show_ = std::move(show); }

private:
  std::string text_;
  std::function<void(const std::string&)> show_;
};

enum class BackStep {
  none,        // nothing of the settings screen to undo
  closeSub,    // a sub-page goes back to its section page
  closeDetail, // the interface detail page goes back to its list
  toHome,      // the narrow section page goes back to the home list
  callOnBack,  // the pushed settings page closes
};

class ConfigScreenState {
public:
  struct Options {
    bool startOnNetwork = false;
    bool hasOnBack = false;
    Clock* clock = nullptr; // unset: Clock::system()
  };

  ConfigScreenState(QuarnProvider& store, ConfigScreenHost& host, Options options);
  ~ConfigScreenState();
  ConfigScreenState(const ConfigScreenState&) = delete;
  ConfigScreenState& operator=(const ConfigScreenState&) = delete;

  QuarnProvider& store() { return store_; }
  const QuarnProvider& store() const { return store_; }
  ConfigScreenHost& host() { return host_; }
  // The interface detail page's state, made on first use.
  InterfaceDetailState& interfaceDetail();
  bool hasInterfaceDetail() const { return interfaceDetail_ != nullptr; }
  // The interface list's state, made on first use.
  InterfaceListState& interfaceList();
  Clock& clock() const { return *clock_; }
  WeakLife life() const { return life_.weak(); }
  bool hasOnBack() const { return hasOnBack_; }

  // ---------------------------------------------------------- navigation
  Section _section = Section::appearance;
  bool _sectionOpen = false;
  std::optional<NetworkSub> _networkSub;
  std::optional<SecuritySub> _securitySub;
  std::optional<std::string> _detailInterfaceName;

  bool subPageOpen() const;
  // The narrow section page's title: the open sub-page's label, else the
  // section's.
  std::string sectionPageTitle() const;
  SettingsLayout layout(int windowWidth) const {
    return settingsLayout(windowWidth, _detailInterfaceName.has_value(), _sectionOpen);
  }
  SettingsShape shape(int windowWidth) const {
    return {layout(windowWidth), _section, _networkSub, _securitySub, _detailInterfaceName.has_value()};
  }

  void openPhoneSection(Section s);
  void openPhoneSecurity(SecuritySub sub);
  // A side navigation row.
  void selectSection(Section s);
  void openNetworkSub(NetworkSub sub);
  void openSecuritySub(SecuritySub sub);
  void closeSub();
  void closeRadioDetail();
  void resetSectionLoadFlags();
  // What back does now (a header's back button or the back keys).
  BackStep backStep(int windowWidth) const;
  // Applies a step; callOnBack and none change nothing here.
  void applyBack(BackStep step);

  // ---------------------------------------------------------- shell data
  std::string _appVersion;
  std::string _appBuild;
  bool _updateCheckEnabled = true;
  bool _checkingForUpdates = false;
  std::string footerText() const;

  // The poll tick rebuilds only a visible tab whose page is on top.
  static bool rebuildOnPoll(bool tabVisible, bool isCurrent) { return tabVisible && isCurrent; }

  // ---------------------------------------------------------- latches
  bool networkConfigChanged() const { return networkConfigChanged_; }
  // Raising records the store's restart count; anything else only stores.
  void setNetworkConfigChanged(bool value);
  bool radioConfigChanged() const { return radioConfigChanged_; }
  // Raising records the restart and re-apply counts.
  void setRadioConfigChanged(bool value);
  std::int64_t _networkLatchRestarts = 0;
  std::int64_t _radioLatchRestarts = 0;
  std::int64_t _radioLatchReapplies = 0;
  std::int64_t restartsNow() const;
  std::int64_t reappliesNow() const;

  // Every store notification: the display name follows the store, a clean
  // re-apply may lower the interface latch, and the screen rebuilds.
  void onStoreNotified();
  // The link came up: lower the latches a counted restart settled, read the
  // transport setting again, and reload an open interface detail.
  void onLinkConnected();
  // Set by the interface settings area: reloads the open detail page.
  std::function<void()> reloadRadioDetail;
  // A clean re-apply counted after the interface latch was raised.
  bool reapplyMayClearRadioLatch() const;

  // ---------------------------------------------------------- load flags
  bool _networkConfigLoaded = false;
  bool _propagationLoaded = false;
  bool _pnSourceTouched = false;
  bool _gpsPrecisionLoaded = false;
  std::string _gpsPrecision = "exact"; // the location page's option

  // ---------------------------------------------------------- network section
  bool _refreshingRoutes = false;
  // The network tree's collapsed groups by network id; absent is expanded.
  // Kept for the screen's life only, so every rebuild of the tree keeps them.
  std::map<std::string, bool> _orgTreeCollapsed;
  // On each build of the Network section page: the reads of this visit.
  void loadOnNetworkEntry();
  void refreshRoutes();
  void confirmRestartBackend();
  void restartBackendNow();

  // ---------------------------------------------------------- transport
  bool _enableTransport = false;
  void loadNetworkConfig();
  void setEnableTransport(bool value);
  void saveTransportConfig();

  // ---------------------------------------------------------- propagation node
  std::string _pnSource = "default";
  std::optional<std::string> _defaultNode;
  std::optional<std::string> _propagationNode;
  FieldText _customNodeField;
  bool _pnSaving = false;
  std::optional<std::string> _pnError;
  LocalNodeInfo _localPn;
  bool _localPnBusy = false;

  void loadPropagationConfig();
  // The source control: "custom" only changes the view.
  void choosePnSource(const std::string& source);
  void setPnSource(std::string source, std::optional<std::string> node = std::nullopt);
  void applyCustomNode();
  // Every edit of the custom address field.
  void customNodeTyped(std::string text);
  void toggleLocalPn(bool enabled);

  // ---------------------------------------------------------- identity
  FieldText _nameController;
  std::string _syncedDisplayName;
  bool _nameEdited = false;
  std::optional<std::string> _chosenAvatarColor;

  void nameTyped(std::string text);
  void syncDisplayNameController();
  // At the first build of the section.
  void ensureChosenAvatarColor();
  void chooseAvatarColor(std::string color);
  void cancelIdentityEdit();
  void saveIdentityProfile();
  // The snack bar after the certificate dialog closed with a result.
  void vendorCertInstalled(const std::string& keyId, bool replaced);

private:
  static Task<void> runLoadNetworkConfig(ConfigScreenState* self, WeakLife life);
  static Task<void> runLoadPropagationNode(ConfigScreenState* self, WeakLife life);
  static Task<void> runLoadLocalNode(ConfigScreenState* self, WeakLife life);
  static Task<void> runSetPnSource(ConfigScreenState* self, WeakLife life, std::string source,
                                   std::optional<std::string> node);
  static Task<void> runToggleLocalPn(ConfigScreenState* self, WeakLife life, bool enabled);
  static Task<void> runSaveTransport(ConfigScreenState* self, WeakLife life, bool enabled);
  static Task<void> runRefreshRoutes(ConfigScreenState* self, WeakLife life);
  static Task<void> runConfirmRestart(ConfigScreenState* self, WeakLife life);
  static Task<void> runRestartNow(ConfigScreenState* self, WeakLife life);
  static Task<void> runSaveIdentity(ConfigScreenState* self, WeakLife life, std::string name);

  QuarnProvider& store_;
  ConfigScreenHost& host_;
  Clock* clock_;
  bool hasOnBack_;
  bool networkConfigChanged_ = false;
  bool radioConfigChanged_ = false;
  Subscription storeSub_;
  Subscription linkSub_;
  std::unique_ptr<InterfaceDetailState> interfaceDetail_;
  std::unique_ptr<InterfaceListState> interfaceList_;
public:
  // The interface page's view, kept across builds so its fields live on;
  // dropped before the state it draws.
  std::shared_ptr<void> interfaceView;
  std::shared_ptr<void> interfaceListView;
private:
  LifeToken life_;
};

} // namespace quarn
