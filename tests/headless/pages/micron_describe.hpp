/*
 * Turns a parsed document into one string, so a test can check a whole page with a single
 * equality. describe joins the lines from describeBlock; that hands its inlines, and each table
 * cell, to describeRuns, which puts the pieces from describeRun side by side. Nothing is kept
 * between calls, so they may come in any order. Text is copied without escaping: a quote or
 * carriage return inside a run appears raw in the result.
 */
#pragma once
// A compact text form of a parsed page, so parse tables read as source →
// expected blocks. One line per block:
//   kind@depth[:align][+open|-closed] runs...
// A run is 'text' with {b,i,u,fg=rrggbb,bg=rrggbb,c|r} for what differs from
// the default style, ->target and [fields] for a link, and
// <id kind name=value wWIDTH xLINES *> for a field.
#include <cstdio>
#include <string>

#include "lib/pages/logic/micron_document.hpp"

namespace quarn::test {

// Pads to six digits, so 0x44 gives 000044. The buffer holds seven digits and the terminator; a
// longer value would be cut by snprintf.
inline std::string hex6(std::uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%06x", v);
  return b;
}

inline const char* alignName(MicronAlign a) {
  return a == MicronAlign::center ? "center" : a == MicronAlign::right ? "right" : "left";
}

inline std::string describeStyle(const MicronStyle& s) {
  std::string m;
  auto add = [&](const std::string& x) { m += (m.empty() ? "" : ",") + x; };
  if (s.bold) add("b");
  if (s.italic) add("i");
  if (s.underline) add("u");
  if (s.fg) add("fg=" + hex6(*s.fg));
  if (s.bg) add("bg=" + hex6(*s.bg));
  if (s.align != MicronAlign::left) add(s.align == MicronAlign::center ? "c" : "r");
  return m.empty() ? "" : "{" + m + "}";
}

inline std::string describeRun(const MicronInline& r) {
  std::string s;
  if (r.field) {
    const MicronField& f = *r.field;
    // Indexed by the number behind f.kind, so the order must match that enum, and a new kind needs
    // an entry here or the lookup reads past the end.
    static const char* kinds[] = {"text", "masked", "checkbox", "radio"};
    s = "<" + f.id + " " + kinds[static_cast<int>(f.kind)] + " " + f.name + "=" + f.value + " w" + std::to_string(f.width) + " x" +
        std::to_string(f.lines) + (f.checked ? " *" : "") + ">";
  } else {
    s = "'" + std::string(r.text) + "'";
  }
  s += describeStyle(r.style);
  if (r.link) s += "->" + std::string(r.link->target);
  // An empty field list prints [] and an absent one prints nothing, which keeps `[G`/p`] and
  // `[G`/p] apart in the expected text.
  if (r.link && r.link->fields) {
    s += "[";
    for (std::size_t i = 0; i < r.link->fields->size(); ++i) s += (i ? "|" : "") + std::string((*r.link->fields)[i]);
    s += "]";
  }
  return s;
}

inline std::string describeRuns(MicronRuns runs) {
  std::string s;
  for (const MicronInline& r : runs) s += (s.empty() ? "" : " ") + describeRun(r);
  return s;
}

inline std::string describeBlock(const MicronBlock& b) {
  static const char* kinds[] = {"text", "heading", "literal", "divider", "partial", "table"};
  std::string s = std::string(kinds[static_cast<int>(b.kind)]) + "@" + std::to_string(b.depth);
  if (b.align != MicronAlign::left) s += std::string(":") + alignName(b.align);
  if (b.fold) s += *b.fold == MicronFold::open ? "+open" : "-closed";
  switch (b.kind) {
  case MicronBlockKind::divider:
    if (b.dividerChar) s += " '" + std::string(*b.dividerChar) + "'";
    s += describeStyle(b.style);
    break;
  case MicronBlockKind::partial: {
    s += " " + std::string(b.partialUrl.value_or("?")) + " " + std::to_string(b.partialRefresh) + " [";
    for (std::size_t i = 0; i < b.partialFields.size(); ++i) s += (i ? "|" : "") + std::string(b.partialFields[i]);
    s += "]";
    break;
  }
  case MicronBlockKind::table: {
    s += " [";
    for (std::size_t i = 0; i < b.columnAligns.size(); ++i) s += std::string(i ? "," : "") + alignName(b.columnAligns[i]);
    s += "]";
    // Each row brings its own opening and closing bar, so two rows meet as "| |".
    for (const MicronRow& row : b.rows) {
      s += " |";
      for (const MicronCell& cell : row) s += " " + describeRuns(cell) + " |";
    }
    break;
  }
  default:
    if (!b.inlines.empty()) s += " " + describeRuns(b.inlines);
  }
  return s;
}

// A page without blocks gives "", while one empty text block gives "text@0".
inline std::string describe(const MicronDocument& d) {
  std::string s;
  for (const MicronBlock& b : d.blocks) s += (s.empty() ? "" : "\n") + describeBlock(b);
  return s;
}

} // namespace quarn::test
