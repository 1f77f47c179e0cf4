#pragma once
// Text routines that keep NomadNet pages safe and aligned on a character grid.
// Pages are counted in UTF-16 code units (the page format's limits and cell
// counts are defined that way), so the parser and these routines work on
// std::u16string; UTF-8 is converted at the edges.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quarn {

// UTF-8 to UTF-16; each malformed byte becomes U+FFFD. At most `maxUnits`
// units are produced (the rest of the input is not read).
std::u16string micronUtf16(std::string_view utf8, std::size_t maxUnits = std::u16string::npos);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string micronUtf8(std::u16string_view text);
// Room that is always enough for micronUtf8Into(text).
std::size_t micronUtf8Bound(std::u16string_view text);
// Writes micronUtf8(text) to `out` (micronUtf8Bound(text) bytes of room);
// returns the bytes written.
std::size_t micronUtf8Into(std::u16string_view text, char* out);

struct MicronText {
  // Kind bits of a code point: attaches to a preceding base (marks, format
  // characters, emoji modifiers and a few spacing signs), and pictographic.
  static constexpr int attaches = 1;
  static constexpr int pictographic = 2;
  // Lazily built, thread-safe pages of 256 code points shared by all parses.
  static int kind(char32_t cp);
  // The text with the excess of overlong grapheme clusters removed (at most
  // 16 attaching code points per base, 7 joined pieces, 3 conjoining jamo);
  // the input itself, untouched, when nothing is removed.
  static std::u16string bound(std::u16string text);
  // A high surrogate at `i` followed by a low one.
  static bool pair(std::u16string_view text, std::size_t i) {
    return i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
  }
  static bool isEmoji(char32_t cp);
  // A run of more than 1,024 code points without a break opportunity.
  static bool longRunIn(std::u16string_view text);
};

// Terminal cells the text occupies.
int micronCells(std::u16string_view text);
int micronCells(std::string_view utf8);
// The text with U+200B inserted every 8 grapheme clusters into runs of more
// than 1,024 clusters without a break opportunity; else unchanged.
std::u16string micronBreakable(std::u16string_view text);
std::string micronBreakable(std::string_view utf8);

// Reads code point at `i` (a pair as one, a lone surrogate as itself) and
// advances `i`.
inline char32_t micronCodePoint(std::u16string_view text, std::size_t& i) {
  const char16_t u = text[i];
  if (MicronText::pair(text, i)) {
    const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    i += 2;
    return cp;
  }
  ++i;
  return u;
}
void micronAppend(std::u16string& out, char32_t cp);

// Scanning four units at a time: units p[0..3] as one word, and whether any
// of a word's four units is zero.
inline std::uint64_t micronWord(const char16_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline bool micronAnyZeroUnit(std::uint64_t v) {
  return ((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0;
}
// Set where a word holds a unit of U+0080 or above.
inline constexpr std::uint64_t kMicronNonAscii = 0xFF80FF80FF80FF80ull;

// The first `unit` at or after `from`, or npos; eight units per step.
inline std::size_t micronFind(std::u16string_view text, char16_t unit, std::size_t from = 0) {
  using Units8 = std::uint16_t __attribute__((vector_size(16)));
  const std::size_t n = text.size();
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    Units8 v;
    std::memcpy(&v, text.data() + i, sizeof v);
    const auto equal = v == static_cast<std::uint16_t>(unit);
    std::uint64_t half[2];
    std::memcpy(half, &equal, sizeof half);
    if (half[0] | half[1]) break;
  }
  for (; i < n; ++i)
    if (text[i] == unit) return i;
  return std::u16string_view::npos;
}

} // namespace quarn
