#pragma once
// A group chat the user belongs to, and one of its members.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct Group {
  std::string groupId;
  std::string name = "Unnamed Group";
  std::string ownerDestHash;
  std::int64_t memberCount = 0;
  DateTime updatedAt;   // local time; the group list is ordered by this, newest first
  bool isActive = true; // inactive groups stay known but are not listed

  // Reads one element of "groups". Throws JsonTypeError on a wrong type, and
  // also when "updated_at" is a text that is not a time stamp (an absent one
  // is `now`).
  static Group fromJson(const Json& map, DateTime now);

  // Renamed now: the group moves to the top of the list.
  Group copyWith(std::string newName, DateTime now) const;
};

struct GroupMember {
  std::string memberDestHash;
  std::optional<std::string> displayName;
  std::string role = "member";

  // Reads one element of "members". The element's "group_id" must be a text
  // when present but is not kept. Throws JsonTypeError on a wrong type.
  static GroupMember fromJson(const Json& map);

  bool isOwner() const { return role == "owner"; }
  // The usable announced name, else "Quarn user · " and six hash characters.
  std::string displayLabel() const;
};

} // namespace quarn
