#pragma once
// A reply's text under a key, read leniently: nothing when the reply is not
// a map, lacks the key or holds another kind of value there. The back end's
// sentences are shown when present and never make a reply unreadable.
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn {

inline std::optional<std::string> replyText(const Json& reply, const char* key) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

} // namespace quarn
