#pragma once
// Cutting the sources into vector tiles: each zoom gets its own copy of the
// geometry, simplified to about half a pixel, small islands and lakes left
// out, and cut into tiles with a small buffer so that nothing drawn ends at
// a tile's edge. Towns are ranked by population so that each zoom labels
// only as many as fit.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/basemap/geodata.hpp"

namespace quarn::basemap {

struct Sources {
  std::vector<Shore> shores;
  std::vector<Lineament> rivers;
  std::vector<Lineament> borders;
  std::vector<Place> places;
  std::vector<CountryLabel> countries;
};

// The deepest rank a place can get: the view labels rank r from zoom r, and
// the archive's deepest tiles carry every ranked place for the zooms below.
inline constexpr int kMaxPlaceRank = 12;

// Per place, the first zoom at which it is labelled (-1: never). A place
// gets the first zoom at which it is big enough and no bigger place's label
// stands within a label's size of it; bigger places go first.
std::vector<int> placeRanks(const std::vector<Place>& places);

// The parts of border lines that run over land (lakes included): the border
// sets also hold lines between countries' waters, which a map of the land
// leaves out.
std::vector<Lineament> overLand(const std::vector<Lineament>& lines, const std::vector<Shore>& shores);

// The tiles of zooms 0..maxZoom as (tile id, gzip-compressed vector tile).
std::vector<std::pair<std::uint64_t, std::string>> buildTiles(const Sources& sources, int maxZoom);

} // namespace quarn::basemap
