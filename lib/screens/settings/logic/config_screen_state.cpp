/*
 * Holds the logic behind the settings screen: which section or sub-page is open, what a back press
 * does, and the loading and saving of network, propagation node and identity settings. Public
 * methods change fields at once and ask the host to rebuild; work that waits is spawned as a
 * static coroutine that takes the screen pointer and a WeakLife and checks it before touching the
 * screen again. Busy flags such as _pnSaving are raised before the spawn, so a second press finds
 * them set. Two latches remember unsettled network and radio changes, and compare the store's
 * generation counters to learn when a restart or reapply has covered them.
 */
#include "lib/screens/settings/logic/config_screen_state.hpp"

#include <exception>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/interface_list_state.hpp"
#include "lib/screens/settings/logic/settings_request.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"

namespace quarn {
namespace {

// The reads log a failure and change nothing.
Task<std::optional<Json>> readSetting(QuarnProvider* store, std::string action) {
  auto asking = ask(store, action);
  Answer a = co_await std::move(asking);
  // Only a missing reply is logged. The caller gets an empty optional then and leaves its fields
  // as they are.
  if (!a.reply) consoleLog(action + " failed: " + a.error);
  co_return std::move(a.reply);
}

} // namespace

void FieldText::set(std::string text) {
  // An equal text returns before show_ is called, so setting what is already there does not
  // disturb the view's field.
  if (text == text_) return;
  text_ = std::move(text);
  if (show_) show_(text_);
}

ConfigScreenState::ConfigScreenState(QuarnProvider& store, ConfigScreenHost& host, Options options)
    : store_(store), host_(host), clock_(options.clock ? options.clock : &Clock::system()),
      hasOnBack_(options.hasOnBack) {
  // The synced name and the field start from the same store value, so the first store notification
  // is not mistaken for a rename.
  _syncedDisplayName = store.displayName();
  _nameController.typed(store.displayName());
  if (options.startOnNetwork) {
    _section = Section::network;
    _sectionOpen = true;
  }
  storeSub_ = store.addListener([this]() { onStoreNotified(); });
  linkSub_ = store.ws().stateStream().listen([this](const WsConnectionState& state) {
    // Other states change nothing here.
    if (state == WsConnectionState::connected) onLinkConnected();
  });
}

// The order is deliberate where default destruction would follow the member declarations
// backwards: views go before the states, then the listeners that captured this are cancelled.
// Killing life_ makes coroutines that are still waiting find alive() false and leave the screen
// alone.
ConfigScreenState::~ConfigScreenState() {
  interfaceView.reset();
  interfaceListView.reset();
  interfaceDetail_.reset();
  interfaceList_.reset();
  storeSub_.cancel();
  linkSub_.cancel();
  life_.kill();
}

// ---------------------------------------------------------------- navigation

bool ConfigScreenState::subPageOpen() const {
  // A sub-page counts only together with its own section. With _networkSub set while the section
  // is security and _securitySub is empty, the answer is false.
  return (_section == Section::network && _networkSub) || (_section == Section::security && _securitySub);
}

std::string ConfigScreenState::sectionPageTitle() const {
  if (_section == Section::network && _networkSub) return std::string(networkSubEntry(*_networkSub).label);
  if (_section == Section::security && _securitySub) return std::string(securitySubEntry(*_securitySub).label);
  return std::string(sectionEntry(_section).label);
}

void ConfigScreenState::openPhoneSection(Section s) {
  _section = s;
  _sectionOpen = true;
  closeRadioDetail();
  resetSectionLoadFlags();
  host_.rebuild();
}

void ConfigScreenState::openPhoneSecurity(SecuritySub sub) {
  _section = Section::security;
  _sectionOpen = true;
  closeRadioDetail();
  resetSectionLoadFlags();
  // Has to come after resetSectionLoadFlags, which calls closeSub and would clear the sub-page
  // again.
  _securitySub = sub;
  host_.rebuild();
}

// Unlike openPhoneSection this leaves _sectionOpen alone, so it changes which section is selected
// without opening its page.
void ConfigScreenState::selectSection(Section s) {
  _section = s;
  closeRadioDetail();
  resetSectionLoadFlags();
  host_.rebuild();
}

void ConfigScreenState::openNetworkSub(NetworkSub sub) {
  _networkSub = sub;
  host_.rebuild();
}

void ConfigScreenState::openSecuritySub(SecuritySub sub) {
  _securitySub = sub;
  host_.rebuild();
}

void ConfigScreenState::closeSub() {
  _networkSub.reset();
  _securitySub.reset();
}

void ConfigScreenState::closeRadioDetail() {
  _detailInterfaceName.reset();
  // The detail state is created on first use by interfaceDetail(), so there may be none to tell.
  if (interfaceDetail_) interfaceDetail_->onClosed();
}

InterfaceDetailState& ConfigScreenState::interfaceDetail() {
  if (!interfaceDetail_) interfaceDetail_ = std::make_unique<InterfaceDetailState>(*this);
  return *interfaceDetail_;
}

InterfaceListState& ConfigScreenState::interfaceList() {
  if (!interfaceList_) interfaceList_ = std::make_unique<InterfaceListState>(*this);
  return *interfaceList_;
}

// Besides closing the sub-page, this makes the next loadOnNetworkEntry read from the back end
// again. Clearing _pnSourceTouched lets that answer set the source, which an earlier choice would
// otherwise block.
void ConfigScreenState::resetSectionLoadFlags() {
  closeSub();
  _propagationLoaded = false;
  _pnSourceTouched = false;
  _networkConfigLoaded = false;
  _gpsPrecisionLoaded = false;
}

// Only decides and changes nothing; applyBack carries the step out. An open sub-page closes before
// hasOnBack_ is considered. On a section page without a sub-page and without an outer handler the
// step is toHome, while the wide layout gives none in the same case.
BackStep ConfigScreenState::backStep(int windowWidth) const {
  switch (layout(windowWidth)) {
  case SettingsLayout::wide:
    if (subPageOpen()) return BackStep::closeSub;
    return hasOnBack_ ? BackStep::callOnBack : BackStep::none;
  case SettingsLayout::radioDetail:
    return BackStep::closeDetail;
  case SettingsLayout::sectionPage:
    if (subPageOpen()) return BackStep::closeSub;
    return hasOnBack_ ? BackStep::callOnBack : BackStep::toHome;
  case SettingsLayout::home:
    return hasOnBack_ ? BackStep::callOnBack : BackStep::none;
  }
  return BackStep::none;
}

void ConfigScreenState::applyBack(BackStep step) {
  switch (step) {
  case BackStep::closeSub:
    closeSub();
    closeRadioDetail();
    break;
  case BackStep::closeDetail:
    closeRadioDetail();
    break;
  case BackStep::toHome:
    _sectionOpen = false;
    closeRadioDetail();
    break;
  case BackStep::none:
  // These two steps alter no state here, so they return before the rebuild.
  case BackStep::callOnBack:
    return;
  }
  host_.rebuild();
}

std::string ConfigScreenState::footerText() const { return settingsFooterText(_appVersion, store_.versions()); }

// ---------------------------------------------------------------- latches

std::int64_t ConfigScreenState::restartsNow() const { return store_.backendRestartGeneration(); }
std::int64_t ConfigScreenState::reappliesNow() const { return store_.configReapplyGeneration(); }

void ConfigScreenState::setNetworkConfigChanged(bool value) {
  // The restart count is taken only when the latch rises, and further changes keep the first
  // count. Raised at count 4, the latch stays up through reconnects at 4 and drops at the first
  // connection where the count is 5.
  if (value && !networkConfigChanged_) _networkLatchRestarts = restartsNow();
  networkConfigChanged_ = value;
}

void ConfigScreenState::setRadioConfigChanged(bool value) {
  if (value && !radioConfigChanged_) {
    // The radio latch notes two counters, because either a restart or a completed reapply can
    // clear it.
    _radioLatchRestarts = restartsNow();
    _radioLatchReapplies = reappliesNow();
  }
  radioConfigChanged_ = value;
}

void ConfigScreenState::onLinkConnected() {
  // A reconnect alone proves nothing: the link may have dropped without a restart. Only a restart
  // count above the one noted when the latch rose lowers it.
  if (_radioLatchRestarts < restartsNow()) setRadioConfigChanged(false);
  if (_networkLatchRestarts < restartsNow()) networkConfigChanged_ = false;
  host_.rebuild();
  // Reads the settings again whatever the load flags say, since the back end behind the new link
  // may hold other values.
  loadNetworkConfig();
  if (_detailInterfaceName && reloadRadioDetail) reloadRadioDetail();
}

bool ConfigScreenState::reapplyMayClearRadioLatch() const {
  // All three must hold: the reapply is complete, the latch is up, and the reapply counter has
  // moved past the noted value. A reapply finished before the change, with noted 2 and current 2,
  // leaves the latch up.
  return store_.configReapplyComplete() && radioConfigChanged_ && _radioLatchReapplies < reappliesNow();
}

void ConfigScreenState::onStoreNotified() {
  syncDisplayNameController();
  if (reapplyMayClearRadioLatch()) {
    // The callback may run after the screen has gone, so it carries its own life token next to
    // this.
    WeakLife life = this->life();
    host_.afterFrame([this, life]() {
      // A later change may have lowered the latch in between.
      if (!life.alive() || !radioConfigChanged_) return;
      setRadioConfigChanged(false);
      host_.rebuild();
    });
  }
  host_.rebuild();
}

// ---------------------------------------------------------------- network section

void ConfigScreenState::loadOnNetworkEntry() {
  if (!_networkConfigLoaded) {
    // Set before the read starts, so that a rebuild during the wait does not start a second one. A
    // failed read leaves the flag up until resetSectionLoadFlags lowers it, though a reconnect
    // reads anyway.
    _networkConfigLoaded = true;
    loadNetworkConfig();
  }
  if (!_propagationLoaded) {
    _propagationLoaded = true;
    loadPropagationConfig();
  }
}

void ConfigScreenState::refreshRoutes() {
  if (_refreshingRoutes) return;
  _refreshingRoutes = true;
  host_.rebuild();
  spawn(runRefreshRoutes(this, life()), "settings refresh routes");
}

Task<void> ConfigScreenState::runRefreshRoutes(ConfigScreenState* self, WeakLife life) {
  bool sent = false;
  try {
    auto announcing = self->store_.announce();
    sent = co_await std::move(announcing);
  } catch (...) {
    // The busy flag has to drop on failure too, or refreshRoutes would return early from then on.
    // The exception is then passed on to whoever runs the task.
    if (life.alive()) {
      self->_refreshingRoutes = false;
      self->host_.rebuild();
    }
    throw;
  }
  if (!life.alive()) co_return;
  // An announce that returns false is not an error: it is shown as having come too soon after the
  // last one.
  self->host_.snack({.text = sent ? "Mesh routes refreshed"
                                  : "Routes were just refreshed \u2014 wait a few seconds before announcing again."});
  self->_refreshingRoutes = false;
  self->host_.rebuild();
}

void ConfigScreenState::confirmRestartBackend() { spawn(runConfirmRestart(this, life()), "settings restart"); }

Task<void> ConfigScreenState::runConfirmRestart(ConfigScreenState* self, WeakLife life) {
  auto asking = self->host_.confirm(
      "Restart", "Restart the Quarn backend now? The mesh link will drop for a few seconds while it comes back up.",
      "Restart backend", false);
  const auto answer = co_await std::move(asking);
  // An empty answer differs from true, so closing the question leaves the back end running.
  if (!life.alive() || answer != true) co_return;
  auto restarting = runRestartNow(self, life);
  co_await std::move(restarting);
}

void ConfigScreenState::restartBackendNow() { spawn(runRestartNow(this, life()), "settings restart"); }

Task<void> ConfigScreenState::runRestartNow(ConfigScreenState* self, WeakLife life) {
  QuarnProvider& store = self->store_;
  auto restarting = store.restartBackend();
  const BackendRestartOutcome outcome = co_await std::move(restarting);
  if (!life.alive()) co_return;
  self->host_.snack({.text = outcome.message});
  auto fetching = store.fetchNetworkActivation();
  // Nothing after this wait touches the screen, so no further life check follows.
  co_await std::move(fetching);
}

// ---------------------------------------------------------------- transport

void ConfigScreenState::loadNetworkConfig() {
  spawn(runLoadNetworkConfig(this, life()), "settings network config");
  spawn(store_.loadOrgs(), "settings networks");
}

Task<void> ConfigScreenState::runLoadNetworkConfig(ConfigScreenState* self, WeakLife life) {
  auto reading = readSetting(&self->store_, "get_reticulum_config");
  const auto reply = co_await std::move(reading);
  if (!reply || !life.alive()) co_return;
  self->_enableTransport = json::isTrue(*reply, "enable_transport");
  self->_networkConfigLoaded = true;
  self->host_.rebuild();
}

void ConfigScreenState::setEnableTransport(bool value) {
  _enableTransport = value;
  setNetworkConfigChanged(true);
  host_.rebuild();
}

void ConfigScreenState::saveTransportConfig() {
  // The value is copied into the task at the press, so flipping the switch during the wait does
  // not change what is sent.
  spawn(runSaveTransport(this, life(), _enableTransport), "settings save transport");
}

Task<void> ConfigScreenState::runSaveTransport(ConfigScreenState* self, WeakLife life, bool enabled) {
  Json payload = Json::object();
  payload["enable_transport"] = enabled;
  auto saving = ask(&self->store_, "set_reticulum_config", std::move(payload));
  const Answer answer = co_await std::move(saving);
  if (!life.alive()) co_return;
  // Two failures are told apart: no reply at all, with the reason in answer.error, and a reply
  // whose event is "error", with the reason inside it. The other saves below split them in the
  // same way.
  if (!answer.reply) {
    self->host_.snack({.text = "Could not save network config: " + answer.error});
    co_return;
  }
  if (json::text(*answer.reply, "event") == "error") {
    self->host_.snack({.text = "Could not save network config: " + json::text(*answer.reply, "error", "failed")});
    co_return;
  }
  // Does nothing when the latch is still up from setEnableTransport. If a reconnect lowered it
  // during the wait, this raises it again with the current restart count.
  self->setNetworkConfigChanged(true);
  self->host_.answered();
}

// ---------------------------------------------------------------- propagation node

void ConfigScreenState::loadPropagationConfig() {
  spawn(runLoadPropagationNode(this, life()), "settings propagation node");
  spawn(runLoadLocalNode(this, life()), "settings local node");
}

namespace {

// Keeps a missing or non-string value apart from an empty string: the first two give nothing,
// while "" is returned as it is.
std::optional<std::string> optionalText(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

} // namespace

Task<void> ConfigScreenState::runLoadPropagationNode(ConfigScreenState* self, WeakLife life) {
  auto reading = readSetting(&self->store_, "get_propagation_node");
  const auto reply = co_await std::move(reading);
  // A source the user picked meanwhile wins over this answer.
  if (!reply || !life.alive() || self->_pnSourceTouched) co_return;
  self->_pnSource = optionalText(*reply, "source").value_or("default");
  self->_defaultNode = optionalText(*reply, "default_node");
  self->_propagationNode = optionalText(*reply, "propagation_node");
  // The stored address goes into the field only while the field is empty, so text the user has
  // begun to type is not overwritten.
  if (self->_pnSource == "custom" && self->_propagationNode && self->_customNodeField.text().empty()) {
    self->_customNodeField.set(*self->_propagationNode);
  }
  self->host_.rebuild();
}

Task<void> ConfigScreenState::runLoadLocalNode(ConfigScreenState* self, WeakLife life) {
  auto reading = readSetting(&self->store_, "get_local_propagation_node");
  const auto reply = co_await std::move(reading);
  if (!reply || !life.alive()) co_return;
  self->_localPn = readLocalNode(*reply);
  self->host_.rebuild();
}

void ConfigScreenState::choosePnSource(const std::string& source) {
  if (_pnSaving || source == _pnSource) return;
  // Picking custom only changes the view, because there is no address to send yet; applyCustomNode
  // sends it later. Any other source is sent at once. The touched flag keeps a read still under
  // way from undoing the pick.
  if (source == "custom") {
    _pnSourceTouched = true;
    _pnSource = "custom";
    _pnError.reset();
    host_.rebuild();
    return;
  }
  setPnSource(source);
}

void ConfigScreenState::setPnSource(std::string source, std::optional<std::string> node) {
  _pnSourceTouched = true;
  _pnSaving = true;
  _pnError.reset();
  host_.rebuild();
  spawn(runSetPnSource(this, life(), std::move(source), std::move(node)), "settings propagation source");
}

Task<void> ConfigScreenState::runSetPnSource(ConfigScreenState* self, WeakLife life, std::string source,
                                             std::optional<std::string> node) {
  Json payload = Json::object();
  payload["source"] = source;
  // An address given with any other source is left out of the request.
  if (source == "custom" && node) payload["node"] = *node;
  auto sending = ask(&self->store_, "set_propagation_node", std::move(payload));
  const Answer answer = co_await std::move(sending);
  if (!life.alive()) co_return;
  if (!answer.reply) {
    self->_pnError = "Could not reach the backend";
  } else if (json::text(*answer.reply, "event") == "error") {
    // The source keeps its previous value: the choice snaps back.
    self->_pnError = json::text(*answer.reply, "error", "Failed to apply");
  } else {
    // The source named in the reply wins over the one asked for, which is used only when the reply
    // names none.
    self->_pnSource = optionalText(*answer.reply, "source").value_or(source);
    self->_propagationNode = optionalText(*answer.reply, "propagation_node");
  }
  self->_pnSaving = false;
  self->host_.answered();
}

void ConfigScreenState::applyCustomNode() {
  if (_pnSaving) return;
  // What is sent is the normalised address, not the raw text. Text that cannot be normalised ends
  // in the error below without a request.
  if (auto node = normalisedNodeAddress(_customNodeField.text())) {
    setPnSource("custom", *node);
    return;
  }
  _pnError = "A node address is 32 hex characters (0-9, a-f).";
  host_.rebuild();
}

void ConfigScreenState::customNodeTyped(std::string text) {
  _customNodeField.typed(std::move(text));
  // Typing rebuilds the view only when there is an error to take away, not on every key press.
  if (_pnError) {
    _pnError.reset();
    host_.rebuild();
  }
}

void ConfigScreenState::toggleLocalPn(bool enabled) {
  if (_localPnBusy) return;
  _localPnBusy = true;
  host_.rebuild();
  spawn(runToggleLocalPn(this, life(), enabled), "settings local node");
}

Task<void> ConfigScreenState::runToggleLocalPn(ConfigScreenState* self, WeakLife life, bool enabled) {
  Json payload = Json::object();
  payload["enabled"] = enabled;
  auto sending = ask(&self->store_, "set_local_propagation_node", std::move(payload));
  const Answer answer = co_await std::move(sending);
  if (!life.alive()) co_return;
  if (!answer.reply) {
    self->host_.snack({.text = "Could not reach the backend"});
  } else if (json::text(*answer.reply, "event") == "error") {
    self->host_.snack({.text = "Error: " + json::text(*answer.reply, "error", "could not change node")});
  } else {
    // The shown node state changes only on a good reply, so a failed toggle leaves the previous
    // state in place.
    self->_localPn = readLocalNode(*answer.reply);
  }
  self->_localPnBusy = false;
  self->host_.answered();
}

// ---------------------------------------------------------------- identity

void ConfigScreenState::nameTyped(std::string text) {
  _nameController.typed(std::move(text));
  // From here on a name arriving from the store no longer replaces the field, until the edit is
  // cancelled or saved.
  _nameEdited = true;
}

void ConfigScreenState::syncDisplayNameController() {
  const std::string& name = store_.displayName();
  if (name == _syncedDisplayName) return;
  // The new name is noted even when the field is left alone because of an edit. Later
  // notifications with that same name then return early.
  _syncedDisplayName = name;
  if (!_nameEdited) _nameController.set(name);
}

namespace {

std::string storeColorOrDefault(const QuarnProvider& store) {
  return store.avatarColor().empty() ? std::string(kDefaultAvatarColor) : store.avatarColor();
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  // For "  Base camp \n" first is 2 and last is 10, so 9 characters are kept: "Base camp". Text of
  // blanks alone has already returned empty above.
  return s.substr(first, last - first + 1);
}

} // namespace

void ConfigScreenState::ensureChosenAvatarColor() {
  // Fills the choice only when there is none, so calling this again keeps a colour the user has
  // picked.
  if (!_chosenAvatarColor) _chosenAvatarColor = storeColorOrDefault(store_);
}

void ConfigScreenState::chooseAvatarColor(std::string color) {
  _chosenAvatarColor = std::move(color);
  host_.rebuild();
}

void ConfigScreenState::cancelIdentityEdit() {
  _nameController.set(store_.displayName());
  // Noting the store's name along with the field keeps the next notification from seeing a change
  // that is already shown.
  _syncedDisplayName = store_.displayName();
  _nameEdited = false;
  _chosenAvatarColor = storeColorOrDefault(store_);
  host_.rebuild();
}

void ConfigScreenState::saveIdentityProfile() {
  // The check and the save both use the trimmed name, so blanks around it count neither as content
  // nor towards the stored name.
  const std::string name = trimmed(_nameController.text());
  if (auto problem = displayNameError(name)) {
    host_.snack({.text = *problem});
    return;
  }
  spawn(runSaveIdentity(this, life(), name), "settings save identity");
}

Task<void> ConfigScreenState::runSaveIdentity(ConfigScreenState* self, WeakLife life, std::string name) {
  // The store outlives the screen: a save the user started finishes its
  // colour and announce even when the screen closes meanwhile.
  QuarnProvider& store = self->store_;
  // Copied before the first wait, because self may be gone once the name has been stored.
  const std::optional<std::string> chosen = self->_chosenAvatarColor;
  try {
    auto naming = store.setDisplayName(name);
    co_await std::move(naming);
    // The colour is sent only when one was chosen and it differs from the store's. The announce
    // comes last, after both values are set; an exception in any step skips the ones after it.
    if (chosen && *chosen != store.avatarColor()) {
      auto coloring = store.setAvatarColor(*chosen);
      co_await std::move(coloring);
    }
    auto announcing = store.announce();
    co_await std::move(announcing);
  } catch (const std::exception& e) {
    if (life.alive()) self->host_.snack({.text = std::string("Could not save: ") + e.what()});
    co_return;
  }
  if (!life.alive()) co_return;
  self->_nameEdited = false;
  // Takes the name from the store and not from the argument, so the comparison in
  // syncDisplayNameController starts from what the store really holds.
  self->_syncedDisplayName = store.displayName();
  self->host_.rebuild();
  self->host_.snack({.text = "Profile saved."});
}

void ConfigScreenState::vendorCertInstalled(const std::string& keyId, bool replaced) {
  host_.snack({.text = std::string(replaced ? "Vendor certificate replaced (key " : "Vendor certificate installed (key ") +
                       keyId + ").",
               .durationMs = 6000});
}

} // namespace quarn
