#pragma once
// The basemap's sources, read into Web Mercator world units (0..1, y down):
// shorelines, lakes, rivers and borders from the binned netCDF files of the
// shoreline and World Data Bank II sets, towns from the GeoNames cities the
// geonames library ships, and country names from a shapefile.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/map/logic/clip.hpp"

namespace quarn::basemap {

using map::Path;
using map::XY;

// One closed shoreline polygon. Levels: 1 land, 2 lake, 3 island in a lake,
// 4 pond on such an island. A polygon across the date line comes as several
// rings, one per side.
struct Shore {
  int level = 1;
  std::int32_t id = 0;
  std::int32_t parent = -1; // the polygon it lies in; -1 for land
  std::vector<Path> rings;
};

// A polyline of a river or border set, at the set's own level.
struct Lineament {
  int level = 0;
  Path points;
};

struct Place {
  std::string name;
  XY at;
  std::uint32_t population = 0;
};

struct CountryLabel {
  std::string name;
  XY at;          // the centre of the largest part's bounding box
  double width;   // of the whole country, in world units
};

// Throw std::runtime_error when a file is missing or not of the expected form.
std::vector<Shore> readShores(const std::string& path);
std::vector<Lineament> readLineaments(const std::string& path);
std::vector<Place> readPlaces();
std::vector<CountryLabel> readCountryLabels(const std::string& shapefileBase);

// A DBF text field in the shapefile's code page (its .cpg), as UTF-8.
// Bytes the code page cannot hold become U+FFFD, never invalid UTF-8.
std::string toUtf8(const std::string& bytes, const std::string& codePage);

double signedArea(const Path& ring);

} // namespace quarn::basemap
