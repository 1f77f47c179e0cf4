/*
 * Draws the own node and its peers as a star that can be panned, zoomed, tapped and walked with
 * the keys. Store notifications lead through scheduleRelayout to relayout, which rebuilds nodes_,
 * and to updateOverlays, which places the widgets lying over the canvas. Canvas forwards input to
 * the layer and calls paint, so tx_, ty_, scale_ and the focused and selected state live in the
 * layer. nodes_[0] is treated as the own node throughout. Panning and zooming must redraw the
 * canvas and call updateOverlays, since the own card follows its node.
 */
#include "lib/map/mesh_layer.hpp"

#include <cmath>

#include "lib/map/map_paint.hpp"
#include "lib/map/map_pill.hpp"
#include "lib/map/peer_sheet.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/preferences.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/tab_visibility.hpp"

namespace quarn::map {

namespace {

constexpr const char* kExplainerKey = "mesh_map_explainer_seen";

Color edgeColor(const QuarnTokens& t, MeshEdgeStyle::Tone tone) {
  switch (tone) {
  case MeshEdgeStyle::Tone::ok: return t.ok;
  case MeshEdgeStyle::Tone::warn: return t.warn;
  default: return t.borderStrong;
  }
}

Color ringColor(const QuarnTokens& t, MeshNodeLook::Ring ring) {
  switch (ring) {
  case MeshNodeLook::Ring::ok: return t.ok;
  case MeshNodeLook::Ring::warn: return t.warn;
  default: return t.borderStrong;
  }
}

// A dashed ring walking the circumference clockwise from angle 0.
void dashedRing(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double r) {
  // dashStretches works in lengths along the line; dividing by r turns them into angles, so at r =
  // 40 a stretch from 0 to 4 becomes 0 to 0.1 rad. The new sub-path keeps cairo from joining the
  // dashes with straight lines.
  const double circumference = 2 * M_PI * r;
  for (const auto& [from, to] : dashStretches(circumference, 4, 3)) {
    cr->begin_new_sub_path();
    cr->arc(cx, cy, r, from / r, to / r);
  }
  cr->stroke();
}

// A status that is missing, not an object, or without a boolean transport_enabled counts as off;
// the type is tested before get<bool> reads it.
bool transportEnabled(const QuarnProvider& store) {
  const auto& status = store.networkStatus();
  if (!status || !status->is_object()) return false;
  auto it = status->find("transport_enabled");
  return it != status->end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// The drawing and input surface inside the overlay. It keeps the progress of a running gesture and
// leaves positions, scale and nodes to the owner, which it refers to without owning.
class MeshLayer::Canvas : public Gtk::DrawingArea {
public:
  explicit Canvas(MeshLayer& owner) : owner_(owner) {
    set_can_focus(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK |
               Gdk::TOUCH_MASK);
    drag_ = Gtk::GestureDrag::create(*this);
    drag_->signal_drag_begin().connect([this](double, double) {
      lastX_ = lastY_ = 0;
      moved_ = false;
    });
    drag_->signal_drag_update().connect([this](double ox, double oy) {
      // Under 4 px of wobble is still a tap. Past that the offsets, counted from the drag's start,
      // are turned into steps for panBy.
      if (!moved_ && std::hypot(ox, oy) < 4) return;
      moved_ = true;
      owner_.panBy(ox - lastX_, oy - lastY_);
      lastX_ = ox;
      lastY_ = oy;
    });
    drag_->signal_drag_begin().connect([this](double, double) { grab_focus(); });
    drag_->signal_drag_end().connect([this](double, double) {
      double x = 0, y = 0;
      if (!moved_ && drag_->get_start_point(x, y)) owner_.tapAt({x, y});
    });
    pinch_ = Gtk::GestureZoom::create(*this);
    pinch_->signal_begin().connect([this](GdkEventSequence*) { pinchLast_ = 1; });
    pinch_->signal_scale_changed().connect([this](double scale) {
      if (scale <= 0) return;
      double x = get_allocated_width() / 2.0, y = get_allocated_height() / 2.0;
      pinch_->get_bounding_box_center(x, y);
      // The owner multiplies its scale, so it gets the ratio to the last report: scales 1.5 and
      // then 1.8 give factors 1.5 and 1.2.
      owner_.zoomAbout(scale / pinchLast_, {x, y});
      pinchLast_ = scale;
    });
  }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    owner_.paint(cr, get_allocated_width(), get_allocated_height());
    return true;
  }
  bool on_key_press_event(GdkEventKey* e) override {
    // Keys the layer does not use go on to GTK's own handling.
    return owner_.onCanvasKey(e) || Gtk::DrawingArea::on_key_press_event(e);
  }
  bool on_focus_in_event(GdkEventFocus* e) override {
    // paint draws the focus ring from the canvas's focus, so a change of focus needs a redraw.
    queue_draw();
    return Gtk::DrawingArea::on_focus_in_event(e);
  }
  bool on_focus_out_event(GdkEventFocus* e) override {
    queue_draw();
    return Gtk::DrawingArea::on_focus_out_event(e);
  }
  bool on_scroll_event(GdkEventScroll* e) override {
    double factor = 1;
    // Up and down are inverse factors, so within the limits one notch each way returns to the same
    // scale. Smooth scrolling uses the same base: delta_y -2 gives 1.44.
    if (e->direction == GDK_SCROLL_UP) factor = 1.2;
    else if (e->direction == GDK_SCROLL_DOWN) factor = 1 / 1.2;
    else if (e->direction == GDK_SCROLL_SMOOTH) factor = std::pow(1.2, -e->delta_y);
    owner_.zoomAbout(factor, {e->x, e->y});
    return true;
  }

private:
  MeshLayer& owner_;
  Glib::RefPtr<Gtk::GestureDrag> drag_;
  Glib::RefPtr<Gtk::GestureZoom> pinch_;
  double lastX_ = 0, lastY_ = 0, pinchLast_ = 1;
  bool moved_ = false;
};

MeshLayer::MeshLayer(QuarnProvider& store, Clock& clock, Preferences* preferences)
    : store_(store), clock_(clock), preferences_(preferences ? preferences : &sharedPreferences()) {
  setKey(*this, "map_mesh_layer");
  canvas_ = Gtk::manage(new Canvas(*this));
  setKey(*canvas_, "map_mesh_canvas");
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(canvas_->gobj())), "Mesh connections");
  add(*canvas_);

  auto* noPeers = Gtk::make_managed<KitLabel>(
      "No peers discovered yet \u2014 nodes appear here as peers announce on the mesh", sansStyle(12.5),
      &QuarnTokens::inkMuted);
  setKey(*noPeers, "map_mesh_no_peers");
  noPeers->set_line_wrap(true);
  noPeers->set_justify(Gtk::JUSTIFY_CENTER);
  noPeers->set_halign(Gtk::ALIGN_CENTER);
  noPeers->set_valign(Gtk::ALIGN_START);
  noPeers->set_margin_start(24);
  noPeers->set_margin_end(24);
  // Keeps a parent's show_all from revealing the label; updateOverlays decides when it shows.
  noPeers->set_no_show_all(true);
  add_overlay(*noPeers);
  // Lets clicks and drags through to the canvas beneath.
  set_overlay_pass_through(*noPeers, true);
  noPeers_ = noPeers;

  explainerHolder_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  explainerHolder_->set_halign(Gtk::ALIGN_CENTER);
  explainerHolder_->set_valign(Gtk::ALIGN_START);
  explainerHolder_->set_margin_top(12);
  add_overlay(*explainerHolder_);
  set_overlay_pass_through(*explainerHolder_, true);

  // The legend: what a solid line, a dashed line and a relay badge mean.
  auto* legend = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto legendRow = [&](const std::string& label, KitCanvas::Painter painter) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->pack_start(*Gtk::make_managed<KitCanvas>(18, 14, std::move(painter)), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<KitLabel>(label, sansStyle(11), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
    legend->pack_start(*row, Gtk::PACK_SHRINK);
  };
  legendRow("Direct link", [](const auto& cr, const QuarnTokens& t, double, double h) {
    roundedRect(cr, 1, h / 2 - 1.5, 16, 3, 1.5);
    setColor(cr, t.ok);
    cr->fill();
  });
  legendRow("Through a relay", [](const auto& cr, const QuarnTokens& t, double, double h) {
    for (int i = 0; i < 3; ++i) {
      // Dashes of 4 with gaps of 2 start at 1, 7 and 13 and end at 17, the same span as the solid
      // line above.
      roundedRect(cr, 1 + i * (4 + 2), h / 2 - 1.5, 4, 3, 1.5);
    }
    setColor(cr, t.warn);
    cr->fill();
  });
  auto* relay = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* tower = Gtk::make_managed<KitIcon>("cell_tower", 13, &QuarnTokens::warn);
  tower->set_size_request(18, -1);
  relay->pack_start(*tower, Gtk::PACK_SHRINK);
  relay->pack_start(*Gtk::make_managed<KitLabel>("Relay node", sansStyle(11), &QuarnTokens::inkMuted), Gtk::PACK_SHRINK);
  legend->pack_start(*relay, Gtk::PACK_SHRINK);
  auto* pill = Gtk::make_managed<MapPill>(legend, Insets::symmetric(10, 8));
  setKey(*pill, "map_mesh_legend");
  pill->set_halign(Gtk::ALIGN_START);
  pill->set_valign(Gtk::ALIGN_END);
  pill->set_margin_start(12);
  pill->set_margin_bottom(12);
  add_overlay(*pill);
  set_overlay_pass_through(*pill, true);

  cardHolder_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  cardHolder_->set_halign(Gtk::ALIGN_START);
  cardHolder_->set_valign(Gtk::ALIGN_START);
  add_overlay(*cardHolder_);

  // A failed read leaves the explainer hidden.
  explainerSeen_ = preferences_->getBool(kExplainerKey).value_or(false);

  ticker_ = std::make_unique<VisibleTicker>(10000, [this] { refresh(); }, [this] { refresh(); }, clock_);
  storeSub_ = store_.addListener([this] { scheduleRelayout(); });
  // The canvas may have no real size yet; on_size_allocate lays the nodes out again once it does.
  relayout();
  updateOverlays();
}

MeshLayer::~MeshLayer() {
  *alive_ = false;
  // The ticker's callbacks capture this, so it is stopped before the members go.
  ticker_->dispose();
}

void MeshLayer::on_map() {
  Gtk::Overlay::on_map();
  // Runs on each mapping, while the first refresh below is queued once per layer.
  attachVisibility();
  if (started_) return;
  started_ = true;
  afterFrame(*this, [this] { refresh(); });
}

void MeshLayer::attachVisibility() {
  ValueNotifier<bool>* next = &TabVisibility::listenableOf(*this);
  if (next == visibility_) return;
  visibility_ = next;
  ticker_->attach(visibility_);
}

void MeshLayer::refresh() {
  if (!get_mapped()) return;
  spawn(store_.fetchPeers(), "mesh refresh peers");
  spawn(store_.fetchNetworkStatus(), "mesh refresh status");
}

// Merges bursts: ten store changes before the next idle moment cause one relayout. The callback
// clears the flag before the visibility check, otherwise a skip on a hidden tab would block later
// relayouts for good.
void MeshLayer::scheduleRelayout() {
  if (relayoutQueued_) return;
  relayoutQueued_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    relayoutQueued_ = false;
    if (visibility_ && !visibility_->value()) return; // a hidden tab keeps its last picture
    relayout();
    updateOverlays();
  });
}

// Replaces nodes_ as a whole, so indices and references from before are void. The focus survives
// because it is kept as an id and looked up through focusedIndex.
void MeshLayer::relayout() {
  std::vector<MeshPeerInput> peers;
  for (const PeerPtr& p : store_.peers()) {
    peers.push_back({p, store_.getPeerName(p->destinationHash), p->link(store_.clock())});
  }
  nodes_ = meshLayout(canvas_->get_allocated_width(), canvas_->get_allocated_height(), store_.displayName(),
                      transportEnabled(store_), peers);
  canvas_->queue_draw();
}

void MeshLayer::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Overlay::on_size_allocate(allocation);
  const auto w = canvas_->get_allocated_width(), h = canvas_->get_allocated_height();
  // The layout is fresh when the own node sits at the exact middle of the canvas, so the size need
  // not be stored separately. The relayout waits for idle because updateOverlays changes margins
  // and visibility, which would ask for another resize in the middle of this allocation.
  if (nodes_.empty() || nodes_[0].center.x != w / 2.0 || nodes_[0].center.y != h / 2.0) {
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      relayout();
      updateOverlays();
    });
  }
}

// Undoes paint's translate and scale: with tx_ 20 and scale_ 2, screen x 120 is content x 50.
ScreenPoint MeshLayer::toContent(ScreenPoint p) const { return {(p.x - tx_) / scale_, (p.y - ty_) / scale_}; }

void MeshLayer::clampPan() {
  const double w = canvas_->get_allocated_width(), h = canvas_->get_allocated_height();
  auto clampAxis = [](double v, double size, double content) {
    // For size 400 at scale 2, a is -480 and b is 80. At scale 0.5, a is 120 and lies above b, so
    // the ends are sorted; std::clamp needs the lower bound first.
    const double a = size - content - 80, b = 80;
    return std::clamp(v, std::min(a, b), std::max(a, b));
  };
  tx_ = clampAxis(tx_, w, w * scale_);
  ty_ = clampAxis(ty_, h, h * scale_);
}

void MeshLayer::panBy(double dx, double dy) {
  tx_ += dx;
  ty_ += dy;
  clampPan();
  canvas_->queue_draw();
  updateOverlays();
}

void MeshLayer::zoomAbout(double factor, ScreenPoint anchor) {
  const double next = std::clamp(scale_ * factor, 0.5, 3.0);
  // Taken before scale_ changes, so that this content point can be put back under the anchor: from
  // scale 1 and tx_ 0, doubling at x 100 gives tx_ 100 - 200 = -100. clampPan may then shift the
  // view, so near the limits the anchor can drift.
  const ScreenPoint c = toContent(anchor);
  scale_ = next;
  tx_ = anchor.x - c.x * scale_;
  ty_ = anchor.y - c.y * scale_;
  clampPan();
  canvas_->queue_draw();
  updateOverlays();
}

void MeshLayer::tapAt(ScreenPoint p) {
  const ScreenPoint c = toContent(p);
  for (const MeshNode& node : nodes_) {
    // Measured in content units, so the 60 x 60 target grows with the zoom. On overlap the first
    // node in nodes_ wins, which puts the own node ahead of peers.
    if (std::abs(c.x - node.center.x) > 30 || std::abs(c.y - node.center.y) > 30) continue;
    focusedId_ = node.id;
    describeFocus();
    openNode(node);
    return;
  }
  // A tap on empty ground closes the own card; the focused node stays as it was.
  selectedSelf_ = false;
  canvas_->queue_draw();
  updateOverlays();
}

void MeshLayer::openNode(const MeshNode& node) {
  if (node.isSelf) {
    // A second tap on the own node closes its card again; opening a peer closes it as well.
    selectedSelf_ = !selectedSelf_;
  } else {
    selectedSelf_ = false;
    std::optional<GpsPosition> position;
    const auto positions = store_.peerPositions();
    // A peer without a known position still gets its sheet, with position left empty.
    if (auto it = positions.find(node.id); it != positions.end()) position = it->second;
    openPeerSheet(*this, store_, node.id, position);
  }
  canvas_->queue_draw();
  updateOverlays();
}

std::size_t MeshLayer::focusedIndex() const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].id == focusedId_) return i;
  }
  return 0; // the ringed peer is gone: back to the own node
}

bool MeshLayer::onCanvasKey(GdkEventKey* event) {
  // Keeps nodes_[0] and the focused index valid below.
  if (nodes_.empty()) return false;
  const std::size_t at = focusedIndex();
  // The arrow cases alone leave the switch by break; the others return, so arrow holds a value
  // when it is read at the end.
  std::optional<MeshArrow> arrow;
  switch (event->keyval) {
  case GDK_KEY_Left:
  case GDK_KEY_KP_Left: arrow = MeshArrow::left; break;
  case GDK_KEY_Right:
  case GDK_KEY_KP_Right: arrow = MeshArrow::right; break;
  case GDK_KEY_Up:
  case GDK_KEY_KP_Up: arrow = MeshArrow::up; break;
  case GDK_KEY_Down:
  case GDK_KEY_KP_Down: arrow = MeshArrow::down; break;
  case GDK_KEY_Home:
  case GDK_KEY_KP_Home:
    focusedId_ = nodes_[0].id;
    describeFocus();
    canvas_->queue_draw();
    return true;
  case GDK_KEY_Return:
  case GDK_KEY_KP_Enter:
  case GDK_KEY_ISO_Enter:
  case GDK_KEY_space:
  case GDK_KEY_KP_Space: {
    const MeshNode node = nodes_[at]; // opening may lay the nodes out again
    openNode(node);
    return true;
  }
  default: return false;
  }
  // An arrow with no node that way keeps the ring where it is rather than
  // moving the focus out of the view.
  focusedId_ = nodes_[meshNodeTowards(nodes_, at, *arrow)].id;
  describeFocus();
  canvas_->queue_draw();
  return true;
}

// What a screen reader says about the ringed node: its name and how it is
// reached, in the legend's words.
void MeshLayer::describeFocus() {
  if (nodes_.empty()) return;
  const MeshNode& node = nodes_[focusedIndex()];
  std::string text = node.name;
  if (!node.isSelf) text += node.direct ? ", Direct link" : ", Through a relay";
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(canvas_->gobj())), text.c_str());
}

void MeshLayer::closeExplainer() {
  // Marked in memory first, so the banner goes away in this layer even if saving fails.
  explainerSeen_ = true;
  if (!preferences_->setBool(kExplainerKey, true)) {
    consoleLog("Failed to persist mesh explainer flag: the preferences could not be written");
  }
  updateOverlays();
}

void MeshLayer::updateOverlays() {
  const double h = canvas_->get_allocated_height();
  // Starts the text 56 px below the middle, where the own node sits before panning: a canvas 400
  // high gives 256.
  noPeers_->set_margin_top(std::max(0, static_cast<int>(h / 2 + 56)));
  // One node means the own node alone; with no height yet, the label stays hidden.
  noPeers_->set_visible(nodes_.size() <= 1 && h > 0);

  const bool wantExplainer = !explainerSeen_;
  // Rebuilds when the wish and the presence of a banner differ, so the frequent calls during
  // panning leave an open banner alone.
  if (wantExplainer != !explainerHolder_->get_children().empty()) {
    for (auto* c : explainerHolder_->get_children()) delete c;
    if (wantExplainer) {
      auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::info,
          .icon = "lightbulb",
          .title = "This is your mesh",
          .subtitle = "Pins are teammates. Solid lines reach them directly; dashed lines hop through a relay to "
                      "get there.",
          .onClose = [this] { closeExplainer(); }});
      setKey(*banner, "map_mesh_explainer");
      // Leaves 12 px on either side up to a width of 420: a layer 300 wide gives 276.
      banner->set_size_request(std::min(420, std::max(0, get_allocated_width() - 24)), -1);
      explainerHolder_->pack_start(*banner, Gtk::PACK_SHRINK);
      explainerHolder_->show_all();
    }
  }

  // The card is built anew on each call, which also moves it along while the map is panned or
  // zoomed.
  for (auto* c : cardHolder_->get_children()) delete c;
  if (!selectedSelf_ || nodes_.empty()) return;
  const MeshNode& own = nodes_[0];
  const ScreenPoint at{own.center.x * scale_ + tx_, own.center.y * scale_ + ty_};
  const ScreenPoint origin = ownCardOrigin(at.x, at.y, canvas_->get_allocated_width(), h);
  cardHolder_->set_margin_start(static_cast<int>(origin.x));
  cardHolder_->set_margin_top(static_cast<int>(origin.y));

  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* name = Gtk::make_managed<KitLabel>(own.name, sansStyle(13, 600), &QuarnTokens::ink);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_xalign(0);
  top->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  auto* close = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }, Insets::all(2));
  close->setContent(Gtk::make_managed<KitIcon>("close", 14, &QuarnTokens::inkFaint));
  close->setOnTap([this] {
    selectedSelf_ = false;
    canvas_->queue_draw();
    updateOverlays();
  });
  close->setAccessibleName("Close");
  setKey(*close, "map_mesh_card_close");
  top->pack_start(*close, Gtk::PACK_SHRINK);
  content->pack_start(*top, Gtk::PACK_SHRINK);
  const std::string hash = store_.destinationHash().value_or("");
  auto* id = Gtk::make_managed<KitLabel>(hash.substr(0, 12), monoStyle(10), &QuarnTokens::inkFaint);
  id->set_xalign(0);
  content->pack_start(*id, Gtk::PACK_SHRINK);
  auto* badges = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  badges->pack_start(*Gtk::make_managed<OpsBadge>("THIS DEVICE", Paint(&QuarnTokens::accent), 8), Gtk::PACK_SHRINK);
  if (own.transport) {
    badges->pack_start(*Gtk::make_managed<OpsBadge>("RELAY", Paint(&QuarnTokens::violet), 8), Gtk::PACK_SHRINK);
  }
  content->pack_start(*badges, Gtk::PACK_SHRINK);
  auto kv = [&](const std::string& key, const std::string& value, Paint color) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    auto* k = Gtk::make_managed<KitLabel>(key, monoStyle(8, std::nullopt, 0.5), &QuarnTokens::inkFaint);
    // A fixed key width lines the values up in a column.
    k->set_size_request(70, -1);
    k->set_xalign(0);
    row->pack_start(*k, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<KitLabel>(value, monoStyle(10), color), Gtk::PACK_SHRINK);
    content->pack_start(*row, Gtk::PACK_SHRINK);
  };
  kv("TRANSPORT", own.transport ? "Yes" : "No", own.transport ? Paint(&QuarnTokens::violet) : Paint(&QuarnTokens::inkMuted));
  kv("ROLE", "Local node", &QuarnTokens::inkMuted);
  auto* card = Gtk::make_managed<KitFrame>(
      [](const QuarnTokens& t) { return FrameLook{t.surface, t.border, 1, 12}; }, Insets::all(12));
  card->setContent(content);
  // A tap on the card itself changes nothing: it is no control.
  card->setOnTap([] {});
  card->set_can_focus(false);
  card->setAccessibleRole(AccessRole::panel);
  card->setFeedbackColor(Color(0));
  card->set_size_request(220, -1);
  setKey(*card, "map_mesh_own_card");
  cardHolder_->pack_start(*card, Gtk::PACK_SHRINK);
  cardHolder_->show_all();
}

void MeshLayer::paint(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const QuarnTokens& tk = t(*this);
  setColor(cr, tk.panelCanvas);
  cr->paint();
  if (w <= 0 || h <= 0 || nodes_.empty()) return;
  // Translate comes before scale, so tx_ and ty_ stay in screen pixels, as toContent and clampPan
  // expect. The drawing below is in content coordinates, line widths included.
  cr->translate(tx_, ty_);
  cr->scale(scale_, scale_);

  setColor(cr, tk.radar);
  cr->set_line_width(1);
  // The half-pixel start puts 1 px lines on whole pixels at scale 1 without a pan.
  for (double x = 0.5; x <= w; x += 44) {
    cr->move_to(x, 0);
    cr->line_to(x, h);
  }
  for (double y = 0.5; y <= h; y += 44) {
    cr->move_to(0, y);
    cr->line_to(w, y);
  }
  cr->stroke();

  const MeshNode& own = nodes_[0];
  // Lines go down before the nodes, so the discs cover their ends. Index 0 is the own node and has
  // no line to itself.
  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const MeshNode& peer = nodes_[i];
    const MeshEdgeStyle style = meshEdgeStyle(peer);
    const double dx = peer.center.x - own.center.x, dy = peer.center.y - own.center.y;
    const double length = std::hypot(dx, dy);
    // A peer on the own node's spot has no direction, and the dash code divides by length.
    if (length <= 0) continue;
    const Color color = edgeColor(tk, style.tone);
    setColor(cr, color, style.opacity);
    cr->set_line_width(style.width);
    cr->set_line_cap(Cairo::LINE_CAP_BUTT);
    if (style.dash) {
      for (const auto& [from, to] : dashStretches(length, style.dash->first, style.dash->second)) {
        // Walks the line by share of its length: with dx 100 and length 200, a dash from 50 starts
        // 25 to the right of the own node.
        cr->move_to(own.center.x + dx * from / length, own.center.y + dy * from / length);
        cr->line_to(own.center.x + dx * to / length, own.center.y + dy * to / length);
      }
    } else {
      cr->move_to(own.center.x, own.center.y);
      cr->line_to(peer.center.x, peer.center.y);
    }
    cr->stroke();
    if (style.relayBadge) {
      const double mx = (own.center.x + peer.center.x) / 2, my = (own.center.y + peer.center.y) / 2;
      cr->arc(mx, my, 10, 0, 2 * M_PI);
      setColor(cr, tk.surface);
      cr->fill();
      // fill consumed the path, so the outline needs the circle again.
      cr->arc(mx, my, 10, 0, 2 * M_PI);
      setColor(cr, color, style.opacity);
      cr->set_line_width(1.5);
      cr->stroke();
      drawIcon(cr, *this, "cell_tower", 12, tk.warn, mx, my);
    }
  }

  // The own node.
  const double ox = own.center.x, oy = own.center.y;
  cr->set_line_width(1.5);
  cr->arc(ox, oy, 40, 0, 2 * M_PI);
  setColor(cr, tk.accent.withAlpha(56));
  cr->stroke();
  if (own.transport) {
    setColor(cr, tk.violet.withAlpha(140));
    dashedRing(cr, ox, oy, 46);
  }
  if (selectedSelf_) {
    cr->arc(ox, oy, 35, 0, 2 * M_PI);
    setColor(cr, tk.accent.withAlpha(90));
    cr->stroke();
  }
  cr->arc(ox, oy, 31, 0, 2 * M_PI);
  setColor(cr, tk.accent);
  cr->fill();
  drawIcon(cr, *this, "navigation", 26, kWhite, ox, oy);
  drawCentredText(cr, *this, "You", {.size = 10, .color = tk.inkMuted, .maxWidth = 110}, ox, oy + 47 - 7);

  for (std::size_t i = 1; i < nodes_.size(); ++i) {
    const MeshNode& peer = nodes_[i];
    const MeshNodeLook look = meshNodeLook(peer);
    const double x = peer.center.x, y = peer.center.y, r = look.radius;
    if (peer.transport) {
      cr->set_line_width(1.5);
      cr->set_line_cap(Cairo::LINE_CAP_ROUND);
      // withAlpha is given an integer, so the fade is multiplied in here: a fade of 0.5 gives 70.
      setColor(cr, tk.violet.withAlpha(static_cast<int>(std::lround(140 * look.fade))));
      dashedRing(cr, x, y, r + 6);
    }
    cr->arc(x, y, r, 0, 2 * M_PI);
    setColor(cr, tk.surface, look.fade);
    cr->fill();
    cr->arc(x, y, r, 0, 2 * M_PI);
    setColor(cr, ringColor(tk, look.ring), look.fade);
    cr->set_line_width(2.5);
    cr->stroke();
    auto initials = textLayout(*this, peer.initials,
                               {.size = 12, .weight = 600, .color = peer.quiet ? tk.inkFaint : tk.ink, .maxWidth = 200});
    int iw = 0, ih = 0;
    initials->get_pixel_size(iw, ih);
    drawLayout(cr, initials, x - iw / 2.0, y - ih / 2.0, peer.quiet ? tk.inkFaint : tk.ink, look.fade);
    // The name starts at r + 7, one unit beyond the dashed ring at r + 6.
    drawCentredText(cr, *this, peer.name,
                    {.size = 10, .color = peer.quiet ? tk.inkFaint : tk.inkMuted, .maxWidth = 110}, x, y + r + 13 - 6,
                    look.fade);
  }

  if (canvas_->has_visible_focus()) {
    const MeshNode& ringed = nodes_[focusedIndex()];
    // The focus ring clears the outermost circle by 5: a peer of radius 20 with a transport ring
    // gets 20 + 6 + 5 = 31, the own node 51 with or without its dashed ring. Drawn last, so no
    // node covers it.
    const double r = ringed.isSelf ? 46 : meshNodeLook(ringed).radius + (ringed.transport ? 6 : 0);
    cr->arc(ringed.center.x, ringed.center.y, r + 5, 0, 2 * M_PI);
    setColor(cr, tk.accent, 0.6);
    cr->set_line_width(2);
    cr->stroke();
  }
}

} // namespace quarn::map
