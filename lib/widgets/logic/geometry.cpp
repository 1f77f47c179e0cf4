/*
 * Works out where menus, tooltips, dialogs and sheets go, from sizes alone. Menus and tooltips
 * first take their preferred spot beside the anchor and then go through clampSpan on each axis;
 * dialogs and sheets are centred instead. A dialog takes two calls, as placeDialog uses the width
 * it is given without limiting it, so that width should come from dialogWidth.
 */
#include "lib/widgets/logic/geometry.hpp"

namespace quarn {
namespace {
// Keeps [pos, pos + len) inside [lo, hi) when it fits; pins to lo otherwise.
double clampSpan(double pos, double len, double lo, double hi) {
  // The far end is corrected first so that the near edge wins when the span is too long.
  if (pos + len > hi) pos = hi - len;
  if (pos < lo) pos = lo;
  return pos;
}
} // namespace

Rect placeMenu(const Rect& anchor, Size menu, Size window, MenuAlign align, MenuPlacement p) {
  Rect r;
  // The size is cut before the position is worked out, because right alignment and both clamps use
  // the cut size.
  r.width = std::min(menu.width, std::max(0.0, window.width - 2 * p.margin));
  r.height = std::min(menu.height, std::max(0.0, window.height - 2 * p.margin));
  r.x = align == MenuAlign::rightEdges ? anchor.right() - r.width : anchor.x;
  r.y = anchor.bottom() + p.gap;
  r.x = clampSpan(r.x, r.width, p.margin, window.width - p.margin);
  r.y = clampSpan(r.y, r.height, p.margin, window.height - p.margin);
  return r;
}

Rect placeTooltip(const Rect& target, Size tip, Size window, double verticalOffset, double margin) {
  Rect r{0, 0, tip.width, tip.height};
  const double cx = target.x + target.width / 2;
  const double cy = target.y + target.height / 2;
  const double below = cy + verticalOffset;
  const double above = cy - verticalOffset - tip.height;
  const bool fitsBelow = below + tip.height <= window.height - margin;
  const bool fitsAbove = above >= margin;
  // Below wins when neither side fits, and the clamp then moves the tip, which is never shrunk.
  // With a window height of 600, margin 8, offset 24, target centre 580 and tip height 30, below
  // ends at 634, past 592, so the tip goes above at 526.
  r.y = (fitsBelow || !fitsAbove) ? below : above;
  r.x = clampSpan(cx - tip.width / 2, tip.width, margin, window.width - margin);
  r.y = clampSpan(r.y, tip.height, margin, window.height - margin);
  return r;
}

double dialogWidth(double naturalWidth, Size window, DialogPlacement p) {
  const double room = std::max(0.0, window.width - 2 * p.insetX);
  // The room is applied last, so a narrow window beats minWidth: 300 wide with insets of 40 gives
  // 220, not 280. std::clamp needs minWidth <= maxWidth.
  return std::min(std::clamp(naturalWidth, p.minWidth, p.maxWidth), room);
}

Rect placeDialog(double width, double height, Size window, DialogPlacement p) {
  const double h = std::min(height, std::max(0.0, window.height - 2 * p.insetY));
  return Rect{(window.width - width) / 2, (window.height - h) / 2, width, h};
}

Rect placeSheet(double contentHeight, Size window, double progress, double maxWidth) {
  const double w = std::min(window.width, maxWidth);
  const double h = std::min(contentHeight, window.height);
  const double t = std::clamp(progress, 0.0, 1.0);
  // At progress 0 the top sits on the window's bottom edge; at 1 the whole sheet shows.
  return Rect{(window.width - w) / 2, window.height - h * t, w, h};
}

} // namespace quarn
