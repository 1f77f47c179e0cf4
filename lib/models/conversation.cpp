/*
 * Reads one conversation list entry from JSON and hashes it for std::hash. Wrong types throw out
 * of fromJson, so a half-filled entry is not returned. hash() covers the same twelve fields as the
 * defaulted operator==; leaving a field out would still give equal entries equal hashes, but would
 * let more unequal ones collide.
 */
#include "lib/models/conversation.hpp"

#include "lib/models/model_support.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using namespace model_support;

Conversation Conversation::fromJson(const Json& map, DateTime now) {
  requireObject(map, "conversation");
  Conversation c;
  c.peerHash = json::text(map, "peer_hash");
  if (auto name = json::optText(map, "display_name")) c.displayName = boundRemoteName(*name);
  c.lastMessage = json::text(map, "last_message");
  c.timestamp = parseWireTimestamp(valueOrNull(map, "timestamp"), now);
  c.direction = json::text(map, "direction");
  c.status = json::text(map, "status");
  c.unreadCount = json::integer(map, "unread_count", 0);
  c.viaInterface = json::optText(map, "via_interface");
  c.viaInterfaceType = json::optText(map, "via_interface_type");
  c.hops = json::optInt(map, "hops");
  // A missing key counts as having a path here, whereas Peer::fromJson takes it as false.
  c.hasPath = json::boolean(map, "has_path", true);
  c.groupId = json::optText(map, "group_id");
  return c;
}

std::size_t Conversation::hash() const {
  std::size_t h = 0;
  hashCombine(h, hashOf(peerHash));
  hashCombine(h, hashOf(displayName));
  hashCombine(h, hashOf(lastMessage));
  hashCombine(h, hashOf(timestamp));
  hashCombine(h, hashOf(direction));
  hashCombine(h, hashOf(status));
  hashCombine(h, hashOf(unreadCount));
  hashCombine(h, hashOf(viaInterface));
  hashCombine(h, hashOf(viaInterfaceType));
  hashCombine(h, hashOf(hops));
  hashCombine(h, hashOf(hasPath));
  hashCombine(h, hashOf(groupId));
  return h;
}

} // namespace quarn
