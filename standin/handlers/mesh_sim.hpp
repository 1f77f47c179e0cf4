#pragma once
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
//
// The class is split by area: mesh_handlers.cpp (plumbing, look-ups, seeding,
// registration), mesh_people.cpp, mesh_direct.cpp, mesh_groups.cpp and
// mesh_stamps.cpp. Only those files include this header.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/utils/json.hpp"
#include "standin/handlers/reply_support.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin::meshsim {

inline constexpr std::int64_t kAmbientPeriodMs = 9'000;
inline constexpr std::size_t kMaxConversation = 400;
inline constexpr std::size_t kMaxRequests = 6;
inline constexpr std::size_t kMaxAttachmentBytes = 950'000;
inline constexpr std::int64_t kMinute = 60'000;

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

inline constexpr std::array<Person, 5> kPeople = {{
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
inline constexpr Person kLoraNeighbour = {"7b1e4c9d2a6f48e3b5c0d1e2f3a4b5c6", "b8d2e6f0a4c8e2d6f0b4a8c2e6d0f4a8",
                                   "Tamsin Oake", "RNode LoRa", "RNodeInterface", 1, "c2", false, false, 2};

inline constexpr Person kRelay = {"5ecd501d64ff6647fb636d65e27dc1b7", "aed75f8b0495091943ca43712cebceaf",
                           "North Ridge relay", "RNode LoRa", "RNodeInterface", 2, "opus", false, false, 2};

struct Stranger {
  const char* identity;
  const char* destination;
  const char* text;
};

inline constexpr std::array<Stranger, 2> kStrangers = {{
    {"7599f4104899e3ee897273b7124ff6a6", "b49e3be926194e3e8c600303d507c17b",
     "Hi! Saw your node on the map, are you near the trailhead?"},
    {"be592b558fbe48de98bf48498275aea8", "9ba92aa4504e1481a2d7c38667e0a159",
     "Selling spare LoRa antennas, message me for prices"},
}};

inline constexpr const char* kGroupId = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";
// A group someone else owns (the user is a member), with a member behind the
// relay and one the user has never heard of; and a group of the user alone.
inline constexpr const char* kOthersGroupId = "7a1e5c3b9d2f4e6a8c0b1d3f5a7c9e2b";
inline constexpr const char* kSoloGroupId = "0c4e8a2f6b1d3c5e7a9b0d2f4c6e8a1b";
inline constexpr const char* kStrangerMember = "e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0";

inline constexpr std::array<const char*, 8> kReplies = {
    "Got it, thanks!",
    "On my way, about 20 minutes out.",
    "Copy that. Signal is weak here but it came through.",
    "Sounds good \u2014 see you at the hut.",
    "Can you send me the coordinates again?",
    "All quiet on my side.",
    "Battery at 60%, switching to low power.",
    "\U0001F44D",
};

inline constexpr std::array<const char*, 6> kChatter = {
    "Anyone up for the ridge walk tomorrow?",
    "The relay on the north ridge is back online.",
    "Weather turning, heading down early.",
    "Found a good spot for the base camp.",
    "Who has the spare charger?",
    "Checking in \u2014 all fine here.",
};

constexpr std::array<const char*, 4> kReactions = {"\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F64F"};

inline std::optional<std::string> textOf(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::string text(const Json& frame, const char* key) { return textOf(frame, key).value_or(""); }

inline std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline bool isHex32(const std::string& s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The value under key, or null (const JSON must not be indexed blindly).
inline Json at(const Json& obj, const char* key) {
  if (!obj.is_object()) return Json();
  auto it = obj.find(key);
  return it == obj.end() ? Json() : *it;
}

// The row as the client may see it: without the simulation's own keys.
inline Json publicCopy(const Json& row) {
  if (!row.is_object()) return row;
  Json out = Json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (!it.key().starts_with("_")) out[it.key()] = it.value();
  }
  return out;
}

inline Json& arrayAt(Json& section, const char* key) {
  Json& value = section[key];
  if (!value.is_array()) value = Json::array();
  return value;
}

inline const Person* personFor(const std::string& destination) {
  for (const Person& p : kPeople) {
    if (destination == p.destination) return &p;
  }
  if (destination == kLoraNeighbour.destination) return &kLoraNeighbour;
  return nullptr;
}

inline std::string summaryOf(const Json& message) {
  const std::string content = text(message, "content");
  if (!content.empty()) return content;
  const std::string type = text(message, "attachment_type");
  if (type == "image") return "Photo";
  if (type == "audio") return "Voice message";
  if (type == "file") return "File: " + text(message, "attachment_name");
  return "";
}

inline bool pendingStatus(const std::string& status) {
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

} // namespace quarn::standin::meshsim
