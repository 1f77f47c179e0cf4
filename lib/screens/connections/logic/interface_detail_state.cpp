/*
 * Holds the form of the open interface and moves it to and from the backend. Opening an entry
 * empties the form and starts a load; a save turns the form into an ordered list of requests;
 * unsaved changes are found by comparing snapshots with baselines. A generation counter lets a
 * resumed coroutine tell whether its interface is still the open one, and the life token, tested
 * first after each wait, tells whether this object still exists. Discovery settings load
 * separately when their section is shown. One busy flag keeps saves and access-code removals from
 * overlapping.
 */
#include "lib/screens/connections/logic/interface_detail_state.hpp"

#include <charconv>
#include <exception>
#include <vector>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/logic/settings_request.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

// The key is a parameter because requests name their target differently: get_ifac_config uses
// "name", get_radio_config uses "interface".
Json named(const char* key, const std::string& name) {
  Json p = Json::object();
  p[key] = name;
  return p;
}

std::string trimmed(const TextFieldModel& f) { return trimWhiteSpace(f.text()); }

const char* boolText(bool b) { return b ? "true" : "false"; }

// A save checks the numbers first; the text itself is sent only if a caller
// skipped that check.
Json wholeOrText(const std::string& t) {
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be consumed: "360" becomes the number 360, while "36x" stays text instead
  // of being cut to 36.
  if (ec == std::errc() && end == t.data() + t.size()) return v;
  return t;
}

// One step of a save. The caption begins the line shown if the step fails, and the payload is
// moved out when the step is sent.
struct SaveRequest {
  std::string caption;
  std::string action;
  Json payload;
};

} // namespace

InterfaceDetailState::InterfaceDetailState(ConfigScreenState& screen) : screen_(screen) {
  screen.reloadRadioDetail = [this]() { reload(); };
  subscriptions_.push_back(_radio.addListener([this]() { rebuild(); }));
  // Unsaved changes and field errors are computed from the current text, not stored, so each edit
  // has to trigger a rebuild.
  for (TextFieldModel* f : {&_ifacNameController, &_ifacPassphraseController, &_discoveryNameController,
                            &_reachableOnController, &_announceIntervalController, &_stampValueController,
                            &_latitudeController, &_longitudeController, &_heightController}) {
    subscriptions_.push_back(f->addListener([this]() { rebuild(); }));
  }
}

InterfaceDetailState::~InterfaceDetailState() {
  // Killed first, so that a coroutine or frame callback still waiting finds its weak handle dead
  // and leaves without touching members. The listeners go next, before the radio model they watch
  // is disposed.
  life_.kill();
  for (auto& s : subscriptions_) s.cancel();
  _radio.dispose();
}

void InterfaceDetailState::rebuild() { notifyListeners(); }

// ---------------------------------------------------------------- page

std::optional<Json> InterfaceDetailState::_ifaceByName(const QuarnProvider& store,
                                                       const std::optional<std::string>& name) {
  // An unset name and a status that has not arrived both count as "not found".
  if (!name || !store.networkStatus()) return std::nullopt;
  const Json* list = json::optArray(*store.networkStatus(), "interfaces");
  if (!list) return std::nullopt;
  for (const Json& e : *list) {
    // Returns a copy, so a coroutine can keep the entry across a wait even if the store's status
    // changes.
    if (e.is_object() && valueText(e, "name") == *name) return e;
  }
  return std::nullopt;
}

std::optional<Json> InterfaceDetailState::openEntry() const {
  return _ifaceByName(screen_.store(), screen_._detailInterfaceName);
}

// The same search as openEntry(), but the result points into the store's status. It is valid only
// while the store keeps that status, so do not hold it across a co_await.
const Json* InterfaceDetailState::openEntryInStatus() const {
  const auto& name = screen_._detailInterfaceName;
  if (!name || !screen_.store().networkStatus()) return nullptr;
  const Json* list = json::optArray(*screen_.store().networkStatus(), "interfaces");
  if (!list) return nullptr;
  for (const Json& e : *list) {
    if (e.is_object() && valueText(e, "name") == *name) return &e;
  }
  return nullptr;
}

bool InterfaceDetailState::_isCurrentDetail(std::uint64_t generation, const std::string& name) const {
  // The generation alone tells apart two loads of the same interface; the name is the screen's own
  // and is compared as well, in case it has moved on.
  return _detailGeneration == generation && screen_._detailInterfaceName == name;
}

void InterfaceDetailState::openInterface(const Json& entry) {
  screen_._section = Section::interfaces;
  // Set before the load starts, because runLoad compares its name with this one when the answers
  // arrive.
  screen_._detailInterfaceName = valueText(entry, "name");
  _loadRadioDetailData(entry);
  screen_.host().rebuild();
}

void InterfaceDetailState::onClosed() {
  // Makes answers still under way count as stale, even if the same interface is opened again.
  // _detailBusy is left alone here: a running save or removal clears it when it ends.
  ++_detailGeneration;
  _detailLoadedName.reset();
  _ifacApplyAll = false;
  _discoveryInterface.reset();
  _discoveryLoaded = false;
  _detailBaseline.reset();
  _discoveryBaseline.reset();
}

// Unsaved edits are lost, since loading empties the form first. Nothing happens if the open
// interface is no longer in the status.
void InterfaceDetailState::reload() {
  if (auto entry = openEntry()) _loadRadioDetailData(*entry);
}

// True only after a complete load: the name is cleared when a load begins and set by runLoad once
// the fields are filled.
bool InterfaceDetailState::loadedFor(const Json& entry) const {
  return _detailLoadedName && *_detailLoadedName == valueText(entry, "name");
}

void InterfaceDetailState::_loadRadioDetailData(const Json& entry) {
  const std::string type = valueText(entry, "type");
  const std::string name = valueText(entry, "name");
  const std::uint64_t generation = ++_detailGeneration;
  // Everything from the previous interface is emptied before the request goes out, so its
  // credentials can be neither shown nor saved under the new name.
  _detailLoadedName.reset();
  _detailLoadFailed = false;
  _ifacApplyAll = false;
  resetDiscovery();
  _detailBaseline.reset();
  _discoveryBaseline.reset();
  _radio.reset();
  loadedNetworkName_.clear();
  loadedPassphrase_.clear();
  _ifacNameController.clear();
  _ifacPassphraseController.clear();
  _ifacSize = "auto";
  _detailLoadedMode = valueText(entry, "mode", "full");
  _detailMode = isSettableMode(_detailLoadedMode) ? _detailLoadedMode : "full";
  _detailModeEdited = false;
  spawn(runLoad(this, life_.weak(), generation, name, type), "interface detail load");
}

// name and type are taken by value because the coroutine can outlive the caller's strings;
// references would dangle after the first wait.
Task<void> InterfaceDetailState::runLoad(InterfaceDetailState* self, WeakLife life, std::uint64_t generation,
                                         std::string name, std::string type) {
  QuarnProvider* store = &self->screen_.store();
  std::vector<Task<Answer>> asks;
  // Asked first for every type, so answers[0] is the access-code reply and answers[1] exists only
  // for a radio.
  asks.push_back(ask(store, "get_ifac_config", named("name", name)));
  const bool radio = type == "RNodeInterface";
  if (radio) asks.push_back(ask(store, "get_radio_config", named("interface", name)));
  auto waiting = whenAll(std::move(asks));
  const std::vector<Answer> answers = co_await std::move(waiting);
  // The life test has to come first, as self must not be read once the object is gone. A stale
  // answer is dropped silently because the form now belongs to another load.
  if (!life.alive() || !self->_isCurrentDetail(generation, name)) co_return;
  bool failed = false;
  // One missing or refused answer fails the whole load. _detailLoadedName then stays empty, so a
  // half-filled form cannot be saved.
  for (const Answer& a : answers) failed = failed || !a.reply || a.refused();
  if (!failed && radio) {
    try {
      self->_radio.load(*answers[1].reply);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  if (failed) {
    self->_detailLoadFailed = true;
    self->rebuild();
    co_return;
  }
  const std::optional<Json> ifac = _ifacSectionFor(*answers[0].reply, name);
  // Must outlive section, which refers to it when the reply holds nothing for this interface; the
  // credentials then become empty and the size "auto".
  const Json none = Json::object();
  const Json& section = ifac ? *ifac : none;
  // The loaded text is kept beside the field so that credentialToSend can tell an untouched
  // credential from an edited one.
  self->loadedNetworkName_ = valueText(section, "network_name");
  self->loadedPassphrase_ = valueText(section, "passphrase");
  self->_ifacNameController.setText(self->loadedNetworkName_);
  self->_ifacPassphraseController.setText(self->loadedPassphrase_);
  self->_ifacSize = valueText(section, "ifac_size", "auto");
  self->_detailLoadedName = name;
  // Taken after the fields are filled, so a freshly loaded form equals its baseline and has
  // nothing to save.
  self->_detailBaseline = self->_detailFormValues();
  self->rebuild();
}

void InterfaceDetailState::toggleSection(int section) {
  _detailExpanded[section] = !expanded(section);
  rebuild();
}

// A section that was never toggled counts as closed; find() looks it up without adding an entry.
bool InterfaceDetailState::expanded(int section) const {
  auto it = _detailExpanded.find(section);
  return it != _detailExpanded.end() && it->second;
}

// Credentials are recorded as they would be sent: with "mesh" loaded, typing "mesh " trims back to
// "mesh" and is no change. apply_all is included, so ticking it alone makes the form savable.
Json InterfaceDetailState::_detailFormValues() const {
  Json v = _radio.values();
  v["network_name"] = credentialToSend(_ifacNameController.text(), loadedNetworkName_);
  v["passphrase"] = credentialToSend(_ifacPassphraseController.text(), loadedPassphrase_);
  v["ifac_size"] = _ifacSize;
  v["mode"] = _detailMode;
  v["apply_all"] = boolText(_ifacApplyAll);
  return v;
}

bool InterfaceDetailState::_detailDirty() const {
  // Before a load finishes there is nothing to compare with, so nothing counts as changed. Values
  // are compared, not edits, so typing the old text back clears the change. Discovery joins in
  // only once it has its own baseline.
  if (!_detailBaseline) return false;
  if (_detailFormValues() != *_detailBaseline) return true;
  if (_discoveryBaseline) return _discoveryFormValues() != *_discoveryBaseline;
  return false;
}

bool InterfaceDetailState::canSave(const Json& entry) const {
  return loadedFor(entry) && !_detailBusy && _detailDirty();
}

void InterfaceDetailState::_saveAllChanges() {
  if (_detailBusy) return;
  spawn(runSave(this, life_.weak()), "interface detail save");
}

// Builds all requests before the first wait, so edits made while the confirmation is open do not
// get into them. The requests then go out one at a time, and a failed one does not stop those
// after it; its message is collected and shown at the end.
Task<void> InterfaceDetailState::runSave(InterfaceDetailState* self, WeakLife life) {
  ConfigScreenState& screen = self->screen_;
  const std::optional<Json> entry = self->openEntry();
  if (!entry || !self->loadedFor(*entry)) {
    screen.host().snack(
        {.text = "Wait for this interface\u2019s settings to load before saving.", .durationMs = 4000});
    co_return;
  }
  const std::string name = valueText(*entry, "name");
  const std::string type = valueText(*entry, "type");
  const bool discovery = self->discoveryLoadedFor(name);
  if (discovery && self->_invalidDiscovery()) {
    screen.host().snack({.text = "Correct the highlighted discovery values before saving.", .durationMs = 4000});
    co_return;
  }
  // Captured before any wait, to tell later whether this same load is still the one on the page.
  const std::uint64_t generation = self->_detailGeneration;
  const bool applyAll = self->_ifacApplyAll;

  std::vector<SaveRequest> list;
  if (type == "RNodeInterface") {
    list.push_back({"Region", "set_radio_region", named("region", self->_radio.region())});
    Json params = named("interface", name);
    const Json radioParams = self->_radio.params(self->_detailBaseline ? *self->_detailBaseline : Json(nullptr));
    for (auto it = radioParams.begin(); it != radioParams.end(); ++it) params[it.key()] = it.value();
    list.push_back({"Radio parameters", "set_radio_params", std::move(params)});
  }
  list.push_back({"IFAC", "set_ifac_config", self->ifacPayload(applyAll)});
  if (discovery && !self->_publishRefusedOutright()) {
    list.push_back({"Discovery", "set_discovery_config", self->_discoveryPublishParams()});
  }
  // With publishing on, the discovery settings decide the mode, so a separate mode request could
  // contradict them.
  if (self->_detailModeEdited && !(discovery && self->_discoverable)) {
    Json p = named("interface", name);
    p["mode"] = self->_detailMode;
    list.push_back({"Interface mode", "set_interface_mode", std::move(p)});
  }
  // The values being sent become the loaded ones after a full success.
  const Json sentIfac = list[type == "RNodeInterface" ? 2 : 0].payload;

  // Set before the dialog opens, so a second save or a removal cannot start while the user is
  // deciding.
  self->_detailBusy = true;
  self->rebuild();
  if (applyAll) {
    auto asking = screen.host().confirm("Apply to every interface", applyAllMessage(name),
                                        "Apply credentials to every interface?", false);
    const auto answer = co_await std::move(asking);
    if (!life.alive()) co_return;
    // Anything but an explicit yes drops the whole save, not just the access-code request.
    if (answer != true) {
      self->_detailBusy = false;
      self->rebuild();
      co_return;
    }
  }
  // The user may have left, or the interface may have disappeared, during the confirmation.
  // Nothing has been sent yet, so the save is simply dropped.
  if (!self->_isCurrentDetail(generation, name) || !_ifaceByName(screen.store(), name)) {
    self->_detailBusy = false;
    self->rebuild();
    co_return;
  }
  // The choice holds for one save: the payload already carries it, and clearing it keeps the next
  // save from reaching every interface unasked.
  self->_ifacApplyAll = false;
  self->rebuild();

  QuarnProvider* store = &screen.store();
  std::vector<std::string> lines;
  bool changed = false;
  for (SaveRequest& r : list) {
    auto sending = ask(store, r.action, std::move(r.payload));
    const Answer a = co_await std::move(sending);
    if (!life.alive()) co_return;
    if (!a.reply) {
      lines.push_back(r.caption + ": " + a.error);
    } else if (a.refused()) {
      lines.push_back(r.caption + ": " + a.refusalText());
    } else if (r.action != "set_radio_region") {
      // A successful region request does not count here; only the other requests raise the
      // screen's changed flag.
      changed = true;
    }
  }
  if (!lines.empty()) {
    std::string text;
    for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
    screen.host().snack({.text = text});
  }
  const bool current = self->_isCurrentDetail(generation, name);
  // After any failure the old baseline stays, so values that differ from it can be saved again.
  if (lines.empty() && current) {
    // Updated before the snapshot below, because _detailFormValues passes these through
    // credentialToSend.
    self->loadedNetworkName_ = json::text(sentIfac, "network_name");
    self->loadedPassphrase_ = json::text(sentIfac, "passphrase");
    self->_detailBaseline = self->_detailFormValues();
    if (self->_discoveryLoaded) self->_discoveryBaseline = self->_discoveryFormValues();
  }
  // Raised after a partial success too, since some settings have then been accepted.
  if (changed && current) screen.setRadioConfigChanged(true);
  self->_detailBusy = false;
  self->rebuild();
}

// ---------------------------------------------------------------- mode

bool InterfaceDetailState::modeLocked(const std::string& type) const {
  return publishingOn() && isPublishableType(type);
}

std::string InterfaceDetailState::modeShown(const std::string& type) const {
  // While locked, the selector shows the mode that publishing selects. The user's own choice stays
  // in _detailMode and reappears when publishing is switched off. "internal" has no menu entry, so
  // it is shown as no selection.
  if (!modeLocked(type)) return _detailMode;
  const std::string mode = publishingMode(type);
  return mode == "internal" ? std::string() : mode;
}

void InterfaceDetailState::pickMode(const std::string& mode) {
  if (mode == _detailMode || !isSettableMode(mode)) return;
  _detailMode = mode;
  // This flag, not the value of _detailMode, is what makes runSave add a mode request.
  _detailModeEdited = true;
  rebuild();
}

// ---------------------------------------------------------------- access code

void InterfaceDetailState::pickIfacSize(const std::string& size) {
  if (size == _ifacSize) return;
  _ifacSize = size;
  rebuild();
}

void InterfaceDetailState::setApplyAll(bool on) {
  _ifacApplyAll = on;
  rebuild();
}

Json InterfaceDetailState::ifacPayload(bool applyAll) const {
  // Falls back to the screen's name if the entry has left the status. The credentials follow the
  // same rule as in the baseline.
  return ifacConfigPayload(valueText(openEntry().value_or(Json::object()), "name", screen_._detailInterfaceName.value_or("")),
                           credentialToSend(_ifacNameController.text(), loadedNetworkName_),
                           credentialToSend(_ifacPassphraseController.text(), loadedPassphrase_), _ifacSize, applyAll);
}

void InterfaceDetailState::_confirmRemoveIfac() {
  // Requires a finished load of the open interface. It also sets up the precondition of
  // runRemoveIfac, which dereferences the name without a test of its own.
  if (_detailBusy || !screen_._detailInterfaceName || _detailLoadedName != screen_._detailInterfaceName) return;
  spawn(runRemoveIfac(this, life_.weak()), "interface remove access code");
}

Task<void> InterfaceDetailState::runRemoveIfac(InterfaceDetailState* self, WeakLife life) {
  ConfigScreenState& screen = self->screen_;
  const std::uint64_t generation = self->_detailGeneration;
  const std::string name = *screen._detailInterfaceName;
  // Read once before the dialog, so the question shown and the request sent cover the same
  // interfaces even if the tick changes meanwhile.
  const bool applyAll = self->_ifacApplyAll;
  self->_detailBusy = true;
  self->rebuild();
  auto asking = screen.host().confirm("Remove", removeIfacMessage(name, applyAll), "Remove IFAC?", true);
  const auto answer = co_await std::move(asking);
  if (!life.alive()) co_return;
  // Nothing is sent without a clear yes, or if the page has moved on or the interface is gone.
  if (answer != true || !self->_isCurrentDetail(generation, name) || !_ifaceByName(screen.store(), name)) {
    self->_detailBusy = false;
    self->rebuild();
    co_return;
  }
  self->_ifacApplyAll = false;
  self->rebuild();
  auto sending = ask(&screen.store(), "remove_ifac", removeIfacPayload(name, applyAll));
  const Answer a = co_await std::move(sending);
  if (!life.alive()) co_return;
  if (!a.reply) {
    screen.host().snack({.text = "Failed to remove IFAC: " + a.error});
  } else if (a.refused()) {
    screen.host().snack({.text = "Could not remove IFAC: " + a.refusalText()});
  } else if (self->_isCurrentDetail(generation, name)) {
    // Reached only while the same interface is open; otherwise these fields would hold another
    // interface's values.
    self->_ifacNameController.clear();
    self->_ifacPassphraseController.clear();
    self->_ifacSize = "auto";
    screen.setRadioConfigChanged(true);
  }
  self->_detailBusy = false;
  self->rebuild();
}

// ---------------------------------------------------------------- discovery

void InterfaceDetailState::resetDiscovery() {
  // With the name cleared, the next discoverySectionShown call for a publishable type loads again.
  _discoveryInterface.reset();
  _discoveryLoaded = false;
}

void InterfaceDetailState::discoverySectionShown(const std::string& name, const std::string& type) {
  if (!isPublishableType(type)) {
    if (_discoveryInterface) {
      // Put off until the frame is done, so that listeners are not notified while the section is
      // being shown. The page may be gone by then, hence the life test.
      screen_.host().afterFrame([this, life = life_.weak()]() {
        if (!life.alive()) return;
        resetDiscovery();
        rebuild();
      });
    }
    return;
  }
  _discoveryInterfaceType = type;
  // Repeated calls for the same interface do nothing, so this can be called each time the section
  // is shown.
  if (_discoveryInterface != name) {
    _discoveryLoaded = false;
    _loadDiscoveryPublishConfig(name);
  }
}

void InterfaceDetailState::_loadDiscoveryPublishConfig(const std::string& name) {
  // Recorded before the request goes out, so calls made while waiting do not start a second load.
  // It stays set after a failure, so discoverySectionShown does not retry on its own.
  _discoveryInterface = name;
  _discoveryLoadFailed = false;
  // Passes the current generation without raising it: this load belongs to the open page, and a
  // new number would make the main load count as stale.
  spawn(runLoadDiscovery(this, life_.weak(), _detailGeneration, name), "interface discovery load");
}

Task<void> InterfaceDetailState::runLoadDiscovery(InterfaceDetailState* self, WeakLife life,
                                                  std::uint64_t generation, std::string name) {
  auto asking = ask(&self->screen_.store(), "get_discovery_config", named("name", name));
  const Answer a = co_await std::move(asking);
  if (!life.alive() || !self->_isCurrentDetail(generation, name)) co_return;
  // Success is recognised by the event name, so any other reply counts as a failed load.
  if (!a.reply || json::text(*a.reply, "event") != "discovery_config") {
    self->_discoveryLoadFailed = true;
    self->rebuild();
    co_return;
  }
  const Json& r = *a.reply;
  self->_discoverable = json::isTrue(r, "discoverable");
  self->_discoveryNameController.setText(valueText(r, "discovery_name"));
  self->_reachableOnController.setText(valueText(r, "reachable_on"));
  // These two numbers are required, so a missing value gets a default within its range, 360 in 5
  // to 525600 and 16 in 1 to 32, and the form does not start with an error.
  self->_announceIntervalController.setText(valueText(r, "announce_interval", "360"));
  self->_stampValueController.setText(valueText(r, "discovery_stamp_value", "16"));
  self->_discoveryEncrypt = json::isTrue(r, "discovery_encrypt");
  self->_hasNetworkIdentity = json::isTrue(r, "has_network_identity");
  const Json* announceable = json::find(r, "announceable");
  // Only an explicit false refuses publishing; a missing value or one of another type counts as
  // allowed.
  self->_announceable = !(announceable && announceable->is_boolean() && !announceable->get<bool>());
  self->_announceableReason = json::optText(r, "announceable_reason");
  self->_publishIfac = json::isTrue(r, "publish_ifac");
  self->_bootstrapOnly = json::isTrue(r, "bootstrap_only");
  self->_latitudeController.setText(valueText(r, "latitude"));
  self->_longitudeController.setText(valueText(r, "longitude"));
  self->_heightController.setText(valueText(r, "height"));
  self->_discoveryLoaded = true;
  // Taken after the fields are filled, as in runLoad, so the loaded discovery values do not count
  // as edits.
  self->_discoveryBaseline = self->_discoveryFormValues();
  self->rebuild();
}

bool InterfaceDetailState::_publishRefusedOutright() const {
  // The two reachable_on reasons are left out because the user can cure them by typing an address
  // here; with any other reason, runSave skips the discovery request.
  return !_announceable && _announceableReason != "reachable_on_required" &&
         _announceableReason != "reachable_on_invalid";
}

void InterfaceDetailState::setDiscoverable(bool on) {
  // Only switching on is restricted; switching off works even when the switch is otherwise
  // disabled.
  if (on && !publishSwitchEnabled()) return;
  _discoverable = on;
  rebuild();
}

void InterfaceDetailState::setDiscoveryEncrypt(bool on) {
  // Without a network identity the loaded setting stays as it is, in both directions.
  if (!_hasNetworkIdentity) return;
  _discoveryEncrypt = on;
  rebuild();
}

void InterfaceDetailState::setPublishIfac(bool on) {
  _publishIfac = on;
  rebuild();
}

std::optional<std::string> InterfaceDetailState::announceIntervalError() const {
  return fieldError(_announceIntervalController, 5, 525600, true);
}
std::optional<std::string> InterfaceDetailState::stampValueError() const {
  return fieldError(_stampValueController, 1, 32, true);
}
std::optional<std::string> InterfaceDetailState::latitudeError() const {
  return fieldError(_latitudeController, -90, 90, false);
}
std::optional<std::string> InterfaceDetailState::longitudeError() const {
  return fieldError(_longitudeController, -180, 180, false);
}
std::optional<std::string> InterfaceDetailState::heightError() const {
  return fieldError(_heightController, -4000, 1000000, false);
}

std::optional<std::string> InterfaceDetailState::fieldError(const TextFieldModel& field, double low, double high,
                                                            bool whole) const {
  // Hidden fields carry no messages and never block a save.
  if (!_discoverable) return std::nullopt;
  // Whole-number fields are required and decimal ones optional, hence !whole for allowEmpty: a
  // blank interval is an error, a blank latitude is not.
  return _discoveryNumberError(field.text(), low, high, whole, !whole);
}

std::optional<std::string> InterfaceDetailState::reachableOnError() const {
  // The type is the one remembered by discoverySectionShown, as this check has no entry at hand.
  return _reachableOnError(_reachableOnController.text(), _discoveryInterfaceType, _discoverable);
}

bool InterfaceDetailState::_invalidDiscovery() const {
  if (!_discoverable) return false;
  return announceIntervalError() || stampValueError() || latitudeError() || longitudeError() || heightError() ||
         reachableOnError();
}

// Text is trimmed as it is for sending, so added spaces are no change. Unlike the request, the
// snapshot covers every field even with publishing off.
Json InterfaceDetailState::_discoveryFormValues() const {
  Json v = Json::object();
  v["discoverable"] = boolText(_discoverable);
  v["discovery_encrypt"] = boolText(_discoveryEncrypt);
  v["publish_ifac"] = boolText(_publishIfac);
  v["bootstrap_only"] = boolText(_bootstrapOnly);
  v["discovery_name"] = trimmed(_discoveryNameController);
  v["reachable_on"] = trimmed(_reachableOnController);
  v["announce_interval"] = trimmed(_announceIntervalController);
  v["discovery_stamp_value"] = trimmed(_stampValueController);
  v["latitude"] = trimmed(_latitudeController);
  v["longitude"] = trimmed(_longitudeController);
  v["height"] = trimmed(_heightController);
  return v;
}

Json InterfaceDetailState::_discoveryPublishParams() const {
  Json p = Json::object();
  p["name"] = _discoveryInterface.value_or("");
  p["discoverable"] = _discoverable;
  p["discovery_name"] = trimmed(_discoveryNameController);
  p["reachable_on"] = trimmed(_reachableOnController);
  // With publishing off these fields are hidden and unchecked, so they are left out of the request
  // instead of being sent unverified.
  if (_discoverable) {
    p["announce_interval"] = wholeOrText(trimmed(_announceIntervalController));
    p["discovery_stamp_value"] = wholeOrText(trimmed(_stampValueController));
    p["discovery_encrypt"] = _discoveryEncrypt;
    p["publish_ifac"] = _publishIfac;
    p["bootstrap_only"] = _bootstrapOnly;
    // Coordinates are sent as text, unlike the two numbers above, so a blank one goes out as an
    // empty string.
    p["latitude"] = trimmed(_latitudeController);
    p["longitude"] = trimmed(_longitudeController);
    p["height"] = trimmed(_heightController);
  }
  return p;
}

} // namespace quarn
