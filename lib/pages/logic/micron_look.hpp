#pragma once
// How Micron pages look, as data: the character grid's measures, heading
// bars, dividers, check glyphs and run paints; the app style's colours,
// sizes, weights and insets; the colour rule that keeps page colours
// readable; and the scroll estimate used while a jump target is not built.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/pages/logic/micron_document.hpp"
#include "lib/theme/logic/color.hpp"
#include "lib/theme/logic/tokens.hpp"

namespace quarn {

inline constexpr Color kMicronLinkColour{0xFF7799DDu};
inline constexpr Color kMicronGridForeground{0xFFDDDDDDu};
inline constexpr Color kMicronGridBackground{0xFF000000u};
inline constexpr Color kMicronGridFieldFill{0xFF333333u};
inline constexpr double kMicronGridFontSize = 12;
inline constexpr double kMicronGridLineHeight = 1.35;
inline constexpr double kMicronGridMargin = 12;
inline constexpr double kMicronAppInset = 16;
inline constexpr int kMicronMaxDivider = 512;
inline constexpr int kMicronMaxFieldChars = 4096;

inline Color micronOpaque(std::uint32_t rgb) { return Color(0xFF000000u | (rgb & 0xFFFFFFu)); }

// Contrast ratio of two colours by their relative luminance (alpha ignored).
double micronContrastRatio(Color a, Color b);
// `colour` moved towards black or white until it reads on `background` (4.5:1).
Color micronContrast(Color colour, Color background);

// Whole columns of width `cell` in the width `available` less the margins.
int micronGridColumns(double available, double cell);
double micronGridWidth(int columns, int widest, double cell);

struct MicronHeadingColours {
  Color text;
  Color bar;
};
MicronHeadingColours micronHeadingColours(int depth);
std::string micronFoldPrefix(bool collapsed); // "→ " or "↓ "
std::string micronCheckGlyph(MicronFieldKind kind, bool checked);

// A divider's text: its character (or "─" when it has none or draws narrower
// than half a cell) repeated across the row, at most 512 times. `cellOf`
// measures one character's cell width.
std::string micronDividerText(std::optional<std::string_view> dividerChar, double cell, double rowWidth,
                              const std::function<double(const std::string&)>& cellOf);

// The box a centred or right-aligned grid row is aligned in.
double micronRowBoxWidth(double available, double blockWidth, double visibleWidth, double indent);

// A run drawn in either layout: colour, optional background, weight, slant, underline.
struct MicronPaint {
  Color colour;
  std::optional<Color> background;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  friend bool operator==(const MicronPaint&, const MicronPaint&) = default;
};
// The grid's paint of a run over the base paint; links are underlined and,
// without a colour of their own, drawn in the link colour.
MicronPaint micronGridPaint(const MicronPaint& base, const MicronInline& run);

// The app style of a run: colours fixed up for readability on the surface.
struct MicronAppText {
  MicronPaint paint;
  bool mono = false;
  double fontSize = 14;
  double lineHeight = 1.5;
};
MicronAppText micronAppText(const MicronInline& run, const QuarnTokens& tokens, int headingLevel, bool literal);
// A link's colour in the app style.
Color micronAppLinkColour(const QuarnTokens& tokens);

struct MicronInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const MicronInsets&, const MicronInsets&) = default;
};
MicronInsets micronAppInsets(const MicronBlock& block);
// Width of a text field in the app style: 9 per cell, at most 280.
double micronAppFieldWidth(const MicronField& field);

// Columns of a table (its longest row) and the alignment of column i.
std::size_t micronTableColumns(const MicronBlock& table);
MicronAlign micronColumnAlign(const MicronBlock& table, std::size_t column);

// Where to jump while block `target` (position j among the visible blocks)
// is not built: from the laid-out blocks' boxes, or a share of the extent.
struct MicronLaidOutBox {
  int position;  // in the visible list
  double offset; // scroll offset that brings its top to the top of the view
  double height;
};
double micronScrollEstimate(int j, const std::vector<MicronLaidOutBox>& laidOut, double maxExtent, int visibleCount);

} // namespace quarn
