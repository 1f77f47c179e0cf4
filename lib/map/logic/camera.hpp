#pragma once
// The map's camera on spherical Web Mercator: a centre in world units (0..1
// east and south, the world repeating east–west), a zoom at which the world
// is 256 · 2^zoom pixels wide, no rotation. Everything a view needs to turn
// positions into pixels and gestures into camera moves.
#include <optional>
#include <vector>

namespace quarn::map {

inline constexpr double kTileSizePx = 256;
inline constexpr double kMinCameraZoom = 1;
inline constexpr double kMaxCameraZoom = 18;
inline constexpr double kMaxMercatorLat = 85.05112878;

struct LatLon {
  double lat = 0;
  double lon = 0;
};

struct WorldPoint {
  double x = 0; // 0 at 180° W, 1 at 180° E
  double y = 0; // 0 at the north edge, 1 at the south edge
};

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

WorldPoint project(LatLon p);
LatLon unproject(WorldPoint w);
// Ground metres covered by one pixel at a latitude and zoom.
double metresPerPixel(double lat, double zoom);

class MapCamera {
public:
  MapCamera() = default;
  MapCamera(LatLon centre, double zoom) { moveTo(centre, zoom); }

  WorldPoint centre() const { return centre_; }
  LatLon centreLatLon() const { return unproject(centre_); }
  double zoom() const { return zoom_; }
  double worldPx() const; // the world's width in pixels at this zoom

  void setViewport(double width, double height);
  double width() const { return width_; }
  double height() const { return height_; }

  void moveTo(LatLon centre, std::optional<double> zoom = std::nullopt);
  void setZoom(double zoom);
  // Zooms by a factor of 2^delta keeping the world point under `anchor` still.
  void zoomAbout(double delta, ScreenPoint anchor);
  void panBy(double dx, double dy); // the map follows the pointer by (dx, dy) pixels
  // The view that shows every point with `padding` pixels on each side, at
  // most at maxZoom; one point is centred at maxZoom.
  void fitBounds(const std::vector<LatLon>& points, double padding, double maxZoom);

  // The screen point of a world point, taking the copy of the world nearest
  // the centre (the world repeats east–west).
  ScreenPoint toScreen(WorldPoint w) const;
  ScreenPoint toScreen(LatLon p) const { return toScreen(project(p)); }
  WorldPoint toWorld(ScreenPoint s) const; // x may leave 0..1: not wrapped

private:
  WorldPoint centre_{0.5, 0.5};
  double zoom_ = kMinCameraZoom;
  double width_ = 0;
  double height_ = 0;
};

} // namespace quarn::map
