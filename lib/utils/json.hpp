#pragma once
// JSON for the whole client. Key order is observable (the request envelope,
// the status-map change test), so maps are always ordered_json.
//
// Strict readers used by every model: a value of the wrong type is an error
// (JsonTypeError), a missing key or null is "absent". A real number in an
// integer slot is a type error, and every conversion of a number to an
// integer checks that it is finite and in range.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Compiled once, in json.cpp: every file of the program uses this one JSON
// type, and instantiating its members in each of them was a large part of the
// build's time.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace quarn {

using Json = nlohmann::ordered_json;

class JsonTypeError : public std::runtime_error {
public:
  JsonTypeError(std::string_view key, std::string_view expected, std::string_view found);
  const std::string& key() const { return key_; }

private:
  std::string key_;
};

namespace json {

// A double to int64 only when it is finite, whole and in range.
std::optional<std::int64_t> toInt64(double v);
// A double to int64 when finite and in range, truncating toward zero.
std::optional<std::int64_t> truncToInt64(double v);

// The value under key, or nullptr when the object lacks it, it is null, or
// `obj` is not an object.
const Json* find(const Json& obj, std::string_view key);

// Text.
std::optional<std::string> optText(const Json& obj, std::string_view key);
std::string text(const Json& obj, std::string_view key, std::string_view fallback = "");
// Required: absent is an error too.
std::string requireText(const Json& obj, std::string_view key);

// Integers: JSON integers only (12.0 is a type error).
std::optional<std::int64_t> optInt(const Json& obj, std::string_view key);
std::int64_t integer(const Json& obj, std::string_view key, std::int64_t fallback = 0);
std::int64_t requireInt(const Json& obj, std::string_view key);

// Numbers of either kind, as real.
std::optional<double> optNumber(const Json& obj, std::string_view key);
double number(const Json& obj, std::string_view key, double fallback = 0.0);

// Booleans: only true/false; anything else is a type error.
std::optional<bool> optBool(const Json& obj, std::string_view key);
bool boolean(const Json& obj, std::string_view key, bool fallback = false);

// Lenient truth tests that never throw.
// "is true": the value is the JSON literal true (1 is not true).
bool isTrue(const Json& obj, std::string_view key);
// "equals 1": the value is the number 1 (integer or 1.0).
bool equalsOne(const Json& obj, std::string_view key);

// Containers: absent gives nothing; another type is an error.
const Json* optObject(const Json& obj, std::string_view key);
const Json* optArray(const Json& obj, std::string_view key);

// Parses text; nothing when it is not JSON.
std::optional<Json> parse(std::string_view text);

// What the punctuation of a JSON text tells before any of it is parsed:
// whether arrays and objects nest deeper than `maxDepth` levels (the
// outermost one is level 1), and whether it holds more than `maxValues`
// values (each array and object and each element of one; an empty one
// counts twice). Reads the bytes only, so it is safe on any input; text that
// is not JSON may give either answer.
struct JsonShape {
  bool tooDeep = false;
  bool tooManyValues = false;
};
JsonShape scanJsonShape(std::string_view text, std::size_t maxDepth, std::size_t maxValues);

} // namespace json
} // namespace quarn
