#pragma once
// Every test of this executable runs in one fixed local zone (central
// European rules: +01:00 in winter, +02:00 from the last Sunday of March to
// the last Sunday of October), set before main so no zone is cached earlier.
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "lib/utils/date_time.hpp"

namespace quarn::test {

inline const bool kFixedLocalZone = [] {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return true;
}();

// Builds a UTC instant from calendar fields (no parser involved).
inline DateTime utc(std::int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return DateTime::fromMicros((daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1'000'000LL + us, true);
}

// The tests' "now", in the fixed zone (initialised after kFixedLocalZone).
inline const DateTime kNow = utc(2024, 5, 1, 12).toLocal();

} // namespace quarn::test
