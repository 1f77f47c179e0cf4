/*
 * Reads typed values out of JSON objects and screens raw text. Every keyed reader goes through
 * find, which folds a missing key, a null and a non-object into one nullptr; the opt readers add
 * the type check and throw on a mismatch, and the fallback and require forms only decide what
 * absence means. isTrue and equalsOne answer false where the others throw. scanJsonShape needs
 * only the bytes, so a caller can run it before parse.
 */
#include "lib/utils/json.hpp"

#include <cmath>

// Supplies the instantiation that the header's extern template declaration promises; without it,
// users of these members could fail to link.
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quarn {

JsonTypeError::JsonTypeError(std::string_view key, std::string_view expected, std::string_view found)
    : std::runtime_error("\"" + std::string(key) + "\": expected " + std::string(expected) + ", found " +
                         std::string(found)),
      key_(key) {}

namespace json {

namespace {
// 2^63 as a double: the first value that does not fit in int64.
constexpr double kTwo63 = 9223372036854775808.0;

[[noreturn]] void typeError(std::string_view key, std::string_view expected, const Json& v) {
  throw JsonTypeError(key, expected, v.type_name());
}
} // namespace

std::optional<std::int64_t> truncToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // The bounds are uneven because -2^63 fits in int64 and 2^63 does not. The test must precede the
  // cast, which is undefined for a value out of range.
  if (t < -kTwo63 || t >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> toInt64(double v) {
  if (!std::isfinite(v) || std::trunc(v) != v) return std::nullopt;
  return truncToInt64(v);
}

// The pointer borrows from obj and is valid only while that value stays in place.
const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optText(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) typeError(key, "text", *v);
  return v->get<std::string>();
}

std::string text(const Json& obj, std::string_view key, std::string_view fallback) {
  auto v = optText(obj, key);
  return v ? *v : std::string(fallback);
}

std::string requireText(const Json& obj, std::string_view key) {
  auto v = optText(obj, key);
  // A key that is present but null lands here too.
  if (!v) throw JsonTypeError(key, "text", "nothing");
  return *v;
}

std::optional<std::int64_t> optInt(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::nullopt;
  // Must come before the signed test: is_number_integer is also true for unsigned values, and
  // 9223372036854775808 read as int64 would turn negative instead of being refused.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) typeError(key, "integer in range", *v);
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  typeError(key, "integer", *v);
}

std::int64_t integer(const Json& obj, std::string_view key, std::int64_t fallback) {
  auto v = optInt(obj, key);
  return v ? *v : fallback;
}

std::int64_t requireInt(const Json& obj, std::string_view key) {
  auto v = optInt(obj, key);
  if (!v) throw JsonTypeError(key, "integer", "nothing");
  return *v;
}

std::optional<double> optNumber(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) typeError(key, "number", *v);
  return v->get<double>();
}

double number(const Json& obj, std::string_view key, double fallback) {
  auto v = optNumber(obj, key);
  return v ? *v : fallback;
}

std::optional<bool> optBool(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) typeError(key, "boolean", *v);
  return v->get<bool>();
}

bool boolean(const Json& obj, std::string_view key, bool fallback) {
  auto v = optBool(obj, key);
  return v ? *v : fallback;
}

bool isTrue(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool equalsOne(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_number() && v->get<double>() == 1.0;
}

const Json* optObject(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return nullptr;
  if (!v->is_object()) typeError(key, "object", *v);
  return v;
}

const Json* optArray(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return nullptr;
  if (!v->is_array()) typeError(key, "array", *v);
  return v;
}

std::optional<Json> parse(std::string_view text) {
  // With exceptions off, bad input comes back as a discarded value. The literal null parses well
  // and is returned as a null Json, not as nothing.
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Example: [1,2] counts 1 at the start, 1 for the bracket and 1 for the comma, so 3 values: the
// array and its two elements. A count equal to its limit still passes.
JsonShape scanJsonShape(std::string_view text, std::size_t maxDepth, std::size_t maxValues) {
  JsonShape shape;
  std::size_t depth = 0;
  // The outermost value, then one more for each container and each comma.
  std::size_t values = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped byte, so an escaped quote does not end the string and brackets after
        // it stay text.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      if (++depth > maxDepth) shape.tooDeep = true;
      if (++values > maxValues) shape.tooManyValues = true;
      if (shape.tooDeep || shape.tooManyValues) return shape;
      break;
    case ',':
      if (++values > maxValues) {
        shape.tooManyValues = true;
        return shape;
      }
      break;
    case ']':
    case '}':
      // The depth is unsigned, so a closer without an opener must not take it below zero.
      if (depth > 0) --depth;
      break;
    default:
      break;
    }
  }
  return shape;
}

} // namespace json
} // namespace quarn
