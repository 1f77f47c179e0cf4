// Builds the offline world basemap: land, lakes, rivers and borders from the
// binned shoreline and World Data Bank II files, towns from GeoNames and
// country names from a shapefile, projected to Web Mercator, simplified per
// zoom, clipped per tile and written as gzip-compressed vector tiles in one
// tile archive. The output is deterministic: the same input gives the same
// bytes.
//
//   quarn_basemap_tool --shores binned_GSHHS_i.nc --rivers binned_river_i.nc
//       --borders binned_border_i.nc --countries DIR/naturalearth_lowres
//       --out world_z7.pmtiles [--max-zoom 7]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "lib/map/logic/pmtiles.hpp"
#include "tools/basemap/tiler.hpp"

int main(int argc, char** argv) {
  using namespace quarn;
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const int maxZoom = args.count("--max-zoom") ? std::atoi(args["--max-zoom"].c_str()) : 7;
  bool usage = maxZoom < 0 || maxZoom > 14;
  for (const char* required : {"--shores", "--rivers", "--borders", "--countries", "--out"}) usage |= args[required].empty();
  if (usage) {
    std::cerr << "usage: quarn_basemap_tool --shores FILE --rivers FILE --borders FILE --countries BASE --out FILE"
                 " [--max-zoom 0..14]\n";
    return 2;
  }
  const std::string outPath = args["--out"];
  try {
    basemap::Sources sources;
    sources.shores = basemap::readShores(args["--shores"]);
    sources.rivers = basemap::readLineaments(args["--rivers"]);
    sources.borders = basemap::overLand(basemap::readLineaments(args["--borders"]), sources.shores);
    sources.places = basemap::readPlaces();
    sources.countries = basemap::readCountryLabels(args["--countries"]);

    map::PmtilesWriteOptions options;
    options.header.minZoom = 0;
    options.header.maxZoom = maxZoom;
    options.header.tileType = map::PmTileType::mvt;
    options.header.tileCompression = map::PmCompression::gzip;
    options.header.minLonE7 = -1800000000;
    options.header.maxLonE7 = 1800000000;
    options.header.minLatE7 = -850511000;
    options.header.maxLatE7 = 850511000;
    options.metadata =
        R"({"name":"Quarn world basemap","format":"pbf",)"
        R"("attribution":"GSHHG (LGPL-3.0), GeoNames (CC BY 4.0), Natural Earth","vector_layers":[)"
        R"({"id":"earth","fields":{}},{"id":"lakes","fields":{}},{"id":"rivers","fields":{"rank":"Number"}},)"
        R"({"id":"boundaries","fields":{"admin_level":"Number"}},{"id":"country_labels","fields":{"name":"String"}},)"
        R"({"id":"places","fields":{"name":"String","rank":"Number"}}]})";
    const std::string archive = map::writePmtiles(basemap::buildTiles(sources, maxZoom), options);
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
