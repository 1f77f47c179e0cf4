#include "lib/map/logic/marker_labels.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace quarn::map {

bool MarkerLabelBox::overlaps(const MarkerLabelBox& o, double gap) const {
  return x < o.x + o.width + gap && o.x < x + width + gap && y < o.y + o.height + gap && o.y < y + height + gap;
}

MarkerLabelBox markerLabelBox(const MarkerLabelRequest& r, LabelSpot spot) {
  const double w = r.width, h = r.height;
  switch (spot) {
  case LabelSpot::above: return {r.dot.x - w / 2, r.dot.y - kLabelReach - h, w, h};
  case LabelSpot::below: return {r.dot.x - w / 2, r.dot.y + kLabelReach, w, h};
  case LabelSpot::right: return {r.dot.x + kLabelReach, r.dot.y - h / 2, w, h};
  case LabelSpot::left: return {r.dot.x - kLabelReach - w, r.dot.y - h / 2, w, h};
  case LabelSpot::hidden: break;
  }
  return {};
}

std::vector<MarkerLabelPlacement> placeMarkerLabels(const std::vector<MarkerLabelRequest>& requests, double viewWidth,
                                                    double viewHeight, const std::vector<MarkerLabelBox>& keepClear,
                                                    const std::vector<MarkerLabelBox>& covered) {
  std::vector<MarkerLabelPlacement> out(requests.size());
  // The selected marker first, then the freshest; the id settles ties, so
  // the same scene always gives the same cards.
  std::vector<std::size_t> order(requests.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const MarkerLabelRequest& ra = requests[a];
    const MarkerLabelRequest& rb = requests[b];
    if (ra.selected != rb.selected) return ra.selected;
    if (ra.ageSecs != rb.ageSecs) return ra.ageSecs < rb.ageSecs;
    return ra.id < rb.id;
  });
  // Dots (and what the caller keeps clear) are avoided where a card can;
  // cards never touch.
  std::vector<MarkerLabelBox> dots = keepClear;
  for (const MarkerLabelRequest& r : requests) {
    dots.push_back({r.dot.x - kMarkerDotRadius, r.dot.y - kMarkerDotRadius, 2 * kMarkerDotRadius,
                    2 * kMarkerDotRadius});
  }
  // A card under an overlay cannot be read: the overlays count as cards
  // already placed.
  std::vector<MarkerLabelBox> cards = covered;
  const MarkerLabelBox view{0, 0, viewWidth, viewHeight};
  auto inside = [&](const MarkerLabelBox& b) {
    return b.x >= 0 && b.y >= 0 && b.x + b.width <= viewWidth && b.y + b.height <= viewHeight;
  };
  auto meets = [](const std::vector<MarkerLabelBox>& boxes, const MarkerLabelBox& card) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const MarkerLabelBox& b) { return card.overlaps(b, kLabelGap); });
  };
  constexpr std::array<LabelSpot, 4> kSpots{LabelSpot::above, LabelSpot::below, LabelSpot::right, LabelSpot::left};
  for (std::size_t i : order) {
    const MarkerLabelRequest& r = requests[i];
    MarkerLabelPlacement& at = out[i];
    at.id = r.id;
    // Clear of every dot before over one (the dots are drawn over the
    // cards), wholly in view before cut by its edge (a marker at the edge
    // still names itself).
    for (int pass = 0; pass < 4 && at.spot == LabelSpot::hidden; ++pass) {
      const bool overDots = pass >= 2, whole = pass % 2 == 0;
      for (LabelSpot spot : kSpots) {
        const MarkerLabelBox card = markerLabelBox(r, spot);
        if (whole ? !inside(card) : !card.overlaps(view)) continue;
        if (meets(cards, card) || (!overDots && meets(dots, card))) continue;
        at.spot = spot;
        at.card = card;
        break;
      }
    }
    if (at.spot != LabelSpot::hidden) cards.push_back(at.card);
  }
  return out;
}

} // namespace quarn::map
