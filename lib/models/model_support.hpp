#pragma once
// Helpers shared by the model readers (not part of the models' interface).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "lib/utils/json.hpp"

namespace quarn::model_support {

// The value under key, or null when the key is missing (time readers treat
// both alike).
inline const Json& valueOrNull(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

inline bool hasKey(const Json& obj, std::string_view key) { return obj.is_object() && obj.contains(key); }

// Readers take one JSON object; anything else is a type error.
inline void requireObject(const Json& v, std::string_view what) {
  if (!v.is_object()) throw JsonTypeError(what, "object", v.type_name());
}

// "true or 1" flags: never a type error.
inline bool trueOrOne(const Json& obj, std::string_view key) {
  return json::isTrue(obj, key) || json::equalsOne(obj, key);
}

// A number truncated toward zero; a text is a type error, and so is a
// number too large for an integer.
inline std::optional<std::int64_t> optTruncatedInt(const Json& obj, std::string_view key) {
  auto v = json::optNumber(obj, key);
  if (!v) return std::nullopt;
  auto i = json::truncToInt64(*v);
  if (!i) throw JsonTypeError(key, "integer in range", "number");
  return i;
}

inline void hashCombine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <typename T>
std::size_t hashOf(const T& v) {
  return std::hash<T>{}(v);
}

template <typename T>
std::size_t hashOf(const std::optional<T>& v) {
  return v ? hashOf(*v) * 31 + 1 : 0;
}

} // namespace quarn::model_support
