#pragma once
// One entry of the conversation list. Entries compare by value, so the store
// can tell whether a refetched list really changed before redrawing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct Conversation {
  std::string peerHash;
  std::optional<std::string> displayName;
  std::string lastMessage;
  DateTime timestamp; // local time
  std::string direction;
  std::string status;
  std::int64_t unreadCount = 0;
  std::optional<std::string> viaInterface;
  std::optional<std::string> viaInterfaceType;
  std::optional<std::int64_t> hops;
  bool hasPath = true;
  // Set for a group conversation; the others are direct ones with peerHash.
  std::optional<std::string> groupId;

  // Reads one entry; throws JsonTypeError when a key has the wrong type (a
  // real in "unread_count" or "hops", a non-boolean "has_path", ...). An
  // unreadable "timestamp" falls back to `now`.
  static Conversation fromJson(const Json& map, DateTime now);

  bool isGroup() const { return groupId.has_value(); }

  friend bool operator==(const Conversation&, const Conversation&) = default;
  std::size_t hash() const;
};

} // namespace quarn

template <>
struct std::hash<quarn::Conversation> {
  std::size_t operator()(const quarn::Conversation& c) const { return c.hash(); }
};
