#include "tools/basemap/geodata.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>

#include <geonames.h>
#include <glib.h>
#include <netcdf.h>
#include <shapefil.h>

#include "lib/map/logic/camera.hpp"

namespace quarn::basemap {

namespace {

XY toWorld(double lon, double lat) {
  const map::WorldPoint w = map::project(map::LatLon{lat, lon});
  return {w.x, w.y};
}

// A netCDF file open for reading, its variables read whole.
class NcFile {
public:
  explicit NcFile(const std::string& path) : path_(path) {
    if (nc_open(path.c_str(), NC_NOWRITE, &id_) != NC_NOERR) throw std::runtime_error("cannot open " + path);
  }
  ~NcFile() { nc_close(id_); }
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;

  bool has(const char* name) const {
    int var = 0;
    return nc_inq_varid(id_, name, &var) == NC_NOERR;
  }
  std::vector<int> ints(const char* name) const { return read<int>(name, nc_get_var_int); }
  std::vector<short> shorts(const char* name) const { return read<short>(name, nc_get_var_short); }
  std::vector<signed char> bytes(const char* name) const { return read<signed char>(name, nc_get_var_schar); }
  int scalar(const char* name) const {
    const auto v = ints(name);
    if (v.size() != 1) throw std::runtime_error(path_ + ": " + name + " is not a scalar");
    return v[0];
  }

private:
  template <typename T, typename Get>
  std::vector<T> read(const char* name, Get get) const {
    int var = 0, dims = 0;
    if (nc_inq_varid(id_, name, &var) != NC_NOERR || nc_inq_varndims(id_, var, &dims) != NC_NOERR || dims != 1) {
      throw std::runtime_error(path_ + ": no one-dimensional variable " + name);
    }
    int dim = 0;
    std::size_t length = 0;
    nc_inq_vardimid(id_, var, &dim);
    nc_inq_dimlen(id_, dim, &length);
    std::vector<T> out(length);
    if (length > 0 && get(id_, var, out.data()) != NC_NOERR) throw std::runtime_error(path_ + ": cannot read " + name);
    return out;
  }

  std::string path_;
  int id_ = -1;
};

// The binned layout shared by the shoreline, river and border files: the
// world cut into square bins, each holding the pieces of line that cross it,
// with points as 16-bit fractions of the bin's side from its south-west
// corner. Bins are numbered row by row from the north-west.
struct Bins {
  int binsPerRow = 0, rows = 0;
  double binDegrees = 0;
  std::vector<int> firstSegment;
  std::vector<short> segmentCount;
  std::vector<int> firstPoint;
  std::vector<short> dx, dy;

  explicit Bins(const NcFile& nc) {
    binDegrees = nc.scalar("Bin_size_in_minutes") / 60.0;
    binsPerRow = nc.scalar("N_bins_in_360_longitude_range");
    rows = nc.scalar("N_bins_in_180_degree_latitude_range");
    firstSegment = nc.ints("Id_of_first_segment_in_a_bin");
    segmentCount = nc.shorts("N_segments_in_a_bin");
    firstPoint = nc.ints("Id_of_first_point_in_a_segment");
    dx = nc.shorts("Relative_longitude_from_SW_corner_of_bin");
    dy = nc.shorts("Relative_latitude_from_SW_corner_of_bin");
    if (binsPerRow <= 0 || rows <= 0 || binDegrees <= 0 ||
        firstSegment.size() != static_cast<std::size_t>(binsPerRow) * rows || segmentCount.size() != firstSegment.size() ||
        dx.size() != dy.size()) {
      throw std::runtime_error("unexpected bin layout");
    }
  }
  int column(int bin) const { return bin % binsPerRow; }
  int rowFromSouth(int bin) const { return rows - 1 - bin / binsPerRow; }

  // The points' whole-file coordinates in 1/65535 of a bin, exact so that a
  // piece leaving one bin and the piece entering the next share their point.
  struct Fixed {
    std::int64_t x, y;
    bool operator<(const Fixed& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
    bool operator==(const Fixed&) const = default;
  };
  Fixed fixedAt(int bin, std::size_t point) const {
    const std::int64_t width = std::int64_t(binsPerRow) * 65535;
    const std::int64_t x = std::int64_t(column(bin)) * 65535 + static_cast<std::uint16_t>(dx.at(point));
    return {x % width, std::int64_t(rowFromSouth(bin)) * 65535 + static_cast<std::uint16_t>(dy.at(point))};
  }
  double lonOf(const Fixed& f) const { return double(f.x) / 65535 * binDegrees; }
  double latOf(const Fixed& f) const { return -90 + double(f.y) / 65535 * binDegrees; }
  // A point of a piece that lies in one bin, in world units: bins from 180°
  // on are the western hemisphere, and a bin's east edge stays its own rather
  // than becoming the west edge of the world's first bin.
  XY worldAt(int bin, std::size_t point) const {
    double lon = (column(bin) + static_cast<std::uint16_t>(dx.at(point)) / 65535.0) * binDegrees;
    if (column(bin) * binDegrees >= 180) lon -= 360;
    return toWorld(lon, -90 + (rowFromSouth(bin) + static_cast<std::uint16_t>(dy.at(point)) / 65535.0) * binDegrees);
  }

  template <typename Each>
  void forEachSegment(Each each) const {
    for (int bin = 0; bin < static_cast<int>(firstSegment.size()); ++bin) {
      for (int s = firstSegment[bin]; s < firstSegment[bin] + segmentCount[bin]; ++s) each(bin, s);
    }
  }
};

// A ring in longitudes without jumps at the date line, projected; pieces
// beyond either edge of the world are cut off and moved back into it.
std::vector<Path> worldRings(const std::vector<std::pair<double, double>>& lonLat) {
  std::vector<Path> out;
  if (lonLat.size() < 3) return out;
  Path ring;
  ring.reserve(lonLat.size() + 2);
  double lon = lonLat[0].first > 180 ? lonLat[0].first - 360 : lonLat[0].first;
  double previous = lonLat[0].first;
  double minX = 1, maxX = 0;
  for (const auto& [l, lat] : lonLat) {
    double step = l - previous;
    if (step > 180) step -= 360;
    if (step < -180) step += 360;
    lon += step;
    previous = l;
    ring.push_back(toWorld(lon, lat));
  }
  // A ring that goes once round the world (Antarctica) encloses the pole:
  // close it along the map's bottom (or top) edge, after coming back to its
  // first point a world further on, so that the two ends meet edge to edge.
  const XY first = ring.front(), last = ring.back();
  if (std::abs(last.x - first.x) > 0.5) {
    const double poleY = first.y > 0.5 ? 1.0 : 0.0;
    const double round = last.x > first.x ? 1.0 : -1.0;
    ring.push_back({first.x + round, first.y});
    ring.push_back({first.x + round, poleY});
    ring.push_back({first.x, poleY});
  }
  for (const XY& p : ring) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
  const map::Box world{0, -1, 1, 2};
  for (int shift = -1; shift <= 1; ++shift) {
    if (maxX + shift <= 0 || minX + shift >= 1) continue;
    Path moved = ring;
    for (XY& p : moved) p.x += shift;
    Path piece = (minX + shift >= 0 && maxX + shift <= 1) ? std::move(moved) : map::clipPolygon(moved, world);
    if (piece.size() >= 3 && std::abs(signedArea(piece)) > 0) out.push_back(std::move(piece));
  }
  return out;
}

std::string codePageName(const char* declared) {
  std::string page = declared ? declared : "";
  while (!page.empty() && std::isspace(static_cast<unsigned char>(page.back()))) page.pop_back();
  // A bare number in a .cpg is a Windows code page; "LDID/87" and "LDID/3"
  // are the DBF header's way of saying the same ANSI page.
  if (!page.empty() && std::all_of(page.begin(), page.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "CP" + page;
  }
  if (page == "LDID/87" || page == "LDID/3") return "CP1252";
  if (page.rfind("LDID/", 0) == 0) return {};
  return page;
}

} // namespace

double signedArea(const Path& r) {
  double a = 0;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) a += r[j].x * r[i].y - r[i].x * r[j].y;
  return a / 2;
}

std::string toUtf8(const std::string& bytes, const std::string& codePage) {
  std::string out;
  const bool utf8 = codePage.empty() || g_ascii_strcasecmp(codePage.c_str(), "UTF-8") == 0 ||
                    g_ascii_strcasecmp(codePage.c_str(), "UTF8") == 0;
  if (!utf8) {
    gsize written = 0;
    if (gchar* converted =
            g_convert_with_fallback(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", codePage.c_str(),
                                    "\xEF\xBF\xBD", nullptr, &written, nullptr)) {
      out.assign(converted, written);
      g_free(converted);
      return out;
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  out = valid;
  g_free(valid);
  return out;
}

std::vector<Shore> readShores(const std::string& path) {
  const NcFile nc(path);
  const Bins bins(nc);
  const auto info = nc.ints("Embedded_npts_levels_exit_entry_for_a_segment");
  const auto polygonOf = nc.ints("Id_of_GSHHS_ID");
  const auto parents = nc.ints("Id_of_parent_polygons");
  if (info.size() != polygonOf.size() || info.size() != bins.firstPoint.size()) {
    throw std::runtime_error(path + ": segment arrays disagree");
  }
  // Each word packs the point count, the level, and the sides of the bin
  // where the piece leaves and enters it (4: a polygon wholly in the bin).
  auto points = [&](int s) { return info[s] >> 9; };
  auto level = [&](int s) { return (info[s] >> 6) & 7; };
  auto entry = [&](int s) { return info[s] & 7; };

  std::map<std::int32_t, Shore> shores;
  auto shoreOf = [&](int s) -> Shore& {
    Shore& shore = shores[polygonOf[s]];
    shore.id = polygonOf[s];
    shore.level = level(s);
    const auto id = static_cast<std::size_t>(polygonOf[s]);
    shore.parent = id < parents.size() ? parents[id] : -1;
    return shore;
  };
  auto appendPoints = [&](int bin, int s, std::vector<std::pair<double, double>>& out, bool skipFirst) {
    const auto first = static_cast<std::size_t>(bins.firstPoint[s]);
    for (int i = skipFirst ? 1 : 0; i < points(s); ++i) {
      const auto f = bins.fixedAt(bin, first + i);
      out.emplace_back(bins.lonOf(f), bins.latOf(f));
    }
  };

  // Pieces of polygons that cross bins are joined again: the piece that
  // leaves a bin at a point is followed by the one of the same polygon that
  // enters the next bin there.
  struct Open {
    int bin, segment;
    Bins::Fixed start, end;
  };
  std::map<std::int32_t, std::vector<Open>> open;
  bins.forEachSegment([&](int bin, int s) {
    // Level 6 is the Antarctic grounding line, an alternative to the ice
    // front that the map does not draw.
    if (level(s) < 1 || level(s) > 4 || points(s) < 2) return;
    const auto first = static_cast<std::size_t>(bins.firstPoint[s]);
    if (entry(s) == 4) {
      std::vector<std::pair<double, double>> ring;
      appendPoints(bin, s, ring, false);
      if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
      for (auto& r : worldRings(ring)) shoreOf(s).rings.push_back(std::move(r));
      return;
    }
    open[polygonOf[s]].push_back({bin, s, bins.fixedAt(bin, first), bins.fixedAt(bin, first + points(s) - 1)});
  });
  for (auto& [id, pieces] : open) {
    std::multimap<Bins::Fixed, std::size_t> byStart;
    for (std::size_t i = 0; i < pieces.size(); ++i) byStart.emplace(pieces[i].start, i);
    std::vector<char> used(pieces.size(), 0);
    for (std::size_t begin = 0; begin < pieces.size(); ++begin) {
      if (used[begin]) continue;
      std::vector<std::pair<double, double>> ring;
      for (std::size_t at = begin;;) {
        used[at] = 1;
        appendPoints(pieces[at].bin, pieces[at].segment, ring, !ring.empty());
        std::optional<std::size_t> next;
        auto [lo, hi] = byStart.equal_range(pieces[at].end);
        for (auto it = lo; it != hi; ++it) {
          if (!used[it->second] && pieces[it->second].bin != pieces[at].bin) next = it->second;
          if (next) break;
        }
        if (!next) break;
        at = *next;
      }
      if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
      for (auto& r : worldRings(ring)) shoreOf(pieces[begin].segment).rings.push_back(std::move(r));
    }
  }
  std::vector<Shore> out;
  for (auto& [id, shore] : shores) {
    if (!shore.rings.empty()) out.push_back(std::move(shore));
  }
  return out;
}

std::vector<Lineament> readLineaments(const std::string& path) {
  const NcFile nc(path);
  const Bins bins(nc);
  const auto counts = nc.shorts("N_points_for_a_segment");
  const auto levels = nc.shorts("Hierarchial_level_of_a_segment");
  if (counts.size() != bins.firstPoint.size() || levels.size() != counts.size()) {
    throw std::runtime_error(path + ": segment arrays disagree");
  }
  std::vector<Lineament> out;
  bins.forEachSegment([&](int bin, int s) {
    if (counts[s] < 2) return;
    Lineament line{levels[s], {}};
    for (int i = 0; i < counts[s]; ++i) line.points.push_back(bins.worldAt(bin, static_cast<std::size_t>(bins.firstPoint[s]) + i));
    out.push_back(std::move(line));
  });
  return out;
}

std::vector<Place> readPlaces() {
  std::vector<Place> out;
  const int n = geonames_get_n_cities();
  for (int i = 0; i < n; ++i) {
    GeonamesCity* city = geonames_get_city(i);
    if (!city) continue;
    const char* name = geonames_city_get_name(city);
    if (name && *name) {
      out.push_back({toUtf8(name, "UTF-8"),
                     toWorld(geonames_city_get_longitude(city), geonames_city_get_latitude(city)),
                     geonames_city_get_population(city)});
    }
    geonames_city_free(city);
  }
  return out;
}

std::vector<CountryLabel> readCountryLabels(const std::string& base) {
  SHPHandle shp = SHPOpen(base.c_str(), "rb");
  DBFHandle dbf = DBFOpen(base.c_str(), "rb");
  if (!shp || !dbf) {
    if (shp) SHPClose(shp);
    if (dbf) DBFClose(dbf);
    throw std::runtime_error("cannot open " + base);
  }
  const std::string codePage = codePageName(DBFGetCodePage(dbf));
  const int nameField = DBFGetFieldIndex(dbf, "name");
  int count = 0, type = 0;
  SHPGetInfo(shp, &count, &type, nullptr, nullptr);
  std::vector<CountryLabel> out;
  for (int i = 0; i < count && nameField >= 0; ++i) {
    SHPObject* o = SHPReadObject(shp, i);
    if (!o) continue;
    const char* raw = DBFReadStringAttribute(dbf, i, nameField);
    CountryLabel label{toUtf8(raw ? raw : "", codePage), {}, 0};
    double bestArea = -1, minX = 1, maxX = 0;
    for (int part = 0; part < o->nParts; ++part) {
      const int from = o->panPartStart[part];
      const int to = part + 1 < o->nParts ? o->panPartStart[part + 1] : o->nVertices;
      Path ring;
      for (int v = from; v < to; ++v) ring.push_back(toWorld(o->padfX[v], o->padfY[v]));
      if (ring.size() < 4) continue;
      double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
      for (const XY& p : ring) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      minX = std::min(minX, x0), maxX = std::max(maxX, x1);
      const double area = std::abs(signedArea(ring));
      if (area > bestArea) bestArea = area, label.at = {(x0 + x1) / 2, (y0 + y1) / 2};
    }
    SHPDestroyObject(o);
    label.width = maxX - minX;
    if (bestArea > 0 && !label.name.empty()) out.push_back(std::move(label));
  }
  SHPClose(shp);
  DBFClose(dbf);
  return out;
}

} // namespace quarn::basemap
