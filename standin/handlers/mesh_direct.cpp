// Direct messages: a sent message on its way, the answers and reactions it
// earns, and the requests about conversations, messages and attachments.
#include <unordered_map>

#include "standin/handlers/mesh_media.hpp"
#include "standin/handlers/mesh_sim.hpp"

namespace quarn::standin::meshsim {

// The id and status are always in the event; the listed extras appear only when set. A message
// that is merely sent therefore has no rtt in its event.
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
  // Looked up again by id at each step, because the message may have been deleted or cancelled
  // while the timer ran. Either case ends the chain here.
  Json* m = findMessage(messageId, &peer);
  if (!m || text(*m, "status") == "cancelled") return;
  const Person* p = personFor(peer);
  if (!p) return;
  if (step == 0) {
    (*m)["status"] = "sent";
    save();
    pushStatus(*m);
    // The timer carries the id and not the row pointer, which could dangle by the time it fires.
    later(1'800, [messageId](MeshSim& sim) { sim.advance(messageId, 1); });
    return;
  }
  const Json* row = peerRow(peer);
  // A peer without a row counts as away, the same as one whose presence is 0.
  const bool away = !row || row->value("presence", 0) == 0;
  // Being behind the relay wins even when the peer is present, and such a message gets no rtt. A
  // direct peer 2 hops away gets 0.6 + 0.7 * 2 = 2.0.
  if (p->viaRelay || away) {
    (*m)["status"] = "propagated";
    (*m)["via_interface"] = kRelay.interface;
    (*m)["via_interface_type"] = kRelay.interfaceType;
  } else {
    (*m)["status"] = "delivered";
    (*m)["rtt"] = 0.6 + 0.7 * p->hops;
  }
  // One counter for all peers, which includes messages left with the propagation node. It is kept
  // in the state, so the rhythm of reactions goes on after a restart.
  const std::int64_t delivered = mesh().value("delivered", std::int64_t{0}) + 1;
  mesh()["delivered"] = delivered;
  save();
  pushStatus(*m);
  // Even counts earn a reaction: the first message gets none, the second does. At 1.2 seconds it
  // comes before the answer, which takes 3 seconds or, for a relayed or away peer, 20.
  if (delivered % 2 == 0) later(1'200, [messageId](MeshSim& sim) { sim.react(messageId); });
  later(p->viaRelay || away ? 20'000 : 3'000, [messageId](MeshSim& sim) { sim.answer(messageId); });
}

void MeshSim::react(const std::string& messageId) {
  std::string peer;
  Json* m = findMessage(messageId, &peer);
  if (!m) return;
  // Uses the counter as it stands when the timer fires, so another delivery in the meantime
  // changes the choice. The remainder keeps the index inside the list.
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
  // Checked together after both look-ups: the message may have been deleted since the timer was
  // set, and a peer without a simulated person cannot answer.
  if (!m || !p) return;
  const std::string type = text(*m, "attachment_type");
  if (type == "image") {
    receive(*p, "Nice one! Here's mine", "image");
  } else if (type == "audio") {
    receive(*p, "", "audio");
  } else if (type == "file") {
    receive(*p, "Got the file, thanks.", "text");
  } else {
    // The number is read before it is raised, so the first answer uses reply 0 and the list starts
    // over after its last entry. Answers to pictures, voice notes and files leave the counter
    // alone.
    const std::int64_t n = mesh().value("answers", std::int64_t{0});
    mesh()["answers"] = n + 1;
    receive(*p, kReplies[static_cast<std::size_t>(n) % kReplies.size()], "text");
  }
}

// ---------------------------------------------------------------- requests: messages

std::optional<Json> MeshSim::getConversations(const StandinRequest&) {
  // Peer conversations come first, then groups, each in stored order; the rows are not sorted by
  // time.
  Json rows = Json::array();
  // One look-up per conversation: a long contact list is walked once.
  std::unordered_map<std::string, const Json*> byHash;
  for (const Json& row : peers()) {
    // If a hash occurs twice, emplace keeps the first row. The pointers lead into the peer list,
    // which must not change while the map is in use.
    if (row.is_object()) byHash.emplace(text(row, "destination_hash"), &row);
  }
  for (const Json& c : conversations()) {
    const Json* list = c.is_object() ? &c : nullptr;
    // The placeholder iterator is never compared or read, because the next test stops at a missing
    // list first.
    auto found = list ? list->find("messages") : Json::const_iterator();
    if (!list || found == list->end() || !found->is_array() || found->empty()) continue;
    const Json& last = found->back();
    const std::string peer = text(c, "peer_hash");
    auto known = byHash.find(peer);
    const Json* p = known == byHash.end() ? nullptr : known->second;
    Json row = Json::object();
    row["peer_hash"] = peer;
    std::string name = p ? text(*p, "display_name") : "";
    // An unknown peer and one with an empty name both give null, so the reader can tell that there
    // is no name to show.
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
    // A peer missing from the contact list still has its conversation listed, just without hops or
    // interface and with no path.
    row["has_path"] = p ? p->value("has_path", false) : false;
    rows.push_back(std::move(row));
  }
  for (const Json& g : groups()) {
    // A group without the flag counts as active.
    if (!g.value("is_active", true)) continue;
    // A group nobody has written in has no conversation yet.
    const Json messages = at(g, "_messages");
    if (!messages.is_array() || messages.empty()) continue;
    Json row = Json::object();
    // Groups have no peer, so this stays empty and group_id tells the rows apart.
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
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 5000 becomes 1000. A
    // limit that is not an integer leaves the default of 50.
    limit = std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, 1000);
  }
  const auto before = textOf(r.frame, "before");
  Json out = Json::array();
  if (Json* c = conversation(peer, false)) {
    const Json& messages = arrayAt(*c, "messages");
    std::size_t end = messages.size();
    if (before) {
      // Starting from 0 makes an unknown "before" id give an empty page instead of the newest
      // messages.
      end = 0;
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (text(messages[i], "message_id") == *before) {
          end = i;
          break;
        }
      }
    }
    // With 120 messages and a limit of 50 the page is 70 to 119. Asking before message 70 gives 20
    // to 69, and before message 30 gives 0 to 29. The comparison comes first because the unsigned
    // subtraction would wrap around.
    const std::size_t start = end > static_cast<std::size_t>(limit) ? end - static_cast<std::size_t>(limit) : 0;
    // Stored rows can hold a whole attachment under "_media", so they leave through publicCopy and
    // not as they are.
    for (std::size_t i = start; i < end; ++i) out.push_back(publicCopy(messages[i]));
  }
  Json reply = event("messages");
  reply["peer"] = peer;
  reply["messages"] = std::move(out);
  return reply;
}

// The refusals all come before the row is built, so a refused request stores nothing. A message
// nobody can receive is not refused: it is stored as queued and the reply is the usual one.
std::optional<Json> MeshSim::sendMessage(const StandinRequest& r) {
  const std::string destination = lower(text(r.frame, "destination"));
  if (destination.empty()) return refusal("A destination is required", "invalid_destination");
  std::string mode = text(r.frame, "delivery_mode");
  // An unknown or missing mode falls back to standard instead of failing the request.
  if (mode != "standard" && mode != "priority" && mode != "critical") mode = "standard";
  const auto data = textOf(r.frame, "attachment_data");
  if (data && mesh_media::decodedSize(*data) > kMaxAttachmentBytes) {
    return refusal("The attachment is larger than 950 KB", "too_large");
  }
  // Text may be empty when there is an attachment, and the other way round.
  if (!data && text(r.frame, "content").empty()) return refusal("Nothing to send", "empty_message");

  const Person* p = personFor(destination);
  // All three must hold: a simulated person, a contact, and not blocked. Otherwise no timer is set
  // below, and the message stays queued as far as this method goes.
  const bool reachable = p && isContact(destination) && !isBlocked(destination);
  Json m = messageRow(destination, "sent", text(r.frame, "content"), now());
  m["delivery_mode"] = mode;
  if (!reachable) m["status"] = "queued";
  if (data) {
    // A missing type is stored as "file", which later makes answer() thank the sender for the
    // file.
    m["attachment_type"] = textOf(r.frame, "attachment_type").value_or("file");
    m["attachment_name"] = r.frame.contains("attachment_name") ? r.frame["attachment_name"] : Json(nullptr);
    m["attachment_size"] = mesh_media::decodedSize(*data);
    if (auto it = r.frame.find("attachment_duration"); it != r.frame.end() && it->is_number()) {
      m["attachment_duration"] = it->get<double>();
    }
    m["_media"] = *data;
  }
  const std::string id = m["message_id"].get<std::string>();
  // Id and status are copied into the reply before the row is moved into the conversation, after
  // which it can no longer be read.
  Json reply = event("message_sent");
  reply["message_id"] = id;
  reply["status"] = m["status"];
  reply["delivery_mode"] = mode;
  reply["via_interface"] = m["via_interface"];
  appendMessage(destination, std::move(m), false);
  save();

  if (reachable) {
    // The contains test comes first so that merely asking does not add an empty entry to the
    // state.
    const bool paid = mesh().contains("stamp_paid") && mesh()["stamp_paid"].value(destination, false);
    // A peer that wants a stamp and has none paid leads to a prompt instead of the first advance()
    // step, so the message does not move on by itself.
    if (p->stamps && !paid) {
      later(2'500, [id](MeshSim& sim) { sim.promptStamp(id); });
    } else {
      later(700, [id](MeshSim& sim) { sim.advance(id, 0); });
    }
  }
  return reply;
}

// Works as a toggle on the user's own reaction. An emoji at 3 that includes the user's drops to 2,
// one at 1 disappears, and another person's at 1 rises to 2.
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
    // Needed for more than speed: after an erase the iterator is no longer valid and must not be
    // advanced.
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
  // Messages without an attachment and unknown ids get the same refusal.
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
  // Received messages and those past a pending status are refused, so a delivered message cannot
  // turn into a cancelled one. A timer already set is not withdrawn; advance() sees the new status
  // and stops.
  if (!m || text(*m, "direction") != "sent" || !pendingStatus(text(*m, "status"))) {
    return refusal("This message can no longer be cancelled", "not_cancellable");
  }
  (*m)["status"] = "cancelled";
  auto& list = prompts();
  // Any prompt still open for this message goes too, so the user is not asked about something
  // already cancelled.
  eraseRows(list, "message_id", id);
  save();
  Json reply = event("message_cancelled");
  reply["message_id"] = id;
  return reply;
}

// An unknown peer gets the same reply, so repeating the request does no harm. Timers for the
// deleted messages still fire, but advance(), react() and answer() find no row and return.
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
  // No conversation is needed for a successful reply; without one there is nothing to reset or
  // save. Group counters are kept under another key and are not touched here.
  if (Json* c = conversation(peer, false)) {
    (*c)["unread_count"] = 0;
    save();
  }
  Json reply = event("marked_read");
  reply["peer"] = peer;
  return reply;
}

} // namespace quarn::standin::meshsim
