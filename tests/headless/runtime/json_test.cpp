/*
 * Pins down how strictly the JSON helpers treat types. A table runs the optional readers and the
 * two yes-or-no checks over an object with at most one key, and turns a value, an absence or a
 * JsonTypeError into one word to compare. Separate tests cover the conversion of doubles to
 * integers and the key order of parsed and dumped objects.
 */
#include <gtest/gtest.h>

#include <limits>

#include "lib/utils/json.hpp"

namespace quarn {
namespace {

// Each row reads one slot of {"v": <raw>} with one reader.
struct Row {
  const char* raw;   // JSON text of the value, or nullptr for an absent key
  const char* reader;
  const char* expect; // "error", "none", or the value printed
};

// Turns every outcome into text so that one table can cover readers of different return types. A
// JsonTypeError passes through to the caller; an unknown reader name gives "?", which no row
// expects.
std::string readWith(const Json& obj, const std::string& reader) {
  if (reader == "text") {
    auto v = json::optText(obj, "v");
    return v ? *v : "none";
  }
  if (reader == "int") {
    auto v = json::optInt(obj, "v");
    return v ? std::to_string(*v) : "none";
  }
  if (reader == "number") {
    auto v = json::optNumber(obj, "v");
    return v ? std::to_string(*v) : "none";
  }
  if (reader == "bool") {
    auto v = json::optBool(obj, "v");
    return v ? (*v ? "true" : "false") : "none";
  }
  if (reader == "isTrue") return json::isTrue(obj, "v") ? "true" : "false";
  if (reader == "equalsOne") return json::equalsOne(obj, "v") ? "true" : "false";
  return "?";
}

TEST(JsonReaders, StrictTypesTable) {
  const Row rows[] = {
      {"\"abc\"", "text", "abc"},
      {"12", "text", "error"},
      {"null", "text", "none"},
      {nullptr, "text", "none"},
      {"12", "int", "12"},
      {"-3", "int", "-3"},
      {"12.0", "int", "error"},
      {"\"12\"", "int", "error"},
      {"1e300", "int", "error"},
      {"18446744073709551615", "int", "error"},
      {"9223372036854775807", "int", "9223372036854775807"},
      {"null", "int", "none"},
      {"2", "number", "2.000000"},
      {"2.5", "number", "2.500000"},
      {"true", "number", "error"},
      {"true", "bool", "true"},
      {"1", "bool", "error"},
      {"1", "isTrue", "false"},
      {"true", "isTrue", "true"},
      {"\"true\"", "isTrue", "false"},
      {"1", "equalsOne", "true"},
      {"1.0", "equalsOne", "true"},
      {"true", "equalsOne", "false"},
      {nullptr, "equalsOne", "false"},
  };
  for (const auto& row : rows) {
    Json obj = Json::object();
    // A null raw leaves the key out, while the text "null" stores a JSON null under it; the text
    // rows expect "none" for both.
    if (row.raw) obj["v"] = Json::parse(row.raw);
    std::string got;
    try {
      got = readWith(obj, row.reader);
    } catch (const JsonTypeError&) {
      got = "error";
    }
    EXPECT_EQ(got, row.expect) << row.reader << " of " << (row.raw ? row.raw : "(absent)");
  }
}

TEST(JsonReaders, NumberToIntegerConversionsAreChecked) {
  EXPECT_EQ(json::toInt64(12.0), 12);
  EXPECT_FALSE(json::toInt64(12.5));
  EXPECT_FALSE(json::toInt64(1e300));
  EXPECT_FALSE(json::toInt64(-1e300));
  EXPECT_FALSE(json::toInt64(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(json::toInt64(std::numeric_limits<double>::infinity()));
  // 2^63 is one past the largest int64 and must be refused, while -2^63 is exactly the smallest
  // and must pass.
  EXPECT_FALSE(json::toInt64(9223372036854775808.0));
  EXPECT_EQ(json::toInt64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  // Truncation goes towards zero, so -2.7 gives -2 and not -3.
  EXPECT_EQ(json::truncToInt64(-2.7), -2);
}

TEST(JsonReaders, OrderedMapsKeepInsertionOrder) {
  Json j = Json::object();
  j["zeta"] = 1;
  j["alpha"] = 2;
  EXPECT_EQ(j.dump(), R"({"zeta":1,"alpha":2})");
  EXPECT_FALSE(json::parse("{"));
  EXPECT_EQ(json::parse(R"({"b":1,"a":2})")->dump(), R"({"b":1,"a":2})");
}

} // namespace
} // namespace quarn
