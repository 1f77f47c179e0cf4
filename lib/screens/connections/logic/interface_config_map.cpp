/*
 * Converts a stored interface map into flat form texts and back. The key tables say which fields a
 * kind has; they drive both the filling of gaps on reading and the writing on building. Some
 * settings can be stored under more than one key, so reading gathers them into one form key and
 * building copies the edited value to the alternative keys still in the map. The two directions
 * must change together, or an old value can return on the next read.
 */
#include "lib/screens/connections/logic/interface_config_map.hpp"

#include <algorithm>
#include <array>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

using Keys = std::vector<std::string>;

// Returned by reference for unknown kinds, like the other tables, so it needs to outlive the call.
const Keys kNoKeys;
const Keys kTargetKeys{"target_host", "target_port"};
const Keys kTcpServerKeys{"listen_ip", "listen_port"};
const Keys kBackboneListenerKeys{"listen_on", "port"};
const Keys kUdpKeys{"listen_ip", "listen_port", "forward_ip", "forward_port"};
const Keys kI2pKeys{"peers", "connectable"};
const Keys kSerialKeys{"port", "speed", "databits", "parity", "stopbits"};
const Keys kKissKeys{"port",     "speed",  "databits",    "parity",   "stopbits",
                     "preamble", "txtail", "persistence", "slottime", "flow_control"};
const Keys kAx25Keys{"port",   "speed",       "databits", "parity",       "stopbits", "preamble",
                     "txtail", "persistence", "slottime", "flow_control", "callsign", "ssid"};
const Keys kWeaveKeys{"port"};
const Keys kRadioKeys{"port", "frequency", "bandwidth", "spreadingfactor", "codingrate", "txpower"};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// False for a null map as well, which lets the builder ask about stored when adding.
bool has(const Json& map, const char* key) { return map.is_object() && map.contains(key); }

// at() throws on a missing key, so callers check has() first.
std::string storedText(const Json& map, const char* key) { return configValueText(map.at(key)); }

// The first of keys that the map has, as text; else the fallback.
std::string firstOf(const Json& map, std::initializer_list<const char*> keys, const char* fallback) {
  // Presence decides, not content: a key stored as null or "" still wins over later ones and
  // yields the empty text.
  for (const char* key : keys) {
    if (has(map, key)) return storedText(map, key);
  }
  return fallback;
}

} // namespace

const std::vector<std::string>& interfaceKinds() {
  static const std::vector<std::string> kinds{
      "TCPClientInterface", "TCPServerInterface", "BackboneInterface", "BackboneClientInterface",
      "UDPInterface",       "I2PInterface",       "SerialInterface",   "KISSInterface",
      "AX25KISSInterface",  "WeaveInterface",     "RNodeInterface",    "AutoInterface"};
  return kinds;
}

// The Wi-Fi radio is tested separately because it is a form kind only; buildInterfaceConfig()
// turns it back into "RNodeInterface".
bool isKnownInterfaceKind(std::string_view kind) {
  const auto& kinds = interfaceKinds();
  return kind == kRNodeWifiKind || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

const std::vector<std::string>& interfaceKindKeys(std::string_view kind, bool backboneConnector) {
  if (kind == "TCPClientInterface" || kind == "BackboneClientInterface") return kTargetKeys;
  if (kind == "TCPServerInterface") return kTcpServerKeys;
  // The only kind whose keys depend on its role: a connector has a target, a listener an address
  // and port of its own.
  if (kind == "BackboneInterface") return backboneConnector ? kTargetKeys : kBackboneListenerKeys;
  if (kind == "UDPInterface") return kUdpKeys;
  if (kind == "I2PInterface") return kI2pKeys;
  if (kind == "SerialInterface") return kSerialKeys;
  if (kind == "KISSInterface") return kKissKeys;
  if (kind == "AX25KISSInterface") return kAx25Keys;
  if (kind == "WeaveInterface") return kWeaveKeys;
  if (kind == "RNodeInterface" || kind == kRNodeWifiKind) return kRadioKeys;
  return kNoKeys;
}

bool isBackboneConnector(const Json& stored) {
  return stored.is_object() && stored.value("type", Json()) == "BackboneInterface" &&
         (stored.contains("remote") || stored.contains("target_host"));
}

std::string initialInterfaceText(std::string_view kind, std::string_view key, bool editing) {
  if (kind == "UDPInterface" && editing && (key == "listen_ip" || key == "listen_port" || key == "forward_port")) {
    return {};
  }
  if (key == "connectable") return editing ? "No" : "Yes";
  // Several kinds share this key, but only a backbone listener has a default for it, so it cannot
  // sit in the table below.
  if (key == "port") return kind == "BackboneInterface" ? "4242" : "";
  static const std::array<std::pair<std::string_view, std::string_view>, 17> initial{{
      {"target_port", "4242"},
      {"listen_ip", "0.0.0.0"},
      {"listen_port", "4242"},
      {"listen_on", "0.0.0.0"},
      {"forward_port", "4242"},
      {"speed", "9600"},
      {"databits", "8"},
      {"parity", "none"},
      {"stopbits", "1"},
      {"preamble", "350"},
      {"txtail", "20"},
      {"persistence", "64"},
      {"slottime", "20"},
      {"flow_control", "No"},
      {"ssid", "0"},
      {"spreadingfactor", "8"},
      {"codingrate", "5"},
  }};
  for (const auto& [k, v] : initial) {
    if (k == key) return std::string(v);
  }
  return {};
}

// Strings return before dump(), which would put quotes around them. Lists recurse: ["a", 2, true]
// becomes "a, 2, true".
std::string configValueText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string joined;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += configValueText(value[i]);
    }
    return joined;
  }
  return value.dump();
}

bool interfaceSwitchOn(std::string_view text) {
  const std::string lower = lowerCase(text);
  return lower == "yes" || lower == "true" || lower == "on" || lower == "1";
}

std::string InterfaceFormValues::text(const std::string& key) const {
  auto it = texts.find(key);
  return it == texts.end() ? std::string() : it->second;
}

// Copies every stored value as text first, then settles the alternative keys, and last fills the
// gaps. Anything that is not an object gives the default form.
InterfaceFormValues readInterfaceConfig(const Json& stored) {
  InterfaceFormValues form;
  if (!stored.is_object()) return form;
  auto& t = form.texts;
  for (const auto& [key, value] : stored.items()) t[key] = configValueText(value);

  form.kind = has(stored, "type") ? storedText(stored, "type") : std::string();
  if (form.kind == "RNodeInterface") {
    const std::string port = t["port"];
    if (startsWith(port, "tcp://") && port != kLocalBridgePort) {
      form.kind = kRNodeWifiKind;
      t["wifi_host"] = port.substr(6);
    }
  }
  // A single "port" serves both directions unless a specific key is stored: port 5000 with
  // forward_port 6000 gives listen 5000 and forward 6000.
  if (form.kind == "UDPInterface" && has(stored, "port")) {
    t["listen_port"] = firstOf(stored, {"listen_port", "port"}, "");
    t["forward_port"] = firstOf(stored, {"forward_port", "port"}, "");
  }
  // The alternatives rank differently: "networkname" only fills in for an empty network_name,
  // while a non-empty "pass_phrase" replaces passphrase.
  if (t["network_name"].empty()) t["network_name"] = firstOf(stored, {"networkname"}, "");
  if (!t["pass_phrase"].empty()) t["passphrase"] = t["pass_phrase"];
  // Covers both backbone kinds and fills the fields of both roles from the same stored port. With
  // "remote" as "hub" and port 4242, target_port and port both read "4242"; the key table later
  // picks which are written.
  if (startsWith(form.kind, "Backbone")) {
    t["target_host"] = firstOf(stored, {"remote", "target_host"}, "");
    t["target_port"] = firstOf(stored, {"port", "target_port"}, "");
    t["listen_on"] = firstOf(stored, {"listen_on", "listen_ip"}, "0.0.0.0");
    t["port"] = firstOf(stored, {"port", "listen_port"}, "");
  }
  // Here "port" outranks listen_port, the reverse of the UDP rule.
  if (form.kind == "TCPServerInterface" && has(stored, "port")) t["listen_port"] = storedText(stored, "port");
  form.backboneConnector = isBackboneConnector(stored);

  // Keys the stored map lacks start as an edited field does.
  for (const std::string& key : interfaceKindKeys(form.kind, form.backboneConnector)) {
    if (!t.contains(key)) t[key] = initialInterfaceText(form.kind, key, true);
  }
  return form;
}

// Starts from a copy of the stored map when editing, so keys the form does not know survive. The
// steps after the key loop correct what it wrote and depend on running after it.
Json buildInterfaceConfig(const InterfaceFormValues& form, const Json& stored) {
  const bool editing = stored.is_object();
  Json map = editing ? stored : Json::object();
  const bool wifi = form.kind == kRNodeWifiKind;
  map["name"] = trimWhiteSpace(form.text("name"));
  map["type"] = wifi ? std::string("RNodeInterface") : form.kind;
  if (editing) {
    // The name was just replaced by the typed one, so the stored name travels separately and a
    // rename can still be matched to its entry.
    map["edit_name"] = stored.contains("name") ? stored["name"] : Json();
    map["config_sha256"] = stored.contains("config_sha256") ? stored["config_sha256"] : Json();
  }
  const Keys& keys = interfaceKindKeys(form.kind, form.backboneConnector);
  for (const std::string& key : keys) map[key] = trimWhiteSpace(form.text(key));
  // Replaces the port the loop copied from the form, which would otherwise be the old address even
  // after the host was edited.
  if (wifi) map["port"] = "tcp://" + trimWhiteSpace(form.text("wifi_host"));
  // A blank that was never stored is left out, while a stored value the user cleared is sent as ""
  // so that the clearing is not lost.
  if (form.kind == "UDPInterface") {
    for (const std::string& key : kUdpKeys) {
      if (map[key] == "" && !has(stored, key.c_str())) map.erase(key);
    }
  }
  if (form.kind == "I2PInterface" && !editing && map["peers"] == "") map.erase("peers");
  const std::string networkName = form.text("network_name");
  const std::string passphrase = form.text("passphrase");
  // When editing, an empty text is sent as well, since it may mean the user removed the value;
  // when adding, it is simply omitted.
  if (editing || !networkName.empty()) map["network_name"] = networkName;
  if (editing || !passphrase.empty()) map["passphrase"] = passphrase;
  // An alternative key left at its old value would win, or fill in for a cleared name, the next
  // time the map is read.
  if (map.contains("networkname")) map["networkname"] = networkName;
  if (map.contains("pass_phrase")) map["pass_phrase"] = passphrase;
  const bool connector = form.kind == "BackboneClientInterface" ||
                         (form.kind == "BackboneInterface" && form.backboneConnector);
  // Reading prefers "remote" and "port" over the target keys, so they have to follow the edit. If
  // "remote" was "a" and the user typed "b", both host keys now say "b".
  if (connector) {
    if (map.contains("remote")) map["remote"] = map["target_host"];
    if (map.contains("port")) map["port"] = map["target_port"];
  }
  // Needed for the same reason: the reader takes "port" over listen_port.
  if (form.kind == "TCPServerInterface" && map.contains("port")) map["port"] = map["listen_port"];
  return map;
}

std::vector<InterfaceIssue> interfaceIssues(const Json& reply) {
  std::vector<InterfaceIssue> issues;
  const Json* list = reply.is_object() ? json::find(reply, "issues") : nullptr;
  if (!list || !list->is_array()) return issues;
  const auto field = [](const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const Json& record : *list) {
    if (!record.is_object()) continue;
    // Filled by position, so the order must match the members of InterfaceIssue; all four are
    // strings, and a swap would still compile.
    issues.push_back({field(record, "severity"), field(record, "field"), field(record, "message"),
                      field(record, "code")});
  }
  return issues;
}

} // namespace quarn
