// The dispatcher of pushed events. Each event is applied as it arrives, in
// the link's order. Keys that must be text, integers or numbers are read
// strictly: a wrong type ends the handling of that one event (the
// subscription in the constructor logs it) and the next event is handled
// normally.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lib/models/model_support.hpp"
#include "lib/providers/provider_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using provider::anyText;
using provider::lowerAscii;
using provider::sameHash;

namespace {

// The switch in _onEvent has a case for each of these rows and no default label, so a compiler
// that warns on unhandled enum values can point out a new row without a case. A new event needs
// three things: a row here, its name in rows() and its case.
enum class Row {
  messageReceived,
  newMessage,
  messageStatusUpdate,
  reactionUpdate,
  networkRosterChanged,
  networkSelectionChanged,
  configurationReapplied,
  peerDiscovered,
  peerOffline,
  peersChanged,
  peerPresenceChanged,
  quarantineAdded,
  stampSlow,
  stampSlowResolved,
  quarantinePurged,
  quarantineUpdated,
  backendRestarting,
  meshHealth,
  profileDataDeleted,
  peerGpsUpdated,
  deviceIdentityReady,
  restoreStaged,
  identityRestored,
  peerOrgVerified,
  peerVendorVerified,
  groupCreated,
  groupInviteReceived,
  groupMessageReceived,
  groupMessageSent,
  groupRecipientStatus,
  groupMemberAdded,
  groupMemberLeft,
  groupMemberRemoved,
  groupLeft,
  groupRenamed,
};

// Maps the wire names to rows. Two names may share one row, as "message_received" and
// "link_message_received" do. The keys are views of string literals, which live as long as the
// program; a key built at run time would dangle. The table is built once, on the first call.
const std::unordered_map<std::string_view, Row>& rows() {
  static const std::unordered_map<std::string_view, Row> table = {
      {"message_received", Row::messageReceived},
      {"link_message_received", Row::messageReceived},
      {"new_message", Row::newMessage},
      {"message_status_update", Row::messageStatusUpdate},
      {"reaction_update", Row::reactionUpdate},
      {"network_roster_changed", Row::networkRosterChanged},
      {"network_selection_changed", Row::networkSelectionChanged},
      {"configuration_reapplied", Row::configurationReapplied},
      {"peer_discovered", Row::peerDiscovered},
      {"peer_offline", Row::peerOffline},
      {"peers_changed", Row::peersChanged},
      {"peer_presence_changed", Row::peerPresenceChanged},
      {"quarantine_added", Row::quarantineAdded},
      {"stamp_slow", Row::stampSlow},
      {"stamp_slow_resolved", Row::stampSlowResolved},
      {"quarantine_purged", Row::quarantinePurged},
      {"quarantine_updated", Row::quarantineUpdated},
      {"backend_restarting", Row::backendRestarting},
      {"mesh_health", Row::meshHealth},
      {"profile_data_deleted", Row::profileDataDeleted},
      {"peer_gps_updated", Row::peerGpsUpdated},
      {"device_identity_ready", Row::deviceIdentityReady},
      {"restore_staged", Row::restoreStaged},
      {"identity_restored", Row::identityRestored},
      {"peer_org_verified", Row::peerOrgVerified},
      {"peer_vendor_verified", Row::peerVendorVerified},
      {"group_created", Row::groupCreated},
      {"group_invite_received", Row::groupInviteReceived},
      {"group_message_received", Row::groupMessageReceived},
      {"group_message_sent", Row::groupMessageSent},
      {"group_recipient_status", Row::groupRecipientStatus},
      {"group_member_added", Row::groupMemberAdded},
      {"group_member_left", Row::groupMemberLeft},
      {"group_member_removed", Row::groupMemberRemoved},
      {"group_left", Row::groupLeft},
      {"group_renamed", Row::groupRenamed},
  };
  return table;
}

// Group events name their group, message and member by any value, as text.
std::string requireAnyText(const Json& event, std::string_view key) {
  // Throwing here ends the event, so callers read the keys they require before they change any
  // state.
  auto v = anyText(event, key);
  if (!v) throw JsonTypeError(key, "value", "absent");
  return *v;
}

// "pending_settings" and "interfaces_pending" hold no map.
bool holdsNoMap(const Json& event, std::string_view key) {
  const Json* v = json::find(event, key);
  // A missing key, or a value that is not a list, counts as holding no map. The list ["a", 3]
  // gives true as well, while ["a", {}] gives false, because even an empty object is a map.
  if (!v || !v->is_array()) return true;
  for (const Json& element : *v) {
    if (element.is_object()) return false;
  }
  return true;
}

} // namespace

// Applies one event. Nothing happens once the provider is disposed, when the event carries no
// name, or when rows() does not know the name, so a backend may push events this client has never
// heard of.
void QuarnProvider::_onEvent(const Json& event) {
  if (*_disposed) return;
  const auto name = json::optText(event, "event");
  if (!name) return;
  auto found = rows().find(*name);
  if (found == rows().end()) return;

  switch (found->second) {
  case Row::messageReceived:
    _handleIncomingMessage(event);
    break;

  // The name is known, but it changes nothing here: messages enter through the messageReceived
  // row.
  case Row::newMessage:
    break;

  case Row::messageStatusUpdate:
    _handleStatusUpdate(event);
    break;

  case Row::reactionUpdate:
    _onReactionUpdate(event);
    break;

  case Row::networkRosterChanged:
    if (const Json* roster = json::find(event, "roster")) _applyNetworkRoster(*roster);
    break;

  case Row::networkSelectionChanged:
    _refresh(Refresh::orgs);
    _refresh(Refresh::networkActivation);
    break;

  case Row::configurationReapplied: {
    // Worked out before anything is changed. A list of plain names does not stand in the way of a
    // complete reapply; a list with a map in it does, and so does "interfaces_settling" being
    // true.
    const bool clean = holdsNoMap(event, "pending_settings") && holdsNoMap(event, "interfaces_pending") &&
                       !json::isTrue(event, "interfaces_settling");
    // The generation goes up even when the outcome equals the previous one, so a listener can tell
    // two reapplies apart. Both fields are set before the listeners are told, so they see a
    // matching pair.
    ++configReapplyGeneration_;
    configReapplyComplete_ = clean;
    notifyListeners();
    _refresh(Refresh::networkActivation);
    break;
  }

  case Row::peerDiscovered:
    _handlePeerDiscovered(event);
    break;

  case Row::peerOffline:
    if (!_deferWhileBackgrounded()) _refreshPeers();
    break;

  case Row::peersChanged: {
    const auto reason = json::optText(event, "reason");
    const Json* hash = json::find(event, "destination_hash");
    // An absent reason compares unequal and just skips the removal. The hash is tested for being a
    // string instead of being read strictly, so a hash of another type still lets the peer refresh
    // below run.
    if (reason == "contact_removed" && hash && hash->is_string()) {
      _removePeerFromView(hash->get<std::string>());
      _forgetRefusedLists();
    }
    // The removal above does not wait for this check: a removed contact leaves the view even when
    // the refresh is deferred.
    if (!_deferWhileBackgrounded()) _refreshPeers();
    break;
  }

  case Row::peerPresenceChanged:
    _handlePresenceChanged(event);
    break;

  case Row::quarantineAdded:
    // Counted up at once, so listeners see the new number before the refresh has an answer: a
    // count of 2 shows as 3 straight away.
    ++quarantineCount_;
    notifyListeners();
    _refresh(Refresh::quarantine);
    break;

  case Row::stampSlow:
    // An event that fromMap cannot turn into a prompt adds none.
    if (auto prompt = SlowStampPrompt::fromMap(event)) _addSlowStampPrompt(std::move(*prompt));
    break;

  case Row::stampSlowResolved:
    if (auto id = json::optText(event, "message_id")) _dropSlowStampPrompt(*id);
    break;

  case Row::quarantinePurged:
  case Row::quarantineUpdated:
    _refresh(Refresh::quarantine);
    break;

  case Row::backendRestarting:
    // A counter and not a flag, so that a second restart is seen as a change too.
    ++backendRestartGeneration_;
    _statusTimer.cancel();
    _forgetRefusedLists();
    notifyListeners();
    break;

  case Row::meshHealth: {
    // "status" wins and "state" is read only in its absence. Status and reasons are gathered in
    // locals first: if a strict read throws, the previous health stays whole instead of being half
    // replaced.
    std::optional<std::string> status = json::optText(event, "status");
    if (!status) status = json::optText(event, "state");
    std::vector<std::string> reasons;
    if (const Json* list = json::find(event, "reasons"); list && list->is_array()) {
      // A reason that is not text is kept as its JSON text, so the number 3 becomes "3" and does
      // not end the event.
      for (const Json& r : *list) reasons.push_back(r.is_string() ? r.get<std::string>() : r.dump());
    }
    meshHealthStatus_ = std::move(status);
    meshHealthReasons_ = std::move(reasons);
    notifyListeners();
    break;
  }

  case Row::profileDataDeleted: {
    // Static because d may refer to it. With "deleted" missing or not an object, the three flags
    // below come out false.
    static const Json kEmpty = Json::object();
    const Json* deleted = json::find(event, "deleted");
    const Json& d = (deleted && deleted->is_object()) ? *deleted : kEmpty;
    // "everything" switches on contacts, identity and messages together, whatever their own keys
    // say. With only "contacts" true, the call gets true, false, false.
    const bool everything = json::isTrue(d, "everything");
    applyProfileDeletion(everything || json::isTrue(d, "contacts"), everything || json::isTrue(d, "identity"),
                         everything || json::isTrue(d, "messages"));
    break;
  }

  case Row::peerGpsUpdated: {
    auto position = GpsPosition::tryParse(event, _now());
    // A malformed payload is logged and dropped, and a position stored earlier for that peer stays
    // as it was. The hash in the log line is read as any value, since a bad payload may not hold
    // text there.
    if (!position) {
      consoleLog("peer_gps_updated: dropped malformed GPS payload from " +
                 anyText(event, "destination_hash").value_or("null"));
      break;
    }
    if (_canShowPeerPosition(position->destinationHash)) {
      _peerPositions.insert_or_assign(position->destinationHash, std::move(*position));
      notifyListeners();
    }
    break;
  }

  case Row::deviceIdentityReady:
    // Assigned as it comes: an event without "device_hash" clears the stored hash, unlike
    // identityRestored below, which keeps the old value for a missing key.
    deviceHash_ = json::optText(event, "device_hash");
    notifyListeners();
    break;

  case Row::restoreStaged:
    _refresh(Refresh::networkStatus);
    break;

  case Row::identityRestored: {
    // The three hashes are read before one of them is stored, so a wrong type in the last key
    // cannot leave a new identity paired with an old destination.
    auto identity = json::optText(event, "identity_hash");
    auto destination = json::optText(event, "destination_hash");
    auto device = json::optText(event, "device_hash");
    if (identity) identityHash_ = std::move(identity);
    if (destination) destinationHash_ = std::move(destination);
    if (device) deviceHash_ = std::move(device);
    notifyListeners();
    _refresh(Refresh::identity);
    break;
  }

  case Row::peerOrgVerified: {
    const std::string hash = json::requireText(event, "destination_hash");
    auto org = json::optText(event, "org_hash");
    _mutatePeer(hash, [&org](const Peer& p) { return p.withObservedViaOrgHash(org); });
    break;
  }

  case Row::peerVendorVerified: {
    auto hash = json::optText(event, "destination_hash");
    _mutatePeer(hash, [](const Peer& p) {
      Peer::Changes changes;
      changes.vendorVerified = true;
      return p.copyWith(changes);
    });
    break;
  }

  case Row::groupCreated:
    _refresh(Refresh::groups);
    break;

  case Row::groupInviteReceived:
    _refresh(Refresh::groups);
    _refreshConversations();
    break;

  case Row::groupMessageReceived: {
    // Both ids are required before the message is built; a missing one throws and nothing has
    // changed yet.
    const std::string groupId = requireAnyText(event, "group_id");
    const std::string messageId = requireAnyText(event, "message_id");
    const DateTime now = _now();
    auto message = std::make_shared<Message>();
    message->id = messageId;
    message->peerHash = anyText(event, "sender").value_or("");
    message->direction = "received";
    message->content = anyText(event, "content").value_or("");
    message->timestamp = parseWireTimestamp(model_support::valueOrNull(event, "timestamp"), now);
    message->sentAt = parseOptionalWireTimestamp(model_support::valueOrNull(event, "sent_at"));
    message->status = "received";
    message->deliveryMode = "standard";
    message->retryCount = 0;
    message->groupId = groupId;
    // Remembered even when no thread keeps the message, so a later status update for this id is
    // not taken for news of an unknown message and does not refresh the conversations again.
    _noteAnnounced(messageId);

    // Only a group that is cached or on screen collects messages: opening
    // any other fetches them.
    if (_keepsGroupThread(groupId)) {
      // The pointer is moved into the thread, so message must not be used below this block. That
      // is why the notification reads the content from the event again.
      _groupMessages[groupId].push_back(std::move(message));
      _trimBackgroundThread(_groupThread(groupId));
    }

    if (!_appInForeground && notifications_) {
      auto group = _groups.find(groupId);
      // A group that is not in the list yet is titled by its id. An empty content is announced as
      // "New message".
      const std::string title = group != _groups.end() ? group->second.name : groupId;
      const std::string content = anyText(event, "content").value_or("");
      notifications_->showMessage(content.empty() ? "New message" : content, "group:" + groupId, title);
    }
    _refreshConversations();
    notifyListeners();
    break;
  }

  case Row::groupMessageSent: {
    // The value is not used; the call only rejects an event that names no group, before the maps
    // are opened.
    requireAnyText(event, "group_id");
    const std::string messageId = requireAnyText(event, "message_id");
    // Opens the maps so that groupRecipientStatus() finds an entry, though still an empty one,
    // before the first member reports. If sendGroupMessage has opened them already, they are left
    // as they are.
    _ensureRecipientMaps(messageId);
    _noteAnnounced(messageId);
    _refreshConversations();
    break;
  }

  case Row::groupRecipientStatus: {
    const std::string messageId = requireAnyText(event, "message_id");
    const std::string member = requireAnyText(event, "member");
    const std::string status = json::optText(event, "status").value_or("sending");
    const std::optional<double> rtt = json::optNumber(event, "rtt");
    _ensureRecipientMaps(messageId);
    // This reference stays good through the steps below: the id just ensured is either an older
    // entry or the newest one, and the clean-up in _ensureRecipientMaps drops from the oldest end
    // and leaves the newest in place.
    auto& statuses = _groupRecipientStatus[messageId];
    // A member already in the map is always updated. A new one must fit the room _mayAddRecipient
    // grants, so made-up members cannot grow the map without end.
    if (!statuses.contains(member) && !_mayAddRecipient(anyText(event, "group_id"), member, statuses.size())) break;
    // Status and time are written together, so both maps list this member. Without "rtt" in the
    // event the time is stored as none.
    statuses[member] = status;
    _groupRecipientRtt[messageId][member] = rtt;
    notifyListeners();
    break;
  }

  case Row::groupMemberAdded:
  case Row::groupMemberLeft:
    if (auto groupId = anyText(event, "group_id")) {
      _memberChanged(*groupId);
    }
    break;

  case Row::groupMemberRemoved: {
    const std::string groupId = requireAnyText(event, "group_id");
    const auto member = anyText(event, "member");
    // While the user's own hash is unknown this is false, and the removal is handled as that of
    // another member.
    const bool me = member && destinationHash_ && sameHash(*member, *destinationHash_);
    if (me) {
      // The user's own removal changes which groups there are, so the lists are refreshed and not
      // just this group's members.
      _refresh(Refresh::groupsThenConversations);
    } else {
      _memberChanged(groupId);
    }
    break;
  }

  case Row::groupLeft:
    if (auto groupId = anyText(event, "group_id")) {
      // The same steps as in leaveGroup. Whichever of the two runs second finds nothing left to
      // erase, so their order does not matter.
      _groups.erase(*groupId);
      _activeGroups.reset();
      _groupMembers.erase(*groupId);
      _groupMembersAsked.erase(*groupId);
      _fallbackNamesStale = true;
      ++_namesVersion;
      // Must come before the pruning, which keeps the recipient maps of messages still cached and
      // would otherwise keep those of this group.
      _groupMessages.erase(*groupId);
      _pruneGroupRecipientMaps();
      notifyListeners();
    }
    _refreshConversations();
    break;

  case Row::groupRenamed: {
    const std::string groupId = requireAnyText(event, "group_id");
    // Both keys are read before the group is touched. The name was chosen on another device, so it
    // goes through boundRemoteName first.
    const std::string newName = boundRemoteName(requireAnyText(event, "name"));
    if (auto it = _groups.find(groupId); it != _groups.end()) it->second = it->second.copyWith(newName, _now());
    // The sorted list holds copies of the groups, so groups() would go on giving the old name
    // without this.
    _activeGroups.reset();
    notifyListeners();
    _refreshConversations();
    break;
  }
  }
}

namespace {

// Maps for messages no cache holds yet (an event before the send's reply)
// that are kept; a flood of statuses for made-up ids keeps no more.
constexpr std::size_t kUnheldRecipientMaps = 64;

// The views point into the messages' own ids, so the set is good only while the caches stay
// unchanged. Callers build it, use it and let it go within one function.
std::unordered_set<std::string_view> cachedGroupMessageIds(
    const std::map<std::string, std::vector<MessagePtr>>& groupMessages) {
  std::unordered_set<std::string_view> cached;
  for (const auto& [group, messages] : groupMessages) {
    for (const MessagePtr& m : messages) cached.insert(m->id);
  }
  return cached;
}

} // namespace

// Drops the delivery maps of messages that no group cache holds. Call it after changing
// _groupMessages, since it judges by what is cached at that moment.
void QuarnProvider::_pruneGroupRecipientMaps() {
  const auto cached = cachedGroupMessageIds(_groupMessages);
  std::erase_if(_groupRecipientStatus, [&](const auto& entry) { return !cached.contains(entry.first); });
  std::erase_if(_groupRecipientRtt, [&](const auto& entry) { return !cached.contains(entry.first); });
  // What is left belongs to cached messages, so no map is waiting to be matched with a message any
  // more.
  _unheldRecipientMaps.clear();
}

void QuarnProvider::_ensureRecipientMaps(const std::string& messageId) {
  // Created before the early return, so an id that has a status map has a time map as well.
  _groupRecipientRtt[messageId];
  if (_groupRecipientStatus.contains(messageId)) return;
  _groupRecipientStatus[messageId];
  // Queued as not held yet, even if the message is cached; that is looked up only when the queue
  // is trimmed.
  _unheldRecipientMaps.push_back(messageId);
  // Checked in batches: which ids a cache holds costs a walk of the caches.
  if (_unheldRecipientMaps.size() < 2 * kUnheldRecipientMaps) return;
  const auto cached = cachedGroupMessageIds(_groupMessages);
  // At 128 queued ids the 64 oldest leave the queue. Those whose message is cached by now keep
  // their maps, and from then on only _pruneGroupRecipientMaps removes them; the others lose both
  // maps.
  while (_unheldRecipientMaps.size() > kUnheldRecipientMaps) {
    const std::string& oldest = _unheldRecipientMaps.front();
    if (!cached.contains(oldest)) {
      _groupRecipientStatus.erase(oldest);
      _groupRecipientRtt.erase(oldest);
    }
    // Last in the loop, because oldest refers to the front element.
    _unheldRecipientMaps.pop_front();
  }
}

void QuarnProvider::_handleStatusUpdate(const Json& event) {
  const auto messageId = json::optText(event, "message_id");
  const auto status = json::optText(event, "status");
  // Without an id or a new status there is nothing to apply. The optional details below are also
  // read before the caches are searched, so a wrong type changes no message.
  if (!messageId || !status) return;
  Message::Changes changes;
  changes.retryCount = json::optInt(event, "retry_count");
  changes.deliveryMode = json::optText(event, "delivery_mode");
  changes.rtt = json::optNumber(event, "rtt");
  changes.viaInterface = json::optText(event, "via_interface");
  changes.viaInterfaceType = json::optText(event, "via_interface_type");
  const auto groupId = anyText(event, "group_id");

  // Updates are for recent sends as a rule: each cache is searched from
  // its newest message.
  bool found = false;
  for (auto& [peer, messages] : _messagesByPeer) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      MessagePtr& m = *it;
      if (m->id != *messageId) continue;
      // Messages are shared as const, so the cache gets a changed copy in the same place. Whoever
      // still holds the old pointer keeps seeing the old state.
      m = std::make_shared<const Message>(m->copyWith(*status, changes));
      found = true;
      break;
    }
    if (found) break;
  }
  bool inGroup = false;
  // The group threads are searched only when the event names a group, and then only that group's
  // thread. The copy there takes over the new status alone, without the retry count or the times
  // gathered above.
  if (groupId) {
    auto it = _groupMessages.find(*groupId);
    if (it != _groupMessages.end()) {
      for (auto at = it->second.rbegin(); at != it->second.rend(); ++at) {
        MessagePtr& m = *at;
        if (m->id != *messageId) continue;
        m = std::make_shared<const Message>(m->copyWith(*status));
        inGroup = true;
        notifyListeners();
        break;
      }
    }
  }

  if (found) {
    notifyListeners();
    // Other words, such as "sending", change only the message itself; these two also refresh the
    // conversation and peer lists.
    if (*status == "delivered" || *status == "propagated") {
      _refreshConversations();
      _refreshPeers();
    }
  } else if (!inGroup && !_announced.contains(*messageId)) {
    // A message only this update tells of (sent from elsewhere): the list
    // may not know it yet.
    _refreshConversations();
  }
}

// Decides whether a member that has no status yet may get one, with held being how many the
// message has already. A listed member is always let in. Otherwise the larger of the list's length
// and the group's count is the limit: with 3 listed and a count of 5, a stranger fits while 4 are
// held, but not at 5.
bool QuarnProvider::_mayAddRecipient(const std::optional<std::string>& groupId, const std::string& member,
                                     std::size_t held) const {
  // A group nobody has told us about is given the room of a large one.
  constexpr std::size_t kRecipientsOfAnUnknownGroup = 256;
  std::size_t bound = 0;
  if (groupId) {
    if (auto m = _groupMembers.find(*groupId); m != _groupMembers.end()) {
      for (const GroupMember& listed : m->second) {
        if (sameHash(listed.memberDestHash, member)) return true;
      }
      bound = m->second.size();
    }
    // The test for a positive count comes before the cast, since a negative one would turn into a
    // huge unsigned limit.
    if (auto g = _groups.find(*groupId); g != _groups.end() && g->second.memberCount > 0) {
      bound = std::max(bound, static_cast<std::size_t>(g->second.memberCount));
    }
  }
  // Members not listed (the list may be older than a join) fill what room
  // the group's size leaves, and no more.
  return held < (bound ? bound : kRecipientsOfAnUnknownGroup);
}

void QuarnProvider::_noteAnnounced(const std::string& messageId) {
  constexpr std::size_t kAnnouncedKept = 512;
  // An id seen before keeps its place in the order, so its age counts from the first time it was
  // noted. The set answers the lookups and the queue remembers the order; both must hold the same
  // ids.
  if (messageId.empty() || !_announced.insert(messageId).second) return;
  _announcedOrder.push_back(messageId);
  if (_announcedOrder.size() <= kAnnouncedKept) return;
  // With the 513th id the oldest one is forgotten. It is erased from the set first, while the
  // front of the queue still holds it.
  _announced.erase(_announcedOrder.front());
  _announcedOrder.pop_front();
}

} // namespace quarn
