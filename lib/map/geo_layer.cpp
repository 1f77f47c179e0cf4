/*
 * Draws the geographic map: an offline basemap view with lines, markers and name cards painted
 * over it and a few overlay widgets on top. Store changes, a 30 second ticker and the basemap's
 * opening all lead to refresh(), which rebuilds shown_, then the overlay widgets, and asks for a
 * redraw. Each paint records the hit boxes that tap() and tooltip() search later, so input is
 * answered against the last picture drawn. Async callbacks hold a weak reference to alive_ or a
 * widget-life check, because the layer may be gone when they run. The camera is moved
 * automatically at most once per cause, so later data does not undo the user's panning.
 */
#include "lib/map/geo_layer.hpp"

#include <cmath>
#include <cstdio>

#include "lib/map/logic/marker_labels.hpp"
#include "lib/map/map_paint.hpp"
#include "lib/map/map_pill.hpp"
#include "lib/map/peer_sheet.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tab_visibility.hpp"

namespace quarn::map {

namespace {

constexpr double kOwnZoom = 15;
constexpr double kFitPadding = 64;
constexpr double kApproxRadiusMetres = 560;

// States other than fresh and ageing fall to the faint ink through the default case.
Color freshnessColor(const QuarnTokens& t, Freshness f) {
  switch (f) {
  case Freshness::fresh: return t.ok;
  case Freshness::ageing: return t.warn;
  default: return t.inkFaint;
  }
}

// The location check (request false) or the grant request (true).
Task<void> askOnce(QuarnProvider* store, bool request, WeakLife life, std::function<void(bool)> done) {
  // The store's answer may come after the widget is destroyed. The life check therefore stands
  // between the await and done, whose callers capture the layer by raw pointer.
  auto asking = request ? store->requestLocationGrant() : store->hasLocationGrant();
  const bool granted = co_await std::move(asking);
  if (!life.alive()) co_return;
  done(granted);
}

LatLon latLonOf(const GpsPosition& p) { return {p.latitude, p.longitude}; }

// snprintf writes the decimal mark of the current C locale, so 52.5 with six decimals may come out
// as "52,500000"; the loop turns that into "52.500000". No thousands grouping is requested, so a
// comma can only be the decimal mark.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Coordinates read the same in every locale.
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  return s;
}

} // namespace

GeoLayer::GeoLayer(QuarnProvider& store, std::optional<LatLon> pageLocation, Clock& clock)
    : store_(store), pageLocation_(pageLocation), clock_(clock) {
  setKey(*this, "map_geo_layer");
  view_ = Gtk::make_managed<MapView>();
  setKey(*view_, "map_geo_view");
  setAccessibleName(*view_, "Map");
  add(*view_);
  view_->overlayPainter = [this](const auto& cr, const auto& camera) { paintOverlay(cr, camera); };
  view_->onTap = [this](ScreenPoint p) { return tap(p); };
  view_->tooltipAt = [this](ScreenPoint p) { return tooltip(p); };

  // With a page location both one-time flags start as used, so refresh() never pulls the camera
  // away to the own position or the peers. The basemap is not open yet, so the zoom comes from the
  // limit for an unknown detail level and may be set again once it opens.
  if (pageLocation_) {
    centredOnOwn_ = true;
    fittedToPeers_ = true;
    placeCamera(*pageLocation_, pageLocationZoom(detailLimit(std::nullopt)));
  } else if (const auto& own = store_.myPosition()) {
    placeCamera(latLonOf(*own), kOwnZoom);
  } else {
    placeCamera({0, 0}, kMinCameraZoom);
  }
  // The baseline is taken before the handler is connected, so the first placement is not compared
  // with anything.
  cameraZoom_ = view_->camera().zoom();
  view_->cameraChanged().connect([this] {
    const double zoom = view_->camera().zoom();
    // placing_ is true while placeCamera() or fitToShown() moves the view, so the last argument
    // tells the user's moves from the layer's own.
    const CameraMove move = cameraMoveBetween(cameraZoom_, zoom, !placing_);
    cameraZoom_ = zoom;
    const bool beyond = zoomNoticeAfter(beyondDetail_, move, zoom, detailLimitNow());
    // updateOverlays() deletes and rebuilds widgets, so it runs only when the notice's state flips
    // and not on every step of a pan or zoom.
    if (beyond != beyondDetail_) {
      beyondDetail_ = beyond;
      updateOverlays();
    }
  });
  // A move made before the view had its size lands with the size, unsaid.
  view_->signal_size_allocate().connect([this](Gtk::Allocation&) { cameraZoom_ = view_->camera().zoom(); }, true);

  // Each holder is an empty box pinned to one edge or corner. Pass-through lets pointer input
  // beside its children reach the map underneath.
  auto holder = [this](Gtk::Align h, Gtk::Align v) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    box->set_halign(h);
    box->set_valign(v);
    add_overlay(*box);
    set_overlay_pass_through(*box, true);
    return box;
  };
  bannerHolder_ = holder(Gtk::ALIGN_CENTER, Gtk::ALIGN_START);
  bannerHolder_->set_margin_top(12);
  bannerHolder_->set_margin_start(12);
  bannerHolder_->set_margin_end(12);
  // The name cards keep clear of the banner wherever it stands now.
  bannerHolder_->signal_size_allocate().connect([this](Gtk::Allocation&) { view_->queue_draw(); });
  countsHolder_ = holder(Gtk::ALIGN_START, Gtk::ALIGN_END);
  countsHolder_->set_margin_start(12);
  countsHolder_->set_margin_bottom(30);
  positionHolder_ = holder(Gtk::ALIGN_END, Gtk::ALIGN_END);
  positionHolder_->set_margin_end(12);
  positionHolder_->set_margin_bottom(30);

  auto* notice = Gtk::make_managed<MapPill>(Gtk::make_managed<KitLabel>("Zooming further won\u2019t add map detail",
                                                                         sansStyle(11), &QuarnTokens::inkMuted),
                                            Insets::symmetric(12, 7));
  setKey(*notice, "map_zoom_notice");
  notice->set_halign(Gtk::ALIGN_CENTER);
  notice->set_valign(Gtk::ALIGN_START);
  notice->set_margin_top(70);
  // A show_all() on a parent must not reveal the notice; updateOverlays() decides when it is
  // visible.
  notice->set_no_show_all(true);
  add_overlay(*notice);
  set_overlay_pass_through(*notice, true);
  zoomNotice_ = notice;

  auto* attribution = Gtk::make_managed<MapPill>(
      Gtk::make_managed<KitLabel>("GSHHG · GeoNames (CC BY 4.0) · Natural Earth", sansStyle(10), &QuarnTokens::inkFaint),
      Insets::symmetric(8, 3));
  attribution->set_halign(Gtk::ALIGN_END);
  attribution->set_valign(Gtk::ALIGN_END);
  attribution->set_margin_end(4);
  attribution->set_margin_bottom(4);
  add_overlay(*attribution);
  set_overlay_pass_through(*attribution, true);

  // The basemap opens once per run; a later layer gets the same answer.
  auto opening = OfflineMap::load();
  std::weak_ptr<bool> alive = alive_;
  // The callback can run after the layer is destroyed, so the weak pointer is tested before any
  // member is touched. A failure only sets a flag, which geoBannerText() receives on the next
  // refresh.
  opening.onSettled([this, alive](const Completer<std::shared_ptr<const OfflineMapResult>>& done) {
    if (alive.expired()) return;
    if (done.hasError()) {
      basemapFailed_ = true;
    } else {
      view_->setBasemap(done.get());
      // The page's zoom depends on the basemap's detail, which is known only now. The camera is
      // placed again only while the view is unmapped, so a map already on screen does not jump.
      if (pageLocation_ && !view_->get_mapped()) {
        placeCamera(*pageLocation_, pageLocationZoom(detailLimitNow()));
      }
    }
    scheduleRefresh();
  });

  // Ages and freshness colours change with time alone, without a store notification, so a timer
  // repeats the refresh. It starts with no visibility source; attachVisibility() supplies one when
  // the widget is mapped.
  ticker_ = std::make_unique<VisibleTicker>(30000, [this] { refresh(); }, nullptr, clock_);
  storeSub_ = store_.addListener([this] { scheduleRefresh(); });
  refresh();
}

GeoLayer::~GeoLayer() {
  *alive_ = false;
  // The ticker and the delayed location check call back through a raw this, so both are stopped
  // here. Should the last store call notify the listener, that only queues an idle refresh, which
  // finds alive_ expired and returns.
  ticker_->dispose();
  locationCheck_.cancel();
  visibilitySub_ = Subscription();
  store_.setMapVisible(this, false);
}

// Reads the detail limit of the basemap the view is really showing. Until one is set, or if
// opening failed, it gives the limit for an unknown detail level, so callers need no check of
// their own.
int GeoLayer::detailLimitNow() const {
  if (!view_->hasBasemap()) return detailLimit(std::nullopt);
  auto opening = OfflineMap::load();
  if (!opening.isCompleted() || opening.hasError()) return detailLimit(std::nullopt);
  return detailLimit(opening.get()->tiles->maxZoom());
}

// Mapping can happen many times, for instance when a tab is shown again. The visibility source is
// looked up each time because the widget may have moved to another parent, while the loading and
// the location check start only once.
void GeoLayer::on_map() {
  Gtk::Overlay::on_map();
  attachVisibility();
  if (started_) return;
  started_ = true;
  afterFrame(*this, [this] {
    spawn(store_.loadAllPositions(), "load all positions");
    const bool visible = visibility_ ? visibility_->value() : true;
    auto told = store_.setMapVisible(this, visible);
    std::weak_ptr<bool> alive = alive_;
    // The location check waits until the store has dealt with the visibility call. The result is
    // ignored, so the check starts after a failure as well.
    told.onSettled([this, alive](const Completer<void>&) {
      if (alive.expired()) return;
      startLocationCheck();
    });
  });
}

// Finding the same notifier again leaves the subscription alone. A different one replaces both the
// listener and the ticker's source, which have to follow the same notifier.
void GeoLayer::attachVisibility() {
  ValueNotifier<bool>* next = &TabVisibility::listenableOf(*this);
  if (next == visibility_) return;
  visibility_ = next;
  visibilitySub_ = visibility_->addListener([this] { onVisibility(visibility_->value()); });
  ticker_->attach(visibility_);
}

void GeoLayer::onVisibility(bool visible) {
  store_.setMapVisible(this, visible);
  // Refreshes that fell due while the tab was hidden were dropped, so one is queued now to catch
  // up.
  if (visible) scheduleRefresh();
}

void GeoLayer::startLocationCheck() {
  // Gives a first position three seconds to arrive. If there is one by then, no question is asked;
  // otherwise the present grant is read without prompting, and a missing grant sets locationOff_
  // for the banner. The timer is kept in a member so that the destructor can cancel it.
  locationCheck_ = Timer::oneShot(3000, [this] {
    if (store_.myPosition()) return;
    spawn(askOnce(&store_, false, widgetLife(*this), [this](bool granted) {
      fixNoticeHeld_ = false;
      locationOff_ = !granted;
      refresh();
    }), "location check");
  }, clock_);
}

// Runs when the user taps the banner. A grant clears locationOff_ and sets fixNoticeHeld_ before
// the refresh, so the banner text is worked out from both new values. A refusal leaves the state
// as it was and only shows a message.
void GeoLayer::requestGrant() {
  spawn(askOnce(&store_, true, widgetLife(*this), [this](bool granted) {
    if (granted) {
      locationOff_ = false;
      fixNoticeHeld_ = true;
      refresh();
    } else {
      showSnackBar(*this, {.text = "Location is still off. Turn on location services for Quarn in your "
                                   "system\u2019s privacy settings.",
                           .durationMs = 4000});
    }
  }), "location grant");
}

// Merges bursts of notifications: ten store changes before the main loop is idle give one refresh.
// Use this from listeners, and refresh() where the result is wanted at once.
void GeoLayer::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    // Cleared before the visibility test. If the early return for a hidden tab left it set, no
    // later call could queue a refresh again.
    refreshQueued_ = false;
    // A hidden tab keeps its last picture.
    if (visibility_ && !visibility_->value()) return;
    refresh();
  });
}

// Rebuilds shown_ from the store, then decides on the one-time camera moves, and updates the
// widgets last because they read shown_ and the flags set here.
void GeoLayer::refresh() {
  const DateTime now = DateTime::now(store_.clock());
  shown_ = shownPositions(
      store_.peerPositions(), [this](const std::string& h) { return store_.peerByHash(h); }, now);
  const auto& own = store_.myPosition();

  // Only the first own position centres the map; later fixes move the marker and leave the camera
  // alone. The move waits for a frame, and the position is captured by value because the store's
  // may have changed by then.
  if (!centredOnOwn_ && own) {
    centredOnOwn_ = true;
    fixNoticeHeld_ = true;
    const LatLon at = latLonOf(*own);
    afterFrame(*this, [this, at] { placeCamera(at, kOwnZoom); });
  }
  // Fitting to the peers is the fallback while there is no own position. The flag is tested again
  // inside the callback, since an own fix may arrive before the frame and must win.
  if (!fittedToPeers_ && !centredOnOwn_ && !own && !shown_.empty()) {
    fittedToPeers_ = true;
    afterFrame(*this, [this] {
      if (!centredOnOwn_) fitToShown();
    });
  }
  updateOverlays();
  view_->queue_draw();
}

void GeoLayer::fitToShown() {
  std::vector<LatLon> points;
  for (const auto& s : shown_) points.push_back(latLonOf(s.position));
  placing_ = true;
  view_->fitBounds(points, kFitPadding, kOwnZoom);
  placing_ = false;
}

void GeoLayer::placeCamera(LatLon centre, std::optional<double> zoom) {
  placing_ = true;
  view_->moveTo(centre, zoom);
  placing_ = false;
}

// Brings the banner, the counts, the position button and the zoom notice in line with the current
// state. The counts and the button are rebuilt on each call, the banner only when its text
// changes.
void GeoLayer::updateOverlays() {
  const bool hasOwn = store_.myPosition().has_value();
  const GeoBannerInputs in{basemapFailed_, locationOff_, fixNoticeHeld_, hasOwn, shown_.size(),
                           store_.peerPositions().size()};
  const auto text = geoBannerText(in);
  const bool tappable = geoBannerTappable(in);
  // The second test catches a holder that disagrees with the text, such as a text with no banner
  // built for it yet. Otherwise an unchanged banner stays in place through the regular refreshes.
  if (text != bannerText_ || bannerHolder_->get_children().empty() != !text) {
    bannerText_ = text;
    // get_children() returns a vector of its own, so deleting the widgets does not disturb the
    // loop. Deleting a child also takes it out of the holder.
    for (auto* child : bannerHolder_->get_children()) delete child;
    if (text) {
      QuarnBannerParams params{.tone = QuarnBannerTone::warn, .icon = "location_off", .title = *text};
      if (tappable) params.onTap = [this] { requestGrant(); };
      auto* banner = Gtk::make_managed<QuarnBanner>(std::move(params));
      setKey(*banner, "map_banner");
      // The 24 is the holder's two side margins of 12. A layer 360 px wide gives a banner of 336,
      // one 800 px wide gives the cap of 420, and a layer without a real size yet is held at 0.
      banner->set_size_request(std::min(420, std::max(0, get_allocated_width() - 24)), -1);
      bannerHolder_->pack_start(*banner, Gtk::PACK_SHRINK);
      bannerHolder_->show_all();
    }
  }

  // The sentence is split into three labels so that the count of direct peers can have its own
  // weight and colour.
  const CountsText counts = countsText(shown_.size(), reachCounts(store_.peers()));
  for (auto* child : countsHolder_->get_children()) delete child;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  row->pack_start(*Gtk::make_managed<KitLabel>(counts.before, monoStyle(11), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::make_managed<KitLabel>(counts.direct, monoStyle(11, 600), &QuarnTokens::ok), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::make_managed<KitLabel>(counts.after, monoStyle(11), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  auto* pill = Gtk::make_managed<MapPill>(row, Insets::symmetric(10, 6));
  setKey(*pill, "map_counts");
  countsHolder_->pack_start(*pill, Gtk::PACK_SHRINK);
  countsHolder_->show_all();

  for (auto* child : positionHolder_->get_children()) delete child;
  if (hasOwn || !shown_.empty()) {
    HeaderAction* button = nullptr;
    if (hasOwn) {
      button = Gtk::make_managed<HeaderAction>("my_location", [this] {
        // Reads the position again at the click, because it may have changed or gone since the
        // button was built.
        if (const auto& own = store_.myPosition()) placeCamera(latLonOf(*own), kOwnZoom);
      }, true, "Show my position");
    } else {
      button = Gtk::make_managed<HeaderAction>("zoom_out_map", [this] { fitToShown(); }, true, "Show shared positions");
    }
    setKey(*button, "map_position_button");
    positionHolder_->pack_start(*button, Gtk::PACK_SHRINK);
    positionHolder_->show_all();
  }

  // The basemap that opens may hold the detail the note said was missing.
  beyondDetail_ = zoomNoticeAfter(beyondDetail_, CameraMove::pan, view_->camera().zoom(), detailLimitNow());
  zoomNotice_->set_visible(beyondDetail_);
  if (beyondDetail_) zoomNotice_->show_all();
}

// ---------------------------------------------------------------- drawing

void GeoLayer::paintOverlay(const Cairo::RefPtr<Cairo::Context>& cr, const MapCamera& camera) {
  const QuarnTokens& tk = t(*this);
  markers_.clear();
  cards_.clear();
  const auto& own = store_.myPosition();
  std::map<std::string, const ShownPosition*> byHash;
  // The map points into shown_, so shown_ must not be changed while this paint runs.
  for (const auto& s : shown_) byHash[s.peer->destinationHash] = &s;

  // Lines from the own position to every peer with a route and a shown position.
  if (own) {
    const ScreenPoint from = camera.toScreen(latLonOf(*own));
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    for (const PeerPtr& p : store_.peers()) {
      if (!p->hasPath) continue;
      auto it = byHash.find(p->destinationHash);
      if (it == byHash.end()) continue;
      const ScreenPoint to = camera.toScreen(latLonOf(it->second->position));
      const GeoLineStyle style = geoLineStyle(*p, p->link(store_.clock()));
      const Color c = style.tone == GeoLineStyle::Tone::ok     ? tk.ok
                      : style.tone == GeoLineStyle::Tone::warn ? tk.warn
                                                               : tk.inkFaint;
      setColor(cr, c.withAlpha(150));
      cr->set_line_width(style.width);
      std::vector<double> dashes;
      if (style.dashed) {
        // The 8/4 pattern stretched so the line ends on a whole period.
        const double length = std::hypot(to.x - from.x, to.y - from.y);
        // A period is 8 px of dash and 4 px of gap. A 100 px line holds 8.33 periods, rounded to
        // 8, so k is 100 / 96 and the pattern becomes about 8.33 and 4.17. A 5 px line would round
        // to 0 periods, so 1 is used.
        const double periods = std::max(1.0, std::round(length / 12));
        const double k = length / (periods * 12);
        dashes = {8 * k, 4 * k};
      }
      // Set for solid lines too: an empty list clears the pattern left by the dashed line before.
      cr->set_dash(dashes, 0);
      cr->move_to(from.x, from.y);
      cr->line_to(to.x, to.y);
      cr->stroke();
    }
    // The circles and card borders that follow use the same context and must be solid.
    cr->set_dash(std::vector<double>{}, 0);
  }

  // Approximate positions: 560 m on the ground around them.
  for (const auto& s : shown_) {
    if (!s.position.approx) continue;
    const ScreenPoint c = camera.toScreen(latLonOf(s.position));
    // The ground size of a pixel depends on latitude as well as zoom, so each circle is worked out
    // at its own position. At 2 metres per pixel the radius is 280 px.
    const double r = kApproxRadiusMetres / metresPerPixel(s.position.latitude, camera.zoom());
    const Color color = freshnessColor(tk, freshnessFor(s.ageSecs));
    // An arc is joined by a line to any current point, so the circle starts on an empty path.
    // fill_preserve then keeps that path for the outline.
    cr->begin_new_path();
    cr->arc(c.x, c.y, r, 0, 2 * M_PI);
    setColor(cr, color.withAlpha(26));
    cr->fill_preserve();
    setColor(cr, color.withAlpha(120));
    cr->set_line_width(1.5);
    cr->stroke();
  }

  if (pageLocation_) {
    const ScreenPoint p = camera.toScreen(*pageLocation_);
    drawIcon(cr, *this, "location_on", 36, tk.accent, p.x, p.y - 14);
  }

  if (own) {
    const ScreenPoint p = camera.toScreen(latLonOf(*own));
    // The glow fades from the dot's edge at 9 px to nothing at 27 px. The 12 px background disc
    // goes over it and the 9 px dot on top, which leaves a 3 px ring.
    auto glow = Cairo::RadialGradient::create(p.x, p.y, 9, p.x, p.y, 9 + 4 + 14);
    glow->add_color_stop_rgba(0, tk.brand.redF(), tk.brand.greenF(), tk.brand.blueF(), 90 / 255.0);
    glow->add_color_stop_rgba(1, tk.brand.redF(), tk.brand.greenF(), tk.brand.blueF(), 0);
    cr->arc(p.x, p.y, 9 + 4 + 14, 0, 2 * M_PI);
    cr->set_source(glow);
    cr->fill();
    cr->arc(p.x, p.y, 9 + 3, 0, 2 * M_PI);
    setColor(cr, tk.bg);
    cr->fill();
    cr->arc(p.x, p.y, 9, 0, 2 * M_PI);
    setColor(cr, tk.brand);
    cr->fill();
    // The empty hash stands for this device in tap() and tooltip(). It is pushed before the peers,
    // so a peer whose box overlaps it is found first.
    markers_.push_back({"", Gdk::Rectangle(int(p.x - 26), int(p.y - 26), 52, 52)});
  }

  // Peer markers: a dot standing on the point, and its card on a stem above
  // it, or below or beside it where that is taken; in a crowd the cards of
  // older positions give way (the dot stays, its name in its tooltip). The
  // card's text, and with it the name's room and the tap box, follow the
  // screen's text scale.
  const double scale = screenTextScale();
  struct Marker {
    Glib::RefPtr<Pango::Layout> name, age;
    int nh = 0;
    Color fresh;
  };
  std::vector<Marker> shownMarkers;
  std::vector<MarkerLabelRequest> requests;
  shownMarkers.reserve(shown_.size());
  requests.reserve(shown_.size());
  for (const auto& s : shown_) {
    const ScreenPoint p = camera.toScreen(latLonOf(s.position));
    Marker m;
    m.fresh = freshnessColor(tk, freshnessFor(s.ageSecs));
    m.name = textLayout(*this, store_.getPeerName(s.peer->destinationHash),
                        {.size = 11 * scale, .weight = 600, .color = tk.ink, .maxWidth = 100 * scale});
    // The age line starts under the card's small dot, not beside it, so it may be wider than the
    // name by the dot's 8 px and the 5 px gap.
    m.age = textLayout(*this, (s.position.approx ? "~1 km · " : "") + ageText(s.ageSecs),
                       {.mono = true, .size = 9 * scale, .color = tk.inkFaint, .maxWidth = 8 + 5 + 100 * scale});
    // These sizes fix the card: a name 60 px wide and an age 50 px wide give max(8 + 5 + 60, 50) +
    // 16 = 89, with 8 px of padding on each side. The height adds 5 px above and below the two
    // lines.
    int nw = 0, aw = 0, ah = 0;
    m.name->get_pixel_size(nw, m.nh);
    m.age->get_pixel_size(aw, ah);
    // The 14 px dot's centre sits on the point's top half.
    requests.push_back({.id = s.peer->destinationHash,
                        .dot = {p.x, p.y - 7},
                        .width = std::max(8.0 + 5 + nw, double(aw)) + 16,
                        .height = double(m.nh + ah + 10),
                        .selected = s.peer->destinationHash == selected_,
                        .ageSecs = s.ageSecs});
    // Both vectors grow together, one entry per shown position. The drawing below relies on the
    // same index in shownMarkers, requests and placed.
    shownMarkers.push_back(std::move(m));
  }
  std::vector<MarkerLabelBox> keepClear;
  if (own) {
    const ScreenPoint p = camera.toScreen(latLonOf(*own));
    keepClear.push_back({p.x - 12, p.y - 12, 24, 24});
  }
  if (pageLocation_) {
    const ScreenPoint p = camera.toScreen(*pageLocation_);
    // Matches the pin drawn above: a 36 px icon centred 14 px over the point reaches from 32 px
    // above it to 4 px below.
    keepClear.push_back({p.x - 14, p.y - 32, 28, 36});
  }
  // What stands over the map hides what is under it: the cards keep clear
  // of the banner and the zoom note.
  std::vector<MarkerLabelBox> covered;
  // Turns a widget's area into map view coordinates, the ones the cards are placed in. A widget
  // that is not mapped hides nothing and is skipped.
  auto cover = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    if (!w.get_mapped() || !w.translate_coordinates(*view_, 0, 0, x, y)) return;
    covered.push_back({double(x), double(y), double(w.get_allocated_width()), double(w.get_allocated_height())});
  };
  for (Gtk::Widget* banner : bannerHolder_->get_children()) cover(*banner);
  cover(*zoomNotice_);
  const auto placed =
      placeMarkerLabels(requests, view_->get_allocated_width(), view_->get_allocated_height(), keepClear, covered);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const MarkerLabelRequest& r = requests[i];
    const MarkerLabelPlacement& at = placed[i];
    const Marker& m = shownMarkers[i];
    const double x = r.dot.x, y = r.dot.y;
    // A hidden spot skips only the stem and the card. The tap box is still recorded and the dot
    // still drawn, so the peer stays reachable.
    if (at.spot != LabelSpot::hidden) {
      const MarkerLabelBox& c = at.card;
      cards_.push_back({r.id, Gdk::Rectangle(int(c.x), int(c.y), int(c.width), int(c.height))});
      // The stem is 2 px by 7 px on the side where the card lies. With the dot's centre at y = 100
      // and its radius 7, a stem below runs from 107 to 114.
      setColor(cr, m.fresh, 2.0 / 3);
      switch (at.spot) {
      case LabelSpot::above: cr->rectangle(x - 1, y - kLabelReach, 2, 7); break;
      case LabelSpot::below: cr->rectangle(x - 1, y + 7, 2, 7); break;
      case LabelSpot::right: cr->rectangle(x + 7, y - 1, 7, 2); break;
      default: cr->rectangle(x - kLabelReach, y - 1, 7, 2); break;
      }
      cr->fill();
      softShadow(cr, c.x, c.y, c.width, c.height, 10, tk.ink.withAlpha(40), 8);
      roundedRect(cr, c.x, c.y, c.width, c.height, 10);
      setColor(cr, tk.surface);
      cr->fill_preserve();
      setColor(cr, tk.border);
      cr->set_line_width(1);
      cr->stroke();
      // The small dot has a radius of 4 inside 8 px of padding and is centred on the name's line.
      // The name starts 21 px in, after padding, dot and gap; these offsets must agree with the
      // width requested above.
      cr->arc(c.x + 8 + 4, c.y + 5 + m.nh / 2.0, 4, 0, 2 * M_PI);
      setColor(cr, m.fresh);
      cr->fill();
      drawLayout(cr, m.name, c.x + 8 + 8 + 5, c.y + 5, tk.ink);
      drawLayout(cr, m.age, c.x + 8, c.y + 5 + m.nh, tk.inkFaint);
    }
    // The tap box: the dot and its card with room around them (above, the
    // box it always had).
    Gdk::Rectangle box;
    if (at.spot == LabelSpot::above) {
      // Sized from the text scale and not from the card. At scale 1 it is 140 by 68 and ends 9 px
      // under the dot's centre, so a centre at y = 100 gives 41 to 109.
      const double boxW = 100 * scale + 40, boxH = 28 * scale + 40;
      box = Gdk::Rectangle(int(x - boxW / 2), int(y + 9 - boxH), int(boxW), int(boxH));
    } else {
      // Starts as a 36 px square around the dot and grows to take in the card with 6 px to spare.
      // With the dot at (100, 100) and a card from (114, 82) to (203, 118), the box runs from (82,
      // 76) to (209, 124).
      double left = x - 18, top = y - 18, right = x + 18, bottom = y + 18;
      if (at.spot != LabelSpot::hidden) {
        left = std::min(left, at.card.x - 6);
        top = std::min(top, at.card.y - 6);
        right = std::max(right, at.card.x + at.card.width + 6);
        bottom = std::max(bottom, at.card.y + at.card.height + 6);
      }
      box = Gdk::Rectangle(int(left), int(top), int(right - left), int(bottom - top));
    }
    markers_.push_back({r.id, box});
  }
  // Every dot over every card: a card that had to stand over a marker
  // leaves it in sight.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const ScreenPoint d = requests[i].dot;
    cr->arc(d.x, d.y, 7 + 2, 0, 2 * M_PI);
    setColor(cr, tk.surface);
    cr->fill();
    cr->arc(d.x, d.y, 7, 0, 2 * M_PI);
    setColor(cr, shownMarkers[i].fresh);
    cr->fill();
  }
}

// Returns true when a marker took the tap. A tap on open map clears the selection and returns
// false.
bool GeoLayer::tap(ScreenPoint p) {
  // The topmost marker takes the tap: peers are drawn over the own position.
  for (auto it = markers_.rbegin(); it != markers_.rend(); ++it) {
    const Gdk::Rectangle& b = it->box;
    if (p.x < b.get_x() || p.y < b.get_y() || p.x > b.get_x() + b.get_width() || p.y > b.get_y() + b.get_height()) {
      continue;
    }
    // For the own device this stores the empty hash, which equals no selection, so a peer selected
    // before loses its mark. The redraw is only queued, so markers_ and the iterator stay valid
    // for the rest of the call.
    selected_ = it->hash;
    view_->queue_draw();
    if (it->hash.empty()) {
      showOwnDeviceSheet();
    } else {
      // Looked up in the current shown_, which may have been rebuilt since the last paint. If the
      // peer has dropped out, the sheet opens without a position.
      std::optional<GpsPosition> position;
      for (const auto& s : shown_) {
        if (s.peer->destinationHash == it->hash) position = s.position;
      }
      openPeerSheet(*this, store_, it->hash, position);
    }
    return true;
  }
  if (!selected_.empty()) {
    selected_.clear();
    view_->queue_draw();
  }
  return false;
}

// The page pin has no entry in markers_, so it is tested first, within 20 px of the icon's centre,
// 14 px above the point. The markers are then searched backwards, as in tap().
std::optional<std::string> GeoLayer::tooltip(ScreenPoint p) const {
  if (pageLocation_) {
    const ScreenPoint pin = view_->camera().toScreen(*pageLocation_);
    if (std::abs(p.x - pin.x) <= 20 && std::abs(p.y - (pin.y - 14)) <= 20) return "Page location";
  }
  for (auto it = markers_.rbegin(); it != markers_.rend(); ++it) {
    const Gdk::Rectangle& b = it->box;
    if (p.x >= b.get_x() && p.y >= b.get_y() && p.x <= b.get_x() + b.get_width() && p.y <= b.get_y() + b.get_height()) {
      return it->hash.empty() ? std::string("This device") : store_.getPeerName(it->hash);
    }
  }
  return std::nullopt;
}

// Builds the sheet from the store's values at this moment; the rows do not follow later changes
// while it is open.
void GeoLayer::showOwnDeviceSheet() {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content->set_margin_start(20);
  content->set_margin_end(20);
  content->set_margin_bottom(20);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  content->pack_start(*handle, Gtk::PACK_SHRINK);
  const std::string name = store_.displayName().empty() ? "You" : store_.displayName();
  const bool connected = store_.connectionState() == WsConnectionState::connected;
  content->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{
                          .title = name,
                          .leading = Gtk::make_managed<QuarnAvatar>(name, 32, connected ? "online" : "offline")}),
                      Gtk::PACK_SHRINK);
  auto* badge = Gtk::make_managed<OpsBadge>("THIS DEVICE", Paint(&QuarnTokens::accent), 8);
  badge->set_halign(Gtk::ALIGN_START);
  content->pack_start(*badge, Gtk::PACK_SHRINK);

  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto row = [&](const std::string& label, const std::string& value) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* key = Gtk::make_managed<KitLabel>(label, monoStyle(9, 600), &QuarnTokens::inkFaint);
    key->set_size_request(80, -1);
    key->set_xalign(0);
    auto* v = Gtk::make_managed<KitLabel>(value, monoStyle(11), &QuarnTokens::inkMuted);
    v->set_selectable(true);
    v->set_xalign(0);
    v->set_line_wrap(true);
    // Long hashes have no spaces to break at, so the value wraps between any two characters.
    v->set_line_wrap_mode(Pango::WRAP_CHAR);
    line->pack_start(*key, Gtk::PACK_SHRINK);
    line->pack_start(*v, Gtk::PACK_EXPAND_WIDGET);
    rows->pack_start(*line, Gtk::PACK_SHRINK);
  };
  if (store_.destinationHash()) row("Quarn ID", store_.identityHash().value_or(""));
  if (!store_.role().empty()) row("ROLE", store_.role());
  row("PEERS", std::to_string(store_.peers().size()));
  if (const auto& own = store_.myPosition()) {
    rows->pack_start(*Gtk::make_managed<SectionHeader>("GPS"), Gtk::PACK_SHRINK);
    row("LAT", fixed(own->latitude, 6));
    row("LON", fixed(own->longitude, 6));
    // Altitude and accuracy are optional in a fix, and a missing one leaves out its row.
    if (own->altitude) row("ALT", fixed(*own->altitude, 1) + " m");
    if (own->accuracy) row("ACC", "\u00b1" + fixed(*own->accuracy, 0) + " m");
    row("FIX", ageText(own->ageSecs(DateTime::now(store_.clock()))));
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // The rows scroll once they pass 60% of the window height less 140 px, but that limit never
  // falls below 120. A window 900 px high allows 400, and one 400 px high would give 100 and so
  // gets 120. Shorter content takes only its natural height.
  scroller->set_max_content_height(std::max(120, static_cast<int>(get_toplevel()->get_allocated_height() * 0.6) - 140));
  scroller->add(*rows);
  content->pack_start(*scroller, Gtk::PACK_SHRINK);
  spawn(showQuarnSheet<bool>(*this, content, {.key = "map_own_device_sheet"}), "own device sheet");
}

} // namespace quarn::map
