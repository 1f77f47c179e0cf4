/*
 * Turns the source of a page into a MicronDocument, one line at a time. parse tests for whole-line
 * forms first, such as literal toggles, tables, dividers and headings, and hands the remaining
 * text to inlineRuns, which leaves its result in runs_ for parse to copy into a block. Kept texts,
 * links and tables go into the document's arena through doc_, which is set while parse runs, so
 * keep and what builds on it work just during a parse. Style, counters and anchors carry over from
 * line to line until the next reset. Because this state is shared, one parser cannot run two
 * parses at once.
 */
#include "lib/pages/logic/micron_parser.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "lib/pages/logic/micron_scan.hpp"
#include "lib/pages/logic/micron_text.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn {

namespace {
using namespace micron_scan;
} // namespace

std::optional<int> micronReadInt(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Reached for an empty text and for a lone sign, neither of which is a number.
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    v = v * 10 + (text[i] - u'0');
    // Checked at each digit, so a long row of digits cannot overflow v. The bound is one above
    // INT_MAX because "-2147483648" is valid and its magnitude, 2147483648, is built before the
    // sign is applied.
    if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

// The other scratch buffers need no clearing here, since the code that fills them empties them
// first. tableRows_ collects across lines, so it must start empty.
void MicronParser::reset() {
  style_ = {};
  anchors_.clear();
  inlineTotal_ = linkTotal_ = lineLinks_ = currentBlock_ = 0;
  laidOut_ = false;
  tableRows_.clear();
}

// A name already present keeps its first block, so duplicates do not move an anchor. currentBlock_
// is the index the next block will get; it can point one past the end, which parse corrects when
// it finishes.
void MicronParser::registerAnchor(const std::string& name) { anchors_.try_emplace(name, currentBlock_); }

std::string_view MicronParser::keep(std::u16string_view text) {
  if (text.empty()) return {};
  // Three bytes a unit is always enough (a pair takes four) and the rest is
  // given back; long texts are measured first instead.
  char* out = doc_->storage.allocate(text.size() <= 256 ? 3 * text.size() : micronUtf8Bound(text), 1);
  // Nothing may be allocated from the arena between allocate and shrinkLast, which gives back the
  // end of the latest allocation.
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
  // n separators give n + 1 pieces, empty ones included, so an empty text gives one empty piece.
  // The pieces point into the kept text; just the array of views is copied from the scratch list.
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
  // The run takes the style in force now, so pending text has to be flushed before a code changes
  // style_.
  r.style = style_;
  buf_.clear();
  ++inlineTotal_;
}

// Text gathers in buf_ and becomes a run when a style change, a link, a field or the end of the
// line flushes it. style_ is not restored at the end, so a code left open goes on in the next
// line.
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
    // Text read before the link becomes its own run first, which keeps the runs in reading order.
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
    // Past a limit the rest of the line is taken as it stands, codes included, and the final flush
    // adds it as part of one last run. The work left for the line is then bounded.
    if (inlineTotal_ > kMaxInlineTotal || runs_.size() >= kMaxRunsPerLine) {
      buf_.append(line.substr(i));
      break;
    }
    const char16_t c = line[i];
    if (c == u'\\') {
      // The escaped character is taken as a whole code point, so a surrogate pair is not torn
      // apart. A backslash that ends the line is dropped.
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
    // A backtick with nothing after it is no code and stays as text.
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
      // For "`F0af" the three digits are doubled to 0x00AAFF with length 3, so i moves on by 5.
      // Without a readable colour just the two units of the code are dropped, and what follows is
      // read as text with the pending run unbroken.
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
      // The name itself is not shown. Inside a table the anchor gets the index the table's block
      // will take, because that block is added when the table closes.
      if (j > i + 2) registerAnchor(micronUtf8(line.substr(i + 2, j - i - 2)));
      i = j;
      continue;
    }
    case u'[': {
      const auto content = enclosed(u']');
      if (!content) continue;
      View parts[3];
      // The count covers pieces beyond the three stored, so content with too many backticks is
      // recognised and falls back to plain text. "Home`/index`a|b" gives label "Home", target
      // "/index" and the names "a" and "b".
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
          // With longer characters the UTF-16 offsets no longer fit, so the cuts are found again
          // in the UTF-8 text. The inner search needs no bound: count pieces mean count - 1
          // backticks are there to find.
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
          // addLinkRun has already flushed and joined the text before the link, so the label lands
          // in its right place.
          if (joining) lineText_ += label;
        } else {
          // With no room for another link the label stays readable and the target is lost.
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
      // A field needs exactly one backtick: the description stands before it and the value after
      // it. Other content ends up as plain text.
      if (splitInto(*content, u'`', parts, 2) == 2) {
        View items[4];
        const std::size_t count = splitInto(parts[0], u'|', items, 4);
        MicronField f;
        // A bare name, as in "`<user`Bob>", keeps the default kind and size and takes "Bob" as its
        // value.
        if (count == 1) {
          name = items[0];
          f.value = micronUtf8(parts[1]);
        } else if (items[0] == u"?" || items[0] == u"^") {
          f.kind = items[0] == u"?" ? MicronFieldKind::checkbox : MicronFieldKind::radio;
          // Here the value comes from the third item, not from after the backtick: "?|agree|yes|*"
          // before the backtick is a checked box named "agree" with the value "yes".
          name = items[1];
          if (count > 2) f.value = micronUtf8(items[2]);
          f.checked = count > 3 && items[3] == u"*";
        } else {
          // A copy, because the "!" is removed from it; pieces point into it, so it must outlive
          // the reads below. "!16x3" gives a masked field 16 wide with 3 lines, an empty size
          // gives 24 by 1, and a width of 100 is cut to 80.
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
      // Fields use up the same allowance as links. A field that is refused shows its raw content
      // as text.
      if (field && validName(name) && fields.size() < kMaxFields && roomForLink()) {
        field->id = "field" + std::to_string(fields.size());
        // Runs point at the fields, so the list never reallocates.
        if (fields.empty()) fields.reserve(kMaxFields);
        fields.push_back(std::move(*field));
        // The field is in the list before the run is made, so the run can take its final address.
        addLinkRun().field = &fields.back();
      } else {
        buf_.append(*content);
      }
      continue;
    }
    default: {
      // An unknown code vanishes together with the whole character after the backtick, so no half
      // of a surrogate pair is left behind.
      std::size_t j = i + 1;
      micronCodePoint(line, j);
      i = j;
      continue;
    }
    }
  }
  flush();
}

// For "| a | `[x`y|z] |" the cells are " a " and " `[x`y|z] ": the "|" inside the link does not
// cut, and the empty piece after the last "|" is dropped.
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
      // Steps over the escaped unit, so "\|" does not end a cell. One unit is enough even for a
      // surrogate pair, since its second half equals none of the searched characters.
      i = std::min(i + 2, n);
      continue;
    }
    if (c == u'`') {
      plain = false;
      // Other codes are stepped over by their backtick alone, so a "|" right after a backtick
      // still ends the cell.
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
  // Reading one unit more than allowed shows whether the source is too long. The cut then falls
  // one unit earlier if it would split a surrogate pair.
  std::u16string text = micronUtf16(source, kMaxSource + 1);
  if (text.size() > kMaxSource) text.resize(MicronText::pair(text, kMaxSource - 1) ? kMaxSource - 1 : kMaxSource);
  text = MicronText::bound(std::move(text));

  auto doc = std::make_shared<MicronDocument>();
  // The helpers reach the arena and the field list through this pointer. It is cleared again once
  // the last table is closed.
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
  // Rows wait in tableRows_ until the table ends and then become one block; a table without rows
  // makes none. Calling this with no table open does nothing, so callers need not check.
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
    // Not reset while a table is open, so its rows together share the allowance of one line.
    if (!tableOpen) lineLinks_ = 0;
    if (blocks.size() >= kMaxBlocks || inlineTotal_ > kMaxInlineTotal) {
      // The open table is closed before depth is cleared, so it keeps its own depth while the
      // notice stands at depth 0. Reading stops after the notice.
      finishTable();
      depth = 0;
      MicronInline run;
      run.text = kLimitNotice;
      runsBlock(MicronBlockKind::text, run);
      break;
    }
    // Tested before the literal branch, since otherwise the closing mark would be kept as literal
    // text and the section could not end.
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
    // Lines starting with "#" make no block and leave an open table open. "#!fg=0af" sets the
    // page's foreground to 0x00AAFF; one that is no directive is skipped as a comment.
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
        // A separator row sets the alignments for the whole table, and a later one replaces them:
        // "|:-:|--:|" gives center and right. A row of a single "|" has no cells and also passes
        // this test, which clears the alignments.
        if (std::all_of(cells_.begin(), cells_.end(), separatorCell)) {
          tableAligns.clear();
          for (const View c : cells_) tableAligns.push_back(separatorAlign(c));
        } else if (tableRows_.size() < kMaxTableRows && cells_.size() <= kMaxCells) {
          // Rows beyond kMaxTableRows or with more than kMaxCells cells do not get here and are
          // left out of the table.
          rowCells_.clear();
          // A row of plain cells is kept as one text; while a unit is a byte,
          // every cell's text is a slice of it at the cell's own offset.
          std::string_view wholeRow;
          if (std::all_of(plainCells_.begin(), plainCells_.end(), [](std::uint8_t plain) { return plain != 0; })) {
            wholeRow = keep(row);
            if (wholeRow.size() != row.size()) {
              // The row's text is given back while it is still the arena's latest allocation. The
              // empty wholeRow then makes each cell below keep its own text.
              storage.shrinkLast(wholeRow.data(), 0);
              wholeRow = {};
            }
          }
          for (std::size_t k = 0; k < cells_.size(); ++k) {
            const View cell = trim(cells_[k]);
            if (plainCells_[k]) {
              // What reading it would give: one run of its text, if any.
              if (cell.empty()) {
                // An empty cell still takes its place in the row, so the cells after it stay in
                // their columns.
                rowCells_.emplace_back();
                continue;
              }
              auto* run = new (storage.allocate(sizeof(MicronInline), alignof(MicronInline))) MicronInline;
              run->text = wholeRow.empty() ? keep(cell)
                                           : wholeRow.substr(static_cast<std::size_t>(cell.data() - row.data()), cell.size());
              run->style = style_;
              rowCells_.emplace_back(run, 1);
              // This path bypasses flushText, so the run has to be counted here for the page limit
              // to hold.
              ++inlineTotal_;
            } else {
              inlineRuns(cell, false);
              // runs_ is overwritten by the next cell, so its runs are copied into the arena now.
              rowCells_.push_back(storage.copy(runs_.data(), runs_.size()));
            }
          }
          tableRows_.push_back(storage.copy(rowCells_.data(), rowCells_.size()));
        }
        continue;
      }
      // A line that is no row, even a blank one, ends the table and is then read as an ordinary
      // line.
      finishTable();
    }
    // Closing the table may just have added a block, so the index taken at the top of the loop can
    // be one too low for anchors on this line.
    currentBlock_ = static_cast<int>(blocks.size());
    if (line == u"<") {
      depth = 0;
      continue;
    }
    if (!line.empty() && line[0] == u'-') {
      MicronBlock& b = newBlock(MicronBlockKind::divider);
      b.style = style_;
      // The character after "-" becomes the divider's character, and the rest of the line is
      // ignored.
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
      // "`{/status`30`a|b}" gives the url "/status", a refresh of 30 and the fields "a" and "b". A
      // missing, empty or out-of-range refresh becomes 0.
      b.partialRefresh = p->hasRefresh ? micronReadInt(p->refresh).value_or(0) : 0;
      if (!p->fields.empty()) b.partialFields = keepSplit(p->fields, u'|');
      continue;
    }
    View rest = line;
    std::optional<MicronFold> fold;
    if (rest.size() >= 3 && rest[0] == u'`' && (rest[1] == u'+' || rest[1] == u'-') && rest[2] == u'>') {
      fold = rest[1] == u'+' ? MicronFold::open : MicronFold::closed;
      // Leaves the ">" in place for the heading test: "`->>Title" becomes ">>Title", a closed
      // heading of depth 2.
      rest.remove_prefix(2);
    }
    MicronBlockKind kind = MicronBlockKind::text;
    if (!rest.empty() && rest[0] == u'>') {
      std::size_t count = 0;
      while (count < rest.size() && rest[count] == u'>') ++count;
      // The depth stays in force for later blocks until another heading or a "<" line. A line of
      // ">" with no title changes the depth and makes no block.
      depth = static_cast<int>(std::min<std::size_t>(count, 6));
      rest.remove_prefix(count);
      if (allSpace(rest)) continue;
      kind = MicronBlockKind::heading;
    }
    if (rest.size() >= 3 && rest[0] == u'`' && rest[1] == u'(' && rest.back() == u')') {
      // Text up to the first backtick is shown and what follows the last one is the target:
      // "`(Map`x`/map)" gives "Map" linking to "/map", and "x" is ignored. Without an inner
      // backtick the line goes on to inlineRuns.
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
    // A line of nothing but codes or anchors takes effect without leaving a gap on the page. An
    // empty line is let through and makes a block with no runs.
    if (kind == MicronBlockKind::text && !rest.empty() &&
        std::all_of(runs_.begin(), runs_.end(), [](const MicronInline& r) { return r.text.empty() && !r.link && !r.field; }))
      continue;
    if (kind == MicronBlockKind::heading) {
      // Needs the runs that inlineRuns has just filled, so codes do not show in the name: "Hello,
      // `!World`!" gives "hello-world". A title without ASCII letters or digits can give an empty
      // name, which is removed at the end.
      registerAnchor(slugOf(runs_));
    } else if (!laidOut_) {
      bool drawn = style_.bg.has_value();
      for (const MicronInline& r : runs_) drawn = drawn || r.style.bg.has_value();
      laidOut_ = drawn || looksDrawn(lineText_);
    }
    MicronBlock& b = newBlock(kind);
    b.inlines = storage.copy(runs_.data(), runs_.size());
    // This is the alignment after the whole line was read, so the last alignment code in it
    // decides for the entire block.
    b.align = style_.align;
    b.fold = fold;
  }
  // Closes a table that the source left open, while doc_ is still set.
  finishTable();
  doc_ = nullptr;
  // Most lines of a table or a form make no block of their own: room
  // reserved for them is not kept with the page.
  if (blocks.capacity() > 2 * blocks.size() + 64) blocks.shrink_to_fit();

  anchors_.erase(std::string());
  if (!blocks.empty()) {
    const int last = static_cast<int>(blocks.size()) - 1;
    // An anchor on a final line that made no block points one past the end: with 5 blocks, index 5
    // becomes 4. A page without blocks gets no anchors.
    for (auto& [name, index] : anchors_) index = std::min(index, last);
    doc->anchors = std::move(anchors_);
  }
  // Also needed after the move, which leaves the map valid but with unspecified contents.
  anchors_.clear();
  doc->laidOut = laidOut_;
  return doc;
}

} // namespace quarn
