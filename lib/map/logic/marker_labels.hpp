#pragma once
// Where the name cards of the Locations view's markers stand, without a
// display. Markers always show; their cards are placed one by one in order
// of importance (the selected marker, then the most recent positions), each
// at the first spot around its marker where it touches no card placed
// before it, covering no marker's dot where it can, or left out when there
// is none. Placements are in view pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/map/logic/camera.hpp"

namespace quarn::map {

struct MarkerLabelBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool overlaps(const MarkerLabelBox& other, double gap = 0) const;
};

struct MarkerLabelRequest {
  std::string id;
  ScreenPoint dot;    // the centre of the marker's dot
  double width = 0;   // the card's size
  double height = 0;
  bool selected = false;
  std::int64_t ageSecs = 0;
};

// Where a card stands around its dot; the stem joins them on that side.
enum class LabelSpot { above, below, right, left, hidden };

struct MarkerLabelPlacement {
  std::string id;
  LabelSpot spot = LabelSpot::hidden;
  MarkerLabelBox card; // empty when hidden
};

// From a dot's centre to its card (the dot's radius and the stem), the
// dot's radius with its halo, and the least space between two cards.
inline constexpr double kLabelReach = 14;
inline constexpr double kMarkerDotRadius = 9;
inline constexpr double kLabelGap = 4;

// The card of a dot at one spot (empty for hidden).
MarkerLabelBox markerLabelBox(const MarkerLabelRequest& request, LabelSpot spot);
// The requests' placements, in the requests' order. A card keeps clear of
// `keepClear` (the own position) as of the dots, and never meets `covered`
// (what stands over the map: a banner, a note), as of another card; a spot
// inside the view is taken before one partly outside, and a card that could
// only stand wholly outside is hidden.
std::vector<MarkerLabelPlacement> placeMarkerLabels(const std::vector<MarkerLabelRequest>& requests, double viewWidth,
                                                    double viewHeight,
                                                    const std::vector<MarkerLabelBox>& keepClear = {},
                                                    const std::vector<MarkerLabelBox>& covered = {});

} // namespace quarn::map
