#pragma once
// Reads one Micron page into a MicronDocument. A pure function of its input:
// nothing, however large or malformed, makes it fail. What it cannot read
// becomes plain text, and every count hostile input could drive up is capped.
// Page text is scanned by hand (no regular expressions: the standard
// library's executor recurses per character and overflows on long lines).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pages/logic/micron_document.hpp"

namespace quarn {

class MicronParser {
public:
  static constexpr std::size_t kMaxSource = 262144;
  static constexpr std::size_t kMaxBlocks = 8192;
  static constexpr int kMaxInlineTotal = 65536;
  static constexpr std::size_t kMaxRunsPerLine = 4096;
  static constexpr int kMaxLinks = 1000;
  static constexpr int kMaxLineLinks = 200;
  static constexpr std::size_t kMaxFields = 128;
  static constexpr std::size_t kMaxTableRows = 100;
  static constexpr std::size_t kMaxCells = 12;
  static constexpr std::string_view kLimitNotice = "Page display limit reached.";

  // `source` is UTF-8; malformed bytes read as U+FFFD.
  std::shared_ptr<const MicronDocument> parse(std::string_view source);

private:
  void reset();
  void registerAnchor(const std::string& name);
  // One line's runs into `runs_`; reads and changes the current style,
  // fields, anchors and counters. `joining` also joins their texts in `lineText_`.
  void inlineRuns(std::u16string_view line, bool joining);
  void flushText(bool joining);
  // A table row's cells into `cells_` (before the first "|" dropped, a
  // trailing empty one dropped).
  void tableCells(std::u16string_view row);
  // Text kept by the document, as UTF-8.
  std::string_view keep(std::u16string_view text);
  // Kept text cut at an ASCII separator.
  MicronSpan<std::string_view> keepSplit(std::u16string_view text, char16_t sep);
  MicronSpan<std::string_view> splitKept(std::string_view text, char sep);

  MicronDocument* doc_ = nullptr;
  MicronStyle style_;
  std::map<std::string, int> anchors_;
  int inlineTotal_ = 0;
  int linkTotal_ = 0;
  int lineLinks_ = 0;
  int currentBlock_ = 0;
  bool laidOut_ = false;
  // Scratch kept across lines so that reading a line allocates nothing.
  std::u16string buf_;
  std::u16string lineText_; // the texts of the last scanned line's runs, joined
  std::vector<MicronInline> runs_;
  std::vector<std::u16string_view> cells_;
  std::vector<std::uint8_t> plainCells_; // cells without codes or escapes
  std::vector<MicronCell> rowCells_;
  std::vector<MicronRow> tableRows_;
  std::vector<std::string_view> names_;
};

// "Read as an integer": an optional sign and ASCII digits; nothing for
// anything else and for values outside the int range.
std::optional<int> micronReadInt(std::u16string_view text);

} // namespace quarn
