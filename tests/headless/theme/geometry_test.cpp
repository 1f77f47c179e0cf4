// Where menus, tooltips, dialogs and sheets go in the window.
#include <gtest/gtest.h>

#include "lib/widgets/logic/geometry.hpp"

namespace quarn {
namespace {

const Size kWindow{1000, 700};

// The expected boxes come from a gap of 4 under the anchor and a margin of 8 to the window. Right
// edges: 900 + 44 - 200 = 744, and 10 + 44 + 4 = 58. Without room below, the bottom is held at
// 692, so y is 692 - 150 = 542. A menu that is too tall shrinks to 700 - 16 = 684.
TEST(MenuGeometry, UnderTheAnchorAlignedAndKeptInside) {
  struct Case {
    const char* what;
    Rect anchor;
    Size menu;
    MenuAlign align;
    Rect want;
  };
  const Case cases[] = {
      {"right edges", {900, 10, 44, 44}, {200, 150}, MenuAlign::rightEdges, {744, 58, 200, 150}},
      {"left edges", {100, 10, 44, 44}, {200, 150}, MenuAlign::leftEdges, {100, 58, 200, 150}},
      {"right-aligned near the left edge", {10, 10, 44, 44}, {200, 150}, MenuAlign::rightEdges, {8, 58, 200, 150}},
      {"left-aligned near the right edge", {950, 10, 44, 44}, {200, 150}, MenuAlign::leftEdges, {792, 58, 200, 150}},
      {"no room below: moved up", {500, 600, 44, 44}, {200, 150}, MenuAlign::rightEdges, {344, 542, 200, 150}},
      {"taller than the window", {500, 10, 44, 44}, {200, 900}, MenuAlign::rightEdges, {344, 8, 200, 684}},
  };
  for (const auto& c : cases) EXPECT_EQ(placeMenu(c.anchor, c.menu, kWindow, c.align), c.want) << c.what;
}

TEST(TooltipGeometry, BelowOrAboveTheTarget) {
  // Centred, 24 below the target's centre.
  EXPECT_EQ(placeTooltip({100, 100, 40, 40}, {60, 24}, kWindow), (Rect{90, 144, 60, 24}));
  // Near the bottom: above.
  EXPECT_EQ(placeTooltip({100, 660, 40, 40}, {60, 24}, kWindow), (Rect{90, 632, 60, 24}));
  // Near the left edge: moved in.
  EXPECT_EQ(placeTooltip({0, 100, 20, 40}, {60, 24}, kWindow).x, 8);
}

TEST(DialogGeometry, CentredWithinInsets) {
  EXPECT_EQ(dialogWidth(100, kWindow), 280);
  EXPECT_EQ(dialogWidth(400, kWindow), 400);
  EXPECT_EQ(dialogWidth(900, kWindow), 560);
  // The inset is 40 a side, 300 - 80 = 220, and it wins over the minimum of 280.
  EXPECT_EQ(dialogWidth(400, {300, 700}), 220); // never wider than the inset window
  EXPECT_EQ(placeDialog(400, 200, kWindow), (Rect{300, 250, 400, 200}));
  // Height keeps 24 free above and below: 700 - 48.
  EXPECT_EQ(placeDialog(400, 2000, kWindow).height, 652);
}

TEST(SheetGeometry, SlidesUpFromTheBottomEdge) {
  EXPECT_EQ(placeSheet(300, kWindow, 1), (Rect{180, 400, 640, 300}));
  EXPECT_EQ(placeSheet(300, kWindow, 0).y, 700);
  // The last argument is the shown fraction: 700 - 0.5 * 300 = 550.
  EXPECT_EQ(placeSheet(300, kWindow, 0.5).y, 550);
  EXPECT_EQ(placeSheet(900, kWindow, 1), (Rect{180, 0, 640, 700})); // up to the full height
  EXPECT_EQ(placeSheet(300, {500, 700}, 1).width, 500);
}

} // namespace
} // namespace quarn
