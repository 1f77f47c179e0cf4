/*
 * Holds the state of a two-step form and carries out its scan and save requests. selectType() and
 * openSetup() lead to step 2, where the text fields are filled by hand or by pickRadio(). submit()
 * wraps submitRequest(), which validates the fields, has the settings checked, asks about warnings
 * and then adds the interface. State changes are announced through changed_. The coroutines hold a
 * weak life token and test it after waiting, because the model may be destroyed in the meantime.
 */
#include "lib/screens/connections/logic/add_connection.hpp"

#include "lib/screens/connections/logic/reply_text.hpp"

namespace quarn {
namespace {

// Cuts blanks at both ends: for "  ab " first is 2 and last is 3, so two characters are kept. Text
// made up of blanks gives an empty string, which the field checks rely on.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The add went through but the switch-off did not: the caller's catch shows
// the unconfirmed-change sentence.
struct SwitchOffNotConfirmed : std::runtime_error {
  SwitchOffNotConfirmed() : std::runtime_error("switch-off not confirmed") {}
};

} // namespace

// The port field starts with the same 4242 that configMap() falls back to when the field is
// emptied.
AddConnectionModel::AddConnectionModel(AddConnectionDeps deps, bool /*startInPairing*/)
    : tcpPort("4242"), deps_(std::move(deps)) {
  // Pairing over Bluetooth is never offered here, so the pairing flag
  // changes nothing: the page always opens on step 1 with nothing chosen.
  radioParams_.applyPreset("us");
}

// The life token is killed first, so a coroutine that resumes later sees it and returns without
// touching members.
AddConnectionModel::~AddConnectionModel() {
  life_.kill();
  changed_.dispose();
  radioParams_.dispose();
}

std::vector<ConnTypeOption> AddConnectionModel::typeOptions() {
  return {
      {ConnType::radio, "cell_tower", "LoRa radio \u2014 USB cable",
       "Long-range and off-grid. Plug an RNode into this computer. Works with no internet or towers."},
      {ConnType::radioWifi, "settings_input_antenna", "LoRa radio \u2014 on your WiFi",
       "Long-range and off-grid. For an RNode that joins your WiFi instead of plugging in \u2014 the radio still "
       "carries the traffic."},
      {ConnType::tcp, "public", "Internet node (TCP)",
       "Link to a Reticulum node over the internet to reach far-away teams."},
  };
}

// Found radios take precedence over the scanning text; scan() empties the list when it starts, so
// "Scanning…" shows during a repeat scan too.
std::string AddConnectionModel::scanSummary() const {
  if (!radios_.empty()) return std::to_string(radios_.size()) + " found \u2014 click one to select it";
  return scanning_ ? "Scanning\u2026" : "No radios found yet";
}

std::string AddConnectionModel::title() const {
  if (!inSetup()) return "Add a connection";
  for (const ConnTypeOption& o : typeOptions()) {
    if (o.type == *type_) return o.title;
  }
  return "Add a connection";
}

std::string AddConnectionModel::stepLabel() const { return inSetup() ? "2 \u00b7 SET IT UP" : "1 \u00b7 CHOOSE A TYPE"; }

// Ignored while busy, because submitRequest() reads type_ again after its waits and the kind must
// still match the map that was sent.
void AddConnectionModel::selectType(ConnType type) {
  if (busy_ || type == ConnType::bluetooth) return;
  type_ = type;
  changed_.notifyListeners();
}

void AddConnectionModel::openSetup() {
  if (busy_ || !type_) return;
  inSetup_ = true;
  changed_.notifyListeners();
}

// While busy the press is swallowed by returning true, since false tells the caller to close the
// page. Going back keeps the chosen type, and raising scanGeneration_ makes a scan still under way
// discard its result.
bool AddConnectionModel::headerBack() {
  if (busy_) return true;
  if (!inSetup()) return false;
  inSetup_ = false;
  error_.reset();
  ++scanGeneration_;
  scanning_ = false;
  changed_.notifyListeners();
  return true;
}

// Replaces a name only if it is blank or still the one filled in last. Picking "RNode" and then
// another radio updates the name, but a name typed by the user stays.
void AddConnectionModel::autoFillName(const std::string& n) {
  const std::string current = trimmed(name.text());
  if (current.empty() || (autoName_ && current == *autoName_)) {
    name.setText(n);
    autoName_ = n;
  }
}

void AddConnectionModel::pickRadio(const ScannedRadio& radio) {
  port.setText(radio.port);
  autoFillName(radio.displayName);
  changed_.notifyListeners();
}

Json AddConnectionModel::configMap() {
  Json map = Json::object();
  map["name"] = trimmed(name.text());
  if (type_ == ConnType::tcp) {
    map["type"] = "TCPClientInterface";
    map["target_host"] = trimmed(host.text());
    const std::string p = trimmed(tcpPort.text());
    map["target_port"] = p.empty() ? "4242" : p;
    return map;
  }
  map["type"] = "RNodeInterface";
  map["port"] = type_ == ConnType::radioWifi ? "tcp://" + trimmed(wifiAddress.text()) : trimmed(port.text());
  const Json params = radioParams_.params();
  for (const auto& [key, value] : params.items()) map[key] = value;
  return map;
}

void AddConnectionModel::fail(std::string message) {
  error_ = std::move(message);
  changed_.notifyListeners();
}

// A second call during a scan does nothing. The generation number taken here tells this run's
// result apart from that of a scan abandoned by headerBack().
Task<void> AddConnectionModel::scan() {
  if (scanning_) co_return;
  WeakLife life = life_.weak();
  const std::int64_t generation = ++scanGeneration_;
  scanning_ = true;
  radios_.clear();
  error_.reset();
  changed_.notifyListeners();
  std::optional<std::string> failure;
  std::vector<ScannedRadio> found;
  try {
    auto scanning = deps_.scanAllRadios();
    Json reply = co_await std::move(scanning);
    // Failure can arrive as an error reply or as an exception; both leave found empty, so the list
    // ends up blank with a message. A reply without a radios array counts as finding none.
    if (replyText(reply, "event") == "error") {
      failure = replyText(reply, "error").value_or("Could not scan for radios");
    } else if (const auto list = reply.is_object() ? reply.find("radios") : reply.end();
               list != reply.end() && list->is_array()) {
      for (const Json& r : *list) {
        if (!r.is_object()) continue;
        ScannedRadio radio;
        radio.port = replyText(r, "port").value_or("");
        // Falls back from the hardware name to the description and then to "RNode"; this text also
        // becomes the suggested connection name in pickRadio().
        radio.displayName = replyText(r, "hardware_name").value_or(replyText(r, "description").value_or("RNode"));
        radio.connection = replyText(r, "connection").value_or("usb");
        found.push_back(std::move(radio));
      }
    }
  } catch (const std::exception&) {
    failure = "Could not scan for radios. Check the connection and try again.";
  }
  if (!life.alive() || scanGeneration_ != generation) co_return; // a newer scan or step 1 owns the state
  if (failure) error_ = failure;
  radios_ = std::move(found);
  scanning_ = false;
  changed_.notifyListeners();
}

// Clears busy_ in one place for the early exits of submitRequest() and for exceptions. An empty
// result keeps the page open, with error_ set unless the user declined the warnings.
Task<std::optional<AddConnectionOutcome>> AddConnectionModel::submit() {
  if (busy_) co_return std::nullopt;
  WeakLife life = life_.weak();
  std::optional<AddConnectionOutcome> outcome;
  try {
    auto submitting = submitRequest();
    outcome = co_await std::move(submitting);
    if (!life.alive()) co_return std::nullopt;
  } catch (const std::exception&) {
    if (!life.alive()) co_return std::nullopt;
    error_ = "The change was not confirmed. Reconnect and refresh before retrying.";
    outcome.reset();
  }
  busy_ = false;
  changed_.notifyListeners();
  co_return outcome;
}

// The field checks run before busy_ is set and stop at the first gap, so a missing name is
// reported ahead of a missing address.
Task<std::optional<AddConnectionOutcome>> AddConnectionModel::submitRequest() {
  WeakLife life = life_.weak();
  const std::string n = trimmed(name.text());
  if (n.empty()) {
    fail("Give this connection a name");
    co_return std::nullopt;
  }
  if (type_ == ConnType::radioWifi && trimmed(wifiAddress.text()).empty()) {
    fail("Enter the radio's address on your WiFi");
    co_return std::nullopt;
  }
  if (type_ == ConnType::radio && trimmed(port.text()).empty()) {
    fail("Enter the radio's port (or scan for it)");
    co_return std::nullopt;
  }
  if (type_ == ConnType::tcp && trimmed(host.text()).empty()) {
    fail("Enter the node address");
    co_return std::nullopt;
  }
  // Built once and used for both the check and the add, so edits made in between cannot slip
  // unchecked settings into the add.
  const Json map = configMap();
  busy_ = true;
  error_.reset();
  changed_.notifyListeners();

  auto checking = deps_.send("check_interface", map);
  const Json check = co_await std::move(checking);
  if (!life.alive()) co_return std::nullopt;
  if (replyText(check, "event") != "interface_checked") {
    fail("Settings checks are unavailable. Reconnect and try again.");
    co_return std::nullopt;
  }
  std::vector<std::string> messages;
  if (const auto issues = check.find("issues"); issues != check.end() && issues->is_array()) {
    for (const Json& i : *issues) {
      if (i.is_object()) messages.push_back(replyText(i, "message").value_or(""));
    }
  }
  // A rejected check shows its issues one per line: "a" and "b" become "a\nb". The same issues on
  // a valid check are treated as warnings below.
  if (!json::isTrue(check, "valid")) {
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) joined += (i ? "\n" : "") + messages[i];
    // Nothing to point at: say so rather than show an empty line.
    fail(joined.empty() ? "These settings were not accepted. Check them and try again." : joined);
    co_return std::nullopt;
  }
  if (!messages.empty()) {
    std::string content;
    for (const std::string& m : messages) content += m + "\n\n";
    content += replyText(check, "explanation").value_or("");
    auto asking = deps_.confirmWarnings(std::move(content));
    const bool confirmed = co_await std::move(asking);
    // Declining ends the attempt before anything is added and sets no error.
    if (!confirmed || !life.alive()) co_return std::nullopt;
  }

  auto adding = deps_.send("add_interface", map);
  const Json added = co_await std::move(adding);
  if (!life.alive()) co_return std::nullopt;
  if (replyText(added, "event") != "interface_added") {
    // Cleared before fail() notifies, so listeners see the error with the form already usable
    // again.
    busy_ = false;
    fail(replyText(added, "error").value_or("Could not add the connection"));
    co_return std::nullopt;
  }
  // The interface is added first and then switched off by name, so a failure here leaves it added.
  // That is why it throws instead of reporting that the add failed.
  if (type_ == ConnType::tcp && !connectOnStartup) {
    Json payload = Json::object();
    payload["name"] = n;
    payload["enabled"] = false;
    auto switching = deps_.send("set_interface_enabled", std::move(payload));
    const Json off = co_await std::move(switching);
    if (replyText(off, "event") != "interface_enabled_set") throw SwitchOffNotConfirmed();
    if (!life.alive()) co_return std::nullopt;
  }
  co_return AddConnectionOutcome{true, json::isTrue(added, "activated")};
}

} // namespace quarn
