/*
 * Converts page text between UTF-8 and UTF-16 and limits what a hostile or odd string can do to
 * the layout: oversized grapheme clusters are trimmed, cell widths are counted, and very long
 * unbroken runs get break points. The converters step over plain ASCII in groups and handle the
 * rest one code point at a time. Cluster trimming relies on a table of kind bits, built page by
 * page on first use and shared by all threads. Cell counting and run breaking use fixed code point
 * ranges instead, and ICU finds the cluster edges for the breaks.
 */
#include "lib/pages/logic/micron_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/utils/unicode_text.hpp"

namespace quarn {

// The limit is tested before a code point is written, not after, so a pair that starts on the last
// allowed unit is still written whole and never cut in half.
std::u16string micronUtf16(std::string_view utf8, std::size_t maxUnits) {
  // Never more units than bytes; a last surrogate pair may pass the limit by one.
  const std::size_t room = std::min(utf8.size(), maxUnits == std::u16string::npos ? utf8.size() : maxUnits + 1);
  std::u16string out(room, u'\0');
  char16_t* const base = out.data();
  char16_t* p = base;
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n && static_cast<std::size_t>(p - base) < maxUnits) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      *p++ = byte;
      ++i;
      continue;
    }
    const char32_t cp = nextCodePoint(utf8, i);
    // Code points beyond 16 bits become a surrogate pair. U+1F600 gives v = 0xF600; its top ten
    // bits, 0x3D, make 0xD83D and its low ten bits, 0x200, make 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      const char32_t v = cp - 0x10000;
      *p++ = static_cast<char16_t>(0xD800 + (v >> 10));
      *p++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      *p++ = cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(p - base));
  return out;
}

// Same pair split as in micronUtf16. A surrogate value passes through unchanged, so a lone one
// stays lone until micronUtf8Into replaces it.
void micronAppend(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    const char32_t v = cp - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else if (cp > 0x10FFFF) {
    out.push_back(u'\uFFFD');
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

namespace {

using Units8 = std::uint16_t __attribute__((vector_size(16)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

// Tests all eight lanes at once by copying the vector into two 64-bit halves.
bool anyUnit(Units8 v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) != 0;
}

} // namespace

// Counts one byte per unit, a second from U+0080 and a third from U+0800. A surrogate pair is
// counted as six bytes but written as four, so the result can be too large but never too small.
std::size_t micronUtf8Bound(std::u16string_view text) {
  std::size_t n = text.size(), i = 0;
  for (; i < text.size(); ++i) {
    while (i + 4 <= text.size() && !(micronWord(text.data() + i) & kMicronNonAscii)) i += 4;
    // The skip above can land exactly on the end, where reading text[i] would be out of range.
    if (i == text.size()) break;
    n += static_cast<std::size_t>(text[i] >= 0x80) + static_cast<std::size_t>(text[i] >= 0x800);
  }
  return n;
}

std::size_t micronUtf8Into(std::u16string_view text, char* out) {
  char* p = out;
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII units at a time: by far the most common text.
    while (i + 8 <= n) {
      Units8 v;
      std::memcpy(&v, s + i, sizeof v);
      // A unit of U+0080 or above has a bit under this mask. The whole group is then left to the
      // scalar loop below, which writes the ASCII units in front of that unit.
      if (anyUnit(v & 0xFF80)) break;
      const Bytes8 narrow = __builtin_convertvector(v, Bytes8);
      std::memcpy(p, &narrow, sizeof narrow);
      p += 8;
      i += 8;
    }
    while (i < n && s[i] < 0x80) *p++ = static_cast<char>(s[i++]);
    if (i == n) break;
    char32_t cp = s[i];
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
      continue;
    }
    // Pairs must be tried before the lone surrogate test below, which would turn both halves into
    // U+FFFD. micronCodePoint moves i past the pair, so this branch has no increment of its own.
    if (MicronText::pair(text, i)) {
      cp = micronCodePoint(text, i);
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    ++i;
  }
  return static_cast<std::size_t>(p - out);
}

std::string micronUtf8(std::u16string_view text) {
  std::string out(micronUtf8Bound(text), '\0');
  // The first size was an upper bound; this cuts the string to the bytes really written.
  out.resize(micronUtf8Into(text, out.data()));
  return out;
}

namespace {

// Code points that the category test in buildKindPage would miss. The emoji skin tones U+1F3FB to
// U+1F3FF, for example, are classed as symbols, not as marks.
bool attachesExtra(char32_t c) {
  switch (c) {
  case 0x0D4E: case 0x0E33: case 0x0EB3: case 0xFF9E: case 0xFF9F: case 0x111C2: case 0x111C3:
  case 0x1193F: case 0x11941: case 0x11A3A: case 0x11D46: case 0x11F02:
    return true;
  default:
    return (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0x11A84 && c <= 0x11A89);
  }
}

// 0x110000 / 256 is 4,352 pages. An entry is null until a code point of that page is first looked
// up.
constexpr std::size_t kPages = 0x110000 / 256;
std::array<std::atomic<const std::uint8_t*>, kPages> gKindPages{};

// Fills one page from ICU's character data and publishes it. A stored page is never replaced or
// freed, so readers may keep using its pointer without a lock.
const std::uint8_t* buildKindPage(std::size_t page) {
  auto* kinds = new std::uint8_t[256];
  for (char32_t k = 0; k < 256; ++k) {
    const char32_t c = static_cast<char32_t>(page * 256 + k);
    const int8_t type = u_charType(static_cast<UChar32>(c));
    int bits = 0;
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || type == U_FORMAT_CHAR ||
        attachesExtra(c))
      bits |= MicronText::attaches;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC)) bits |= MicronText::pictographic;
    kinds[k] = static_cast<std::uint8_t>(bits);
  }
  const std::uint8_t* expected = nullptr;
  // Two threads may build the same page; the first one stored is kept.
  if (!gKindPages[page].compare_exchange_strong(expected, kinds)) {
    delete[] kinds;
    // A failed exchange has put the winner's pointer into `expected`.
    return expected;
  }
  return kinds;
}

// Hangul syllable parts: leading consonant, vowel, trailing consonant, and the precomposed
// syllables without and with a trailing consonant.
enum class Jamo { none, L, V, T, LV, LVT };

Jamo jamoOf(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return Jamo::L;
  if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return Jamo::V;
  if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return Jamo::T;
  // Precomposed syllables come in groups of 28, the first of each without a trailing consonant:
  // U+AC00 has remainder 0 and is LV, U+AC01 has remainder 1 and is LVT.
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Jamo::LV : Jamo::LVT;
  return Jamo::none;
}

bool isVirama(char32_t c) {
  return c == 0x094D || c == 0x09CD || c == 0x0ACD || c == 0x0B4D || c == 0x0C4D || c == 0x0D4D;
}

// Whether `t` stays in the same syllable cluster as the jamo before it. A vowel may follow a
// leading consonant, but after a trailing one just another trailing one continues.
bool continuesJamo(Jamo prev, Jamo t) {
  switch (prev) {
  case Jamo::L: return t == Jamo::L || t == Jamo::V || t == Jamo::LV || t == Jamo::LVT;
  case Jamo::V: case Jamo::LV: return t == Jamo::V || t == Jamo::T;
  case Jamo::T: case Jamo::LVT: return t == Jamo::T;
  default: return false;
  }
}

// Spaces, U+200B, CJK ideographs and Hangul syllables, next to which a line can wrap. They reset
// the count in longRunIn and end a run in micronBreakable, so both must use this one test.
bool isBreakChar(char32_t c) {
  return c == 0x20 || c == 0x09 || c == 0x200B || c == 0x3000 || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Code points that take two cells in micronCells. Ranges are coarse blocks, not a per-character
// width table.
bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD) || MicronText::isEmoji(c);
}

// Code points that add no cells. micronCells handles U+200D, U+FE0E, U+FE0F and U+20E3 before it
// asks here, because those also change the width of what is around them.
bool zeroWidth(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Inlined into the per-code-point loop of `bound`.
[[gnu::always_inline]] inline int kindOf(char32_t cp) {
  // U+00A9 is the first code point with a kind bit, so Latin text needs no table lookup. `bound`
  // relies on the same limit for its fast path.
  if (cp < 0xA9) return 0;
  const std::size_t page = cp / 256;
  // Values above U+10FFFF would index past the table.
  if (page >= kPages) return 0;
  const std::uint8_t* kinds = gKindPages[page].load(std::memory_order_acquire);
  if (!kinds) [[unlikely]] kinds = buildKindPage(page);
  return kinds[cp % 256];
}

} // namespace

int MicronText::kind(char32_t cp) { return kindOf(cp); }

bool MicronText::isEmoji(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
      {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE},
      {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
      {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
      {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
      {0x1F191, 0x1F19A}};
  // This block is taken whole, which spares the table scan for the bulk of emoji.
  if (c >= 0x1F200 && c <= 0x1FAFF) return true;
  for (const auto& r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

// Walks the text once, tracking the current cluster: marks on the current base, pieces joined so
// far, and the length of the jamo run. A code point over a limit is left out, but the state still
// advances, so the rest of the same cluster is recognised and judged as part of it.
std::u16string MicronText::bound(std::u16string text) {
  bool dropping = false;
  int attached = 0, joins = 0, jamoRun = 0;
  Jamo prevType = Jamo::none;
  bool prevPictographic = false, zwj = false, virama = false;
  std::u16string out;
  bool copying = false; // set at the first removal; until then `text` is returned as it is
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < 0xA9) {
      // Below U+00A9 every code point starts a cluster of its own.
      const std::size_t from = i;
      while (i + 4 <= text.size() && !(micronWord(text.data() + i) & kMicronNonAscii)) i += 4;
      while (i < text.size() && text[i] < 0xA9) ++i;
      if (copying) out.append(text, from, i - from);
      jamoRun = 1;
      dropping = prevPictographic = zwj = virama = false;
      joins = attached = 0;
      prevType = Jamo::none;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = micronCodePoint(text, i);
    const int k = kindOf(c);
    bool retain = true;
    if (k & attaches) {
      if (dropping) {
        retain = false;
      } else {
        ++attached;
        // The 17th attaching code point after a base goes, and so do those after it, until the
        // next base resets the count.
        retain = attached <= 16;
      }
      // Set even when this joiner is itself being dropped. Otherwise the next pictograph would
      // look like a new cluster and end the dropping early.
      if (c == 0x200D) {
        zwj = true;
      } else if (isVirama(c)) {
        zwj = false;
        virama = true;
      } else {
        zwj = false;
      }
      // A mark between two jamo breaks the run, so the next jamo starts again at 1.
      prevType = Jamo::none;
    } else {
      const Jamo t = jamoOf(c);
      const bool pict = (k & pictographic) != 0;
      // Two ways a base can continue a cluster: a pictograph joined to a pictograph by U+200D, or
      // a letter in the range U+0900 to U+0D7F after a virama.
      if ((zwj && prevPictographic && pict) || (virama && c >= 0x0900 && c <= 0x0D7F)) {
        if (dropping) {
          retain = false;
        } else {
          ++joins;
          // Seven joins pass. The eighth sets `dropping`, which then removes further joins and
          // attaching marks until a base that starts a new cluster.
          retain = joins < 8;
          if (!retain) dropping = true;
        }
      } else if (continuesJamo(prevType, t)) {
        ++jamoRun;
        // The fourth jamo of a run is removed, yet prevType below still takes its type, so a fifth
        // counts on instead of starting afresh.
        retain = jamoRun <= 3;
      } else {
        jamoRun = 1;
        dropping = false;
        joins = 0;
      }
      prevPictographic = pict;
      attached = 0;
      zwj = virama = false;
      prevType = t;
    }
    // On the first removal the kept prefix is copied up to `start`, the position before the code
    // point was read; from then on kept pieces are appended one by one.
    if (!retain && !copying) {
      copying = true;
      out.reserve(text.size());
      out.assign(text, 0, start);
    } else if (retain && copying) {
      out.append(text, start, i - start);
    }
  }
  if (copying) return out;
  return text;
}

bool MicronText::longRunIn(std::u16string_view text) {
  // A code point takes at least one unit, so a text this short can't hold a longer run.
  if (text.size() <= 1024) return false;
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = micronCodePoint(text, i);
    if (isBreakChar(c)) {
      count = 0;
    } else if (++count > 1024) {
      return true;
    }
  }
  return false;
}

// Adds up base widths and corrects them when a following selector changes the base before it. A
// joined emoji counts once: U+1F468, U+200D, U+1F469 is 2 cells, as the joiner makes the next base
// add nothing.
int micronCells(std::u16string_view text) {
  int total = 0, prevWidth = 0;
  char32_t prevBase = 0;
  bool hasPrevBase = false, joined = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = micronCodePoint(text, i);
    if (c == 0x200D) {
      joined = true;
    } else if (c == 0xFE0F || c == 0x20E3) {
      // Widens a narrow base once. For "1", U+FE0F, U+20E3 the selector raises 1 to 2, and the
      // keycap mark then finds prevWidth at 2 and adds nothing.
      if (prevWidth == 1) {
        ++total;
        prevWidth = 2;
      }
    } else if (c == 0xFE0E) {
      // The text selector narrows an emoji again: U+231A counts 2, and with U+FE0E after it 1.
      if (prevWidth == 2 && hasPrevBase && MicronText::isEmoji(prevBase)) {
        --total;
        prevWidth = 1;
      }
    } else if (zeroWidth(c)) {
    } else if (joined) {
      joined = false;
    } else {
      const int w = isWide(c) ? 2 : 1;
      total += w;
      prevBase = c;
      hasPrevBase = true;
      prevWidth = w;
    }
  }
  return total;
}

int micronCells(std::string_view utf8) { return micronCells(micronUtf16(utf8)); }

std::u16string micronBreakable(std::u16string_view text) {
  if (!MicronText::longRunIn(text)) return std::u16string(text);
  UErrorCode status = U_ZERO_ERROR;
  // One iterator per thread, created at the first long text, since creating it is costly and it
  // holds a position that threads can't share.
  thread_local std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::u16string out;
  out.reserve(text.size() + text.size() / 8 + 1);
  std::vector<std::pair<std::size_t, std::size_t>> run;
  auto writeRun = [&] {
    // longRunIn counted code points, but the split counts clusters. A run of 1,025 code points
    // that form fewer clusters is therefore written unchanged.
    const bool split = run.size() > 1024;
    for (std::size_t k = 0; k < run.size(); ++k) {
      // Separators go in before clusters 8, 16 and so on, never inside one: 1,025 clusters get 128
      // of them.
      if (split && k > 0 && k % 8 == 0) out.push_back(u'\u200B');
      out.append(text.substr(run[k].first, run[k].second - run[k].first));
    }
    run.clear();
  };
  if (!clusters || U_FAILURE(status)) return std::u16string(text);
  // Wraps the caller's units without copying them, so it is usable just while `text` lives. The
  // text is set anew on each call before the iterator moves.
  const icu::UnicodeString alias(false, text.data(), static_cast<int32_t>(text.size()));
  clusters->setText(alias);
  int32_t start = clusters->first();
  for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
    std::size_t at = static_cast<std::size_t>(start);
    const char32_t first = micronCodePoint(text, at);
    if (isBreakChar(first)) {
      writeRun();
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    } else {
      run.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    }
  }
  // The last run has no break character after it to write it out.
  writeRun();
  return out;
}

std::string micronBreakable(std::string_view utf8) {
  const std::u16string wide = micronUtf16(utf8);
  // Returning the input bytes rather than a round trip keeps malformed UTF-8 as it came;
  // converting would turn it into U+FFFD.
  if (!MicronText::longRunIn(wide)) return std::string(utf8);
  return micronUtf8(micronBreakable(wide));
}

} // namespace quarn
