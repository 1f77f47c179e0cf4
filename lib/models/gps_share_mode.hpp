#pragma once
// How precisely the user's position is shared: per peer, and as the global
// limit. Ordered from lowest to highest, so the lower of two modes is the
// smaller one.
#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quarn {

enum class GpsShareMode : std::uint8_t { off = 0, approximate = 1, exact = 2 };

// "approximate" and "exact" give those modes; any other word gives off.
constexpr GpsShareMode gpsShareModeFromWire(std::string_view word) {
  if (word == "approximate") return GpsShareMode::approximate;
  if (word == "exact") return GpsShareMode::exact;
  return GpsShareMode::off;
}

constexpr std::string_view wireWord(GpsShareMode mode) {
  switch (mode) {
  case GpsShareMode::approximate: return "approximate";
  case GpsShareMode::exact: return "exact";
  case GpsShareMode::off: break;
  }
  return "off";
}

constexpr GpsShareMode lowerOf(GpsShareMode a, GpsShareMode b) { return std::min(a, b); }

} // namespace quarn
