/*
 * Builds the texts of the interface list and of the quick-add offer, and runs the list's actions:
 * switch, rename, remove, scan and apply. The free functions work from JSON alone. The actions
 * spawn static coroutines that take the state as a raw pointer with a weak life token, tested
 * after a wait before the pointer is used again. Changes still to be applied raise a latch on the
 * settings screen, and an apply that completes fully lowers it.
 */
#include "lib/screens/connections/logic/interface_list_state.hpp"

#include <algorithm>
#include <cctype>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_model.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/services/websocket_service.hpp"
#include "lib/utils/interface_visual.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// The lambda takes unsigned char because toupper is undefined for negative char values, which
// UTF-8 bytes can be.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Accepts a number or a decimal string; a missing key or another type gives 0. Text that does not
// start with a number makes stoll throw, so presets must hold numeric text.
std::int64_t presetNumber(const Json& preset, const char* key) {
  auto it = preset.find(key);
  if (it == preset.end()) return 0;
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  if (it->is_string()) return std::stoll(it->get<std::string>());
  return 0;
}

// The fallback is dereferenced without a test, so kFallbackRadioRegion must remain a key of
// radioPresets.
const Json& presetFor(const std::string& region) {
  if (const Json* p = radioPresets.find(region)) return *p;
  return *radioPresets.find(kFallbackRadioRegion);
}

// Points into the store's status instead of copying it, so use the result at once and do not hold
// it across a co_await.
const Json* interfacesOf(const QuarnProvider& store) {
  return store.networkStatus() ? json::optArray(*store.networkStatus(), "interfaces") : nullptr;
}

} // namespace

// The switch position comes from the caller, not from the entry. An entry with both online and
// is_disabled set shows as offline, and trafficOk needs online and enabled together.
InterfaceRowView interfaceRowView(const Json& entry, bool enabled) {
  InterfaceRowView v;
  v.name = valueText(entry, "name", "Unknown");
  const std::string type = valueText(entry, "type");
  const bool disabled = json::isTrue(entry, "is_disabled");
  v.online = json::isTrue(entry, "online") && !disabled;
  v.enabled = enabled;
  v.trafficOk = v.online && enabled;
  const InterfaceVisual visual =
      interfaceVisual(v.name, type.empty() ? std::nullopt : std::optional<std::string_view>(type));
  v.trafficLine = visual.label + " \u00b7 " + valueText(entry, "bitrate_str", "Unknown") + " \u00b7 TX " +
                  valueText(entry, "tx_str", "0 B") + " \u00b7 RX " + valueText(entry, "rx_str", "0 B");
  // A missing or non-numeric count is treated as 0 and adds nothing. A count of 1 appends "1
  // peer", 3 appends "3 peers".
  const Json* peers = json::find(entry, "peers");
  const double peerCount = peers && peers->is_number() ? peers->get<double>() : 0;
  if (peerCount > 0) {
    v.trafficLine += " \u00b7 " + peers->dump() + (peerCount == 1 ? " peer" : " peers");
  }
  if (const Json* size = json::find(entry, "ifac_size"); size && !size->is_null()) {
    v.ifacLine = valueText(entry, "ifac_size") + "-bit IFAC by <" + valueText(entry, "ifac_hash", "??") + ">";
  }
  // Only the two server types get the badge, and only with someone connected: 1 gives "1 CLIENT",
  // 2 gives "2 CLIENTS".
  const Json* clients = json::find(entry, "connected_count");
  const double count = clients && clients->is_number() ? clients->get<double>() : 0;
  if (count > 0 && (type == "TCPServerInterface" || type == "BackboneInterface")) {
    v.clientsBadge = clients->dump() + " CLIENT" + (count > 1 ? "S" : "");
  }
  // "access_point" becomes "ACCESS POINT"; an entry without a mode shows "FULL".
  std::string mode = valueText(entry, "mode", "full");
  std::replace(mode.begin(), mode.end(), '_', ' ');
  v.modeBadge = upper(mode);
  return v;
}

DiscoveredRadioView discoveredRadioView(const Json& radio) {
  DiscoveredRadioView v;
  const std::string connection = valueText(radio, "connection", "usb");
  v.ble = connection == "ble";
  v.title = valueText(radio, "hardware_name");
  if (v.title.empty()) v.title = valueText(radio, "description");
  if (v.title.empty()) v.title = "Unknown";
  v.port = valueText(radio, "port");
  v.badge = upper(connection);
  return v;
}

// Follows the same order as the card title, hardware name and then description, but ends in
// "RNode" because this text is proposed as the interface's name.
QuickAddRadio quickAddRadio(const Json& radio) {
  QuickAddRadio q;
  q.port = valueText(radio, "port");
  q.proposedName = valueText(radio, "hardware_name");
  if (q.proposedName.empty()) q.proposedName = valueText(radio, "description");
  if (q.proposedName.empty()) q.proposedName = "RNode";
  q.connection = valueText(radio, "connection", "usb");
  return q;
}

// Integer division drops fractions: 867200000 shows as 867 MHz and 62500 as 62 kHz. This is
// display text only; the payload carries the full values.
std::string quickAddSummary(const QuickAddRadio& radio, const std::string& region) {
  const Json& p = presetFor(region);
  return "Port: " + radio.port + "\nRegion: " + upper(region) + " \u2014 " +
         std::to_string(presetNumber(p, "frequency") / 1'000'000) + " MHz \u00b7 " +
         std::to_string(presetNumber(p, "bandwidth") / 1'000) + " kHz \u00b7 SF" +
         std::to_string(presetNumber(p, "spreadingfactor")) + " \u00b7 CR 4/" +
         std::to_string(presetNumber(p, "codingrate")) + " \u00b7 " + std::to_string(presetNumber(p, "txpower")) +
         " dBm";
}

// Uses the same preset lookup as the summary, so what the user confirmed is what is sent. The
// radio values go out as decimal strings, and the name is passed on as given.
Json quickAddPayload(const QuickAddRadio& radio, const std::string& name, const std::string& region) {
  const Json& p = presetFor(region);
  Json payload = Json::object();
  payload["name"] = name;
  payload["type"] = "RNodeInterface";
  payload["port"] = radio.port;
  for (const char* key : {"frequency", "bandwidth", "spreadingfactor", "codingrate", "txpower"}) {
    payload[key] = std::to_string(presetNumber(p, key));
  }
  return payload;
}

// Nothing means there is no rename to do: the text was blank or equals the current name once
// trimmed. " Hill " gives "Hill"; inner spaces stay.
std::optional<std::string> renameAccepts(const std::string& current, const std::string& typed) {
  std::string name = trimmed(typed);
  if (name.empty() || name == current) return std::nullopt;
  return name;
}

// ---------------------------------------------------------------- state

InterfaceListState::InterfaceListState(ConfigScreenState& screen) : screen_(screen) {}

// Coroutines still waiting find the token dead and stop before using their pointer to this state.
InterfaceListState::~InterfaceListState() { life_.kill(); }

void InterfaceListState::raiseLatch() {
  screen_.setRadioConfigChanged(true);
  screen_.host().rebuild();
}

void InterfaceListState::snack(std::string text, int ms) {
  screen_.host().snack({.text = std::move(text), .durationMs = ms});
}

bool InterfaceListState::_isPortAlreadyConfigured(const std::string& port) const {
  const Json* list = interfacesOf(screen_.store());
  if (!list) return false;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    // The second lookup matters for an empty port: an entry without a port also reads as empty
    // text and would otherwise match. The name is compared as well, so an interface named after
    // its port counts as configured.
    if (valueText(e, "port") == port && json::find(e, "port")) return true;
    auto name = e.find("name");
    if (name != e.end() && name->is_string() && name->get<std::string>() == port) return true;
  }
  return false;
}

// Filters on each call instead of trimming the scan result, so a radio leaves the list as soon as
// the status shows its port, without a new scan.
std::vector<Json> InterfaceListState::radiosToAdd() const {
  std::vector<Json> out;
  for (const Json& r : _discoveredRadios) {
    if (!_isPortAlreadyConfigured(valueText(r, "port"))) out.push_back(r);
  }
  return out;
}

bool InterfaceListState::hasAutoInterface() const {
  const Json* list = interfacesOf(screen_.store());
  if (!list) return false;
  return std::any_of(list->begin(), list->end(),
                     [](const Json& e) { return e.is_object() && valueText(e, "type") == "AutoInterface"; });
}

// The region chosen on the detail page applies when that page's state exists; otherwise the
// fallback region does.
std::string InterfaceListState::quickAddRegion() const {
  return screen_.hasInterfaceDetail() ? screen_.interfaceDetail()._radio.region() : kFallbackRadioRegion;
}

void InterfaceListState::_toggleInterfaceEnabled(const std::string& name, bool value) {
  spawn(runToggle(this, life_.weak(), name, value), "interface switch");
}

// The name is taken by value so that the coroutine owns it; the caller's reference may be gone
// after the first suspension. A failure only shows its text and leaves the latch as it was.
Task<void> InterfaceListState::runToggle(InterfaceListState* self, WeakLife life, std::string name, bool value) {
  auto switching = self->screen_.store().setInterfaceEnabled(name, value);
  const std::optional<std::string> failure = co_await std::move(switching);
  if (!life.alive()) co_return;
  if (failure) {
    self->snack("Error: " + *failure);
  } else {
    self->raiseLatch();
  }
}

void InterfaceListState::_confirmRemoveInterface(const std::string& name) {
  spawn(runRemove(this, life_.weak(), name), "interface removal");
}

Task<void> InterfaceListState::runRemove(InterfaceListState* self, WeakLife life, std::string name) {
  auto asking = self->screen_.host().confirm(
      "Remove", "Remove \"" + name + "\" from the configuration?\n\nThis cannot be undone.", "Remove interface", true);
  const std::optional<bool> yes = co_await std::move(asking);
  // A dismissed dialog yields no value and counts as a refusal, just like false.
  if (!life.alive() || yes != true) co_return;
  auto removing = self->screen_.store().removeInterface(name);
  const RemoveInterfaceOutcome outcome = co_await std::move(removing);
  if (!life.alive()) co_return;
  if (!outcome.removed) {
    self->snack("Error: " + outcome.message);
    co_return;
  }
  self->snack(outcome.message);
  self->screen_.closeRadioDetail();
  // A detached interface has already left the running network, so its removal needs no apply. The
  // latch is left alone then, not lowered, because earlier changes may still be pending.
  if (!outcome.detached) self->screen_.setRadioConfigChanged(true);
  self->screen_.host().rebuild();
}

void InterfaceListState::renameTo(const std::string& oldName, const std::string& newName) {
  spawn(runRename(this, life_.weak(), oldName, newName), "interface rename");
}

Task<void> InterfaceListState::runRename(InterfaceListState* self, WeakLife life, std::string oldName,
                                         std::string newName) {
  Json reply;
  try {
    auto sending = self->screen_.store().ws().sendRequest("rename_interface",
                                                          Json{{"old_name", oldName}, {"new_name", newName}});
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    // No answer: the rename may or may not have happened; the user is told.
    if (life.alive()) self->snack(std::string("Error: ") + e.what());
    co_return;
  }
  if (!life.alive()) co_return;
  if (json::text(reply, "event") == "interface_renamed") {
    // The page is closed before raiseLatch rebuilds the screen, since it was opened under the old
    // name.
    self->screen_.closeRadioDetail();
    self->raiseLatch();
    co_return;
  }
  self->snack("Error: " + valueText(reply, "error", "Unknown"));
}

// The callbacks capture the store, not this state, so they depend only on the provider's lifetime.
// hasAutoInterface is a snapshot taken when the dialog opens.
InterfaceSetupArgs InterfaceListState::setupArgs() const {
  QuarnProvider* store = &screen_.store();
  InterfaceSetupArgs args;
  args.send = [store](std::string action, Json payload) { return store->ws().sendRequest(action, payload); };
  args.hasAutoInterface = hasAutoInterface();
  args.onRefreshStatus = [store]() { return store->fetchNetworkStatus(); };
  return args;
}

void InterfaceListState::setupClosed(const Json& reply) {
  spawn(runSetupClosed(this, life_.weak(), reply), "interface added");
}

Task<void> InterfaceListState::runSetupClosed(InterfaceListState* self, WeakLife life, Json reply) {
  // A connection already activated needs no apply, so only the other case raises the latch.
  if (!json::isTrue(reply, "activated")) self->raiseLatch();
  self->snack(valueText(reply, "note", "Connection saved"));
  auto fetching = self->screen_.store().fetchNetworkStatus();
  co_await std::move(fetching);
  (void)life;
}

void InterfaceListState::_scanForRadios() {
  if (_scanningRadios) return;
  // Set before the spawn, so a second tap during the scan does nothing.
  _scanningRadios = true;
  screen_.host().rebuild();
  spawn(runScan(this, life_.weak()), "radio scan");
}

// Radios gather in a local list and replace the shown ones only if the whole reply is sound. One
// element that is not a map fails the scan and keeps the earlier result. An absent or null list
// counts as no radios found.
Task<void> InterfaceListState::runScan(InterfaceListState* self, WeakLife life) {
  std::optional<std::string> failure;
  std::vector<Json> radios;
  try {
    auto scanning = self->screen_.store().scanAllRadios();
    const Json reply = co_await std::move(scanning);
    if (json::text(reply, "event") == "error") {
      failure = valueText(reply, "error", "error");
    } else if (const Json* list = json::find(reply, "radios"); list && !list->is_null()) {
      if (!list->is_array()) {
        failure = "radios is not a list";
      } else {
        for (const Json& r : *list) {
          if (!r.is_object()) {
            failure = "a radio is not a map";
            break;
          }
          radios.push_back(r);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!life.alive()) co_return;
  if (failure) {
    consoleLog("radio scan failed: " + *failure);
    self->snack("Scan failed \u2014 try again.");
  } else {
    self->_discoveredRadios = std::move(radios);
    if (self->_discoveredRadios.empty()) self->snack("No radios found.");
  }
  // Reached after success and failure alike, so the scan button comes back either way.
  self->_scanningRadios = false;
  self->screen_.host().rebuild();
}

void InterfaceListState::_applyInterfaceChangesNow() {
  if (_applyingInterfaces) return;
  _applyingInterfaces = true;
  screen_.host().rebuild();
  spawn(runApply(this, life_.weak()), "apply interfaces");
}

Task<void> InterfaceListState::runApply(InterfaceListState* self, WeakLife life) {
  QuarnProvider& store = self->screen_.store();
  InterfaceApplyOutcome outcome;
  try {
    auto applying = store.applyInterfaceConfig();
    outcome = co_await std::move(applying);
    auto fetching = store.fetchNetworkActivation();
    co_await std::move(fetching);
  } catch (...) {
    // The flag is cleared before the exception goes on to spawn; otherwise the guard in
    // _applyInterfaceChangesNow would refuse every later apply.
    if (life.alive()) {
      self->_applyingInterfaces = false;
      self->screen_.host().rebuild();
    }
    throw;
  }
  if (!life.alive()) co_return;
  self->_applyingInterfaces = false;
  if (outcome.busy) {
    self->snack(outcome.message, 5000);
  } else {
    // The latch drops only when everything took effect. A busy, partial or restart-needing outcome
    // leaves it as it was, so the pending changes stay visible.
    if (!outcome.restartRequired && !outcome.partial) self->screen_.setRadioConfigChanged(false);
    self->snack(outcome.message, 7000);
  }
  self->screen_.host().rebuild();
}

// Nothing is returned only when the request throws. An error reply from the back end is returned
// like any other, for the caller to inspect.
Task<std::optional<Json>> InterfaceListState::sendQuickAdd(Json payload) {
  QuarnProvider& store = screen_.store();
  try {
    auto sending = store.ws().sendRequest("add_interface", std::move(payload));
    Json reply = co_await std::move(sending);
    co_return reply;
  } catch (const std::exception& e) {
    consoleLog(std::string("quick add: ") + e.what());
    co_return std::nullopt;
  }
}

void InterfaceListState::quickAdded() { raiseLatch(); }

} // namespace quarn
