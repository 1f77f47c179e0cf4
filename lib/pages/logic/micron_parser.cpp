#include "lib/pages/logic/micron_parser.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "lib/pages/logic/micron_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

using View = std::u16string_view;
using Units8 = std::uint16_t __attribute__((vector_size(16)));

bool isSpace(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x85 && isWhiteSpace(c)); }
bool isWord(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'; }
bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAnchorChar(char16_t c) { return isWord(c) || c == u'-'; }

int hexValue(char16_t c) {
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

bool allSpace(View s) { return trim(s).empty(); }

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

std::size_t countUnit(View s, char16_t unit) {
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
std::size_t splitInto(View s, char16_t sep, View* out, std::size_t max) {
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
bool anyLane(decltype(Units8() == Units8()) v) {
  std::uint64_t half[2];
  std::memcpy(half, &v, sizeof half);
  return (half[0] | half[1]) != 0;
}

// The first unit at or after `i` that is one of `units`, or the end.
template <typename... Units>
std::size_t findAny(View s, std::size_t i, Units... units) {
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    Units8 v;
    std::memcpy(&v, s.data() + i, sizeof v);
    if (anyLane(((v == static_cast<std::uint16_t>(units)) | ...))) break;
  }
  while (i < n && ((s[i] != units) && ...)) ++i;
  return i;
}

bool hexRun(View s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (!isHex(s[at + k])) return false;
  return true;
}

std::uint32_t readHex(View s, std::size_t at, std::size_t n) {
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
std::optional<ColourMatch> colourAt(View s, std::size_t at) {
  if (at < s.size() && (s[at] == u'T' || s[at] == u'#') && hexRun(s, at + 1, 6)) return ColourMatch{readHex(s, at + 1, 6), 7};
  if (hexRun(s, at, 3)) return ColourMatch{readHex(s, at, 3), 3};
  return std::nullopt;
}

bool validName(View s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return isWord(c) || c == u'.' || c == u'-'; });
}

// "^#!(fg|bg)=(?:T?([0-9a-fA-F]{6})|([0-9a-fA-F]{3}))\s*$"
std::optional<std::pair<bool, std::uint32_t>> directive(View line) {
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
bool tableToggle(View line) {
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
std::optional<PartialMatch> partial(View s) {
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
bool looksDrawn(View s) {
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

std::string slugOf(const std::vector<MicronInline>& runs) {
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


MicronAlign separatorAlign(View cell) {
  const View t = trim(cell);
  const bool starts = !t.empty() && t.front() == u':';
  const bool ends = !t.empty() && t.back() == u':';
  if (starts && ends) return MicronAlign::center;
  if (ends) return MicronAlign::right;
  return MicronAlign::left;
}

// "^\s*:?-+:?\s*$"
bool separatorCell(View cell) {
  View t = trim(cell);
  if (!t.empty() && t.front() == u':') t.remove_prefix(1);
  if (!t.empty() && t.back() == u':') t.remove_suffix(1);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char16_t c) { return c == u'-'; });
}

} // namespace

std::optional<int> micronReadInt(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    v = v * 10 + (text[i] - u'0');
    if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

void MicronParser::reset() {
  style_ = {};
  anchors_.clear();
  inlineTotal_ = linkTotal_ = lineLinks_ = currentBlock_ = 0;
  laidOut_ = false;
  tableRows_.clear();
}

void MicronParser::registerAnchor(const std::string& name) { anchors_.try_emplace(name, currentBlock_); }

std::string_view MicronParser::keep(std::u16string_view text) {
  if (text.empty()) return {};
  // Three bytes a unit is always enough (a pair takes four) and the rest is
  // given back; long texts are measured first instead.
  char* out = doc_->storage.allocate(text.size() <= 256 ? 3 * text.size() : micronUtf8Bound(text), 1);
  const std::size_t n = micronUtf8Into(text, out);
  doc_->storage.shrinkLast(out, n);
  return {out, n};
}

MicronSpan<std::string_view> MicronParser::keepSplit(std::u16string_view text, char16_t sep) {
  return splitKept(keep(text), static_cast<char>(sep));
}

MicronSpan<std::string_view> MicronParser::splitKept(std::string_view text, char sep) {
  // `sep` is ASCII, and no byte of a longer UTF-8 sequence is ASCII.
  names_.clear();
  std::size_t start = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != sep) continue;
    names_.push_back(text.substr(start, k - start));
    start = k + 1;
  }
  names_.push_back(text.substr(start));
  return doc_->storage.copy(names_.data(), names_.size());
}

void MicronParser::flushText(bool joining) {
  if (joining) lineText_ += buf_;
  // Filled in place: a run copied whole right after being written field by
  // field makes the processor wait for its stores.
  MicronInline& r = runs_.emplace_back();
  r.text = keep(buf_);
  r.style = style_;
  buf_.clear();
  ++inlineTotal_;
}

void MicronParser::inlineRuns(std::u16string_view line, bool joining) {
  runs_.clear();
  buf_.clear();
  lineText_.clear();
  auto flush = [&] {
    if (!buf_.empty()) flushText(joining);
  };
  const std::size_t n = line.size();
  std::size_t i = 0;
  auto roomForLink = [&] { return linkTotal_ < kMaxLinks && lineLinks_ < kMaxLineLinks; };
  // A link or field run, counted against the page's and the line's limits.
  auto addLinkRun = [&]() -> MicronInline& {
    flush();
    ++inlineTotal_;
    ++linkTotal_;
    ++lineLinks_;
    MicronInline& r = runs_.emplace_back();
    r.style = style_;
    return r;
  };
  // The text between "`[" and "]" (or "`<" and ">"); without the closer the
  // code is dropped and the rest of the line is plain text.
  auto enclosed = [&](char16_t closer) -> std::optional<View> {
    const std::size_t close = micronFind(line, closer, i + 2);
    if (close == View::npos) {
      buf_.append(line.substr(i + 2));
      i = n;
      return std::nullopt;
    }
    const View content = line.substr(i + 2, close - i - 2);
    i = close + 1;
    return content;
  };
  while (i < n) {
    if (inlineTotal_ > kMaxInlineTotal || runs_.size() >= kMaxRunsPerLine) {
      buf_.append(line.substr(i));
      break;
    }
    const char16_t c = line[i];
    if (c == u'\\') {
      if (i + 1 < n) {
        std::size_t j = i + 1;
        micronCodePoint(line, j);
        buf_.append(line.substr(i + 1, j - i - 1));
        i = j;
      } else {
        i = n;
      }
      continue;
    }
    if (c != u'`') {
      // Plain text up to the next code or escape, in one piece.
      const std::size_t j = findAny(line, i + 1, u'`', u'\\');
      buf_.append(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 == n) {
      buf_.push_back(c);
      ++i;
      continue;
    }
    const char16_t code = line[i + 1];
    switch (code) {
    case u'!': flush(); style_.bold = !style_.bold; i += 2; continue;
    case u'*': flush(); style_.italic = !style_.italic; i += 2; continue;
    case u'_': flush(); style_.underline = !style_.underline; i += 2; continue;
    case u'`':
      flush();
      style_ = MicronStyle{};
      i += 2;
      // Nothing is added between resets in a row, so they are one reset.
      while (i + 1 < n && line[i] == u'`' && line[i + 1] == u'`') i += 2;
      continue;
    case u'c': flush(); style_.align = MicronAlign::center; i += 2; continue;
    case u'r': flush(); style_.align = MicronAlign::right; i += 2; continue;
    case u'l': case u'a': flush(); style_.align = MicronAlign::left; i += 2; continue;
    case u'f': flush(); style_.fg.reset(); i += 2; continue;
    case u'b': flush(); style_.bg.reset(); i += 2; continue;
    case u'F': case u'B': {
      const auto colour = colourAt(line, i + 2);
      if (colour) {
        flush();
        (code == u'F' ? style_.fg : style_.bg) = colour->colour;
        i += 2 + colour->length;
      } else {
        i += 2;
      }
      continue;
    }
    case u':': {
      std::size_t j = i + 2;
      while (j < n && isAnchorChar(line[j])) ++j;
      if (j > i + 2) registerAnchor(micronUtf8(line.substr(i + 2, j - i - 2)));
      i = j;
      continue;
    }
    case u'[': {
      const auto content = enclosed(u']');
      if (!content) continue;
      View parts[3];
      const std::size_t count = splitInto(*content, u'`', parts, 3);
      if (!content->empty() && count <= 3) {
        const View target = count == 1 ? parts[0] : parts[1];
        const View label = parts[0].empty() ? target : parts[0];
        if (roomForLink()) {
          // Label, target and names are kept as one text and cut where
          // the UTF-16 pieces were.
          std::string_view kept[3];
          const std::string_view whole = keep(*content);
          std::size_t from = 0;
          // As long as a unit is a byte, the pieces sit at the same offsets.
          const bool ascii = whole.size() == content->size();
          for (std::size_t k = 0; ascii && k < count; ++k)
            kept[k] = whole.substr(static_cast<std::size_t>(parts[k].data() - content->data()), parts[k].size());
          for (std::size_t k = 0; !ascii && k < count; ++k) {
            std::size_t to = from;
            if (k + 1 < count) {
              while (whole[to] != '`') ++to;
            } else {
              to = whole.size();
            }
            kept[k] = whole.substr(from, to - from);
            from = to + 1;
          }
          auto* link = new (doc_->storage.allocate(sizeof(MicronLink), alignof(MicronLink))) MicronLink;
          link->target = count == 1 ? kept[0] : kept[1];
          if (count == 3) link->fields = splitKept(kept[2], '|');
          MicronInline& r = addLinkRun();
          r.text = kept[0].empty() ? link->target : kept[0];
          r.link = link;
          if (joining) lineText_ += label;
        } else {
          buf_.append(label);
        }
      } else {
        buf_.append(*content);
      }
      continue;
    }
    case u'<': {
      const auto content = enclosed(u'>');
      if (!content) continue;
      View parts[2];
      std::optional<MicronField> field;
      View name;
      if (splitInto(*content, u'`', parts, 2) == 2) {
        View items[4];
        const std::size_t count = splitInto(parts[0], u'|', items, 4);
        MicronField f;
        if (count == 1) {
          name = items[0];
          f.value = micronUtf8(parts[1]);
        } else if (items[0] == u"?" || items[0] == u"^") {
          f.kind = items[0] == u"?" ? MicronFieldKind::checkbox : MicronFieldKind::radio;
          name = items[1];
          if (count > 2) f.value = micronUtf8(items[2]);
          f.checked = count > 3 && items[3] == u"*";
        } else {
          std::u16string size(items[0]);
          f.kind = size.find(u'!') != std::u16string::npos ? MicronFieldKind::masked : MicronFieldKind::text;
          std::erase(size, u'!');
          View pieces[2];
          const std::size_t sizes = splitInto(size, u'x', pieces, 2);
          f.width = std::clamp(micronReadInt(pieces[0]).value_or(24), 4, 80);
          f.lines = std::clamp(sizes > 1 ? micronReadInt(pieces[1]).value_or(1) : 1, 1, 8);
          name = items[1];
          f.value = micronUtf8(parts[1]);
        }
        f.name = micronUtf8(name);
        field = std::move(f);
      }
      std::vector<MicronField>& fields = doc_->fields;
      if (field && validName(name) && fields.size() < kMaxFields && roomForLink()) {
        field->id = "field" + std::to_string(fields.size());
        // Runs point at the fields, so the list never reallocates.
        if (fields.empty()) fields.reserve(kMaxFields);
        fields.push_back(std::move(*field));
        addLinkRun().field = &fields.back();
      } else {
        buf_.append(*content);
      }
      continue;
    }
    default: {
      std::size_t j = i + 1;
      micronCodePoint(line, j);
      i = j;
      continue;
    }
    }
  }
  flush();
}

void MicronParser::tableCells(std::u16string_view row) {
  // Escapes and links stay in their cell as written, so every cell is a slice of the row.
  std::vector<View>& cells = cells_;
  cells.clear();
  plainCells_.clear();
  bool first = true; // what stands before the first "|" is no cell
  bool plain = true; // no code or escape in the cell so far
  // Once a closer is missing it stays missing further on, so each is searched for once.
  bool noBracket = false, noAngle = false;
  const std::size_t n = row.size();
  std::size_t i = 0, start = 0;
  while (i < n) {
    i = findAny(row, i, u'|', u'`', u'\\');
    if (i == n) break;
    const char16_t c = row[i];
    if (c == u'\\') {
      plain = false;
      i = std::min(i + 2, n);
      continue;
    }
    if (c == u'`') {
      plain = false;
      if (i + 1 < n && (row[i + 1] == u'[' || row[i + 1] == u'<')) {
        const bool bracket = row[i + 1] == u'[';
        bool& missing = bracket ? noBracket : noAngle;
        const std::size_t end = missing ? View::npos : micronFind(row, bracket ? u']' : u'>', i + 2);
        if (end == View::npos) {
          missing = true;
          i += 2;
        } else {
          i = end + 1;
        }
        continue;
      }
    } else if (c == u'|') {
      if (!first) {
        cells.push_back(row.substr(start, i - start));
        plainCells_.push_back(plain);
      }
      first = false;
      plain = true;
      start = i + 1;
    }
    ++i;
  }
  if (!first) {
    cells.push_back(row.substr(std::min(start, n)));
    plainCells_.push_back(plain);
  }
  if (!cells.empty() && allSpace(cells.back())) {
    cells.pop_back();
    plainCells_.pop_back();
  }
}

std::shared_ptr<const MicronDocument> MicronParser::parse(std::string_view source) {
  reset();
  std::u16string text = micronUtf16(source, kMaxSource + 1);
  if (text.size() > kMaxSource) text.resize(MicronText::pair(text, kMaxSource - 1) ? kMaxSource - 1 : kMaxSource);
  text = MicronText::bound(std::move(text));

  auto doc = std::make_shared<MicronDocument>();
  doc_ = doc.get();
  MicronArena& storage = doc->storage;
  std::vector<MicronBlock>& blocks = doc->blocks;
  // A line makes at most one block (and the limit one more), so the list
  // never moves while it fills: each move copies it whole into fresh memory.
  blocks.reserve(std::min(countUnit(text, u'\n') + 1, kMaxBlocks) + 1);
  int depth = 0;
  bool tableOpen = false, literal = false;
  std::vector<MicronAlign> tableAligns;

  // Built in place: a block copied whole right after being written field by
  // field makes the processor wait for its stores.
  static const MicronBlock fresh;
  auto newBlock = [&](MicronBlockKind kind) -> MicronBlock& {
    MicronBlock& b = blocks.emplace_back(fresh);
    b.kind = kind;
    b.depth = depth;
    return b;
  };
  auto finishTable = [&] {
    if (!tableOpen) return;
    if (!tableRows_.empty()) {
      MicronBlock& b = newBlock(MicronBlockKind::table);
      b.rows = storage.copy(tableRows_.data(), tableRows_.size());
      b.columnAligns = storage.copy(tableAligns.data(), tableAligns.size());
    }
    tableRows_.clear();
    tableAligns.clear();
    tableOpen = false;
    lineLinks_ = 0;
  };
  auto runsBlock = [&](MicronBlockKind kind, const MicronInline& run) {
    MicronBlock& b = newBlock(kind);
    b.inlines = storage.copy(&run, 1);
  };

  Lines lines(text);
  for (View line; lines.next(line);) {
    currentBlock_ = static_cast<int>(blocks.size());
    if (!tableOpen) lineLinks_ = 0;
    if (blocks.size() >= kMaxBlocks || inlineTotal_ > kMaxInlineTotal) {
      finishTable();
      depth = 0;
      MicronInline run;
      run.text = kLimitNotice;
      runsBlock(MicronBlockKind::text, run);
      break;
    }
    if (line == u"`=") {
      finishTable();
      literal = !literal;
      laidOut_ = true;
      continue;
    }
    if (literal) {
      MicronInline run;
      run.text = keep(line);
      run.style = style_;
      runsBlock(MicronBlockKind::literal, run);
      continue;
    }
    if (!line.empty() && line[0] == u'#') {
      if (const auto d = directive(line)) {
        (d->first ? doc->fg : doc->bg) = d->second;
        laidOut_ = true;
      }
      continue;
    }
    if (tableToggle(line)) {
      if (tableOpen) {
        finishTable();
      } else {
        tableOpen = true;
      }
      continue;
    }
    if (tableOpen) {
      const View row = trim(line);
      if (!row.empty() && row[0] == u'|') {
        tableCells(row);
        if (std::all_of(cells_.begin(), cells_.end(), separatorCell)) {
          tableAligns.clear();
          for (const View c : cells_) tableAligns.push_back(separatorAlign(c));
        } else if (tableRows_.size() < kMaxTableRows && cells_.size() <= kMaxCells) {
          rowCells_.clear();
          for (std::size_t k = 0; k < cells_.size(); ++k) {
            const View cell = trim(cells_[k]);
            if (plainCells_[k]) {
              // What reading it would give: one run of its text, if any.
              if (cell.empty()) {
                rowCells_.emplace_back();
                continue;
              }
              auto* run = new (storage.allocate(sizeof(MicronInline), alignof(MicronInline))) MicronInline;
              run->text = keep(cell);
              run->style = style_;
              rowCells_.emplace_back(run, 1);
              ++inlineTotal_;
            } else {
              inlineRuns(cell, false);
              rowCells_.push_back(storage.copy(runs_.data(), runs_.size()));
            }
          }
          tableRows_.push_back(storage.copy(rowCells_.data(), rowCells_.size()));
        }
        continue;
      }
      finishTable();
    }
    currentBlock_ = static_cast<int>(blocks.size());
    if (line == u"<") {
      depth = 0;
      continue;
    }
    if (!line.empty() && line[0] == u'-') {
      MicronBlock& b = newBlock(MicronBlockKind::divider);
      b.style = style_;
      if (line.size() > 1) {
        std::size_t j = 1;
        micronCodePoint(line, j);
        b.dividerChar = keep(line.substr(1, j - 1));
      }
      continue;
    }
    if (const auto p = partial(trim(line))) {
      MicronBlock& b = newBlock(MicronBlockKind::partial);
      b.style = style_;
      b.partialUrl = keep(trim(p->url));
      b.partialRefresh = p->hasRefresh ? micronReadInt(p->refresh).value_or(0) : 0;
      if (!p->fields.empty()) b.partialFields = keepSplit(p->fields, u'|');
      continue;
    }
    View rest = line;
    std::optional<MicronFold> fold;
    if (rest.size() >= 3 && rest[0] == u'`' && (rest[1] == u'+' || rest[1] == u'-') && rest[2] == u'>') {
      fold = rest[1] == u'+' ? MicronFold::open : MicronFold::closed;
      rest.remove_prefix(2);
    }
    MicronBlockKind kind = MicronBlockKind::text;
    if (!rest.empty() && rest[0] == u'>') {
      std::size_t count = 0;
      while (count < rest.size() && rest[count] == u'>') ++count;
      depth = static_cast<int>(std::min<std::size_t>(count, 6));
      rest.remove_prefix(count);
      if (allSpace(rest)) continue;
      kind = MicronBlockKind::heading;
    }
    if (rest.size() >= 3 && rest[0] == u'`' && rest[1] == u'(' && rest.back() == u')') {
      const View inner = rest.substr(2, rest.size() - 3);
      const std::size_t first = micronFind(inner, u'`');
      if (first != View::npos) {
        MicronInline run;
        run.text = keep(inner.substr(0, first));
        if (linkTotal_ < kMaxLinks) {
          auto* link = new (storage.allocate(sizeof(MicronLink), alignof(MicronLink))) MicronLink;
          link->target = keep(inner.substr(inner.rfind(u'`') + 1));
          run.link = link;
          ++linkTotal_;
        }
        runsBlock(MicronBlockKind::text, run);
        continue;
      }
    }
    // The joined text only decides the grid look, which, once chosen, stays.
    inlineRuns(rest, kind != MicronBlockKind::heading && !laidOut_);
    if (kind == MicronBlockKind::text && !rest.empty() &&
        std::all_of(runs_.begin(), runs_.end(), [](const MicronInline& r) { return r.text.empty() && !r.link && !r.field; }))
      continue;
    if (kind == MicronBlockKind::heading) {
      registerAnchor(slugOf(runs_));
    } else if (!laidOut_) {
      bool drawn = style_.bg.has_value();
      for (const MicronInline& r : runs_) drawn = drawn || r.style.bg.has_value();
      laidOut_ = drawn || looksDrawn(lineText_);
    }
    MicronBlock& b = newBlock(kind);
    b.inlines = storage.copy(runs_.data(), runs_.size());
    b.align = style_.align;
    b.fold = fold;
  }
  finishTable();
  doc_ = nullptr;
  // Most lines of a table or a form make no block of their own: room
  // reserved for them is not kept with the page.
  if (blocks.capacity() > 2 * blocks.size() + 64) blocks.shrink_to_fit();

  anchors_.erase(std::string());
  if (!blocks.empty()) {
    const int last = static_cast<int>(blocks.size()) - 1;
    for (auto& [name, index] : anchors_) index = std::min(index, last);
    doc->anchors = std::move(anchors_);
  }
  anchors_.clear();
  doc->laidOut = laidOut_;
  return doc;
}

} // namespace quarn
