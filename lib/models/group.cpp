/*
 * Reads groups and their members from JSON and picks the name shown for a member. Both readers
 * reject a non-object first, then pass remote names through boundRemoteName before storing them;
 * copyWith works on a copy and leaves the original group alone.
 */
#include "lib/models/group.hpp"

#include "lib/models/model_support.hpp"
#include "lib/utils/peer_names.hpp"
#include "lib/utils/wire_timestamp.hpp"

namespace quarn {

using namespace model_support;

Group Group::fromJson(const Json& map, DateTime now) {
  requireObject(map, "group");
  Group g;
  g.groupId = json::text(map, "group_id");
  g.name = boundRemoteName(json::text(map, "name", "Unnamed Group"));
  g.ownerDestHash = json::text(map, "owner_dest_hash");
  g.memberCount = optTruncatedInt(map, "member_count").value_or(0);
  if (auto stamp = json::optText(map, "updated_at")) {
    auto t = parseIso8601(*stamp);
    if (!t) throw JsonTypeError("updated_at", "time stamp", "text");
    g.updatedAt = t->toLocal();
  } else {
    // Stored as passed, without the toLocal() above, so the caller must supply local time.
    g.updatedAt = now;
  }
  const Json* active = json::find(map, "is_active");
  // A missing key means active; a present one must be true or 1, so false or 0 deactivates the
  // group.
  g.isActive = !active || json::isTrue(map, "is_active") || json::equalsOne(map, "is_active");
  return g;
}

Group Group::copyWith(std::string newName, DateTime now) const {
  Group g = *this;
  g.name = std::move(newName);
  g.updatedAt = now;
  return g;
}

GroupMember GroupMember::fromJson(const Json& map) {
  requireObject(map, "member");
  GroupMember m;
  m.memberDestHash = json::text(map, "member_dest_hash");
  if (auto name = json::optText(map, "display_name")) m.displayName = boundRemoteName(*name);
  m.role = json::text(map, "role", "member");
  (void)json::optText(map, "group_id");
  return m;
}

std::string GroupMember::displayLabel() const {
  if (auto name = usablePeerName(displayName, memberDestHash)) return *name;
  return fallbackPeerName(memberDestHash);
}

} // namespace quarn
