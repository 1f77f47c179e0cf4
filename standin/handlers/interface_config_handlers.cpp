// Interface configuration maps of the simulated mesh: "check_interface",
// "add_interface", "update_interface" and "get_interface_config".
//
// Every interface has a stored map ("interface_configs" section, by name),
// made from its status row the first time it is asked for, and each stored
// map has a SHA-256 digest of its JSON text that an update must quote. The
// check judges by kind as a real back end would (names, ports, radio
// settings) and warns about a radio that is loud or outside the region kept
// in the "radio" section. Adding stores the row: TCP clients, UDP and
// auto-discovery start at once, the rest wait for the next restart
// ("deferred"), as the networks module's restart and apply start them.
#include <glib.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/utils/unicode_text.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Keeps one JSON map of settings per interface and decides whether a new or changed map may take
// effect. Checking, adding and updating all pass through judge, which gathers findings; a check
// only reports them, while add and update stop at an error and otherwise go on through storable,
// apply and added. The maps, the status rows and the queue of waiting interfaces are separate
// sections of the server's state, tied together by the interface name. Each handler runs prepare
// first, since the helpers hold references into that state.
constexpr const char* kSection = "interface_configs";
// Keys that describe the request, never stored.
constexpr const char* kEditKeys[] = {"edit_name", "config_sha256"};

// The digest covers the dumped text, so a change to any stored value makes an earlier digest
// stale. GLib hands over a newly allocated hex string, which is copied into the result before it
// is freed.
std::string sha256(const Json& config) {
  const std::string text = config.dump();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), static_cast<gssize>(text.size()));
  std::string out = digest;
  g_free(digest);
  return out;
}

// Lets callers treat text and number fields alike: 4242 and "4242" both give "4242". A missing key
// and a null both give an empty string, so callers cannot tell the two apart.
std::string text(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Accepts a value only when the parser stops at the very end of the text. "4242" gives 4242, while
// "42 ", "4.5", an empty string and a number too large for 64 bits give nothing.
std::optional<std::int64_t> whole(const std::string& s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Replaces a missing or malformed list with an empty array, so callers can loop or append without
// checking. The result refers into the state document and is not a copy: writes through it change
// the stored rows.
Json& rows(StandinServer& s) {
  Json& network = s.state().section("network");
  Json& list = network["interfaces"];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Interfaces that were accepted but have not started. A name can be here and not in rows, so
// lookups by name have to try both lists.
Json& pending(StandinServer& s) {
  Json& activation = s.state().section("activation");
  Json& list = activation["interfaces_pending"];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Returns the first match and skips entries that are not objects. The pointer aims into the list
// itself, so use it before anything is appended to or erased from that list.
Json* rowNamed(Json& list, const std::string& name) {
  for (Json& row : list) {
    if (row.is_object() && row.value("name", "") == name) return &row;
  }
  return nullptr;
}

// A map made from a status row (interfaces that came before stored maps).
Json configFromRow(const Json& row) {
  // Clients dial out, so their row's "port" becomes "target_port"; listeners and devices keep it
  // as "port". A TCP client row with port "4965" and no host gives target_port "4965" and the
  // placeholder host, and without a port it gets 4242.
  Json config = Json::object();
  config["name"] = row.value("name", "");
  const std::string type = row.value("type", "");
  config["type"] = type;
  if (type == "TCPClientInterface" || type == "BackboneClientInterface") {
    config["target_host"] = row.value("target_host", "backbone.example");
    config["target_port"] = row.contains("port") ? row["port"] : Json(4242);
  } else if (type == "RNodeInterface" || type == "SerialInterface" || type == "KISSInterface" ||
             type == "AX25KISSInterface" || type == "WeaveInterface" || type == "TCPServerInterface" ||
             type == "UDPInterface" || type == "BackboneInterface") {
    if (row.contains("port")) config["port"] = row["port"];
  }
  return config;
}

// Adding a section moves the others (the document keeps its keys in a
// vector), so every section a handler touches exists before it holds any.
void prepare(StandinServer& s) {
  rows(s);
  pending(s);
  s.state().section(kSection);
  s.state().section("radio");
}

// The stored map of an interface, made from its row the first time.
Json* storedConfig(StandinServer& s, const std::string& name) {
  // A map that already exists wins over the row. Otherwise running interfaces are searched before
  // waiting ones, and the new map is saved at once so that the digest handed to a client still
  // matches on its later update. Null means that no interface has this name.
  Json& configs = s.state().section(kSection);
  if (configs.contains(name) && configs[name].is_object()) return &configs[name];
  const Json* row = rowNamed(rows(s), name);
  if (!row) row = rowNamed(pending(s), name);
  if (!row) return nullptr;
  configs[name] = configFromRow(*row);
  s.state().save();
  return &configs[name];
}

// One result of a check. An "error" blocks storing and a "warning" is only reported; valid and
// refusedWith compare this text, so a new severity would count as harmless.
struct Finding {
  const char* severity;
  std::string field;
  std::string message;
  std::string code;
};

Json issueList(const std::vector<Finding>& findings) {
  Json list = Json::array();
  for (const Finding& f : findings) {
    list.push_back({{"severity", f.severity}, {"field", f.field}, {"message", f.message}, {"code", f.code}});
  }
  return list;
}

// With required false a missing port is fine, but one that is present must still be good: an empty
// string fails to parse and is reported as invalid_port. Both 1 and 65535 are accepted.
void checkPort(const Json& map, const char* key, std::vector<Finding>& out, bool required = true) {
  if (!map.contains(key)) {
    if (required) out.push_back({"error", key, "Enter a port from 1 to 65535.", "port_required"});
    return;
  }
  const auto port = whole(text(map, key));
  if (!port || *port < 1 || *port > 65535) out.push_back({"error", key, "Use a port from 1 to 65535.", "invalid_port"});
}

void checkRequired(const Json& map, const char* key, const char* message, const char* code,
                   std::vector<Finding>& out) {
  if (trimWhiteSpace(text(map, key)).empty()) out.push_back({"error", key, message, code});
}

// An empty or missing value passes, which makes the setting optional; a setting that must be there
// needs checkRequired as well. Both limits are inclusive, and text that is not a whole number is
// reported as out of range.
void checkRange(const Json& map, const char* key, std::int64_t low, std::int64_t high, const std::string& message,
                std::vector<Finding>& out) {
  const std::string value = text(map, key);
  if (value.empty()) return;
  const auto v = whole(value);
  if (!v || *v < low || *v > high) out.push_back({"error", key, message, "out_of_range"});
}

// Radios: the settings every radio on a channel must share, then warnings
// about power and the region in force.
void checkRadio(StandinServer& s, const Json& map, std::vector<Finding>& out, std::string& explanation) {
  checkRequired(map, "port", "Enter the radio's device path or bridge address.", "port_required", out);
  for (const char* key : {"frequency", "bandwidth"}) {
    checkRequired(map, key, "Enter a whole number of Hz.", "value_required", out);
  }
  checkRange(map, "frequency", 137000000, 3000000000, "The frequency must be between 137 MHz and 3 GHz.", out);
  checkRange(map, "bandwidth", 7800, 1625000, "The bandwidth must be between 7.8 kHz and 1625 kHz.", out);
  checkRange(map, "spreadingfactor", 5, 12, "The spreading factor must be from 5 to 12.", out);
  checkRange(map, "codingrate", 5, 8, "The coding rate must be from 5 to 8.", out);
  checkRange(map, "txpower", 0, 37, "The transmit power must be from 0 to 37 dBm.", out);
  // Warnings are added only to settings that could be stored. The list is shared with judge, so an
  // earlier error about the name also ends the check here, not just a radio error.
  for (const Finding& f : out) {
    if (std::string(f.severity) == "error") return;
  }
  const Json& radio = s.state().section("radio");
  const std::string regionId = radio.value("region", std::string(kFallbackRadioRegion));
  const RadioRegionRule* rule = radioRegionRules.find(regionId);
  const auto hz = whole(text(map, "frequency"));
  const auto dbm = whole(text(map, "txpower"));
  std::vector<std::string> why;
  // The range check above has already refused more than 37, so this covers 18 to 37 dBm; 17 itself
  // gives no warning.
  if (dbm && *dbm > 17) {
    out.push_back({"warning", "txpower", std::to_string(*dbm) + " dBm is above the 17 dBm most radios are set to.",
                   "high_power"});
    why.push_back("High power shortens battery life and may exceed what your antenna and licence allow.");
  }
  // Stays silent when the region is unknown or not enforced. The frequency passes if some sub-band
  // of the region contains it.
  if (rule && rule->enforced && hz && !rule->subBandFor(*hz)) {
    out.push_back({"warning", "frequency", "This frequency is outside the " + rule->label + " band.",
                   "outside_region"});
    why.push_back("The radio region in force is " + rule->label +
                  "; other radios there will not hear this one unless they use the same frequency.");
  }
  for (const std::string& line : why) explanation += (explanation.empty() ? "" : " ") + line;
}

// An edit that keeps its own name is not a duplicate. Waiting interfaces count too, because they
// will join the running ones after a restart.
bool nameTaken(StandinServer& s, const std::string& name, const std::string& editing) {
  if (name == editing) return false;
  return rowNamed(rows(s), name) || rowNamed(pending(s), name);
}

// Auto-discovery may exist only once, running or waiting. The interface being edited is left out,
// or it would block its own update.
bool otherAutoInterface(StandinServer& s, const std::string& editing) {
  for (Json* list : {&rows(s), &pending(s)}) {
    for (const Json& row : *list) {
      if (row.is_object() && row.value("type", "") == "AutoInterface" && row.value("name", "") != editing) return true;
    }
  }
  return false;
}

// Collects every finding instead of stopping at the first, so a form can mark all its fields in
// one pass. "edit_name" names the interface being changed and is empty for a new one. The
// explanation is filled in only by the radio check.
std::vector<Finding> judge(StandinServer& s, const Json& map, std::string& explanation) {
  std::vector<Finding> out;
  const std::string name = trimWhiteSpace(text(map, "name"));
  const std::string editing = text(map, "edit_name");
  const std::string type = text(map, "type");
  if (name.empty()) {
    out.push_back({"error", "name", "Give this connection a name.", "name_required"});
  } else if (nameTaken(s, name, editing)) {
    out.push_back({"error", "name", "Another connection is already called " + name + ".", "duplicate_name"});
  }
  // A backbone can dial out or listen. Either of these keys marks it as dialling out, and it then
  // needs a host and target_port; without them it listens and needs only "port".
  const bool connector = type == "BackboneInterface" && (map.contains("remote") || map.contains("target_host"));
  if (type == "TCPClientInterface" || type == "BackboneClientInterface" || connector) {
    checkRequired(map, "target_host", "Enter the server's host.", "host_required", out);
    checkPort(map, "target_port", out);
  } else if (type == "TCPServerInterface") {
    checkPort(map, "listen_port", out);
  } else if (type == "BackboneInterface") {
    checkPort(map, "port", out);
  } else if (type == "UDPInterface") {
    for (const char* key : {"listen_port", "forward_port"}) checkPort(map, key, out, false);
  } else if (type == "SerialInterface" || type == "KISSInterface" || type == "AX25KISSInterface" ||
             type == "WeaveInterface") {
    checkRequired(map, "port", "Enter the device path, such as /dev/ttyUSB0.", "port_required", out);
    checkRange(map, "databits", 5, 8, "Data bits are from 5 to 8.", out);
    checkRange(map, "persistence", 0, 255, "Persistence is from 0 to 255.", out);
    checkRange(map, "ssid", 0, 15, "The SSID is from 0 to 15.", out);
  } else if (type == "RNodeInterface") {
    checkRadio(s, map, out, explanation);
  } else if (type == "AutoInterface") {
    if (otherAutoInterface(s, editing)) {
      out.push_back({"error", "type", "WiFi/LAN auto-discovery is already on.", "duplicate_autointerface"});
    }
  } else if (type != "I2PInterface") {
    // I2P passes with the name checks alone. A new type needs its own branch above, or it ends
    // here and is refused.
    out.push_back({"error", "type", "This kind of connection is not supported here.", "unknown_type"});
  }
  return out;
}

bool valid(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    if (std::string(f.severity) == "error") return false;
  }
  return true;
}

// The reply's message and code come from the first error, even when a warning precedes it, while
// "issues" carries the whole list with the warnings.
Json refusedWith(const std::vector<Finding>& findings) {
  const Finding* first = nullptr;
  for (const Finding& f : findings) {
    if (std::string(f.severity) == "error" && !first) first = &f;
  }
  Json reply = refusal(first ? first->message : "These settings were not accepted.",
                       first ? first->code.c_str() : "invalid_config");
  reply["issues"] = issueList(findings);
  return reply;
}

// What the back end keeps: the map without the request's own keys.
Json storable(Json map) {
  for (const char* key : kEditKeys) map.erase(key);
  map["name"] = trimWhiteSpace(text(map, "name"));
  return map;
}

bool startsAtOnce(const std::string& type) {
  return type == "TCPClientInterface" || type == "UDPInterface" || type == "AutoInterface";
}

// The status row of a stored map.
Json rowFor(const Json& config, bool online) {
  Json row = Json::object();
  const std::string type = text(config, "type");
  row["name"] = text(config, "name");
  row["type"] = type;
  row["online"] = online;
  row["peers"] = 0;
  row["mode"] = "full";
  row["bitrate_str"] = type == "RNodeInterface" ? "3.13 kbps" : "10.00 Mbps";
  // A row has one port field, so the first key found in this order fills it: a map with
  // target_port 4242 and no "port" shows "4242".
  for (const char* key : {"port", "target_port", "listen_port"}) {
    if (config.contains(key)) {
      row["port"] = text(config, key);
      break;
    }
  }
  // Only a radio on a local device path shows a detected node; one reached by a bridge address
  // does not.
  if (type == "RNodeInterface" && text(config, "port").starts_with("/dev/")) {
    row["node"] = {{"detected", true}, {"firmware", "1.78"}, {"platform", "sim"}};
  }
  row["background"] = "auto";
  row["background_auto_keeps"] = type != "TCPClientInterface";
  row["enabled"] = true;
  row["is_disabled"] = false;
  return row;
}

// Stores a map and brings its interface up, or queues it for the next
// restart. Whether it started.
bool apply(StandinServer& s, const Json& config, const std::string& replacing) {
  // The map is stored under its own name, while the old row and queue entry are found by the name
  // being replaced. Both handlers pass the same name for the two, so one interface does not end up
  // under two keys.
  const std::string name = text(config, "name");
  s.state().section(kSection)[name] = config;
  const bool now = startsAtOnce(text(config, "type"));
  // Dropped in both cases, so that saving a waiting interface again replaces its queue entry
  // instead of adding a second one.
  eraseRows(pending(s), "name", replacing);
  if (now) {
    Json row = rowFor(config, true);
    if (Json* existing = rowNamed(rows(s), replacing)) {
      // Keep what the user set on the row itself.
      row["background"] = existing->value("background", "auto");
      *existing = std::move(row);
    } else {
      rows(s).push_back(std::move(row));
    }
  } else {
    Json entry = rowFor(config, false);
    entry["reason"] = "deferred";
    pending(s).push_back(std::move(entry));
    // The running row stays in the list but goes offline, since its new settings are not in force
    // until the restart.
    if (Json* existing = rowNamed(rows(s), replacing)) (*existing)["online"] = false;
    s.state().section("activation")["restart_required"] = true;
  }
  s.state().save();
  return now;
}

// The parameter hides the event function, hence the qualified call.
Json added(const char* event, bool activated) {
  Json reply = standin::event(event);
  reply["activated"] = activated;
  if (!activated) reply["note"] = "It starts the next time networking restarts.";
  return reply;
}

} // namespace

void registerInterfaceConfigHandlers(StandinServer& server) {
  // Bad settings still get a normal "interface_checked" reply with valid set to false, not a
  // refusal.
  server.registerHandler("check_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    std::string explanation;
    const auto findings = judge(s, r.frame, explanation);
    Json reply = event("interface_checked");
    reply["valid"] = valid(findings);
    if (!findings.empty()) reply["issues"] = issueList(findings);
    if (!explanation.empty()) reply["explanation"] = explanation;
    return reply;
  });

  server.registerHandler("add_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    std::string explanation;
    Json map = r.frame;
    map.erase("action");
    map.erase("request_id");
    // A new interface has no earlier name. If "edit_name" stayed in the map, judge would take it
    // as an edit and let a name already in use through.
    for (const char* key : kEditKeys) map.erase(key);
    const auto findings = judge(s, map, explanation);
    if (!valid(findings)) return refusedWith(findings);
    const Json config = storable(std::move(map));
    return added("interface_added", apply(s, config, text(config, "name")));
  });

  server.registerHandler("update_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    const std::string editing = text(r.frame, "edit_name");
    Json* stored = storedConfig(s, editing);
    if (!stored) return refusal("No connection named " + editing, "unknown_interface");
    // Compared before anything is judged or stored, so an edit based on older settings cannot
    // overwrite newer ones. A request without a digest is refused too, because an empty string
    // does not equal a digest.
    if (text(r.frame, "config_sha256") != sha256(*stored)) {
      return refusal("These settings changed since they were opened. Open them again and retry.", "stale_config");
    }
    std::string explanation;
    Json map = r.frame;
    map.erase("action");
    map.erase("request_id");
    // "edit_name" is still in the map here, because judge needs it to leave this interface out of
    // the duplicate checks; storable removes it afterwards.
    const auto findings = judge(s, map, explanation);
    if (!valid(findings)) return refusedWith(findings);
    Json config = storable(std::move(map));
    config["name"] = editing; // a stored interface keeps its name
    return added("interface_updated", apply(s, config, editing));
  });

  server.registerHandler("get_interface_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    const std::string name = text(r.frame, "name");
    const Json* stored = storedConfig(s, name);
    if (!stored) return refusal("No connection named " + name, "unknown_interface");
    Json reply = event("interface_config");
    reply["config"] = *stored;
    reply["sha256"] = sha256(*stored);
    return reply;
  });
}

// Replaces the whole map without judging it and touches neither the status rows nor the queue, so
// the caller has to supply a complete map and the matching row.
void storeInterfaceConfig(StandinServer& server, const Json& config) {
  server.state().section(kSection)[config.value("name", "")] = config;
  server.state().save();
}

} // namespace quarn::standin
