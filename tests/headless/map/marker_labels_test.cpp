// The Locations view's name cards: where each stands around its marker, which
// give way in a crowd, and that the cards shown never touch one another or
// cover a marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/map/logic/marker_labels.hpp"

namespace quarn::map {
namespace {

MarkerLabelRequest card(std::string id, double x, double y, std::int64_t age = 10, bool selected = false) {
  return {.id = std::move(id), .dot = {x, y}, .width = 120, .height = 36, .selected = selected, .ageSecs = age};
}

std::vector<LabelSpot> spotsOf(const std::vector<MarkerLabelPlacement>& placed) {
  std::vector<LabelSpot> out;
  for (const auto& p : placed) out.push_back(p.spot);
  return out;
}

TEST(MarkerLabels, EachCardTakesTheFirstFreeSpotInOrderOfImportance) {
  using S = LabelSpot;
  struct Case {
    const char* what;
    std::vector<MarkerLabelRequest> requests;
    std::vector<MarkerLabelBox> keepClear;
    std::vector<LabelSpot> spots;
  };
  const std::vector<Case> cases{
      {"a lone marker: above", {card("a", 200, 150)}, {}, {S::above}},
      {"at the top edge: below", {card("a", 200, 20)}, {}, {S::below}},
      {"in the corner: partly out rather than gone", {card("a", 5, 5)}, {}, {S::below}},
      {"wholly out of view: hidden", {card("a", -300, 150)}, {}, {S::hidden}},
      {"two on one point: the fresher above", {card("old", 200, 150, 300), card("new", 200, 150, 5)}, {},
       {S::below, S::above}},
      {"the selected one first, however old", {card("old", 200, 150, 300, true), card("new", 200, 150, 5)}, {},
       {S::above, S::below}},
      {"equal ages: the id decides", {card("b", 200, 150), card("a", 200, 150)}, {}, {S::below, S::above}},
      {"a card never covers another marker", {card("a", 200, 150, 1), card("b", 200, 120, 9)}, {},
       {S::below, S::above}},
      {"side by side: out to the sides", {card("a", 200, 150, 1), card("b", 200, 250, 2), card("c", 200, 200, 3)},
       {}, {S::above, S::below, S::right}},
      {"the own position is kept clear", {card("a", 200, 150)}, {{190, 90, 20, 20}}, {S::below}},
      {"a crowd: the rest give way",
       {card("a", 200, 150, 1), card("b", 200, 150, 2), card("c", 200, 150, 3), card("d", 200, 150, 4)},
       {}, {S::above, S::below, S::hidden, S::hidden}},
      {"hemmed in by markers: over a dot rather than gone",
       {card("s", 200, 150, 1), card("x", 200, 120, 9), card("y", 200, 180, 9), card("z", 170, 150, 9),
        card("w", 230, 150, 9)},
       {}, {S::above, S::hidden, S::hidden, S::hidden, S::below}},
  };
  for (const Case& c : cases) {
    const auto placed = placeMarkerLabels(c.requests, 400, 300, c.keepClear);
    ASSERT_EQ(placed.size(), c.requests.size()) << c.what;
    EXPECT_EQ(spotsOf(placed), c.spots) << c.what;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].id, c.requests[i].id) << c.what;
      if (placed[i].spot != S::hidden) {
        const MarkerLabelBox expected = markerLabelBox(c.requests[i], placed[i].spot);
        EXPECT_EQ(std::tuple(placed[i].card.x, placed[i].card.y), std::tuple(expected.x, expected.y)) << c.what;
      }
    }
  }
  // A banner or note over the map hides a card under it: the card stands
  // elsewhere, or gives way when nowhere else is free.
  const MarkerLabelBox banner{0, 0, 400, 80};
  EXPECT_EQ(spotsOf(placeMarkerLabels({card("a", 200, 110)}, 400, 300, {}, {banner})),
            std::vector<LabelSpot>{S::below})
      << "under the banner";
  EXPECT_EQ(spotsOf(placeMarkerLabels({card("a", 200, 110)}, 400, 300)), std::vector<LabelSpot>{S::above})
      << "without it";
  const MarkerLabelBox note{100, 150, 200, 30};
  EXPECT_EQ(spotsOf(placeMarkerLabels({card("a", 200, 200)}, 400, 300, {}, {note})),
            std::vector<LabelSpot>{S::below});
  EXPECT_EQ(spotsOf(placeMarkerLabels({card("a", 200, 150)}, 400, 300, {}, {{0, 0, 400, 300}})),
            std::vector<LabelSpot>{S::hidden})
      << "covered everywhere";

  // Above stands where the card always stood: centred, its foot 14 px over
  // the dot's centre.
  const MarkerLabelBox above = markerLabelBox(card("a", 200, 150), LabelSpot::above);
  EXPECT_EQ(std::tuple(above.x, above.y, above.width, above.height), std::tuple(140.0, 100.0, 120.0, 36.0));
}

// A town's worth of positions at the opening zoom: what shows is readable
// (no two cards touch), the freshest keeps its name, and in the sparse part
// of the town no card covers a marker.
TEST(MarkerLabels, AShownCardTouchesNoOtherCard) {
  std::vector<MarkerLabelRequest> requests;
  unsigned seed = 7;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 16) % static_cast<unsigned>(range));
  };
  for (int i = 0; i < 60; ++i) {
    requests.push_back(card("p" + std::to_string(i), 300 + next(400), 200 + next(300), 10 + i));
  }
  // Two apart from the crowd, one above the other.
  requests.push_back(card("lone", 100, 600, 500));
  requests.push_back(card("lone2", 100, 570, 501));
  const auto placed = placeMarkerLabels(requests, 1000, 700);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].spot == LabelSpot::hidden) continue;
    ++shown;
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      if (placed[j].spot != LabelSpot::hidden) {
        EXPECT_FALSE(placed[i].card.overlaps(placed[j].card, kLabelGap)) << placed[i].id << " and " << placed[j].id;
      }
    }
  }
  EXPECT_EQ(placed[60].spot, LabelSpot::below) << "clear of the marker above it";
  EXPECT_EQ(placed[61].spot, LabelSpot::above);
  EXPECT_NE(placed[0].spot, LabelSpot::hidden) << "the freshest position keeps its name";
  EXPECT_GT(shown, 5u);
  EXPECT_LT(shown, placed.size());
}

} // namespace
} // namespace quarn::map
