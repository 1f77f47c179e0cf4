// The simulated mesh's plumbing (handlers, timers), its look-ups and row
// builders, its first seeding, and the entry points the server and the tests
// call. What the simulation keeps, and why, is told in mesh_sim.hpp.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/utils/log.hpp"
#include "standin/handlers.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "standin/handlers/mesh_sim.hpp"
#include "standin/standin_server.hpp"

namespace quarn::standin {
namespace {

using meshsim::MeshSim;

// Maps a server's address to its simulation. The pointers are weak, so an entry here does not keep
// a simulation alive after its server has dropped the handlers.
std::map<const StandinServer*, std::weak_ptr<MeshSim>>& registry() {
  static std::map<const StandinServer*, std::weak_ptr<MeshSim>> sims;
  return sims;
}

// Gives null both for a server that was not registered and for one whose simulation is gone, so
// the entry points below check before they call.
std::shared_ptr<MeshSim> simOf(StandinServer& server) {
  auto it = registry().find(&server);
  return it == registry().end() ? nullptr : it->second.lock();
}

} // namespace

namespace meshsim {

// ---------------------------------------------------------------- plumbing

void MeshSim::on(const char* action, Handler handler) {
  // The server owns the simulation through its handlers.
  auto self = shared_from_this();
  // Each handler holds a shared pointer to the simulation. shared_from_this needs an object
  // already owned by a shared_ptr, so registration cannot move into the constructor.
  s_.registerHandler(action, [self, handler](StandinServer&, const StandinRequest& r) -> std::optional<Json> {
    return ((*self).*handler)(r);
  });
}

void MeshSim::later(std::int64_t delayMs, std::function<void(MeshSim&)> step) {
  // Timers hold a weak pointer, so a pending step does not prolong the simulation's life and is
  // dropped when it is gone. The lock then keeps it alive until the step has returned.
  std::weak_ptr<MeshSim> weak = weak_from_this();
  s_.clock().schedule(delayMs, [weak, step = std::move(step)]() {
    auto self = weak.lock();
    if (!self) return;
    guarded("standin mesh", [&]() { step(*self); });
  });
}

void MeshSim::scheduleAmbient() {
  // A run books the next one after its tick, which makes an endless chain. It must be started
  // once: a second start would double the ticks.
  later(kAmbientPeriodMs, [](MeshSim& sim) {
    sim.tick();
    sim.scheduleAmbient();
  });
}

void MeshSim::goLive() {
  seed();
  // Seeding may be asked for again, but live_ lets the ambient chain start on the first call
  // alone.
  if (live_) return;
  live_ = true;
  scheduleAmbient();
}

// Compares exactly, so callers bring the hash in its stored, lower-case form. The pointer leads
// into the peers array and may dangle once a row is added or erased; do not keep it across such a
// change.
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
    // "until" is in seconds, hence the division of now() above. A block without a number has no
    // end; one with until 1000 holds at second 999 and is over at 1000. The loop goes on past an
    // expired row, as a later row for the same source may still hold.
    if (!until.is_number() || until.get<double>() > static_cast<double>(nowSecs)) return true;
  }
  return false;
}

// With create set, the result is not null: a missing conversation is added at the end. Without it,
// a look-up leaves the store unchanged.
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

// Searches through the conversations for the id, and writes to peer on a hit alone, so the
// caller's string is unchanged when null comes back. groupMessage does the same for groups.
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

// The defaults describe a contact who is not a transport; the relay's seeding overrides those
// fields. Presence and last-seen age come from the caller and are not checked against each other.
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
  // A peer outside the people table, such as a stranger, gets null for both interface fields.
  const Person* p = personFor(peer);
  Json m = Json::object();
  m["message_id"] = randomHex(16);
  m["peer_hash"] = peer;
  m["direction"] = direction;
  m["content"] = content;
  m["timestamp"] = isoAt(at);
  // The std::string makes this a comparison of text, not of pointers. A "sent" row starts as
  // "sending" and relies on its caller to move it on; other directions are complete at once.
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
  // The oldest message makes room when the limit is passed. Rows are not sorted, so callers append
  // in order of time.
  if (list.size() > kMaxConversation) list.erase(list.begin());
  if (unread) (*c)["unread_count"] = c->value("unread_count", 0) + 1;
}

// ---------------------------------------------------------------- seeding

void MeshSim::seed() {
  // Also into a mesh seeded before the neighbour existed.
  if (!peerRow(kLoraNeighbour.destination)) peers().push_back(peerRowFor(kLoraNeighbour, 2, kMinute));
  // The steps below run once per stored mesh, so what the user deletes later does not return.
  // Their own checks keep rows that were there before the first seeding.
  if (mesh().value("seeded", false)) return;
  const std::int64_t t = now();
  for (const Person& p : kPeople) {
    if (peerRow(p.destination)) continue;
    // Someone who starts away was last seen 35 minutes ago, the others one minute ago, so that the
    // time fits the presence.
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
    // messageRow would leave the user's own lines at "sending", and no timer is running that could
    // finish them.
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
  // The size comes from the stored media itself, so the two agree; _media has to be set first.
  photo["attachment_size"] = mesh_media::decodedSize(photo["_media"].get<std::string>());
  appendMessage(ana.destination, std::move(photo), true);
  appendMessage(ben.destination, history(ben, "received", "Radio check, do you copy?", 26 * 60 * kMinute), false);
  // The answer lies two minutes after the question: 1560 minutes ago for Ben's line, 1558 for this
  // one.
  appendMessage(ben.destination, history(ben, "sent", "Loud and clear.", 26 * 60 * kMinute - 2 * kMinute), false);

  if (!group(kGroupId)) {
    Json g = Json::object();
    g["group_id"] = kGroupId;
    g["name"] = "Trailhead crew";
    g["owner_dest_hash"] = me();
    // The owner and the three people from the loop below; a change to that loop has to change this
    // number too.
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

  // A list that already has entries is left alone.
  if (trusted().empty()) {
    for (int i = 0; i < 2; ++i) {
      Json row = Json::object();
      row["source_hash"] = kPeople[i].destination;
      // In seconds, unlike t. With 86,400 seconds to a day, the first person was trusted three
      // days ago and the second four.
      row["trusted_at"] = t / 1000 - 86'400 * (i + 3);
      trusted().push_back(std::move(row));
    }
  }
  if (quarantined().empty()) quarantine(kStrangers[0].destination, kStrangers[0].identity, kStrangers[0].text, "unknown_source");

  // Set after the other steps, so an exception on the way leaves the mesh unmarked and a later
  // call tries again.
  mesh()["seeded"] = true;
  mesh()["round"] = 0;
  save();
}

// ---------------------------------------------------------------- registration

void MeshSim::registerAll() {
  // Ties the action names of the requests to methods. The names do not match in every case:
  // "accept_from_quarantine" goes to acceptQuarantined.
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

} // namespace meshsim

void registerMeshHandlers(StandinServer& server) {
  auto sim = std::make_shared<MeshSim>(server);
  sim->registerAll();
  auto& sims = registry();
  // Entries of simulations that are gone are cleared on each registration, so the map does not
  // grow as servers come and go. The assignment below also replaces an old entry if a new server
  // has the same address.
  std::erase_if(sims, [](const auto& entry) { return entry.second.expired(); });
  sims[&server] = sim;
}

// Destinations in table order, without the relay and the LoRa neighbour, which are kept outside
// kPeople.
std::vector<std::string> meshPeople() {
  std::vector<std::string> out;
  for (const meshsim::Person& p : meshsim::kPeople) out.emplace_back(p.destination);
  return out;
}

// Fills the mesh without starting the ambient timer, so time-driven changes wait for meshTick or
// startLiveMesh.
void seedMesh(StandinServer& server) {
  if (auto sim = simOf(server)) sim->seed();
}

const char* relayDestinationHash() { return meshsim::kRelay.destination; }

// Runs a single tick by hand and books no further one.
void meshTick(StandinServer& server) {
  if (auto sim = simOf(server)) sim->tick();
}

void meshSay(StandinServer& server, std::size_t person, const std::string& content) {
  if (auto sim = simOf(server)) sim->say(person, content);
}

// The mesh is seeded before the live people start. They are started even if this server has no
// simulation.
void startLiveMesh(StandinServer& server) {
  if (auto sim = simOf(server)) sim->goLive();
  startLivePeople(server);
}

} // namespace quarn::standin
