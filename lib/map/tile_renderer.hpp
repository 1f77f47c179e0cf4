#pragma once
// Drawing basemap tiles: the fill and line layers of a decoded source tile
// into an image surface for any tile at or below it (deeper tiles are
// overzoomed from their ancestor, with geometry clipped in tile units before
// it is scaled, so coordinates stay inside cairo's fixed-point range), and
// the symbol layers as label candidates for the view's one label pass.
// Pure cairo: safe on a worker thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cairomm/cairomm.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/logic/map_style.hpp"
#include "lib/map/logic/mvt.hpp"
#include "lib/map/logic/tile_id.hpp"

namespace quarn::map {

struct DecodedTile {
  TileXY id;
  std::vector<MvtLayer> layers;
};

// The source tile that holds `target` at sourceMaxZoom or above.
TileXY sourceTileFor(TileXY target, int sourceMaxZoom);

// With a background the tile is opaque (the sea's colour baked in), so the
// view can copy it instead of blending it.
Cairo::RefPtr<Cairo::ImageSurface> renderTile(const DecodedTile& source, TileXY target, const MapStyle& style,
                                              int sizePx, std::optional<Rgba> background = std::nullopt);

struct LabelCandidate {
  WorldPoint at;
  std::string text;
  double size = 12;
  Rgba color{};
  Rgba halo{};
  double haloWidth = 0;
  double letterSpacing = 0; // ems
  int sortKey = 0;
};

// The labels the source tile holds for drawing at `zoom`.
std::vector<LabelCandidate> tileLabels(const DecodedTile& source, const MapStyle& style, double zoom);

} // namespace quarn::map
