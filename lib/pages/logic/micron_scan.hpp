#pragma once
// What the page parser recognises within one line: spaces and hex digits,
// the lines of a text, colour codes, directives, partials, drawn lines,
// table separators and heading anchors. Only the parser includes it.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/micron_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::micron_scan {

using View = std::u16string_view;
using Units8 = std::uint16_t __attribute__((vector_size(16)));

inline bool isSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x85 && isWhiteSpace(c)); }
inline bool isWord(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'; }
inline bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isAnchorChar(char16_t c) { return isWord(c) || c == u'-'; }

inline int hexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c >= u'a') return c - u'a' + 10;
  return c - u'A' + 10;
}

[[gnu::always_inline]] inline View trim(View s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

inline bool allSpace(View s) { return trim(s).empty(); }

// The lines of a text one at a time, a "\r" before each "\n" dropped.
class Lines {
public:
  explicit Lines(View text) : text_(text) {}
  // The next line into `line`; false once the last has been read.
  bool next(View& line) {
    if (done_) return false;
    const std::size_t at = micronFind(text_, u'\n', start_);
    if (at == View::npos) {
      line = text_.substr(start_);
      done_ = true;
      return true;
    }
    line = text_.substr(start_, at - start_);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    start_ = at + 1;
    return true;
  }

private:
  View text_;
  std::size_t start_ = 0;
  bool done_ = false;
};

inline std::size_t countUnit(View s, char16_t unit) {
  // Eight lanes of counts, each lane adding one per match (a match is all
  // ones, minus one); emptied into `count` before a lane could overflow.
  std::size_t count = 0, i = 0;
  const std::size_t n = s.size();
  while (i + 8 <= n) {
    Units8 lanes{};
    for (int k = 0; k < 4096 && i + 8 <= n; ++k, i += 8) {
      Units8 v;
      std::memcpy(&v, s.data() + i, sizeof v);
      lanes -= reinterpret_cast<Units8>(v == static_cast<std::uint16_t>(unit));
    }
    for (int k = 0; k < 8; ++k) count += lanes[k];
  }
  for (; i < n; ++i) count += s[i] == unit;
  return count;
}

// The first `max` pieces of `s` between `sep`s into `out`; returns how many
// pieces there are in all.
inline std::size_t splitInto(View s, char16_t sep, View* out, std::size_t max) {
  std::size_t count = 0, start = 0;
  for (;;) {
    const std::size_t at = micronFind(s, sep, start);
    if (count < max) out[count] = s.substr(start, at == View::npos ? View::npos : at - start);
    ++count;
    if (at == View::npos) return count;
    start = at + 1;
  }
}

// Whether any lane of a comparison's result is set.
inline bool anyLane(decltype(Units8() == Units8()) v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) != 0;
}

// The first unit at or after `i` that is one of `units`, or the end.
template <typename... Units>
inline std::size_t findAny(View s, std::size_t i, Units... units) {
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    Units8 v;
    std::memcpy(&v, s.data() + i, sizeof v);
    if (anyLane(((v == static_cast<std::uint16_t>(units)) | ...))) break;
  }
  while (i < n && ((s[i] != units) && ...)) ++i;
  return i;
}

inline bool hexRun(View s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (!isHex(s[at + k])) return false;
  return true;
}

inline std::uint32_t readHex(View s, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto d = static_cast<std::uint32_t>(hexValue(s[at + k]));
    v = n == 3 ? (v << 8) | (d << 4) | d : (v << 4) | d;
  }
  return v;
}

struct ColourMatch {
  std::uint32_t colour;
  std::size_t length; // units consumed, prefix included
};

// "T" + six hex digits, "#" + six hex digits, or three hex digits, in that order.
inline std::optional<ColourMatch> colourAt(View s, std::size_t at) {
  if (at < s.size() && (s[at] == u'T' || s[at] == u'#') && hexRun(s, at + 1, 6)) return ColourMatch{readHex(s, at + 1, 6), 7};
  if (hexRun(s, at, 3)) return ColourMatch{readHex(s, at, 3), 3};
  return std::nullopt;
}

inline bool validName(View s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return isWord(c) || c == u'.' || c == u'-'; });
}

// "^#!(fg|bg)=(?:T?([0-9a-fA-F]{6})|([0-9a-fA-F]{3}))\s*$"
inline std::optional<std::pair<bool, std::uint32_t>> directive(View line) {
  if (line.size() < 6 || line.substr(0, 2) != u"#!" || line[4] != u'=') return std::nullopt;
  const View which = line.substr(2, 2);
  if (which != u"fg" && which != u"bg") return std::nullopt;
  const bool fg = which == u"fg";
  const std::size_t p = 5;
  auto restBlank = [&](std::size_t from) { return allSpace(line.substr(std::min(from, line.size()))); };
  if (p < line.size() && line[p] == u'T' && hexRun(line, p + 1, 6) && restBlank(p + 7)) return std::pair{fg, readHex(line, p + 1, 6)};
  if (hexRun(line, p, 6) && restBlank(p + 6)) return std::pair{fg, readHex(line, p, 6)};
  if (hexRun(line, p, 3) && restBlank(p + 3)) return std::pair{fg, readHex(line, p, 3)};
  return std::nullopt;
}

// "^`t([lcr]?[0-9]*)?$"
inline bool tableToggle(View line) {
  if (line.size() < 2 || line[0] != u'`' || line[1] != u't') return false;
  std::size_t i = 2;
  if (i < line.size() && (line[i] == u'l' || line[i] == u'c' || line[i] == u'r')) ++i;
  while (i < line.size() && isDigit(line[i])) ++i;
  return i == line.size();
}

struct PartialMatch {
  View url, refresh, fields;
  bool hasRefresh = false;
};

// "^`\{([^`}]+)(?:`(\d*))?(?:`([^}]*))?\}$", the optional refresh group
// given up when what follows it does not close the line.
inline std::optional<PartialMatch> partial(View s) {
  if (s.size() < 4 || s[0] != u'`' || s[1] != u'{' || s.back() != u'}') return std::nullopt;
  std::size_t i = 2;
  while (i < s.size() && s[i] != u'`' && s[i] != u'}') ++i;
  if (i == 2 || i == s.size()) return std::nullopt;
  PartialMatch m;
  m.url = s.substr(2, i - 2);
  const std::size_t last = s.size() - 1;
  if (i == last) return m; // s[i] is the closing "}"
  if (s[i] == u'}') return std::nullopt;
  auto fieldsFrom = [&](std::size_t tick) -> bool { // s[tick] is "`"; [^}]* up to the last "}"
    const View rest = s.substr(tick + 1, last - tick - 1);
    if (rest.find(u'}') != View::npos) return false;
    m.fields = rest;
    return true;
  };
  std::size_t d = i + 1;
  while (d < s.size() && isDigit(s[d])) ++d;
  if (d == last) {
    m.refresh = s.substr(i + 1, d - i - 1);
    m.hasRefresh = true;
    return m;
  }
  if (s[d] == u'`' && fieldsFrom(d)) {
    m.refresh = s.substr(i + 1, d - i - 1);
    m.hasRefresh = true;
    return m;
  }
  if (fieldsFrom(i)) return m;
  return std::nullopt;
}

// "[─-▟■-◿]|\S {3,}\S|([^\w\s])\1{5,}"
// A box-drawing character, a gap of three or more spaces between two
// visible characters, or six of the same non-word character in a row. Both
// repeats start with a unit equal to the next one, so the scan only looks
// closer where two equal units meet.
inline bool looksDrawn(View s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight units at a time while none equals the next and none is in U+25xx.
    while (i + 9 <= n) {
      Units8 v, next;
      std::memcpy(&v, s.data() + i, sizeof v);
      std::memcpy(&next, s.data() + i + 1, sizeof next);
      if (anyLane((v == next) | ((v & 0xFF00) == 0x2500))) break;
      i += 8;
    }
    if (i == n) break;
    const char16_t c = s[i];
    if (c >= 0x2500 && c <= 0x25FF) return true;
    if (i + 1 == n || s[i + 1] != c || isWord(c) || (c != u' ' && isSpace(c))) {
      ++i;
      continue;
    }
    // `i` starts a run of c (a longer run would have been seen earlier).
    std::size_t j = i + 2;
    while (j < n && s[j] == c) ++j;
    if (c == u' ') {
      if (j - i >= 3 && i > 0 && !isSpace(s[i - 1]) && j < n && !isSpace(s[j])) return true;
    } else if (j - i >= 6) {
      return true;
    }
    i = j;
  }
  return false;
}

inline std::string slugOf(const std::vector<MicronInline>& runs) {
  std::string joined;
  for (const MicronInline& r : runs) joined += r.text;
  // Lower-casing ASCII text only lowers its capitals (done below); other
  // text can lower into ASCII letters, so it goes the long way.
  std::string lower;
  if (std::any_of(joined.begin(), joined.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(joined);
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(lower);
  } else {
    lower = std::move(joined);
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  std::string slug;
  bool dash = false;
  for (const char ch : lower) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      if (dash && !slug.empty()) slug += '-';
      dash = false;
      slug += ch;
    } else {
      dash = true;
    }
  }
  return slug;
}


inline MicronAlign separatorAlign(View cell) {
  const View t = trim(cell);
  const bool starts = !t.empty() && t.front() == u':';
  const bool ends = !t.empty() && t.back() == u':';
  if (starts && ends) return MicronAlign::center;
  if (ends) return MicronAlign::right;
  return MicronAlign::left;
}

// "^\s*:?-+:?\s*$"
inline bool separatorCell(View cell) {
  View t = trim(cell);
  if (!t.empty() && t.front() == u':') t.remove_prefix(1);
  if (!t.empty() && t.back() == u':') t.remove_suffix(1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char16_t c) { return c == u'-'; });
}

} // namespace quarn::micron_scan
