// The camera: projection, the ground scale behind the approximate-position
// circle, gestures that keep the point under the pointer still, fitting, and
// the world repeating east–west.
#include <cmath>

#include <gtest/gtest.h>

#include "lib/map/logic/camera.hpp"

namespace quarn::map {
namespace {

TEST(MapCamera, ProjectionRoundTripsAndClampsThePoles) {
  for (LatLon p : {LatLon{0, 0}, LatLon{51.4779, -0.0015}, LatLon{-33.8688, 151.2093}, LatLon{85, 179.9}}) {
    const LatLon back = unproject(project(p));
    EXPECT_NEAR(back.lat, p.lat, 1e-9);
    EXPECT_NEAR(back.lon, p.lon, 1e-9);
  }
  EXPECT_NEAR(project({90, 0}).y, 0, 1e-6);
  EXPECT_NEAR(project({-90, 0}).y, 1, 1e-6);
}

TEST(MapCamera, A560MetreCircleHasTheRightSizeInPixels) {
  struct Case {
    double lat, zoom, px;
  };
  for (const Case& c : {Case{0, 15, 117.2}, Case{60, 15, 234.4}, Case{0, 10, 3.66}}) {
    EXPECT_NEAR(560 / metresPerPixel(c.lat, c.zoom), c.px, 0.05);
  }
}

TEST(MapCamera, ZoomingAboutAPointKeepsItUnderThePointerAndZoomStaysInItsRange) {
  MapCamera cam({48.2, 16.37}, 10);
  cam.setViewport(1280, 800);
  const ScreenPoint anchor{900, 150};
  const WorldPoint before = cam.toWorld(anchor);
  cam.zoomAbout(1.5, anchor);
  const ScreenPoint after = cam.toScreen(before);
  EXPECT_NEAR(after.x, anchor.x, 1e-6);
  EXPECT_NEAR(after.y, anchor.y, 1e-6);
  cam.zoomAbout(40, anchor);
  EXPECT_EQ(cam.zoom(), kMaxCameraZoom);
  cam.setZoom(-3);
  EXPECT_EQ(cam.zoom(), kMinCameraZoom);
  cam.setZoom(NAN);
  EXPECT_EQ(cam.zoom(), kMinCameraZoom);
}

TEST(MapCamera, TheWorldRepeatsEastWest) {
  MapCamera cam({0, 179}, 5);
  cam.setViewport(800, 600);
  // A point just across the date line is drawn beside the centre, not a world away.
  const ScreenPoint p = cam.toScreen(LatLon{0, -179});
  EXPECT_NEAR(p.x, 400 + 2.0 / 360 * cam.worldPx(), 1e-6);
  cam.panBy(-cam.worldPx(), 0); // a whole world to the east ends where it began
  EXPECT_NEAR(cam.centreLatLon().lon, 179, 1e-6);
}

TEST(MapCamera, FittingShowsEveryPointInsideThePaddingAtMostAtTheMaximumZoom) {
  MapCamera cam;
  cam.setViewport(1000, 700);
  const std::vector<LatLon> points{{47.0, 8.0}, {47.5, 9.2}, {46.6, 8.4}};
  cam.fitBounds(points, 64, 15);
  for (const LatLon& p : points) {
    const ScreenPoint s = cam.toScreen(p);
    EXPECT_GE(s.x, 64 - 1e-6);
    EXPECT_LE(s.x, 1000 - 64 + 1e-6);
    EXPECT_GE(s.y, 64 - 1e-6);
    EXPECT_LE(s.y, 700 - 64 + 1e-6);
  }
  EXPECT_LT(cam.zoom(), 15);
  cam.fitBounds({{10, 10}}, 64, 15);
  EXPECT_EQ(cam.zoom(), 15);
  EXPECT_NEAR(cam.centreLatLon().lat, 10, 1e-9);
}

} // namespace
} // namespace quarn::map
