#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/utils/clock.hpp"
#include "lib/utils/wire_timestamp.hpp"
#include "tests/headless/models/local_zone.hpp"

namespace quarn {
namespace {

using test::utc;

TEST(LocalZone, IsTheFixedTestZone) {
  ASSERT_TRUE(test::kFixedLocalZone);
  EXPECT_EQ(utc(2024, 1, 15, 12).toLocal().civil().utcOffsetSeconds, 3600);
  EXPECT_EQ(utc(2024, 5, 1, 12).toLocal().civil().utcOffsetSeconds, 7200);
}

struct StampCase {
  const char* text;
  std::optional<DateTime> expected; // nothing: unreadable
};

// What is read, and in which zone kind it is kept.
TEST(ParseIso8601, Grammar) {
  const DateTime tenZ = utc(2024, 5, 1, 10);
  const StampCase cases[] = {
      {"2024-05-01T10:00:00Z", tenZ},
      {"2024-05-01T10:00:00z", tenZ},
      {"2024-05-01 10:00:00Z", tenZ},            // space separator
      {"2024-05-01T10:00:00 Z", tenZ},           // one space before the zone
      {"2024-05-01T12:00:00+02:00", tenZ},       // offset with colon
      {"2024-05-01T12:00:00+0200", tenZ},        // offset without colon
      {"2024-05-01T12:00+02", tenZ},             // hours-only offset, no seconds
      {"2024-05-01T05:30:00-04:30", tenZ},
      {"20240501T100000Z", tenZ},                // basic format
      {"2024-0501T10:00Z", tenZ},                // hyphens optional one by one
      {"2024-05-01T10Z", tenZ},                  // hours only
      {"2024-05-01T10:00:00,5Z", utc(2024, 5, 1, 10, 0, 0, 500000)},          // comma fraction
      {"2024-05-01T10:00:00.1234567Z", utc(2024, 5, 1, 10, 0, 0, 123456)},    // 7th digit ignored
      {"2024-05-01T10:00:00.123456999Z", utc(2024, 5, 1, 10, 0, 0, 123456)},  // not rounded
      {"2024-05-01T10:00:00.000001Z", utc(2024, 5, 1, 10, 0, 0, 1)},
      {"+002024-05-01T10:00:00Z", tenZ},         // signed six-digit year
      {"-000001-01-01T00:00:00Z", utc(-1, 1, 1)},
      {"+123456-01-01T00:00:00Z", utc(123456, 1, 1)},
      {"2024-05-01T24:00:00Z", utc(2024, 5, 2)}, // end of day
      {"2024-12-31T24:00Z", utc(2025, 1, 1)},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1)}, // leap second
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      // Without a zone: local time, kept as local.
      {"2024-05-01 10:00", utc(2024, 5, 1, 8).toLocal()},
      {"2024-01-15T10:00:00", utc(2024, 1, 15, 9).toLocal()},
      {"2024-05-01", utc(2024, 4, 30, 22).toLocal()}, // date only: local midnight
      {"20240501", utc(2024, 4, 30, 22).toLocal()},
      // Unreadable.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-5-1", std::nullopt},
      {"24-05-01", std::nullopt},
      {"1234567-01-01", std::nullopt},           // seven-digit year
      {"+999999-01-01T00:00:00Z", std::nullopt}, // beyond the representable span
      {"+300000-01-01T00:00:00Z", std::nullopt},
      {"-300000-01-01", std::nullopt},
      {"2024-05-01T", std::nullopt},
      {"2024-05-01T1", std::nullopt},
      {"2024-05-01T10:0", std::nullopt},
      {"2024-05-01T10:00:00.", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00+2", std::nullopt},
      {"2024-05-01T10:00:00+02:", std::nullopt},
      {"2024-05-01T10:00:00  Z", std::nullopt},  // two spaces
      {"2024-05-01T10:00:00Z ", std::nullopt},   // trailing space
      {" 2024-05-01", std::nullopt},
      {"2024-05-01Z", std::nullopt},             // a zone needs a time
      {"2024-05-01T10:00:00UTC", std::nullopt},
      {"2024/05/01", std::nullopt},
      {"1714557600", std::nullopt},              // epoch seconds are no date
      // Fields that match the grammar but name no real time.
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-05-01T25:00", std::nullopt},
      {"2024-05-01T24:00:01Z", std::nullopt},
      {"2024-05-01T10:60", std::nullopt},
      {"2024-05-01T10:00:61", std::nullopt},
      {"2024-05-01T10:00:00+24:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parseIso8601(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->microsSinceEpoch(), c.expected->microsSinceEpoch());
    EXPECT_EQ(got->isUtc(), c.expected->isUtc());
  }
}

TEST(ParseIso8601, LocalTimeInTheSpringGapMovesForward) {
  // 02:30 does not exist on the last Sunday of March; it must not read as
  // an hour earlier.
  const auto t = parseIso8601("2024-03-31T02:30:00");
  ASSERT_TRUE(t);
  EXPECT_GE(t->microsSinceEpoch(), utc(2024, 3, 31, 1).microsSinceEpoch());
  EXPECT_LE(t->microsSinceEpoch(), utc(2024, 3, 31, 1, 30).microsSinceEpoch());
}

TEST(WireTimestamp, ConvertsToLocalAndFallsBack) {
  FakeClock clock(1'700'000'000'123);
  const DateTime now = DateTime::now(clock);
  ASSERT_FALSE(now.isUtc());

  const DateTime t = parseWireTimestamp(Json("2024-05-01T10:00:00Z"), now);
  EXPECT_FALSE(t.isUtc());
  EXPECT_TRUE(t.isAtSameMomentAs(utc(2024, 5, 1, 10)));
  const CivilTime c = t.civil();
  EXPECT_EQ(c.hour, 12);
  EXPECT_EQ(c.minute, 0);
  EXPECT_EQ(c.day, 1);

  for (const Json& unreadable : {Json(), Json("no date"), Json(true), Json::object(), Json(1.5)}) {
    SCOPED_TRACE(unreadable.dump());
    EXPECT_EQ(parseWireTimestamp(unreadable, now), now);
    EXPECT_FALSE(parseOptionalWireTimestamp(unreadable));
  }
  EXPECT_EQ(parseOptionalWireTimestamp(Json("2024-05-01T10:00:00Z")), t);
}

TEST(WireTimestamp, NumbersAreReadAsTheirDecimalText) {
  const DateTime now = DateTime::fromMillis(0);
  // Eight digits spell a compact date, not seconds since the epoch.
  EXPECT_EQ(parseWireTimestamp(Json(20240501), now), utc(2024, 4, 30, 22).toLocal());
  EXPECT_EQ(parseWireTimestamp(Json(1714557600), now), now);
  EXPECT_FALSE(parseOptionalWireTimestamp(Json(20240501.0)));
}

TEST(DateTime, EqualityIncludesTheZoneKindOrderingDoesNot) {
  const DateTime a = utc(2024, 5, 1, 10);
  EXPECT_NE(a, a.toLocal());
  EXPECT_TRUE(a.isAtSameMomentAs(a.toLocal()));
  EXPECT_EQ(a.toLocal().toUtc(), a);
  EXPECT_TRUE(a.isBefore(a + std::chrono::microseconds(1)));
  EXPECT_EQ(utc(1969, 12, 31, 23, 59, 59, 999999).millisSinceEpoch(), -1);
  const CivilTime c = utc(-1, 1, 1).civil();
  EXPECT_EQ(c.year, -1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(utc(2024, 5, 1).civil().weekday, 3); // a Wednesday
}

} // namespace
} // namespace quarn
