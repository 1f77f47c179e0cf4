// Interface settings of the simulated mesh: a radio's region (one for the
// whole back end) and parameters, interface modes and names, access codes
// and discovery publishing, and the clients of TCP servers and backbones.
//
// Access codes are stored per interface (section "network", list "ifac", as
// the store module reads them) and reach the status rows ("ifac_size",
// "ifac_hash") only after the next apply or restart, as a real back end
// takes them up.
#include <glib.h>

#include <optional>
#include <string>

#include "lib/screens/connections/logic/radio_regions.hpp"
#include "lib/utils/unicode_text.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Answers requests about radios, modes, names, access codes and discovery, and makes server
// interfaces look alive with clients that come and go. Handlers find an interface by its name in
// the status rows and keep its details in other sections under the same name, which is why a
// rename must move them all. Details are made with defaults on first use. Access codes take a
// longer path: they are stored at once, but are copied into the rows only by wrappers around the
// apply and restart handlers, which must therefore be registered first.
std::string text(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Makes the section's list when it is missing or is not an array. The result refers to the stored
// list itself, so changes made through it last once the state is saved.
Json& listIn(StandinServer& s, const char* section, const char* key) {
  Json& list = s.state().section(section)[key];
  if (!list.is_array()) list = Json::array();
  return list;
}

Json& rows(StandinServer& s) { return listIn(s, "network", "interfaces"); }

// Returns the first match or null, and skips entries that are not objects. The pointer is into the
// list, so appending or erasing can invalidate it.
Json* named(Json& list, const char* key, const std::string& name) {
  for (Json& row : list) {
    if (row.is_object() && text(row, key) == name) return &row;
  }
  return nullptr;
}

Json* row(StandinServer& s, const std::string& name) { return named(rows(s), "name", name); }

// Falls back to the default region until a client has chosen one, or when the stored value is not
// text.
std::string region(StandinServer& s) {
  const Json& radio = s.state().section("radio");
  return radio.contains("region") && radio["region"].is_string() ? radio["region"].get<std::string>()
                                                                  : std::string(kFallbackRadioRegion);
}

// The settings a client can read or change. Both radio handlers loop over this list, so a key that
// is absent here is ignored in requests and left out of replies.
const char* kRadioKeys[] = {"frequency",          "bandwidth",           "txpower",     "spreadingfactor",
                            "codingrate",         "airtime_limit_short", "airtime_limit_long",
                            "id_callsign",        "id_interval"};

// A radio's parameters, made from the region's preset the first time.
Json& radioParams(StandinServer& s, const std::string& name) {
  // The region matters only the first time: parameters made once stay as they are when the region
  // changes later. An unknown region, or a preset without a frequency, gives the built-in set of
  // 915 MHz, 125 kHz, 17 dBm, spreading factor 8 and coding rate 5.
  Json& all = s.state().section("radio_params");
  if (!all.contains(name)) {
    const Json* preset = radioPresets.find(region(s));
    Json params = preset ? *preset : Json::object();
    if (!params.contains("frequency")) params = {{"frequency", 915000000}, {"bandwidth", 125000}, {"txpower", 17},
                                                 {"spreadingfactor", 8},   {"codingrate", 5}};
    all[name] = params;
  }
  return all[name];
}

// The node behind a radio row follows its parameters, so its telemetry's
// airtime limit shows the saved one.
void followOnNode(StandinServer& s, const std::string& name, const Json& params) {
  // The node is found through the row's port. Without a row, or without a node on that port,
  // nothing happens. Only the keys passed in are overwritten, so the node's other radio values
  // stay.
  const Json* r = row(s, name);
  if (!r) return;
  Json& ports = s.state().section("node_devices")["ports"];
  const std::string port = text(*r, "port");
  if (!ports.is_object() || !ports.contains(port) || !ports[port].is_object()) return;
  Json& radio = ports[port]["radio"];
  for (auto it = params.begin(); it != params.end(); ++it) radio[it.key()] = it.value();
}

// A short mark for the status row, not the whole digest: "mesh" and "abc" are joined as
// "mesh/abc", hashed, and the first four hex digits are kept. The same name and passphrase give
// the same mark on every interface.
std::string ifacHash(const Json& entry) {
  const std::string seed = text(entry, "network_name") + "/" + text(entry, "passphrase");
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, seed.c_str(), static_cast<gssize>(seed.size()));
  std::string out(digest, 4);
  g_free(digest);
  return out;
}

// Takes the stored access codes into the status rows (apply or restart).
void takeUpAccessCodes(StandinServer& s) {
  // Brings each row into line with the stored list, in both directions: codes that were set
  // appear, and those that were removed disappear. Running it twice changes nothing more.
  Json& ifac = listIn(s, "network", "ifac");
  for (Json& r : rows(s)) {
    if (!r.is_object()) continue;
    const Json* entry = named(ifac, "name", text(r, "name"));
    // A network name or a passphrase alone is enough. An entry with both empty counts as no access
    // code, whatever its size says.
    const bool active = entry && (!text(*entry, "network_name").empty() || !text(*entry, "passphrase").empty());
    if (!active) {
      r.erase("ifac_size");
      r.erase("ifac_hash");
      continue;
    }
    // storeAccessCode writes this key even for an automatic size, as null. An automatic size
    // becomes 64 on a radio and 128 on other types, while a stored 256 is used as it is.
    const Json& size = (*entry)["ifac_size"];
    r["ifac_size"] = size.is_number_integer() ? size.get<std::int64_t>()
                     : text(r, "type") == "RNodeInterface" ? 64
                                                          : 128;
    r["ifac_hash"] = ifacHash(*entry);
  }
}

// Updates the interface's entry or appends a new one, so that a name has one entry. All three keys
// are overwritten, so a value left out of the request clears the old one.
void storeAccessCode(StandinServer& s, const std::string& name, const Json& values) {
  Json& ifac = listIn(s, "network", "ifac");
  Json* entry = named(ifac, "name", name);
  if (!entry) {
    ifac.push_back({{"name", name}});
    entry = &ifac.back();
  }
  for (const char* key : {"network_name", "passphrase", "ifac_size"}) (*entry)[key] = values.value(key, Json());
}

bool publishable(const std::string& type) {
  return type == "TCPServerInterface" || type == "BackboneInterface" || type == "RNodeInterface";
}

// The defaults are also the list of settings that can be changed: set_discovery_config copies only
// keys that already exist here. A new setting has to be added to this map before clients can store
// it.
Json& discovery(StandinServer& s, const std::string& name) {
  Json& all = s.state().section("discovery");
  if (!all.contains(name)) {
    all[name] = {{"discoverable", false},      {"discovery_name", ""},        {"reachable_on", ""},
                 {"announce_interval", 360},   {"discovery_stamp_value", 16}, {"discovery_encrypt", false},
                 {"publish_ifac", false},      {"bootstrap_only", false},     {"latitude", ""},
                 {"longitude", ""},            {"height", ""}};
  }
  return all[name];
}

// Publishing needs a chosen network, which shows as a hash stored as text in the "orgs" section.
bool hasNetworkIdentity(StandinServer& s) {
  const Json& orgs = s.state().section("orgs");
  return orgs.contains("network_identity_hash") && orgs["network_identity_hash"].is_string();
}

// Why the back end would not publish an interface; empty when it would.
std::string notAnnounceable(StandinServer& s, const Json& r) {
  const std::string type = text(r, "type");
  // Expects a publishable type; a radio has no further condition. A missing network identity is
  // not a reason here, since the reply reports it in a field of its own.
  if (type == "TCPServerInterface" && !r.value("kiss_framing", false)) return "kiss_framing_required";
  if (type == "BackboneInterface" && text(discovery(s, text(r, "name")), "reachable_on").empty()) {
    return "reachable_on_required";
  }
  return {};
}

const char* kClientNames[] = {"field-laptop", "relay/hilltop", "tablet", "base-station"};

// Clients come and go and their traffic moves, one step per status request.
void moveClients(StandinServer& s, Json& r) {
  // Everything is worked out from a counter kept per interface, with no randomness, so the same
  // count gives the same clients. The counter moves on even while the interface is offline.
  Json& sim = s.state().section("interface_clients");
  const std::string name = text(r, "name");
  const std::int64_t tick = sim.value(name, 0) + 1;
  sim[name] = tick;
  Json clients = Json::array();
  if (!r.value("online", false)) {
    r["connected_count"] = 0;
    r["connected_clients"] = clients;
    return;
  }
  for (std::int64_t i = 0; i < 4; ++i) {
    // Each client is present for part of a cycle of its own length.
    if ((tick + i * 3) % (7 + i) >= 5) continue;
    Json c = Json::object();
    c["name"] = kClientNames[i];
    // Every other client has no remote address, so that readers of the list meet both forms.
    if (i % 2 == 0) {
      c["remote_addr"] = "10.0.0." + std::to_string(20 + i);
      c["remote_port"] = 40000 + i * 11;
    }
    c["online"] = (tick + i) % 5 != 0;
    // The amounts wrap round, so they can fall as well as rise. At tick 1 the first client shows 1
    // * 2 * 3 + 1 = 7 KB sent and 1 * 3 * 5 + 1 = 16 KB received.
    c["tx_str"] = std::to_string((tick * (i + 2) * 3) % 900 + 1) + " KB";
    c["rx_str"] = std::to_string((tick * (i + 3) * 5) % 1200 + 1) + " KB";
    clients.push_back(std::move(c));
  }
  // The sizes are read before the list is moved into the row, since a moved-from list need not
  // keep its contents.
  r["peers"] = clients.size();
  r["connected_count"] = clients.size();
  r["connected_clients"] = std::move(clients);
}

Json ok(const char* name) { return event(name); }

void registerRadio(StandinServer& server) {
  server.registerHandler("get_radio_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = text(r.frame, "interface");
    const Json* found = row(s, name);
    if (!found || text(*found, "type") != "RNodeInterface") {
      return refusal("No radio named " + name, "unknown_interface");
    }
    Json reply = event("radio_config");
    reply["region"] = region(s);
    const Json& params = radioParams(s, name);
    for (const char* key : kRadioKeys) {
      if (params.contains(key)) reply[key] = params[key];
    }
    // A read can create the parameters, so it saves as well.
    s.state().save();
    return reply;
  });

  server.registerHandler("set_radio_region", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string id = text(r.frame, "region");
    if (!radioRegionRules.find(id)) return refusal("Unknown region " + id, "unknown_region");
    // Only the region changes. Radios that already have parameters keep their frequency and power,
    // even when these do not fit the new region.
    s.state().section("radio")["region"] = id;
    s.state().save();
    return ok("radio_region_set");
  });

  server.registerHandler("set_radio_params", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = text(r.frame, "interface");
    const Json* found = row(s, name);
    if (!found || text(*found, "type") != "RNodeInterface") {
      return refusal("No radio named " + name, "unknown_interface");
    }
    Json& params = radioParams(s, name);
    Json changed = Json::object();
    for (const char* key : kRadioKeys) {
      // A key that is not in the request keeps its stored value, so a client can send only what it
      // changed.
      auto it = r.frame.find(key);
      if (it == r.frame.end()) continue;
      // Numbers arrive as text, as the client keeps them; the callsign stays text.
      Json value = *it;
      // "915000000" becomes the number 915000000, while the text "true" parses but is refused as
      // no number. An empty string is kept as it is, which clears a setting.
      if (value.is_string() && std::string(key) != "id_callsign" && !value.get<std::string>().empty()) {
        const auto parsed = json::parse(value.get<std::string>());
        if (!parsed || !parsed->is_number()) return refusal(std::string(key) + " must be a number", "invalid_value");
        value = *parsed;
      }
      // Runs after the conversion, so an empty, fractional, zero or negative frequency is refused,
      // whether it came as text or as a number.
      if (std::string(key) == "frequency" && !(value.is_number_integer() && value.get<std::int64_t>() > 0)) {
        return refusal("Frequency must be a positive number of Hz", "invalid_frequency");
      }
      params[key] = value;
      changed[key] = value;
    }
    // Only the values from this request go to the node, not the whole parameter set.
    followOnNode(s, name, changed);
    s.state().save();
    return ok("radio_params_set");
  });
}

void registerNames(StandinServer& server) {
  server.registerHandler("set_interface_mode", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    Json* found = row(s, text(r.frame, "interface"));
    if (!found) return refusal("No interface named " + text(r.frame, "interface"), "unknown_interface");
    // The modes a client may choose. "internal" also occurs on rows, but cannot be set through
    // this request.
    static const char* modes[] = {"full", "gateway", "access_point", "roaming", "boundary"};
    const std::string mode = text(r.frame, "mode");
    bool known = false;
    for (const char* m : modes) known = known || mode == m;
    if (!known) return refusal("Unknown mode " + mode, "invalid_mode");
    (*found)["mode"] = mode;
    s.state().save();
    return ok("interface_mode_set");
  });

  server.registerHandler("rename_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string from = text(r.frame, "old_name");
    const std::string to = trimWhiteSpace(text(r.frame, "new_name"));
    Json* found = row(s, from);
    if (!found) return refusal("No interface named " + from, "unknown_interface");
    if (to.empty()) return refusal("A name is required", "name_required");
    // Renaming an interface to the name it already has is refused here too, since the search finds
    // the interface itself.
    if (row(s, to)) return refusal("An interface named " + to + " already exists", "duplicate_name");
    (*found)["name"] = to;
    // These sections are keyed by interface name. An entry left behind would be lost to the
    // interface, which would then start again from defaults. A new section keyed this way has to
    // be added to the list.
    for (const char* section : {"radio_params", "discovery", "interface_configs"}) {
      Json& sec = s.state().section(section);
      if (sec.contains(from)) {
        sec[to] = sec[from];
        sec.erase(from);
        // A stored configuration repeats the name inside the map, so that copy has to follow the
        // key.
        if (sec[to].is_object() && sec[to].contains("name")) sec[to]["name"] = to;
      }
    }
    if (Json* code = named(listIn(s, "network", "ifac"), "name", from)) (*code)["name"] = to;
    s.state().save();
    return ok("interface_renamed");
  });
}

void registerAccessCodes(StandinServer& server) {
  server.registerHandler("get_ifac_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    Json reply = event("ifac_config");
    const std::string name = text(r.frame, "name");
    // Without a name the request asks for the stored entries of all interfaces, in their stored
    // form, where an automatic size is null and not "auto".
    if (name.empty()) {
      reply["interfaces"] = listIn(s, "network", "ifac");
      return reply;
    }
    if (!row(s, name)) return refusal("No interface named " + name, "unknown_interface");
    const Json* entry = named(listIn(s, "network", "ifac"), "name", name);
    for (const char* key : {"network_name", "passphrase"}) reply[key] = entry ? text(*entry, key) : "";
    reply["ifac_size"] = entry && !(*entry)["ifac_size"].is_null() ? (*entry)["ifac_size"] : Json("auto");
    return reply;
  });

  server.registerHandler("set_ifac_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // Accepts "auto", which is also the default, or a whole number such as 128. 12 is refused
    // because it is no multiple of 8, and the text "128" because it is not a number.
    const Json& size = r.frame.contains("ifac_size") ? r.frame["ifac_size"] : Json("auto");
    const bool sizeOk = size == Json("auto") || (size.is_number_integer() && size.get<std::int64_t>() >= 8 &&
                                                 size.get<std::int64_t>() <= 512 && size.get<std::int64_t>() % 8 == 0);
    if (!sizeOk) return refusal("The access code size must be a multiple of 8 from 8 to 512 bits", "invalid_size");
    Json values = {{"network_name", text(r.frame, "network_name")},
                   {"passphrase", text(r.frame, "passphrase")},
                   {"ifac_size", size.is_number() ? size : Json()}};
    if (r.frame.value("apply_all", false)) {
      // A change to every interface at once has to be confirmed in the same request; without that
      // nothing is stored.
      if (!r.frame.value("confirm", false)) return refusal("Applying to every interface needs confirm", "confirm");
      for (const Json& each : rows(s)) storeAccessCode(s, text(each, "name"), values);
    } else {
      const std::string name = text(r.frame, "interface");
      if (!row(s, name)) return refusal("No interface named " + name, "unknown_interface");
      storeAccessCode(s, name, values);
    }
    s.state().save();
    Json reply = ok("ifac_config_set");
    // The rows do not show the new code yet, so the client is told that a restart is due.
    reply["restart_required"] = true;
    return reply;
  });

  server.registerHandler("remove_ifac", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    Json& ifac = listIn(s, "network", "ifac");
    if (r.frame.value("apply_all", false)) {
      if (!r.frame.value("confirm", false)) return refusal("Removing from every interface needs confirm", "confirm");
      // Empties the list in one go, including entries whose interface no longer has a row.
      ifac = Json::array();
    } else {
      const std::string name = text(r.frame, "interface");
      if (!row(s, name)) return refusal("No interface named " + name, "unknown_interface");
      eraseRows(ifac, "name", name);
    }
    s.state().save();
    return ok("ifac_removed");
  });

  // Both ways of taking changes up also take up the access codes.
  for (const char* action : {"apply_interface_config", "restart_backend"}) {
    // Takes the handler registered so far and puts a wrapper under the same action. The wrapper
    // holds its own copy, so the inner handler stays usable after this loop.
    StandinHandler inner = server.handlerOf(action);
    server.registerHandler(action, [inner](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
      std::optional<Json> reply = inner ? inner(s, r) : std::nullopt;
      // Codes are taken up only when the inner handler succeeded. After an error, a busy reply or
      // no reply the rows stay as they were. For a restart this still runs in time, because the
      // back end exits only after the reply.
      if (reply && reply->value("event", "") != "error" && !reply->value("busy", false)) {
        takeUpAccessCodes(s);
        s.state().save();
      }
      return reply;
    });
  }
}

void registerDiscovery(StandinServer& server) {
  server.registerHandler("get_discovery_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = text(r.frame, "name");
    const Json* found = row(s, name);
    if (!found) return refusal("No interface named " + name, "unknown_interface");
    Json reply = event("discovery_config");
    const Json& stored = discovery(s, name);
    for (auto it = stored.begin(); it != stored.end(); ++it) reply[it.key()] = it.value();
    reply["has_network_identity"] = hasNetworkIdentity(s);
    // The type is judged first, because notAnnounceable knows nothing of types that cannot be
    // published and would give no reason for them.
    const std::string reason = publishable(text(*found, "type")) ? notAnnounceable(s, *found) : "unsupported_type";
    reply["announceable"] = reason.empty();
    if (!reason.empty()) reply["announceable_reason"] = reason;
    s.state().save();
    return reply;
  });

  server.registerHandler("set_discovery_config", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const std::string name = text(r.frame, "name");
    Json* found = row(s, name);
    if (!found) return refusal("No interface named " + name, "unknown_interface");
    const std::string type = text(*found, "type");
    // The conditions below apply only when publishing is switched on. Switching it off, or saving
    // details while it is off, works for any existing interface.
    const bool on = r.frame.value("discoverable", false);
    if (on && !publishable(type)) return refusal("This kind of interface cannot be published", "unsupported_type");
    if (on && type == "TCPServerInterface" && !found->value("kiss_framing", false)) {
      return refusal("Only a TCP server with KISS framing can be published", "kiss_framing_required");
    }
    // The address must be in this request; one stored earlier is not enough to pass.
    if (on && type == "BackboneInterface" && text(r.frame, "reachable_on").empty()) {
      return refusal("Publishing a backbone needs the address people dial", "reachable_on_required");
    }
    if (on && !hasNetworkIdentity(s)) return refusal("Select a network before publishing", "no_network_identity");
    Json& stored = discovery(s, name);
    for (auto it = r.frame.begin(); it != r.frame.end(); ++it) {
      // Skips the request's own keys, such as "name", because the defaults made by discovery do
      // not contain them.
      if (stored.contains(it.key())) stored[it.key()] = it.value();
    }
    if (on) {
      // Publishing selects the mode that lets others use the interface.
      const std::string mode = text(*found, "mode");
      // A mode that already suits publishing is kept. Otherwise a radio in "full" becomes an
      // access point and a server or backbone a gateway. Switching publishing off later does not
      // bring the old mode back.
      if (mode != "gateway" && mode != "access_point" && mode != "internal") {
        (*found)["mode"] = type == "RNodeInterface" ? "access_point" : "gateway";
      }
    }
    s.state().save();
    return ok("discovery_config_set");
  });
}

} // namespace

// Call this after the apply and restart handlers have been registered: the access code step
// captures them as they are at that moment, and would otherwise wrap nothing.
void registerInterfaceSettingsHandlers(StandinServer& server) {
  registerRadio(server);
  registerNames(server);
  registerAccessCodes(server);
  registerDiscovery(server);
}

namespace {

// Adds the two server interfaces once, when they are wanted and the list exists, and returns true
// only on the call that does so. The "seeded" mark is saved, so rows that are removed later do not
// come back.
bool seedInto(StandinServer& server) {
  Json& section = server.state().section("interface_settings");
  if (!section.value("wanted", false) || section.value("seeded", false)) return false;
  // Before the first status request the list does not exist yet; seeding
  // then would hide the default interfaces.
  if (!server.state().section("network").contains("interfaces")) return false;
  section["seeded"] = true;
  Json& list = rows(server);
  // A row that already has this name is left alone, whatever its type, so names stay unique.
  if (!row(server, "Community server")) {
    list.push_back({{"name", "Community server"}, {"type", "TCPServerInterface"}, {"online", true},
                    {"peers", 0},                 {"mode", "gateway"},            {"bitrate_str", "10.00 Mbps"},
                    {"port", "4242"},             {"enabled", true},              {"is_disabled", false}});
  }
  if (!row(server, "Transport core")) {
    list.push_back({{"name", "Transport core"}, {"type", "BackboneInterface"}, {"online", true},
                    {"peers", 0},               {"mode", "internal"},          {"bitrate_str", "1.00 Gbps"},
                    {"port", "4965"},           {"enabled", true},             {"is_disabled", false}});
  }
  server.state().save();
  return true;
}

} // namespace

void decorateServerRows(StandinServer& server, Json& statusRows) {
  // When the seeding happens during this very request, the caller's rows were read too early, so
  // they are refilled to show the new interfaces in the same reply.
  if (seedInto(server)) statusRows = rows(server);
  for (Json& r : statusRows) {
    if (!r.is_object()) continue;
    const std::string type = text(r, "type");
    // Only listening types get simulated clients. Each call advances their counters by one step,
    // so calling it twice for one status request would move the clients twice.
    if (type == "TCPServerInterface" || type == "BackboneInterface") moveClients(server, r);
  }
}

void seedServerInterfaces(StandinServer& server) {
  // The wish is recorded first. If there is no interface list yet, seedInto does nothing now and
  // decorateServerRows tries again with each status request.
  server.state().section("interface_settings")["wanted"] = true;
  seedInto(server);
  // Needed even though seedInto saves, because it returns early without saving when the list is
  // missing, and the wish must outlast a restart.
  server.state().save();
}

} // namespace quarn::standin
