/*
 * Validates a shared position and formats it for display. tryParse checks the hash and both
 * coordinates before it fills anything, and reports a failure there as nullopt instead of
 * throwing; a bad altitude, accuracy or time costs that field alone.
 */
#include "lib/models/gps_position.hpp"

#include <charconv>
#include <cmath>

namespace quarn {

namespace {

std::optional<double> finiteNumber(const Json& map, std::string_view key) {
  const Json* v = json::find(map, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

DateTime epochSecondsOrNow(const Json& map, std::string_view key, DateTime now) {
  auto secs = finiteNumber(map, key);
  // The bound also keeps the conversion in range: below 1e12 seconds, the product stays under 1e15
  // and fits 64 bits. 1700000000.5 becomes 1700000000500 ms.
  if (!secs || std::fabs(*secs) >= 1e12) return now.toLocal();
  return DateTime::fromMillis(std::llround(*secs * 1000.0));
}

// Fixed-point text that does not depend on the process locale.
std::string fixed(double v, int decimals) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // to_chars writes no terminating null, so res.ptr marks the end of the text.
  return std::string(buf, res.ptr);
}

} // namespace

std::optional<GpsPosition> GpsPosition::tryParse(const Json& map, DateTime now) {
  if (!map.is_object()) return std::nullopt;
  const Json* hash = json::find(map, "destination_hash");
  if (!hash || !hash->is_string() || hash->get_ref<const std::string&>().empty()) return std::nullopt;
  auto lat = finiteNumber(map, "latitude");
  auto lon = finiteNumber(map, "longitude");
  if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) return std::nullopt;

  GpsPosition p;
  p.destinationHash = hash->get<std::string>();
  p.latitude = *lat;
  p.longitude = *lon;
  p.altitude = finiteNumber(map, "altitude");
  p.accuracy = finiteNumber(map, "accuracy");
  p.fixTime = epochSecondsOrNow(map, "fix_timestamp", now);
  p.receivedAt = epochSecondsOrNow(map, "received_at", now);
  p.approx = json::isTrue(map, "approx");
  return p;
}

std::string GpsPosition::coordinateLabel() const {
  const int decimals = approx ? 2 : 4;
  return fixed(latitude, decimals) + ", " + fixed(longitude, decimals);
}

std::int64_t GpsPosition::ageSecs(DateTime now) const {
  // The cast truncates toward zero, and a fix later than now gives a negative age: 1.5 seconds
  // ahead is -1.
  return std::chrono::duration_cast<std::chrono::seconds>(now - fixTime).count();
}

} // namespace quarn
