/*
 * Turns the status map's interface_errors into card data and runs the actions a card offers, one
 * at a time for the whole list. An action passes begin(), talks to the back end through deps_, and
 * ends in finish(), which frees the busy flag. After a co_await the life token is tested before a
 * member is touched, because the model can be destroyed while the action waits. The message an
 * action leaves stays up until the next begin() clears it.
 */
#include "lib/screens/connections/logic/interface_failures.hpp"

#include "lib/screens/connections/logic/reply_text.hpp"

namespace quarn {
std::string InterfaceFailure::title() const {
  return name.value_or("A connection") + ": connection needs attention";
}

// No status, a status that is not a map, or an absent or non-list interface_errors all give an
// empty list. Order and duplicates are kept as they arrive.
std::vector<InterfaceFailure> interfaceFailures(const std::optional<Json>& status) {
  std::vector<InterfaceFailure> out;
  if (!status || !status->is_object()) return out;
  const auto list = status->find("interface_errors");
  if (list == status->end() || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    InterfaceFailure f;
    f.name = replyText(e, "name");
    // An empty name becomes none, so the card shows no buttons rather than sending actions for "".
    if (f.name && f.name->empty()) f.name.reset();
    f.message = replyText(e, "message").value_or("This connection could not start.");
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<InterfaceFailure> InterfaceFailuresModel::failures() const {
  return interfaceFailures(deps_.status ? deps_.status() : std::nullopt);
}

// The test and the set have no suspension between them, so a second tap is turned away before it
// sends anything.
bool InterfaceFailuresModel::begin() {
  if (busy_) return false;
  busy_ = true;
  message_.reset();
  changed_.notifyListeners();
  return true;
}

void InterfaceFailuresModel::finish() {
  busy_ = false;
  changed_.notifyListeners();
}

// A retry sends just the name; switching off sends the name with enabled = false under another
// action. The early returns on a dead life token skip finish(), since there is no model left to
// free.
Task<void> InterfaceFailuresModel::act(std::string name, bool retry) {
  if (!begin()) co_return;
  WeakLife life = life_.weak();
  try {
    Json payload = Json::object();
    payload["name"] = name;
    if (!retry) payload["enabled"] = false;
    auto sending = deps_.send(retry ? "retry_interface" : "set_interface_enabled", std::move(payload));
    Json reply = co_await std::move(sending);
    if (!life.alive()) co_return;
    message_ = replyText(reply, "error");
    // An error text wins over a note; with neither, the message stays empty.
    if (!message_) message_ = replyText(reply, "note");
    changed_.notifyListeners();
    // onChanged runs only for a confirmed switch-off. A refused one keeps its error text and goes
    // straight to the status refetch.
    if (!retry && replyText(reply, "event") == "interface_enabled_set") {
      auto changing = deps_.onChanged();
      co_await std::move(changing);
      if (!life.alive()) co_return;
    }
    auto refresh = deps_.fetchStatus();
    co_await std::move(refresh);
    if (!life.alive()) co_return;
    if (retry) {
      auto activation = deps_.fetchActivation();
      co_await std::move(activation);
      if (!life.alive()) co_return;
    }
  } catch (const std::exception&) {
    if (!life.alive()) co_return;
    message_ = "The change was not confirmed. Refresh before trying again.";
  }
  finish();
}

Task<void> InterfaceFailuresModel::edit(std::string name) {
  if (!begin()) co_return;
  WeakLife life = life_.weak();
  try {
    Json payload = Json::object();
    payload["name"] = name;
    auto loading = deps_.send("get_interface_config", std::move(payload));
    Json reply = co_await std::move(loading);
    if (!life.alive()) co_return;
    const auto config = reply.is_object() ? reply.find("config") : reply.end();
    if (replyText(reply, "event") == "interface_config" && config != reply.end() && config->is_object()) {
      Json stored = *config;
      // The hash travels inside the config handed to the editor, as null when the reply has none.
      stored["config_sha256"] = reply.contains("sha256") ? reply["sha256"] : Json();
      auto editing = deps_.openEditor(std::move(stored));
      const std::optional<Json> saved = co_await std::move(editing);
      if (!life.alive()) co_return;
      // A dismissed editor returns nothing: no message and no onChanged, but the status is still
      // refetched.
      if (saved) {
        message_ = replyText(*saved, "note");
        changed_.notifyListeners();
        auto changing = deps_.onChanged();
        co_await std::move(changing);
        if (!life.alive()) co_return;
      }
      auto refresh = deps_.fetchStatus();
      co_await std::move(refresh);
      if (!life.alive()) co_return;
    } else {
      message_ = replyText(reply, "error").value_or("Could not load this connection.");
    }
  } catch (const std::exception&) {
    if (!life.alive()) co_return;
    message_ = "Could not load this connection. Reconnect and try again.";
  }
  finish();
}

} // namespace quarn
