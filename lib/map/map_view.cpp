/*
 * Shows the basemap at the camera's position and turns input into camera moves. Gestures, wheel,
 * keys and the fling change camera_ and call changedCamera, which queues a draw. on_draw paints
 * cached tiles, and drawTiles asks for missing ones: requestTile starts a coroutine that renders
 * on a worker and delivers back on the main loop, where the caches are filled and another draw is
 * queued. generation_ and alive_ let late answers be dropped; workers get values and shared
 * pointers instead of the view.
 */
#include "lib/map/map_view.hpp"

#include <algorithm>
#include <cmath>

#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn::map {

namespace {

constexpr int kTilePx = 256;

// No surface means the job failed, and failure says why. decoded travels back with the picture so
// the main loop can cache it for labels and for other targets drawn from the same source.
struct TileJobResult {
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  std::shared_ptr<const DecodedTile> decoded;
  std::string failure;
};

// Runs on a worker. A decoded tile passed in skips the read and decode. Standard exceptions end
// here as failure text, so the caller has one way to see an error.
TileJobResult renderJob(std::shared_ptr<const OfflineMapResult> basemap, bool dark, Rgba sea, TileXY target,
                        std::shared_ptr<const DecodedTile> decoded) {
  TileJobResult out;
  try {
    if (!decoded) {
      const TileXY source = sourceTileFor(target, basemap->tiles->maxZoom());
      auto answer = basemap->tiles->provide(source.z, source.x, source.y);
      auto tile = std::make_shared<DecodedTile>();
      tile->id = source;
      if (answer.bytes) {
        tile->layers = decodeMvt(*answer.bytes);
      } else if (answer.failure && answer.failure->status != 404) {
        // Failures other than 404 return without a surface, so that a read error is not shown as
        // open sea.
        out.failure = answer.failure->message;
        return out;
      }
      // A tile the archive does not hold is open sea: drawn empty.
      decoded = std::move(tile);
    }
    out.surface = renderTile(*decoded, target, dark ? basemap->darkStyle : basemap->style, kTilePx, sea);
    out.decoded = std::move(decoded);
  } catch (const std::exception& e) {
    out.failure = e.what();
  }
  return out;
}

// The main-loop half of a tile job: drops the answer when the view is gone
// or its tiles were thrown away (theme or basemap change) meanwhile.
Task<void> fetchTile(std::weak_ptr<bool> alive, std::function<void(TileJobResult)> deliver,
                     std::shared_ptr<const OfflineMapResult> basemap, bool dark, Rgba sea, TileXY target,
                     std::shared_ptr<const DecodedTile> decoded) {
  // The lambda holds its own shared pointers, so basemap and tile outlive a setBasemap call made
  // during the render.
  auto job = runOnWorker([basemap, dark, sea, target, decoded]() { return renderJob(basemap, dark, sea, target, decoded); });
  TileJobResult result = co_await std::move(job);
  // alive_ is owned by the view, so the weak pointer expires with it; deliver captures the bare
  // view pointer and must not run after that.
  if (alive.expired()) co_return;
  deliver(std::move(result));
}

// A tile fills exactly its square. Its edge pixels are padded outwards
// before filtering, so scaled neighbours meet without a faint seam.
void paintTile(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::ImageSurface>& surface) {
  auto pattern = Cairo::SurfacePattern::create(surface);
  pattern->set_extend(Cairo::EXTEND_PAD);
  cr->set_source(pattern);
  // The tiles are opaque (the sea is baked in): copied, not blended.
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->rectangle(0, 0, kTilePx, kTilePx);
  cr->fill();
  // Back to cairo's default, or later drawing would replace pixels where it should blend.
  cr->set_operator(Cairo::OPERATOR_OVER);
}

} // namespace

MapView::MapView() {
  set_can_focus(true);
  set_has_tooltip(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK | Gdk::SCROLL_MASK |
             Gdk::SMOOTH_SCROLL_MASK | Gdk::KEY_PRESS_MASK | Gdk::TOUCH_MASK);

  drag_ = Gtk::GestureDrag::create(*this);
  drag_->set_button(GDK_BUTTON_PRIMARY);
  drag_->signal_drag_begin().connect([this](double, double) {
    stopFling();
    dragLastX_ = dragLastY_ = 0;
    dragMoved_ = false;
    grab_focus();
  });
  drag_->signal_drag_update().connect([this](double ox, double oy) {
    // Movements under 4 px still count as a tap; once past that, dragMoved_ stays set until the
    // next drag begins.
    if (!dragMoved_ && std::hypot(ox, oy) < 4) return;
    dragMoved_ = true;
    // GTK reports offsets from the drag's start, so the step is the difference: offsets 10 then 16
    // pan by 10, then 6.
    camera_.panBy(ox - dragLastX_, oy - dragLastY_);
    dragLastX_ = ox;
    dragLastY_ = oy;
    changedCamera();
  });
  drag_->signal_drag_end().connect([this](double, double) {
    if (dragMoved_) return;
    double x = 0, y = 0;
    if (drag_->get_start_point(x, y) && onTap) onTap({x, y});
  });
  swipe_ = Gtk::GestureSwipe::create(*this);
  swipe_->signal_swipe().connect([this](double vx, double vy) {
    if (dragMoved_ && std::hypot(vx, vy) > 200) startFling(vx, vy);
  });
  pinch_ = Gtk::GestureZoom::create(*this);
  pinch_->signal_begin().connect([this](GdkEventSequence*) { pinchLast_ = 1; });
  pinch_->signal_scale_changed().connect([this](double scale) {
    if (scale <= 0) return;
    double x = camera_.width() / 2, y = camera_.height() / 2;
    pinch_->get_bounding_box_center(x, y);
    // The gesture's scale is relative to its start, while zoom levels are powers of two: going
    // from 1 to 2 adds log2(2) = 1 level, from 2 to 3 adds log2(1.5), about 0.58.
    camera_.zoomAbout(std::log2(scale / pinchLast_), {x, y});
    pinchLast_ = scale;
    changedCamera();
  });

  signal_query_tooltip().connect([this](int x, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
    if (!tooltipAt) return false;
    auto text = tooltipAt({double(x), double(y)});
    if (!text) return false;
    tooltip->set_text(*text);
    return true;
  });

  theme_ = onThemeChanged([this] {
    const bool dark = t(*this).isDark();
    if (dark != dark_) {
      dark_ = dark;
      forgetTiles();
    }
    queue_draw();
  });
  dark_ = t(*this).isDark();
}

MapView::~MapView() {
  *alive_ = false;
  stopFling();
}

const MapStyle* MapView::currentStyle() const {
  if (!basemap_) return nullptr;
  return dark_ ? &basemap_->darkStyle : &basemap_->style;
}

void MapView::setBasemap(std::shared_ptr<const OfflineMapResult> basemap) {
  basemap_ = std::move(basemap);
  forgetTiles();
  queue_draw();
}

void MapView::forgetTiles() {
  // Jobs still running carry the old number and their answers are discarded, so inFlight_ can be
  // emptied and the same tiles requested anew. rendered_ holds iterators into lru_, so the two are
  // cleared together.
  ++generation_;
  lru_.clear();
  rendered_.clear();
  inFlight_.clear();
  decoded_.clear();
  failed_.clear();
  labels_.clear();
}

void MapView::moveTo(LatLon centre, std::optional<double> zoom) {
  // GTK gives a widget a 1 x 1 allocation until it is laid out. The last call wins: storing a move
  // clears a waiting fit, and fitBounds does the reverse.
  if (get_allocated_width() <= 1) {
    pendingFit_.reset();
    pendingMove_ = std::make_pair(centre, zoom);
    camera_.moveTo(centre, zoom);
    return;
  }
  camera_.moveTo(centre, zoom);
  changedCamera();
}

void MapView::fitBounds(std::vector<LatLon> points, double padding, double maxZoom) {
  if (get_allocated_width() <= 1) {
    pendingMove_.reset();
    pendingFit_ = std::make_tuple(std::move(points), padding, maxZoom);
    return;
  }
  camera_.fitBounds(points, padding, maxZoom);
  changedCamera();
}

void MapView::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::DrawingArea::on_size_allocate(allocation);
  // The size goes in first because the waiting fit depends on it; at most one of the two is
  // waiting.
  camera_.setViewport(allocation.get_width(), allocation.get_height());
  if (pendingMove_) camera_.moveTo(pendingMove_->first, pendingMove_->second);
  if (pendingFit_) camera_.fitBounds(std::get<0>(*pendingFit_), std::get<1>(*pendingFit_), std::get<2>(*pendingFit_));
  pendingMove_.reset();
  pendingFit_.reset();
}

void MapView::changedCamera() {
  queue_draw();
  cameraChanged_.emit();
}

// ---------------------------------------------------------------- tiles

Cairo::RefPtr<Cairo::ImageSurface> MapView::cachedTile(TileKey key) {
  auto it = rendered_.find(key);
  if (it == rendered_.end()) return {};
  // splice relinks the node without copying, so the iterator stored in rendered_ stays valid.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

void MapView::requestTile(TileKey key) {
  // A failed tile is not asked for again until forgetTiles clears failed_; without that, redraws
  // would keep starting the same job.
  if (!basemap_ || inFlight_.count(key) || failed_.count(key)) return;
  inFlight_.insert(key);
  const TileXY target{key.z, key.x, key.y};
  const TileXY source = sourceTileFor(target, basemap_->tiles->maxZoom());
  std::shared_ptr<const DecodedTile> decoded;
  if (auto it = decoded_.find({source.z, source.x, source.y}); it != decoded_.end()) decoded = it->second;
  const std::uint64_t generation = generation_;
  auto deliver = [this, key, generation](TileJobResult result) {
    // Checked before inFlight_ is touched: after forgetTiles the same key may belong to a newer
    // job, whose mark must stay.
    if (generation != generation_) return;
    inFlight_.erase(key);
    if (!result.surface) {
      failed_.insert(key);
      consoleLog("Map tile " + std::to_string(key.z) + "/" + std::to_string(key.x) + "/" + std::to_string(key.y) +
                 " failed: " + result.failure);
      return;
    }
    if (result.decoded) {
      const TileXY s = result.decoded->id;
      decoded_[{s.z, s.x, s.y}] = result.decoded;
      while (decoded_.size() > kMaxDecodedTiles) decoded_.erase(decoded_.begin());
    }
    lru_.emplace_front(key, result.surface);
    rendered_[key] = lru_.begin();
    while (lru_.size() > kMaxRenderedTiles) {
      rendered_.erase(lru_.back().first);
      lru_.pop_back();
    }
    queue_draw();
  };
  const Color canvas = t(*this).mapCanvas;
  const Rgba sea{std::uint8_t(canvas.red()), std::uint8_t(canvas.green()), std::uint8_t(canvas.blue()), 255};
  spawn(fetchTile(alive_, std::move(deliver), basemap_, dark_, sea, target, std::move(decoded)), "map tile");
}

void MapView::drawTiles(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The nearest whole zoom picks the tiles and tilePx stretches them: at zoom 3.4, tz is 3 and n
  // is 8, so a tile spans an eighth of worldPx.
  const int tz = std::clamp(static_cast<int>(std::lround(camera_.zoom())), 0, static_cast<int>(kMaxCameraZoom));
  const double n = std::exp2(tz);
  const double tilePx = camera_.worldPx() / n;
  const WorldPoint topLeft = camera_.toWorld({0, 0});
  const WorldPoint bottomRight = camera_.toWorld({camera_.width(), camera_.height()});
  // Columns may run below 0 or past n because the world repeats sideways; rows are cut to the
  // level, as nothing lies above or below it.
  const long x0 = static_cast<long>(std::floor(topLeft.x * n)), x1 = static_cast<long>(std::floor(bottomRight.x * n));
  const long y0 = std::max(0L, static_cast<long>(std::floor(topLeft.y * n)));
  const long y1 = std::min(static_cast<long>(n) - 1, static_cast<long>(std::floor(bottomRight.y * n)));
  const ScreenPoint origin = camera_.toScreen(WorldPoint{camera_.centre().x, 0});
  const double worldLeft = origin.x - camera_.centre().x * camera_.worldPx();
  for (long ty = y0; ty <= y1; ++ty) {
    for (long tx = x0; tx <= x1; ++tx) {
      // C++ keeps the sign in %, hence the extra n: with n = 8, column -1 becomes 7. sx below uses
      // the unwrapped column, so the copy lands in its own place.
      const auto wx = static_cast<std::uint32_t>(((tx % static_cast<long>(n)) + static_cast<long>(n)) % static_cast<long>(n));
      const TileKey key{tz, wx, static_cast<std::uint32_t>(ty)};
      const double sx = worldLeft + tx * tilePx, sy = origin.y + ty * tilePx;
      auto surface = cachedTile(key);
      if (!surface) {
        requestTile(key);
        // Meanwhile an ancestor already drawn stands in, scaled up.
        for (int up = 1; up <= 4 && tz - up >= 0 && !surface; ++up) {
          const TileKey parent{tz - up, wx >> up, static_cast<std::uint32_t>(ty) >> up};
          if (auto p = cachedTile(parent)) {
            const double k = std::exp2(up);
            cr->save();
            cr->rectangle(sx, sy, tilePx, tilePx);
            cr->clip();
            // Shifts back to the ancestor's corner: tile 5 with up = 1 has parent 2, whose first
            // child is 4, so the picture starts one tile further left. The clip keeps its other
            // children from covering their own squares.
            const double px = sx - (wx - (parent.x << up)) * tilePx;
            const double py = sy - (static_cast<std::uint32_t>(ty) - (parent.y << up)) * tilePx;
            cr->translate(px, py);
            cr->scale(tilePx * k / kTilePx, tilePx * k / kTilePx);
            paintTile(cr, p);
            cr->restore();
            break;
          }
        }
        continue;
      }
      // Whole device pixels on every edge: neighbours share their edge
      // exactly, so no half-covered pixel lets the canvas show through.
      const double left = std::round(sx), top = std::round(sy);
      const double right = std::round(sx + tilePx), bottom = std::round(sy + tilePx);
      cr->save();
      cr->translate(left, top);
      cr->scale((right - left) / kTilePx, (bottom - top) / kTilePx);
      paintTile(cr, surface);
      cr->restore();
    }
  }
}

void MapView::drawLabels(const Cairo::RefPtr<Cairo::Context>& cr) {
  const MapStyle* style = currentStyle();
  if (!style) return;
  const int tz = std::clamp(static_cast<int>(std::lround(camera_.zoom())), 0, static_cast<int>(kMaxCameraZoom));
  // Labels come from source tiles, which stop at the archive's deepest zoom; past it, the same
  // source keeps serving closer views.
  const int sz = std::min(tz, basemap_->tiles->maxZoom());
  const double n = std::exp2(sz);
  const WorldPoint topLeft = camera_.toWorld({0, 0});
  const WorldPoint bottomRight = camera_.toWorld({camera_.width(), camera_.height()});
  std::vector<LabelCandidate> labels;
  std::set<TileKey> seen;
  for (long ty = std::max(0L, long(std::floor(topLeft.y * n))); ty <= std::min(long(n) - 1, long(std::floor(bottomRight.y * n))); ++ty) {
    for (long tx = long(std::floor(topLeft.x * n)); tx <= long(std::floor(bottomRight.x * n)); ++tx) {
      const TileKey key{sz, static_cast<std::uint32_t>(((tx % long(n)) + long(n)) % long(n)), static_cast<std::uint32_t>(ty)};
      // When the world repeats across the view, one tile comes up several times; its labels are
      // collected once.
      if (!seen.insert(key).second) continue;
      auto it = decoded_.find(key);
      if (it == decoded_.end()) continue;
      auto more = tileLabels(*it->second, *style, camera_.zoom());
      labels.insert(labels.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
  }
  labels_.draw(cr, get_pango_context(), camera_, std::move(labels));
}

bool MapView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  camera_.setViewport(get_allocated_width(), get_allocated_height());
  setSourceColor(cr, t(*this).mapCanvas);
  cr->paint();
  if (basemap_) {
    drawTiles(cr);
    drawLabels(cr);
  }
  if (overlayPainter) {
    cr->begin_new_path();
    cr->save();
    overlayPainter(cr, camera_);
    cr->restore();
  }
  return true;
}

// ---------------------------------------------------------------- input

bool MapView::on_scroll_event(GdkEventScroll* event) {
  stopFling();
  double delta = 0;
  // Half a level per wheel notch; a smooth delta_y of 0.4 gives -0.2. Sideways scrolling leaves
  // delta at 0 and is passed on unhandled.
  if (event->direction == GDK_SCROLL_UP) delta = 0.5;
  else if (event->direction == GDK_SCROLL_DOWN) delta = -0.5;
  else if (event->direction == GDK_SCROLL_SMOOTH) delta = -event->delta_y * 0.5;
  if (delta == 0) return false;
  camera_.zoomAbout(delta, {event->x, event->y});
  changedCamera();
  return true;
}

bool MapView::on_button_press_event(GdkEventButton* event) {
  if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    stopFling();
    camera_.zoomAbout((event->state & GDK_SHIFT_MASK) ? -1 : 1, {event->x, event->y});
    changedCamera();
    return true;
  }
  return Gtk::DrawingArea::on_button_press_event(event);
}

bool MapView::on_key_press_event(GdkEventKey* event) {
  const ScreenPoint centre{camera_.width() / 2, camera_.height() / 2};
  switch (event->keyval) {
  case GDK_KEY_plus:
  case GDK_KEY_equal:
  case GDK_KEY_KP_Add: camera_.zoomAbout(1, centre); break;
  case GDK_KEY_minus:
  case GDK_KEY_KP_Subtract: camera_.zoomAbout(-1, centre); break;
  // panBy moves the map, as in a drag, so looking left shifts it 80 px to the right.
  case GDK_KEY_Left: camera_.panBy(80, 0); break;
  case GDK_KEY_Right: camera_.panBy(-80, 0); break;
  case GDK_KEY_Up: camera_.panBy(0, 80); break;
  case GDK_KEY_Down: camera_.panBy(0, -80); break;
  default: return Gtk::DrawingArea::on_key_press_event(event);
  }
  stopFling();
  changedCamera();
  return true;
}

void MapView::startFling(double vx, double vy) {
  stopFling();
  flingVx_ = vx;
  flingVy_ = vy;
  flingLastUs_ = g_get_monotonic_time();
  flingTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    const gint64 now = g_get_monotonic_time();
    const double dt = (now - flingLastUs_) / 1e6;
    flingLastUs_ = now;
    camera_.panBy(flingVx_ * dt, flingVy_ * dt);
    // Decay follows elapsed time, so the glide does not depend on the frame rate: a 20 ms frame
    // keeps exp(-0.1), about 90 %, of the speed, and 1000 px/s falls below 15 after about 0.84 s.
    const double decay = std::exp(-dt * 5);
    flingVx_ *= decay;
    flingVy_ *= decay;
    changedCamera();
    if (std::hypot(flingVx_, flingVy_) < 15) {
      // Returning false already removes the callback; the id is zeroed so stopFling does not
      // remove it twice.
      flingTick_ = 0;
      return false;
    }
    return true;
  });
}

void MapView::stopFling() {
  if (flingTick_ != 0) {
    remove_tick_callback(flingTick_);
    flingTick_ = 0;
  }
}

} // namespace quarn::map
