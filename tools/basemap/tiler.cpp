#include "tools/basemap/tiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "lib/map/logic/gzip.hpp"
#include "lib/map/logic/mvt.hpp"
#include "lib/map/logic/tile_id.hpp"

namespace quarn::basemap {

namespace {

using map::Box;
using map::MvtFeature;
using map::MvtGeomType;
using map::MvtLayer;
using map::MvtPoint;

constexpr int kExtent = 4096;
constexpr double kUnitsPerPx = kExtent / 256.0; // tiles are drawn 256 px wide
constexpr double kBuffer = 4 * kUnitsPerPx;
constexpr double kTolerance = 0.5 * kUnitsPerPx;
constexpr double kMinArea = 2 * kUnitsPerPx * kUnitsPerPx; // an island or lake under 2 px² is left out
constexpr double kMinLength = 2 * kUnitsPerPx;             // and so is a river under 2 px
constexpr double kCountryLabelMinPx = 60;                  // a country is named once about this wide

// A place's label, as the tool reserves room for it: about a short name at
// the styles' text sizes.
constexpr double kPlaceBoxW = 100, kPlaceBoxH = 28;
// The smallest population labelled at each zoom, so that the world view
// names cities and leaves the towns to closer views.
constexpr std::array<std::uint32_t, 7> kPlaceMinPopulation{5'000'000, 3'000'000, 1'000'000, 500'000,
                                                            200'000,   100'000,   50'000};

// River sets: 0 river-lakes, 1 major, 2 additional major, 3 additional,
// 4 minor; the rest are intermittent streams and canals, left out.
int riverRank(int level) { return level <= 1 ? 1 : level <= 4 ? level : 0; }
constexpr std::array<int, 5> kRiverMinZoom{99, 1, 3, 5, 6}; // by rank

// Border sets: 1 between countries, 2 between a country's regions; 3
// (at sea) is left out.
int adminLevel(int level) { return level == 1 ? 2 : level == 2 ? 4 : 0; }
constexpr int kRegionMinZoom = 3;

enum class Layer { earth, lakes, rivers, boundaries };

struct Item {
  Layer layer = Layer::earth;
  std::int64_t key = 0;  // rivers: rank; boundaries: admin level
  bool polygon = false;
  std::vector<Path> parts;
};

// Douglas–Peucker without recursion (a continent's ring would be deep).
void simplifyRange(const Path& r, std::size_t from, std::size_t to, double tol2, std::vector<char>& keep) {
  std::vector<std::pair<std::size_t, std::size_t>> stack{{from, to}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b <= a + 1) continue;
    const double dx = r[b].x - r[a].x, dy = r[b].y - r[a].y;
    const double len2 = dx * dx + dy * dy;
    double worst = -1;
    std::size_t at = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      const double ex = r[i].x - r[a].x, ey = r[i].y - r[a].y;
      double d2;
      if (len2 == 0) {
        d2 = ex * ex + ey * ey;
      } else {
        const double cross = dx * ey - dy * ex;
        d2 = cross * cross / len2;
      }
      if (d2 > worst) worst = d2, at = i;
    }
    if (worst > tol2) {
      keep[at] = 1;
      stack.emplace_back(a, at);
      stack.emplace_back(at, b);
    }
  }
}

Path simplify(const Path& r, double tol, bool closed) {
  if (r.size() < 3) return r;
  std::vector<char> keep(r.size(), 0);
  keep.front() = keep.back() = 1;
  if (closed) {
    // A ring's two ends are the same place: split it where it is farthest
    // from its start, so that both halves have a chord to measure against.
    std::size_t far = 0;
    double best = -1;
    for (std::size_t i = 1; i < r.size(); ++i) {
      const double d = std::hypot(r[i].x - r[0].x, r[i].y - r[0].y);
      if (d > best) best = d, far = i;
    }
    keep[far] = 1;
    simplifyRange(r, 0, far, tol * tol, keep);
    simplifyRange(r, far, r.size() - 1, tol * tol, keep);
  } else {
    simplifyRange(r, 0, r.size() - 1, tol * tol, keep);
  }
  Path out;
  out.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1)));
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (keep[i]) out.push_back(r[i]);
  }
  return out;
}

Path scaled(const Path& p, double scale) {
  Path out;
  out.reserve(p.size());
  for (const XY& q : p) out.push_back({q.x * scale, q.y * scale});
  return out;
}

double length(const Path& p) {
  double sum = 0;
  for (std::size_t i = 1; i < p.size(); ++i) sum += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return sum;
}

// The zoom's geometry in its tile units (a tile is kExtent wide). The
// deepest zoom's tiles are also enlarged for every closer view, so they
// hold everything a closer view would show.
std::vector<Item> itemsAt(const Sources& s, int z, bool deepest) {
  const double scale = std::ldexp(double(kExtent), z);
  std::vector<Item> items;
  auto ring = [&](const Path& r, bool exterior) -> std::optional<Path> {
    Path out = simplify(scaled(r, scale), kTolerance, true);
    const double area = signedArea(out);
    if (out.size() < 3 || std::abs(area) < kMinArea) return std::nullopt;
    if ((area > 0) != exterior) std::reverse(out.begin(), out.end());
    return out;
  };
  // Land, then lakes with their islands as holes (and the ponds on those
  // islands as lakes again); a hole is kept only with the lake around it.
  std::set<std::int32_t> kept;
  for (int level = 1; level <= 4; ++level) {
    for (const Shore& shore : s.shores) {
      if (shore.level != level || (level >= 3 && !kept.count(shore.parent))) continue;
      Item item{level == 1 ? Layer::earth : Layer::lakes, 0, true, {}};
      for (const Path& r : shore.rings) {
        if (auto out = ring(r, level != 3)) item.parts.push_back(std::move(*out));
      }
      if (item.parts.empty()) continue;
      kept.insert(shore.id);
      items.push_back(std::move(item));
    }
  }
  for (const Lineament& line : s.rivers) {
    const int rank = riverRank(line.level);
    if (rank == 0 || (z < kRiverMinZoom[rank] && !deepest)) continue;
    Path out = simplify(scaled(line.points, scale), kTolerance, false);
    if (length(out) >= kMinLength) items.push_back({Layer::rivers, rank, false, {std::move(out)}});
  }
  for (const Lineament& line : s.borders) {
    const int admin = adminLevel(line.level);
    if (admin == 0 || (admin == 4 && z < kRegionMinZoom && !deepest)) continue;
    Path out = simplify(scaled(line.points, scale), kTolerance, false);
    if (out.size() >= 2) items.push_back({Layer::boundaries, admin, false, {std::move(out)}});
  }
  return items;
}

struct Bounds {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  explicit Bounds(const Path& p) {
    for (const XY& q : p) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  bool meets(const Box& b) const { return x1 >= b.x0 && y1 >= b.y0 && x0 <= b.x1 && y0 <= b.y1; }
  bool within(const Box& b) const { return x0 >= b.x0 && y0 >= b.y0 && x1 <= b.x1 && y1 <= b.y1; }
};

// Adds the part's share of the box to `out`: the part itself when it lies
// wholly inside (moved when nothing else needs it), else its clipped pieces.
void addClipped(Path& part, const Bounds& bounds, bool polygon, bool onlyUse, const Box& box, std::vector<Path>& out) {
  if (bounds.within(box)) {
    out.push_back(onlyUse ? std::move(part) : part);
  } else if (polygon) {
    Path r = map::clipPolygon(part, box);
    if (r.size() >= 3 && std::abs(signedArea(r)) > 0) out.push_back(std::move(r));
  } else {
    for (Path& piece : map::clipLine(part, box)) out.push_back(std::move(piece));
  }
}

struct TileKey {
  int z;
  std::uint32_t x, y;
  bool operator<(const TileKey& o) const { return std::tie(z, x, y) < std::tie(o.z, o.x, o.y); }
};

struct TileContent {
  std::vector<Item> items;
  std::vector<MvtFeature> countryLabels, places;
};

// Each tile's share of the zoom's geometry, cut from its parent's share so
// that a continent is cut once per level rather than once per tile.
void subdivide(int z, int depth, std::uint32_t x, std::uint32_t y, std::vector<Item> items,
               std::map<TileKey, TileContent>& tiles) {
  if (depth == z) {
    tiles[{z, x, y}].items = std::move(items);
    return;
  }
  const double size = std::ldexp(double(kExtent), z - depth - 1);
  std::array<Box, 4> boxes;
  for (int c = 0; c < 4; ++c) {
    const double cx = 2 * x + (c & 1), cy = 2 * y + (c >> 1);
    boxes[c] = {cx * size - kBuffer, cy * size - kBuffer, (cx + 1) * size + kBuffer, (cy + 1) * size + kBuffer};
  }
  std::array<std::vector<Item>, 4> children;
  for (Item& item : items) {
    std::array<Item, 4> shares;
    for (Path& part : item.parts) {
      const Bounds bounds(part);
      int uses = 0;
      for (const Box& box : boxes) uses += bounds.meets(box);
      for (int c = 0; c < 4; ++c) {
        if (bounds.meets(boxes[c])) addClipped(part, bounds, item.polygon, uses == 1, boxes[c], shares[c].parts);
      }
    }
    for (int c = 0; c < 4; ++c) {
      if (shares[c].parts.empty()) continue;
      shares[c].layer = item.layer, shares[c].key = item.key, shares[c].polygon = item.polygon;
      children[c].push_back(std::move(shares[c]));
    }
  }
  items = {};
  for (int c = 0; c < 4; ++c) {
    if (!children[c].empty()) subdivide(z, depth + 1, 2 * x + (c & 1), 2 * y + (c >> 1), std::move(children[c]), tiles);
  }
}

std::vector<MvtPoint> toTile(const Path& r, double ox, double oy, bool closed) {
  std::vector<MvtPoint> out;
  out.reserve(r.size());
  for (const XY& p : r) {
    const MvtPoint q{static_cast<std::int32_t>(std::lround(p.x - ox)), static_cast<std::int32_t>(std::lround(p.y - oy))};
    if (out.empty() || !(out.back() == q)) out.push_back(q);
  }
  if (closed && out.size() > 1 && out.front() == out.back()) out.pop_back();
  return out;
}

double tileArea(const std::vector<MvtPoint>& r) {
  double a = 0;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += double(r[j].x) * r[i].y - double(r[i].x) * r[j].y;
  return a / 2;
}

// A point feature in the tile that holds it (no buffer: a label is drawn once).
void addPoint(std::map<TileKey, TileContent>& tiles, int z, XY world, std::vector<std::pair<std::string, map::MvtValue>> props,
              std::vector<MvtFeature> TileContent::*list) {
  const double scale = std::ldexp(double(kExtent), z);
  const double px = world.x * scale, py = world.y * scale;
  const double n = std::ldexp(1.0, z);
  const auto tx = static_cast<std::uint32_t>(std::clamp(std::floor(px / kExtent), 0.0, n - 1));
  const auto ty = static_cast<std::uint32_t>(std::clamp(std::floor(py / kExtent), 0.0, n - 1));
  MvtFeature f{0, MvtGeomType::point, {toTile({{px, py}}, tx * double(kExtent), ty * double(kExtent), false)}, std::move(props)};
  (tiles[{z, tx, ty}].*list).push_back(std::move(f));
}

std::string encodeTile(const TileKey& key, TileContent& content) {
  const double ox = key.x * double(kExtent), oy = key.y * double(kExtent);
  MvtLayer earth{"earth", kExtent, {}}, lakes{"lakes", kExtent, {}}, rivers{"rivers", kExtent, {}},
      boundaries{"boundaries", kExtent, {}};
  std::map<std::int64_t, MvtFeature> riverByRank, boundaryByLevel;
  MvtFeature land{0, MvtGeomType::polygon, {}, {}}, water{0, MvtGeomType::polygon, {}, {}};
  for (const Item& item : content.items) {
    for (const Path& part : item.parts) {
      auto points = toTile(part, ox, oy, item.polygon);
      if (item.polygon) {
        // Rounding may fold a thin sliver flat or turn it over: drop it.
        const double area = tileArea(points);
        if (points.size() < 3 || area == 0 || (area > 0) != (signedArea(part) > 0)) continue;
        (item.layer == Layer::earth ? land : water).parts.push_back(std::move(points));
      } else if (points.size() >= 2) {
        auto& byKey = item.layer == Layer::rivers ? riverByRank : boundaryByLevel;
        auto [it, fresh] = byKey.try_emplace(item.key, MvtFeature{0, MvtGeomType::line, {}, {}});
        if (fresh) it->second.properties = {{item.layer == Layer::rivers ? "rank" : "admin_level", item.key}};
        it->second.parts.push_back(std::move(points));
      }
    }
  }
  if (!land.parts.empty()) earth.features.push_back(std::move(land));
  if (!water.parts.empty()) lakes.features.push_back(std::move(water));
  for (auto& [rank, f] : riverByRank) rivers.features.push_back(std::move(f));
  for (auto& [level, f] : boundaryByLevel) boundaries.features.push_back(std::move(f));
  std::vector<MvtLayer> layers;
  for (MvtLayer* l : {&earth, &lakes, &rivers, &boundaries}) {
    if (!l->features.empty()) layers.push_back(std::move(*l));
  }
  if (!content.countryLabels.empty()) layers.push_back({"country_labels", kExtent, std::move(content.countryLabels)});
  if (!content.places.empty()) layers.push_back({"places", kExtent, std::move(content.places)});
  return layers.empty() ? std::string() : map::encodeMvt(layers);
}

// Whether points lie inside the land's shorelines: a ray cast eastwards
// crosses them an odd number of times. The shorelines' edges are sorted into
// bands of latitude, so a point meets only the few edges of its band.
class LandTest {
public:
  explicit LandTest(const std::vector<Shore>& shores) : bands_(kBands) {
    for (const Shore& shore : shores) {
      if (shore.level != 1) continue;
      for (const Path& ring : shore.rings) {
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
          const XY a = ring[j], b = ring[i];
          if (a.y == b.y) continue;
          const int from = band(std::min(a.y, b.y)), to = band(std::max(a.y, b.y));
          for (int k = from; k <= to; ++k) bands_[k].push_back({a, b});
        }
      }
    }
  }
  bool contains(XY p) const {
    bool inside = false;
    for (const auto& [a, b] : bands_[band(p.y)]) {
      if ((a.y <= p.y) != (b.y <= p.y) && p.x < a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x)) inside = !inside;
    }
    return inside;
  }

private:
  static constexpr int kBands = 4096;
  static int band(double y) { return std::clamp(static_cast<int>(y * kBands), 0, kBands - 1); }
  std::vector<std::vector<std::pair<XY, XY>>> bands_;
};

} // namespace

std::vector<Lineament> overLand(const std::vector<Lineament>& lines, const std::vector<Shore>& shores) {
  const LandTest land(shores);
  std::vector<Lineament> out;
  for (const Lineament& line : lines) {
    // Runs of the line whose stretches have their middle on land.
    Lineament run{line.level, {}};
    for (std::size_t i = 1; i < line.points.size(); ++i) {
      const XY a = line.points[i - 1], b = line.points[i];
      if (land.contains({(a.x + b.x) / 2, (a.y + b.y) / 2})) {
        if (run.points.empty()) run.points.push_back(a);
        run.points.push_back(b);
      } else if (!run.points.empty()) {
        out.push_back(std::move(run));
        run = {line.level, {}};
      }
    }
    if (!run.points.empty()) out.push_back(std::move(run));
  }
  return out;
}

std::vector<int> placeRanks(const std::vector<Place>& places) {
  std::vector<std::size_t> order(places.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Place &p = places[a], &q = places[b];
    return std::tie(q.population, p.name, p.at.x, p.at.y) < std::tie(p.population, q.name, q.at.x, q.at.y);
  });
  std::vector<int> rank(places.size(), -1);
  for (int z = 0; z <= kMaxPlaceRank; ++z) {
    const double scale = std::ldexp(256.0, z);
    const std::uint32_t minPopulation = z < int(kPlaceMinPopulation.size()) ? kPlaceMinPopulation[z] : 0;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> cells;
    auto cellOf = [&](std::int64_t cx, std::int64_t cy) { return cy * (std::int64_t(1) << 32) + cx; };
    auto cellX = [&](const Place& p) { return static_cast<std::int64_t>(std::floor(p.at.x * scale / kPlaceBoxW)); };
    auto cellY = [&](const Place& p) { return static_cast<std::int64_t>(std::floor(p.at.y * scale / kPlaceBoxH)); };
    auto clear = [&](const Place& p) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          auto it = cells.find(cellOf(cellX(p) + dx, cellY(p) + dy));
          if (it == cells.end()) continue;
          for (std::size_t other : it->second) {
            if (std::abs(places[other].at.x - p.at.x) * scale < kPlaceBoxW &&
                std::abs(places[other].at.y - p.at.y) * scale < kPlaceBoxH) {
              return false;
            }
          }
        }
      }
      return true;
    };
    for (std::size_t i : order) {
      if (rank[i] >= 0) cells[cellOf(cellX(places[i]), cellY(places[i]))].push_back(i);
    }
    for (std::size_t i : order) {
      if (rank[i] >= 0 || places[i].population < minPopulation || !clear(places[i])) continue;
      rank[i] = z;
      cells[cellOf(cellX(places[i]), cellY(places[i]))].push_back(i);
    }
  }
  return rank;
}

std::vector<std::pair<std::uint64_t, std::string>> buildTiles(const Sources& sources, int maxZoom) {
  std::map<TileKey, TileContent> tiles;
  const std::vector<int> ranks = placeRanks(sources.places);
  for (int z = 0; z <= maxZoom; ++z) {
    const double world = std::ldexp(double(kExtent), z);
    std::vector<Item> items = itemsAt(sources, z, z == maxZoom);
    const Box box{-kBuffer, -kBuffer, world + kBuffer, world + kBuffer};
    for (Item& item : items) {
      std::vector<Path> inside;
      for (Path& part : item.parts) addClipped(part, Bounds(part), item.polygon, true, box, inside);
      item.parts = std::move(inside);
    }
    subdivide(z, 0, 0, 0, std::move(items), tiles);
    for (const CountryLabel& c : sources.countries) {
      if (c.width * std::ldexp(256.0, z) >= kCountryLabelMinPx || z == maxZoom) {
        addPoint(tiles, z, c.at, {{"name", c.name}}, &TileContent::countryLabels);
      }
    }
    for (std::size_t i = 0; i < sources.places.size(); ++i) {
      if (ranks[i] < 0 || (ranks[i] > z && z < maxZoom)) continue;
      addPoint(tiles, z, sources.places[i].at, {{"name", sources.places[i].name}, {"rank", std::int64_t(ranks[i])}},
               &TileContent::places);
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> encoded;
  map::GzipWriter gzip;
  for (auto& [key, content] : tiles) {
    const std::string mvt = encodeTile(key, content);
    if (!mvt.empty()) encoded.emplace_back(*map::tileId(key.z, key.x, key.y), gzip.compress(mvt));
  }
  return encoded;
}

} // namespace quarn::basemap
