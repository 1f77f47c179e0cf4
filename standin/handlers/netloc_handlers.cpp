// Private networks, interfaces and positions of the simulated mesh.
//
// Networks: the saved networks ("orgs" section), the selected network and
// the trust settings; choosing or leaving a network needs a restart, and a
// restart really applies it: the selection takes effect, pending interfaces
// start and settle for a few seconds, then the process ends with code 42 as
// the core module's restart does (this module takes "restart_backend" over).
// Interfaces: switches, background modes, removal and applying changes on
// the status map's rows ("network" section). Positions: the own position,
// the sharing precision, and contacts on "tracks" ("location" section) that
// move every few seconds on the server's clock and announce each new
// position with "peer_gps_updated".
#include <algorithm>
#include <array>
#include <string>
#include <vector>
#include "standin/handlers/reply_support.hpp"
#include <cmath>
#include <memory>
#include <numbers>

#include "standin/handlers.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Added to the wall clock by restart_backend to form settling_until_ms; until that moment
// interfacesSettling answers true and apply_interface_config reports busy.
constexpr std::int64_t kSettleMs = 4'000;
// Serves both as the timer's period and as the time one step covers, so changing it alters how
// often contacts move but not how fast: at 1.4 m/s a 15 s step is 21 m.
constexpr std::int64_t kMoveStepMs = 15'000;
// Turns metres into degrees on a sphere: metres / radius gives radians, times 180 / pi gives
// degrees, so 1000 m north is about 0.00898 degrees.
constexpr double kEarthRadiusMeters = 6'378'137.0;

// Gives callers an array whatever was stored: a missing key or a value of another type becomes an
// empty list. The reference points into the state document, so create every list a function needs
// before holding one of them.
Json& listIn(StandinServer& s, const std::string& section, const char* key) {
  Json& value = seeded(s, section, key, Json::array());
  if (!value.is_array()) value = Json::array();
  return value;
}

// A field of the wrong type counts as missing, so handlers need only one check before refusing. An
// empty string still counts as present.
std::optional<std::string> text(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolean(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Integers are accepted and widened to double. Infinite and NaN values count as missing, which
// keeps them out of the position arithmetic and the range checks.
std::optional<double> number(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Position times are in seconds with a fraction, while the settling deadline stays in whole
// milliseconds; do not mix the two.
double wallSecs(StandinServer& s) { return static_cast<double>(s.clock().wallMs()) / 1000.0; }

// Orders the sharing words so that two of them can be compared. A word it does not know ranks as
// 0, the same as "off", so the doubtful case shares least.
int shareRank(const std::string& word) {
  if (word == "exact") return 2;
  if (word == "approximate") return 1;
  return 0;
}

bool isShareWord(const std::string& word) { return word == "off" || word == "approximate" || word == "exact"; }

// ---------------------------------------------------------------- networks

Json& roster(StandinServer& s) {
  // A fresh roster is neither enabled nor configured, which makes sync_network_roster refuse. A
  // stored value that is not an object is replaced with this default, so callers can index the
  // result freely.
  Json initial = Json::object();
  initial["enabled"] = false;
  initial["configured"] = false;
  Json& r = seeded(s, "network", "roster", initial);
  if (!r.is_object()) r = initial;
  return r;
}

// The pointer leads into the stored list and lasts only until that list changes; null means that
// no saved network has this id.
Json* findOrg(StandinServer& s, const std::string& id) {
  for (Json& org : listIn(s, "orgs", "orgs")) {
    if (org.is_object() && org.value("org_id", "") == id) return &org;
  }
  return nullptr;
}

// Either the plain flag or a deadline still ahead counts as settling. After a restart at 10,000 ms
// the deadline is 14,000: at 13,999 this is true, at 14,000 false. A missing or non-integer
// deadline counts as settled.
bool interfacesSettling(StandinServer& s) {
  Json& activation = s.state().section("activation");
  if (activation.value("interfaces_settling", false)) return true;
  const Json until = activation.value("settling_until_ms", Json());
  return until.is_number_integer() && s.clock().wallMs() < until.get<std::int64_t>();
}

// A network choice takes effect with the next restart.
void selectNetwork(StandinServer& s, const Json& identity) {
  // Choosing the current network again returns early and so asks for no restart. Null stands for
  // no network, and a missing key also reads as null, so clearing an empty selection changes
  // nothing either. A real change is mirrored into the roster's network_hash.
  Json& orgs = s.state().section("orgs");
  if (orgs.value("network_identity_hash", Json()) == identity) return;
  orgs["network_identity_hash"] = identity;
  s.state().section("activation")["restart_required"] = true;
  roster(s)["network_hash"] = identity;
}

// Pending interfaces join the running ones.
void startPendingInterfaces(StandinServer& s) {
  // Called only for its effect: the network list must exist before the reference to the pending
  // list is taken, since creating it afterwards could move that list. The second call below then
  // merely looks it up.
  listIn(s, "network", "interfaces");
  Json& pending = listIn(s, "activation", "interfaces_pending");
  Json& interfaces = listIn(s, "network", "interfaces");
  // Each row is copied, so it can be altered and moved into the running list while the pending
  // list stays intact for the loop. Entries that are not objects are dropped.
  for (Json row : pending) {
    if (!row.is_object()) continue;
    row["enabled"] = true;
    row["is_disabled"] = false;
    row["online"] = true;
    // A background mode chosen while the interface was still pending is kept; only rows without
    // one get "auto".
    if (!row.contains("background")) row["background"] = "auto";
    interfaces.push_back(std::move(row));
  }
  // Emptied so that the next restart or apply does not add the same rows a second time.
  pending = Json::array();
}

void registerNetworks(StandinServer& server) {
  server.registerHandler("get_network_activation", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("network_activation");
    reply["restart_required"] = seeded(s, "activation", "restart_required", false);
    reply["can_restart"] = seeded(s, "activation", "can_restart", true);
    reply["pending_settings"] = listIn(s, "activation", "pending_settings");
    reply["interfaces_pending"] = listIn(s, "activation", "interfaces_pending");
    reply["interfaces_settling"] = interfacesSettling(s);
    return reply;
  });

  // Does the work of a restart in the state document, then asks for the process to end once the
  // reply is out. If can_restart is false it refuses before changing anything else, and the
  // process carries on.
  server.registerHandler("restart_backend", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json& activation = s.state().section("activation");
    if (!seeded(s, "activation", "can_restart", true).get<bool>()) {
      Json reply = event("restart_unavailable");
      reply["restart_required"] = activation.value("restart_required", false);
      reply["error"] = "Quarn cannot restart its networking on its own here. Close and reopen Quarn.";
      return reply;
    }
    // Withdraws the restart request that selectNetwork raised, so the next process does not ask
    // for another. The activation reference must not be used after startPendingInterfaces, hence
    // the fresh look-ups below it.
    activation["restart_required"] = false;
    activation["pending_settings"] = Json::array();
    startPendingInterfaces(s);
    // Sections may have been added meanwhile, which moves the others.
    s.state().section("activation")["settling_until_ms"] = s.clock().wallMs() + kSettleMs;
    // This process ends with the reply: the one that starts next says so.
    s.state().section("activation")["reapply_at_start"] = true;
    // Must come before the exit: the next process learns of the settling deadline and the reapply
    // flag only from the saved document.
    s.state().save();
    s.pushEvent(event("backend_restarting"));
    s.exitAfterReply(42);
    return event("backend_restarting");
  });

  // The back end that a restart started has reapplied the configuration:
  // it tells the first client it serves, once the interfaces the restart
  // started have settled, which lowers the client's restart notice.
  StandinHandler authenticate = server.handlerOf("authenticate");
  // Wraps the handler that was registered under this name before, which is fetched first because
  // this registration takes its place. If there was none, the wrapper returns no reply at all.
  server.registerHandler("authenticate", [authenticate](StandinServer& s,
                                                        const StandinRequest& r) -> std::optional<Json> {
    std::optional<Json> reply = authenticate ? authenticate(s, r) : std::nullopt;
    // Failed or unfinished log-ins pass through untouched, so the notice stays reserved for the
    // first client that really gets in.
    if (!reply || reply->value("event", "") != "authenticated") return reply;
    Json& activation = s.state().section("activation");
    if (!activation.value("reapply_at_start", false)) return reply;
    // The flag is removed and the state saved before the push, so later log-ins, even in another
    // process, do not announce the same restart again.
    activation.erase("reapply_at_start");
    const Json until = activation.value("settling_until_ms", Json());
    const std::int64_t settling = until.is_number_integer() ? until.get<std::int64_t>() - s.clock().wallMs() : 0;
    s.state().save();
    // The extra 100 ms puts the notice after the moment interfacesSettling turns false. With a
    // deadline of 14,000, a log-in at 11,000 waits 3,100 ms; one at 20,000 has a negative
    // remainder, which is raised to 0, and waits 100 ms.
    pushConfigurationReapplied(s, std::max<std::int64_t>(settling, 0) + 100);
    return reply;
  });

  server.registerHandler("get_network_roster_status",
                         [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
                           Json reply = event("network_roster_status");
                           reply["roster"] = roster(s);
                           return reply;
                         });

  // Only records the time of the sync in the roster and returns it. A roster that is not
  // configured is refused and keeps its old last_sync.
  server.registerHandler("sync_network_roster", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json& r = roster(s);
    if (!r.value("configured", false)) return refusal("Contact sync is not set up", "roster_not_configured");
    r["last_sync"] = wallSecs(s);
    s.state().save();
    Json reply = event("network_roster_sync");
    reply["roster"] = r;
    return reply;
  });

  server.registerHandler("discover_owned_networks", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("owned_networks");
    reply["roster"] = roster(s);
    reply["after"] = nullptr;
    return reply;
  });

  server.registerHandler("set_primary_publisher", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // A missing or null org_id is valid and clears the selection. Anything else must be a string
    // that findOrg knows, and the type is tested first so that get cannot throw.
    const Json identity = r.frame.value("org_id", Json());
    if (!identity.is_null() && (!identity.is_string() || !findOrg(s, identity.get<std::string>()))) {
      return refusal("This network is not saved on this device", "unknown_network");
    }
    selectNetwork(s, identity);
    s.state().save();
    Json reply = event("primary_publisher_set");
    // Read after selectNetwork, so it reflects this choice. It can also be true from an earlier
    // change that still awaits its restart.
    reply["restart_required"] = s.state().section("activation").value("restart_required", false);
    reply["roster"] = roster(s);
    return reply;
  });

  server.registerHandler("leave_network", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto hash = text(r.frame, "network_hash");
    if (!hash) return refusal("Which network?", "invalid_network_hash");
    // Compared as JSON values, so a null selection never equals the requested hash, not even an
    // empty one.
    const bool selected = s.state().section("orgs").value("network_identity_hash", Json()) == Json(*hash);
    Json& networks = roster(s)["networks"];
    if (!networks.is_array()) networks = Json::array();
    // Comparing sizes shows whether a roster entry was removed. The user counts as being in a
    // network if it is in the roster or is the selected one, so the request is refused only when
    // neither holds.
    const auto before = networks.size();
    networks.erase(std::remove_if(networks.begin(), networks.end(),
                                  [&](const Json& n) { return n.is_object() && n.value("network_hash", "") == *hash; }),
                   networks.end());
    if (networks.size() == before && !selected) return refusal("You are not in this network", "unknown_network");
    // Leaving the selected network also clears the selection, which marks a restart as required;
    // leaving another one takes effect without that.
    if (selected) selectNetwork(s, nullptr);
    s.state().save();
    Json reply = event("network_left");
    reply["roster"] = roster(s);
    return reply;
  });

  // Trust is stored on the network's row as the number 1 or 0, not as a boolean, so code that
  // reads is_trusted must expect an integer.
  server.registerHandler("set_org_trusted", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto id = text(r.frame, "org_id");
    const auto trusted = boolean(r.frame, "trusted");
    if (!id || !trusted) return refusal("Expected org_id and trusted", "invalid_request");
    Json* org = findOrg(s, *id);
    if (!org) return refusal("This network is not saved on this device", "unknown_org");
    (*org)["is_trusted"] = *trusted ? 1 : 0;
    s.state().save();
    return event("org_trust_set");
  });

  server.registerHandler("set_strict_mode", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto enabled = boolean(r.frame, "enabled");
    if (!enabled) return refusal("Expected enabled", "invalid_request");
    s.state().section("orgs")["strict_mode"] = *enabled;
    s.state().save();
    Json reply = event("strict_mode_set");
    reply["enabled"] = *enabled;
    return reply;
  });

  // Either field may be sent alone. The cost is checked before anything is written, so a request
  // with a bad cost leaves require_stamps unchanged too.
  server.registerHandler("set_stamp_policy", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    Json& orgs = s.state().section("orgs");
    const auto enabled = boolean(r.frame, "enabled");
    const auto cost = r.frame.find("cost");
    if (!enabled && cost == r.frame.end()) return refusal("Nothing to change", "invalid_request");
    if (cost != r.frame.end()) {
      // Both ends are allowed: 8 and 16 pass, 7 and 17 do not. A fractional JSON number such as
      // 10.0 is refused as well, because its type is not integer.
      if (!cost->is_number_integer() || cost->get<std::int64_t>() < 8 || cost->get<std::int64_t>() > 16) {
        return refusal("The stamp cost must be a whole number from 8 to 16", "invalid_cost");
      }
      orgs["inbound_stamp_cost"] = *cost;
    }
    if (enabled) orgs["require_stamps"] = *enabled;
    s.state().save();
    Json reply = event("stamp_policy_set");
    // Answers with the stored policy rather than the request, so a client that sent one field
    // learns the current value of the other.
    reply["enabled"] = orgs.value("require_stamps", false);
    reply["cost"] = orgs.value("inbound_stamp_cost", 10);
    return reply;
  });
}

// ---------------------------------------------------------------- interfaces

Json* findInterface(StandinServer& s, const std::string& name) {
  // Unlike listIn this creates nothing, so looking up an unknown name leaves the document as it
  // was. The returned pointer is valid only until the interface list grows or shrinks.
  Json& network = s.state().section("network");
  auto it = network.find("interfaces");
  if (it == network.end() || !it->is_array()) return nullptr;
  for (Json& row : *it) {
    if (row.is_object() && row.value("name", "") == name) return &row;
  }
  return nullptr;
}

Json unknownInterface(const std::string& name) { return refusal("No connection named " + name, "unknown_interface"); }

void registerInterfaces(StandinServer& server) {
  server.registerHandler("set_interface_enabled", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto name = text(r.frame, "name");
    const auto enabled = boolean(r.frame, "enabled");
    if (!name || !enabled) return refusal("Expected name and enabled", "invalid_request");
    Json* row = findInterface(s, *name);
    if (!row) return unknownInterface(*name);
    // The local-network interface can run only once.
    if (*enabled && row->value("type", "") == "AutoInterface") {
      // The row pointer survives this listIn call: the row was found in that very array, so the
      // call has nothing to create.
      for (const Json& other : listIn(s, "network", "interfaces")) {
        // Rows are told apart by address, so switching on a connection that is already on does not
        // collide with itself. With A on and B off, both AutoInterface, enabling B is refused and
        // enabling A succeeds.
        if (&other != row && other.is_object() && other.value("type", "") == "AutoInterface" &&
            other.value("enabled", false)) {
          return refusal("Another local-network connection is already on.", "duplicate_autointerface");
        }
      }
    }
    (*row)["enabled"] = *enabled;
    (*row)["is_disabled"] = !*enabled;
    (*row)["online"] = *enabled;
    s.state().save();
    Json reply = event("interface_enabled_set");
    reply["name"] = *name;
    reply["enabled"] = *enabled;
    return reply;
  });

  server.registerHandler("set_interface_background",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           const auto name = text(r.frame, "name");
                           const auto mode = text(r.frame, "mode");
                           if (!name || !mode) return refusal("Expected name and mode", "invalid_request");
                           if (*mode != "auto" && *mode != "keep" && *mode != "release") {
                             return refusal("Unknown background mode", "invalid_mode");
                           }
                           Json* row = findInterface(s, *name);
                           if (!row) return unknownInterface(*name);
                           (*row)["background"] = *mode;
                           s.state().save();
                           Json reply = event("interface_background_set");
                           reply["name"] = *name;
                           reply["mode"] = *mode;
                           return reply;
                         });

  server.registerHandler("remove_interface", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto name = text(r.frame, "name");
    if (!name) return refusal("Expected name", "invalid_request");
    Json* row = findInterface(s, *name);
    if (!row) return unknownInterface(*name);
    // Read before the erase, which leaves the row pointer dangling.
    const bool wasRunning = row->value("online", false);
    Json& interfaces = listIn(s, "network", "interfaces");
    // Removes each row with this name, whereas findInterface stops at the first.
    interfaces.erase(std::remove_if(interfaces.begin(), interfaces.end(),
                                    [&](const Json& i) { return i.is_object() && i.value("name", "") == *name; }),
                     interfaces.end());
    s.state().save();
    Json reply = event("interface_removed");
    reply["detached"] = wasRunning;
    return reply;
  });

  // Applies pending interfaces at once; while interfaces still settle from
  // a restart the back end is busy.
  server.registerHandler("apply_interface_config", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    // During settling nothing is touched and the pending rows stay queued, so the client can ask
    // again later. Otherwise the rows start at once; no settling deadline is set on this path, so
    // the notice goes out without delay.
    Json reply = event("interface_config_applied");
    if (interfacesSettling(s)) {
      reply["busy"] = true;
      reply["restart_required"] = false;
      return reply;
    }
    startPendingInterfaces(s);
    s.state().save();
    pushConfigurationReapplied(s, 0);
    reply["busy"] = false;
    reply["restart_required"] = false;
    reply["partial"] = false;
    return reply;
  });

  // No radios are attached to the simulated mesh.
  server.registerHandler("scan_all_radios", [](StandinServer&, const StandinRequest&) -> std::optional<Json> {
    Json reply = event("radios");
    reply["radios"] = Json::array();
    return reply;
  });
}

// ---------------------------------------------------------------- positions

struct Movement {
  // Movement is owned through a shared_ptr that the two position handlers capture, so both see the
  // same timer and never run two at once.
  Timer timer;
};

// Takes degrees and seconds. Fix and receipt get the same time and approx is false; callers
// overwrite these fields where a track lags or is only approximate.
Json positionRow(const std::string& hash, double lat, double lon, double secs) {
  Json row = Json::object();
  row["destination_hash"] = hash;
  row["latitude"] = lat;
  row["longitude"] = lon;
  row["altitude"] = nullptr;
  row["accuracy"] = 8.0;
  row["fix_timestamp"] = secs;
  row["received_at"] = secs;
  row["approx"] = false;
  return row;
}

// Keeps one row per destination_hash. The new row replaces the old one whole, so fields it lacks
// are not carried over.
void putPosition(StandinServer& s, Json row) {
  Json& positions = listIn(s, "location", "positions");
  // Copied out first, because the row is moved from below.
  const Json hash = row["destination_hash"];
  for (Json& existing : positions) {
    if (existing.is_object() && existing.value("destination_hash", Json()) == hash) {
      existing = std::move(row);
      return;
    }
  }
  positions.push_back(std::move(row));
}

// One step along each track; a track that would cross a pole turns back.
void moveTracks(StandinServer& s) {
  // Both lists exist before either is held: adding a key moves the others.
  listIn(s, "location", "positions");
  Json& tracks = listIn(s, "location", "tracks");
  // Taken once, so all positions of one step carry the same receipt time.
  const double secs = wallSecs(s);
  const double stepSecs = static_cast<double>(kMoveStepMs) / 1000.0;
  for (Json& track : tracks) {
    const auto hash = track.is_object() ? text(track, "destination_hash") : std::nullopt;
    auto lat = number(track, "latitude");
    auto lon = number(track, "longitude");
    // A track without a hash or a usable position stays in the list but is neither moved nor
    // announced.
    if (!hash || !lat || !lon) continue;
    double heading = number(track, "heading").value_or(0);
    // The default speed applies only when the field is missing. A stored 0 stays 0, so a contact
    // standing still is announced again with fresh times at its old place.
    const double meters = number(track, "speed").value_or(1.5) * stepSecs;
    const double rad = heading * std::numbers::pi / 180.0;
    // The heading runs clockwise from north, so the cosine gives the northward part and the sine
    // the eastward one. At heading 40, 21 m gives about 16.1 m north, or 0.000145 degrees.
    double nextLat = *lat + (meters * std::cos(rad) / kEarthRadiusMeters) * 180.0 / std::numbers::pi;
    if (nextLat > 89.9 || nextLat < -89.9) {
      // Mirrors north and south but keeps the eastward part: 30 becomes 510, then 150. The sine of
      // both is equal, so the longitude step below may go on using the old angle.
      heading = std::fmod(540.0 - heading, 360.0);
      nextLat = *lat;
    }
    // A degree of longitude shrinks towards the poles, so the eastward step is divided by the
    // cosine of the latitude. The floor of 0.01 keeps that quotient bounded: at 89.9 degrees the
    // cosine is only about 0.0017.
    const double cosLat = std::max(0.01, std::cos(*lat * std::numbers::pi / 180.0));
    double nextLon = *lon + (meters * std::sin(rad) / (kEarthRadiusMeters * cosLat)) * 180.0 / std::numbers::pi;
    // Wraps across the date line: 180.0001 + 540 leaves 0.0001 after the modulo, which gives
    // -179.9999.
    nextLon = std::fmod(nextLon + 540.0, 360.0) - 180.0;
    track["latitude"] = nextLat;
    track["longitude"] = nextLon;
    track["heading"] = heading;

    // The lag ages only the time of the fix. With lag_secs 300 the row says it was measured five
    // minutes ago, while received_at, set next, is now.
    Json row = positionRow(*hash, nextLat, nextLon, secs - number(track, "lag_secs").value_or(0));
    row["received_at"] = secs;
    row["approx"] = track.value("approx", false);
    // Passed as a copy because the row is reused for the event. The positions list was created
    // above, so storing here does not move the tracks being looped over.
    putPosition(s, row);
    Json pushed = std::move(row);
    pushed["event"] = "peer_gps_updated";
    s.pushEvent(std::move(pushed));
  }
  s.state().save();
}

// The contacts' places, in metres north and east of where they start: three
// walking, one approximate and still (also a relay), one still and five
// minutes old. They start in the Alps and move near the user's own position
// once the client reports one.
struct TrackSeed {
  std::size_t person; // index into the mesh's people
  double north, east, heading, speed;
  bool approx;
  double lagSecs;
};
constexpr double kBaseLat = 47.0502, kBaseLon = 8.3093;
// The values follow the field order of TrackSeed. The second entry is person 1, 900 m south and
// 1500 m east of the start, heading 200 degrees at 1.2 m/s.
constexpr std::array<TrackSeed, 5> kTrackSeeds = {{{0, 300, 200, 40, 1.4, false, 0},
                                                   {1, -900, 1500, 200, 1.2, false, 0},
                                                   {2, 2500, -1800, 120, 1.6, false, 0},
                                                   {3, 1200, 3500, 0, 0, true, 0},
                                                   {4, -2200, -900, 0, 0, false, 300}}};

// Shifts every track by the offset between the reported position and the base, so the contacts
// keep their layout: a user one degree north of the base moves them all one degree north. The flag
// makes this happen once; the caller saves it. Only tracks change here, so the position rows
// follow with the next moveTracks step.
void anchorTracksNear(StandinServer& s, double lat, double lon) {
  Json& location = s.state().section("location");
  if (location.value("anchored", false)) return;
  location["anchored"] = true;
  const double dLat = lat - location.value("base_latitude", kBaseLat);
  const double dLon = lon - location.value("base_longitude", kBaseLon);
  listIn(s, "location", "positions");
  for (Json& track : listIn(s, "location", "tracks")) {
    if (!track.is_object()) continue;
    track["latitude"] = number(track, "latitude").value_or(kBaseLat) + dLat;
    track["longitude"] = std::fmod(number(track, "longitude").value_or(kBaseLon) + dLon + 540.0, 360.0) - 180.0;
  }
}

// Tracks move only while there are any.
void keepMoving(StandinServer& s, const std::shared_ptr<Movement>& movement) {
  // Called by the handlers that clients use, so movement starts with the first such request. A
  // running timer is left alone; restarting it each time would let frequent requests put off the
  // next step for ever.
  const bool any = !listIn(s, "location", "tracks").empty();
  if (any && !movement->timer.active()) {
    StandinServer* server = &s;
    // The timer lives inside Movement, so its callback holds only a weak reference; a shared one
    // would keep the object alive through itself. The server is held by plain pointer and must
    // outlive the timer.
    std::weak_ptr<Movement> weak = movement;
    movement->timer = Timer::periodic(
        kMoveStepMs,
        [server, weak] {
          auto m = weak.lock();
          if (!m) return;
          moveTracks(*server);
          // Stops the timer once no tracks are left. A later request starts it again through
          // keepMoving if tracks have returned.
          if (listIn(*server, "location", "tracks").empty()) m->timer.cancel();
        },
        s.clock());
  }
}

void registerPositions(StandinServer& server) {
  auto movement = std::make_shared<Movement>();

  server.registerHandler("get_all_positions",
                         [movement](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           keepMoving(s, movement);
                           const auto maxAge = number(r.frame, "max_age");
                           const double now = wallSecs(s);
                           Json rows = Json::array();
                           for (const Json& row : listIn(s, "location", "positions")) {
                             const auto received = row.is_object() ? number(row, "received_at") : std::nullopt;
                             // Age is judged by received_at, not by the time of the fix, so a
                             // contact whose fix lags by 300 s still passes a max_age of 60 right
                             // after a step. Rows without a usable received_at are kept.
                             if (maxAge && received && now - *received > *maxAge) continue;
                             rows.push_back(row);
                           }
                           Json reply = event("positions");
                           reply["positions"] = std::move(rows);
                           return reply;
                         });

  server.registerHandler("update_my_gps", [movement](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    keepMoving(s, movement);
    const auto lat = number(r.frame, "lat");
    const auto lon = number(r.frame, "lon");
    // The limits themselves are valid positions. Nothing is stored before this check passes.
    if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) {
      return refusal("Expected a position", "invalid_position");
    }
    // The user's row is keyed by the own destination hash, so each report replaces the previous
    // one.
    const std::string own = s.state().section("identity").value("destination_hash", "");
    Json row = positionRow(own, *lat, *lon, wallSecs(s));
    // Values the client did not send become null. For the accuracy this matters, as positionRow
    // would otherwise leave its 8 m in place.
    row["altitude"] = number(r.frame, "alt") ? Json(*number(r.frame, "alt")) : Json();
    row["accuracy"] = number(r.frame, "accuracy") ? Json(*number(r.frame, "accuracy")) : Json();
    if (auto fixed = number(r.frame, "timestamp")) row["fix_timestamp"] = *fixed;
    putPosition(s, std::move(row));
    // Only the first valid report moves the tracks. The save that follows covers both the position
    // and the anchoring.
    anchorTracksNear(s, *lat, *lon);
    s.state().save();
    return event("gps_updated");
  });

  server.registerHandler("set_gps_precision", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto value = text(r.frame, "value");
    if (!value || !isShareWord(*value)) return refusal("Unknown precision", "invalid_precision");
    // The modes stored for each peer are not rewritten; the cap is worked out when
    // set_peer_gps_share answers.
    s.state().section("location")["precision"] = *value;
    s.state().save();
    Json reply = event("gps_precision_set");
    reply["value"] = *value;
    return reply;
  });

  // The global precision caps every peer's mode.
  server.registerHandler("set_peer_gps_share", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const auto hash = text(r.frame, "destination_hash");
    const auto mode = text(r.frame, "mode");
    if (!hash || !mode || !isShareWord(*mode)) return refusal("Expected destination_hash and mode", "invalid_request");
    Json* peer = nullptr;
    for (Json& p : listIn(s, "contacts", "peers")) {
      if (p.is_object() && p.value("destination_hash", "") == *hash) peer = &p;
    }
    if (!peer) return refusal("Unknown contact", "unknown_peer");
    (*peer)["gps_share_mode"] = *mode;
    // The requested mode is stored, not the capped one, so the peer's own choice survives a low
    // global precision. The peer pointer is not used after this, since the next look-up may add to
    // the document.
    s.state().save();
    const Json& stored = seeded(s, "location", "precision", "exact");
    const std::string precision = stored.is_string() ? stored.get<std::string>() : "exact";
    Json reply = event("peer_gps_share_set");
    // The lower rank wins: "exact" under an "approximate" precision yields "approximate" (2
    // against 1), while "off" under "exact" stays "off".
    reply["effective"] = shareRank(*mode) <= shareRank(precision) ? *mode : precision;
    return reply;
  });
}

} // namespace

// Fills the tracks and first positions once per state document; the flag is saved, so a restart
// keeps where the contacts have got to. The people list holds destination hashes in the order
// TrackSeed::person refers to. Contacts should be in place beforehand, as the relay mark at the
// end is set only on an existing row.
void seedLocations(StandinServer& server, const std::vector<std::string>& people) {
  Json& location = server.state().section("location");
  if (location.value("seeded", false)) return;
  location["seeded"] = true;
  location["base_latitude"] = kBaseLat;
  location["base_longitude"] = kBaseLon;
  listIn(server, "location", "positions");
  Json& tracks = listIn(server, "location", "tracks");
  const double secs = wallSecs(server);
  for (const TrackSeed& seed : kTrackSeeds) {
    // With a shorter list of people, the tracks that have nobody to follow are left out.
    if (seed.person >= people.size()) continue;
    const double lat = kBaseLat + seed.north / kEarthRadiusMeters * 180.0 / std::numbers::pi;
    // East offsets need the cosine of the base latitude, about 0.681: 200 m becomes about 0.00264
    // degrees of longitude, against 0.0018 for the same distance in latitude.
    const double lon = kBaseLon + seed.east / (kEarthRadiusMeters * std::cos(kBaseLat * std::numbers::pi / 180.0)) *
                                      180.0 / std::numbers::pi;
    Json track = Json::object();
    track["destination_hash"] = people[seed.person];
    track["latitude"] = lat;
    track["longitude"] = lon;
    track["heading"] = seed.heading;
    track["speed"] = seed.speed;
    track["approx"] = seed.approx;
    track["lag_secs"] = seed.lagSecs;
    tracks.push_back(track);
    // The starting place is stored right away, so contacts have positions before the first
    // movement step.
    Json row = positionRow(people[seed.person], lat, lon, secs - seed.lagSecs);
    row["received_at"] = secs;
    row["approx"] = seed.approx;
    putPosition(server, std::move(row));
  }
  // The approximate one also relays for others.
  Json& contacts = server.state().section("contacts");
  // Tests for the list instead of creating it, and needs at least four people because index 3 is
  // read.
  if (contacts.contains("peers") && contacts["peers"].is_array() && people.size() > 3) {
    for (Json& peer : contacts["peers"]) {
      if (peer.is_object() && peer.value("destination_hash", "") == people[3]) peer["is_transport"] = true;
    }
  }
  server.state().save();
}

// Call this after the log-in handler is registered, because registerNetworks captures that handler
// to wrap it.
void registerNetlocHandlers(StandinServer& server) {
  registerNetworks(server);
  registerInterfaces(server);
  registerPositions(server);
}

// Lets code outside this file reach the roster, with the same defaults and repair as here; the
// reference points into the state document.
Json& networkRoster(StandinServer& server) { return roster(server); }

// Callers outside this file must save the state themselves, as selectNetwork only changes it in
// memory.
void selectSavedNetwork(StandinServer& server, const Json& identity) { selectNetwork(server, identity); }

} // namespace quarn::standin
