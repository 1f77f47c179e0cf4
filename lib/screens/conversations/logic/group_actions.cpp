/*
 * Both requests end in a finished sentence, success or not, and fetch the member list again only
 * after a confirmed change. The store is checked for disposal after the wait, because it may have
 * been disposed while the request was under way.
 */
#include "lib/screens/conversations/logic/group_actions.hpp"

#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

std::optional<std::string> addMemberRefusal(const Json& reply) {
  const Json* event = json::find(reply, "event");
  // The event is tested first, so a confirmation counts even beside an "error" field. A reply with
  // neither is a refusal, and an error that is not a string, say 42, is shown as its JSON text.
  if (event && event->is_string() && event->get_ref<const std::string&>() == "group_member_added") return std::nullopt;
  const Json* error = json::find(reply, "error");
  if (error && !error->is_null()) return error->is_string() ? error->get<std::string>() : error->dump();
  return std::string(kAddRefusedNoText);
}

Task<std::string> addGroupMember(QuarnProvider& store, std::string groupId, PeerPtr contact) {
  // Taken before the wait, so the sentence names the contact as it was when the request was made.
  const std::string label = contact->label();
  Json payload = Json::object();
  payload["group_id"] = groupId;
  payload["member"] = lowerCase(contact->destinationHash);
  payload["display_name"] = contact->displayName;
  std::optional<std::string> refusal;
  try {
    auto request = store.ws().sendRequest("add_group_member", std::move(payload));
    Json reply = co_await std::move(request);
    refusal = addMemberRefusal(reply);
  } catch (const std::exception& e) {
    uiLog(std::string("add_group_member failed: ") + e.what());
    refusal = std::string(kAddNoAnswer);
  }
  // A refusal returns before the refetch, since the member list has not changed.
  if (refusal) co_return "Couldn't add " + label + " \u2014 " + *refusal;
  if (store.isDisposed()) co_return label + " added to the group";
  auto refetch = store.fetchGroupMembers(groupId);
  co_await std::move(refetch);
  co_return label + " added to the group";
}

Task<std::string> removeGroupMember(QuarnProvider& store, std::string groupId, std::string member, std::string label) {
  auto request = store.removeGroupMember(groupId, member);
  const bool ok = co_await std::move(request);
  if (ok && !store.isDisposed()) {
    auto refetch = store.fetchGroupMembers(groupId);
    co_await std::move(refetch);
  }
  co_return removedText(label, ok);
}

} // namespace quarn
