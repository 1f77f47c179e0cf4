// The simulated people's own activity (coming and going, writing, strangers
// asking to talk) and the requests about people: contacts, trust, blocking
// and message requests.
#include "standin/handlers.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "standin/handlers/mesh_sim.hpp"

namespace quarn::standin::meshsim {

// ---------------------------------------------------------------- the people's own activity

void MeshSim::tick() {
  seed();
  // One call to tick() plays one round, and eight rounds make a cycle. The switch uses the old
  // number while the stored one is already a step ahead, so receive() sees the higher one: in
  // round 7 it asks for picture variant 8.
  const std::int64_t round = mesh().value("round", std::int64_t{0});
  mesh()["round"] = round + 1;
  localNodeTick(s_);
  // The added round / 8 moves the choice one person further in each cycle. Without it, a group
  // whose size divides 8 would have the same person doing the same activity each time.
  const Person& p = kPeople[static_cast<std::size_t>(round / 8 + round) % kPeople.size()];

  // Those who are around keep being heard.
  for (const Person& q : kPeople) {
    Json* row = peerRow(q.destination);
    // Refreshes the time quietly, with no event. A row without a presence counts as 0 and is left
    // alone.
    if (row && row->value("presence", 0) > 0) (*row)["last_live_seen"] = isoAt(now());
  }

  switch (round % 8) {
  case 0:
  case 4: {
    Json* row = peerRow(p.destination);
    if (!row) break;
    const int presence = row->value("presence", 0);
    // Steps 2, 1, 0 and back to 2; any other value also goes to 2.
    setPresence(p, presence == 2 ? 1 : presence == 1 ? 0 : 2);
    break;
  }
  case 1:
    // People with viaRelay set send no chatter here, but the voice note and attachment rounds
    // below still include them.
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
    // The speaker is one of the first three people: rounds 3, 11 and 19 give indexes 0, 2 and 1.
    // The text moves on once per cycle.
    groupSay(kPeople[static_cast<std::size_t>(round) % 3], kChatter[static_cast<std::size_t>(round / 8) % kChatter.size()]);
    // Holds in every second cycle, for example in rounds 11 and 27.
    if ((round / 8) % 2 == 1) ownerChangesMembers();
    break;
  case 5:
    receive(p, "", "audio");
    break;
  case 6: {
    const Stranger& stranger = kStrangers[static_cast<std::size_t>(round / 8) % kStrangers.size()];
    // quarantine() checks neither the limit nor the block list, so both are tested here. Without
    // the limit, unanswered requests could pile up as the rounds go on.
    if (quarantined().size() < kMaxRequests && !isBlocked(stranger.destination)) {
      quarantine(stranger.destination, stranger.identity, stranger.text, "unknown_source");
    }
    break;
  }
  default: {
    // Now and then a file, a bigger photo or a WAV note instead of a picture.
    static const char* const kKinds[] = {"image", "pdf", "photo", "txt", "image", "wav", "disguised"};
    // Moves on once per cycle, so round 7 sends an image and round 15 a PDF. The seven entries
    // repeat after 56 rounds.
    const char* kind = kKinds[static_cast<std::size_t>(round / 8) % std::size(kKinds)];
    const std::string what = kind;
    receive(p, what == "image" || what == "photo" ? "Look at this" : what == "wav" ? "" : "Here you go", kind);
    break;
  }
  }
  save();
}

// Stores the new presence and announces it. The times move only when the presence is above 0, so
// someone who leaves keeps the time they were last heard.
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
  // Leaving pushes two events, the general change first and then peer_offline.
  if (presence == 0) {
    Json offline = event("peer_offline");
    offline["destination_hash"] = p.destination;
    s_.pushEvent(std::move(offline));
  }
  save();
}

// Someone marked away comes back at presence 2 through setPresence(), which also announces and
// saves it. Otherwise only the times change, without event or save, so the caller has to save, as
// receive() does.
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
  // The row holds both a preview of at most 120 bytes and the full text in _content, which
  // acceptQuarantined() needs to rebuild the message.
  Json row = Json::object();
  row["message_id"] = randomHex(16);
  row["source_hash"] = source;
  // Whole seconds, while now() counts milliseconds; acceptQuarantined() multiplies by 1000 to get
  // back.
  row["received_at"] = now() / 1000;
  row["reason"] = reason;
  row["preview_text"] = content.size() > 120 ? content.substr(0, 120) : content;
  row["signature_validated"] = true;
  // Lets blockSource() find the identity of a sender who has no peer row.
  row["_identity_hash"] = identity;
  row["_content"] = content;
  quarantined().push_back(std::move(row));
  save();
  s_.pushEvent(event("quarantine_added"));
}

// A message from one of the people: to the conversation when they are a
// contact, to the message requests when they are not.
void MeshSim::receive(const Person& from, const std::string& content, const char* kind) {
  // The order matters: blocked senders are dropped first, then people who are missing or away, and
  // only then are non-contacts turned into requests. A blocked sender therefore leaves no request
  // behind.
  if (isBlocked(from.destination)) return;
  Json* row = peerRow(from.destination);
  if (!row || row->value("presence", 0) == 0) return;
  if (!isContact(from.destination)) {
    // Only text is held. The kind is not kept, so an attachment without a caption appears as
    // "(attachment)" and gives a plain text message when accepted.
    quarantine(from.destination, from.identity, content.empty() ? "(attachment)" : content, "untrusted_source");
    return;
  }
  heard(from);
  Json m = messageRow(from.destination, "received", content, now());
  // Sent 1.5 seconds before it arrives, so the two times differ as they would over a link.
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
    // Any codec other than "opus" gets the Codec2 note, and the file name follows the same choice.
    const bool opus = std::string(from.codec) == "opus";
    m["attachment_type"] = "audio";
    m["attachment_name"] = opus ? "voice_message.opus" : "voice_message.c2";
    m["attachment_duration"] = mesh_media::noteSeconds();
    m["_media"] = opus ? mesh_media::opusNote() : mesh_media::codec2Note();
  }
  // Kind "text" matches no branch above and so carries no media or size. For the rest, the size is
  // that of the decoded file, not of its Base64 text.
  if (m.contains("_media")) m["attachment_size"] = mesh_media::decodedSize(m["_media"].get<std::string>());
  Json e = event("message_received");
  // Copied before m is moved into appendMessage(). The event itself goes out last, once the
  // message has been appended and saved.
  e["message"] = publicCopy(m);
  e["sender"] = from.destination;
  appendMessage(from.destination, std::move(m), true);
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
  // An empty name clears the local name to null, and the reply repeats what was stored.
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
  // Accepts a hash written in angle brackets and strips them. Testing the size first keeps front()
  // and back() off an empty string.
  if (identity.size() >= 2 && identity.front() == '<' && identity.back() == '>') {
    identity = identity.substr(1, identity.size() - 2);
  }
  if (!isHex32(identity)) return refusal("That is not an identity hash", "invalid_identity_hash");
  const std::string name = text(r.frame, "display_name");
  Json* row = nullptr;
  // row points into the peers array. It stays valid because rows are added below only when nothing
  // was found here.
  for (Json& p : peers()) {
    if (text(p, "identity_hash") == identity) row = &p;
  }
  if (!row) {
    for (const Stranger& st : kStrangers) {
      if (identity == st.identity) {
        Json p = Json::object();
        // Uses the stranger's own destination, the same one tick() writes from, so later messages
        // from them match this row.
        p["destination_hash"] = st.destination;
        p["identity_hash"] = st.identity;
        p["display_name"] = "";
        p["last_seen"] = isoAt(now());
        p["has_path"] = true;
        p["hops"] = 3;
        peers().push_back(std::move(p));
        // Taken after push_back(), since growing the array can move its elements and leave earlier
        // pointers dangling.
        row = &peers().back();
      }
    }
  }
  if (!row) {
    // Nobody on the mesh has announced this identity: the address may be
    // mistyped, so the user confirms it first.
    if (!r.frame.value("confirm_address", false)) {
      // Nothing has been stored at this point. The same request sent again with confirm_address
      // set to true creates the row.
      Json reply = event("contact_address_confirmation_required");
      reply["identity_hash"] = identity;
      return reply;
    }
    Json p = Json::object();
    // Only the identity is known, so a random destination fills the key that other requests look
    // up, and has_path stays false.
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
  // The requested name becomes the local name; without one, an earlier local name is kept.
  if (!name.empty()) (*row)["local_name"] = name;
  // Adding someone approves them.
  trustSource(trusted(), text(*row, "destination_hash"), now());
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
  // The peer row stays in the list. Only its contact flag and the trust that addContact() gave are
  // withdrawn.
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
  // A result of false means that no row matched. The contact flag is not touched here.
  if (!eraseRows(list, "source_hash", hash)) return refusal("That sender is not trusted", "not_trusted");
  save();
  Json reply = event("trusted_peer_removed");
  reply["source_hash"] = hash;
  return reply;
}

// Returns nothing on success and a refusal otherwise, so callers test for a value to detect
// failure. Both checks come before any change, so a refused block leaves the lists as they were.
std::optional<Json> MeshSim::blockSource(const std::string& source, const Json& frame) {
  if (source.empty()) return refusal("A sender is required", "invalid_source");
  std::optional<std::int64_t> until;
  // A missing or null duration blocks without an end. Zero, negative and fractional values are
  // refused.
  if (auto it = frame.find("duration_seconds"); it != frame.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
      return refusal("The block duration must be a positive number of seconds", "invalid_duration");
    }
    // In seconds, the unit listBlocked() compares with.
    until = now() / 1000 + it->get<std::int64_t>();
  }
  std::string identity;
  std::string name;
  if (const Json* row = peerRow(source)) {
    identity = text(*row, "identity_hash");
    name = text(*row, "display_name");
  }
  // Must run before the held requests are erased below, as they may be the only place that knows a
  // stranger's identity.
  for (const Json& q : quarantined()) {
    if (identity.empty() && text(q, "source_hash") == source) identity = text(q, "_identity_hash");
  }
  // unblockPeer() finds rows by identity, so the field may not stay empty; the source hash fills
  // in.
  if (identity.empty()) identity = source;
  auto& list = blocked();
  // A repeated block replaces the old row, so the newest duration counts and no duplicate remains.
  eraseRows(list, "source_hash", source);
  Json row = Json::object();
  row["identity_hash"] = identity;
  row["source_hash"] = source;
  row["display_name"] = name;
  row["until"] = until ? Json(*until) : Json(nullptr);
  list.push_back(std::move(row));
  // Blocking also withdraws trust and discards the sender's waiting requests.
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
                              // A null end is not a number, so open-ended blocks stay. An end
                              // equal to the current second already counts as over.
                              const Json until = at(b, "until");
                              return until.is_number() && until.get<double>() <= nowSecs;
                            }),
             list.end());
  // Listing writes only when something has expired.
  if (list.size() != before) save();
  Json reply = event("blocked_list");
  reply["blocked"] = list;
  return reply;
}

std::optional<Json> MeshSim::unblockPeer(const StandinRequest& r) {
  // Works by identity, not source. Where blockSource() knew no identity, this is the source hash,
  // as shown in the blocked list.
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
  // Counted before the rows are moved into the reply, which may leave the array empty.
  reply["count"] = rows.size();
  reply["messages"] = std::move(rows);
  return reply;
}

// Moves the row out of the list into the caller's object and returns a pointer to that object, or
// null when no id matches. The request is then gone from the list, so the caller has to save.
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
  // Built from the full text, not the preview, and given the request's id below so the client can
  // match the two.
  Json m = messageRow(source, "received", text(row, "_content"), now());
  m["message_id"] = id;
  const Json received = row["received_at"];
  // Shows when the message first arrived, not when it was accepted. A value that is not an integer
  // is passed on as it is.
  m["timestamp"] = received.is_number_integer() ? Json(isoAt(received.get<std::int64_t>() * 1000)) : received;
  appendMessage(source, std::move(m), true);
  // Without this target only the one message is let in. Even with it, the sender becomes trusted
  // but not a contact.
  if (text(r.frame, "trust_target") == "sender") trustSource(trusted(), source, now());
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
  // Saved before blocking, because blockSource() may refuse and return without saving, and the
  // request is already gone.
  save();
  Json reply = event("quarantine_denied_and_blocked");
  // A value here means the block was refused, for example for a duration of 0. The reply then
  // reports only the denial.
  if (blockSource(text(row, "source_hash"), r.frame)) reply = event("quarantine_denied");
  reply["message_id"] = id;
  return reply;
}

} // namespace quarn::standin::meshsim
