// Network invitations of the simulated back end ("invitations" section).
//
// Invitation bytes are the text of a JSON object: the network's id and
// name, the contact service's identity, the network's allocation and a
// random shared secret. Exporting needs a saved network with a keyset;
// previewing works out what joining would change from the saved state;
// joining saves the network with an owner-only keyset file, adds a "joined"
// roster entry and selects it, so activating it restarts the back end.
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <fstream>

#include <glib.h>

#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr const char* kSection = "invitations";
// The contact service this device uses until an invitation brings another.
constexpr const char* kDefaultService = "0a4c7e2f91b35d68a0c4e7f1b2d3c5e6";
// Counted on the server's clock from the moment seedInvitations() schedules the message, so 20
// seconds after seeding.
constexpr std::int64_t kCodeInChatAfterMs = 20'000;
constexpr std::size_t kKeysetBytes = 64;

// The simulated network someone invites the user to.
struct SimNetwork {
  const char* id;
  const char* name;
  const char* service;
  int allocation;
};
constexpr SimNetwork kHarbor = {"c3a91f0e5b7d2468ace013579bdf2468", "Harbor Watch", "7d2e9b4c1a0f38562e4d6c8a0b1f3e5d",
                                3};

// Adding a section moves the others, so a reference from here must not be held across the first
// use of a new one. prepare() creates them up front for that reason.
Json& section(StandinServer& s) { return s.state().section(kSection); }

// A stored value of another type is replaced by an empty object, so callers may index the result
// without checking it first.
Json& mapIn(StandinServer& s, const char* key) {
  Json& v = seeded(s, kSection, key, Json::object());
  if (!v.is_object()) v = Json::object();
  return v;
}

// Returns a copy, so the result stays valid when the state changes afterwards. A stored value that
// is not a string reads as the default but is left in place.
std::string currentService(StandinServer& s) {
  Json& v = seeded(s, kSection, "service_identity", kDefaultService);
  return v.is_string() ? v.get<std::string>() : kDefaultService;
}

Json& orgList(StandinServer& s) {
  Json& v = seeded(s, "orgs", "orgs", Json::array());
  if (!v.is_array()) v = Json::array();
  return v;
}

// The pointer goes straight into the saved list, so edits through it change the state. Adding a
// row to the list can move the rows and leave the pointer dangling.
Json* savedOrg(StandinServer& s, const std::string& id) {
  for (Json& org : orgList(s)) {
    if (org.is_object() && org.value("org_id", "") == id) return &org;
  }
  return nullptr;
}

// The network's shared secret, made once and kept.
std::string secretOf(StandinServer& s, const std::string& id) {
  Json& secrets = mapIn(s, "secrets");
  // An entry that is missing or not a string is replaced and saved at once. Repeated exports of
  // one network therefore carry the same secret, also after a restart.
  if (!secrets.contains(id) || !secrets[id].is_string()) {
    secrets[id] = randomHex(24);
    s.state().save();
  }
  return secrets[id].get<std::string>();
}

// The keys written here must match the ones readInvitation() looks up, or the back end would
// refuse its own invitations. Building the bytes can also write to the state, because secretOf()
// makes a missing secret.
std::string invitationBytes(StandinServer& s, const std::string& id, const std::string& name,
                            const std::string& service, int allocation) {
  Json inv = Json::object();
  inv["network_id"] = id;
  inv["name"] = name;
  inv["service_identity"] = service;
  inv["allocation"] = allocation;
  inv["secret"] = secretOf(s, id);
  return inv.dump();
}

// What preview and join work with once the bytes have been checked. The secret is required in the
// bytes but is not carried along here.
struct Invitation {
  std::string networkId;
  std::string name;
  std::string service;
  std::int64_t allocation = 0;
};

// Only the stand-in's own invitation shape passes.
std::optional<Invitation> readInvitation(const Json& frame) {
  auto it = frame.find("data_b64");
  if (it == frame.end() || !it->is_string()) return std::nullopt;
  auto bytes = base64Decode(it->get<std::string>());
  // The limit applies to the decoded bytes and is checked before parsing, so oversized input never
  // reaches the JSON parser.
  if (!bytes || bytes->size() > kInvitationMaxBytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& m = *parsed;
  // A missing key, a value that is not a string and an empty string all count as absent, so the
  // check below needs one test per field.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    auto f = m.find(key);
    if (f == m.end() || !f->is_string() || f->get<std::string>().empty()) return std::nullopt;
    return f->get<std::string>();
  };
  auto id = text("network_id"), name = text("name"), service = text("service_identity"), secret = text("secret");
  auto alloc = m.find("allocation");
  // The allocation must be a JSON integer: 3 passes, while 3.5 or "3" makes the whole invitation
  // invalid. Keys beyond these five are ignored.
  if (!id || !name || !service || !secret || alloc == m.end() || !alloc->is_number_integer()) return std::nullopt;
  return Invitation{*id, *name, *service, alloc->get<std::int64_t>()};
}

// Every section and map these handlers touch exists before any row is held:
// adding a section moves the others.
void prepare(StandinServer& s) {
  currentService(s);
  mapIn(s, "allocations");
  mapIn(s, "secrets");
  orgList(s);
  networkRoster(s);
}

Json invalidInvitation() { return refusal("Invalid invitation", "invalid_invitation"); }

// The answer depends on the current state: once join has stored the invitation's service, the same
// invitation no longer counts as a change.
bool changesService(StandinServer& s, const Invitation& inv) { return inv.service != currentService(s); }

// A network without a recorded allocation counts as 1. Export puts that value in the invitation,
// and preview compares against it.
std::int64_t savedAllocation(StandinServer& s, const std::string& id) {
  Json& allocations = mapIn(s, "allocations");
  auto it = allocations.find(id);
  return it != allocations.end() && it->is_number_integer() ? it->get<std::int64_t>() : 1;
}

// A new keyset file, owner-only; its path.
std::string writeKeyset(StandinServer& s, const std::string& id) {
  const std::string dir = s.home() + "/networks";
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string path = dir + "/" + id + ".keyset";
  std::array<unsigned char, kKeysetBytes> key{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so the loop continues from where the last
  // call stopped. A result of zero or less throws before any file is written.
  while (filled < key.size()) {
    const ssize_t n = getrandom(key.data() + filled, key.size() - filled, 0);
    if (n <= 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(n);
  }
  GError* error = nullptr;
  // The consistent mode leaves either the old file or the complete new one after a crash, never a
  // mixture. The length is passed explicitly because random bytes can contain zeros, which would
  // otherwise end the data early.
  const gboolean ok = g_file_set_contents_full(path.c_str(), reinterpret_cast<const char*>(key.data()), key.size(),
                                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error);
  if (!ok) {
    // The message is copied before the error is freed, since it belongs to the error.
    const std::string what = error ? error->message : "could not write the keyset";
    if (error) g_error_free(error);
    throw std::runtime_error(what);
  }
  return path;
}

void addJoinedRosterEntry(StandinServer& s, const Invitation& inv) {
  Json& roster = networkRoster(s);
  Json& networks = roster["networks"];
  if (!networks.is_array()) networks = Json::array();
  // Earlier rows for this network go first, so joining the same network twice leaves one entry
  // rather than two.
  eraseRows(networks, "network_hash", inv.networkId);
  Json entry = Json::object();
  entry["network_hash"] = inv.networkId;
  entry["name"] = inv.name;
  entry["membership_state"] = "joined";
  entry["managed"] = false;
  networks.push_back(std::move(entry));
  roster["configured"] = true;
  roster["enabled"] = true;
}

// Unlike writeKeyset(), a failed write is not reported to the caller; the error is just freed.
void writeOwnerOnly(const std::string& path, const std::string& bytes) {
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    if (error) g_error_free(error);
  }
}

} // namespace

// Each handler calls prepare() before savedOrg(), because the row pointer has to survive the later
// look-ups of secrets, allocations and roster.
void registerInvitationHandlers(StandinServer& server) {
  server.registerHandler("export_network_invitation", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    auto id = r.frame.find("org_id");
    if (id == r.frame.end() || !id->is_string()) return refusal("Which network?", "invalid_request");
    Json* org = savedOrg(s, id->get<std::string>());
    if (!org) return refusal("This network is not saved on this device", "unknown_org");
    auto path = org->find("identity_file_path");
    // Being saved is not enough to export: a row without a keyset path gets its own refusal code,
    // distinct from an unknown network.
    if (path == org->end() || !path->is_string() || path->get<std::string>().empty()) {
      return refusal("This device has no keyset for this network", "no_keyset");
    }
    const std::string orgId = id->get<std::string>();
    // The service is the one this device uses now, as rows do not record one of their own. The
    // name comes from the saved row, not from the request.
    const std::string bytes = invitationBytes(s, orgId, org->value("display_name", ""), currentService(s),
                                              static_cast<int>(savedAllocation(s, orgId)));
    Json reply = event("network_invitation");
    reply["data_b64"] = base64Encode(bytes);
    return reply;
  });

  server.registerHandler("preview_network_invitation",
                         [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           prepare(s);
                           auto inv = readInvitation(r.frame);
                           if (!inv) return invalidInvitation();
                           Json* org = savedOrg(s, inv->networkId);
                           Json reply = event("network_invitation_preview");
                           reply["name"] = inv->name;
                           reply["network_id"] = inv->networkId;
                           reply["changes_service"] = changesService(s, *inv);
                           reply["service_identity"] = inv->service;
                           // This can be true just for a network that is already saved. With no
                           // allocation recorded, an invitation for 3 compares 1 with 3 and
                           // reports a change; for a new network it reports false.
                           reply["changes_allocation"] = org && savedAllocation(s, inv->networkId) != inv->allocation;
                           // Mirrors join, which leaves both flags of a saved row as they are.
                           // Missing flags count as 1, so a row with enabled 0 gives true and a
                           // row with neither flag gives false.
                           reply["keeps_sync_off"] =
                               org && (org->value("enabled", 1) != 1 || org->value("is_trusted", 1) != 1);
                           return reply;
                         });

  server.registerHandler("join_network_invitation", [](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    prepare(s);
    auto inv = readInvitation(r.frame);
    if (!inv) return invalidInvitation();
    auto accept = r.frame.find("accept_service_change");
    // Consent must be the JSON value true; a 1 or the text "true" counts as not accepted.
    const bool accepted = accept != r.frame.end() && accept->is_boolean() && accept->get<bool>();
    if (changesService(s, *inv) && !accepted) {
      return refusal("This invitation uses another contact service. Accept it to join.", "service_change_not_accepted");
    }
    // The service is stored after the consent check, so a refused join leaves the current service,
    // the saved networks and the roster unchanged.
    if (changesService(s, *inv)) section(s)["service_identity"] = inv->service;
    Json* org = savedOrg(s, inv->networkId);
    // A new network gets a full row. A saved one keeps its name and flags and gains a keyset only
    // if its path is missing or empty; the type is tested first because reading a non-string as
    // text would throw.
    if (!org) {
      Json row = Json::object();
      row["org_id"] = inv->networkId;
      row["display_name"] = inv->name;
      row["identity_file_path"] = writeKeyset(s, inv->networkId);
      row["enabled"] = 1;
      row["is_trusted"] = 1;
      // Milliseconds to whole seconds: 5,999 becomes 5.
      row["created_at"] = s.clock().wallMs() / 1000;
      orgList(s).push_back(std::move(row));
      org = &orgList(s).back();
    } else if (!org->value("identity_file_path", Json()).is_string() ||
               org->value("identity_file_path", "").empty()) {
      (*org)["identity_file_path"] = writeKeyset(s, inv->networkId);
    }
    // Overwrites an earlier value, so joining again with 3 turns a saved 1 into 3.
    mapIn(s, "allocations")[inv->networkId] = inv->allocation;
    addJoinedRosterEntry(s, *inv);
    selectSavedNetwork(s, inv->networkId);
    // Saved after the row, allocation, roster entry and selection are in place, so one save covers
    // them all.
    s.state().save();
    Json reply = event("org_created");
    reply["org_id"] = inv->networkId;
    reply["display_name"] = inv->name;
    return reply;
  });
}

// Must run after registerInvitationHandlers(), whose preview handler is wrapped below. The flags
// code_sent and seeded are separate: a home whose files were written but whose server stopped
// before the chat message gets the message scheduled again at the next start.
void seedInvitations(StandinServer& server) {
  prepare(server);
  const std::string bytes = invitationBytes(server, kHarbor.id, kHarbor.name, kHarbor.service, kHarbor.allocation);
  const std::string code = encodeInvitationCode(bytes);
  if (!section(server).value("code_sent", false)) {
    // Someone shares the code a little after the start, once per home.
    StandinServer* s = &server;
    // A server stopped before the code is shared (a back end restarted)
    // must not be reached by the timer: the token lives with its handlers.
    auto alive = std::make_shared<int>(0);
    // Fetched before the replacement is registered, so the wrapper forwards to the real handler
    // and not to itself.
    const StandinHandler preview = server.handlerOf("preview_network_invitation");
    server.registerHandler("preview_network_invitation",
                           [preview, alive](StandinServer& sv, const StandinRequest& r) -> std::optional<Json> {
                             return preview ? preview(sv, r) : std::nullopt;
                           });
    // The timer holds a weak reference; a shared one would keep the token alive and the expiry
    // test could never succeed.
    std::weak_ptr<int> life = alive;
    server.clock().schedule(kCodeInChatAfterMs, [s, code, life]() {
      // The token is tested first because the server pointer may be used only while it lives.
      if (life.expired() || section(*s).value("code_sent", false)) return;
      // Marked and saved before the message goes out, so a restart right afterwards does not share
      // the code a second time.
      section(*s)["code_sent"] = true;
      s->state().save();
      meshSay(*s, 0, "Join our harbor network so we all land in each other's contacts: " + code);
    });
  }
  if (section(server).value("seeded", false)) return;
  const std::string dir = server.home() + "/invitations";
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string file = invitationFileName(kHarbor.name);
  writeOwnerOnly(dir + "/" + file, bytes);
  // Cuts the extension's length off the end of the file name, so the code file shares its stem
  // with the invitation file.
  writeOwnerOnly(dir + "/" + file.substr(0, file.size() - std::string(kInvitationExtension).size()) + " code.txt",
                 code + "\n");
  section(server)["seeded"] = true;
  server.state().save();
}

} // namespace quarn::standin
