#pragma once
// Pango text for Micron blocks in both layouts. Page text is only ever set
// as plain text with attribute lists, never parsed as markup. Each block
// records where its links, boxes, fold rows and partials are (byte ranges,
// for hit-testing and the focus ring) and where its text fields sit (boxes
// reserved with shape attributes, filled by real entries).
#include <gtkmm.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pages/logic/micron_look.hpp"
#include "lib/pages/logic/micron_view_state.hpp"
#include "lib/theme/logic/tokens.hpp"

namespace quarn {

// The faces of text laid on the character grid: a character the app's mono
// face lacks (box drawing) comes from another monospaced face rather than a
// proportional one, so it and the spaces beside it keep the cell's width.
inline constexpr std::string_view kMicronGridFamilies = "IBMPlexMono,monospace";

enum class MicronHotKind { link, check, fold, partial };

struct MicronHot {
  MicronHotKind kind;
  int start = 0; // byte range in the layout's text; fold rows cover it all
  int end = 0;
  const MicronInline* run = nullptr;
  const MicronField* field = nullptr;
};

struct MicronFieldSlot {
  const MicronField* field = nullptr;
  int index = 0; // byte index of the reserved box
  double width = 0, height = 0;
  bool cells = true; // grid look
  MicronPaint paint; // the run's look (grid fields take its background)
};

// One piece of text with its own layout: a row, or a table cell.
struct MicronPiece {
  Glib::RefPtr<Pango::Layout> layout;
  double x = 0, y = 0; // relative to the block's origin
  std::vector<MicronHot> hot;
  std::vector<MicronFieldSlot> fields;
  std::optional<Gdk::Rectangle> box() const;
};

struct MicronPainted {
  int block = -1;
  double height = 0;
  double width = 0;
  std::vector<MicronPiece> pieces;
  std::optional<Color> fill; // heading bar, across the row
  double fillX = 0, fillWidth = 0;
  std::optional<Color> rule; // app-style divider line
  std::vector<std::pair<double, double>> gridLinesX, gridLinesY; // table borders
  std::optional<Color> gridColour;
  bool foldRow = false;
};

// What building a block needs from the view.
struct MicronPaintContext {
  const MicronViewState* state = nullptr;
  Glib::RefPtr<Pango::Context> pango;
  QuarnTokens tokens;
  double textScale = 1;
  bool interactive = true;
  // Grid measures.
  double cell = 8;
  double gridWidth = 0;
  double visibleWidth = 0;
  MicronPaint gridBase;
  // App measures.
  double contentWidth = 0;
  // Height of a text field's control in the app look (label and entry).
  double appFieldHeight = 56;
  std::function<double(const std::string&)> cellOf;
};

MicronPainted paintGridBlock(const MicronPaintContext& ctx, int index);
MicronPainted paintAppBlock(const MicronPaintContext& ctx, int index);

// Font size of the grid, after the screen's text scale.
double micronGridPixels(double textScale);
// Line height of the grid in pixels (one row).
double micronGridRowHeight(const MicronPaintContext& ctx);

} // namespace quarn
