// Slow stamps: a person who asks new senders for proof of work, the
// question to the user while it takes long, and its answer.
#include "standin/handlers/mesh_sim.hpp"

namespace quarn::standin::meshsim {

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

} // namespace quarn::standin::meshsim
