// The simulated mesh: contacts, trust, blocking and message requests;
// direct conversations with attachments and reactions; groups with
// per-member delivery; slow stamps. A handful of simulated people live in
// it: they announce, come and go, answer what the user sends (text, and
// pictures or voice notes back), react, and write on their own now and then;
// strangers leave message requests.
//
// Every timer of the simulation runs on the server's clock, so a test on a
// FakeClock moves it by advancing that clock (and by meshTick for the
// people's own activity, which only runs by itself once startLiveMesh was
// called, as the quarn-standin program does). Everything the simulation
// knows is kept in the server's state document and survives a restart:
//   "contacts":  "peers", "trusted", "blocked", "quarantined"
//   "messages":  "conversations" (per peer: "peer_hash", "unread_count",
//                "messages")
//   "groups":    "groups" (each with its "_members" and "_messages")
//   "slow_stamps": "prompts"
//   "mesh":      "seeded", "round", "stamp_paid"
// Keys beginning with "_" are the simulation's own and never leave it.
#include <algorithm>
#include "standin/handlers/reply_support.hpp"
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/date_time.hpp"
#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

constexpr std::int64_t kAmbientPeriodMs = 9'000;
constexpr std::size_t kMaxConversation = 400;
constexpr std::size_t kMaxRequests = 6;
constexpr std::size_t kMaxAttachmentBytes = 950'000;
constexpr std::int64_t kMinute = 60'000;

// One simulated person.
struct Person {
  const char* identity;
  const char* destination;
  const char* name;
  const char* interface;
  const char* interfaceType;
  int hops;
  const char* codec;  // the voice notes they send: "opus" or "c2"
  bool stamps;        // asks new senders for a proof-of-work stamp
  bool viaRelay;      // reached only through the propagation node
  int initialPresence;
};

constexpr std::array<Person, 5> kPeople = {{
    {"65229061ab821e6e0b3e61d4aa74ba90", "c34b397e3bc6e7ee6ba5feba373b04da", "Ana Ribeiro", "Default Interface",
     "AutoInterface", 1, "opus", false, false, 2},
    {"68943da9acafad64417fcfbdcfdfd5d2", "546415371469989618c71948b24c2b11", "Ben Okafor", "RNode LoRa",
     "RNodeInterface", 2, "c2", false, false, 1},
    {"896e180125e3dc1ae5a9d134dbf924ae", "c71d22e7e38269c56b5e12a33704ed83", "Chen Wei", "Backbone Link",
     "TCPClientInterface", 3, "opus", false, false, 2},
    {"8cf58e8d5454cb0da191048f867b2376", "2d634b1c609ba4d7d2387f3942fac0d0", "Dara Nolan", "Default Interface",
     "AutoInterface", 1, "c2", true, false, 2},
    {"542d96526722d6b1e843940a76e0496a", "60f1a1d313d444a51d702aabd5804736", "Eli Haddad", "RNode LoRa",
     "RNodeInterface", 4, "opus", true, true, 0},
}};

// A radio neighbour one hop away over LoRa: the composer sizes images and
// warns about files for this route.
constexpr Person kLoraNeighbour = {"7b1e4c9d2a6f48e3b5c0d1e2f3a4b5c6", "b8d2e6f0a4c8e2d6f0b4a8c2e6d0f4a8",
                                   "Tamsin Oake", "RNode LoRa", "RNodeInterface", 1, "c2", false, false, 2};

constexpr Person kRelay = {"5ecd501d64ff6647fb636d65e27dc1b7", "aed75f8b0495091943ca43712cebceaf",
                           "North Ridge relay", "RNode LoRa", "RNodeInterface", 2, "opus", false, false, 2};

struct Stranger {
  const char* identity;
  const char* destination;
  const char* text;
};

constexpr std::array<Stranger, 2> kStrangers = {{
    {"7599f4104899e3ee897273b7124ff6a6", "b49e3be926194e3e8c600303d507c17b",
     "Hi! Saw your node on the map, are you near the trailhead?"},
    {"be592b558fbe48de98bf48498275aea8", "9ba92aa4504e1481a2d7c38667e0a159",
     "Selling spare LoRa antennas, message me for prices"},
}};

constexpr const char* kGroupId = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";
// A group someone else owns (the user is a member), with a member behind the
// relay and one the user has never heard of; and a group of the user alone.
constexpr const char* kOthersGroupId = "7a1e5c3b9d2f4e6a8c0b1d3f5a7c9e2b";
constexpr const char* kSoloGroupId = "0c4e8a2f6b1d3c5e7a9b0d2f4c6e8a1b";
constexpr const char* kStrangerMember = "e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0";

constexpr std::array<const char*, 8> kReplies = {
    "Got it, thanks!",
    "On my way, about 20 minutes out.",
    "Copy that. Signal is weak here but it came through.",
    "Sounds good \u2014 see you at the hut.",
    "Can you send me the coordinates again?",
    "All quiet on my side.",
    "Battery at 60%, switching to low power.",
    "\U0001F44D",
};

constexpr std::array<const char*, 6> kChatter = {
    "Anyone up for the ridge walk tomorrow?",
    "The relay on the north ridge is back online.",
    "Weather turning, heading down early.",
    "Found a good spot for the base camp.",
    "Who has the spare charger?",
    "Checking in \u2014 all fine here.",
};

constexpr std::array<const char*, 4> kReactions = {"\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F64F"};

std::optional<std::string> textOf(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text(const Json& frame, const char* key) { return textOf(frame, key).value_or(""); }

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool isHex32(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The value under key, or null (const JSON must not be indexed blindly).
Json at(const Json& obj, const char* key) {
  if (!obj.is_object()) return Json();
  auto it = obj.find(key);
  return it == obj.end() ? Json() : *it;
}

// The row as the client may see it: without the simulation's own keys.
Json publicCopy(const Json& row) {
  if (!row.is_object()) return row;
  Json out = Json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (!it.key().starts_with("_")) out[it.key()] = it.value();
  }
  return out;
}

Json& arrayAt(Json& section, const char* key) {
  Json& value = section[key];
  if (!value.is_array()) value = Json::array();
  return value;
}

const Person* personFor(const std::string& destination) {
  for (const Person& p : kPeople) {
    if (destination == p.destination) return &p;
  }
  if (destination == kLoraNeighbour.destination) return &kLoraNeighbour;
  return nullptr;
}

std::string summaryOf(const Json& message) {
  const std::string content = text(message, "content");
  if (!content.empty()) return content;
  const std::string type = text(message, "attachment_type");
  if (type == "image") return "Photo";
  if (type == "audio") return "Voice message";
  if (type == "file") return "File: " + text(message, "attachment_name");
  return "";
}

bool pendingStatus(const std::string& status) {
  return status == "sending" || status == "queued" || status == "path_requested" || status == "retrying";
}

class MeshSim : public std::enable_shared_from_this<MeshSim> {
public:
  explicit MeshSim(StandinServer& server) : s_(server) {}

  void registerAll();
  void seed();
  void tick();
  void goLive();
  // A message from one of the people, now.
  void say(std::size_t person, const std::string& content) { receive(kPeople[person % kPeople.size()], content, "text"); }

private:
  StandinServer& s_;
  bool live_ = false;

  using Handler = std::optional<Json> (MeshSim::*)(const StandinRequest&);
  void on(const char* action, Handler handler);
  void later(std::int64_t delayMs, std::function<void(MeshSim&)> step);
  void scheduleAmbient();

  std::int64_t now() { return s_.clock().wallMs(); }
  void save() { s_.state().save(); }
  std::string me() { return text(s_.state().section("identity"), "destination_hash"); }
  Json& mesh() { return s_.state().section("mesh"); }
  Json& peers() { return arrayAt(s_.state().section("contacts"), "peers"); }
  Json& trusted() { return arrayAt(s_.state().section("contacts"), "trusted"); }
  Json& blocked() { return arrayAt(s_.state().section("contacts"), "blocked"); }
  Json& quarantined() { return arrayAt(s_.state().section("contacts"), "quarantined"); }
  Json& conversations() { return arrayAt(s_.state().section("messages"), "conversations"); }
  Json& groups() { return arrayAt(s_.state().section("groups"), "groups"); }
  Json& prompts() { return arrayAt(s_.state().section("slow_stamps"), "prompts"); }

  Json* peerRow(const std::string& destination);
  bool isContact(const std::string& destination);
  bool isBlocked(const std::string& destination);
  Json* conversation(const std::string& peer, bool create);
  Json* findMessage(const std::string& id, std::string* peer = nullptr);
  Json* group(const std::string& id);
  Json* groupMessage(const std::string& id, std::string* groupId = nullptr);
  Json peerRowFor(const Person& p, int presence, std::int64_t seenAgoMs);
  Json messageRow(const std::string& peer, const char* direction, const std::string& content, std::int64_t at);
  void appendMessage(const std::string& peer, Json row, bool unread);

  // What the simulated people do.
  void advance(const std::string& messageId, int step);
  void pushStatus(const Json& message);
  void answer(const std::string& messageId);
  void react(const std::string& messageId);
  void receive(const Person& from, const std::string& content, const char* kind);
  void quarantine(const std::string& source, const std::string& identity, const std::string& content,
                  const char* reason);
  void heard(const Person& p);
  void setPresence(const Person& p, int presence);
  void promptStamp(const std::string& messageId);
  void groupDelivery(const std::string& groupId, const std::string& messageId);
  void groupSay(const Person& from, const std::string& content, const std::string& groupId = kGroupId);
  void seedGroups(std::int64_t t);
  void ownerChangesMembers();
  void stampFinishesAlone(const std::string& messageId);

  // Requests.
  std::optional<Json> getPeers(const StandinRequest&);
  std::optional<Json> setPeerLocalName(const StandinRequest&);
  std::optional<Json> addContact(const StandinRequest&);
  std::optional<Json> removeContact(const StandinRequest&);
  std::optional<Json> removeTrustedPeer(const StandinRequest&);
  std::optional<Json> blockPeer(const StandinRequest&);
  std::optional<Json> listBlocked(const StandinRequest&);
  std::optional<Json> unblockPeer(const StandinRequest&);
  std::optional<Json> listQuarantined(const StandinRequest&);
  std::optional<Json> acceptQuarantined(const StandinRequest&);
  std::optional<Json> denyQuarantined(const StandinRequest&);
  std::optional<Json> denyAndBlock(const StandinRequest&);
  std::optional<Json> getConversations(const StandinRequest&);
  std::optional<Json> getMessages(const StandinRequest&);
  std::optional<Json> sendMessage(const StandinRequest&);
  std::optional<Json> sendReaction(const StandinRequest&);
  std::optional<Json> getMedia(const StandinRequest&);
  std::optional<Json> cancelMessage(const StandinRequest&);
  std::optional<Json> deleteConversation(const StandinRequest&);
  std::optional<Json> markRead(const StandinRequest&);
  std::optional<Json> listGroups(const StandinRequest&);
  std::optional<Json> getGroupMembers(const StandinRequest&);
  std::optional<Json> getGroupMessages(const StandinRequest&);
  std::optional<Json> markGroupRead(const StandinRequest&);
  std::optional<Json> createGroup(const StandinRequest&);
  std::optional<Json> leaveGroup(const StandinRequest&);
  std::optional<Json> removeGroupMember(const StandinRequest&);
  std::optional<Json> addGroupMember(const StandinRequest&);
  std::optional<Json> sendGroupMessage(const StandinRequest&);
  std::optional<Json> resolveSlowStamp(const StandinRequest&);

  std::optional<Json> blockSource(const std::string& source, const Json& frame);
  Json* takeQuarantined(const std::string& messageId, Json& taken);
};

std::map<const StandinServer*, std::weak_ptr<MeshSim>>& registry() {
  static std::map<const StandinServer*, std::weak_ptr<MeshSim>> sims;
  return sims;
}

std::shared_ptr<MeshSim> simOf(StandinServer& server) {
  auto it = registry().find(&server);
  return it == registry().end() ? nullptr : it->second.lock();
}

// ---------------------------------------------------------------- plumbing

void MeshSim::on(const char* action, Handler handler) {
  // The server owns the simulation through its handlers.
  auto self = shared_from_this();
  s_.registerHandler(action, [self, handler](StandinServer&, const StandinRequest& r) -> std::optional<Json> {
    return ((*self).*handler)(r);
  });
}

void MeshSim::later(std::int64_t delayMs, std::function<void(MeshSim&)> step) {
  std::weak_ptr<MeshSim> weak = weak_from_this();
  s_.clock().schedule(delayMs, [weak, step = std::move(step)]() {
    auto self = weak.lock();
    if (!self) return;
    guarded("standin mesh", [&]() { step(*self); });
  });
}

void MeshSim::scheduleAmbient() {
  later(kAmbientPeriodMs, [](MeshSim& sim) {
    sim.tick();
    sim.scheduleAmbient();
  });
}

void MeshSim::goLive() {
  seed();
  if (live_) return;
  live_ = true;
  scheduleAmbient();
}

Json* MeshSim::peerRow(const std::string& destination) {
  for (Json& row : peers()) {
    if (row.is_object() && text(row, "destination_hash") == destination) return &row;
  }
  return nullptr;
}

bool MeshSim::isContact(const std::string& destination) {
  const Json* row = peerRow(destination);
  return row && row->value("is_contact", false);
}

bool MeshSim::isBlocked(const std::string& destination) {
  const std::int64_t nowSecs = now() / 1000;
  for (const Json& row : blocked()) {
    if (text(row, "source_hash") != destination) continue;
    const Json until = at(row, "until");
    if (!until.is_number() || until.get<double>() > static_cast<double>(nowSecs)) return true;
  }
  return false;
}

Json* MeshSim::conversation(const std::string& peer, bool create) {
  for (Json& c : conversations()) {
    if (text(c, "peer_hash") == peer) return &c;
  }
  if (!create) return nullptr;
  Json c = Json::object();
  c["peer_hash"] = peer;
  c["unread_count"] = 0;
  c["messages"] = Json::array();
  conversations().push_back(std::move(c));
  return &conversations().back();
}

Json* MeshSim::findMessage(const std::string& id, std::string* peer) {
  for (Json& c : conversations()) {
    for (Json& m : arrayAt(c, "messages")) {
      if (text(m, "message_id") == id) {
        if (peer) *peer = text(c, "peer_hash");
        return &m;
      }
    }
  }
  return nullptr;
}

Json* MeshSim::group(const std::string& id) {
  for (Json& g : groups()) {
    if (text(g, "group_id") == id) return &g;
  }
  return nullptr;
}

Json* MeshSim::groupMessage(const std::string& id, std::string* groupId) {
  for (Json& g : groups()) {
    for (Json& m : arrayAt(g, "_messages")) {
      if (text(m, "message_id") == id) {
        if (groupId) *groupId = text(g, "group_id");
        return &m;
      }
    }
  }
  return nullptr;
}

Json MeshSim::peerRowFor(const Person& p, int presence, std::int64_t seenAgoMs) {
  Json row = Json::object();
  row["destination_hash"] = p.destination;
  row["identity_hash"] = p.identity;
  row["display_name"] = p.name;
  row["last_seen"] = isoAt(now() - seenAgoMs);
  row["last_live_seen"] = isoAt(now() - seenAgoMs);
  row["presence"] = presence;
  row["via_interface"] = p.interface;
  row["via_interface_type"] = p.interfaceType;
  row["hops"] = p.hops;
  row["has_path"] = true;
  row["is_transport"] = false;
  row["is_contact"] = true;
  row["contact_sources"] = Json::array({"manual"});
  row["gps_share_mode"] = "off";
  row["manually_added"] = false;
  row["contact_hidden"] = false;
  return row;
}

Json MeshSim::messageRow(const std::string& peer, const char* direction, const std::string& content,
                         std::int64_t at) {
  const Person* p = personFor(peer);
  Json m = Json::object();
  m["message_id"] = randomHex(16);
  m["peer_hash"] = peer;
  m["direction"] = direction;
  m["content"] = content;
  m["timestamp"] = isoAt(at);
  m["status"] = std::string(direction) == "sent" ? "sending" : "delivered";
  m["delivery_mode"] = "standard";
  m["retry_count"] = 0;
  m["via_interface"] = p ? Json(p->interface) : Json(nullptr);
  m["via_interface_type"] = p ? Json(p->interfaceType) : Json(nullptr);
  m["reactions"] = Json::array();
  m["lxmf_hash"] = randomHex(16);
  return m;
}

void MeshSim::appendMessage(const std::string& peer, Json row, bool unread) {
  Json* c = conversation(peer, true);
  Json& list = arrayAt(*c, "messages");
  list.push_back(std::move(row));
  if (list.size() > kMaxConversation) list.erase(list.begin());
  if (unread) (*c)["unread_count"] = c->value("unread_count", 0) + 1;
}

// ---------------------------------------------------------------- seeding

void MeshSim::seed() {
  // Also into a mesh seeded before the neighbour existed.
  if (!peerRow(kLoraNeighbour.destination)) peers().push_back(peerRowFor(kLoraNeighbour, 2, kMinute));
  if (mesh().value("seeded", false)) return;
  const std::int64_t t = now();
  for (const Person& p : kPeople) {
    if (peerRow(p.destination)) continue;
    const std::int64_t seenAgo = p.initialPresence == 0 ? 35 * kMinute : kMinute;
    peers().push_back(peerRowFor(p, p.initialPresence, seenAgo));
  }
  if (!peerRow(kRelay.destination)) {
    Json relay = peerRowFor(kRelay, 2, kMinute);
    relay["is_contact"] = false;
    relay["is_transport"] = true;
    relay["contact_sources"] = Json::array();
    peers().push_back(std::move(relay));
  }

  // A little history, so the lists are not empty on the first start.
  const Person& ana = kPeople[0];
  const Person& ben = kPeople[1];
  auto history = [&](const Person& p, const char* direction, const std::string& content, std::int64_t ago) {
    Json m = messageRow(p.destination, direction, content, t - ago);
    m["status"] = "delivered";
    m["rtt"] = 1.4;
    return m;
  };
  appendMessage(ana.destination, history(ana, "received", "Morning! Are you joining the ridge walk?", 180 * kMinute),
                false);
  appendMessage(ana.destination, history(ana, "sent", "Yes, leaving at nine.", 175 * kMinute), false);
  Json photo = history(ana, "received", "View from the top", 170 * kMinute);
  photo["attachment_type"] = "image";
  photo["attachment_name"] = "ridge.png";
  photo["_media"] = mesh_media::picture(0);
  photo["attachment_size"] = mesh_media::decodedSize(photo["_media"].get<std::string>());
  appendMessage(ana.destination, std::move(photo), true);
  appendMessage(ben.destination, history(ben, "received", "Radio check, do you copy?", 26 * 60 * kMinute), false);
  appendMessage(ben.destination, history(ben, "sent", "Loud and clear.", 26 * 60 * kMinute - 2 * kMinute), false);

  if (!group(kGroupId)) {
    Json g = Json::object();
    g["group_id"] = kGroupId;
    g["name"] = "Trailhead crew";
    g["owner_dest_hash"] = me();
    g["member_count"] = 4;
    g["updated_at"] = isoAt(t - 90 * kMinute);
    g["is_active"] = true;
    Json members = Json::array();
    Json owner = Json::object();
    owner["member_dest_hash"] = me();
    owner["display_name"] = text(s_.state().section("identity"), "display_name");
    owner["role"] = "owner";
    members.push_back(std::move(owner));
    for (int i = 0; i < 3; ++i) {
      Json m = Json::object();
      m["member_dest_hash"] = kPeople[i].destination;
      m["display_name"] = kPeople[i].name;
      m["role"] = "member";
      members.push_back(std::move(m));
    }
    g["_members"] = std::move(members);
    Json messages = Json::array();
    Json first = messageRow(kPeople[1].destination, "received", "Who brings the stove?", t - 95 * kMinute);
    first["group_id"] = kGroupId;
    first["status"] = "received";
    messages.push_back(std::move(first));
    Json second = messageRow(kPeople[2].destination, "received", "I have one, and spare gas.", t - 90 * kMinute);
    second["group_id"] = kGroupId;
    second["status"] = "received";
    messages.push_back(std::move(second));
    g["_messages"] = std::move(messages);
    g["_unread"] = 1;
    groups().push_back(std::move(g));
  }

  seedGroups(t);

  if (trusted().empty()) {
    for (int i = 0; i < 2; ++i) {
      Json row = Json::object();
      row["source_hash"] = kPeople[i].destination;
      row["trusted_at"] = t / 1000 - 86'400 * (i + 3);
      trusted().push_back(std::move(row));
    }
  }
  if (quarantined().empty()) quarantine(kStrangers[0].destination, kStrangers[0].identity, kStrangers[0].text, "unknown_source");

  mesh()["seeded"] = true;
  mesh()["round"] = 0;
  save();
}

// ---------------------------------------------------------------- the people's own activity

void MeshSim::tick() {
  seed();
  const std::int64_t round = mesh().value("round", std::int64_t{0});
  mesh()["round"] = round + 1;
  localNodeTick(s_);
  const Person& p = kPeople[static_cast<std::size_t>(round / 8 + round) % kPeople.size()];

  // Those who are around keep being heard.
  for (const Person& q : kPeople) {
    Json* row = peerRow(q.destination);
    if (row && row->value("presence", 0) > 0) (*row)["last_live_seen"] = isoAt(now());
  }

  switch (round % 8) {
  case 0:
  case 4: {
    Json* row = peerRow(p.destination);
    if (!row) break;
    const int presence = row->value("presence", 0);
    setPresence(p, presence == 2 ? 1 : presence == 1 ? 0 : 2);
    break;
  }
  case 1:
    if (!p.viaRelay) receive(p, kChatter[static_cast<std::size_t>(round) % kChatter.size()], "text");
    break;
  case 2: {
    Json* row = peerRow(p.destination);
    if (!row) break;
    (*row)["last_seen"] = isoAt(now());
    Json e = event("peer_discovered");
    e["peer"] = publicCopy(*row);
    s_.pushEvent(std::move(e));
    break;
  }
  case 3:
    groupSay(kPeople[static_cast<std::size_t>(round) % 3], kChatter[static_cast<std::size_t>(round / 8) % kChatter.size()]);
    if ((round / 8) % 2 == 1) ownerChangesMembers();
    break;
  case 5:
    receive(p, "", "audio");
    break;
  case 6: {
    const Stranger& stranger = kStrangers[static_cast<std::size_t>(round / 8) % kStrangers.size()];
    if (quarantined().size() < kMaxRequests && !isBlocked(stranger.destination)) {
      quarantine(stranger.destination, stranger.identity, stranger.text, "unknown_source");
    }
    break;
  }
  default: {
    // Now and then a file, a bigger photo or a WAV note instead of a picture.
    static const char* const kKinds[] = {"image", "pdf", "photo", "txt", "image", "wav", "disguised"};
    const char* kind = kKinds[static_cast<std::size_t>(round / 8) % std::size(kKinds)];
    const std::string what = kind;
    receive(p, what == "image" || what == "photo" ? "Look at this" : what == "wav" ? "" : "Here you go", kind);
    break;
  }
  }
  save();
}

void MeshSim::setPresence(const Person& p, int presence) {
  Json* row = peerRow(p.destination);
  if (!row) return;
  (*row)["presence"] = presence;
  if (presence > 0) {
    (*row)["last_live_seen"] = isoAt(now());
    (*row)["last_seen"] = isoAt(now());
  }
  Json e = event("peer_presence_changed");
  e["destination_hash"] = p.destination;
  e["presence"] = presence;
  e["last_seen"] = (*row)["last_seen"];
  if (presence > 0) e["last_live_seen"] = (*row)["last_live_seen"];
  s_.pushEvent(std::move(e));
  if (presence == 0) {
    Json offline = event("peer_offline");
    offline["destination_hash"] = p.destination;
    s_.pushEvent(std::move(offline));
  }
  save();
}

void MeshSim::heard(const Person& p) {
  Json* row = peerRow(p.destination);
  if (!row) return;
  if (row->value("presence", 0) == 0) {
    setPresence(p, 2);
    return;
  }
  (*row)["last_live_seen"] = isoAt(now());
  (*row)["last_seen"] = isoAt(now());
}

void MeshSim::quarantine(const std::string& source, const std::string& identity, const std::string& content,
                         const char* reason) {
  // Strict mode drops what it would hold.
  if (s_.state().section("orgs").value("strict_mode", false) == true) return;
  Json row = Json::object();
  row["message_id"] = randomHex(16);
  row["source_hash"] = source;
  row["received_at"] = now() / 1000;
  row["reason"] = reason;
  row["preview_text"] = content.size() > 120 ? content.substr(0, 120) : content;
  row["signature_validated"] = true;
  row["_identity_hash"] = identity;
  row["_content"] = content;
  quarantined().push_back(std::move(row));
  save();
  s_.pushEvent(event("quarantine_added"));
}

// A message from one of the people: to the conversation when they are a
// contact, to the message requests when they are not.
void MeshSim::receive(const Person& from, const std::string& content, const char* kind) {
  if (isBlocked(from.destination)) return;
  Json* row = peerRow(from.destination);
  if (!row || row->value("presence", 0) == 0) return;
  if (!isContact(from.destination)) {
    quarantine(from.destination, from.identity, content.empty() ? "(attachment)" : content, "untrusted_source");
    return;
  }
  heard(from);
  Json m = messageRow(from.destination, "received", content, now());
  m["sent_at"] = isoAt(now() - 1500);
  const std::string what = kind;
  if (what == "image") {
    m["attachment_type"] = "image";
    m["attachment_name"] = "photo.png";
    m["_media"] = mesh_media::picture(static_cast<int>(mesh().value("round", 0)));
  } else if (what == "photo") {
    m["attachment_type"] = "image";
    m["attachment_name"] = "summit.jpg";
    m["_media"] = mesh_media::photo();
  } else if (what == "wav") {
    m["attachment_type"] = "audio";
    m["attachment_name"] = "voice_message.wav";
    m["attachment_duration"] = 1.5;
    m["_media"] = mesh_media::wavNote();
  } else if (what == "pdf" || what == "txt" || what == "disguised") {
    m["attachment_type"] = "file";
    m["attachment_name"] = what == "pdf" ? "route.pdf" : what == "txt" ? "packing-list.txt" : "invoice.pdf";
    m["_media"] = what == "pdf"   ? mesh_media::pdfFile()
                  : what == "txt" ? mesh_media::textFile()
                                  : mesh_media::disguisedFile();
  } else if (what == "audio") {
    const bool opus = std::string(from.codec) == "opus";
    m["attachment_type"] = "audio";
    m["attachment_name"] = opus ? "voice_message.opus" : "voice_message.c2";
    m["attachment_duration"] = mesh_media::noteSeconds();
    m["_media"] = opus ? mesh_media::opusNote() : mesh_media::codec2Note();
  }
  if (m.contains("_media")) m["attachment_size"] = mesh_media::decodedSize(m["_media"].get<std::string>());
  Json e = event("message_received");
  e["message"] = publicCopy(m);
  e["sender"] = from.destination;
  appendMessage(from.destination, std::move(m), true);
  save();
  s_.pushEvent(std::move(e));
}

void MeshSim::pushStatus(const Json& message) {
  Json e = event("message_status_update");
  e["message_id"] = at(message, "message_id");
  e["status"] = at(message, "status");
  for (const char* key : {"rtt", "via_interface", "via_interface_type", "delivery_mode", "retry_count", "group_id"}) {
    if (const Json v = at(message, key); !v.is_null()) e[key] = v;
  }
  s_.pushEvent(std::move(e));
}

// A sent message on its way: sending, then sent, then delivered (or, for
// someone behind the relay or away, left with the propagation node).
void MeshSim::advance(const std::string& messageId, int step) {
  std::string peer;
  Json* m = findMessage(messageId, &peer);
  if (!m || text(*m, "status") == "cancelled") return;
  const Person* p = personFor(peer);
  if (!p) return;
  if (step == 0) {
    (*m)["status"] = "sent";
    save();
    pushStatus(*m);
    later(1'800, [messageId](MeshSim& sim) { sim.advance(messageId, 1); });
    return;
  }
  const Json* row = peerRow(peer);
  const bool away = !row || row->value("presence", 0) == 0;
  if (p->viaRelay || away) {
    (*m)["status"] = "propagated";
    (*m)["via_interface"] = kRelay.interface;
    (*m)["via_interface_type"] = kRelay.interfaceType;
  } else {
    (*m)["status"] = "delivered";
    (*m)["rtt"] = 0.6 + 0.7 * p->hops;
  }
  const std::int64_t delivered = mesh().value("delivered", std::int64_t{0}) + 1;
  mesh()["delivered"] = delivered;
  save();
  pushStatus(*m);
  if (delivered % 2 == 0) later(1'200, [messageId](MeshSim& sim) { sim.react(messageId); });
  later(p->viaRelay || away ? 20'000 : 3'000, [messageId](MeshSim& sim) { sim.answer(messageId); });
}

void MeshSim::react(const std::string& messageId) {
  std::string peer;
  Json* m = findMessage(messageId, &peer);
  if (!m) return;
  const std::string emoji = kReactions[static_cast<std::size_t>(mesh().value("delivered", 0)) % kReactions.size()];
  Json reaction = Json::object();
  reaction["emoji"] = emoji;
  reaction["count"] = 1;
  reaction["mine"] = false;
  arrayAt(*m, "reactions").push_back(std::move(reaction));
  save();
  Json e = event("reaction_update");
  e["target_message_id"] = messageId;
  e["target_lxmf_hash"] = (*m)["lxmf_hash"];
  e["emoji"] = emoji;
  e["sender"] = peer;
  s_.pushEvent(std::move(e));
}

// The answer fits what was sent: a picture for a picture, a voice note for
// a voice note, words for words.
void MeshSim::answer(const std::string& messageId) {
  std::string peer;
  Json* m = findMessage(messageId, &peer);
  const Person* p = personFor(peer);
  if (!m || !p) return;
  const std::string type = text(*m, "attachment_type");
  if (type == "image") {
    receive(*p, "Nice one! Here's mine", "image");
  } else if (type == "audio") {
    receive(*p, "", "audio");
  } else if (type == "file") {
    receive(*p, "Got the file, thanks.", "text");
  } else {
    const std::int64_t n = mesh().value("answers", std::int64_t{0});
    mesh()["answers"] = n + 1;
    receive(*p, kReplies[static_cast<std::size_t>(n) % kReplies.size()], "text");
  }
}

void MeshSim::promptStamp(const std::string& messageId) {
  std::string peer;
  Json* m = findMessage(messageId, &peer);
  const Person* p = personFor(peer);
  if (!m || !p || text(*m, "status") != "sending") return;
  Json prompt = Json::object();
  prompt["message_id"] = messageId;
  prompt["peer_hash"] = peer;
  prompt["peer_name"] = p->name;
  prompt["via_relay"] = p->viaRelay;
  // Behind the relay the work has gone on for minutes; nearby for seconds.
  prompt["waiting_secs"] = p->viaRelay ? 150 : 14;
  prompts().push_back(prompt);
  save();
  Json e = prompt;
  e["event"] = "stamp_slow";
  s_.pushEvent(std::move(e));
  // The nearby person's stamp gets done while the question waits.
  if (!p->viaRelay) later(40'000, [messageId](MeshSim& sim) { sim.stampFinishesAlone(messageId); });
}

void MeshSim::stampFinishesAlone(const std::string& messageId) {
  if (!eraseRows(prompts(), "message_id", messageId)) return;
  std::string peer;
  if (findMessage(messageId, &peer)) {
    if (!mesh().contains("stamp_paid") || !mesh()["stamp_paid"].is_object()) mesh()["stamp_paid"] = Json::object();
    mesh()["stamp_paid"][peer] = true;
    later(600, [messageId](MeshSim& sim) { sim.advance(messageId, 0); });
  }
  save();
  Json e = event("stamp_slow_resolved");
  e["message_id"] = messageId;
  s_.pushEvent(std::move(e));
}

// ---------------------------------------------------------------- groups

bool finalStatus(const std::string& status) {
  return status == "delivered" || status == "propagated" || status == "failed" || status == "unreachable";
}

// One member at a time moves on: sending, queued, then delivered when they
// are around; held on the relay when they are behind it; retried, then
// failed, when they are away; unreachable when nobody knows a way to them.
void MeshSim::groupDelivery(const std::string& groupId, const std::string& messageId) {
  Json* m = groupMessage(messageId);
  if (!m) return;
  Json& recipients = arrayAt(*m, "_recipients");
  for (Json& r : recipients) {
    const std::string status = text(r, "status");
    if (finalStatus(status)) continue;
    const std::string member = text(r, "member_dest_hash");
    const Person* p = personFor(member);
    const Json* row = peerRow(member);
    const bool away = !p || !row || row->value("presence", 0) == 0;
    Json e = event("group_recipient_status");
    e["group_id"] = groupId;
    e["message_id"] = messageId;
    e["member"] = member;
    if (status == "sending") {
      r["status"] = "queued";
    } else if (!row) {
      r["status"] = "unreachable";
    } else if (!away) {
      r["status"] = "delivered";
      e["rtt"] = 0.8 + 0.6 * p->hops;
    } else if (p && p->viaRelay) {
      r["status"] = "propagated";
    } else {
      r["status"] = status == "retrying" ? "failed" : "retrying";
    }
    e["status"] = r["status"];
    s_.pushEvent(std::move(e));
    break;
  }
  bool done = true;
  for (const Json& r : recipients) done = done && finalStatus(text(r, "status"));
  if (done) {
    (*m)["status"] = "delivered";
    save();
    pushStatus(*m);
    if (Json* g = group(groupId)) {
      for (const Json& member : arrayAt(*g, "_members")) {
        const Person* p = personFor(text(member, "member_dest_hash"));
        if (p && !p->viaRelay) {
          later(2'500, [p, groupId](MeshSim& sim) { sim.groupSay(*p, "Seen, thanks.", groupId); });
          break;
        }
      }
    }
    return;
  }
  save();
  later(900, [groupId, messageId](MeshSim& sim) { sim.groupDelivery(groupId, messageId); });
}

void MeshSim::seedGroups(std::int64_t t) {
  auto member = [](const std::string& hash, const Json& name, const char* role) {
    Json m = Json::object();
    m["member_dest_hash"] = hash;
    m["display_name"] = name;
    m["role"] = role;
    return m;
  };
  const Json ownName = at(s_.state().section("identity"), "display_name");
  if (!group(kOthersGroupId)) {
    const Person& chen = kPeople[2];
    Json g = Json::object();
    g["group_id"] = kOthersGroupId;
    g["name"] = "Ridge patrol";
    g["owner_dest_hash"] = chen.destination;
    g["updated_at"] = isoAt(t - 300 * kMinute);
    g["is_active"] = true;
    Json members = Json::array();
    members.push_back(member(chen.destination, chen.name, "owner"));
    members.push_back(member(me(), ownName, "member"));
    members.push_back(member(kPeople[4].destination, kPeople[4].name, "member"));
    members.push_back(member(kStrangerMember, "Sam Ortiz", "member"));
    g["member_count"] = members.size();
    g["_members"] = std::move(members);
    Json messages = Json::array();
    Json first = messageRow(chen.destination, "received", "Patrol roster for the weekend is up.", t - 300 * kMinute);
    first["group_id"] = kOthersGroupId;
    first["status"] = "received";
    messages.push_back(std::move(first));
    g["_messages"] = std::move(messages);
    g["_unread"] = 0;
    groups().push_back(std::move(g));
  }
  if (!group(kSoloGroupId)) {
    Json g = Json::object();
    g["group_id"] = kSoloGroupId;
    g["name"] = "Gear checklist";
    g["owner_dest_hash"] = me();
    g["updated_at"] = isoAt(t - 600 * kMinute);
    g["is_active"] = true;
    Json members = Json::array();
    members.push_back(member(me(), ownName, "owner"));
    g["member_count"] = 1;
    g["_members"] = std::move(members);
    g["_messages"] = Json::array();
    g["_unread"] = 0;
    groups().push_back(std::move(g));
  }
}

// The other group's owner takes Dara in and out now and then.
void MeshSim::ownerChangesMembers() {
  Json* g = group(kOthersGroupId);
  if (!g || !g->value("is_active", true)) return;
  const Person& dara = kPeople[3];
  Json& members = arrayAt(*g, "_members");
  const bool in = eraseRows(members, "member_dest_hash", dara.destination);
  if (!in) {
    Json m = Json::object();
    m["member_dest_hash"] = dara.destination;
    m["display_name"] = dara.name;
    m["role"] = "member";
    members.push_back(std::move(m));
  }
  (*g)["member_count"] = members.size();
  save();
  Json e = event(in ? "group_member_removed" : "group_member_added");
  e["group_id"] = kOthersGroupId;
  e["member"] = dara.destination;
  s_.pushEvent(std::move(e));
}

void MeshSim::groupSay(const Person& from, const std::string& content, const std::string& groupId) {
  Json* g = group(groupId);
  if (!g || !g->value("is_active", true)) return;
  bool member = false;
  for (const Json& m : arrayAt(*g, "_members")) member = member || text(m, "member_dest_hash") == from.destination;
  if (!member) return;
  Json m = messageRow(from.destination, "received", content, now());
  m["group_id"] = groupId;
  m["status"] = "received";
  m["sent_at"] = isoAt(now() - 1200);
  Json e = event("group_message_received");
  e["group_id"] = groupId;
  e["message_id"] = m["message_id"];
  e["sender"] = from.destination;
  e["content"] = content;
  e["timestamp"] = m["timestamp"];
  e["sent_at"] = m["sent_at"];
  Json& messages = arrayAt(*g, "_messages");
  messages.push_back(std::move(m));
  if (messages.size() > kMaxConversation) messages.erase(messages.begin());
  (*g)["_unread"] = g->value("_unread", 0) + 1;
  (*g)["updated_at"] = isoAt(now());
  save();
  s_.pushEvent(std::move(e));
}

// ---------------------------------------------------------------- requests: people

std::optional<Json> MeshSim::getPeers(const StandinRequest&) {
  Json reply = event("peers");
  Json rows = Json::array();
  for (const Json& row : peers()) rows.push_back(publicCopy(row));
  reply["peers"] = std::move(rows);
  return reply;
}

std::optional<Json> MeshSim::setPeerLocalName(const StandinRequest& r) {
  const std::string hash = lower(text(r.frame, "destination_hash"));
  Json* row = peerRow(hash);
  if (!row) return refusal("No such contact", "unknown_peer");
  const std::string name = text(r.frame, "local_name");
  (*row)["local_name"] = name.empty() ? Json(nullptr) : Json(name);
  save();
  Json reply = event("peer_local_name_set");
  reply["destination_hash"] = hash;
  reply["local_name"] = (*row)["local_name"];
  return reply;
}

std::optional<Json> MeshSim::addContact(const StandinRequest& r) {
  std::string identity = lower(text(r.frame, "identity_hash"));
  if (identity.size() >= 2 && identity.front() == '<' && identity.back() == '>') {
    identity = identity.substr(1, identity.size() - 2);
  }
  if (!isHex32(identity)) return refusal("That is not an identity hash", "invalid_identity_hash");
  const std::string name = text(r.frame, "display_name");
  Json* row = nullptr;
  for (Json& p : peers()) {
    if (text(p, "identity_hash") == identity) row = &p;
  }
  if (!row) {
    for (const Stranger& st : kStrangers) {
      if (identity == st.identity) {
        Json p = Json::object();
        p["destination_hash"] = st.destination;
        p["identity_hash"] = st.identity;
        p["display_name"] = "";
        p["last_seen"] = isoAt(now());
        p["has_path"] = true;
        p["hops"] = 3;
        peers().push_back(std::move(p));
        row = &peers().back();
      }
    }
  }
  if (!row) {
    // Nobody on the mesh has announced this identity: the address may be
    // mistyped, so the user confirms it first.
    if (!r.frame.value("confirm_address", false)) {
      Json reply = event("contact_address_confirmation_required");
      reply["identity_hash"] = identity;
      return reply;
    }
    Json p = Json::object();
    p["destination_hash"] = randomHex(16);
    p["identity_hash"] = identity;
    p["display_name"] = "";
    p["last_seen"] = isoAt(now());
    p["has_path"] = false;
    p["manually_added"] = true;
    peers().push_back(std::move(p));
    row = &peers().back();
  }
  (*row)["is_contact"] = true;
  (*row)["contact_hidden"] = false;
  (*row)["contact_sources"] = Json::array({"manual"});
  if (!name.empty()) (*row)["local_name"] = name;
  save();
  Json reply = event("contact_added");
  reply["destination_hash"] = (*row)["destination_hash"];
  return reply;
}

std::optional<Json> MeshSim::removeContact(const StandinRequest& r) {
  const std::string hash = lower(text(r.frame, "destination_hash"));
  Json* row = peerRow(hash);
  if (!row || !row->value("is_contact", false)) return refusal("No such contact", "unknown_peer");
  (*row)["is_contact"] = false;
  auto& list = trusted();
  eraseRows(list, "source_hash", hash);
  save();
  Json pushed = event("peers_changed");
  pushed["reason"] = "contact_removed";
  pushed["destination_hash"] = hash;
  s_.pushEvent(std::move(pushed));
  Json reply = event("contact_removed");
  reply["destination_hash"] = hash;
  return reply;
}

std::optional<Json> MeshSim::removeTrustedPeer(const StandinRequest& r) {
  const std::string hash = text(r.frame, "source_hash");
  auto& list = trusted();
  if (!eraseRows(list, "source_hash", hash)) return refusal("That sender is not trusted", "not_trusted");
  save();
  Json reply = event("trusted_peer_removed");
  reply["source_hash"] = hash;
  return reply;
}

std::optional<Json> MeshSim::blockSource(const std::string& source, const Json& frame) {
  if (source.empty()) return refusal("A sender is required", "invalid_source");
  std::optional<std::int64_t> until;
  if (auto it = frame.find("duration_seconds"); it != frame.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
      return refusal("The block duration must be a positive number of seconds", "invalid_duration");
    }
    until = now() / 1000 + it->get<std::int64_t>();
  }
  std::string identity;
  std::string name;
  if (const Json* row = peerRow(source)) {
    identity = text(*row, "identity_hash");
    name = text(*row, "display_name");
  }
  for (const Json& q : quarantined()) {
    if (identity.empty() && text(q, "source_hash") == source) identity = text(q, "_identity_hash");
  }
  if (identity.empty()) identity = source;
  auto& list = blocked();
  eraseRows(list, "source_hash", source);
  Json row = Json::object();
  row["identity_hash"] = identity;
  row["source_hash"] = source;
  row["display_name"] = name;
  row["until"] = until ? Json(*until) : Json(nullptr);
  list.push_back(std::move(row));
  auto& t = trusted();
  eraseRows(t, "source_hash", source);
  auto& q = quarantined();
  eraseRows(q, "source_hash", source);
  save();
  return std::nullopt;
}

std::optional<Json> MeshSim::blockPeer(const StandinRequest& r) {
  const std::string source = lower(text(r.frame, "source_hash"));
  if (auto refused = blockSource(source, r.frame)) return refused;
  Json reply = event("peer_blocked");
  reply["source_hash"] = source;
  return reply;
}

std::optional<Json> MeshSim::listBlocked(const StandinRequest&) {
  // Timed blocks end on their own.
  const double nowSecs = static_cast<double>(now() / 1000);
  auto& list = blocked();
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Json& b) {
                              const Json until = at(b, "until");
                              return until.is_number() && until.get<double>() <= nowSecs;
                            }),
             list.end());
  if (list.size() != before) save();
  Json reply = event("blocked_list");
  reply["blocked"] = list;
  return reply;
}

std::optional<Json> MeshSim::unblockPeer(const StandinRequest& r) {
  const std::string identity = text(r.frame, "identity_hash");
  auto& list = blocked();
  if (!eraseRows(list, "identity_hash", identity)) return refusal("That sender is not blocked", "not_blocked");
  save();
  Json reply = event("peer_unblocked");
  reply["identity_hash"] = identity;
  return reply;
}

std::optional<Json> MeshSim::listQuarantined(const StandinRequest&) {
  Json rows = Json::array();
  for (const Json& q : quarantined()) rows.push_back(publicCopy(q));
  Json reply = event("quarantined");
  reply["count"] = rows.size();
  reply["messages"] = std::move(rows);
  return reply;
}

Json* MeshSim::takeQuarantined(const std::string& messageId, Json& taken) {
  auto& list = quarantined();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (text(*it, "message_id") != messageId) continue;
    taken = std::move(*it);
    list.erase(it);
    return &taken;
  }
  return nullptr;
}

std::optional<Json> MeshSim::acceptQuarantined(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  Json row;
  if (!takeQuarantined(id, row)) return refusal("No such message request", "not_found");
  const std::string source = text(row, "source_hash");
  Json m = messageRow(source, "received", text(row, "_content"), now());
  m["message_id"] = id;
  const Json received = row["received_at"];
  m["timestamp"] = received.is_number_integer() ? Json(isoAt(received.get<std::int64_t>() * 1000)) : received;
  appendMessage(source, std::move(m), true);
  if (text(r.frame, "trust_target") == "sender") {
    auto& t = trusted();
    eraseRows(t, "source_hash", source);
    Json entry = Json::object();
    entry["source_hash"] = source;
    entry["trusted_at"] = now() / 1000;
    t.push_back(std::move(entry));
  }
  save();
  Json reply = event("quarantine_accepted");
  reply["message_id"] = id;
  reply["row_kept"] = false;
  return reply;
}

std::optional<Json> MeshSim::denyQuarantined(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  Json row;
  if (!takeQuarantined(id, row)) return refusal("No such message request", "not_found");
  save();
  Json reply = event("quarantine_denied");
  reply["message_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::denyAndBlock(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  Json row;
  if (!takeQuarantined(id, row)) return refusal("No such message request", "not_found");
  save();
  Json reply = event("quarantine_denied_and_blocked");
  if (blockSource(text(row, "source_hash"), r.frame)) reply = event("quarantine_denied");
  reply["message_id"] = id;
  return reply;
}

// ---------------------------------------------------------------- requests: messages

std::optional<Json> MeshSim::getConversations(const StandinRequest&) {
  Json rows = Json::array();
  for (const Json& c : conversations()) {
    const Json messages = at(c, "messages");
    if (!messages.is_array() || messages.empty()) continue;
    const Json& last = messages.back();
    const std::string peer = text(c, "peer_hash");
    const Json* p = peerRow(peer);
    Json row = Json::object();
    row["peer_hash"] = peer;
    std::string name = p ? text(*p, "display_name") : "";
    row["display_name"] = name.empty() ? Json(nullptr) : Json(name);
    row["last_message"] = summaryOf(last);
    row["timestamp"] = at(last, "timestamp");
    row["direction"] = at(last, "direction");
    row["status"] = at(last, "status");
    row["unread_count"] = c.value("unread_count", 0);
    if (p) {
      for (const char* key : {"via_interface", "via_interface_type", "hops"}) {
        if (const Json v = at(*p, key); !v.is_null()) row[key] = v;
      }
    }
    row["has_path"] = p ? p->value("has_path", false) : false;
    rows.push_back(std::move(row));
  }
  for (const Json& g : groups()) {
    if (!g.value("is_active", true)) continue;
    // A group nobody has written in has no conversation yet.
    const Json messages = at(g, "_messages");
    if (!messages.is_array() || messages.empty()) continue;
    Json row = Json::object();
    row["peer_hash"] = "";
    row["display_name"] = at(g, "name");
    row["group_id"] = at(g, "group_id");
    const Json& last = messages.back();
    row["last_message"] = summaryOf(last);
    row["timestamp"] = at(last, "timestamp");
    row["direction"] = at(last, "direction");
    row["status"] = at(last, "status");
    row["unread_count"] = g.value("_unread", 0);
    row["has_path"] = true;
    rows.push_back(std::move(row));
  }
  Json reply = event("conversations");
  reply["conversations"] = std::move(rows);
  return reply;
}

std::optional<Json> MeshSim::getMessages(const StandinRequest& r) {
  const std::string peer = lower(text(r.frame, "peer"));
  std::int64_t limit = 50;
  if (auto it = r.frame.find("limit"); it != r.frame.end() && it->is_number_integer()) {
    limit = std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, 1000);
  }
  const auto before = textOf(r.frame, "before");
  Json out = Json::array();
  if (Json* c = conversation(peer, false)) {
    const Json& messages = arrayAt(*c, "messages");
    std::size_t end = messages.size();
    if (before) {
      end = 0;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (text(messages[i], "message_id") == *before) {
          end = i;
          break;
        }
      }
    }
    const std::size_t start = end > static_cast<std::size_t>(limit) ? end - static_cast<std::size_t>(limit) : 0;
    for (std::size_t i = start; i < end; ++i) out.push_back(publicCopy(messages[i]));
  }
  Json reply = event("messages");
  reply["peer"] = peer;
  reply["messages"] = std::move(out);
  return reply;
}

std::optional<Json> MeshSim::sendMessage(const StandinRequest& r) {
  const std::string destination = lower(text(r.frame, "destination"));
  if (destination.empty()) return refusal("A destination is required", "invalid_destination");
  std::string mode = text(r.frame, "delivery_mode");
  if (mode != "standard" && mode != "priority" && mode != "critical") mode = "standard";
  const auto data = textOf(r.frame, "attachment_data");
  if (data && mesh_media::decodedSize(*data) > kMaxAttachmentBytes) {
    return refusal("The attachment is larger than 950 KB", "too_large");
  }
  if (!data && text(r.frame, "content").empty()) return refusal("Nothing to send", "empty_message");

  const Person* p = personFor(destination);
  const bool reachable = p && isContact(destination) && !isBlocked(destination);
  Json m = messageRow(destination, "sent", text(r.frame, "content"), now());
  m["delivery_mode"] = mode;
  if (!reachable) m["status"] = "queued";
  if (data) {
    m["attachment_type"] = textOf(r.frame, "attachment_type").value_or("file");
    m["attachment_name"] = r.frame.contains("attachment_name") ? r.frame["attachment_name"] : Json(nullptr);
    m["attachment_size"] = mesh_media::decodedSize(*data);
    if (auto it = r.frame.find("attachment_duration"); it != r.frame.end() && it->is_number()) {
      m["attachment_duration"] = it->get<double>();
    }
    m["_media"] = *data;
  }
  const std::string id = m["message_id"].get<std::string>();
  Json reply = event("message_sent");
  reply["message_id"] = id;
  reply["status"] = m["status"];
  reply["delivery_mode"] = mode;
  reply["via_interface"] = m["via_interface"];
  appendMessage(destination, std::move(m), false);
  save();

  if (reachable) {
    const bool paid = mesh().contains("stamp_paid") && mesh()["stamp_paid"].value(destination, false);
    if (p->stamps && !paid) {
      later(2'500, [id](MeshSim& sim) { sim.promptStamp(id); });
    } else {
      later(700, [id](MeshSim& sim) { sim.advance(id, 0); });
    }
  }
  return reply;
}

std::optional<Json> MeshSim::sendReaction(const StandinRequest& r) {
  const std::string id = text(r.frame, "target_message_id");
  const std::string emoji = text(r.frame, "emoji");
  if (emoji.empty()) return refusal("An emoji is required", "invalid_emoji");
  Json* m = findMessage(id);
  if (!m) return refusal("No such message", "not_found");
  Json& reactions = arrayAt(*m, "reactions");
  bool found = false;
  for (auto it = reactions.begin(); it != reactions.end(); ++it) {
    if (text(*it, "emoji") != emoji) continue;
    found = true;
    if (it->value("mine", false)) {
      const std::int64_t count = it->value("count", 1) - 1;
      if (count <= 0) {
        reactions.erase(it);
      } else {
        (*it)["count"] = count;
        (*it)["mine"] = false;
      }
    } else {
      (*it)["count"] = it->value("count", 0) + 1;
      (*it)["mine"] = true;
    }
    break;
  }
  if (!found) {
    Json reaction = Json::object();
    reaction["emoji"] = emoji;
    reaction["count"] = 1;
    reaction["mine"] = true;
    reactions.push_back(std::move(reaction));
  }
  save();
  Json reply = event("reaction_sent");
  reply["target_message_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::getMedia(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  Json* m = findMessage(id);
  if (!m || !m->contains("_media")) return refusal("No attachment for this message", "media_not_found");
  Json reply = event("media");
  reply["message_id"] = id;
  reply["attachment_type"] = (*m)["attachment_type"];
  reply["attachment_name"] = (*m)["attachment_name"];
  reply["data"] = (*m)["_media"];
  return reply;
}

std::optional<Json> MeshSim::cancelMessage(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  Json* m = findMessage(id);
  if (!m || text(*m, "direction") != "sent" || !pendingStatus(text(*m, "status"))) {
    return refusal("This message can no longer be cancelled", "not_cancellable");
  }
  (*m)["status"] = "cancelled";
  auto& list = prompts();
  eraseRows(list, "message_id", id);
  save();
  Json reply = event("message_cancelled");
  reply["message_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::deleteConversation(const StandinRequest& r) {
  const std::string peer = lower(text(r.frame, "peer"));
  auto& list = conversations();
  eraseRows(list, "peer_hash", peer);
  save();
  Json reply = event("conversation_deleted");
  reply["peer"] = peer;
  return reply;
}

std::optional<Json> MeshSim::markRead(const StandinRequest& r) {
  const std::string peer = lower(text(r.frame, "peer"));
  if (Json* c = conversation(peer, false)) {
    (*c)["unread_count"] = 0;
    save();
  }
  Json reply = event("marked_read");
  reply["peer"] = peer;
  return reply;
}

// ---------------------------------------------------------------- requests: groups

std::optional<Json> MeshSim::listGroups(const StandinRequest&) {
  Json rows = Json::array();
  for (const Json& g : groups()) {
    Json row = publicCopy(g);
    const Json members = at(g, "_members");
    row["member_count"] = members.is_array() ? members.size() : 0;
    rows.push_back(std::move(row));
  }
  Json reply = event("groups");
  reply["groups"] = std::move(rows);
  return reply;
}

std::optional<Json> MeshSim::getGroupMembers(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  Json* g = group(id);
  if (!g) return refusal("No such group", "unknown_group");
  Json members = Json::array();
  for (const Json& m : arrayAt(*g, "_members")) {
    Json row = m;
    row["group_id"] = id;
    members.push_back(std::move(row));
  }
  Json reply = event("group_members");
  reply["group_id"] = id;
  reply["members"] = std::move(members);
  return reply;
}

std::optional<Json> MeshSim::getGroupMessages(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  Json* g = group(id);
  if (!g) return refusal("No such group", "unknown_group");
  Json messages = Json::array();
  Json recipients = Json::object();
  for (const Json& m : arrayAt(*g, "_messages")) {
    messages.push_back(publicCopy(m));
    if (m.contains("_recipients")) recipients[text(m, "message_id")] = m["_recipients"];
  }
  Json reply = event("group_messages");
  reply["group_id"] = id;
  reply["messages"] = std::move(messages);
  reply["recipients"] = std::move(recipients);
  return reply;
}

std::optional<Json> MeshSim::markGroupRead(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  if (Json* g = group(id)) {
    (*g)["_unread"] = 0;
    save();
  }
  Json reply = event("group_marked_read");
  reply["group_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::createGroup(const StandinRequest& r) {
  const std::string name = text(r.frame, "name");
  if (name.empty()) return refusal("A group needs a name", "invalid_name");
  auto list = r.frame.find("members");
  if (list == r.frame.end() || !list->is_array()) return refusal("A group needs members", "invalid_members");
  Json members = Json::array();
  Json owner = Json::object();
  owner["member_dest_hash"] = me();
  owner["display_name"] = text(s_.state().section("identity"), "display_name");
  owner["role"] = "owner";
  members.push_back(std::move(owner));
  for (const Json& m : *list) {
    if (!m.is_string()) return refusal("Members are destination hashes", "invalid_members");
    const std::string hash = lower(m.get<std::string>());
    Json row = Json::object();
    row["member_dest_hash"] = hash;
    const Json* p = peerRow(hash);
    row["display_name"] = p ? (*p)["display_name"] : Json(nullptr);
    row["role"] = "member";
    members.push_back(std::move(row));
  }
  Json g = Json::object();
  const std::string id = randomHex(16);
  g["group_id"] = id;
  g["name"] = name;
  g["owner_dest_hash"] = me();
  g["member_count"] = members.size();
  g["updated_at"] = isoAt(now());
  g["is_active"] = true;
  g["_members"] = std::move(members);
  g["_messages"] = Json::array();
  g["_unread"] = 0;
  groups().push_back(std::move(g));
  save();
  Json pushed = event("group_created");
  pushed["group_id"] = id;
  s_.pushEvent(std::move(pushed));
  Json reply = event("group_created");
  reply["group_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::leaveGroup(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  auto& list = groups();
  if (!eraseRows(list, "group_id", id)) return refusal("No such group", "unknown_group");
  save();
  Json reply = event("group_left");
  reply["group_id"] = id;
  return reply;
}

std::optional<Json> MeshSim::removeGroupMember(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  const std::string member = lower(text(r.frame, "member"));
  Json* g = group(id);
  if (!g) return refusal("No such group", "unknown_group");
  if (text(*g, "owner_dest_hash") != me()) return refusal("Only the owner can remove members", "not_owner");
  Json& members = arrayAt(*g, "_members");
  if (!eraseRows(members, "member_dest_hash", member)) return refusal("Not a member of this group", "not_member");
  (*g)["member_count"] = members.size();
  save();
  Json pushed = event("group_member_removed");
  pushed["group_id"] = id;
  pushed["member"] = member;
  s_.pushEvent(pushed);
  Json reply = event("group_member_removed");
  reply["group_id"] = id;
  reply["member"] = member;
  return reply;
}

std::optional<Json> MeshSim::addGroupMember(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  const std::string member = lower(text(r.frame, "member"));
  Json* g = group(id);
  if (!g) return refusal("No such group", "unknown_group");
  if (text(*g, "owner_dest_hash") != me()) return refusal("Only the owner can add members", "not_owner");
  if (member.empty()) return refusal("A member is required", "invalid_member");
  Json& members = arrayAt(*g, "_members");
  for (const Json& m : members) {
    if (text(m, "member_dest_hash") == member) return refusal("Already a member", "already_member");
  }
  Json row = Json::object();
  row["member_dest_hash"] = member;
  const std::string name = text(r.frame, "display_name");
  row["display_name"] = name.empty() ? Json(nullptr) : Json(name);
  row["role"] = "member";
  members.push_back(std::move(row));
  (*g)["member_count"] = members.size();
  save();
  Json pushed = event("group_member_added");
  pushed["group_id"] = id;
  pushed["member"] = member;
  s_.pushEvent(pushed);
  Json reply = event("group_member_added");
  reply["group_id"] = id;
  reply["member"] = member;
  return reply;
}

std::optional<Json> MeshSim::sendGroupMessage(const StandinRequest& r) {
  const std::string id = text(r.frame, "group_id");
  Json* g = group(id);
  if (!g || !g->value("is_active", true)) return refusal("No such group", "unknown_group");
  const std::string content = text(r.frame, "content");
  if (content.empty()) return refusal("Nothing to send", "empty_message");
  std::string mode = text(r.frame, "delivery_mode");
  if (mode != "standard" && mode != "priority" && mode != "critical") mode = "standard";
  Json m = messageRow(me(), "sent", content, now());
  m["group_id"] = id;
  m["delivery_mode"] = mode;
  m["via_interface"] = nullptr;
  m["via_interface_type"] = nullptr;
  Json recipients = Json::array();
  for (const Json& member : arrayAt(*g, "_members")) {
    const std::string hash = text(member, "member_dest_hash");
    if (hash.empty() || hash == me()) continue;
    Json row = Json::object();
    row["member_dest_hash"] = hash;
    row["status"] = "sending";
    recipients.push_back(std::move(row));
  }
  m["_recipients"] = std::move(recipients);
  const std::string messageId = m["message_id"].get<std::string>();
  arrayAt(*g, "_messages").push_back(std::move(m));
  (*g)["updated_at"] = isoAt(now());
  save();
  later(300, [id, messageId](MeshSim& sim) {
    Json e = event("group_message_sent");
    e["group_id"] = id;
    e["message_id"] = messageId;
    sim.s_.pushEvent(std::move(e));
    sim.later(500, [id, messageId](MeshSim& again) { again.groupDelivery(id, messageId); });
  });
  Json reply = event("group_message_queued");
  reply["group_id"] = id;
  reply["message_id"] = messageId;
  reply["status"] = "sending";
  return reply;
}

// ---------------------------------------------------------------- requests: slow stamps

std::optional<Json> MeshSim::resolveSlowStamp(const StandinRequest& r) {
  const std::string id = text(r.frame, "message_id");
  auto keep = r.frame.find("keep_going");
  if (keep == r.frame.end() || !keep->is_boolean()) return refusal("keep_going must be true or false", "invalid_request");
  auto& list = prompts();
  if (!eraseRows(list, "message_id", id)) return refusal("No stamp is pending for this message", "not_found");
  std::string peer;
  Json* m = findMessage(id, &peer);
  if (keep->get<bool>()) {
    // The stamp is worked out; later messages to this person need none.
    if (!mesh().contains("stamp_paid") || !mesh()["stamp_paid"].is_object()) mesh()["stamp_paid"] = Json::object();
    mesh()["stamp_paid"][peer] = true;
    later(600, [id](MeshSim& sim) { sim.advance(id, 0); });
  } else if (m) {
    (*m)["status"] = "cancelled";
    pushStatus(*m);
  }
  save();
  Json pushed = event("stamp_slow_resolved");
  pushed["message_id"] = id;
  s_.pushEvent(std::move(pushed));
  Json reply = event("stamp_slow_resolved");
  reply["message_id"] = id;
  reply["keep_going"] = keep->get<bool>();
  return reply;
}

// ---------------------------------------------------------------- registration

void MeshSim::registerAll() {
  on("get_peers", &MeshSim::getPeers);
  on("set_peer_local_name", &MeshSim::setPeerLocalName);
  on("add_contact", &MeshSim::addContact);
  on("remove_contact", &MeshSim::removeContact);
  on("remove_trusted_peer", &MeshSim::removeTrustedPeer);
  on("block_peer", &MeshSim::blockPeer);
  on("list_blocked", &MeshSim::listBlocked);
  on("unblock_peer", &MeshSim::unblockPeer);
  on("list_quarantined", &MeshSim::listQuarantined);
  on("accept_from_quarantine", &MeshSim::acceptQuarantined);
  on("deny_from_quarantine", &MeshSim::denyQuarantined);
  on("deny_and_block_from_quarantine", &MeshSim::denyAndBlock);
  on("get_conversations", &MeshSim::getConversations);
  on("get_messages", &MeshSim::getMessages);
  on("send_message", &MeshSim::sendMessage);
  on("send_reaction", &MeshSim::sendReaction);
  on("get_media", &MeshSim::getMedia);
  on("cancel_message", &MeshSim::cancelMessage);
  on("delete_conversation", &MeshSim::deleteConversation);
  on("mark_read", &MeshSim::markRead);
  on("list_groups", &MeshSim::listGroups);
  on("get_group_members", &MeshSim::getGroupMembers);
  on("get_group_messages", &MeshSim::getGroupMessages);
  on("mark_group_read", &MeshSim::markGroupRead);
  on("create_group", &MeshSim::createGroup);
  on("leave_group", &MeshSim::leaveGroup);
  on("remove_group_member", &MeshSim::removeGroupMember);
  on("add_group_member", &MeshSim::addGroupMember);
  on("send_group_message", &MeshSim::sendGroupMessage);
  on("resolve_slow_stamp", &MeshSim::resolveSlowStamp);
}

} // namespace

void registerMeshHandlers(StandinServer& server) {
  auto sim = std::make_shared<MeshSim>(server);
  sim->registerAll();
  auto& sims = registry();
  std::erase_if(sims, [](const auto& entry) { return entry.second.expired(); });
  sims[&server] = sim;
}

std::vector<std::string> meshPeople() {
  std::vector<std::string> out;
  for (const Person& p : kPeople) out.emplace_back(p.destination);
  return out;
}

void seedMesh(StandinServer& server) {
  if (auto sim = simOf(server)) sim->seed();
}

const char* relayDestinationHash() { return kRelay.destination; }

void meshTick(StandinServer& server) {
  if (auto sim = simOf(server)) sim->tick();
}

void meshSay(StandinServer& server, std::size_t person, const std::string& content) {
  if (auto sim = simOf(server)) sim->say(person, content);
}

void startLiveMesh(StandinServer& server) {
  if (auto sim = simOf(server)) sim->goLive();
  startLivePeople(server);
}

} // namespace quarn::standin
