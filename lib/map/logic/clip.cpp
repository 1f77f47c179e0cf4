/*
 * Cuts polygons and lines to a box. A polygon passes through four cuts, one per side, each working
 * on the result of the one before; a line is cut segment by segment and may come apart into
 * several pieces. Points exactly on a side count as inside.
 */
#include "lib/map/logic/clip.hpp"

#include <algorithm>
#include <utility>

namespace quarn::map {

Path clipPolygon(const Path& in, const Box& b) {
  Path poly = in;
  auto edge = [&](auto inside, auto cut) {
    if (poly.empty()) return;
    Path out;
    out.reserve(poly.size() + 4);
    // Starting from the last vertex handles the closing edge too, so the ring need not repeat its
    // first point.
    XY prev = poly.back();
    bool prevIn = inside(prev);
    for (const XY& cur : poly) {
      const bool curIn = inside(cur);
      if (curIn != prevIn) out.push_back(cut(prev, cur));
      if (curIn) out.push_back(cur);
      prev = cur;
      prevIn = curIn;
    }
    poly = std::move(out);
  };
  // Called only when the two ends lie on different sides of the cut, so the divisor is not zero.
  // From (0,0) to (10,20), a cut at x = 4 gives (4,8).
  auto atX = [](XY a, XY c, double x) { return XY{x, a.y + (c.y - a.y) * (x - a.x) / (c.x - a.x)}; };
  auto atY = [](XY a, XY c, double y) { return XY{a.x + (c.x - a.x) * (y - a.y) / (c.y - a.y), y}; };
  edge([&](XY p) { return p.x >= b.x0; }, [&](XY p, XY q) { return atX(p, q, b.x0); });
  edge([&](XY p) { return p.x <= b.x1; }, [&](XY p, XY q) { return atX(p, q, b.x1); });
  edge([&](XY p) { return p.y >= b.y0; }, [&](XY p, XY q) { return atY(p, q, b.y0); });
  edge([&](XY p) { return p.y <= b.y1; }, [&](XY p, XY q) { return atY(p, q, b.y1); });
  return poly;
}

std::vector<Path> clipLine(const Path& in, const Box& b) {
  std::vector<Path> out;
  Path current;
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    const XY a = in[i], c = in[i + 1];
    double t0 = 0, t1 = 1;
    const double dx = c.x - a.x, dy = c.y - a.y;
    bool visible = true;
    // Each pair is one side of the box, and the segment is inside it where p * t <= q. From x = -5
    // to 15 in a box of 0 to 10, t0 becomes 5/20 = 0.25 and t1 15/20 = 0.75.
    for (auto [p, q] : {std::pair{-dx, a.x - b.x0}, {dx, b.x1 - a.x}, {-dy, a.y - b.y0}, {dy, b.y1 - a.y}}) {
      if (p == 0) {
        if (q < 0) visible = false;
      } else if (p < 0) {
        t0 = std::max(t0, q / p);
      } else {
        t1 = std::min(t1, q / p);
      }
    }
    if (!visible || t0 > t1) {
      if (current.size() > 1) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    const XY s{a.x + t0 * dx, a.y + t0 * dy}, e{a.x + t1 * dx, a.y + t1 * dy};
    // t0 above zero means the segment came in from outside, so a new piece starts at the entry
    // point.
    if (current.empty() || t0 > 0) {
      if (current.size() > 1) out.push_back(std::move(current));
      current = {s};
    }
    current.push_back(e);
    if (t1 < 1) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (current.size() > 1) out.push_back(std::move(current));
  return out;
}

} // namespace quarn::map
