#pragma once
// Placement of pop-up layers inside the window, in logical pixels. Pure
// arithmetic so it is tested without a display.
#include <algorithm>

namespace quarn {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool contains(double px, double py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Which edges of a pop-up menu and its anchor line up.
enum class MenuAlign {
  rightEdges, // the header menus: right edge on the anchor's right edge
  leftEdges,  // left edge on the anchor's left edge
};

struct MenuPlacement {
  double gap = 4;      // below the anchor
  double margin = 8;   // kept free along the window's edges
};

// The menu's rectangle: `gap` below the anchor, aligned as asked, moved back
// inside the window (keeping `margin` free) when it would stick out; a menu
// taller than the window is cut to the window's height (it scrolls).
Rect placeMenu(const Rect& anchor, Size menu, Size window, MenuAlign align, MenuPlacement p = {});

// A tooltip centred under its target (24 below the target's centre) or above
// it when there is no room below, moved inside the window.
Rect placeTooltip(const Rect& target, Size tip, Size window, double verticalOffset = 24, double margin = 8);

// A dialog: centred, inset from the window's edges, its width between the
// minimum and maximum (and never wider than the inset window).
struct DialogPlacement {
  double insetX = 40, insetY = 24;
  double minWidth = 280, maxWidth = 560;
};
// `naturalWidth` and `heightForWidth` come from the content.
double dialogWidth(double naturalWidth, Size window, DialogPlacement p = {});
Rect placeDialog(double width, double height, Size window, DialogPlacement p = {});

// A bottom sheet: on the bottom edge, at most `maxWidth` wide and centred,
// as tall as its content up to the window's full height. `progress` (0..1)
// slides it up from below the window.
Rect placeSheet(double contentHeight, Size window, double progress, double maxWidth = 640);

} // namespace quarn
