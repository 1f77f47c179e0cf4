#pragma once
// Clipping geometry to an axis-aligned box: polygons (Sutherland–Hodgman;
// a ring stays one ring, running along the box's edges where it was cut)
// and lines (Liang–Barsky per segment; what stays connected stays one line).
#include <vector>

namespace quarn::map {

struct XY {
  double x = 0;
  double y = 0;
};
using Path = std::vector<XY>;

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

Path clipPolygon(const Path& ring, const Box& box);
std::vector<Path> clipLine(const Path& line, const Box& box);

} // namespace quarn::map
