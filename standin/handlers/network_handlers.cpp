// Private networks managed on the simulated gateway ("private_networks"
// section): creating a network (idempotent per operation id; it provisions
// for ten seconds before invitations can be shared), importing a public ID
// or a legacy keyset, removing a saved network, the per-network contact
// service, the membership actions (pause, resume, leave, rejoin, refresh,
// resolve), the owner's operations guarded by the control revision, and the
// owner's allocations found three a page.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <glib.h>
#include <glib/gstdio.h>

#include "lib/utils/base64.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

// Besides the maps and list opened through mapIn and listIn, this section holds the "seeded" flag.
// Saved networks are rows of the "orgs" section, and memberships are rows of the roster's
// "networks" array, both matched by the same 32-character id.
constexpr const char* kSection = "private_networks";
constexpr std::int64_t kProvisionMs = 10'000;
constexpr std::int64_t kLeaveMs = 3'000;
// A step runs on the first tick at or after its due time, so it can come up to about a second
// late.
constexpr std::int64_t kTickMs = 1'000;
constexpr std::size_t kPage = 3;
constexpr std::size_t kKeysetBytes = 64;
constexpr const char* kDefaultService = "0a4c7e2f91b35d68a0c4e7f1b2d3c5e6";

// A stored value of another type is replaced by an empty object, so callers can index the result
// without checking it. The reference points into the state and must not be kept while keys are
// added beside it.
Json& mapIn(StandinServer& s, const char* key) {
  Json& v = seeded(s, kSection, key, Json::object());
  if (!v.is_object()) v = Json::object();
  return v;
}

Json& listIn(StandinServer& s, const char* section, const char* key) {
  Json& v = seeded(s, section, key, Json::array());
  if (!v.is_array()) v = Json::array();
  return v;
}

Json& orgList(StandinServer& s) { return listIn(s, "orgs", "orgs"); }

Json& entries(StandinServer& s) {
  Json& r = networkRoster(s);
  if (!r.contains("networks") || !r["networks"].is_array()) r["networks"] = Json::array();
  return r["networks"];
}

// Every map these handlers hold rows of exists before any row is held:
// adding a key to a section moves the others.
void prepare(StandinServer& s) {
  mapIn(s, "services");
  mapIn(s, "creations");
  mapIn(s, "timers");
  listIn(s, kSection, "owned");
  orgList(s);
  // This protects the containers, not their rows: push_back on a list can still reallocate it, so
  // look a row up again after the list has grown.
  entries(s);
  s.state().section("invitations");
  s.state().section("activation");
}

// A missing field and a field of another type both give nullopt. An empty string is returned as it
// is, so callers that need content test for that themselves.
std::optional<std::string> text(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Compares as Json, so a row whose key is missing or not a string just fails to match instead of
// throwing. The first match wins, and the pointer holds until the list grows or loses a row.
Json* findIn(Json& list, const char* key, const std::string& value) {
  for (Json& row : list) {
    if (row.is_object() && row.value(key, Json()) == Json(value)) return &row;
  }
  return nullptr;
}

Json* entryOf(StandinServer& s, const std::string& hash) { return findIn(entries(s), "network_hash", hash); }
Json* orgOf(StandinServer& s, const std::string& id) { return findIn(orgList(s), "org_id", id); }

// Empty stands for "nothing selected", also when the stored value is null or not a string.
std::string selectedHash(StandinServer& s) {
  const Json v = s.state().section("orgs").value("network_identity_hash", Json());
  return v.is_string() ? v.get<std::string>() : "";
}

// Lower case only, which is the form idOfKeyset produces; an id with 'A' to 'F' is refused rather
// than converted.
bool isHex32(const std::string& v) {
  return v.size() == 32 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Step times are kept in these milliseconds, while last_sync and expires_at use the fractional
// seconds of nowSecs. Mixing the two is off by a factor of 1000.
std::int64_t nowMs(StandinServer& s) { return s.clock().wallMs(); }
double nowSecs(StandinServer& s) { return static_cast<double>(nowMs(s)) / 1000.0; }

// The gateway's refusals carry their code as the "error".
Json gateway(const char* code) {
  Json e = event("error");
  e["error"] = code;
  e["code"] = code;
  return e;
}

// The roster is copied into the reply at this moment, so describeSelected and any other roster
// change must come first.
Json withRoster(const char* name, StandinServer& s) {
  Json reply = event(name);
  reply["roster"] = networkRoster(s);
  return reply;
}

// The roster map's own keys describe the selected network.
void describeSelected(StandinServer& s) {
  // With no selection, or a selected network that has no entry, the roster's summary keys stay as
  // they were.
  Json& r = networkRoster(s);
  const std::string hash = selectedHash(s);
  const Json* found = hash.empty() ? nullptr : entryOf(s, hash);
  if (!found) return;
  // A copy: adding a key to the roster map copies the values it holds.
  const Json copy = *found;
  const Json* entry = &copy;
  const Json management = entry->value("management", Json::object());
  r["managed"] = entry->value("managed", false);
  // An unmanaged network can be shared at once. A managed one has to wait until its management
  // object exists and says "active", which for a new network is when the provision step runs.
  r["share_ready"] = !entry->value("managed", false) || management.value("state", "") == "active";
  r["member_count"] = management.value("member_count", r.value("member_count", 1));
  // Paused wins over the rest. A managed entry without management is still being set up, so the
  // absence of that object is itself the "provisioning" mark.
  r["state"] = entry->value("membership_state", "") == "paused" ? "paused"
               : management.empty() && entry->value("managed", false) ? "provisioning"
                                                                       : "ready";
  // Erased when the entry has none, or the error of the previously selected network would stay on
  // show.
  if (entry->contains("error")) {
    r["error"] = entry->at("error");
  } else {
    r.erase("error");
  }
}

// ---------------------------------------------------------------- timed steps

// Provisioned allocations and finished removals, once their time has come.
void advance(StandinServer& s) {
  prepare(s);
  Json& timers = mapIn(s, "timers");
  bool changed = false;
  // The header has no increment because erase already returns the next element; advancing again
  // after an erase would skip a step.
  for (auto it = timers.begin(); it != timers.end();) {
    // A copy, since the step is still read after its element has been erased from the map.
    const Json step = it.value();
    // A step due exactly now runs. One without a time reads as 0 and is due at once.
    if (!step.is_object() || step.value("at_ms", std::int64_t{0}) > nowMs(s)) {
      ++it;
      continue;
    }
    const std::string hash = it.key();
    // Erased before the entry is looked up, so the step of a network that has since been removed
    // is dropped instead of being tried on each tick.
    it = timers.erase(it);
    changed = true;
    Json* entry = entryOf(s, hash);
    if (!entry) continue;
    // Attaching the management object is what turns the network from "provisioning" to "ready".
    // The limit comes from the create request by way of the step. A leave step, in the other
    // branch, takes effect only while the entry is still "leaving".
    if (step.value("kind", "") == "provision") {
      Json management = Json::object();
      management["is_owner"] = true;
      management["state"] = "active";
      management["member_limit"] = step.value("member_limit", 50);
      management["member_count"] = 1;
      management["joining_open"] = true;
      management["control_revision"] = 1;
      (*entry)["management"] = std::move(management);
      (*entry)["last_sync"] = nowSecs(s);
      // `entry` must not be used after this: a new key in the roster map can relocate the rows.
      // The next pass looks its own entry up.
      if (selectedHash(s) == hash) networkRoster(s)["last_sync"] = nowSecs(s);
    } else if (step.value("kind", "") == "leave" && entry->value("membership_state", "") == "leaving") {
      (*entry)["membership_state"] = "left";
    }
  }
  // Idle ticks neither save nor push. The summary is refreshed before the roster is copied into
  // the event, so listeners get the new state.
  if (changed) {
    describeSelected(s);
    s.state().save();
    Json pushed = withRoster("network_roster_changed", s);
    s.pushEvent(std::move(pushed));
  }
}

// Held by shared_ptr in the handlers that may start it, so they share one timer instead of running
// one each.
struct Ticker {
  Timer timer;
};

// Runs `advance` every second while a step waits.
void keepTicking(StandinServer& s, const std::shared_ptr<Ticker>& ticker) {
  // Does nothing while the timer runs or when no step waits, so handlers may call it freely.
  if (ticker->timer.active() || mapIn(s, "timers").empty()) return;
  StandinServer* server = &s;
  // The timer is a member of the Ticker, so a callback holding a shared_ptr to it would keep the
  // Ticker alive through itself. The server is captured as a plain pointer and has to outlive the
  // timer.
  std::weak_ptr<Ticker> weak = ticker;
  ticker->timer = Timer::periodic(
      kTickMs,
      [server, weak] {
        auto t = weak.lock();
        if (!t) return;
        advance(*server);
        // Checked after advance, so the tick that applies the last step also stops the timer. A
        // later create or status poll starts it again.
        if (mapIn(*server, "timers").empty()) t->timer.cancel();
      },
      s.clock());
}

// Steps are keyed by network, so a second one for the same hash replaces the first. The due time
// is absolute: a leave requested at 50,000 ms is stored with at_ms 53,000.
void later(StandinServer& s, const std::string& hash, const char* kind, std::int64_t afterMs, Json extra = Json::object()) {
  Json step = std::move(extra);
  step["kind"] = kind;
  step["at_ms"] = nowMs(s) + afterMs;
  mapIn(s, "timers")[hash] = std::move(step);
}

// ---------------------------------------------------------------- keysets

std::string keysetDir(StandinServer& s) {
  const std::string dir = s.home() + "/networks";
  // An existing directory is fine. The result is not looked at here; if the directory can't be
  // made, writing the keyset fails and the caller reports that.
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

// Consistent mode writes a temporary file and renames it over the target, so a failed write leaves
// an earlier keyset whole. Callers learn just success or failure, not the reason.
bool writeOwnerOnly(const std::string& path, const std::string& bytes) {
  GError* error = nullptr;
  const bool ok = g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (error) g_error_free(error);
  return ok;
}

// The upper bound is exclusive, so bytes run from 0 to 255. Zero bytes can occur, so the keyset
// must be handled by its size and not as a C string.
std::string randomKeyset() {
  std::string bytes;
  for (std::size_t i = 0; i < kKeysetBytes; ++i) bytes += static_cast<char>(g_random_int_range(0, 256));
  return bytes;
}

// A network's id from its keyset, as a member device would derive it.
std::string idOfKeyset(const std::string& bytes) {
  // Keeps the first 32 of the 64 hex digits of the SHA-256. The same keyset gives the same id each
  // time, which is how an import recognises a network that is already saved.
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                              bytes.size());
  std::string id(digest, 32);
  g_free(digest);
  return id;
}

// A file name from a display name: letters, digits, '-' and '_' kept.
std::string fileStem(const std::string& name) {
  // A run of other characters becomes one dash, and none is added at the start: "Mill Street!!"
  // gives "mill-street". A name with nothing to keep gives "network". Different names can share a
  // stem, so createOrg checks for an existing file.
  std::string out;
  for (char c : name) {
    if (g_ascii_isalnum(c) || c == '-' || c == '_') {
      out += static_cast<char>(g_ascii_tolower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "network" : out;
}

Json orgRow(StandinServer& s, const std::string& id, const std::string& name, const std::string& keysetPath,
            bool trusted) {
  Json row = Json::object();
  row["org_id"] = id;
  row["display_name"] = name;
  // Left out for a network known just by its public ID. rejoin looks for this key and refuses a
  // network without it.
  if (!keysetPath.empty()) row["identity_file_path"] = keysetPath;
  row["enabled"] = 1;
  row["is_trusted"] = trusted ? 1 : 0;
  row["created_at"] = nowMs(s) / 1000;
  return row;
}

// Has no management object yet, so with managed set it reads as provisioning until one is added.
// Callers that want another membership state overwrite it afterwards.
Json joinedEntry(const std::string& hash, const std::string& name, bool managed) {
  Json e = Json::object();
  e["network_hash"] = hash;
  e["name"] = name;
  e["membership_state"] = "joined";
  e["managed"] = managed;
  return e;
}

// Selecting a network; true when a restart is needed to apply it.
bool select(StandinServer& s, const std::string& hash) {
  // The selection has to change first, because describeSelected looks up whichever network is
  // selected when it runs.
  selectSavedNetwork(s, Json(hash));
  Json& r = networkRoster(s);
  r["configured"] = true;
  r["enabled"] = true;
  describeSelected(s);
  return s.state().section("activation").value("restart_required", false);
}

// ---------------------------------------------------------------- handlers

std::optional<Json> createNetwork(StandinServer& s, const StandinRequest& r, const std::shared_ptr<Ticker>& ticker) {
  prepare(s);
  const auto name = text(r.frame, "name");
  const auto op = text(r.frame, "operation_id");
  auto limit = r.frame.find("member_limit");
  if (!name || name->empty() || !op || op->empty()) return refusal("Expected name and operation_id", "invalid_body");
  // Both ends are allowed: 1 and 250 pass, 0 and 251 do not. The number must be an integer in the
  // JSON, so 50.0 and "50" are refused too.
  if (limit == r.frame.end() || !limit->is_number_integer() || limit->get<std::int64_t>() < 1 ||
      limit->get<std::int64_t>() > 250) {
    return refusal("Capacity must be from 1 to 250", "invalid_member_limit");
  }
  Json& creations = mapIn(s, "creations");
  // A known operation id reuses the network it made the first time. A client that repeats a
  // request after losing the reply gets the same org_id and no second keyset, row or step.
  const bool repeat = creations.contains(*op) && creations[*op].is_string();
  std::string id;
  if (repeat) {
    id = creations[*op].get<std::string>();
  } else {
    const std::string keyset = randomKeyset();
    id = idOfKeyset(keyset);
    const std::string path = keysetDir(s) + "/" + id + ".keyset";
    // The file is written before any row is added. On failure nothing is recorded under the
    // operation id, so the client can send the same request again.
    if (!writeOwnerOnly(path, keyset)) return refusal("Could not save the network's keyset", "storage_closed");
    orgList(s).push_back(orgRow(s, id, *name, path, true));
    entries(s).push_back(joinedEntry(id, *name, true));
    creations[*op] = id;
    Json extra = Json::object();
    // The limit travels with the step because there is no management object to hold it until
    // provisioning ends.
    extra["member_limit"] = *limit;
    later(s, id, "provision", kProvisionMs, std::move(extra));
    keepTicking(s, ticker);
  }
  // Runs for a repeated request too, so that also selects the network again.
  const bool restart = select(s, id);
  s.state().save();
  Json reply = event("org_created");
  reply["org_id"] = id;
  reply["managed"] = true;
  reply["restart_required"] = restart;
  // False for a network just created. A repeat sent after provisioning has been applied can answer
  // true.
  reply["share_ready"] = networkRoster(s).value("share_ready", false);
  return reply;
}

std::optional<Json> createOrg(StandinServer& s, const StandinRequest& r) {
  prepare(s);
  const auto name = text(r.frame, "name");
  const auto mode = text(r.frame, "mode");
  if (!name || name->empty()) return refusal("Display name is required", "invalid_body");
  // A missing mode is an empty optional, which equals neither string, and so ends at the "Unknown
  // mode" refusal.
  if (mode == "import_hash") {
    const auto hash = text(r.frame, "hash");
    if (!hash || !isHex32(*hash)) return refusal("Expected a 32-character network ID", "invalid_body");
    if (orgOf(s, *hash)) return event("org_create_conflict");
    // A public ID brings no keyset, so just the saved row is added: no roster entry is made and
    // the selection stays as it is.
    orgList(s).push_back(orgRow(s, *hash, *name, "", true));
    s.state().save();
    Json reply = event("org_created");
    reply["org_id"] = *hash;
    return reply;
  }
  if (mode != "import_keyset") return refusal("Unknown mode", "invalid_body");
  const auto b64 = text(r.frame, "keyset_b64");
  const auto bytes = b64 ? base64Decode(*b64) : std::nullopt;
  // Missing text, text that does not decode and a wrong length all end here, before any file is
  // touched.
  if (!bytes || bytes->size() != kKeysetBytes) return refusal("The keyset must be exactly 64 bytes", "invalid_keyset");
  auto overwrite = r.frame.find("overwrite");
  const bool replace = overwrite != r.frame.end() && overwrite->is_boolean() && overwrite->get<bool>();
  const std::string path = keysetDir(s) + "/" + fileStem(*name) + ".keyset";
  // The clash is about the file name, not the network id. Nothing has been written yet, and the
  // reply names the file so the client can ask and send the request again with overwrite set to
  // true.
  if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !replace) {
    Json reply = event("org_create_conflict");
    reply["existing_path"] = path;
    return reply;
  }
  if (!writeOwnerOnly(path, *bytes)) return refusal("Could not save the keyset", "storage_closed");
  const std::string id = idOfKeyset(*bytes);
  // The id depends on the bytes alone, so importing a known keyset under a new name updates its
  // row instead of adding a second one.
  if (Json* org = orgOf(s, id)) {
    (*org)["display_name"] = *name;
    (*org)["identity_file_path"] = path;
  } else {
    orgList(s).push_back(orgRow(s, id, *name, path, true));
  }
  // An existing entry is kept, with its membership and management. A new one is unmanaged and
  // therefore ready to share at once.
  if (!entryOf(s, id)) entries(s).push_back(joinedEntry(id, *name, false));
  const bool restart = select(s, id);
  s.state().save();
  Json reply = event("org_created");
  reply["org_id"] = id;
  reply["restart_required"] = restart;
  return reply;
}

std::optional<Json> deleteOrg(StandinServer& s, const StandinRequest& r) {
  prepare(s);
  const auto id = text(r.frame, "org_id");
  if (!id) return refusal("Which network?", "invalid_body");
  Json* org = orgOf(s, *id);
  if (!org) return refusal("This network is not saved on this device", "unknown_org");
  // leave clears the selection, so a network that has been left passes this check.
  if (selectedHash(s) == *id) return refusal("Leave the selected network before removing it", "network_selected");
  auto flag = r.frame.find("delete_keyset_file");
  const bool deleteFile = flag != r.frame.end() && flag->is_boolean() && flag->get<bool>();
  // Copied out before eraseRows, after which `org` no longer points at this row. Empty when the
  // network has no keyset file.
  const std::string path = org->value("identity_file_path", Json()).is_string() ? (*org)["identity_file_path"].get<std::string>() : "";
  if (deleteFile && !path.empty()) g_remove(path.c_str());
  eraseRows(orgList(s), "org_id", *id);
  // Membership ends with the saved network; an owner keeps the allocation.
  Json* entry = entryOf(s, *id);
  // A network still being provisioned has no management and counts as not owned, so its entry goes
  // as well; advance then drops the waiting step.
  if (entry && !entry->value("management", Json::object()).value("is_owner", false)) {
    eraseRows(entries(s), "network_hash", *id);
  }
  s.state().save();
  Json reply = event("org_deleted");
  reply["org_id"] = *id;
  return reply;
}

// A row set on this device comes first, then the identity from an invitation, then the default. A
// row whose identity is null returns an empty string and does not fall through: that is how
// "turned off" differs from "never set". `source` may be null.
std::string serviceOf(StandinServer& s, const std::string& hash, std::string* source) {
  Json& services = mapIn(s, "services");
  if (services.contains(hash) && services[hash].is_object()) {
    const Json& row = services[hash];
    if (source) *source = row.value("source", "Set on this device");
    return row.value("identity_hash", Json()).is_string() ? row["identity_hash"].get<std::string>() : "";
  }
  if (source) *source = "Quarn default";
  const Json fromInvite = s.state().section("invitations").value("service_identity", Json());
  return fromInvite.is_string() ? fromInvite.get<std::string>() : kDefaultService;
}

void registerServices(StandinServer& server) {
  server.registerHandler("get_roster_service_config", [](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
    prepare(s);
    const std::string hash = selectedHash(s);
    Json reply = event("roster_service_config");
    if (hash.empty()) {
      reply["network_hash"] = nullptr;
      reply["identity_hash"] = nullptr;
      reply["source"] = "No network selected";
      return reply;
    }
    std::string source;
    const std::string identity = serviceOf(s, hash, &source);
    reply["network_hash"] = hash;
    reply["identity_hash"] = identity.empty() ? Json() : Json(identity);
    reply["source"] = source;
    // A malformed stored identity is still sent, with the error beside it, so the client can show
    // what is set.
    if (!identity.empty() && !isHex32(identity)) reply["error"] = "invalid_service_identity";
    return reply;
  });

  server.registerHandler("set_roster_service", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    const auto hash = text(r.frame, "network_hash");
    // The client names the network it was looking at. If the selection changed in the meantime,
    // the request is refused instead of changing the service of another network.
    if (!hash || *hash != selectedHash(s)) return refusal("That network is no longer selected.", "network_changed");
    const Json identity = r.frame.value("identity_hash", Json());
    // Null is a valid choice and turns the service off; a missing field reads as null and does the
    // same.
    if (!identity.is_null() && (!identity.is_string() || !isHex32(identity.get<std::string>()))) {
      return refusal("That is not a service identity.", "invalid_service_identity");
    }
    Json row = Json::object();
    row["identity_hash"] = identity;
    row["source"] = identity.is_null() ? "Turned off on this device" : "Set on this device";
    // The row is stored even for null. Without it serviceOf would fall back to the invitation or
    // the default and the service would be on again.
    mapIn(s, "services")[*hash] = std::move(row);
    Json& roster = networkRoster(s);
    roster["configured"] = !identity.is_null();
    s.state().save();
    return withRoster("network_roster_status", s);
  });
}

// ---------------------------------------------------------------- membership

using EntryStep = std::optional<Json> (*)(StandinServer&, Json& entry, const StandinRequest&);

// Gives the membership actions one frame around their step. A step returns nullopt on success or
// the refusal to send. A refusal skips the save, so a step must finish its checks before it
// changes the entry.
void registerMembership(StandinServer& server, const char* action, const char* done, EntryStep step) {
  server.registerHandler(action, [done, step](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    // Due steps are applied before the entry is looked up. A network left four seconds ago is thus
    // already "left" when a join arrives, even if no timer was running.
    advance(s);
    const auto hash = text(r.frame, "network_hash");
    if (!hash) return gateway("invalid_body");
    Json* entry = entryOf(s, *hash);
    if (!entry) return gateway("membership_required");
    if (auto refused = step(s, *entry, r)) return refused;
    describeSelected(s);
    s.state().save();
    return withRoster(done, s);
  });
}

std::string stateOf(const Json& entry) { return entry.value("membership_state", ""); }

std::optional<Json> pause(StandinServer&, Json& e, const StandinRequest&) {
  if (stateOf(e) != "joined") return gateway("membership_required");
  e["membership_state"] = "paused";
  return std::nullopt;
}

std::optional<Json> resume(StandinServer& s, Json& e, const StandinRequest&) {
  if (stateOf(e) != "paused") return gateway("membership_required");
  e["membership_state"] = "joined";
  // Time spent paused did not sync, so the moment of resuming becomes the new mark.
  e["last_sync"] = nowSecs(s);
  return std::nullopt;
}

std::optional<Json> rejoin(StandinServer& s, Json& e, const StandinRequest&) {
  // "leaving" is not accepted: a join has to wait until the leave step has run. "owned" covers
  // archived networks and those found by discover.
  if (stateOf(e) != "left" && stateOf(e) != "owned") return gateway("operation_conflict");
  // A retired network comes back through the "reactivate" operation of manage, which also makes it
  // joined.
  if (e.value("management", Json::object()).value("state", "") == "retired") return gateway("network_retired");
  const Json* org = orgOf(s, e.value("network_hash", ""));
  if (!org || !org->value("identity_file_path", Json()).is_string()) {
    return gateway("membership_required");
  }
  e["membership_state"] = "joined";
  // Puts back the member that leave took off: an owner's count goes from 6 to 5 on leaving and to
  // 6 again here. For networks owned elsewhere the count is left alone.
  if (auto m = e.find("management"); m != e.end() && m->is_object() && m->value("is_owner", false)) {
    (*m)["member_count"] = m->value("member_count", 0) + 1;
  }
  return std::nullopt;
}

std::optional<Json> leave(StandinServer& s, Json& e, const StandinRequest&) {
  if (stateOf(e) != "joined" && stateOf(e) != "paused") return gateway("membership_required");
  // Copied because it is needed after the entry has been changed and while other state is being
  // updated.
  const std::string hash = e.value("network_hash", "");
  e["membership_state"] = "leaving";
  // A missing count reads as 1, and the floor of 0 keeps it from going negative.
  if (auto m = e.find("management"); m != e.end() && m->is_object() && m->value("is_owner", false)) {
    (*m)["member_count"] = std::max<std::int64_t>(0, m->value("member_count", std::int64_t{1}) - 1);
  }
  // This does not start the ticker. The step is applied by a timer already running, the next
  // membership action or the next status poll, which also starts the ticker if steps remain.
  later(s, hash, "leave", kLeaveMs);
  // Deselecting comes last, after the last use of `e`. With nothing selected, the describeSelected
  // that follows changes nothing.
  if (selectedHash(s) == hash) selectSavedNetwork(s, Json());
  return std::nullopt;
}

std::optional<Json> refresh(StandinServer& s, Json& e, const StandinRequest&) {
  // A network with an error keeps its old sync time, although the reply is still the normal one.
  if (!e.contains("error")) e["last_sync"] = nowSecs(s);
  if (selectedHash(s) == e.value("network_hash", "") && !e.contains("error")) networkRoster(s)["last_sync"] = nowSecs(s);
  return std::nullopt;
}

std::optional<Json> resolve(StandinServer&, Json& e, const StandinRequest&) {
  // If this network is selected, the describeSelected that follows also takes the error off the
  // roster's summary.
  e.erase("error");
  e.erase("pending");
  e.erase("command");
  if (e.contains("management") && e["management"].is_object()) e["management"].erase("pending");
  return std::nullopt;
}

std::optional<Json> manage(StandinServer& s, Json& e, const StandinRequest& r) {
  const auto op = text(r.frame, "operation");
  if (!op) return gateway("invalid_body");
  // True as well while the network is being provisioned, so the owner's operations are refused
  // until that is over.
  if (!e.contains("management") || !e["management"].is_object()) return gateway("operation_conflict");
  Json& m = e["management"];
  // The client must name the revision it last saw. With 3 stored, a request carrying 3 is applied
  // and leaves 4; a second one that also carries 3 is refused, so it can't overwrite a change it
  // has not seen.
  if (r.frame.value("control_revision", Json()) != m.value("control_revision", Json())) {
    return gateway("control_conflict");
  }
  const bool owner = m.value("is_owner", false);
  // Accepting is the one operation open to a device that does not own the network, since it is how
  // it becomes the owner.
  if (*op != "accept_transfer" && !owner) return gateway("owner_required");
  const bool retired = m.value("state", "") == "retired";
  const std::int64_t count = m.value("member_count", std::int64_t{0});
  if (*op == "resize" || *op == "reactivate") {
    auto limit = r.frame.find("member_limit");
    if (limit == r.frame.end() || !limit->is_number_integer() || limit->get<std::int64_t>() < 1 ||
        limit->get<std::int64_t>() > 250) {
      return gateway("invalid_member_limit");
    }
    if (*op == "resize") {
      if (retired) return gateway("network_retired");
      // The limit may equal the membership: with 6 members, 6 is accepted and 5 is refused.
      if (limit->get<std::int64_t>() < count) return gateway("limit_below_membership");
    } else {
      // Reactivating starts over with this device as the one member, whatever the count was
      // before.
      if (!retired) return gateway("operation_conflict");
      m["state"] = "active";
      m["member_count"] = 1;
      e["membership_state"] = "joined";
    }
    m["member_limit"] = *limit;
  } else if (*op == "set_joining") {
    // A request without the field closes joining.
    m["joining_open"] = r.frame.value("joining_open", false);
  } else if (*op == "offer_transfer") {
    // A target that is not a string counts as missing and gets the same refusal.
    const std::string target = r.frame.value("target", Json("")).is_string() ? r.frame["target"].get<std::string>() : "";
    if (target.empty()) return gateway("transfer_target_required");
    Json offer = Json::object();
    offer["offer_id"] = randomHex(8);
    offer["target"] = target;
    // In seconds: 1800 is half an hour from now. Storing the offer replaces an earlier one.
    offer["expires_at"] = nowSecs(s) + 1800;
    m["transfer_offer"] = std::move(offer); // waits for the other device
  } else if (*op == "accept_transfer") {
    const Json offer = m.value("transfer_offer", Json());
    if (!offer.is_object() || offer.value("offer_id", Json()) != r.frame.value("offer_id", Json())) {
      return gateway("transfer_conflict");
    }
    // Removed on acceptance, so the same offer can't be accepted twice. `offer` is a copy and does
    // not depend on it.
    m.erase("transfer_offer");
    m["is_owner"] = true;
  } else if (*op == "archive") {
    if (retired) return gateway("network_retired");
    // One remaining member is allowed, normally the owner's own device; it is taken off by setting
    // the count to 0.
    if (count > 1) return gateway("network_not_empty");
    m["state"] = "retired";
    m["member_count"] = 0;
    e["membership_state"] = "owned";
  } else {
    return gateway("invalid_body");
  }
  // Refusals have returned by now, an unknown operation included, so the revision moves just for a
  // change that was applied.
  m["control_revision"] = m.value("control_revision", 0) + 1;
  return std::nullopt;
}

// ---------------------------------------------------------------- owned allocations

std::optional<Json> discover(StandinServer& s, const StandinRequest& r) {
  prepare(s);
  // Just a JSON true includes the retired ones; they then come together with the active ones, in
  // stored order.
  const bool retired = r.frame.value("retired", Json(false)) == Json(true);
  const auto after = text(r.frame, "after");
  std::vector<Json> matching;
  for (const Json& a : listIn(s, kSection, "owned")) {
    if (!a.is_object()) continue;
    if (!retired && a.value("management", Json::object()).value("state", "") == "retired") continue;
    matching.push_back(a);
  }
  std::size_t start = 0;
  if (after) {
    for (std::size_t i = 0; i < matching.size(); ++i) {
      // `after` is the last hash of the previous page, so this page starts one behind it. A hash
      // that is not found leaves start at 0 and gives the first page again.
      if (matching[i].value("network_hash", "") == *after) start = i + 1;
    }
  }
  // With five rows the first page is 0 to 2 and sends the hash of row 2; the next starts at 3 and
  // ends at 5, and its "after" is null.
  const std::size_t end = std::min(matching.size(), start + kPage);
  Json page = Json::array();
  for (std::size_t i = start; i < end; ++i) {
    const Json& a = matching[i];
    page.push_back(a);
    const std::string hash = a.value("network_hash", "");
    // Found networks are added to the roster because the membership actions look there. An entry
    // already present is kept, as its state may be newer than the stored allocation.
    if (!entryOf(s, hash)) entries(s).push_back(a);
  }
  s.state().save();
  Json reply = withRoster("owned_networks", s);
  reply["networks"] = std::move(page);
  reply["after"] = end < matching.size() ? Json(matching[end - 1].value("network_hash", "")) : Json();
  return reply;
}

} // namespace

void registerNetworkHandlers(StandinServer& server) {
  // The handlers that capture it keep it alive after this function returns.
  auto ticker = std::make_shared<Ticker>();
  server.registerHandler("create_network", [ticker](StandinServer& s, const StandinRequest& r) {
    return createNetwork(s, r, ticker);
  });
  server.registerHandler("create_org", [](StandinServer& s, const StandinRequest& r) { return createOrg(s, r); });
  server.registerHandler("delete_org", [](StandinServer& s, const StandinRequest& r) { return deleteOrg(s, r); });
  server.registerHandler("discover_owned_networks",
                         [](StandinServer& s, const StandinRequest& r) { return discover(s, r); });
  registerServices(server);
  registerMembership(server, "pause_network", "network_paused", pause);
  registerMembership(server, "resume_network", "network_resumed", resume);
  // Joins again a network that is already in the roster and whose keyset is saved here; it takes
  // no invitation.
  registerMembership(server, "join_network", "network_joined", rejoin);
  registerMembership(server, "leave_network", "network_left", leave);
  registerMembership(server, "refresh_network", "network_refreshed", refresh);
  registerMembership(server, "resolve_network_operation", "network_operation_resolved", resolve);
  registerMembership(server, "manage_network", "network_managed", manage);
  // The status poll and the roster fetch carry the roster: steps whose time
  // has come are applied first, and pending ones keep the clock ticking.
  server.registerHandler("get_network_roster_status",
                         [ticker](StandinServer& s, const StandinRequest&) -> std::optional<Json> {
                           advance(s);
                           keepTicking(s, ticker);
                           return withRoster("network_roster_status", s);
                         });
}

void seedNetworks(StandinServer& server, const std::vector<std::string>& people) {
  prepare(server);
  Json& section = server.state().section(kSection);
  // The flag is saved with the state, so later starts keep what the user has changed or removed.
  if (section.value("seeded", false)) return;
  // Added before `owned` is taken from this section below, since a new key would move that list.
  section["seeded"] = true;
  auto keyset = [&](const std::string& name) {
    const std::string bytes = randomKeyset();
    const std::string path = keysetDir(server) + "/" + fileStem(name) + ".keyset";
    writeOwnerOnly(path, bytes);
    return std::make_pair(idOfKeyset(bytes), path);
  };
  const auto [ridge, ridgePath] = keyset("Ridgeline Crew");
  const auto [coast, coastPath] = keyset("Coastal Survey");
  const auto [mill, millPath] = keyset("Mill Street");
  const auto [orchard, orchardPath] = keyset("Orchard Co-op");
  // Saved by its ID alone: it gets neither a keyset file nor a roster entry.
  const std::string valley = "5be1c0d7a94f2e6813c7d0a5f9b2e4c1";

  Json& orgs = orgList(server);
  orgs.push_back(orgRow(server, ridge, "Ridgeline Crew", ridgePath, true));
  orgs.push_back(orgRow(server, valley, "Valley Relay", "", true));
  orgs.push_back(orgRow(server, coast, "Coastal Survey", coastPath, true));
  orgs.push_back(orgRow(server, mill, "Mill Street", millPath, false));
  orgs.push_back(orgRow(server, orchard, "Orchard Co-op", orchardPath, false));

  auto management = [](bool owner, const char* state, int limit, int count, int revision) {
    Json m = Json::object();
    m["is_owner"] = owner;
    m["state"] = state;
    m["member_limit"] = limit;
    m["member_count"] = count;
    m["joining_open"] = true;
    m["control_revision"] = revision;
    return m;
  };
  const double now = nowSecs(server);
  Json& list = entries(server);
  Json e = joinedEntry(ridge, "Ridgeline Crew", true);
  e["management"] = management(true, "active", 25, 6, 3);
  e["last_sync"] = now - 300;
  list.push_back(e);
  e = joinedEntry(coast, "Coastal Survey", true);
  e["membership_state"] = "paused";
  e["management"] = management(false, "active", 40, 12, 7);
  list.push_back(e);
  // A full network, 30 of 30, with an error set, so refresh leaves its sync time alone until the
  // error is resolved.
  e = joinedEntry(mill, "Mill Street", true);
  e["management"] = management(false, "active", 30, 30, 2);
  e["error"] = "directory_capacity";
  list.push_back(e);

  // Allocations this device created, found through "Find owned networks".
  Json& owned = listIn(server, kSection, "owned");
  // The first three are active, so they fill exactly one page; with the retired ones there are
  // five and a second page. Of these, just the first has a saved keyset and can be joined after
  // being found.
  const std::pair<std::string, const char*> ownedRows[] = {
      {orchard, "active"},
      {"9d04e7b1c6a35f28e0d9b4c7a1f63e52", "active"},
      {"2f7a9c0e5d1b48a6c3e07f9d2b5a8c14", "active"},
      {"e6b38d1f0a7c4925d8e1b6a3f0c7d249", "retired"},
      {"71c5e0a9d3f86b2e4a0d7c1f9e5b3a68", "retired"},
  };
  int revision = 1;
  for (const auto& [hash, state] : ownedRows) {
    Json a = Json::object();
    a["network_hash"] = hash;
    a["membership_state"] = "owned";
    a["managed"] = true;
    // Retired allocations hold no members, active ones just this device. Revisions run from 1 to 5
    // in row order.
    a["management"] = management(true, state, 10, std::string(state) == "retired" ? 0 : 1, revision++);
    owned.push_back(std::move(a));
  }

  // Needs the entries pushed above, because the summary is read from the selected one.
  select(server, ridge);
  // Set after select, which may ask for a restart; a freshly seeded gateway should start without
  // one pending.
  server.state().section("activation")["restart_required"] = false;
  Json& roster = networkRoster(server);
  roster["last_sync"] = now - 300;

  // People heard through the networks.
  Json& contacts = server.state().section("contacts");
  if (contacts.contains("peers") && contacts["peers"].is_array()) {
    for (Json& peer : contacts["peers"]) {
      if (!peer.is_object()) continue;
      const std::string hash = peer.value("destination_hash", "");
      // Position in `people` decides the network: the first three were heard through the first
      // network, the fourth through the paused one, and the others get no mark.
      for (std::size_t i = 0; i < people.size(); ++i) {
        if (people[i] != hash) continue;
        if (i < 3) peer["observed_via_org_hash"] = ridge;
        else if (i == 3) peer["observed_via_org_hash"] = coast;
      }
    }
  }
  server.state().save();
}

} // namespace quarn::standin
