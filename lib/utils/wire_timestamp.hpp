#pragma once
// Time stamps as the back end writes them. The grammar is wider than the
// strict ISO 8601 profile GLib parses:
//
//   date  = [+|-] YYYY..YYYYYY [-] MM [-] DD
//   time  = HH [[:] MM [[:] SS [(.|,) fraction]]]
//   zone  = [ ] (Z | z | (+|-) HH [[:] MM])
//   stamp = date [ (T | space) time [zone] ]
//
// Fraction digits after the sixth are ignored. Without a zone the time is
// local; with one it is that instant. Besides the grammar, the fields must
// form a real calendar time: month 1..12, a day that exists in that month,
// hours up to 23 (24:00:00 only as the end of the day), minutes up to 59,
// seconds up to 59 (60 as a leap second, which lands on the next second),
// and offsets up to 23:59. Anything else is unreadable rather than rolled
// over into another date.
#include <optional>
#include <string>
#include <string_view>

#include "lib/utils/date_time.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

// The time the text denotes, kept in the zone kind it was written in (UTC
// when it carries a zone, else local). Nothing when it does not match.
std::optional<DateTime> parseIso8601(std::string_view text);

// The text form of a JSON value for the time readers: a string as it is,
// anything else as its JSON text (there is no numeric epoch form, so the
// number 20240501 reads as the date 2024-05-01).
std::string wireTimestampText(const Json& value);

// A wire time stamp as local time; `now` for null or unreadable values.
DateTime parseWireTimestamp(const Json& value, DateTime now);

// A wire time stamp as local time; nothing for null or unreadable values.
std::optional<DateTime> parseOptionalWireTimestamp(const Json& value);

} // namespace quarn
