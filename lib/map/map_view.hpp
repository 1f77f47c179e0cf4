#pragma once
// The map itself: the offline basemap drawn from vector tiles on workers,
// labels placed in one pass over the whole view (so none is cut at a tile
// edge), and a layer the owner paints on top (lines, circles, markers). Drag
// pans with a fling, the wheel zooms about the pointer, double-click zooms in
// (Shift: out), a touchpad pinch zooms, +/− and the arrow keys work when it
// has the focus.
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <gtkmm.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/label_painter.hpp"
#include "lib/map/logic/offline_map.hpp"
#include "lib/map/tile_renderer.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn::map {

class MapView : public Gtk::DrawingArea {
public:
  // The tile caches' sizes: drawn tiles (256 × 256 × 4 bytes each) and
  // decoded source tiles (for labels, and to draw their enlargements).
  static constexpr std::size_t kMaxRenderedTiles = 160;
  static constexpr std::size_t kMaxDecodedTiles = 96;

  MapView();
  ~MapView() override;

  MapCamera& camera() { return camera_; }
  const MapCamera& camera() const { return camera_; }

  // Nothing: no basemap (the canvas colour alone).
  void setBasemap(std::shared_ptr<const OfflineMapResult> basemap);
  bool hasBasemap() const { return basemap_ != nullptr; }

  // Camera moves; before the view has its size they wait for it.
  void moveTo(LatLon centre, std::optional<double> zoom = std::nullopt);
  void fitBounds(std::vector<LatLon> points, double padding, double maxZoom);

  // Called on every camera change (pan, zoom, moves).
  sigc::signal<void()>& cameraChanged() { return cameraChanged_; }

  // Painted over the basemap and its labels, in view pixels.
  std::function<void(const Cairo::RefPtr<Cairo::Context>&, const MapCamera&)> overlayPainter;
  // A click or tap that was not a drag; true when the owner took it.
  std::function<bool(ScreenPoint)> onTap;
  // The tooltip for a point of the view, if any.
  std::function<std::optional<std::string>(ScreenPoint)> tooltipAt;

  // How many tiles are drawn from the cache or wait for a worker (tests).
  std::size_t cachedTiles() const { return rendered_.size(); }
  std::size_t pendingTiles() const { return inFlight_.size(); }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_scroll_event(GdkEventScroll* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

private:
  struct TileKey {
    int z;
    std::uint32_t x, y;
    bool operator<(const TileKey& o) const { return std::tie(z, x, y) < std::tie(o.z, o.x, o.y); }
  };
  const MapStyle* currentStyle() const;
  void changedCamera();
  void requestTile(TileKey key);
  Cairo::RefPtr<Cairo::ImageSurface> cachedTile(TileKey key);
  void drawTiles(const Cairo::RefPtr<Cairo::Context>& cr);
  void drawLabels(const Cairo::RefPtr<Cairo::Context>& cr);
  void forgetTiles();
  void startFling(double vx, double vy);
  void stopFling();

  MapCamera camera_;
  std::shared_ptr<const OfflineMapResult> basemap_;
  bool dark_ = false;
  std::uint64_t generation_ = 0;

  // Rendered tiles, most recently used first.
  std::list<std::pair<TileKey, Cairo::RefPtr<Cairo::ImageSurface>>> lru_;
  std::map<TileKey, decltype(lru_)::iterator> rendered_;
  std::set<TileKey> inFlight_;
  // Decoded source tiles (for labels), by source tile.
  std::map<TileKey, std::shared_ptr<const DecodedTile>> decoded_;
  std::set<TileKey> failed_;
  LabelPainter labels_;

  std::optional<std::pair<LatLon, std::optional<double>>> pendingMove_;
  std::optional<std::tuple<std::vector<LatLon>, double, double>> pendingFit_;

  Glib::RefPtr<Gtk::GestureDrag> drag_;
  Glib::RefPtr<Gtk::GestureSwipe> swipe_;
  Glib::RefPtr<Gtk::GestureZoom> pinch_;
  double dragLastX_ = 0, dragLastY_ = 0;
  bool dragMoved_ = false;
  double pinchLast_ = 1;
  guint flingTick_ = 0;
  double flingVx_ = 0, flingVy_ = 0;
  gint64 flingLastUs_ = 0;

  sigc::signal<void()> cameraChanged_;
  Subscription theme_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quarn::map
