// Groups: the lists the connection sequence and the group events refresh.
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::eventIs;

std::vector<MessagePtr> QuarnProvider::groupMessagesOf(const std::string& groupId) const {
  auto it = _groupMessages.find(groupId);
  return it == _groupMessages.end() ? std::vector<MessagePtr>{} : it->second;
}

const InsertionOrderedMap<std::string>* QuarnProvider::groupRecipientStatus(const std::string& messageId) const {
  auto it = _groupRecipientStatus.find(messageId);
  return it == _groupRecipientStatus.end() ? nullptr : &it->second;
}

const InsertionOrderedMap<std::optional<double>>* QuarnProvider::groupRecipientRtt(
    const std::string& messageId) const {
  auto it = _groupRecipientRtt.find(messageId);
  return it == _groupRecipientRtt.end() ? nullptr : &it->second;
}

Task<void> QuarnProvider::fetchGroups() {
  if (connectionState_ != WsConnectionState::connected) co_return;
  auto disposed = _disposed;
  try {
    auto request = _send("list_groups");
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "groups")) co_return;
    _groups.clear();
    if (const Json* list = json::optArray(reply, "groups")) {
      const DateTime now = _now();
      for (const Json& row : *list) {
        Group group = Group::fromJson(row, now);
        _groups.insert_or_assign(group.groupId, std::move(group));
      }
    }
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchGroups failed: ") + e.what());
  }
}

Task<void> QuarnProvider::fetchGroupMembers(std::string groupId) {
  if (connectionState_ != WsConnectionState::connected) co_return;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    auto request = _send("get_group_members", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "group_members")) co_return;
    std::vector<GroupMember> members;
    if (const Json* list = json::optArray(reply, "members")) {
      for (const Json& row : *list) members.push_back(GroupMember::fromJson(row));
    }
    _groupMembers[groupId] = std::move(members);
    notifyListeners();
  } catch (const std::exception& e) {
    consoleLog(std::string("fetchGroupMembers failed: ") + e.what());
  }
}

} // namespace quarn
