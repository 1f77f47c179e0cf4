#pragma once
// One check of the Micron parser's promises for any input, shared by the
// headless robustness test and the libFuzzer target: it never throws, every
// count stays within its limit, every field and anchor is well formed, and
// parsing the same text twice gives the same page.
#include <string>
#include <string_view>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/micron_text.hpp"
#include "tests/headless/pages/micron_describe.hpp"

namespace quarn::test {

// What broke, or empty when the page kept every promise.
inline std::string micronBrokenPromise(std::string_view input) {
  std::shared_ptr<const MicronDocument> doc, again;
  try {
    doc = MicronParser().parse(input);
    again = MicronParser().parse(input);
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  } catch (...) {
    return "threw";
  }
  // 8,192 blocks, the notice, and one more when a table still open at the
  // limit is closed by the line that also makes a block.
  if (doc->blocks.size() > MicronParser::kMaxBlocks + 2) return "too many blocks";
  if (doc->fields.size() > MicronParser::kMaxFields) return "too many fields";
  for (std::size_t i = 0; i < doc->fields.size(); ++i) {
    const MicronField& f = doc->fields[i];
    if (f.id != "field" + std::to_string(i)) return "field id " + f.id;
    if (f.name.empty() || f.name.size() > 128) return "field name length";
    for (const char c : f.name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return "field name " + f.name;
    if (f.width < 4 || f.width > 80 || f.lines < 1 || f.lines > 8) return "field size";
  }
  for (const auto& [name, index] : doc->anchors)
    if (name.empty() || index < 0 || static_cast<std::size_t>(index) >= doc->blocks.size()) return "anchor " + name;
  const std::size_t units = micronUtf16(input, MicronParser::kMaxSource).size() + MicronParser::kLimitNotice.size();
  for (const MicronBlock& b : doc->blocks) {
    if (b.depth < 0 || b.depth > 6) return "depth";
    if (b.rows.size() > MicronParser::kMaxTableRows) return "table rows";
    for (const MicronRow& r : b.rows) {
      if (r.size() > MicronParser::kMaxCells) return "table cells";
      for (const MicronCell& c : r)
        for (const MicronInline& run : c)
          if (micronUtf16(run.text).size() > units) return "cell run too long";
    }
    for (const MicronInline& run : b.inlines)
      if (micronUtf16(run.text).size() > units) return "run too long";
  }
  if (describe(*doc) != describe(*again) || doc->anchors != again->anchors || doc->laidOut != again->laidOut ||
      doc->fields != again->fields)
    return "not deterministic";
  return {};
}

} // namespace quarn::test
