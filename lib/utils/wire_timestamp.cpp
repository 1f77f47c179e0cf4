#include "lib/utils/wire_timestamp.hpp"

#include <string>

namespace quarn {

namespace {

class Scanner {
public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::size_t pos() const { return i_; }
  void seek(std::size_t i) { i_ = i; }
  bool atEnd() const { return i_ >= s_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool isDigitAt(std::size_t ahead) const {
    const char c = peek(ahead);
    return c >= '0' && c <= '9';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly n digits here: consumes them and gives their value.
  std::optional<std::int64_t> digits(std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (!isDigitAt(k)) return std::nullopt;
      v = v * 10 + (peek(k) - '0');
    }
    i_ += n;
    return v;
  }
  // Two digits, preceded by an optional colon. Consumes nothing when absent.
  std::optional<std::int64_t> colonPair() {
    if (peek() == ':' && isDigitAt(1) && isDigitAt(2)) {
      ++i_;
      return digits(2);
    }
    if (isDigitAt(0) && isDigitAt(1)) return digits(2);
    return std::nullopt;
  }
  std::size_t digitRun() const {
    std::size_t n = 0;
    while (isDigitAt(n)) ++n;
    return n;
  }

private:
  std::string_view s_;
  std::size_t i_ = 0;
};

struct Fields {
  std::int64_t year = 0;
  int month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, micros = 0;
  bool hasZone = false;
  int offsetSeconds = 0;
};

// Everything after the date: nothing, or the time with an optional zone.
bool parseTimeAndZone(Scanner& sc, Fields& f) {
  if (sc.atEnd()) return true;
  if (!sc.take('T') && !sc.take(' ')) return false;
  auto hh = sc.digits(2);
  if (!hh) return false;
  f.hour = static_cast<int>(*hh);
  if (auto mm = sc.colonPair()) {
    f.minute = static_cast<int>(*mm);
    if (auto ss = sc.colonPair()) {
      f.second = static_cast<int>(*ss);
      if ((sc.peek() == '.' || sc.peek() == ',') && sc.isDigitAt(1)) {
        sc.take(sc.peek());
        const std::size_t n = sc.digitRun();
        int us = 0;
        for (std::size_t k = 0; k < 6; ++k) us = us * 10 + (k < n ? sc.peek(k) - '0' : 0);
        f.micros = us;
        sc.seek(sc.pos() + n);
      }
    }
  }
  if (sc.atEnd()) return true;

  if (sc.peek() == ' ') sc.take(' ');
  const char c = sc.peek();
  if (c == 'Z' || c == 'z') {
    sc.take(c);
    f.hasZone = true;
  } else if (c == '+' || c == '-') {
    sc.take(c);
    auto oh = sc.digits(2);
    if (!oh) return false;
    std::int64_t om = 0;
    if (auto m = sc.colonPair()) om = *m;
    if (*oh > 23 || om > 59) return false;
    f.hasZone = true;
    f.offsetSeconds = static_cast<int>((*oh * 3600 + om * 60) * (c == '-' ? -1 : 1));
  } else {
    return false;
  }
  return sc.atEnd();
}

// The date with a year of `yearDigits` digits, then the rest of the stamp.
bool parseFrom(std::string_view text, std::size_t start, std::size_t yearDigits, bool negative, Fields& f) {
  Scanner sc(text);
  sc.seek(start);
  auto year = sc.digits(yearDigits);
  if (!year) return false;
  sc.take('-');
  auto month = sc.digits(2);
  if (!month) return false;
  sc.take('-');
  auto day = sc.digits(2);
  if (!day) return false;
  f = Fields{};
  f.year = negative ? -*year : *year;
  f.month = static_cast<int>(*month);
  f.day = static_cast<int>(*day);
  return parseTimeAndZone(sc, f);
}

std::optional<DateTime> toDateTime(Fields f) {
  // 24:00:00 closes the day: it is the next day's midnight.
  if (f.hour == 24) {
    if (f.minute != 0 || f.second != 0 || f.micros != 0) return std::nullopt;
    if (f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
    // Validate the date itself before moving to the next one.
    if (!DateTime::fromCivil(f.year, f.month, f.day, 0, 0, 0, 0, true)) return std::nullopt;
    civilFromDays(daysFromCivil(f.year, f.month, f.day) + 1, f.year, f.month, f.day);
    f.hour = 0;
  }
  // A leap second is counted as the first second of the next minute.
  const bool leapSecond = f.second == 60;
  if (leapSecond) f.second = 59;

  auto t = DateTime::fromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.micros, f.hasZone);
  if (!t) return std::nullopt;
  std::int64_t micros = t->microsSinceEpoch();
  if (leapSecond) micros += 1'000'000;
  if (f.hasZone) micros -= static_cast<std::int64_t>(f.offsetSeconds) * 1'000'000;
  if (micros < -DateTime::kMaxMicros || micros > DateTime::kMaxMicros) return std::nullopt;
  return DateTime::fromMicros(micros, f.hasZone);
}

} // namespace

std::optional<DateTime> parseIso8601(std::string_view text) {
  std::size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  Scanner sc(text);
  sc.seek(start);
  const std::size_t run = sc.digitRun();
  // The year takes as many digits as it can (up to six) while the rest still
  // reads; without hyphens "20240501" is year 2024, month 05, day 01.
  for (std::size_t yearDigits = 6; yearDigits >= 4; --yearDigits) {
    if (yearDigits > run) continue;
    Fields f;
    if (parseFrom(text, start, yearDigits, negative, f)) return toDateTime(f);
  }
  return std::nullopt;
}

std::string wireTimestampText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

DateTime parseWireTimestamp(const Json& value, DateTime now) {
  if (auto t = parseOptionalWireTimestamp(value)) return *t;
  return now.toLocal();
}

std::optional<DateTime> parseOptionalWireTimestamp(const Json& value) {
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  auto t = parseIso8601(wireTimestampText(value));
  if (!t) return std::nullopt;
  return t->toLocal();
}

} // namespace quarn
