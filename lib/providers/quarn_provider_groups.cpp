// Groups: the groups the user belongs to, their members and messages, and
// for each message the user sent, the delivery status and round-trip time
// per member. Every request first checks the link: while it is down the
// operations send nothing and give their failure value.
#include <algorithm>

#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

using provider::anyText;
using provider::eventIs;

namespace {

// One message's delivery per member, as "get_group_messages" lists it.
struct Recipients {
  std::string messageId;
  InsertionOrderedMap<std::string> status;
  // Filled with none for each member in the status map, so both maps have the same keys from the
  // start.
  InsertionOrderedMap<std::optional<double>> rtt;
};

// Reads "recipients"; throws on a row of the wrong shape, so that a bad
// answer changes nothing.
std::vector<Recipients> readRecipients(const Json& reply) {
  std::vector<Recipients> out;
  const Json* map = json::optObject(reply, "recipients");
  // An answer without "recipients" is valid and gives an empty list.
  if (!map) return out;
  for (const auto& [messageId, rows] : map->items()) {
    Recipients r;
    r.messageId = messageId;
    // A null in place of the rows still yields an entry with empty maps, so the message counts as
    // known with no member reported yet.
    if (!rows.is_null()) {
      if (!rows.is_array()) throw JsonTypeError(messageId, "list", rows.type_name());
      for (const Json& row : rows) {
        if (!row.is_object()) throw JsonTypeError("recipient", "object", row.type_name());
        const std::string member = anyText(row, "member_dest_hash").value_or("");
        // A row without a member hash cannot be assigned to anyone and is skipped, while a row
        // that is not an object fails the whole answer.
        if (member.empty()) continue;
        // The same default word as for a pushed status. If a member is listed twice, the later row
        // wins.
        r.status[member] = anyText(row, "status").value_or("sending");
        r.rtt[member] = std::nullopt;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------- reads

const std::vector<Group>& QuarnProvider::groups() const {
  // The sorted list is built on demand and kept until _activeGroups is reset. Code that changes
  // _groups must reset it, or callers go on seeing the old list. The returned reference is good
  // only until that reset.
  if (_activeGroups) return *_activeGroups;
  std::vector<Group> out;
  for (const auto& [id, group] : _groups) {
    if (group.isActive) out.push_back(group);
  }
  // Newest update first. The map is walked in the order of the ids and the sort is stable, so
  // groups updated at the same moment keep that order and do not swap places between rebuilds.
  std::stable_sort(out.begin(), out.end(),
                   [](const Group& a, const Group& b) { return a.updatedAt.isAfter(b.updatedAt); });
  return _activeGroups.emplace(std::move(out));
}

// Finds inactive groups too, unlike groups(). The pointer leads into the map: do not keep it
// across a fetch or an event, which may replace or erase the group.
const Group* QuarnProvider::getGroup(const std::string& groupId) const {
  auto it = _groups.find(groupId);
  return it == _groups.end() ? nullptr : &it->second;
}

// Gives a copy, so the caller's list does not change under it when the members are fetched again.
std::vector<GroupMember> QuarnProvider::groupMembersOf(const std::string& groupId) const {
  auto it = _groupMembers.find(groupId);
  return it == _groupMembers.end() ? std::vector<GroupMember>{} : it->second;
}

const std::vector<MessagePtr>& QuarnProvider::groupMessagesOf(const std::string& groupId) const {
  // Static, so that the reference returned for an unknown group stays valid.
  static const std::vector<MessagePtr> kNone;
  auto it = _groupMessages.find(groupId);
  return it == _groupMessages.end() ? kNone : it->second;
}

// Null means that no map exists for the message; an empty map means that it is known but no member
// has reported.
const InsertionOrderedMap<std::string>* QuarnProvider::groupRecipientStatus(const std::string& messageId) const {
  auto it = _groupRecipientStatus.find(messageId);
  return it == _groupRecipientStatus.end() ? nullptr : &it->second;
}

const InsertionOrderedMap<std::optional<double>>* QuarnProvider::groupRecipientRtt(
    const std::string& messageId) const {
  auto it = _groupRecipientRtt.find(messageId);
  return it == _groupRecipientRtt.end() ? nullptr : &it->second;
}

// Gives the members delivered to and the members known. With the words "delivered", "sending" and
// "delivered" the answer is {2, 3}; a message without a map gives {0, 0}. Only the exact word
// "delivered" counts.
std::pair<int, int> QuarnProvider::groupDeliverySummary(const std::string& messageId) const {
  const auto* status = groupRecipientStatus(messageId);
  if (!status) return {0, 0};
  int delivered = 0;
  for (const auto& [member, word] : *status) delivered += word == "delivered" ? 1 : 0;
  return {delivered, static_cast<int>(status->size())};
}

// ---------------------------------------------------------------- fetches

Task<void> QuarnProvider::fetchGroups() {
  if (connectionState_ != WsConnectionState::connected) co_return;
  // Taken before the request, because the provider may be gone when the answer comes. The check
  // after the wait reads this local copy and so does not touch the provider itself.
  auto disposed = _disposed;
  try {
    // One counter numbers the group list and member requests alike, in the order they are sent.
    // Comparing two numbers tells which answer is based on the later question.
    const std::uint64_t asked = ++_groupsAsked;
    auto request = _send("list_groups");
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "groups")) co_return;
    // Read everything before replacing anything: one malformed row must not
    // leave the user with half a group list.
    std::map<std::string, Group> fresh;
    if (const Json* list = json::optArray(reply, "groups")) {
      const DateTime now = _now();
      for (const Json& row : *list) {
        Group group = Group::fromJson(row, now);
        fresh.insert_or_assign(group.groupId, std::move(group));
      }
    }
    // A group whose members are kept is counted by them, so that its
    // header and every list show one count. A list asked for after them
    // that counts otherwise means they changed: they are fetched again.
    std::vector<std::string> stale;
    for (auto& [groupId, group] : fresh) {
      auto kept = _groupMembers.find(groupId);
      // Groups whose members were never fetched keep the count the list gives.
      if (kept == _groupMembers.end()) continue;
      const auto count = static_cast<std::int64_t>(kept->second.size());
      if (group.memberCount == count) continue;
      // If the members were asked for as number 4 and this list as number 5, a differing count
      // means the members are out of date. If the members were number 6, the list is the older one
      // and nothing is fetched.
      if (_groupMembersAsked[groupId] < asked) stale.push_back(groupId);
      // Set in both cases: until a new member list arrives, the count follows the members that are
      // kept.
      group.memberCount = count;
    }
    _groups = std::move(fresh);
    _activeGroups.reset();
    notifyListeners();
    // Runs after the new list is in place. The ids were copied into stale, because fresh has been
    // moved from by now.
    for (const std::string& groupId : stale) _memberChanged(groupId);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchGroups failed: ") + e.what());
  }
}

// The id is taken by value: a coroutine keeps its parameters across the wait, while a reference
// could outlive the caller's string.
Task<void> QuarnProvider::fetchGroupMembers(std::string groupId) {
  if (connectionState_ != WsConnectionState::connected) co_return;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    const std::uint64_t asked = ++_groupsAsked;
    auto request = _send("get_group_members", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "group_members")) co_return;
    // The rows are read into a local list first, so a malformed one throws before the kept members
    // are touched.
    std::vector<GroupMember> members;
    if (const Json* list = json::optArray(reply, "members")) {
      members.reserve(list->size());
      for (const Json& row : *list) members.push_back(GroupMember::fromJson(row));
    }
    // Creates an empty entry on the first fetch, so that any member at all then counts as a change
    // of names.
    std::vector<GroupMember>& kept = _groupMembers[groupId];
    // Has to be compared before the move below. A different length, order, hash or display name
    // makes this true; lists of 3 and 4 members differ without a look at the names.
    const bool renamed = !std::equal(kept.begin(), kept.end(), members.begin(), members.end(),
                                     [](const GroupMember& a, const GroupMember& b) {
                                       return a.memberDestHash == b.memberDestHash && a.displayName == b.displayName;
                                     });
    kept = std::move(members);
    // fetchGroups compares this number with its own to tell whether these members are older than
    // its list.
    _groupMembersAsked[groupId] = asked;
    // A member event fetches the members again, not the group list: the
    // list's count (the user included, as "member_count" is) would stay
    // behind the member list the group's header counts.
    if (auto group = _groups.find(groupId); group != _groups.end()) {
      group->second.memberCount = static_cast<std::int64_t>(kept.size());
      _activeGroups.reset();
    }
    _fallbackNamesStale = true;
    // The version goes up only on a real difference, so fetching the same members again does not
    // look like a change of names.
    if (renamed) ++_namesVersion;
    notifyListeners();
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchGroupMembers failed: ") + e.what());
  }
}

Task<void> QuarnProvider::fetchGroupMessages(std::string groupId) {
  if (connectionState_ != WsConnectionState::connected) co_return;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    auto request = _send("get_group_messages", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed || !eventIs(reply, "group_messages")) co_return;
    std::vector<MessagePtr> messages;
    if (const Json* list = json::optArray(reply, "messages")) {
      const DateTime now = _now();
      messages.reserve(list->size());
      for (const Json& row : *list) messages.push_back(std::make_shared<const Message>(Message::fromJson(row, now)));
    }
    // The last step that can reject the answer's contents. It comes before the thread is replaced,
    // so a bad recipient row leaves the old messages and their delivery maps in place.
    std::vector<Recipients> recipients = readRecipients(reply);
    _groupMessages[groupId] = std::move(messages);
    // After the thread is replaced, so the maps of messages that dropped out of it go too, and
    // before the loop, so the fresh maps are not judged by it.
    _pruneGroupRecipientMaps();
    // The round-trip times come only from events: a fetch forgets them.
    for (Recipients& r : recipients) {
      _groupRecipientStatus[r.messageId] = std::move(r.status);
      _groupRecipientRtt[r.messageId] = std::move(r.rtt);
    }
    _useThread(_groupThread(groupId));
    _trimBackgroundThread(_groupThread(groupId));
    notifyListeners();
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("fetchGroupMessages failed: ") + e.what());
  }
}

Task<void> QuarnProvider::markGroupRead(std::string groupId) {
  if (connectionState_ != WsConnectionState::connected) co_return;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    auto request = _send("mark_group_read", std::move(payload));
    // The reply's content is not looked at: whatever comes back without an exception leads to the
    // refresh below.
    co_await std::move(request);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("markGroupRead failed: ") + e.what());
    // After a failure the conversations are not fetched, since nothing is known to have changed.
    co_return;
  }
  if (*disposed) co_return;
  auto refresh = fetchConversations();
  co_await std::move(refresh);
}

// ---------------------------------------------------------------- changes

Task<std::optional<Json>> QuarnProvider::createGroup(std::string name, std::vector<std::string> members) {
  // The caller gets nothing when the link is down, the request fails, the backend refuses or the
  // provider is disposed during the wait. Otherwise it gets the whole reply.
  if (connectionState_ != WsConnectionState::connected) co_return std::nullopt;
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["name"] = name;
    payload["members"] = members;
    auto request = _send("create_group", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("createGroup failed: ") + e.what());
    co_return std::nullopt;
  }
  if (*disposed) co_return std::nullopt;
  if (!eventIs(reply, "group_created")) {
    consoleLog("createGroup error: " + anyText(reply, "error").value_or("refused"));
    co_return std::nullopt;
  }
  // The new group is not added by hand; it comes with the list. The fetch is awaited before the
  // reply is handed on, but if it fails that is only logged and the caller still gets the reply.
  auto refresh = fetchGroups();
  co_await std::move(refresh);
  co_return reply;
}

Task<bool> QuarnProvider::leaveGroup(std::string groupId) {
  if (connectionState_ != WsConnectionState::connected) co_return false;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    auto request = _send("leave_group", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    // Nothing is removed until the backend confirms, so a refusal or a failure leaves the group as
    // it was.
    if (!eventIs(reply, "group_left")) {
      consoleLog("leaveGroup error: " + anyText(reply, "error").value_or("refused"));
      co_return false;
    }
    _groups.erase(groupId);
    _activeGroups.reset();
    _groupMembers.erase(groupId);
    _groupMembersAsked.erase(groupId);
    _fallbackNamesStale = true;
    // The members' display names went with the group, so names worked out from them have to be
    // looked up again.
    ++_namesVersion;
    // Before the pruning, which would otherwise still find these messages cached and keep their
    // delivery maps.
    _groupMessages.erase(groupId);
    _pruneGroupRecipientMaps();
    notifyListeners();
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("leaveGroup failed: ") + e.what());
    co_return false;
  }
}

Task<bool> QuarnProvider::removeGroupMember(std::string groupId, std::string member) {
  if (connectionState_ != WsConnectionState::connected) co_return false;
  auto disposed = _disposed;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    payload["member"] = member;
    auto request = _send("remove_group_member", std::move(payload));
    Json reply = co_await std::move(request);
    if (*disposed) co_return false;
    if (!eventIs(reply, "group_member_removed")) {
      consoleLog("removeGroupMember error: " + anyText(reply, "error").value_or("refused"));
      co_return false;
    }
    // The kept member list is not changed here. A group_member_removed event that reaches _onEvent
    // is what refreshes it.
    co_return true;
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("removeGroupMember failed: ") + e.what());
    co_return false;
  }
}

// True means that the backend queued the message, not that a member received it. Delivery shows
// later, through status events that fill the recipient maps.
Task<bool> QuarnProvider::sendGroupMessage(std::string groupId, std::string content, std::string deliveryMode) {
  if (connectionState_ != WsConnectionState::connected) co_return false;
  auto disposed = _disposed;
  Json reply;
  try {
    Json payload = Json::object();
    payload["group_id"] = groupId;
    payload["content"] = content;
    payload["delivery_mode"] = deliveryMode;
    auto request = _send("send_group_message", std::move(payload));
    reply = co_await std::move(request);
  } catch (const std::exception& e) {
    if (!*disposed) consoleLog(std::string("sendGroupMessage failed: ") + e.what());
    co_return false;
  }
  if (*disposed) co_return false;
  if (!eventIs(reply, "group_message_queued")) {
    consoleLog("sendGroupMessage error: " + anyText(reply, "error").value_or("refused"));
    co_return false;
  }

  // A queued reply without an id still counts as success, but no message is added: without the id,
  // later status updates could not find it.
  const std::string messageId = anyText(reply, "message_id").value_or("");
  if (!messageId.empty()) {
    auto message = std::make_shared<Message>();
    message->id = messageId;
    // The sender is the user; the hash is empty while the user's own destination is unknown.
    message->peerHash = destinationHash_.value_or("");
    message->direction = "sent";
    message->content = content;
    message->timestamp = _now();
    message->status = anyText(reply, "status").value_or("sending");
    message->deliveryMode = deliveryMode;
    message->retryCount = 0;
    message->groupId = groupId;
    // Opens a thread if the group has none cached. The message goes in before its recipient maps
    // are ensured, so a trim of the waiting ids finds it cached and does not drop its maps.
    _groupMessages[groupId].push_back(std::move(message));
    _useThread(_groupThread(groupId));
    // The events about this message may have arrived before this reply and
    // opened (and filled) its maps already: only missing ones are created.
    _ensureRecipientMaps(messageId);
  }
  // Told before the conversations are fetched, so the sent message shows without waiting for that
  // answer.
  notifyListeners();
  auto refresh = fetchConversations();
  co_await std::move(refresh);
  co_return true;
}

} // namespace quarn
