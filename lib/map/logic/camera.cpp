/*
 * Converts between positions, world units and view pixels, and moves the camera. The centre is
 * kept in world units, so pixel distances are divided by worldPx() and the same drag covers less
 * ground at a higher zoom. Zoom changes go through setZoom(), which keeps the range. fitBounds()
 * and the screen conversions read the viewport size, so setViewport() has to come first.
 */
#include "lib/map/logic/camera.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::map {

namespace {

constexpr double kEarthCircumference = 40075016.68557849; // metres at the equator

// fmod keeps the sign: -0.25 stays -0.25 and becomes 0.75 by adding one.
double wrapUnit(double x) {
  x = std::fmod(x, 1.0);
  return x < 0 ? x + 1 : x;
}

} // namespace

WorldPoint project(LatLon p) {
  const double lat = std::clamp(p.lat, -kMaxMercatorLat, kMaxMercatorLat) * M_PI / 180;
  return {(p.lon + 180) / 360, (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2};
}

LatLon unproject(WorldPoint w) {
  const double n = M_PI - 2 * M_PI * w.y;
  return {180 / M_PI * std::atan(std::sinh(n)), w.x * 360 - 180};
}

double metresPerPixel(double lat, double zoom) {
  return kEarthCircumference * std::cos(lat * M_PI / 180) / (kTileSizePx * std::exp2(zoom));
}

double MapCamera::worldPx() const { return kTileSizePx * std::exp2(zoom_); }

void MapCamera::setViewport(double width, double height) {
  width_ = std::max(0.0, width);
  height_ = std::max(0.0, height);
}

void MapCamera::moveTo(LatLon centre, std::optional<double> zoom) {
  centre_ = project(centre);
  if (zoom) setZoom(*zoom);
}

void MapCamera::setZoom(double zoom) {
  // A NaN would pass through clamp, so a zoom that is not finite leaves the old one in place.
  if (std::isfinite(zoom)) zoom_ = std::clamp(zoom, kMinCameraZoom, kMaxCameraZoom);
}

// Compares the world point under the anchor before and after the zoom and shifts the centre by the
// difference. At a zoom limit the two are equal and nothing moves.
void MapCamera::zoomAbout(double delta, ScreenPoint anchor) {
  const WorldPoint before = toWorld(anchor);
  setZoom(zoom_ + delta);
  const WorldPoint after = toWorld(anchor);
  centre_.x = wrapUnit(centre_.x + before.x - after.x);
  centre_.y += before.y - after.y;
}

void MapCamera::panBy(double dx, double dy) {
  centre_.x = wrapUnit(centre_.x - dx / worldPx());
  centre_.y -= dy / worldPx();
}

void MapCamera::fitBounds(const std::vector<LatLon>& points, double padding, double maxZoom) {
  if (points.empty()) return;
  double minX = 1, maxX = 0, minY = 1, maxY = 0;
  for (const LatLon& p : points) {
    const WorldPoint w = project(p);
    minX = std::min(minX, w.x), maxX = std::max(maxX, w.x);
    minY = std::min(minY, w.y), maxY = std::max(maxY, w.y);
  }
  centre_ = {(minX + maxX) / 2, (minY + maxY) / 2};
  // At least one pixel stays when the padding eats the whole view, which keeps the logarithms
  // finite.
  const double w = std::max(1.0, width_ - 2 * padding), h = std::max(1.0, height_ - 2 * padding);
  double zoom = maxZoom;
  if (maxX > minX || maxY > minY) {
    // The zoom at which the span just fills the width: a span of 0.25 in 512 px gives log2(512 /
    // 64) = 3.
    const double zx = maxX > minX ? std::log2(w / ((maxX - minX) * kTileSizePx)) : maxZoom;
    const double zy = maxY > minY ? std::log2(h / ((maxY - minY) * kTileSizePx)) : maxZoom;
    zoom = std::min({zx, zy, maxZoom});
  }
  setZoom(zoom);
}

ScreenPoint MapCamera::toScreen(WorldPoint w) const {
  double dx = w.x - centre_.x;
  // With the centre at 0.05, a point at 0.95 has dx 0.9, which becomes -0.1: just left of the
  // centre.
  dx -= std::round(dx); // the nearest copy of the world
  return {width_ / 2 + dx * worldPx(), height_ / 2 + (w.y - centre_.y) * worldPx()};
}

WorldPoint MapCamera::toWorld(ScreenPoint s) const {
  return {centre_.x + (s.x - width_ / 2) / worldPx(), centre_.y + (s.y - height_ / 2) / worldPx()};
}

} // namespace quarn::map
