/*
 * Drives the dialog for adding or editing an interface through its steps: choose a kind, fill in
 * settings, review. The typed texts live in one map keyed by field; fields() picks those the
 * current kind uses, and candidate() turns them into the map that review() sends for checking and
 * save() sends for storing. The check's reply stays in check_ until a text, switch, preset or kind
 * changes, so save() needs a valid check of the present texts. While a request runs, busy_ turns
 * the editing and step methods into no-ops, and review() and save() test the life token after an
 * await before touching members.
 */
#include "lib/screens/connections/logic/interface_setup.hpp"

#include "lib/screens/connections/logic/reply_text.hpp"

#include <algorithm>

#include "lib/screens/connections/logic/radio_regions.hpp"

namespace quarn {
namespace {

// Decides what the shared key "port" means in field(): for these kinds it is a serial device path,
// for other non-listeners it falls through to the radio wording.
bool isSerialKind(const std::string& kind) {
  return kind == "SerialInterface" || kind == "KISSInterface" || kind == "AX25KISSInterface" ||
         kind == "WeaveInterface";
}

// Builds the label, help and input type of one key. The order of the tests matters, because a key
// can mean different things: "listen_ip" is matched first for TCPServerInterface and later,
// without a kind, as the UDP address, and "port" goes from listener to serial to radio. A general
// test moved above its specific one would hide it.
SetupField field(const std::string& key, const std::string& kind, bool backboneConnector) {
  // One kind name covers both Backbone roles, so the flag tells the listener, whose "port" is a
  // port number to open, from the connector.
  const bool listener = kind == "BackboneInterface" && !backboneConnector;
  SetupField f{key, "", "", SetupFieldKind::text, false, false};
  auto set = [&](const char* label, const char* help, bool numeric = false) {
    f.label = label;
    f.help = help;
    f.numeric = numeric;
  };
  if (key == "name") {
    set("Connection name", "A label to help you recognize this connection, such as Team gateway.");
  } else if (key == "target_host") {
    set("Server host", "Use an IP address or hostname from the server operator. Leave out https:// and the port.");
  } else if (key == "target_port") {
    set("Server port", "Must match the port the server listens on. Ask the operator if unsure.", true);
  } else if ((key == "listen_ip" && kind == "TCPServerInterface") || key == "listen_on") {
    set("Local listening address",
        "0.0.0.0 listens on this device\u2019s IPv4 addresses. A specific address must belong to this device.");
  } else if ((key == "listen_port" && kind == "TCPServerInterface") || (key == "port" && listener)) {
    set("Listening port", "Choose an unused port from 1\u201365535. Other devices must use this same port.", true);
  } else if (key == "listen_ip") {
    set("Local UDP address", "IPv4 address or hostname on this device.");
  } else if (key == "listen_port") {
    set("Local UDP port", "The port used to receive packets.", true);
  } else if (key == "forward_ip") {
    set("Destination UDP address", "IPv4 address or hostname of the peer, or a broadcast address.");
  } else if (key == "forward_port") {
    set("Destination UDP port", "Must match the peer\u2019s listening port.", true);
  } else if (key == "peers") {
    set("I2P peer addresses",
        "Comma-separated .i2p hostnames, base32 addresses, or base64 destinations. Leave empty to accept incoming "
        "connections only.");
  } else if (key == "connectable") {
    // Toggles bypass set() and so carry no help text. Their value is still held as text, written
    // by setSwitch() and read back by switchOn().
    f.label = "Accept incoming I2P connections";
    f.kind = SetupFieldKind::toggle;
  } else if (key == "port" && isSerialKind(kind)) {
    set("Serial device", "Device path such as /dev/ttyUSB0 or /dev/ttyACM0.");
  } else if (key == "speed") {
    set("Serial baud rate", "Must match the connected device.", true);
  } else if (key == "databits") {
    set("Data bits", "5\u20138; usually 8.", true);
  } else if (key == "parity") {
    set("Parity", "Use none, even, or odd.");
  } else if (key == "stopbits") {
    set("Stop bits", "1 or 2; usually 1.", true);
  } else if (key == "preamble") {
    set("Transmit preamble (ms)", "Delay before sending packet data.", true);
  } else if (key == "txtail") {
    set("Transmit tail (ms)", "Delay after sending packet data.", true);
  } else if (key == "persistence") {
    set("Channel persistence", "0\u2013255; controls access to a busy radio channel.", true);
  } else if (key == "slottime") {
    set("Slot time (ms)", "Wait between channel access attempts.", true);
  } else if (key == "flow_control") {
    f.label = "Enable modem flow control";
    f.kind = SetupFieldKind::toggle;
  } else if (key == "callsign") {
    set("Callsign", "3\u20136 letters or digits, without an SSID suffix.");
  } else if (key == "ssid") {
    set("SSID", "0\u201315; the station identifier suffix.", true);
  } else if (key == "wifi_host") {
    set("RNode Wi-Fi host",
        "The radio\u2019s IP address or host name on your network, such as 192.168.1.42 or rnode.local. Leave out "
        "tcp:// and the port.");
  } else if (key == "port") {
    set("Radio device or bridge",
        "Use a serial path such as /dev/ttyUSB0 or /dev/ttyACM0, or tcp:// followed by a radio bridge host.");
  } else if (key == "frequency") {
    set("Frequency (Hz)",
        "Must match the other radios and their supported band. 915 MHz is entered as 915000000.", true);
  } else if (key == "bandwidth") {
    set("Bandwidth (Hz)", "Must match the other radios. 125 kHz is entered as 125000.", true);
  } else if (key == "spreadingfactor") {
    set("Spreading factor",
        "5\u201312. Must match the other radios; higher values generally trade speed for sensitivity.", true);
  } else if (key == "codingrate") {
    set("Coding rate denominator", "5\u20138 represents 4/5 through 4/8. Must match the other radios.", true);
  } else if (key == "txpower") {
    set("Transmit power (dBm)",
        "Use the preset or a value appropriate for your radio, antenna, and operating location.", true);
  } else if (key == "network_name") {
    set("IFAC network name",
        "Use the exact name from the operator. A mismatch prevents this connection from exchanging traffic.");
  } else if (key == "passphrase") {
    set("IFAC passphrase",
        "Use the exact passphrase from the operator. This app cannot verify the remote credentials before "
        "connecting.");
    f.secret = true;
  }
  // A key that no branch knows comes out as a plain text field with an empty label, so a new key
  // needs its own branch above.
  return f;
}

// The keys reviewLines() may print as they are. A key of the candidate that is not listed is left
// out of the review, so a new setting has to be added here to be seen; the passphrase is kept off
// the list because it gets a masked line instead.
constexpr const char* kReviewKeys[] = {
    "target_host", "target_port", "listen_ip",    "listen_port", "listen_on", "port",     "frequency",
    "bandwidth",   "spreadingfactor", "codingrate", "txpower",   "forward_ip", "forward_port", "peers",
    "connectable", "speed",       "databits",     "parity",      "stopbits",  "preamble", "txtail",
    "persistence", "slottime",    "flow_control", "callsign",    "ssid"};

} // namespace

// Built on the first call and not changed afterwards, so pointers into it, as handed out by
// interfaceKindText() and chooserEntries(), stay good for as long as the dialog runs.
const std::vector<InterfaceKindText>& interfaceKindTexts() {
  static const std::vector<InterfaceKindText> texts{
      {"TCPClientInterface", "Connect to a server",
       "Use a server or gateway that someone already operates. Ask them for its host, port, and any network access "
       "credentials."},
      {"AutoInterface", "Find nearby devices on Wi-Fi or Ethernet",
       "Devices must share a local network that allows multicast and communication between devices. This does not "
       "connect across the internet."},
      {"RNodeInterface", "Connect a LoRa radio",
       "Use a connected USB radio or a radio bridge. Both ends need matching radio settings."},
      {"RNodeWifi", "Connect an RNode over Wi-Fi",
       "Connect to a Wi-Fi enabled RNode on a reachable network. Enter its IP address or hostname and matching LoRa "
       "settings."},
      {"UDPInterface", "Connect over UDP",
       "Exchange packets with a specific IPv4 host or a local broadcast address. Configure the listening and "
       "forwarding endpoints on both devices."},
      {"I2PInterface", "Connect over I2P",
       "Requires a local I2P router with SAM enabled. Add peer addresses, accept incoming connections, or both."},
      {"SerialInterface", "Connect a serial device",
       "Use a direct serial link or a transparent data radio. Serial settings must match the connected device."},
      {"KISSInterface", "Connect a KISS modem (HF / packet radio)",
       "Connect a serial KISS TNC or modem. Configure its radio channel separately and match its serial settings."},
      {"AX25KISSInterface", "Connect an AX.25 KISS modem",
       "Carry Reticulum over AX.25 packet radio using a serial KISS TNC. Enter your callsign and SSID separately."},
      {"WeaveInterface", "Connect a Weave device",
       "Connect a configured Weave device by USB. Enter its serial path; configure radio settings on the device."},
      {"TCPServerInterface", "Accept incoming connections",
       "Other devices connect to this device. They need its reachable address and port; firewall and router "
       "settings may affect reachability."},
      {"BackboneInterface", "Accept connections with Backbone",
       "A listener for Linux and Android. Other devices need a reachable address and matching port. Use TCP on other "
       "platforms."},
      {"BackboneClientInterface", "Connect to a Backbone server",
       "Use the server host and port supplied by its operator. This connection is supported on Linux and Android."},
  };
  return texts;
}

// Matches the exact kind name and gives nullptr for an unknown one, which chooseKind() uses to
// refuse a kind it has no texts for.
const InterfaceKindText* interfaceKindText(const std::string& kind) {
  for (const InterfaceKindText& t : interfaceKindTexts()) {
    if (t.kind == kind) return &t;
  }
  return nullptr;
}

// Reads from args_ and not from args, which has been moved from by the time the body runs.
InterfaceSetupModel::InterfaceSetupModel(InterfaceSetupArgs args) : args_(std::move(args)) {
  hasAuto_ = args_.hasAutoInterface;
  // A config that is absent or not a JSON object leaves stored_ null, and since editing() tests
  // just that, the dialog then runs in add mode with the default kind.
  if (args_.config && args_.config->is_object()) {
    stored_ = *args_.config;
    read_ = readInterfaceConfig(stored_);
    kind_ = read_.kind;
    backboneConnector_ = read_.backboneConnector;
    // A stored interface already has its kind, so editing starts past the chooser; showsBack()
    // uses the same 1 as its lower bound.
    step_ = 1;
  }
}

std::string InterfaceSetupModel::title() const {
  switch (step_) {
  case 0: return "1. Choose a connection";
  case 1: return "2. Connection settings";
  default: return "3. Review and save";
  }
}

// Leaves out AutoInterface once one exists. hasAuto_ can also turn true while the dialog is open,
// when the back end reports a duplicate, and the entry then disappears from the next list.
std::vector<const InterfaceKindText*> InterfaceSetupModel::chooserEntries() const {
  std::vector<const InterfaceKindText*> out;
  for (const InterfaceKindText& t : interfaceKindTexts()) {
    if (t.kind == "BackboneClientInterface") continue;
    if (t.kind == "AutoInterface" && hasAuto_) continue;
    out.push_back(&t);
  }
  return out;
}

// The connector flag can be true only from a stored map, as chooseKind() and duplicateAuto() both
// clear it. An edited connector keeps the kind "BackboneInterface" but is described with the
// client's texts.
const InterfaceKindText* InterfaceSetupModel::shownKindText() const {
  if (kind_ == "BackboneInterface" && backboneConnector_) return interfaceKindText("BackboneClientInterface");
  return interfaceKindText(kind_);
}

// The result also defines what candidate() sends, so a key left out here is left out of the
// request too.
std::vector<SetupField> InterfaceSetupModel::fields() const {
  std::vector<SetupField> out{field("name", kind_, backboneConnector_)};
  if (kind_ == kRNodeWifiKind) out.push_back(field("wifi_host", kind_, false));
  for (const std::string& key : interfaceKindKeys(kind_, backboneConnector_)) {
    // For the Wi-Fi kind the "wifi_host" field added above stands in for the port, so the port is
    // not asked for a second time.
    if (kind_ == kRNodeWifiKind && key == "port") continue;
    // The preset drop-down goes right before the first value it fills in. Its empty key marks it
    // as having no text of its own, and candidate() skips it for that reason.
    if (key == "frequency") out.push_back({"", "Start from a regional preset", "", SetupFieldKind::preset});
    out.push_back(field(key, kind_, backboneConnector_));
  }
  return out;
}

std::vector<SetupField> InterfaceSetupModel::ifacFields() {
  return {field("network_name", "", false), field("passphrase", "", false)};
}

// Creates the text on first use and returns a reference into the map, which later insertions do
// not invalidate; erasing that key does, as chooseKind() does with "port". The initial text
// depends on the kind at that moment and is not recomputed when the kind changes.
std::string& InterfaceSetupModel::controller(const std::string& key) {
  auto it = texts_.find(key);
  if (it != texts_.end()) return it->second;
  std::string initial;
  if (editing()) {
    // The stored value as read; a key the stored map lacks starts as a new
    // field of the kind would when editing.
    const auto stored = read_.texts.find(key);
    // The stored text wins, even when it is empty; the kind's default is used only for a key that
    // was not stored at all.
    initial = stored != read_.texts.end() ? stored->second : initialInterfaceText(kind_, key, true);
  } else if (key != "name" && key != "network_name" && key != "passphrase" && key != "wifi_host") {
    // The name, the IFAC fields and the Wi-Fi host have no default and start empty in add mode.
    initial = initialInterfaceText(kind_, key, false);
  }
  return texts_.emplace(key, initial).first->second;
}

// Not a plain read: asking for a key that has no text yet creates it with its initial value.
std::string InterfaceSetupModel::text(const std::string& key) { return controller(key); }

// A check result speaks for the texts that were sent. Dropping it also removes the issue lines and
// field errors, and blocks save() until another review() succeeds.
void InterfaceSetupModel::clearCheck() { check_.reset(); }

void InterfaceSetupModel::setText(const std::string& key, const std::string& text) {
  // An edit accepted during a request would leave the reply describing texts that are no longer
  // the ones shown.
  if (busy_) return;
  controller(key) = text;
  clearCheck();
  error_.reset();
  changed_.notifyListeners();
}

void InterfaceSetupModel::setSwitch(const std::string& key, bool on) {
  if (busy_) return;
  // Stored in the same text form as typed fields, so candidate() needs no special case for
  // switches.
  controller(key) = interfaceSwitchText(on);
  clearCheck();
  changed_.notifyListeners();
}

// Overwrites the radio texts with the preset's numbers in text form, after which they can be
// edited like typed ones. An unknown id changes nothing.
void InterfaceSetupModel::applyPreset(const std::string& presetId) {
  if (busy_) return;
  const Json* preset = radioPresets.find(presetId);
  if (!preset) return;
  for (const char* key : {"frequency", "bandwidth", "spreadingfactor", "codingrate", "txpower"}) {
    // A key the preset lacks keeps the text it had.
    if (preset->contains(key)) controller(key) = configValueText((*preset)[key]);
  }
  clearCheck();
  changed_.notifyListeners();
}

// Other texts survive a change of kind, so going back to an earlier kind finds them as they were.
// They do no harm meanwhile, as candidate() collects just the keys of the current kind.
void InterfaceSetupModel::chooseKind(const std::string& kind) {
  if (busy_ || !interfaceKindText(kind)) return;
  kind_ = kind;
  backboneConnector_ = false;
  clearCheck();
  // "port" is a serial path, a listening port or a radio device depending
  // on the kind: it starts afresh with each kind.
  texts_.erase("port");
  changed_.notifyListeners();
}

// The wording and the flag are chosen separately: a severity other than "warning" reads "Needs
// correction", while the error flag is set for "error" alone.
std::vector<SetupIssueLine> InterfaceSetupModel::issueLines() const {
  std::vector<SetupIssueLine> out;
  if (!check_) return out;
  for (const InterfaceIssue& i : interfaceIssues(*check_)) {
    out.push_back({std::string(i.severity == "warning" ? "Check before connecting" : "Needs correction") + ": " +
                       i.message,
                   i.severity == "error"});
  }
  return out;
}

// Looks at errors only, so a field with just a warning yields "" and the warning appears through
// issueLines().
std::string InterfaceSetupModel::fieldError(const std::string& key) const {
  if (!check_) return {};
  for (const InterfaceIssue& i : interfaceIssues(*check_)) {
    if (i.isError() && i.field == key) return i.message;
  }
  return {};
}

// Collects the texts of the current kind plus the IFAC pair. It cannot be const, because text()
// may create missing entries with their defaults, which is how a field never touched still reaches
// the request.
Json InterfaceSetupModel::candidate() {
  InterfaceFormValues form;
  form.kind = kind_;
  form.backboneConnector = backboneConnector_;
  for (const SetupField& f : fields()) {
    if (!f.key.empty()) form.texts[f.key] = text(f.key);
  }
  for (const SetupField& f : ifacFields()) form.texts[f.key] = text(f.key);
  // When editing, the stored map goes along with the form; when adding, a null value does.
  return buildInterfaceConfig(form, editing() ? stored_ : Json());
}

// Built from a fresh candidate(), the same call save() makes, so the lines show what would be
// sent. A key such as "listen_port" with 4242 reads "listen port: 4242".
std::vector<std::string> InterfaceSetupModel::reviewLines() {
  std::vector<std::string> lines;
  const Json map = candidate();
  for (const auto& [key, value] : map.items()) {
    if (std::find(std::begin(kReviewKeys), std::end(kReviewKeys), key) == std::end(kReviewKeys)) continue;
    std::string shown = key;
    std::replace(shown.begin(), shown.end(), '_', ' ');
    lines.push_back(shown + ": " + configValueText(value));
  }
  // The map is const, and indexing a const JSON object with a missing key is undefined, so the key
  // is tested first. The line tells whether a passphrase is set without showing it.
  if (map.contains("passphrase")) {
    lines.push_back(configValueText(map["passphrase"]).empty() ? "IFAC passphrase: none"
                                                               : "IFAC passphrase: set (hidden)");
  }
  return lines;
}

// Works even if the user picked nothing, since kind_ starts out as the TCP client.
void InterfaceSetupModel::continueToSettings() {
  if (busy_ || step_ != 0) return;
  step_ = 1;
  changed_.notifyListeners();
}

// Stops at the chooser when adding and at the settings when editing. Leaving the review drops the
// check, so returning there takes a new one.
void InterfaceSetupModel::back() {
  if (busy_ || !showsBack()) return;
  --step_;
  clearCheck();
  changed_.notifyListeners();
}

// Sends the user back to the chooser with the default kind and the message. The message is taken
// by value because a coroutine can outlive the temporary its caller passed.
Task<void> InterfaceSetupModel::duplicateAuto(std::string message) {
  hasAuto_ = true;
  kind_ = "TCPClientInterface";
  backboneConnector_ = false;
  step_ = 0;
  clearCheck();
  error_ = std::move(message);
  // Listeners hear of the new state before the refresh is awaited, so the message does not wait
  // for it. Nothing here touches a member after the await, and the caller checks the life token
  // and clears busy_.
  changed_.notifyListeners();
  if (args_.onRefreshStatus) {
    auto refresh = args_.onRefreshStatus();
    co_await std::move(refresh);
  }
}

// Has the back end check the candidate and moves to the review step if it is valid. Other outcomes
// stay on the settings step, except a duplicate auto interface, which returns to the chooser.
Task<void> InterfaceSetupModel::review() {
  if (busy_ || step_ != 1) co_return;
  // Taken before the first await: if the dialog is destroyed while the request runs, this local
  // token still tells so, and the coroutine leaves without touching members.
  WeakLife life = life_.weak();
  busy_ = true;
  error_.reset();
  clearCheck();
  changed_.notifyListeners();
  try {
    auto checking = args_.send("check_interface", candidate());
    Json reply = co_await std::move(checking);
    if (!life.alive()) co_return;
    // A reply without an event differs from the expected one too, so it also counts as no check
    // having been made, and check_ stays empty.
    if (replyText(reply, "event") != "interface_checked") {
      error_ = "Connection checks are unavailable. Reconnect to the local service and try again.";
    } else {
      bool duplicate = false;
      for (const InterfaceIssue& i : interfaceIssues(reply)) duplicate = duplicate || i.code == kDuplicateAutoInterface;
      if (duplicate) {
        auto handling = duplicateAuto("WiFi/LAN auto-discovery is already on. Open the existing connection to change it.");
        co_await std::move(handling);
        if (!life.alive()) co_return;
      } else {
        // Kept even when invalid, because issueLines() and fieldError() read their messages from
        // it.
        check_ = reply;
        if (json::isTrue(reply, "valid")) {
          step_ = 2;
        } else if (interfaceIssues(reply).empty()) {
          // Nothing to point at: say so rather than show nothing.
          error_ = "These settings were not accepted. Check them and try again.";
        }
      }
    }
  } catch (const std::exception&) {
    if (!life.alive()) co_return;
    error_ = "The check did not finish. Reconnect and try again.";
  }
  // Reached after success and after a caught failure alike; without it the dialog would stay
  // locked and canClose() would remain false.
  busy_ = false;
  changed_.notifyListeners();
}

// Returns the reply to close with, or nothing when the dialog should stay open. It refuses to
// start without a valid check_, which an edit or a step back has cleared.
Task<std::optional<Json>> InterfaceSetupModel::save() {
  if (busy_ || step_ != 2 || !check_ || !json::isTrue(*check_, "valid")) co_return std::nullopt;
  WeakLife life = life_.weak();
  busy_ = true;
  error_.reset();
  changed_.notifyListeners();
  std::optional<Json> closeWith;
  try {
    auto saving = args_.send(editing() ? "update_interface" : "add_interface", candidate());
    Json reply = co_await std::move(saving);
    if (!life.alive()) co_return std::nullopt;
    const auto event = replyText(reply, "event");
    if (event == "interface_added" || event == "interface_updated") {
      closeWith = reply;
    } else if (replyText(reply, "code") == std::string(kDuplicateAutoInterface)) {
      // The existing interface can appear between the check and the save, so the duplicate is
      // handled here as well as in review().
      auto handling = duplicateAuto(replyText(reply, "error").value_or("WiFi/LAN auto-discovery is already on."));
      co_await std::move(handling);
      if (!life.alive()) co_return std::nullopt;
    } else {
      error_ = replyText(reply, "error").value_or("The connection could not be saved.");
      // A refused save may bring issues of its own. They are wrapped as an invalid check result,
      // so issueLines() and fieldError() show them on the settings step and save() stays blocked.
      Json substitute = Json::object();
      substitute["valid"] = false;
      substitute["issues"] = reply.is_object() && reply.contains("issues") ? reply["issues"] : Json();
      check_ = substitute;
      step_ = 1;
    }
  } catch (const std::exception&) {
    if (!life.alive()) co_return std::nullopt;
    // After an exception the change may or may not have been stored, so the text speaks of a
    // missing confirmation rather than a failure. Dropping the check makes the user review again
    // before another attempt.
    error_ = "Saving was not confirmed. Refresh your connections before trying again.";
    clearCheck();
    step_ = 1;
  }
  busy_ = false;
  changed_.notifyListeners();
  co_return closeWith;
}

} // namespace quarn
