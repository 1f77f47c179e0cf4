#include "lib/pages/logic/micron_parser.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>

#include "lib/pages/logic/micron_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {

using View = std::u16string_view;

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

View trim(View s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool allSpace(View s) { return trim(s).empty(); }

std::vector<View> split(View s, char16_t sep) {
  std::vector<View> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == View::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string> splitUtf8(View s, char16_t sep) {
  std::vector<std::string> out;
  for (View p : split(s, sep)) out.push_back(micronUtf8(p));
  return out;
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
// One pass, kept out of line so that its loop keeps its state in registers: a
// box-drawing character, a gap of three or more spaces between
// two visible characters, or six of the same non-word character in a row.
[[gnu::noinline]] bool looksDrawn(View s) {
  std::size_t gap = 0;     // spaces since the last visible character
  bool afterVisible = false;
  char16_t runChar = 0;
  std::size_t run = 0;
  for (const char16_t c : s) {
    if (c >= 0x2500 && c <= 0x25FF) return true;
    if (c == u' ') {
      if (afterVisible) ++gap;
      run = 0;
      continue;
    }
    if (isSpace(c)) {
      afterVisible = false;
      gap = 0;
      run = 0;
      continue;
    }
    if (afterVisible && gap >= 3) return true;
    afterVisible = true;
    gap = 0;
    if (isWord(c)) {
      run = 0;
    } else {
      run = c == runChar ? run + 1 : 1;
      runChar = c;
      if (run >= 6) return true;
    }
  }
  return false;
}

std::string slugOf(const std::vector<MicronInline>& runs) {
  std::string joined;
  for (const MicronInline& r : runs) joined += r.text;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(joined);
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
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

MicronBlock textBlock(MicronBlockKind kind, int depth) {
  MicronBlock b;
  b.kind = kind;
  b.depth = depth;
  return b;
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
  fields_.clear();
  anchors_.clear();
  inlineTotal_ = linkTotal_ = lineLinks_ = currentBlock_ = 0;
  laidOut_ = false;
}

void MicronParser::registerAnchor(const std::string& name) { anchors_.emplace(name, currentBlock_); }

std::vector<MicronInline> MicronParser::inlineRuns(std::u16string_view line) {
  std::vector<MicronInline> runs;
  std::u16string buf;
  lineText_.clear();
  auto flush = [&] {
    if (buf.empty()) return;
    lineText_ += buf;
    MicronInline r;
    r.text = micronUtf8(buf);
    r.style = style_;
    runs.push_back(std::move(r));
    buf.clear();
    ++inlineTotal_;
  };
  const std::size_t n = line.size();
  std::size_t i = 0;
  auto roomForLink = [&] { return linkTotal_ < kMaxLinks && lineLinks_ < kMaxLineLinks; };
  // A link or field run: counted against the page's and the line's limits.
  auto addLinkRun = [&](MicronInline r) {
    flush();
    runs.push_back(std::move(r));
    ++inlineTotal_;
    ++linkTotal_;
    ++lineLinks_;
  };
  // The text between "`[" and "]" (or "`<" and ">"); without the closer the
  // code is dropped and the rest of the line is plain text.
  auto enclosed = [&](char16_t closer) -> std::optional<View> {
    const std::size_t close = line.find(closer, i + 2);
    if (close == View::npos) {
      buf.append(line.substr(i + 2));
      i = n;
      return std::nullopt;
    }
    const View content = line.substr(i + 2, close - i - 2);
    i = close + 1;
    return content;
  };
  while (i < n) {
    if (inlineTotal_ > kMaxInlineTotal || runs.size() >= kMaxRunsPerLine) {
      buf.append(line.substr(i));
      break;
    }
    const char16_t c = line[i];
    if (c == u'\\') {
      if (i + 1 < n) {
        std::size_t j = i + 1;
        micronCodePoint(line, j);
        buf.append(line.substr(i + 1, j - i - 1));
        i = j;
      } else {
        i = n;
      }
      continue;
    }
    if (c != u'`' || i + 1 == n) {
      buf.push_back(c);
      ++i;
      continue;
    }
    const char16_t code = line[i + 1];
    switch (code) {
    case u'!': flush(); style_.bold = !style_.bold; i += 2; continue;
    case u'*': flush(); style_.italic = !style_.italic; i += 2; continue;
    case u'_': flush(); style_.underline = !style_.underline; i += 2; continue;
    case u'`': flush(); style_ = MicronStyle{}; i += 2; continue;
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
      const std::vector<View> parts = split(*content, u'`');
      if (!content->empty() && parts.size() <= 3) {
        const View target = parts.size() == 1 ? parts[0] : parts[1];
        const View label = parts[0].empty() ? target : parts[0];
        if (roomForLink()) {
          MicronInline r;
          r.text = micronUtf8(label);
          r.style = style_;
          r.link = micronUtf8(target);
          if (parts.size() == 3) r.linkFields = splitUtf8(parts[2], u'|');
          addLinkRun(std::move(r));
          lineText_ += label;
        } else {
          buf.append(label);
        }
      } else {
        buf.append(*content);
      }
      continue;
    }
    case u'<': {
      const auto content = enclosed(u'>');
      if (!content) continue;
      const std::vector<View> parts = split(*content, u'`');
      std::optional<MicronField> field;
      View name;
      if (parts.size() == 2) {
        const std::vector<View> items = split(parts[0], u'|');
        MicronField f;
        if (items.size() == 1) {
          name = items[0];
          f.value = micronUtf8(parts[1]);
        } else if (items[0] == u"?" || items[0] == u"^") {
          f.kind = items[0] == u"?" ? MicronFieldKind::checkbox : MicronFieldKind::radio;
          name = items[1];
          if (items.size() > 2) f.value = micronUtf8(items[2]);
          f.checked = items.size() > 3 && items[3] == u"*";
        } else {
          std::u16string size(items[0]);
          f.kind = size.find(u'!') != std::u16string::npos ? MicronFieldKind::masked : MicronFieldKind::text;
          std::erase(size, u'!');
          const std::vector<View> pieces = split(size, u'x');
          f.width = std::clamp(micronReadInt(pieces[0]).value_or(24), 4, 80);
          f.lines = std::clamp(pieces.size() > 1 ? micronReadInt(pieces[1]).value_or(1) : 1, 1, 8);
          name = items[1];
          f.value = micronUtf8(parts[1]);
        }
        f.name = micronUtf8(name);
        field = std::move(f);
      }
      if (field && validName(name) && fields_.size() < kMaxFields && roomForLink()) {
        field->id = "field" + std::to_string(fields_.size());
        fields_.push_back(*field);
        MicronInline r;
        r.style = style_;
        r.field = std::move(*field);
        addLinkRun(std::move(r));
      } else {
        buf.append(*content);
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
  return runs;
}

std::vector<std::u16string_view> MicronParser::tableCells(std::u16string_view row) {
  // Escapes and links stay in their cell as written, so every cell is a slice of the row.
  std::vector<View> cells;
  // Once a closer is missing it stays missing further on, so each is searched for once.
  bool noBracket = false, noAngle = false;
  const std::size_t n = row.size();
  std::size_t i = 0, start = 0;
  while (i < n) {
    const char16_t c = row[i];
    if (c == u'\\') {
      i = std::min(i + 2, n);
      continue;
    }
    if (c == u'`' && i + 1 < n && (row[i + 1] == u'[' || row[i + 1] == u'<')) {
      const bool bracket = row[i + 1] == u'[';
      bool& missing = bracket ? noBracket : noAngle;
      const std::size_t end = missing ? View::npos : row.find(bracket ? u']' : u'>', i + 2);
      if (end == View::npos) {
        missing = true;
        i += 2;
      } else {
        i = end + 1;
      }
      continue;
    }
    if (c == u'|') {
      cells.push_back(row.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  cells.push_back(row.substr(std::min(start, n)));
  cells.erase(cells.begin());
  if (!cells.empty() && allSpace(cells.back())) cells.pop_back();
  return cells;
}

std::shared_ptr<const MicronDocument> MicronParser::parse(std::string_view source) {
  reset();
  std::u16string text = micronUtf16(source, kMaxSource + 1);
  if (text.size() > kMaxSource) text.resize(MicronText::pair(text, kMaxSource - 1) ? kMaxSource - 1 : kMaxSource);
  text = MicronText::bound(std::move(text));

  std::vector<View> lines = split(text, u'\n');
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    if (!lines[k].empty() && lines[k].back() == u'\r') lines[k].remove_suffix(1);

  auto doc = std::make_shared<MicronDocument>();
  std::vector<MicronBlock>& blocks = doc->blocks;
  int depth = 0;
  bool tableOpen = false, literal = false;
  std::vector<MicronRow> tableRows;
  std::vector<MicronAlign> tableAligns;

  auto finishTable = [&] {
    if (!tableOpen) return;
    if (!tableRows.empty()) {
      MicronBlock b = textBlock(MicronBlockKind::table, depth);
      b.rows = std::move(tableRows);
      b.columnAligns = std::move(tableAligns);
      blocks.push_back(std::move(b));
    }
    tableRows.clear();
    tableAligns.clear();
    tableOpen = false;
    lineLinks_ = 0;
  };

  for (const View line : lines) {
    currentBlock_ = static_cast<int>(blocks.size());
    if (!tableOpen) lineLinks_ = 0;
    if (blocks.size() >= kMaxBlocks || inlineTotal_ > kMaxInlineTotal) {
      finishTable();
      MicronBlock notice = textBlock(MicronBlockKind::text, 0);
      MicronInline run;
      run.text = std::string(kLimitNotice);
      notice.inlines.push_back(std::move(run));
      blocks.push_back(std::move(notice));
      break;
    }
    if (line == u"`=") {
      finishTable();
      literal = !literal;
      laidOut_ = true;
      continue;
    }
    if (literal) {
      MicronBlock b = textBlock(MicronBlockKind::literal, depth);
      MicronInline run;
      run.text = micronUtf8(line);
      run.style = style_;
      b.inlines.push_back(std::move(run));
      blocks.push_back(std::move(b));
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
        const std::vector<View> cells = tableCells(row);
        if (std::all_of(cells.begin(), cells.end(), separatorCell)) {
          tableAligns.clear();
          for (const View c : cells) tableAligns.push_back(separatorAlign(c));
        } else if (tableRows.size() < kMaxTableRows && cells.size() <= kMaxCells) {
          MicronRow r;
          r.reserve(cells.size());
          for (const View c : cells) r.push_back(inlineRuns(trim(c)));
          tableRows.push_back(std::move(r));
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
      MicronBlock b = textBlock(MicronBlockKind::divider, depth);
      b.style = style_;
      if (line.size() > 1) {
        std::size_t j = 1;
        micronCodePoint(line, j);
        b.dividerChar = micronUtf8(line.substr(1, j - 1));
      }
      blocks.push_back(std::move(b));
      continue;
    }
    if (const auto p = partial(trim(line))) {
      MicronBlock b = textBlock(MicronBlockKind::partial, depth);
      b.style = style_;
      b.partialUrl = micronUtf8(trim(p->url));
      b.partialRefresh = p->hasRefresh ? micronReadInt(p->refresh).value_or(0) : 0;
      if (!p->fields.empty()) b.partialFields = splitUtf8(p->fields, u'|');
      blocks.push_back(std::move(b));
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
      const std::vector<View> parts = split(rest.substr(2, rest.size() - 3), u'`');
      if (parts.size() >= 2) {
        MicronBlock b = textBlock(MicronBlockKind::text, depth);
        MicronInline run;
        run.text = micronUtf8(parts.front());
        if (linkTotal_ < kMaxLinks) {
          run.link = micronUtf8(parts.back());
          ++linkTotal_;
        }
        b.inlines.push_back(std::move(run));
        blocks.push_back(std::move(b));
        continue;
      }
    }
    std::vector<MicronInline> runs = inlineRuns(rest);
    if (kind == MicronBlockKind::text && !rest.empty() &&
        std::all_of(runs.begin(), runs.end(), [](const MicronInline& r) { return r.text.empty() && !r.link && !r.field; }))
      continue;
    if (kind == MicronBlockKind::heading) {
      registerAnchor(slugOf(runs));
    } else if (!laidOut_) {
      bool drawn = style_.bg.has_value();
      for (const MicronInline& r : runs) drawn = drawn || r.style.bg.has_value();
      laidOut_ = drawn || looksDrawn(lineText_);
    }
    MicronBlock b = textBlock(kind, depth);
    b.inlines = std::move(runs);
    b.align = style_.align;
    b.fold = fold;
    blocks.push_back(std::move(b));
  }
  finishTable();

  doc->fields = fields_;
  anchors_.erase(std::string());
  if (!blocks.empty()) {
    const int last = static_cast<int>(blocks.size()) - 1;
    for (auto& [name, index] : anchors_) index = std::min(index, last);
    doc->anchors = anchors_;
  }
  doc->laidOut = laidOut_;
  return doc;
}

} // namespace quarn
