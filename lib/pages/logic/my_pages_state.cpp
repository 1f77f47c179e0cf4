/*
 * Holds the user's page records and the node record, fills them from the back end and words them
 * for display. load replaces both, while setServing and rename go through change, which replaces
 * only the node record. Each request ends by calling changed_, unless the object was destroyed
 * while the reply was pending. Until a first good reply the node record is empty and the getters
 * answer with defaults.
 */
#include "lib/pages/logic/my_pages_state.hpp"

#include "lib/pages/logic/my_page_model.hpp"
#include "lib/pages/logic/nomad_text.hpp"

namespace quarn {
namespace {

// Only an explicit false counts as off; a missing record or a field of another type reads as
// serving.
bool servingOf(const std::optional<Json>& node) {
  if (!node) return true;
  const Json* s = json::find(*node, "serving");
  return !(s && s->is_boolean() && !s->get<bool>());
}

} // namespace

// A list opened before the link is up (or across a back-end restart) fails
// its load; it loads again once the link is connected, as the directory does.
MyNomadPagesState::MyNomadPagesState(WebSocketService& link, std::function<void()> changed)
    : link_(link), changed_(std::move(changed)) {
  connected_ = link_.stateStream().listen([this](const WsConnectionState& s) {
    if (s == WsConnectionState::connected) spawn(load(), "own pages");
  });
}

MyNomadPagesState::~MyNomadPagesState() = default;

Task<void> MyNomadPagesState::load() {
  WeakLife life = life_.weak();
  loading_ = true;
  if (changed_) changed_();
  Json reply = Json::object();
  bool failed = false;
  try {
    Json payload = Json::object();
    auto t = link_.sendRequest("pages_my_list", std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
    failed = true;
  }
  // The object may be gone after the wait, so no member is touched before this test; the token was
  // taken before the first suspension for that reason.
  if (!life.alive()) co_return;
  loading_ = false;
  const Json* node = failed ? nullptr : json::find(reply, "node");
  const Json* pages = failed ? nullptr : json::find(reply, "pages");
  // The reply is accepted whole or not at all: after a failure the earlier node and pages stay,
  // and only the error changes.
  if (failed || nomadText(reply, "event") != "pages_my_list" || !node || !node->is_object() || !pages ||
      !pages->is_array()) {
    error_ = "Couldn't load your pages.";
  } else {
    error_.reset();
    node_ = *node;
    pages_.clear();
    for (const Json& p : *pages) {
      if (p.is_object()) pages_.push_back(p);
    }
  }
  if (changed_) changed_();
}

// Both parameters are taken by value so that they live in the coroutine while it waits. An
// exception leaves an empty reply, which ends at the "couldn't reach" sentence, while a refusal
// carrying "error" gets its own.
Task<void> MyNomadPagesState::change(std::string request, Json payload) {
  WeakLife life = life_.weak();
  Json reply = Json::object();
  try {
    auto t = link_.sendRequest(std::move(request), std::move(payload));
    reply = co_await std::move(t);
  } catch (const std::exception&) {
    reply = Json::object();
  }
  if (!life.alive()) co_return;
  const Json* node = json::find(reply, "node");
  // Switching serving is answered with this same event, not with the name of its request.
  if (nomadText(reply, "event") == "pages_my_node" && node && node->is_object()) {
    node_ = *node;
    error_.reset();
  } else if (reply.is_object() && reply.contains("error")) {
    error_ = myPagesError(reply["error"]);
  } else {
    error_ = std::string(kMyPagesUnreachable);
  }
  if (changed_) changed_();
}

Task<void> MyNomadPagesState::setServing(bool on) {
  Json payload = Json::object();
  payload["on"] = on;
  return change("pages_my_serving", std::move(payload));
}

Task<void> MyNomadPagesState::rename(std::string name) {
  Json payload = Json::object();
  payload["name"] = std::move(name);
  return change("pages_my_node", std::move(payload));
}

bool MyNomadPagesState::serving() const { return servingOf(node_); }

std::string MyNomadPagesState::nodeName() const {
  if (!node_) return "Quarn node";
  return nomadText(*node_, "name").value_or("Quarn node");
}

std::optional<std::string> MyNomadPagesState::messageAddress() const {
  if (!node_) return std::nullopt;
  return nomadText(*node_, "message_address");
}

// A published page named "about" on a serving node starts ":/page/about.mu · On NomadNet"; without
// a name the id takes its place. A "published" that isn't exactly true reads as a draft, and a
// missing "updated" becomes 0, which myPageDate shows as "unknown date".
std::string myPageRowLine(const Json& page, const std::optional<Json>& node) {
  const auto name = nomadText(page, "name");
  std::string line = ":/page/" + (name ? *name : nomadText(page, "id").value_or("")) + ".mu · ";
  const Json* pub = json::find(page, "published");
  if (!(pub && pub->is_boolean() && pub->get<bool>())) line += "Draft";
  else line += servingOf(node) ? "On NomadNet" : "Published · node off";
  line += " · updated " + myPageDate(nomadNumber(page, "updated").value_or(0));
  return line;
}

} // namespace quarn
