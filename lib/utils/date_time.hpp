#pragma once
// A point in time as the models keep it: an instant with microsecond
// resolution plus the kind of zone it is meant to be shown in (UTC or the
// device's local zone). The kind takes part in equality: the same instant
// read as UTC and as local time are different values, so a stamp kept in the
// zone it was written in stays distinguishable from one converted to local
// time. Ordering and differences only look at the instant.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quarn {

class Clock;

// Calendar fields of a DateTime in its own zone kind.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int weekday = 4;         // 1 = Monday .. 7 = Sunday
  int utcOffsetSeconds = 0; // east of UTC
};

class DateTime {
public:
  using Micros = std::chrono::microseconds;

  // The Unix epoch in UTC.
  constexpr DateTime() = default;

  static constexpr DateTime fromMicros(std::int64_t microsSinceEpoch, bool isUtc = false) {
    return DateTime(microsSinceEpoch, isUtc);
  }
  static constexpr DateTime fromMillis(std::int64_t millisSinceEpoch, bool isUtc = false) {
    return DateTime(millisSinceEpoch * 1000, isUtc);
  }
  // The clock's wall time as a local date-time.
  static DateTime now(const Clock& clock);

  // Interprets calendar fields in UTC or in the local zone. A local time that
  // falls into a daylight-saving gap is moved forward across the gap; an
  // ambiguous one takes the daylight-saving reading. Nothing when a field is
  // out of range or the instant lies outside the supported span.
  static std::optional<DateTime> fromCivil(std::int64_t year, int month, int day, int hour, int minute,
                                           int second, int microsecond, bool isUtc);

  constexpr std::int64_t microsSinceEpoch() const { return micros_; }
  constexpr std::int64_t millisSinceEpoch() const {
    // Floor division so times before the epoch round toward the past.
    return micros_ >= 0 ? micros_ / 1000 : -((-micros_ + 999) / 1000);
  }
  constexpr bool isUtc() const { return utc_; }

  constexpr DateTime toUtc() const { return DateTime(micros_, true); }
  constexpr DateTime toLocal() const { return DateTime(micros_, false); }

  // Fields in this value's zone kind (the local zone unless isUtc()).
  CivilTime civil() const;

  constexpr bool isBefore(DateTime o) const { return micros_ < o.micros_; }
  constexpr bool isAfter(DateTime o) const { return micros_ > o.micros_; }
  constexpr bool isAtSameMomentAs(DateTime o) const { return micros_ == o.micros_; }

  friend constexpr Micros operator-(DateTime a, DateTime b) { return Micros(a.micros_ - b.micros_); }
  friend constexpr DateTime operator+(DateTime a, Micros d) { return DateTime(a.micros_ + d.count(), a.utc_); }
  friend constexpr DateTime operator-(DateTime a, Micros d) { return DateTime(a.micros_ - d.count(), a.utc_); }

  // Same instant and same zone kind.
  friend constexpr bool operator==(DateTime a, DateTime b) { return a.micros_ == b.micros_ && a.utc_ == b.utc_; }

  std::size_t hash() const;

  // The span every DateTime lies in: 100,000,000 days either side of the epoch.
  static constexpr std::int64_t kMaxMicros = 100'000'000LL * 86'400LL * 1'000'000LL;

private:
  constexpr DateTime(std::int64_t micros, bool utc) : micros_(micros), utc_(utc) {}
  std::int64_t micros_ = 0;
  bool utc_ = true;
};

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before).
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
// The proleptic Gregorian date that lies the given days after 1970-01-01.
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);

} // namespace quarn

template <>
struct std::hash<quarn::DateTime> {
  std::size_t operator()(quarn::DateTime t) const { return t.hash(); }
};
