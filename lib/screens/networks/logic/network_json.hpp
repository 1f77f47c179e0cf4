#pragma once
// Lenient readers for the back end's network maps: a missing key and a value
// of another type read the same (nothing, false), never an error.
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn::network_json {

// The value under key (null included), or nullptr.
inline const Json* field(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

inline bool isTrue(const Json& map, const char* key) {
  const Json* v = field(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

inline std::optional<std::string> textOf(const Json& map, const char* key) {
  const Json* v = field(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

} // namespace quarn::network_json
