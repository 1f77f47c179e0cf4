/*
 * Works out the measures, colours and texts that Micron pages are drawn with, in the character
 * grid and in the app style, without touching a widget. The grid takes a page's colours as they
 * are, while the app style first passes text colours through micronContrast against the theme's
 * surface. Nothing is remembered between calls, so they can come in any order.
 */
#include "lib/pages/logic/micron_look.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

double micronContrastRatio(Color a, Color b) { return contrastRatio(a, b); }

Color micronContrast(Color colour, Color background) {
  if (micronContrastRatio(colour, background) >= 4.5) return colour;
  const Color black(0xFF000000u);
  // The target is whichever of black and white stands out more from the background. The colour
  // moves there in steps of 5% and the first readable one is returned, which keeps it as near to
  // the page's choice as the steps allow.
  const Color target = micronContrastRatio(black, background) > micronContrastRatio(kWhite, background) ? black : kWhite;
  for (int i = 1; i <= 20; ++i) {
    const Color step = Color::lerp(colour, target, i / 20.0);
    if (micronContrastRatio(step, background) >= 4.5) return step;
  }
  return target;
}

int micronGridColumns(double available, double cell) {
  // Written as a negation so that a NaN cell width is turned away as well as zero and negative
  // ones.
  if (!(cell > 0)) return 0;
  const double n = std::floor((available - 2 * kMicronGridMargin) / cell);
  // A width of 500 and a cell of 7.2 give (500 - 24) / 7.2 = 66.1, so 66 columns. The cap comes
  // before the cast because converting a double too large for int is undefined.
  return n > 0 ? static_cast<int>(std::min(n, 1e6)) : 0;
}

// Leaves one spare cell after the widest row: 80 columns, a widest row of 90 and a cell of 7 give
// 91 * 7 = 637.
double micronGridWidth(int columns, int widest, double cell) { return std::max(columns, widest + 1) * cell; }

MicronHeadingColours micronHeadingColours(int depth) {
  // Depths above 3 share the colours of 3, and so does a depth of 0 or less, which matches neither
  // case.
  switch (std::min(depth, 3)) {
  case 1: return {Color(0xFF222222u), Color(0xFFBBBBBBu)};
  case 2: return {Color(0xFF111111u), Color(0xFF999999u)};
  default: return {Color(0xFF000000u), Color(0xFF777777u)};
  }
}

std::string micronFoldPrefix(bool collapsed) { return collapsed ? "→ " : "↓ "; }

std::string micronCheckGlyph(MicronFieldKind kind, bool checked) {
  if (kind == MicronFieldKind::radio) return checked ? "(*)" : "( )";
  return checked ? "[X]" : "[ ]";
}

std::string micronDividerText(std::optional<std::string_view> dividerChar, double cell, double rowWidth,
                              const std::function<double(const std::string&)>& cellOf) {
  static const std::string kRule = "─";
  std::string ch(dividerChar.value_or(kRule));
  double width = cellOf(ch);
  if (width < cell / 2 && ch != kRule) {
    ch = kRule;
    width = cellOf(ch);
  }
  // At least half a cell, so a character measured as 0 wide still gives a finite count: with a
  // cell of 8, a row of 100 holds 100 / 4 = 25.
  const double each = std::max(width, cell / 2);
  int n = each > 0 ? static_cast<int>(std::min(std::floor(rowWidth / each), double(kMicronMaxDivider))) : 0;
  // A negative row width gives a negative count, which would turn into a huge size in the reserve
  // below.
  n = std::max(n, 0);
  std::string out;
  out.reserve(ch.size() * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) out += ch;
  return out;
}

double micronRowBoxWidth(double available, double blockWidth, double visibleWidth, double indent) {
  // With 800 available, a block of 200, 320 visible and an indent of 16, the box is max(200, 304)
  // = 304 wide.
  return std::min(available, std::max(blockWidth, visibleWidth - indent));
}

MicronPaint micronGridPaint(const MicronPaint& base, const MicronInline& run) {
  MicronPaint p = base;
  if (run.style.fg) p.colour = micronOpaque(*run.style.fg);
  if (run.style.bg) p.background = micronOpaque(*run.style.bg);
  // Flags only add to the base: a run that isn't bold leaves a bold base bold.
  if (run.style.bold) p.weight = 600;
  if (run.style.italic) p.italic = true;
  if (run.style.underline) p.underline = true;
  if (run.link) {
    p.underline = true;
    if (!run.style.fg) p.colour = kMicronLinkColour;
  }
  return p;
}

MicronAppText micronAppText(const MicronInline& run, const QuarnTokens& tokens, int headingLevel, bool literal) {
  MicronAppText t;
  const Color surface = tokens.surface;
  const Color fg = run.style.fg ? micronOpaque(*run.style.fg) : tokens.ink;
  t.paint.colour = micronContrast(fg, surface);
  if (run.style.bg) {
    const Color bg = micronOpaque(*run.style.bg);
    // micronContrast returns its colour unchanged when it already reads, so equality means the
    // page's background can stay. Otherwise the surface is used, which the text colour was just
    // fitted to.
    t.paint.background = micronContrast(t.paint.colour, bg) == t.paint.colour ? bg : surface;
  }
  t.mono = literal;
  t.fontSize = headingLevel > 0 ? 23 - headingLevel : 14;
  t.paint.weight = run.style.bold || headingLevel > 0 ? 600 : 400;
  t.paint.italic = run.style.italic;
  t.paint.underline = run.style.underline;
  if (run.link) {
    // Unlike in the grid, a link takes the app's colour even when the page gave it one.
    t.paint.colour = micronAppLinkColour(tokens);
    t.paint.underline = true;
  }
  return t;
}

Color micronAppLinkColour(const QuarnTokens& tokens) { return micronContrast(tokens.accent, tokens.surface); }

MicronInsets micronAppInsets(const MicronBlock& block) {
  // Depths 0 and 1 both start at the edge; depth 3 is indented by 16.
  const double left = 8.0 * std::max(block.depth - 1, 0);
  switch (block.kind) {
  case MicronBlockKind::divider:
  case MicronBlockKind::partial: return {};
  case MicronBlockKind::table: return {left, 0, 0, 0};
  case MicronBlockKind::heading: return {left, 12, 0, 2};
  default: return {left, 2, 0, 2};
  }
}

double micronAppFieldWidth(const MicronField& field) { return std::min(9.0 * field.width, 280.0); }

std::size_t micronTableColumns(const MicronBlock& table) {
  std::size_t n = 0;
  for (const MicronRow& r : table.rows) n = std::max(n, r.size());
  return n;
}

MicronAlign micronColumnAlign(const MicronBlock& table, std::size_t column) {
  // A row may have more cells than the table has alignments; the extra columns go left.
  return column < table.columnAligns.size() ? table.columnAligns[column] : MicronAlign::left;
}

double micronScrollEstimate(int j, const std::vector<MicronLaidOutBox>& laidOut, double maxExtent, int visibleCount) {
  // With nothing laid out, the position's share of the extent is used: block 5 of 11 in an extent
  // of 1000 gives 500. The lower bound of 1 avoids dividing by zero for a single block.
  if (laidOut.empty()) return maxExtent * j / std::max(visibleCount - 1, 1);
  const MicronLaidOutBox& first = laidOut.front();
  const MicronLaidOutBox& last = laidOut.back();
  // Needs the boxes in order of position, as the ends are taken as lowest and highest. Positions 4
  // to 6 at offsets 400 to 600, the last 100 high, average 300 / 3 = 100, so position 10 is put at
  // 600 + 4 * 100 = 1000 and position 2 at 200.
  const double average = (last.offset + last.height - first.offset) / (last.position - first.position + 1);
  if (j < first.position) return first.offset - (first.position - j) * average;
  return last.offset + (j - last.position) * average;
}

} // namespace quarn
