/*
 * Turns the buttons of the node settings panel into asynchronous operations against one radio and
 * feeds the answers back into its form. An action packs the form values into a Json and hands them
 * to _run, directly or through confirmThenRun, and runOperation then drives the matching op
 * coroutine. Values are copied into the arguments up front, so edits made during a session don't
 * change what is sent. The coroutines hold a raw panel pointer beside a WeakLife, and after an
 * await they must see the life alive before touching the panel. The busy flag, set in _run and
 * cleared in runOperation, keeps operations from overlapping.
 */
#include "lib/screens/connections/logic/node_settings_state.hpp"

#include <cctype>
#include <exception>

#include "lib/providers/quarn_provider.hpp"
#include "lib/services/quarn_node_service.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// An operation failing with this code makes runOperation drop the identity, WiFi and Bluetooth
// readings, which closes the edit paths until a new read succeeds.
constexpr std::int64_t kStoreUnreadableCode = 7;

std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Null means not reported and zero means unlimited, so both get words; another value is printed as
// Json writes it, 12.5 giving "12.5 %".
std::string limitText(const Json& value) {
  if (value.is_null()) return "\u2014";
  if (value.is_number() && value.get<double>() == 0) return "No limit";
  return value.dump() + " %";
}

std::string orDash(const std::optional<std::int64_t>& v, const std::string& prefix = {},
                   const std::string& suffix = {}) {
  return v ? prefix + std::to_string(*v) + suffix : std::string("\u2014");
}

// The state after a change: the one read back when it came without an error,
// else the reply itself.
template <typename T>
const T& chosenState(const T& reply) {
  // The result refers into the reply, so the reply must stay alive while it is used. A state read
  // back with an error is passed over, and effectiveError carries that error into the notice
  // instead.
  return reply.effective && !reply.effective->error ? *reply.effective : reply;
}

template <typename T>
std::optional<std::string> effectiveError(const T& reply) {
  return reply.effective ? reply.effective->error : std::nullopt;
}

} // namespace

// Uses integers throughout, so no floating-point rounding can creep in. The unit must be a
// positive power of ten, because the loop yields one decimal per tenfold step: 62500 by 1000
// leaves 500, gives "500", and is cut to "62.5".
std::string exactQuotient(std::int64_t value, std::int64_t unit) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude doesn't fit
  // in a signed one.
  const std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto u = static_cast<std::uint64_t>(unit);
  std::string frac;
  std::uint64_t rest = v % u;
  for (std::uint64_t step = u / 10; step > 0; step /= 10) {
    frac += static_cast<char>('0' + rest / step);
    rest %= step;
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // A unit of 1 never enters the loop, so the single decimal is supplied here.
  if (frac.empty()) frac = "0";
  return (negative ? "-" : "") + std::to_string(v / u) + "." + frac;
}

std::optional<std::int64_t> fieldInteger(const std::string& text) {
  const std::string t = trimmed(text);
  std::size_t i = t.starts_with('-') || t.starts_with('+') ? 1 : 0;
  // An empty text and a lone sign fail here. Twelve digits at most keep std::stoll within range,
  // so it can't throw for a text that passes both checks.
  if (i >= t.size() || t.size() - i > 12) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  }
  return std::stoll(t);
}

QuarnNodeSettingsState::QuarnNodeSettingsState(QuarnProvider& store, std::string port, std::string interfaceName,
                                               NodeSettingsHooks hooks)
    : store_(store), port_(std::move(port)), hooks_(std::move(hooks)) {
  enrollName.setText(std::move(interfaceName));
}

// The life ends before the base is disposed, so a coroutine resuming later sees a dead panel and
// leaves it alone, while its status refresh and closing session callback still run.
QuarnNodeSettingsState::~QuarnNodeSettingsState() {
  life_.kill();
  dispose();
}

// An owned node is editable when it is ours or when it permits configuration; an unowned one needs
// that permission. Without an identity or with an unreadable store nothing is editable, which is
// why a rescue can't be gated on this.
bool QuarnNodeSettingsState::_canEdit() const {
  if (busy || !identity || !identity->storeOk) return false;
  if (identity->ownerEnrolled) return identity->mine || identity->configurationAllowed;
  return identity->configurationAllowed;
}

// With no mode chosen yet the fields stay editable, since an empty optional differs from off.
bool QuarnNodeSettingsState::wifiFieldsEditable() const {
  return _canEdit() && selectedWifiMode != QuarnWifiMode::off;
}

// With a readable store this is the exact opposite of showsForget, so one of the two is offered;
// with an unreadable one both are false and showsRescue takes over.
bool QuarnNodeSettingsState::showsEnroll() const {
  return identity && identity->storeOk && !enrolledToMe() && !identity->configurationAllowed;
}

bool QuarnNodeSettingsState::showsForget() const {
  return identity && identity->storeOk && (enrolledToMe() || identity->configurationAllowed);
}

std::string QuarnNodeSettingsState::ownershipText() const {
  if (!identity) return {};
  if (enrolledToMe()) return "Enrolled to this profile";
  return identity->ownerEnrolled ? "Owned \u00b7 not recorded in this profile" : "Unowned";
}

std::vector<std::pair<std::string, std::string>> QuarnNodeSettingsState::radioRows() const {
  if (!radio) return {};
  const QuarnNodeRadio& r = *radio;
  // Frequency and bandwidth arrive in Hz: 868100000 shows as "868.1 MHz" and 125000 as "125.0
  // kHz". A coding rate of 5 shows as "4/5".
  return {{"Frequency", r.frequency ? exactQuotient(*r.frequency, 1'000'000) + " MHz" : "\u2014"},
          {"Bandwidth", r.bandwidth ? exactQuotient(*r.bandwidth, 1'000) + " kHz" : "\u2014"},
          {"Spreading factor", orDash(r.spreadingFactor)},
          {"Coding rate", orDash(r.codingRate, "4/")},
          {"Power", orDash(r.txPower, "", " dBm")},
          {"Airtime limit, short", limitText(r.airtimeLimitShort)},
          {"Airtime limit, long", limitText(r.airtimeLimitLong)}};
}

// ---------------------------------------------------------------- validation

std::optional<std::string> QuarnNodeSettingsState::wifiModeError() const {
  if (!selectedWifiMode) return "Choose a WiFi mode.";
  return std::nullopt;
}

// Counts bytes, not characters, and doesn't trim: "é" takes two of the 32 in UTF-8, and spaces
// count too. Mode off skips the check because opWifi then sends no SSID.
std::optional<std::string> QuarnNodeSettingsState::ssidError() const {
  if (selectedWifiMode == QuarnWifiMode::off) return std::nullopt;
  const std::size_t bytes = ssid.text().size();
  if (bytes < 1 || bytes > 32) return "SSID must be 1\u201332 UTF-8 bytes.";
  return std::nullopt;
}

// An empty passphrase passes, since _saveWifi then leaves the key out of the request.
std::optional<std::string> QuarnNodeSettingsState::passphraseError() const {
  if (selectedWifiMode == QuarnWifiMode::off || clearPassphrase) return std::nullopt;
  if (passphrase.text().size() > 32) return "Passphrase must be at most 32 UTF-8 bytes.";
  return std::nullopt;
}

std::optional<std::string> QuarnNodeSettingsState::channelError() const {
  if (selectedWifiMode == QuarnWifiMode::off) return std::nullopt;
  const auto v = fieldInteger(channel.text());
  if (!v || *v < 1 || *v > 14) return "Channel must be 1\u201314.";
  return std::nullopt;
}

std::optional<std::string> QuarnNodeSettingsState::windowError() const {
  const auto v = fieldInteger(pairingWindow.text());
  if (!v || *v < 10 || *v > 600) return "Pairing window must be 10\u2013600 seconds.";
  return std::nullopt;
}

void QuarnNodeSettingsState::setWifiMode(std::optional<QuarnWifiMode> mode) {
  if (selectedWifiMode == mode) return;
  selectedWifiMode = mode;
  changed();
}

void QuarnNodeSettingsState::setBluetoothSwitch(bool on) {
  if (bluetoothSwitch == on) return;
  bluetoothSwitch = on;
  changed();
}

void QuarnNodeSettingsState::setClearPassphrase(bool on) {
  if (clearPassphrase == on) return;
  clearPassphrase = on;
  // A typed passphrase would contradict the wish to clear it. Switching back off doesn't restore
  // the text.
  if (on) passphrase.clear();
  changed();
}

// ---------------------------------------------------------------- readings

void QuarnNodeSettingsState::applyState(const QuarnNodeState& state) {
  // Identity, radio and name are replaced even by empty readings, but the name field keeps its
  // text when no name was reported.
  identity = state.identity;
  radio = state.radio;
  name = state.name;
  if (name) radioName.setText(name->name);
  // A refresh that finds the node's mode unchanged keeps a mode chosen but
  // not yet saved; a mode the node changed replaces it.
  const bool sameMode = wifi && wifi->mode == state.wifi.mode;
  // Saved before _loadWifi overwrites the selection, just as sameMode must be worked out while
  // wifi still holds the previous reading. On a first read, or after the readings were dropped,
  // there is no previous mode and the node's own is taken.
  const std::optional<QuarnWifiMode> chosen = selectedWifiMode;
  _loadWifi(state.wifi);
  if (sameMode) selectedWifiMode = chosen;
  _loadBluetooth(state.bt);
}

// Overwrites unsaved SSID and channel edits with the reading. The passphrase is emptied rather
// than filled, and resetting wifiChecked hides the messages of an earlier save attempt.
void QuarnNodeSettingsState::_loadWifi(const QuarnNodeWifi& reading) {
  wifi = reading;
  selectedWifiMode = reading.mode;
  ssid.setText(reading.ssid.value_or(""));
  channel.setText(reading.channel ? std::to_string(*reading.channel) : std::string());
  passphrase.clear();
  clearPassphrase = false;
  wifiChecked = false;
}

void QuarnNodeSettingsState::_loadBluetooth(const QuarnNodeBluetooth& reading) {
  bt = reading;
  // Only a reported true turns the switch on.
  bluetoothSwitch = reading.enabled == true;
  pairingWindow.setText(reading.windowSeconds ? std::to_string(*reading.windowSeconds) : std::string());
  bluetoothChecked = false;
}

// Clearing the identity makes _canEdit false. The radio's name, the chosen WiFi mode and the other
// form texts survive; only the passphrase text is wiped.
void QuarnNodeSettingsState::dropReadings(bool radioToo) {
  identity.reset();
  wifi.reset();
  bt.reset();
  if (radioToo) radio.reset();
  passphrase.clear();
}

// ---------------------------------------------------------------- running

void QuarnNodeSettingsState::_run(Operation op, Json args) {
  // A press during a running operation is ignored, not queued. The flag is set before the session
  // callback and the spawn, so a second press can't slip in between.
  if (busy) return;
  if (hooks_.dropFocus) hooks_.dropFocus();
  busy = true;
  error.reset();
  notice.reset();
  changed();
  // Copied because the coroutine may outlive the panel and its hooks, yet must still report the
  // end of the session.
  const std::function<void(bool)> session = hooks_.onSession;
  if (session) session(true);
  if (hooks_.revealCard) hooks_.revealCard();
  spawn(runOperation(this, life_.weak(), &store_, session, hooks_.revealCard, op, std::move(args)), "node settings");
}

// Static, with the store and both callbacks passed in, so that it can finish without the panel.
// The store must therefore outlive the operation.
Task<void> QuarnNodeSettingsState::runOperation(QuarnNodeSettingsState* self, WeakLife life, QuarnProvider* store,
                                                std::function<void(bool)> onSession, std::function<void()> reveal,
                                                Operation op, Json args) {
  // Lives in this coroutine's frame, which keeps the reference given to the operation valid across
  // its awaits.
  QuarnNodeService service(store->ws());
  std::optional<std::string> failure;
  bool dropAll = false;
  try {
    auto running = op(self, life, service, std::move(args));
    co_await std::move(running);
  } catch (const QuarnNodeException& e) {
    // Only recorded here, as C++ forbids co_await inside a handler and the status refresh still
    // has to follow.
    failure = e.error;
    dropAll = e.code == kStoreUnreadableCode;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure && life.alive()) {
    self->error = failure;
    if (dropAll) self->dropReadings(false);
  }
  // A failing refresh is logged and kept out of the panel's error, so it can't mask the
  // operation's own result or stop the session from being closed.
  try {
    auto refreshing = store->fetchNetworkStatus();
    co_await std::move(refreshing);
  } catch (const std::exception& e) {
    consoleLog(std::string("node settings: status refresh failed: ") + e.what());
  }
  if (life.alive()) {
    // Busy holds until the refresh is over, so the next operation can't start before then.
    self->busy = false;
    self->changed();
  }
  // The page follows the session even when the panel is gone.
  if (onSession) onSession(false);
  // Asked again because the session callback may have led to the panel being destroyed.
  if (life.alive() && reveal) reveal();
}

// Without a confirm hook nothing runs, so a destructive operation can't go ahead unasked.
Task<void> QuarnNodeSettingsState::confirmThenRun(QuarnNodeSettingsState* self, WeakLife life, std::string title,
                                                  std::string text, std::string label, Operation op, bool needsEdit,
                                                  Json args) {
  if (!self->hooks_.confirm) co_return;
  auto asking = self->hooks_.confirm(std::move(title), std::move(text), std::move(label));
  const bool yes = co_await std::move(asking);
  // The panel may have gone, or another operation begun, while the question was open, so
  // conditions are tested after the answer. needsEdit adds the permission test, which must be read
  // from the present identity.
  if (!yes || !life.alive() || self->busy) co_return;
  if (needsEdit && !self->_canEdit()) co_return;
  self->_run(op, std::move(args));
}

Task<void> QuarnNodeSettingsState::opRead(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                          Json) {
  // A failure here leaves by exception before applyState, so the earlier readings stay in place.
  auto getting = service.get(self->port_);
  QuarnNodeState state = co_await std::move(getting);
  if (!life.alive()) co_return;
  self->applyState(state);
  self->changed();
}

Task<void> QuarnNodeSettingsState::opSaveName(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                              Json args) {
  auto naming = service.setName(self->port_, args["name"].get<std::string>());
  QuarnNodeName reply = co_await std::move(naming);
  if (!life.alive()) co_return;
  self->name = reply;
  self->radioName.setText(reply.name);
  // Worded from the reply, not from the text sent, so it reports the name the node returned.
  self->notice = reply.custom ? "The radio is now called \"" + reply.name + "\"."
                              : "The radio is back to its default name, " + reply.name + ".";
  self->changed();
}

Task<void> QuarnNodeSettingsState::opEnroll(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                            Json args) {
  std::optional<std::string> pub;
  if (args.contains("node_pub")) pub = args["node_pub"].get<std::string>();
  auto enrolling = service.enroll(self->port_, args["name"].get<std::string>(), pub);
  co_await std::move(enrolling);
  if (!life.alive()) co_return;
  self->notice = "Node enrolled to this profile.";
  self->changed();
  // Reads within the same session, as _run would refuse while busy. If this read fails, the
  // enrolment notice stays and the error appears beside it.
  auto reading = opRead(self, life, service, Json());
  co_await std::move(reading);
}

Task<void> QuarnNodeSettingsState::opRescue(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                            Json args) {
  auto rescuing = service.rescue(self->port_, args.value("node_pub", ""));
  QuarnNodeIdentity fresh = co_await std::move(rescuing);
  if (!life.alive()) co_return;
  self->identity = fresh;
  // The reply carries only an identity, so the older WiFi, Bluetooth and radio readings are
  // dropped until the next read.
  self->wifi.reset();
  self->bt.reset();
  self->radio.reset();
  self->passphrase.clear();
  self->notice = "Identity replaced. Review the new public key below, then choose Enroll this node.";
  self->changed();
}

Task<void> QuarnNodeSettingsState::opForget(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                            Json) {
  auto forgetting = service.forget(self->port_);
  QuarnNodeForgotten reply = co_await std::move(forgetting);
  // Thrown before anything is dropped, so a refusal leaves the readings as they were and
  // runOperation shows the text as its error.
  if (!reply.ok) throw QuarnNodeException("The node refused to forget its owner.", std::nullopt, "quarn_node_forget");
  if (!life.alive()) co_return;
  // Emptying wifi also makes the read below take the node's mode instead of keeping an unsaved
  // choice.
  self->dropReadings(true);
  self->notice = "Node forgotten. Ownership released.";
  self->changed();
  auto reading = opRead(self, life, service, Json());
  co_await std::move(reading);
}

Task<void> QuarnNodeSettingsState::opWifi(QuarnNodeSettingsState* self, WeakLife life, QuarnNodeService& service,
                                          Json args) {
  const auto mode = static_cast<QuarnWifiMode>(args["mode"].get<int>());
  std::optional<std::int64_t> channel;
  std::optional<std::string> passphrase, ssid;
  // For mode off the optionals stay empty, even though the arguments still carry the SSID. An
  // absent "psk" stays empty as well, which differs from the empty string sent to clear the
  // passphrase.
  if (mode != QuarnWifiMode::off) {
    if (args.contains("channel")) channel = args["channel"].get<std::int64_t>();
    if (args.contains("psk")) passphrase = args["psk"].get<std::string>();
    ssid = args["ssid"].get<std::string>();
  }
  auto setting = service.setWifi(self->port_, channel, mode, passphrase, ssid);
  QuarnNodeWifi reply = co_await std::move(setting);
  if (!life.alive()) co_return;
  // Goes straight to _loadWifi, so the selection becomes the mode in the reply, unlike in
  // applyState.
  self->_loadWifi(chosenState(reply));
  self->notice = reply.acceptance.notice("WiFi settings", effectiveError(reply));
  self->changed();
}

Task<void> QuarnNodeSettingsState::opBluetooth(QuarnNodeSettingsState* self, WeakLife life,
                                               QuarnNodeService& service, Json args) {
  QuarnNodeBluetoothChange change;
  const bool debond = args.value("debond", false);
  change.debond = debond;
  // A bond removal carries no other setting, so unsaved switch and window values aren't sent along
  // with it.
  if (!debond) {
    change.enabled = args["enabled"].get<bool>();
    change.windowSeconds = args["window_s"].get<std::int64_t>();
    if (args.contains("pairing")) change.pairing = args["pairing"].get<bool>();
  }
  auto setting = service.setBluetooth(self->port_, change);
  QuarnNodeBluetooth reply = co_await std::move(setting);
  if (!life.alive()) co_return;
  self->_loadBluetooth(chosenState(reply));
  self->notice = reply.acceptance.notice(debond ? "Bond removal" : "Bluetooth settings", effectiveError(reply));
  self->changed();
}

// ---------------------------------------------------------------- actions

void QuarnNodeSettingsState::_read() { _run(&opRead, Json::object()); }

void QuarnNodeSettingsState::_saveNodeName() {
  // "  Roof  " is sent as "Roof", and a text of spaces alone is sent as an empty name.
  _run(&opSaveName, Json{{"name", trimmed(radioName.text())}});
}

void QuarnNodeSettingsState::_enroll() {
  Json args{{"name", enrollName.text()}};
  // Passes on the key last read, if there is one; without an identity the enrolment names no key.
  if (identity) args["node_pub"] = identity->nodePub;
  _run(&opEnroll, std::move(args));
}

void QuarnNodeSettingsState::_rescue() {
  // Offered only for an unreadable store. The public key is captured when the question is asked,
  // so the request names the identity that was known then.
  if (busy || !identity || identity->storeOk) return;
  spawn(confirmThenRun(
            this, life_.weak(), "Permanently replace node identity?",
            "This replaces the unreadable identity with a new public key. Existing identity bindings will no longer "
            "identify this node. Old Bluetooth bonds will be requested for removal. Hold the button at power-on for "
            "at least 3 seconds; three info-LED flashes announce a 60-second window. Six flashes announce rescue "
            "before writes. An interrupted rescue requires an explicit retry in a new physical window. Afterwards, "
            "review the new public key before enrolling.",
            "Replace identity", &opRescue, false, Json{{"node_pub", identity->nodePub}}),
        "node rescue");
}

void QuarnNodeSettingsState::_forget() {
  spawn(confirmThenRun(this, life_.weak(), "Forget this node?",
                       "This releases ownership on the node and removes it from this profile. Someone else can "
                       "enroll it afterwards.",
                       "Forget node", &opForget, true, Json::object()),
        "node forget");
}

void QuarnNodeSettingsState::_saveWifi() {
  wifiChecked = true;
  // Passing this also guarantees a chosen mode, which the dereference below relies on. With off
  // chosen the other three checks pass, so stale field texts can't block the save.
  if (wifiModeError() || ssidError() || passphraseError() || channelError()) {
    changed();
    return;
  }
  Json args{{"mode", static_cast<int>(*selectedWifiMode)}, {"ssid", ssid.text()}};
  // Three cases: clearing sends an empty "psk", a typed text is sent as it is, and an empty field
  // leaves "psk" out.
  if (clearPassphrase) {
    args["psk"] = "";
  } else if (!passphrase.text().empty()) {
    args["psk"] = passphrase.text();
  }
  if (auto c = fieldInteger(channel.text())) args["channel"] = *c;
  _run(&opWifi, std::move(args));
}

void QuarnNodeSettingsState::_saveBluetooth(std::optional<bool> pairing) {
  bluetoothChecked = true;
  if (windowError()) {
    changed();
    return;
  }
  // windowError has already parsed the same text, so the dereference holds: "60" passes and is
  // sent as 60, while "5" stops above.
  Json args{{"enabled", bluetoothSwitch}, {"window_s", *fieldInteger(pairingWindow.text())}};
  // Left out unless the caller decided on pairing, so a plain save makes no statement about it.
  if (pairing) args["pairing"] = *pairing;
  _run(&opBluetooth, std::move(args));
}

void QuarnNodeSettingsState::_debond() {
  spawn(confirmThenRun(this, life_.weak(), "Remove Bluetooth bonds?",
                       "Paired devices will need to pair with this node again.", "Remove bonds", &opBluetooth, true,
                       Json{{"debond", true}}),
        "node debond");
}

} // namespace quarn
