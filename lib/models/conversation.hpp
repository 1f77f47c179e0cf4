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

// What one conversation list changed from the list before it (versions
// `from` and `to` of QuarnProvider::conversationsVersion): every row outside
// [begin, end) is the row that stood in its place, unchanged, and the rows
// inside are the same conversations (peer hash as written, or group) changed
// or in another order. A list showing version `from` looks at those alone.
struct ConversationsChange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

} // namespace quarn

template <>
struct std::hash<quarn::Conversation> {
  std::size_t operator()(const quarn::Conversation& c) const { return c.hash(); }
};
