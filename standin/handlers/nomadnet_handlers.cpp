// The simulated NomadNet: six nodes heard on three connections, serving
// Micron pages and files. Opening a page goes through the phases a real
// node would (finding, connecting, sending, waiting, receiving) on the
// server's clock; one node is slow until the user keeps waiting, one never
// answers, one is unreachable and stands in with the copy saved last time.
// The board keeps what is posted to it and the members page wants the user
// to identify first. Everything lives in the state document's "nomadnet"
// section and survives a restart:
//   "nodes" (one row per node: "node", "name", "connection", "hops",
//   "last_seen", "opened_at", "_forgotten", "_announced"), "blocked",
//   "unlisted" (connection names), "identified" (node → bool), "saved"
//   (at most 50 copies: "node", "path", "micron", "saved_at"), "board".
#include <glib.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/nomadnet_pages.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::size_t kMaxSaved = 50;
// That is 262144 bytes. A larger page is still delivered, but no copy is kept.
constexpr std::size_t kMaxSavedBytes = 256 * 1024;
constexpr std::size_t kMaxBoard = 20;
// Announcements take turns among five nodes, so each of them is heard again every 5 × 45 = 225 s.
constexpr std::int64_t kAnnouncePeriodMs = 45'000;
constexpr std::int64_t kLateNodeMs = 60'000;

// Picks the timeline a request follows in openPage. Three of the values share the default one;
// prompt also marks the node whose members page needs identification.
enum class Behaviour { prompt, grid, slow, silent, unreachable, late };

struct NodeSeed {
  const char* hash;
  const char* name;
  const char* connection;
  int hops;
  Behaviour behaviour;
};

// The order matters. seed() takes index 4 as the unreachable node, goLive() takes index 5 as the
// late one, and the announcement rounds cover indexes 0 to 4.
constexpr std::array<NodeSeed, 6> kNodes = {{
    {"4f1c9a7be2d3405f8a61b7c2d9e0f312", "Harbour Commons", "Default Interface", 1, Behaviour::prompt},
    {"9b27e0c4d1a8436fb5e2c7d8a9f01b24", "Grid Gazette", "RNode LoRa", 2, Behaviour::grid},
    {"c3d8a1f0e9b2475c86d4a0b1c2e3f456", "Slow Library", "Backbone Link", 3, Behaviour::slow},
    {"e7a2b9c0d4f1468e9a3b5c6d7e8f9012", "Quiet Beacon", "RNode LoRa", 4, Behaviour::silent},
    {"15b4c7d0e3f2498a8b1c2d3e4f5a6b7c", "Far Valley", "Backbone Link", 5, Behaviour::unreachable},
    {"a0b1c2d3e4f5461788990aabbccddeef", "Late Lantern", "Default Interface", 2, Behaviour::late},
}};

// Simulated people (the mesh's): a trusted contact and a stranger.
constexpr const char* kTrustedPerson = "c34b397e3bc6e7ee6ba5feba373b04da";
constexpr const char* kStranger = "b49e3be926194e3e8c600303d507c17b";

// A 4×4 picture, a PNG a viewer can open.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAKklEQVR4nGNgYPj/n4GB4T8Dw38GBob/DAwM/xkYGP4z"
    "MDD8Z2Bg+M8AAP4vD/HBn0TNAAAAAElFTkSuQmCC";

// A missing key and a value that is not a string both give an empty string, so handlers need just
// one check for absent and unusable input.
std::string textOf(const Json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null means the hash is not one of the simulated nodes; the pointer otherwise refers to the
// constant table and stays valid.
const NodeSeed* seedOf(const std::string& hash) {
  for (const auto& n : kNodes) {
    if (hash == n.hash) return &n;
  }
  return nullptr;
}

std::string base64(const std::string& bytes) {
  gchar* enc = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  // Copied into a string so that the buffer GLib allocated can be freed before returning.
  std::string out(enc);
  g_free(enc);
  return out;
}

std::string unbase64(const char* text) {
  gsize len = 0;
  guchar* dec = g_base64_decode(text, &len);
  // Built from pointer and length, because decoded file data can contain zero bytes that would end
  // a C string early.
  std::string out(reinterpret_cast<const char*>(dec), len);
  g_free(dec);
  return out;
}

// One page request in flight on a node.
struct Load {
  // A full copy, since the reply is sent long after the handler has returned.
  StandinRequest request;
  std::uint64_t id = 0;
  bool kept = false; // the user asked to keep waiting
};

// Has to be created through std::make_shared, because on() and later() take pointers to the object
// itself. Work in flight is held in loads_, and what must survive a restart goes into the state
// document.
class NomadSim : public std::enable_shared_from_this<NomadSim> {
public:
  explicit NomadSim(StandinServer& s) : s_(s) {}
  void registerAll();
  void seed();
  void goLive();

private:
  StandinServer& s_;
  // Keyed by node, so a node has at most one request in flight, whatever the path.
  std::map<std::string, Load> loads_;
  // Raised before use, so the first request gets 1 and no two requests of this simulation share a
  // number.
  std::uint64_t nextLoad_ = 0;

  // Every key exists before anyone holds a reference into the section: the
  // document keeps keys in a vector, so adding one moves the others.
  Json& sec() {
    // Repairs the section on each access, so the code below can rely on the type of each list even
    // with an old or partial document.
    Json& s = s_.state().section("nomadnet");
    for (const char* key : {"nodes", "blocked", "unlisted", "saved", "board"}) {
      if (!s.contains(key) || !s[key].is_array()) s[key] = Json::array();
    }
    if (!s.contains("identified") || !s["identified"].is_object()) s["identified"] = Json::object();
    if (!s.contains("seeded")) s["seeded"] = false;
    return s;
  }
  Json& list(const char* key) { return sec()[key]; }
  Json& nodes() { return list("nodes"); }
  // The pointer refers to an element of the stored array and is good until rows are added or
  // removed.
  Json* nodeRow(const std::string& hash) {
    for (Json& n : nodes()) {
      if (textOf(n, "node") == hash) return &n;
    }
    return nullptr;
  }
  bool blocked(const std::string& hash) {
    const Json& b = list("blocked");
    return std::find(b.begin(), b.end(), Json(hash)) != b.end();
  }
  bool identified(const std::string& hash) {
    // A node the user never decided about counts as not identified.
    return sec()["identified"].value(hash, false);
  }
  double nowSecs() { return static_cast<double>(s_.clock().wallMs()) / 1000.0; }
  void later(std::int64_t ms, std::function<void(NomadSim&)> step) {
    // Steps hold a weak pointer, so one that comes due after the simulation is gone does nothing.
    std::weak_ptr<NomadSim> weak = weak_from_this();
    s_.clock().schedule(ms, [weak, step = std::move(step)]() {
      if (auto self = weak.lock()) guarded("standin nomadnet", [&]() { step(*self); });
    });
  }
  void on(const char* action, std::optional<Json> (NomadSim::*fn)(const StandinRequest&)) {
    // The server owns the simulation through its handlers.
    auto self = shared_from_this();
    s_.registerHandler(action, [self, fn](StandinServer&, const StandinRequest& r) -> std::optional<Json> {
      return ((*self).*fn)(r);
    });
  }

  void announce(const std::string& hash);
  void status(const std::string& node, const std::string& path, const char* phase, std::optional<double> progress,
              std::optional<double> answerIn);
  // The number matters as well as the node. If request 1 is cancelled and the node is opened again
  // as request 2, the steps left over from request 1 find a different number and stop.
  bool stillLoading(const std::string& node, std::uint64_t id) {
    auto it = loads_.find(node);
    return it != loads_.end() && it->second.id == id;
  }
  void finish(const std::string& node, Json body);
  const Json* savedCopy(const std::string& node, const std::string& path);
  void keepCopy(const std::string& node, const std::string& path, const std::string& micron);
  Json pageReply(const std::string& node, const std::string& path, const std::string& micron);
  std::optional<Json> answerFor(const std::string& node, const std::string& path, const Json& fields, bool file);

  std::optional<Json> listNodes(const StandinRequest& r);
  std::optional<Json> openPage(const StandinRequest& r);
  std::optional<Json> cancel(const StandinRequest& r);
  std::optional<Json> keepWaiting(const StandinRequest& r);
  std::optional<Json> setIdentify(const StandinRequest& r);
  std::optional<Json> blockNode(const StandinRequest& r);
  std::optional<Json> blockedNodes(const StandinRequest& r);
  std::optional<Json> forgetNode(const StandinRequest& r);
  std::optional<Json> setListing(const StandinRequest& r);
  std::optional<Json> messageTrust(const StandinRequest& r);
};

// ---------------------------------------------------------------- nodes

void NomadSim::seed() {
  // The flag is saved with the state, so a restart keeps the user's blocked, forgotten and opened
  // nodes instead of adding the rows again.
  if (sec().value("seeded", false)) return;
  const double now = nowSecs();
  int i = 0;
  for (const auto& n : kNodes) {
    Json row = Json::object();
    row["node"] = n.hash;
    row["name"] = n.name;
    row["connection"] = n.connection;
    row["hops"] = n.hops;
    // Staggered by a minute: the first node was last heard 60 s ago and the sixth 360 s ago.
    row["last_seen"] = now - 60.0 * (i + 1);
    // The late node has a row from the start, but listNodes leaves it out until it is announced or
    // opened.
    row["_announced"] = n.behaviour != Behaviour::late;
    nodes().push_back(std::move(row));
    ++i;
  }
  // The unreachable node was read once before, so its copy can stand in.
  keepCopy(kNodes[4].hash, "/page/index.mu", nomadPageText(kNodes[4].hash, kNodes[4].name, "/page/index.mu", Json::object(), Json::array()).value_or(""));
  // keepCopy adds to the end and stamps the present time, so the last element is the copy just
  // made. It is dated back by 10800 s, which makes it three hours old.
  list("saved").back()["saved_at"] = now - 3 * 3600;
  sec()["seeded"] = true;
  s_.state().save();
}

// Being heard brings a forgotten node back into the list. A blocked node has its times updated
// too, but the client gets no event for it.
void NomadSim::announce(const std::string& hash) {
  Json* row = nodeRow(hash);
  if (!row) return;
  (*row)["last_seen"] = nowSecs();
  (*row)["_announced"] = true;
  row->erase("_forgotten");
  s_.state().save();
  if (blocked(hash)) return;
  Json e = event("nomadnet_node_discovered");
  e["node"] = hash;
  e["name"] = textOf(*row, "name");
  s_.pushEvent(std::move(e));
}

// Each call starts its own chain of announcements, so it is meant to be called once per
// simulation. Seeding first is harmless when it was already done, and the announcements need the
// rows.
void NomadSim::goLive() {
  seed();
  later(kLateNodeMs, [](NomadSim& sim) { sim.announce(kNodes[5].hash); });
  // Heard nodes announce again now and then, one at a time.
  struct Rounds {
    // A named static function, because each round has to schedule the next one. Just one round is
    // pending at a time: index 0 at 45 s, index 1 at 90 s, and index 0 again at 270 s.
    static void next(NomadSim& sim, std::size_t k) {
      sim.announce(kNodes[k % 5].hash);
      sim.later(kAnnouncePeriodMs, [k](NomadSim& s) { next(s, k + 1); });
    }
  };
  later(kAnnouncePeriodMs, [](NomadSim& sim) { Rounds::next(sim, 0); });
}

std::optional<Json> NomadSim::listNodes(const StandinRequest&) {
  // Nodes are counted per connection before the unlisted ones are skipped, so a connection the
  // user has hidden still shows how many nodes it has.
  const Json& unlisted = list("unlisted");
  auto isUnlisted = [&](const std::string& c) { return std::find(unlisted.begin(), unlisted.end(), Json(c)) != unlisted.end(); };
  Json out = Json::array();
  std::map<std::string, int> perConnection;
  for (const Json& n : nodes()) {
    const std::string hash = textOf(n, "node");
    if (blocked(hash) || n.value("_forgotten", false) || !n.value("_announced", false)) continue;
    const std::string conn = textOf(n, "connection");
    ++perConnection[conn];
    // A node the user has opened stays visible even when its connection is unlisted.
    if (isUnlisted(conn) && !n.contains("opened_at")) continue;
    Json row = Json::object();
    for (auto it = n.begin(); it != n.end(); ++it) {
      // Keys that start with an underscore are bookkeeping and stay out of the answer, as does the
      // connection name.
      if (it.key().rfind('_', 0) != 0 && it.key() != "connection") row[it.key()] = *it;
    }
    out.push_back(std::move(row));
  }
  Json conns = Json::array();
  // Written out so that the three connections appear in a fixed order even when no node is counted
  // on them; the map lookup then gives 0.
  for (const char* name : {"Default Interface", "RNode LoRa", "Backbone Link"}) {
    Json c = Json::object();
    c["name"] = name;
    c["nodes"] = perConnection[name];
    c["listed"] = !isUnlisted(name);
    conns.push_back(std::move(c));
  }
  Json reply = event("nomadnet_nodes");
  reply["nodes"] = std::move(out);
  reply["connections"] = std::move(conns);
  reply["blocked"] = list("blocked").size();
  return reply;
}

std::optional<Json> NomadSim::forgetNode(const StandinRequest& r) {
  // The row is marked instead of deleted, so the node can return when it is announced or opened.
  // Dropping opened_at also ends its exemption from an unlisted connection.
  Json* row = nodeRow(textOf(r.frame, "node"));
  if (!row) return refusal("Unknown node", "not_found");
  (*row)["_forgotten"] = true;
  row->erase("opened_at");
  s_.state().save();
  return event("nomadnet_node_forgotten");
}

std::optional<Json> NomadSim::setListing(const StandinRequest& r) {
  const std::string conn = textOf(r.frame, "connection");
  auto listed = r.frame.find("listed");
  if (conn.empty() || listed == r.frame.end() || !listed->is_boolean()) {
    return refusal("connection and listed are required", "invalid_request");
  }
  Json& unlisted = list("unlisted");
  // Removing the name first, whatever the new setting, means that unlisting twice leaves one
  // entry.
  unlisted.erase(std::remove(unlisted.begin(), unlisted.end(), Json(conn)), unlisted.end());
  if (!listed->get<bool>()) unlisted.push_back(conn);
  s_.state().save();
  return event("nomadnet_listing_set");
}

std::optional<Json> NomadSim::blockNode(const StandinRequest& r) {
  const std::string node = textOf(r.frame, "node");
  auto on = r.frame.find("blocked");
  // Node hashes are 32 characters long; the length is checked, the characters are not.
  if (node.size() != 32 || on == r.frame.end() || !on->is_boolean()) {
    return refusal("node and blocked are required", "invalid_request");
  }
  Json& b = list("blocked");
  b.erase(std::remove(b.begin(), b.end(), Json(node)), b.end());
  if (on->get<bool>()) {
    b.push_back(node);
    // Blocking also throws away the saved pages of the node and the mark that the user opened it,
    // so unblocking does not bring those back.
    eraseRows(list("saved"), "node", node);
    if (Json* row = nodeRow(node)) row->erase("opened_at");
  } else if (Json* row = nodeRow(node)) {
    // Unblocked, a node shows again once it is heard.
    (*row)["_forgotten"] = true;
  }
  s_.state().save();
  Json reply = event("nomadnet_node_blocked");
  reply["node"] = node;
  reply["blocked"] = on->get<bool>();
  return reply;
}

std::optional<Json> NomadSim::blockedNodes(const StandinRequest&) {
  Json rows = Json::array();
  for (const Json& hash : list("blocked")) {
    Json row = Json::object();
    row["node"] = hash;
    // A blocked hash that is not in the table is still listed, without a name.
    if (const NodeSeed* n = seedOf(hash.get<std::string>())) row["name"] = n->name;
    rows.push_back(std::move(row));
  }
  Json reply = event("nomadnet_blocked_nodes");
  reply["nodes"] = std::move(rows);
  return reply;
}

std::optional<Json> NomadSim::setIdentify(const StandinRequest& r) {
  const std::string node = textOf(r.frame, "node");
  auto allow = r.frame.find("allow");
  if (node.empty() || allow == r.frame.end() || !allow->is_boolean()) {
    return refusal("node and allow are required", "invalid_request");
  }
  // A refusal is stored as false and not removed. answerFor reads this value for the members page,
  // and page and file replies report it as identify_consent.
  sec()["identified"][node] = allow->get<bool>();
  s_.state().save();
  Json reply = event("nomadnet_identify_set");
  reply["node"] = node;
  reply["allow"] = allow->get<bool>();
  return reply;
}

// How the client's checks would treat a reply from this address: contacts
// and trusted senders come straight in, blocked ones and everyone under
// strict mode are dropped, the rest wait as message requests.
std::optional<Json> NomadSim::messageTrust(const StandinRequest& r) {
  const std::string hash = textOf(r.frame, "destination_hash");
  if (hash.size() != 32) return refusal("destination_hash is required", "invalid_request");
  Json& contacts = s_.state().section("contacts");
  // Returns a copy, or an empty array when the key is missing, so the loops below work on a
  // contacts section with nothing in it.
  auto rows = [&](const char* key) { return contacts.contains(key) && contacts[key].is_array() ? contacts[key] : Json::array(); };
  bool isBlocked = false;
  for (const Json& b : rows("blocked")) isBlocked = isBlocked || textOf(b, "source_hash") == hash;
  bool known = false;
  // Being a known peer is not enough; the entry must be marked as a contact.
  for (const Json& p : rows("peers")) known = known || (textOf(p, "destination_hash") == hash && p.value("is_contact", false));
  for (const Json& t : rows("trusted")) known = known || textOf(t, "source_hash") == hash;
  Json& orgs = s_.state().section("orgs");
  const bool strict = orgs.value("strict_mode", false);
  Json reply = event("message_trust");
  reply["destination_hash"] = hash;
  // A block outranks everything: a contact who is also blocked gives "drop". A contact still gives
  // "deliver" under strict mode, where an unknown sender gives "drop" instead of "quarantine".
  reply["decision"] = isBlocked ? "drop" : known ? "deliver" : strict ? "drop" : "quarantine";
  reply["blocked"] = isBlocked;
  return reply;
}

// ---------------------------------------------------------------- pages and files

Json errorCode(const char* code) {
  // Puts the code itself in "error". Requests with missing or unusable fields go through refusal()
  // instead, with a sentence and a code.
  Json e = event("error");
  e["error"] = code;
  return e;
}

// Points into the saved list, which keepCopy rearranges, so callers use or copy the result before
// anything else is saved.
const Json* NomadSim::savedCopy(const std::string& node, const std::string& path) {
  for (const Json& c : list("saved")) {
    if (textOf(c, "node") == node && textOf(c, "path") == path) return &c;
  }
  return nullptr;
}

void NomadSim::keepCopy(const std::string& node, const std::string& path, const std::string& micron) {
  // Leaves an earlier, smaller copy of the same page in place.
  if (micron.size() > kMaxSavedBytes) return;
  Json& saved = list("saved");
  // Removing the old copy and adding the new one at the end keeps the list ordered by age. The
  // trimming below takes from the front, so the page that was saved longest ago goes first.
  saved.erase(std::remove_if(saved.begin(), saved.end(),
                             [&](const Json& c) { return textOf(c, "node") == node && textOf(c, "path") == path; }),
              saved.end());
  Json c = Json::object();
  c["node"] = node;
  c["path"] = path;
  c["micron"] = micron;
  c["saved_at"] = nowSecs();
  saved.push_back(std::move(c));
  while (saved.size() > kMaxSaved) saved.erase(saved.begin());
  s_.state().save();
}

Json NomadSim::pageReply(const std::string& node, const std::string& path, const std::string& micron) {
  Json reply = event("nomadnet_page");
  reply["node"] = node;
  reply["path"] = path;
  reply["micron"] = micron;
  reply["identify_consent"] = identified(node);
  // The default for a fresh page. The unreachable branch of openPage sets it to true when it
  // answers from a saved copy.
  reply["cached"] = false;
  return reply;
}

std::optional<Json> NomadSim::answerFor(const std::string& node, const std::string& path, const Json& fields, bool file) {
  const NodeSeed* seedNode = seedOf(node);
  if (!seedNode) return errorCode("node_unreachable");
  // Files depend on the path alone, so each simulated node offers the same ones. They are not kept
  // as saved copies.
  if (file) {
    std::string bytes;
    if (path == "/file/harbour.png") bytes = unbase64(kPngBase64);
    else if (path == "/file/hours.txt") bytes = "Harbour office\nMon-Fri 08:00-17:00\nSat 09:00-12:00\n";
    else if (path == "/file/update.sh") bytes = "#!/bin/sh\necho updating\n";
    else if (path == "/file/archive.bin") return errorCode("response_too_large");
    else return errorCode("no_response");
    Json reply = event("nomadnet_file");
    reply["node"] = node;
    reply["path"] = path;
    // The part after the last slash: "/file/hours.txt" gives "hours.txt".
    reply["name"] = path.substr(path.rfind('/') + 1);
    reply["id"] = path.substr(path.rfind('/') + 1);
    // Raw bytes such as those of a picture cannot travel in a JSON string, so they are sent as
    // Base64 text.
    reply["data"] = base64(bytes);
    reply["identify_consent"] = identified(node);
    return reply;
  }
  // Checked when the answer is due, not when the page is requested, so consent given while the
  // page loads still counts.
  if (seedNode->behaviour == Behaviour::prompt && path == "/page/members.mu" && !identified(node)) {
    Json e = errorCode("access_denied");
    e["identify_required"] = true;
    e["identify_consent"] = false;
    return e;
  }
  Json& board = list("board");
  // Opening the board without fields just shows it. With fields, the entry is added before the
  // page is made, so the user sees the new post in the reply.
  if (path == "/page/board.mu" && fields.is_object() && !fields.empty()) {
    Json entry = Json::object();
    entry["name"] = fields.value("field_name", std::string("Someone"));
    entry["message"] = fields.value("field_message", std::string());
    entry["mood"] = fields.value("field_mood", std::string("calm"));
    entry["at"] = nowSecs();
    // The default above covers a missing name; this covers a form sent with the name left blank.
    if (textOf(entry, "name").empty()) entry["name"] = "Someone";
    board.push_back(std::move(entry));
    while (board.size() > kMaxBoard) board.erase(board.begin());
  }
  auto text = nomadPageText(node, seedNode->name, path, fields, board);
  if (!text) return errorCode("no_response");
  keepCopy(node, path, *text);
  return pageReply(node, path, *text);
}

void NomadSim::status(const std::string& node, const std::string& path, const char* phase,
                      std::optional<double> progress, std::optional<double> answerIn) {
  Json e = event("nomadnet_status");
  e["node"] = node;
  e["path"] = path;
  e["phase"] = phase;
  // Left out when not known, so a client can tell "no estimate" from zero.
  if (progress) e["progress"] = *progress;
  if (answerIn) e["answer_in"] = *answerIn;
  s_.pushEvent(std::move(e));
}

void NomadSim::finish(const std::string& node, Json body) {
  auto it = loads_.find(node);
  if (it == loads_.end()) return;
  StandinRequest request = it->second.request;
  // The load is removed before the reply goes out, so the node is free by the time the client
  // hears. A second finish for the same request finds nothing and returns, which keeps it to one
  // reply.
  loads_.erase(it);
  s_.reply(request, std::move(body));
}

// Serves pages and downloads alike. Once the early checks pass, it records the load, schedules the
// steps for the node's behaviour and returns without an answer; finish() sends that later.
std::optional<Json> NomadSim::openPage(const StandinRequest& r) {
  const std::string node = textOf(r.frame, "node");
  const std::string path = textOf(r.frame, "path");
  const bool file = r.action == "nomadnet_download_file";
  if (node.size() != 32 || path.empty()) return refusal("node and path are required", "invalid_request");
  if (blocked(node)) return errorCode("node_blocked");
  // The user's own node answers from this computer at once.
  if (auto own = ownNodePage(s_, node, path)) return file ? errorCode("no_response") : pageReply(node, path, *own);
  if (auto scaled = scaleNodePage(s_, node, path)) return file ? errorCode("no_response") : pageReply(node, path, *scaled);
  const NodeSeed* seedNode = seedOf(node);
  if (!seedNode) return errorCode("node_unreachable");
  // A second request is turned away even for another path, because loads are kept per node.
  if (loads_.contains(node)) return errorCode("node_busy");
  Json fields = r.frame.contains("fields") && r.frame["fields"].is_object() ? r.frame["fields"] : Json::object();
  // Opening counts as hearing from the node: it is listed from now on, even if it had been
  // forgotten or not yet announced.
  if (Json* row = nodeRow(node)) {
    (*row)["opened_at"] = nowSecs();
    (*row)["_announced"] = true;
    row->erase("_forgotten");
  }
  s_.state().save();
  const std::uint64_t id = ++nextLoad_;
  loads_[node] = Load{r, id, false};
  if (!file) {
    // Sent at once as an event, so the client can show the old page while the new one loads. The
    // copy is duplicated before the event name is changed, which leaves the stored one intact.
    if (const Json* copy = savedCopy(node, path)) {
      Json e = *copy;
      e["event"] = "nomadnet_saved_page";
      e["cached"] = true;
      s_.pushEvent(std::move(e));
    }
  }
  status(node, path, "finding", std::nullopt, std::nullopt);
  // Adds the stillLoading check to each step, so that cancelling or finishing a request silences
  // the steps that remain.
  auto step = [this, node, path, id](std::int64_t ms, std::function<void(NomadSim&)> fn) {
    later(ms, [node, id, fn = std::move(fn)](NomadSim& sim) {
      if (sim.stillLoading(node, id)) fn(sim);
    });
  };
  switch (seedNode->behaviour) {
  case Behaviour::silent:
    step(1500, [node, path](NomadSim& sim) { sim.status(node, path, "connecting", std::nullopt, std::nullopt); });
    // The promise matches the timeline: 3 s plus 12 s is the 15 s at which the request fails.
    step(3000, [node, path](NomadSim& sim) { sim.status(node, path, "waiting", std::nullopt, 12.0); });
    step(15000, [node](NomadSim& sim) { sim.finish(node, errorCode("no_response")); });
    break;
  case Behaviour::unreachable:
    step(2000, [node, path](NomadSim& sim) { sim.status(node, path, "connecting", std::nullopt, std::nullopt); });
    step(6000, [node, path](NomadSim& sim) {
      // Looked up when the attempt ends, so a copy removed in the meantime, for example by
      // blocking the node, is not used.
      const Json* copy = sim.savedCopy(node, path);
      if (!copy) {
        sim.finish(node, errorCode("node_unreachable"));
        return;
      }
      Json reply = sim.pageReply(node, path, textOf(*copy, "micron"));
      reply["cached"] = true;
      reply["saved_at"] = (*copy)["saved_at"];
      reply["unreachable"] = true;
      reply["fallback_error"] = "node_unreachable";
      sim.finish(node, std::move(reply));
    });
    break;
  case Behaviour::slow:
    step(500, [node, path](NomadSim& sim) { sim.status(node, path, "connecting", std::nullopt, std::nullopt); });
    step(1000, [node, path](NomadSim& sim) { sim.status(node, path, "waiting", std::nullopt, 8.0); });
    // Without Keep waiting the node is given up on.
    step(20000, [node](NomadSim& sim) {
      auto it = sim.loads_.find(node);
      if (it != sim.loads_.end() && !it->second.kept) sim.finish(node, errorCode("no_response"));
    });
    break;
  default: {
    // Each += moves the clock on for the steps after it. Without fields the steps fall at 250,
    // 500, 1000, 1400 and 1700 ms; with fields the two sending steps shift the answer to 2150 ms.
    std::int64_t t = 250;
    step(t, [node, path](NomadSim& sim) { sim.status(node, path, "connecting", std::nullopt, std::nullopt); });
    if (!fields.empty()) {
      step(t += 250, [node, path](NomadSim& sim) { sim.status(node, path, "sending", 0.5, std::nullopt); });
      step(t += 200, [node, path](NomadSim& sim) { sim.status(node, path, "sending", 1.0, std::nullopt); });
    }
    step(t += 250, [node, path](NomadSim& sim) { sim.status(node, path, "waiting", std::nullopt, 30.0); });
    step(t += 500, [node, path](NomadSim& sim) { sim.status(node, path, "receiving", 0.4, std::nullopt); });
    step(t += 400, [node, path](NomadSim& sim) { sim.status(node, path, "receiving", 0.9, std::nullopt); });
    step(t += 300, [node, path, fields, file](NomadSim& sim) {
      auto answer = sim.answerFor(node, path, fields, file);
      sim.finish(node, answer ? std::move(*answer) : errorCode("request_failed"));
    });
  }
  }
  return std::nullopt;
}

std::optional<Json> NomadSim::cancel(const StandinRequest& r) {
  const std::string node = textOf(r.frame, "node");
  // Answers the original request with "cancelled" first, then this one. With nothing loading,
  // finish does nothing and the cancel is still confirmed.
  finish(node, errorCode("cancelled"));
  Json reply = event("nomadnet_cancelled");
  reply["node"] = node;
  return reply;
}

std::optional<Json> NomadSim::keepWaiting(const StandinRequest& r) {
  const std::string node = textOf(r.frame, "node");
  auto it = loads_.find(node);
  if (it == loads_.end()) return refusal("Nothing is loading from this node", "not_found");
  Json reply = event("nomadnet_keep_waiting");
  reply["node"] = node;
  reply["answer_in"] = 6.0;
  // Asking again gives the same reply but schedules nothing new, so the page is not answered
  // twice.
  if (!it->second.kept) {
    // Turns off the 20 s limit of the slow node. If the user asks at 19 s, the limit passes
    // without effect and the page arrives at 25 s.
    it->second.kept = true;
    const std::uint64_t id = it->second.id;
    // Copied out now, because the load may be gone when the timers fire.
    const std::string path = textOf(it->second.request.frame, "path");
    const bool file = it->second.request.action == "nomadnet_download_file";
    later(4000, [node, path, id](NomadSim& sim) {
      if (sim.stillLoading(node, id)) sim.status(node, path, "receiving", 0.5, std::nullopt);
    });
    later(6000, [node, path, id, file](NomadSim& sim) {
      if (!sim.stillLoading(node, id)) return;
      auto answer = sim.answerFor(node, path, Json::object(), file);
      sim.finish(node, answer ? std::move(*answer) : errorCode("request_failed"));
    });
  }
  return reply;
}

void NomadSim::registerAll() {
  on("nomadnet_list_nodes", &NomadSim::listNodes);
  on("nomadnet_open_page", &NomadSim::openPage);
  // Shares the page handler, which tells the two apart by the action name.
  on("nomadnet_download_file", &NomadSim::openPage);
  on("nomadnet_cancel", &NomadSim::cancel);
  on("nomadnet_keep_waiting", &NomadSim::keepWaiting);
  on("nomadnet_set_identify", &NomadSim::setIdentify);
  on("nomadnet_block_node", &NomadSim::blockNode);
  on("nomadnet_blocked_nodes", &NomadSim::blockedNodes);
  on("nomadnet_forget_node", &NomadSim::forgetNode);
  on("nomadnet_set_listing", &NomadSim::setListing);
  on("message_trust", &NomadSim::messageTrust);
}

// Weak pointers, so an entry here does not keep a simulation alive after its server has let go of
// the handlers.
std::map<StandinServer*, std::weak_ptr<NomadSim>>& registry() {
  static std::map<StandinServer*, std::weak_ptr<NomadSim>> sims;
  return sims;
}

} // namespace

void registerNomadnetHandlers(StandinServer& server) {
  auto sim = std::make_shared<NomadSim>(server);
  // Each handler holds a shared pointer, and that is what keeps the simulation alive after this
  // function returns.
  sim->registerAll();
  auto& sims = registry();
  std::erase_if(sims, [](const auto& entry) { return entry.second.expired(); });
  sims[&server] = sim;
}

void seedNomadnet(StandinServer& server) {
  // For a server that was never registered the lookup adds an empty entry and nothing is seeded.
  // The next registration clears such entries.
  if (auto sim = registry()[&server].lock()) sim->seed();
}

void startLiveNomadnet(StandinServer& server) {
  if (auto sim = registry()[&server].lock()) sim->goLive();
}

} // namespace quarn::standin
