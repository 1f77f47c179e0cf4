// Builds the offline world basemap: country shapes and populated places from
// shapefiles, projected to Web Mercator, simplified per zoom, clipped per
// tile and written as gzip-compressed vector tiles in one tile archive.
// The output is deterministic: the same input gives the same bytes.
//
//   quarn_basemap_tool --countries DIR/naturalearth_lowres
//       --places DIR/naturalearth_cities --out world_z7.pmtiles [--max-zoom 7]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <shapefil.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/logic/clip.hpp"
#include "lib/map/logic/gzip.hpp"
#include "lib/map/logic/mvt.hpp"
#include "lib/map/logic/pmtiles.hpp"
#include "lib/map/logic/tile_id.hpp"

namespace {

using namespace quarn::map;

constexpr int kExtent = 4096;
constexpr double kBuffer = 64;     // tile units around each tile
constexpr double kTolerance = 6;   // simplification, tile units at each zoom
constexpr double kLabelMinPx = 60; // a country is labelled once about this wide (256 px tiles)

// Web Mercator, 0..1, y down.
using P = XY;
using Ring = Path;

P toWorld(double lon, double lat) {
  const WorldPoint w = project(LatLon{lat, lon});
  return {w.x, w.y};
}

struct Country {
  std::string name;
  std::vector<Ring> rings;
  P labelAt{};
  double minX = 1, minY = 1, maxX = 0, maxY = 0;
};

struct Place {
  std::string name;
  P at;
};

std::string dbfText(DBFHandle dbf, int record, const char* field) {
  const int index = DBFGetFieldIndex(dbf, field);
  if (index < 0) return {};
  const char* s = DBFReadStringAttribute(dbf, record, index);
  return s ? std::string(s) : std::string();
}

double signedArea(const Ring& r) {
  double a = 0;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += r[j].x * r[i].y - r[i].x * r[j].y;
  return a / 2;
}

std::vector<Country> readCountries(const std::string& base) {
  SHPHandle shp = SHPOpen(base.c_str(), "rb");
  DBFHandle dbf = DBFOpen(base.c_str(), "rb");
  if (!shp || !dbf) throw std::runtime_error("cannot open " + base);
  int count = 0, type = 0;
  SHPGetInfo(shp, &count, &type, nullptr, nullptr);
  std::vector<Country> out;
  for (int i = 0; i < count; ++i) {
    SHPObject* o = SHPReadObject(shp, i);
    if (!o) continue;
    Country c;
    c.name = dbfText(dbf, i, "name");
    double bestArea = -1;
    for (int part = 0; part < o->nParts; ++part) {
      const int from = o->panPartStart[part];
      const int to = part + 1 < o->nParts ? o->panPartStart[part + 1] : o->nVertices;
      Ring ring;
      for (int v = from; v < to; ++v) ring.push_back(toWorld(o->padfX[v], o->padfY[v]));
      if (ring.size() < 4) continue;
      for (const P& p : ring) {
        c.minX = std::min(c.minX, p.x);
        c.minY = std::min(c.minY, p.y);
        c.maxX = std::max(c.maxX, p.x);
        c.maxY = std::max(c.maxY, p.y);
      }
      // The label stands at the centre of the largest part's bounding box.
      const double area = std::abs(signedArea(ring));
      if (area > bestArea) {
        bestArea = area;
        double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
        for (const P& p : ring) {
          x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        c.labelAt = {(x0 + x1) / 2, (y0 + y1) / 2};
      }
      c.rings.push_back(std::move(ring));
    }
    SHPDestroyObject(o);
    if (!c.rings.empty()) out.push_back(std::move(c));
  }
  SHPClose(shp);
  DBFClose(dbf);
  return out;
}

std::vector<Place> readPlaces(const std::string& base) {
  SHPHandle shp = SHPOpen(base.c_str(), "rb");
  DBFHandle dbf = DBFOpen(base.c_str(), "rb");
  if (!shp || !dbf) throw std::runtime_error("cannot open " + base);
  int count = 0, type = 0;
  SHPGetInfo(shp, &count, &type, nullptr, nullptr);
  std::vector<Place> out;
  for (int i = 0; i < count; ++i) {
    SHPObject* o = SHPReadObject(shp, i);
    if (!o) continue;
    if (o->nVertices > 0) out.push_back({dbfText(dbf, i, "name"), toWorld(o->padfX[0], o->padfY[0])});
    SHPDestroyObject(o);
  }
  SHPClose(shp);
  DBFClose(dbf);
  return out;
}

// Douglas-Peucker on a closed ring, in the units of the points.
void simplifyRange(const Ring& r, std::size_t a, std::size_t b, double tol2, std::vector<char>& keep) {
  if (b <= a + 1) return;
  const double dx = r[b].x - r[a].x, dy = r[b].y - r[a].y;
  const double len2 = dx * dx + dy * dy;
  double worst = -1;
  std::size_t at = a;
  for (std::size_t i = a + 1; i < b; ++i) {
    double d2;
    if (len2 == 0) {
      d2 = (r[i].x - r[a].x) * (r[i].x - r[a].x) + (r[i].y - r[a].y) * (r[i].y - r[a].y);
    } else {
      const double cross = dx * (r[i].y - r[a].y) - dy * (r[i].x - r[a].x);
      d2 = cross * cross / len2;
    }
    if (d2 > worst) worst = d2, at = i;
  }
  if (worst > tol2) {
    keep[at] = 1;
    simplifyRange(r, a, at, tol2, keep);
    simplifyRange(r, at, b, tol2, keep);
  }
}

Ring simplify(const Ring& r, double tol) {
  if (r.size() < 5) return r;
  std::vector<char> keep(r.size(), 0);
  keep.front() = keep.back() = 1;
  const std::size_t mid = r.size() / 2;
  keep[mid] = 1;
  simplifyRange(r, 0, mid, tol * tol, keep);
  simplifyRange(r, mid, r.size() - 1, tol * tol, keep);
  Ring out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (keep[i]) out.push_back(r[i]);
  }
  return out;
}

std::vector<MvtPoint> toTile(const Ring& r, double ox, double oy, bool closed) {
  std::vector<MvtPoint> out;
  for (const P& p : r) {
    const MvtPoint q{static_cast<std::int32_t>(std::lround(p.x - ox)), static_cast<std::int32_t>(std::lround(p.y - oy))};
    if (out.empty() || !(out.back() == q)) out.push_back(q);
  }
  if (closed && out.size() > 1 && out.front() == out.back()) out.pop_back();
  return out;
}

struct TileKey {
  int z;
  std::uint32_t x, y;
  bool operator<(const TileKey& o) const { return std::tie(z, x, y) < std::tie(o.z, o.x, o.y); }
};

struct TileLayers {
  MvtLayer earth{"earth", kExtent, {}}, boundaries{"boundaries", kExtent, {}}, places{"places", kExtent, {}},
      labels{"country_labels", kExtent, {}};
};

void tileRange(double minX, double minY, double maxX, double maxY, double scale, int z, std::uint32_t& tx0,
               std::uint32_t& ty0, std::uint32_t& tx1, std::uint32_t& ty1) {
  const double n = std::ldexp(1.0, z);
  auto clampTile = [&](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::floor(v), 0.0, n - 1));
  };
  tx0 = clampTile((minX * scale - kBuffer) / kExtent);
  ty0 = clampTile((minY * scale - kBuffer) / kExtent);
  tx1 = clampTile((maxX * scale + kBuffer) / kExtent);
  ty1 = clampTile((maxY * scale + kBuffer) / kExtent);
}

} // namespace

int main(int argc, char** argv) {
  std::string countriesPath, placesPath, outPath;
  int maxZoom = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--countries") countriesPath = argv[i + 1];
    else if (flag == "--places") placesPath = argv[i + 1];
    else if (flag == "--out") outPath = argv[i + 1];
    else if (flag == "--max-zoom") maxZoom = std::atoi(argv[i + 1]);
  }
  if (countriesPath.empty() || placesPath.empty() || outPath.empty() || maxZoom < 0 || maxZoom > 14) {
    std::cerr << "usage: quarn_basemap_tool --countries BASE --places BASE --out FILE [--max-zoom 0..14]\n";
    return 2;
  }
  try {
    const auto countries = readCountries(countriesPath);
    const auto places = readPlaces(placesPath);
    std::map<TileKey, TileLayers> tiles;

    for (int z = 0; z <= maxZoom; ++z) {
      const double scale = std::ldexp(static_cast<double>(kExtent), z); // world width in tile units
      for (const Country& c : countries) {
        std::vector<Ring> rings;
        for (const Ring& r : c.rings) {
          Ring scaled;
          for (const P& p : r) scaled.push_back({p.x * scale, p.y * scale});
          Ring s = simplify(scaled, kTolerance);
          if (s.size() >= 4 && std::abs(signedArea(s)) >= kTolerance * kTolerance) rings.push_back(std::move(s));
        }
        if (rings.empty()) continue;
        std::uint32_t tx0, ty0, tx1, ty1;
        tileRange(c.minX, c.minY, c.maxX, c.maxY, scale, z, tx0, ty0, tx1, ty1);
        const bool labelled = (c.maxX - c.minX) * 256 * std::ldexp(1.0, z) >= kLabelMinPx && !c.name.empty();
        for (std::uint32_t ty = ty0; ty <= ty1; ++ty) {
          for (std::uint32_t tx = tx0; tx <= tx1; ++tx) {
            const double ox = tx * static_cast<double>(kExtent), oy = ty * static_cast<double>(kExtent);
            MvtFeature land{0, MvtGeomType::polygon, {}, {}};
            MvtFeature outline{0, MvtGeomType::line, {}, {}};
            for (const Ring& r : rings) {
              const Box box{ox - kBuffer, oy - kBuffer, ox + kExtent + kBuffer, oy + kExtent + kBuffer};
              Ring clipped = clipPolygon(r, box);
              auto ring = toTile(clipped, ox, oy, true);
              if (ring.size() >= 3) land.parts.push_back(std::move(ring));
              for (const Ring& piece : clipLine(r, box)) {
                auto line = toTile(piece, ox, oy, false);
                if (line.size() >= 2) outline.parts.push_back(std::move(line));
              }
            }
            if (land.parts.empty() && outline.parts.empty()) continue;
            TileLayers& t = tiles[{z, tx, ty}];
            if (!land.parts.empty()) t.earth.features.push_back(std::move(land));
            if (!outline.parts.empty()) t.boundaries.features.push_back(std::move(outline));
          }
        }
        if (labelled) {
          const double lx = c.labelAt.x * scale, ly = c.labelAt.y * scale;
          const auto tx = static_cast<std::uint32_t>(lx / kExtent), ty = static_cast<std::uint32_t>(ly / kExtent);
          MvtFeature label{0, MvtGeomType::point, {{toTile({{lx, ly}}, tx * double(kExtent), ty * double(kExtent), false)}},
                           {{"name", c.name}}};
          tiles[{z, tx, ty}].labels.features.push_back(std::move(label));
        }
      }
      if (z >= 2) {
        for (const Place& p : places) {
          if (p.name.empty()) continue;
          const double px = p.at.x * scale, py = p.at.y * scale;
          const auto tx = static_cast<std::uint32_t>(px / kExtent), ty = static_cast<std::uint32_t>(py / kExtent);
          MvtFeature place{0, MvtGeomType::point, {{toTile({{px, py}}, tx * double(kExtent), ty * double(kExtent), false)}},
                           {{"name", p.name}}};
          tiles[{z, tx, ty}].places.features.push_back(std::move(place));
        }
      }
    }

    std::vector<std::pair<std::uint64_t, std::string>> encoded;
    for (auto& [key, layers] : tiles) {
      const std::string mvt = encodeMvt({layers.earth, layers.boundaries, layers.labels, layers.places});
      if (mvt.empty()) continue;
      encoded.emplace_back(*tileId(key.z, key.x, key.y), gzipBytes(mvt));
    }
    PmtilesWriteOptions options;
    options.header.minZoom = 0;
    options.header.maxZoom = maxZoom;
    options.header.tileType = PmTileType::mvt;
    options.header.tileCompression = PmCompression::gzip;
    options.header.minLonE7 = -1800000000;
    options.header.maxLonE7 = 1800000000;
    options.header.minLatE7 = -850511000;
    options.header.maxLatE7 = 850511000;
    options.metadata =
        R"({"name":"Quarn world basemap","format":"pbf","attribution":"Natural Earth","vector_layers":[)"
        R"({"id":"earth","fields":{}},{"id":"boundaries","fields":{}},)"
        R"({"id":"country_labels","fields":{"name":"String"}},{"id":"places","fields":{"name":"String"}}]})";
    const std::string archive = writePmtiles(std::move(encoded), options);
    const std::string tmp = outPath + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(archive.data(), static_cast<std::streamsize>(archive.size()));
      if (!f) throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), outPath.c_str()) != 0) throw std::runtime_error("cannot replace " + outPath);
  } catch (const std::exception& e) {
    std::cerr << "quarn_basemap_tool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
