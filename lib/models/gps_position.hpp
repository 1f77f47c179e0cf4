#pragma once
// A position the user or a contact shares.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct GpsPosition {
  std::string destinationHash;
  double latitude = 0;  // -90..90
  double longitude = 0; // -180..180
  std::optional<double> altitude; // metres
  std::optional<double> accuracy; // metres
  DateTime fixTime;    // local time
  DateTime receivedAt; // local time
  bool approx = false;

  // Reads one position object; nothing when it is not an object, has no
  // "destination_hash" text, or lacks finite in-range coordinates.
  // "fix_timestamp" and "received_at" are seconds since the epoch; anything
  // else (absent, text, or 10^12 and above, which would be milliseconds)
  // gives `now`.
  static std::optional<GpsPosition> tryParse(const Json& map, DateTime now);

  // "lat, lon" with 2 decimals for an approximate position, else 4.
  std::string coordinateLabel() const;
  // Whole seconds from fixTime to now.
  std::int64_t ageSecs(DateTime now) const;
};

} // namespace quarn
