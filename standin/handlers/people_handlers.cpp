// The People tab's share of the simulated mesh: contacts that came from
// private networks' rosters (of a trusted network, an untrusted one, a
// disabled one, one only observed through a network, one of a network that
// is not saved), the odd ones a contact book collects (look-alike names,
// a contact added by hand and never heard, a contact without a path, one
// without a hop count, one the user renamed), saved networks and their
// roster memberships, and message requests that exercise every answer.
//
// It refines the mesh module's requests rather than copying them: each
// wrapper answers its own cases and hands the rest to the mesh's handler.
// Everything lives in the same state document as the mesh:
//   "contacts": "peers", "blocked", "quarantined" (shared with the mesh)
//   "orgs":     "orgs", "strict_mode"; "network": "roster" ("networks")
//   "people":   "seeded", "round", "vanished" (addresses once known)
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lib/utils/date_time.hpp"
#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kMinute = 60'000;
// Wait before each live round. schedule() arms the next wait only after a round has run, so at
// most one round per chain is pending.
constexpr std::int64_t kPeoplePeriodMs = 23'000;

// These ids join three places: the networks listed on a contact, the saved rows under "orgs" and
// the roster memberships. kOldHut has a saved row but no membership, and kUnsaved has neither, so
// a contact that lists it points at a network the client has no row for.
constexpr const char* kValley = "a1c4e7f20b3d4c5e8f9a0b1c2d3e4f50";  // trusted, enabled
constexpr const char* kRidge = "b2d5f8a31c4e5d6f9a0b1c2d3e4f5061";   // untrusted
constexpr const char* kOldHut = "c3e6a9b42d5f6e7a0b1c2d3e4f506172";  // trusted, disabled
constexpr const char* kStewards = "d4f7b0c53e6a7f8b1c2d3e4f50617283"; // owned
constexpr const char* kFormer = "e5a8c1d64f7b8a9c2d3e4f5061728394";   // left
constexpr const char* kUnsaved = "f6b9d2e7508c9bad3e4f506172839405";  // not saved here

// contactRow() leaves out the identity for this address alone, which is what makes block_peer
// answer "identity_unknown" for it.
constexpr const char* kHandAdded = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
// Has no row among the seeded contacts; it sits only in the "vanished" list, so adding it is
// answered with "address_not_known".
constexpr const char* kVanished = "9f8e7d6c5b4a39281706f5e4d3c2b1a0";
constexpr const char* kObserved = "1b2c3d4e5f60718293a4b5c6d7e8f90a";

// A missing key and a value that is not a string both read as "", so callers can compare the
// result or test empty() without checking types first.
std::string text(const Json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through untouched.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Once a non-blank character is found, the search from the end must find one too, so the length
// cannot wrap. For " ab " b is 1, the last hit is 2, and substr(1, 2) gives "ab".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Returns a reference into the state document, so changes through it are changes to the state,
// though they are written out only when the caller saves. An absent value, or one that is not an
// array, is replaced by an empty array.
Json& listAt(StandinServer& s, const char* section, const char* key) {
  Json& v = s.state().section(section)[key];
  if (!v.is_array()) v = Json::array();
  return v;
}

// The comparison is exact, so callers lower-case what the client sent. The pointer leads into the
// "peers" array: use it before anything is added to or removed from that list. With duplicate
// addresses the first row wins.
Json* peerRow(StandinServer& s, const std::string& destination) {
  for (Json& row : listAt(s, "contacts", "peers")) {
    if (row.is_object() && text(row, "destination_hash") == destination) return &row;
  }
  return nullptr;
}

// A refusal whose "error" is the code itself: the client maps codes to its
// own sentences.
Json coded(const char* code) {
  Json e = event("error");
  e["error"] = code;
  e["code"] = code;
  return e;
}

// One seeded contact in compact form. contacts() fills it by position, so adding or moving a field
// means changing the table rows as well; contactRow() turns the sentinel values into absent keys
// or nulls.
struct Contact {
  const char* destination;
  const char* name;
  // Decides only whether contact_sources says "network" or "manual". It is independent of the
  // networks list: the kObserved contact is network-sourced with an empty list, and one manual
  // contact still lists kValley.
  bool network;
  std::vector<std::string> networks;
  const char* observedVia; // nullptr: none
  int presence;
  std::int64_t heardAgoMs; // < 0: never heard live
  const char* interface;   // nullptr: none
  const char* interfaceType;
  int hops;                // < 0: unknown
  bool hasPath;
  int vendor;              // 2 verified, 1 protocol only, 0 neither
  const char* localName;   // nullptr: none
};

// A row's position feeds its identity hash through the index seed() passes along. Appending keeps
// the existing identities, while inserting in the middle shifts those of later rows in a newly
// seeded state.
std::vector<Contact> contacts() {
  return {
      {"2a3b4c5d6e7f80918273645546372819", "Mara Quist", true, {kValley}, nullptr, 2, kMinute, "RNode LoRa",
       "RNodeInterface", 2, true, 2, nullptr},
      {"3b4c5d6e7f8091827364554637281920", "Tomas Reyes", true, {kRidge}, nullptr, 0, 15 * kMinute,
       "Default Interface", "AutoInterface", 1, true, 1, nullptr},
      {"4c5d6e7f809182736455463728192031", "Ivo Brandt", true, {kOldHut}, nullptr, 0, 30 * 60 * kMinute,
       "Backbone Link", "TCPClientInterface", 3, true, 0, nullptr},
      {kObserved, "Sela Okoro", true, {}, kValley, 1, 3 * kMinute, "RNode LoRa", "RNodeInterface", 1, true, 1,
       nullptr},
      {"5d6e7f80918273645546372819203142", "Rui Campos", true, {kUnsaved}, nullptr, 0, 40 * kMinute,
       "Default Interface", "AutoInterface", 2, true, 0, nullptr},
      {"6e7f8091827364554637281920314253", "Base", true, {kValley}, nullptr, 2, kMinute, "RNode LoRa",
       "RNodeInterface", 1, true, 2, nullptr},
      {"7f809182736455463728192031425364", "Base", true, {kRidge}, nullptr, 1, 5 * kMinute, "RNode LoRa",
       "RNodeInterface", 2, true, 1, nullptr},
      {"8091827364554637281920314253647a", "base", false, {}, nullptr, 2, 2 * kMinute, "Default Interface",
       "AutoInterface", 1, true, 0, nullptr},
      {"91827364554637281920314253647a8b", "Noor Haddad", false, {kValley}, nullptr, 2, 4 * kMinute,
       "Default Interface", "AutoInterface", 1, true, 1, nullptr},
      {kHandAdded, "", false, {}, nullptr, 0, -1, nullptr, nullptr, -1, false, 0, "Cousin Lea"},
      {"a27364554637281920314253647a8b9c", "Pia Lund", false, {}, nullptr, 2, 2 * kMinute, "RNode LoRa",
       "RNodeInterface", -1, true, 1, nullptr},
      {"b364554637281920314253647a8b9cad", "Kofi Mensah", false, {}, nullptr, 0, 8 * kMinute, nullptr, nullptr, -1,
       false, 0, nullptr},
      {"c4554637281920314253647a8b9cadbe", "Joachim W.", false, {}, nullptr, 1, 6 * kMinute, "Default Interface",
       "AutoInterface", 1, true, 2, "Grandpa Jo"},
      // Heard a moment ago, yet no path to them is known.
      {"d5647382910a1b2c3d4e5f6a7b8c9d0e", "Wren Adler", false, {}, nullptr, 2, kMinute, "Default Interface",
       "AutoInterface", -1, false, 1, nullptr},
  };
}

Json contactRow(const Contact& c, std::int64_t now, int index) {
  Json row = Json::object();
  row["destination_hash"] = c.destination;
  // Wrapped in std::string so that the characters are compared and not the two pointers.
  if (std::string(c.destination) != kHandAdded) {
    char identity[40];
    // Thirty zero-padded digits plus two for the index make a 32-character hash: index 5 gives 26
    // zeros, then "51ab", then "05". The two-digit part stays that wide only up to index 255.
    std::snprintf(identity, sizeof identity, "%030x%02x", 0x51ab, index);
    row["identity_hash"] = identity;
  }
  row["display_name"] = c.name;
  // A contact never heard still gets a last_seen, set to the seeding time; the absence of
  // last_live_seen is what tells it apart.
  row["last_seen"] = isoAt(c.heardAgoMs < 0 ? now : now - c.heardAgoMs);
  if (c.heardAgoMs >= 0) row["last_live_seen"] = isoAt(now - c.heardAgoMs);
  row["presence"] = c.presence;
  if (c.interface) {
    row["via_interface"] = c.interface;
    row["via_interface_type"] = c.interfaceType;
  }
  // The key is present even when the count is unknown, then as null. has_path is set separately,
  // so a path without a hop count and the reverse can both be shown.
  row["hops"] = c.hops < 0 ? Json(nullptr) : Json(c.hops);
  row["has_path"] = c.hasPath;
  row["is_transport"] = false;
  row["is_contact"] = true;
  row["contact_sources"] = c.network ? Json::array({"network"}) : Json::array({"manual"});
  if (!c.networks.empty()) row["network_hashes"] = c.networks;
  if (c.observedVia) row["observed_via_org_hash"] = c.observedVia;
  // The levels build on each other: 2 writes both keys, 1 writes only the protocol version, 0
  // writes neither.
  if (c.vendor == 2) row["vendor_verified"] = 1;
  if (c.vendor >= 1) row["quarn_proto_version"] = 2;
  row["gps_share_mode"] = "off";
  // Follows from never having been heard, not from contact_sources, so a contact with the source
  // "manual" can still have false here.
  row["manually_added"] = c.heardAgoMs < 0;
  row["contact_hidden"] = false;
  if (c.localName) row["local_name"] = c.localName;
  return row;
}

// The flags are stored as the integers 1 and 0, not as booleans, and createdAt is in seconds,
// unlike the milliseconds used for contacts.
Json orgRow(const char* id, const char* name, bool enabled, bool trusted, std::int64_t createdAt) {
  Json o = Json::object();
  o["org_id"] = id;
  o["display_name"] = name;
  o["identity_file_path"] = nullptr;
  o["enabled"] = enabled ? 1 : 0;
  o["is_trusted"] = trusted ? 1 : 0;
  o["created_at"] = createdAt;
  return o;
}

Json membership(const char* hash, const char* state) {
  Json m = Json::object();
  m["network_hash"] = hash;
  m["membership_state"] = state;
  return m;
}

// nowSecs is the time this request arrived, so callers subtract its age first. The message id is
// random and differs with each seeding. _identity_hash is what addContact() searches to recognise
// a sender who has no contact row.
Json request(std::int64_t nowSecs, const char* source, const char* identity, const char* text, const char* reason,
             bool verified) {
  Json row = Json::object();
  row["message_id"] = randomHex(16);
  row["source_hash"] = source;
  row["received_at"] = nowSecs;
  row["reason"] = reason;
  row["preview_text"] = text;
  row["signature_validated"] = verified;
  row["_identity_hash"] = identity;
  row["_content"] = text;
  return row;
}

// Fills the state document once; the "seeded" flag is stored with the data, so a later call
// returns at once and keeps what the user has changed. Contacts, networks and roster are added
// only where they are not there already.
void seed(StandinServer& s) {
  Json& people = s.state().section("people");
  if (people.value("seeded", false)) return;
  const std::int64_t now = s.clock().wallMs();

  Json& peers = listAt(s, "contacts", "peers");
  int index = 0;
  for (const Contact& c : contacts()) {
    if (!peerRow(s, c.destination)) peers.push_back(contactRow(c, now, index));
    // Counts skipped contacts too, so an identity depends on the position in the table and not on
    // which rows were already present.
    ++index;
  }

  Json& orgs = listAt(s, "orgs", "orgs");
  // The saved networks go in as a set, and only into an empty list, so networks already there are
  // left alone.
  if (orgs.empty()) {
    // Rows carry seconds, hence the division; 90 * 86'400 is 7,776,000 seconds, or 90 days back.
    const std::int64_t t = now / 1000;
    orgs.push_back(orgRow(kValley, "Valley Rescue", true, true, t - 90 * 86'400));
    orgs.push_back(orgRow(kRidge, "Ridge Radio Club", true, false, t - 60 * 86'400));
    orgs.push_back(orgRow(kOldHut, "Old Hut Network", false, true, t - 400 * 86'400));
    orgs.push_back(orgRow(kStewards, "Trail Stewards", true, true, t - 20 * 86'400));
    orgs.push_back(orgRow(kFormer, "Former Crew", true, false, t - 200 * 86'400));
  }
  Json& roster = s.state().section("network")["roster"];
  if (!roster.is_object()) roster = Json::object();
  if (!roster.contains("networks")) {
    roster["networks"] = Json::array({membership(kValley, "joined"), membership(kRidge, "joined"),
                                      membership(kStewards, "owned"), membership(kFormer, "left")});
  }

  // Requests that take every path of the screen: an unverified signature,
  // an odd reason, one whose sender is blocked, one held for a group.
  Json& held = listAt(s, "contacts", "quarantined");
  const std::int64_t secs = now / 1000;
  held.push_back(request(secs - 40 * 60, "d5647382910a1b2c3d4e5f6071829304", "e5314a3e4bd7d81766b7f4ee438c3b2b",
                         "Free airtime vouchers, reply now!", "untrusted_source", false));
  held.push_back(request(secs - 3 * 3600, "f6758493a21b2c3d4e5f607182930415", "06aac4d2e47ec786d37686030a545087",
                         "Relay operator here: your node is rebroadcasting too often.", "rate_limited", true));
  Json groupHeld = request(secs - 26 * 3600, "17869504b32c3d4e5f60718293041526", "27cc69200ba660394e1d29a3c9d4e580",
                           "Group: meet at the ford at noon", "untrusted_source", true);
  // Read by the accept_from_quarantine wrapper, which then answers by itself and leaves this row
  // in the list.
  groupHeld["_row_kept"] = true;
  held.push_back(std::move(groupHeld));
  // The request and the blocked row below share both source and identity, so isBlocked() matches
  // on either one, and trusting this sender is refused with "peer_blocked".
  const char* blockedSource = "38970615c43d4e5f6071829304152637";
  held.push_back(request(secs - 90, blockedSource, "48970615c43d4e5f6071829304152638",
                         "Why did you block me?", "unknown_source", true));
  Json& blocked = listAt(s, "contacts", "blocked");
  Json b = Json::object();
  b["identity_hash"] = "48970615c43d4e5f6071829304152638";
  b["source_hash"] = blockedSource;
  b["display_name"] = "Pushy Pete";
  b["until"] = secs + 7 * 86'400;
  blocked.push_back(std::move(b));

  people["vanished"] = Json::array({kVanished});
  people["seeded"] = true;
  people["round"] = 0;
  s.state().save();
}

// Network contacts keep being heard, and now and then a network vouches
// for a contact it was observed through.
void round(StandinServer& s) {
  // The counter lives in the state, so the alternation carries on from a saved document. It moves
  // on even when neither contact exists any more.
  Json& people = s.state().section("people");
  const std::int64_t r = people.value("round", std::int64_t{0});
  people["round"] = r + 1;
  const std::int64_t now = s.clock().wallMs();
  if (Json* mara = peerRow(s, "2a3b4c5d6e7f80918273645546372819")) {
    (*mara)["last_live_seen"] = isoAt(now);
    (*mara)["last_seen"] = isoAt(now);
  }
  if (Json* sela = peerRow(s, kObserved)) {
    // Even rounds name kRidge, odd ones kValley. The contact is seeded with kValley and the
    // counter starts at 0, so the first round already brings a visible change.
    const char* org = r % 2 == 0 ? kRidge : kValley;
    (*sela)["observed_via_org_hash"] = org;
    Json e = event("peer_org_verified");
    e["destination_hash"] = kObserved;
    e["org_hash"] = org;
    s.pushEvent(std::move(e));
  }
  s.state().save();
}

// Timers hold the server only while its handlers (which own the token)
// are alive.
using Life = std::weak_ptr<int>;

// Maps a server to the token its handlers hold. The entries are weak, so the map itself keeps no
// token alive; startLivePeople() looks up here whether the handlers are registered.
std::map<const StandinServer*, Life>& lives() {
  static std::map<const StandinServer*, Life> map;
  return map;
}

// The life check comes when the timer fires and before the step runs, because steps hold the
// server by reference. Once the token is gone, the step is dropped without touching the server.
void later(StandinServer& s, Life life, std::int64_t ms, std::function<void()> step) {
  s.clock().schedule(ms, [life, step = std::move(step)]() {
    if (life.expired()) return;
    guarded("standin people", step);
  });
}

// Each step runs one round and then arms the next, so rounds do not overlap. The chain ends when
// the token expires, since later() then skips the step that would arm it again.
void schedule(StandinServer& s, Life life) {
  later(s, life, kPeoplePeriodMs, [&s, life]() {
    round(s);
    schedule(s, life);
  });
}

// Looks at both hashes of a blocked row, so callers may pass either an identity or an address.
bool isBlocked(StandinServer& s, const std::string& hash) {
  for (const Json& b : listAt(s, "contacts", "blocked")) {
    if (text(b, "identity_hash") == hash || text(b, "source_hash") == hash) return true;
  }
  return false;
}

// The order of the checks decides the answer: own address, blocked, vanished, known address, known
// identity, and last a stranger who gets a new row. Only 32-character input is judged here; other
// lengths go to the mesh's handler.
std::optional<Json> addContact(StandinServer& s, const StandinRequest& r, const StandinHandler& mesh) {
  std::string hash = lower(trim(text(r.frame, "identity_hash")));
  // An address may be pasted in angle brackets: 34 characters, of which the 32 from position 1 are
  // kept.
  if (hash.size() == 34 && hash.front() == '<' && hash.back() == '>') hash = hash.substr(1, 32);
  const bool confirm = r.frame.value("confirm_address", false) == true;
  const Json& me = s.state().section("identity");
  // Without a mesh handler every add ends here with "add_failed", so the call to mesh further down
  // can rely on it being set.
  if (hash.size() != 32 || !mesh) return mesh ? mesh(s, r) : std::optional<Json>(coded("add_failed"));
  if (hash == text(me, "identity_hash") || hash == text(me, "destination_hash")) return coded("cannot_add_self");
  if (isBlocked(s, hash)) return coded("peer_blocked");
  for (const Json& v : listAt(s, "people", "vanished")) {
    if (v.is_string() && v.get<std::string>() == hash) return coded("address_not_known");
  }
  // A known address (not an identity): the user confirms it first.
  if (Json* row = peerRow(s, hash)) {
    // The unconfirmed request changes nothing; the client sends it again with confirm_address set
    // to true, and only then is the row altered.
    if (!confirm) {
      Json reply = event("contact_address_confirmation_required");
      reply["identity_hash"] = hash;
      return reply;
    }
    (*row)["is_contact"] = true;
    (*row)["contact_hidden"] = false;
    (*row)["contact_sources"] = Json::array({"manual"});
    // The name the user typed goes into local_name, leaving the contact's own display_name as it
    // was. A blank name keeps an earlier local_name.
    const std::string name = trim(text(r.frame, "display_name"));
    if (!name.empty()) (*row)["local_name"] = name;
    // Adding someone approves them.
    trustSource(listAt(s, "contacts", "trusted"), hash, s.clock().wallMs());
    s.state().save();
    Json reply = event("contact_added");
    reply["destination_hash"] = hash;
    return reply;
  }
  // An identity counts as known if it belongs to a contact row or to the sender of a held request.
  // Rows without an identity read as "" and cannot match a 32-character hash.
  bool known = false;
  for (const Json& p : listAt(s, "contacts", "peers")) known = known || text(p, "identity_hash") == hash;
  for (const Json& q : listAt(s, "contacts", "quarantined")) known = known || text(q, "_identity_hash") == hash;
  if (known) return mesh(s, r);
  // Nobody announced this identity yet: kept as added by hand.
  Json row = Json::object();
  // Only the identity is known, so an address is made up, and the reply tells the client which.
  // Adding the same identity again finds this row by its identity_hash and goes to the mesh's
  // handler.
  row["destination_hash"] = randomHex(16);
  row["identity_hash"] = hash;
  row["display_name"] = "";
  row["last_seen"] = isoAt(s.clock().wallMs());
  row["has_path"] = false;
  row["manually_added"] = true;
  row["is_contact"] = true;
  row["contact_hidden"] = false;
  row["contact_sources"] = Json::array({"manual"});
  const std::string name = trim(text(r.frame, "display_name"));
  if (!name.empty()) row["local_name"] = name;
  Json reply = event("contact_added");
  reply["destination_hash"] = row["destination_hash"];
  // The reply and the trust entry take the address from the row before push_back moves it away;
  // after the move it must not be read.
  trustSource(listAt(s, "contacts", "trusted"), text(row, "destination_hash"), s.clock().wallMs());
  listAt(s, "contacts", "peers").push_back(std::move(row));
  s.state().save();
  return reply;
}

} // namespace

// Must run after the mesh has registered its handlers, because each wrapper captures the handler
// it finds at that moment. It also creates the token that live timers depend on, so it has to come
// before startLivePeople().
void registerPeopleHandlers(StandinServer& server) {
  auto token = std::make_shared<int>(0);
  // Clears out servers whose handlers are gone; the assignment below then replaces any entry left
  // under the same address.
  std::erase_if(lives(), [](const auto& entry) { return entry.second.expired(); });
  lives()[&server] = token;

  const StandinHandler meshAdd = server.handlerOf("add_contact");
  // The token is captured though the body does not use it: this handler owns it, while the map and
  // the timers hold it weakly. Dropping the capture would let the token expire at the end of
  // registration, and no live round would start.
  server.registerHandler("add_contact", [meshAdd, token](StandinServer& s, const StandinRequest& r) {
    return addContact(s, r, meshAdd);
  });

  // A contact whose identity the mesh never heard cannot be blocked yet.
  const StandinHandler meshBlock = server.handlerOf("block_peer");
  server.registerHandler("block_peer", [meshBlock](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    const Json* row = peerRow(s, lower(text(r.frame, "source_hash")));
    // An address without any row is not refused here but passed on to the mesh's handler.
    if (row && text(*row, "identity_hash").empty()) return coded("identity_unknown");
    return meshBlock ? meshBlock(s, r) : std::optional<Json>(coded("block_failed"));
  });

  // Trusting a blocked sender is refused; a group's message stays held.
  const StandinHandler meshAccept = server.handlerOf("accept_from_quarantine");
  server.registerHandler("accept_from_quarantine",
                         [meshAccept](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
                           const std::string id = text(r.frame, "message_id");
                           for (const Json& q : listAt(s, "contacts", "quarantined")) {
                             if (text(q, "message_id") != id) continue;
                             // Checked before the kept-row case, so a blocked sender is refused
                             // even for a group's message. Any other trust_target skips this
                             // check.
                             if (text(r.frame, "trust_target") == "sender" && isBlocked(s, text(q, "source_hash"))) {
                               return coded("peer_blocked");
                             }
                             // The list is not changed, so accepting the same message again gives
                             // the same answer. Ordinary messages and unknown ids fall out of the
                             // loop to the mesh's handler.
                             if (q.value("_row_kept", false)) {
                               Json reply = event("quarantine_accepted");
                               reply["message_id"] = id;
                               reply["row_kept"] = true;
                               return reply;
                             }
                           }
                           return meshAccept ? meshAccept(s, r) : std::optional<Json>(coded("failed"));
                         });

  // Hiding a network contact keeps it out of later roster syncs too.
  const StandinHandler meshRemove = server.handlerOf("remove_contact");
  server.registerHandler("remove_contact", [meshRemove](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    // The mesh's handler goes first, and the row is looked up only afterwards, since a pointer
    // taken earlier might not survive its changes to the list. Hiding follows only a
    // "contact_removed" reply, so a failed removal leaves the contact visible.
    std::optional<Json> reply = meshRemove ? meshRemove(s, r) : std::optional<Json>(coded("unknown_peer"));
    Json* row = peerRow(s, lower(text(r.frame, "destination_hash")));
    if (row && reply && text(*reply, "event") == "contact_removed") {
      const Json sources = row->value("contact_sources", Json::array());
      if (std::find(sources.begin(), sources.end(), Json("network")) != sources.end()) {
        (*row)["contact_hidden"] = true;
        s.state().save();
      }
    }
    return reply;
  });

}

// Fills in the data without starting timers or wrapping authenticate.
void seedPeople(StandinServer& server) { seed(server); }

// Seeds in any case, but goes live only if registerPeopleHandlers() has run for this server and
// its token still exists. Call it once per server: a second call would start a second chain of
// rounds and wrap authenticate again.
void startLivePeople(StandinServer& server) {
  seed(server);
  auto it = lives().find(&server);
  if (it == lives().end() || it->second.expired()) return;
  const Life life = it->second;
  schedule(server, life);

  // The device's identity is reported once the client is in (only on a
  // live mesh: in-process tests count the events they receive).
  const StandinHandler auth = server.handlerOf("authenticate");
  server.registerHandler("authenticate", [auth, life](StandinServer& s, const StandinRequest& r) -> std::optional<Json> {
    std::optional<Json> reply = auth ? auth(s, r) : std::nullopt;
    if (reply && text(*reply, "event") == "authenticated") {
      const std::string device = text(s.state().section("identity"), "identity_hash");
      if (!device.empty()) {
        // The delay lets the "authenticated" reply be returned before the event is pushed. The
        // hash is captured by value because the local is gone by the time the timer fires.
        later(s, life, 50, [&s, device]() {
          Json e = event("device_identity_ready");
          e["device_hash"] = device;
          s.pushEvent(std::move(e));
        });
      }
    }
    return reply;
  });
}

} // namespace quarn::standin
