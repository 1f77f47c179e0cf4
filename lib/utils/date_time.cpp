#include "lib/utils/date_time.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "lib/utils/clock.hpp"

namespace quarn {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

namespace {

// The local zone. Without TZ set, GLib reads the system's zone file again on
// every lookup (a stat and a readlink each time), and a thread asks for
// several day and clock labels on each status update; so the zone is kept,
// looked up again when TZ changes and at most a second after the last
// lookup, which still follows a change of the system's zone. The zone is
// this thread's, valid until its next call.
GTimeZone* localZone() {
  struct Kept {
    GTimeZone* tz = nullptr;
    std::optional<std::string> tzVariable;
    gint64 lookedUpAt = 0;
    ~Kept() {
      if (tz) g_time_zone_unref(tz);
    }
  };
  thread_local Kept kept;
  const char* variable = std::getenv("TZ");
  const gint64 now = g_get_monotonic_time();
  const bool sameVariable = variable ? kept.tzVariable == std::string_view(variable) : !kept.tzVariable;
  if (!kept.tz || !sameVariable || now - kept.lookedUpAt >= G_USEC_PER_SEC) {
    GTimeZone* fresh = g_time_zone_new_local();
    if (kept.tz) g_time_zone_unref(kept.tz);
    kept.tz = fresh;
    kept.tzVariable = variable ? std::optional<std::string>(variable) : std::nullopt;
    kept.lookedUpAt = now;
  }
  return kept.tz;
}

} // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DateTime DateTime::now(const Clock& clock) { return fromMillis(clock.wallMs(), false); }

std::optional<DateTime> DateTime::fromCivil(std::int64_t year, int month, int day, int hour, int minute,
                                            int second, int microsecond, bool isUtc) {
  // A year this far out is already beyond the supported span; checking first
  // keeps the arithmetic below from overflowing.
  if (year < -400'000 || year > 400'000) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  if (microsecond < 0 || microsecond >= kMicrosPerSecond) return std::nullopt;

  std::int64_t secs = daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (!isUtc) {
    GTimeZone* zone = localZone();
    gint64 t = secs;
    const gint interval = g_time_zone_adjust_time(zone, G_TIME_TYPE_DAYLIGHT, &t);
    secs = t - g_time_zone_get_offset(zone, interval);
  }
  // Bound the seconds before scaling them, so the product cannot overflow.
  constexpr std::int64_t kMaxSeconds = kMaxMicros / kMicrosPerSecond;
  if (secs < -kMaxSeconds - 1 || secs > kMaxSeconds) return std::nullopt;
  const std::int64_t micros = secs * kMicrosPerSecond + microsecond;
  if (micros < -kMaxMicros || micros > kMaxMicros) return std::nullopt;
  return DateTime(micros, isUtc);
}

CivilTime DateTime::civil() const {
  CivilTime c;
  std::int64_t secs = floorDiv(micros_, kMicrosPerSecond);
  c.microsecond = static_cast<int>(micros_ - secs * kMicrosPerSecond);
  if (!utc_) {
    GTimeZone* zone = localZone();
    const gint interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, secs);
    c.utcOffsetSeconds = g_time_zone_get_offset(zone, interval);
    secs += c.utcOffsetSeconds;
  }
  const std::int64_t days = floorDiv(secs, kSecondsPerDay);
  const std::int64_t rest = secs - days * kSecondsPerDay;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  c.weekday = static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
  return c;
}

std::size_t DateTime::hash() const {
  return std::hash<std::int64_t>{}(micros_) * 31 + (utc_ ? 1 : 0);
}

} // namespace quarn
