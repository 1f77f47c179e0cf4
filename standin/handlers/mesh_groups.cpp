// Groups: per-member delivery of what the user sends, the other groups'
// seeds and owners, the members' own words, and the requests about groups.
#include "standin/handlers/mesh_sim.hpp"

namespace quarn::standin::meshsim {

namespace {

// A recipient row stays as it is once it has one of these statuses. groupDelivery skips such rows
// and books another run while a row is still outside this set, so a new end status has to be
// listed here, or the next run would move the row on again.
bool finalStatus(const std::string& status) {
  return status == "delivered" || status == "propagated" || status == "failed" || status == "unreachable";
}

} // namespace

// One member at a time moves on: sending, queued, then delivered when they
// are around; held on the relay when they are behind it; retried, then
// failed, when they are away; unreachable when nobody knows a way to them.
void MeshSim::groupDelivery(const std::string& groupId, const std::string& messageId) {
  // Looked up anew on each run, since time passes between runs. If the user has left the group
  // meanwhile, the look-up gives null and the chain ends here without booking another run.
  Json* m = groupMessage(messageId);
  if (!m) return;
  Json& recipients = arrayAt(*m, "_recipients");
  for (Json& r : recipients) {
    const std::string status = text(r, "status");
    if (finalStatus(status)) continue;
    const std::string member = text(r, "member_dest_hash");
    const Person* p = personFor(member);
    const Json* row = peerRow(member);
    // Someone missing from the people table or the peer list counts as away too. So when away is
    // false both p and row are set, and the rtt below may read p->hops: 2 hops give 0.8 + 0.6 * 2
    // = 2.0.
    const bool away = !p || !row || row->value("presence", 0) == 0;
    Json e = event("group_recipient_status");
    e["group_id"] = groupId;
    e["message_id"] = messageId;
    e["member"] = member;
    // Leaving "sending" comes before the look at presence, so even an unreachable member is shown
    // as queued for one step. A member who stays away and is not behind the relay goes sending,
    // queued, retrying, failed in three steps, and so does a listed peer without a Person entry.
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
    // One row moves per run, and a row is finished before the next one starts. With two members
    // who are around, runs one and two settle the first, runs three and four the second.
    break;
  }
  bool done = true;
  // Checked after the step, so the run that settles the last row also closes the message. Failed
  // and unreachable count as settled, and an empty list, as in a group where the user is alone, is
  // done on the first run.
  for (const Json& r : recipients) done = done && finalStatus(text(r, "status"));
  if (done) {
    (*m)["status"] = "delivered";
    save();
    pushStatus(*m);
    if (Json* g = group(groupId)) {
      // The first member in list order who is a known person and not behind the relay answers 2.5
      // seconds later. groupSay checks the membership again, because the member may be gone by
      // then.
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
  // The ids travel to the next run, not m: a pointer into the message array can dangle once rows
  // are added or erased.
  later(900, [groupId, messageId](MeshSim& sim) { sim.groupDelivery(groupId, messageId); });
}

// Adds a group with another owner, where the owner checks refuse the user's member changes, and
// one where the user is alone, so a message there gets no recipients. A group whose id is already
// present is left as it is.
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
    // The size is read before the move on the next line, since a moved-from array no longer holds
    // the rows. Here it gives 4.
    g["member_count"] = members.size();
    g["_members"] = std::move(members);
    Json messages = Json::array();
    Json first = messageRow(chen.destination, "received", "Patrol roster for the weekend is up.", t - 300 * kMinute);
    first["group_id"] = kOthersGroupId;
    // messageRow marks a row that is not "sent" as "delivered"; incoming group messages use
    // "received", so the status is overwritten here and in groupSay.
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
  // eraseRows both takes the row out and tells whether there was one, so each call flips the
  // state. The seeded list has four rows without Dara: the first call adds Dara and makes it five,
  // the second goes back to four.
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

// Runs from timers, so the group may be gone, inactive or without this sender by now; in those
// cases the words are dropped without an event. A group that lacks "is_active" counts as active.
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
  // The event copies its fields from m here because m is moved into the list further down, while
  // the push itself waits until the group is updated and saved.
  Json e = event("group_message_received");
  e["group_id"] = groupId;
  e["message_id"] = m["message_id"];
  e["sender"] = from.destination;
  e["content"] = content;
  e["timestamp"] = m["timestamp"];
  e["sent_at"] = m["sent_at"];
  Json& messages = arrayAt(*g, "_messages");
  messages.push_back(std::move(m));
  // One row came in, so at most one has to go, the oldest at the front. That keeps a list within
  // the limit as long as it was within it before.
  if (messages.size() > kMaxConversation) messages.erase(messages.begin());
  (*g)["_unread"] = g->value("_unread", 0) + 1;
  (*g)["updated_at"] = isoAt(now());
  save();
  s_.pushEvent(std::move(e));
}

// ---------------------------------------------------------------- requests: groups

std::optional<Json> MeshSim::listGroups(const StandinRequest&) {
  Json rows = Json::array();
  for (const Json& g : groups()) {
    Json row = publicCopy(g);
    const Json members = at(g, "_members");
    // Counted from the rows themselves, so the reply does not depend on the stored number being up
    // to date; without a member array it is 0.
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
  // The user's own row carries the name the user goes by now: groups made
  // before setup (or before a rename) still hold the old one.
  const std::string ownName = text(s_.state().section("identity"), "display_name");
  Json members = Json::array();
  for (const Json& m : arrayAt(*g, "_members")) {
    Json row = m;
    row["group_id"] = id;
    // The new name goes into the reply's copy and the stored row keeps the old one. An empty
    // identity name leaves the stored name showing.
    if (text(row, "member_dest_hash") == me() && !ownName.empty()) row["display_name"] = ownName;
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
    // Delivery states go beside the messages, keyed by message id; messages from others have none
    // and get no key. The contains check must come first, as operator[] on a const Json may not be
    // asked for a missing key.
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
  // An unknown id changes nothing and still gets the normal answer, unlike the other requests that
  // name a group.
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
  // An empty array passes, which gives a group with the owner alone.
  if (list == r.frame.end() || !list->is_array()) return refusal("A group needs members", "invalid_members");
  Json members = Json::array();
  Json owner = Json::object();
  owner["member_dest_hash"] = me();
  owner["display_name"] = text(s_.state().section("identity"), "display_name");
  owner["role"] = "owner";
  members.push_back(std::move(owner));
  for (const Json& m : *list) {
    // A bad entry refuses the whole request. The rows are still local at this point, so no
    // half-made group is left behind.
    if (!m.is_string()) return refusal("Members are destination hashes", "invalid_members");
    // Stored in lower case because the look-ups compare hashes exactly: "AB12" becomes "ab12", and
    // the add and remove requests lower theirs too.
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
  // The whole group goes, messages included, also when the user owns it. Its running deliveries
  // and pending replies then find no group and stop, and seed() does not bring a seeded group back
  // once its flag is set.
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
  // Messages already sent keep their own recipient list, so a delivery under way still goes on for
  // the removed member.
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
    // The hash need not belong to a known peer. One without a peer row is accepted, and
    // groupDelivery later marks it unreachable.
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
  // An unknown or missing mode falls back instead of being refused: "urgent" is sent as
  // "standard".
  if (mode != "standard" && mode != "priority" && mode != "critical") mode = "standard";
  Json m = messageRow(me(), "sent", content, now());
  m["group_id"] = id;
  m["delivery_mode"] = mode;
  m["via_interface"] = nullptr;
  m["via_interface_type"] = nullptr;
  Json recipients = Json::array();
  // The recipients are fixed at the moment of sending, so later changes of members do not touch
  // this message. The user's own row is skipped: four member rows with the user among them give
  // three recipients.
  for (const Json& member : arrayAt(*g, "_members")) {
    const std::string hash = text(member, "member_dest_hash");
    if (hash.empty() || hash == me()) continue;
    Json row = Json::object();
    row["member_dest_hash"] = hash;
    row["status"] = "sending";
    recipients.push_back(std::move(row));
  }
  m["_recipients"] = std::move(recipients);
  // Taken before m is moved into the list, since the timers and the reply still need the id.
  const std::string messageId = m["message_id"].get<std::string>();
  arrayAt(*g, "_messages").push_back(std::move(m));
  (*g)["updated_at"] = isoAt(now());
  save();
  // The reply leaves first with "sending". The sent event follows after 300 ms, the first delivery
  // step at 800 ms and the second at 1700 ms.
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

} // namespace quarn::standin::meshsim
