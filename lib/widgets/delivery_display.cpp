#include "lib/widgets/delivery_display.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"

namespace quarn {
namespace {
constexpr double kNode = 10, kConnector = 20, kConnectorHeight = 2, kRing = 1.5;
constexpr double kNodesWidth = 3 * kNode + 2 * kConnector;

// A node's disc and ring as alpha masks, drawn once per device scale: a
// status change repaints its line with a few small mask operations instead
// of filling and stroking arcs.
struct NodeMasks {
  double scale = 0;
  Cairo::RefPtr<Cairo::ImageSurface> disc, ring;
};

const NodeMasks& nodeMasks(double scale) {
  static NodeMasks cached;
  if (cached.scale != scale) {
    auto make = [scale](bool ring) {
      const int px = static_cast<int>(std::ceil(kNode * scale));
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px, px);
      cairo_surface_set_device_scale(surface->cobj(), scale, scale);
      auto cr = Cairo::Context::create(surface);
      if (ring) {
        cr->arc(kNode / 2, kNode / 2, kNode / 2 - kRing / 2, 0, 2 * M_PI);
        cr->set_line_width(kRing);
        cr->stroke();
      } else {
        cr->arc(kNode / 2, kNode / 2, kNode / 2, 0, 2 * M_PI);
        cr->fill();
      }
      return surface;
    };
    cached = NodeMasks{scale, make(false), make(true)};
  }
  return cached;
}

// The three nodes and their connectors, from (0, 0).
void paintDeliveryNodes(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, Delivery delivery) {
  const DeliveryTrackLook look = deliveryTrackLook(tk, delivery);
  for (int i = 0; i < 2; ++i) {
    const double x = kNode + i * (kNode + kConnector);
    cr->rectangle(x, (kNode - kConnectorHeight) / 2, kConnector, kConnectorHeight);
    setSourceColor(cr, look.connectorDone[i] ? look.stage : tk.border);
    cr->fill();
  }
  double scale = 1, ignored = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr->cobj()), &scale, &ignored);
  const NodeMasks& masks = nodeMasks(scale);
  for (int i = 0; i < 3; ++i) {
    const double x = i * (kNode + kConnector);
    if (look.nodeDone[i]) {
      setSourceColor(cr, look.stage);
      cr->mask(masks.disc, x, 0);
    } else {
      setSourceColor(cr, tk.surface);
      cr->mask(masks.disc, x, 0);
      setSourceColor(cr, tk.inkFaint);
      cr->mask(masks.ring, x, 0);
    }
  }
}

} // namespace

DeliveryTrack::DeliveryTrack(Delivery delivery, std::optional<DateTime> deliveredAt)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), delivery_(delivery), deliveredAt_(deliveredAt) {
  set_halign(Gtk::ALIGN_START);
  nodes_ = Gtk::make_managed<KitCanvas>(
      kNodesWidth, kNode, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
        paintDeliveryNodes(cr, tk, delivery_);
      });
  nodes_->set_name("delivery_nodes");
  nodes_->set_valign(Gtk::ALIGN_CENTER);
  nodes_->show();
  pack_start(*nodes_, Gtk::PACK_SHRINK);
  label_ = Gtk::make_managed<KitLabel>("", sansStyle(11, 500));
  label_->set_name("delivery_label");
  label_->set_margin_start(8);
  label_->set_ellipsize(Pango::ELLIPSIZE_END);
  label_->set_single_line_mode(true);
  label_->show();
  pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);
  theme_ = onThemeChanged([this]() { update(); });
  update();
}

void DeliveryTrack::set(Delivery delivery, std::optional<DateTime> deliveredAt) {
  delivery_ = delivery;
  deliveredAt_ = deliveredAt;
  update();
}

void DeliveryTrack::update() {
  label_->set_text(delivery_.label(deliveredAt_));
  label_->setColor(delivery_.color(t(*this)));
  nodes_->queue_draw();
}

// ---------------------------------------------------------------- DeliveryLine

namespace {

constexpr int kGap = 8;
constexpr DeliveryStage kStages[] = {
    DeliveryStage::sending,   DeliveryStage::inTransit, DeliveryStage::findingPath,    DeliveryStage::relayed,
    DeliveryStage::retrying,  DeliveryStage::delivered, DeliveryStage::failed,         DeliveryStage::denied,
    DeliveryStage::awaitingReview, DeliveryStage::cancelled, DeliveryStage::partial, DeliveryStage::unreachable,
};

TextStyle lineLabelStyle() { return sansStyle(11, 500); }
TextStyle lineTimeStyle() { return monoStyle(10, 500); }
TextStyle lineCounterStyle() { return monoStyle(11, 600); }

int textWidth(Gtk::Widget& widget, const std::string& text, const TextStyle& style, int& height) {
  int width = 0, h = 0;
  styledLayout(widget, text, style)->get_pixel_size(width, h);
  height = std::max(height, h);
  return width;
}

} // namespace

DeliveryLine::DeliveryLine()
    : KitCanvas(0, 0, [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h) {
        paint(cr, tk, w, h);
      }) {
  loadFaceWhenIdle(lineLabelStyle());
  loadFaceWhenIdle(lineTimeStyle());
  loadFaceWhenIdle(lineCounterStyle());
  fit(true);
}

void DeliveryLine::set(Delivery delivery, const std::string& time, const std::string& counter) {
  const bool stageChanged = delivery != delivery_;
  delivery_ = delivery;
  const int countWidthBefore = counter_.layout ? counter_.width : -1;
  bool textChanged = false;
  bool othersChanged = stageChanged;
  auto put = [&textChanged](Piece& piece, std::string text) {
    if (piece.text == text) return false;
    piece.text = std::move(text);
    piece.layout.reset();
    textChanged = true;
    return true;
  };
  othersChanged |= put(label_, delivery.label());
  othersChanged |= put(time_, time);
  put(counter_, counter);
  if (!textChanged && !stageChanged) return;
  if (accessibleMade_) get_accessible()->set_name(text());
  // A retry count that rises and keeps its width (the count's face has
  // even digits) leaves every other piece where it stands, right-aligned
  // after it: only the count is painted again.
  if (!othersChanged && countWidthBefore >= 0 && !counter_.text.empty() && asked_) {
    const Piece& count = measured(counter_, lineCounterStyle());
    if (count.width == countWidthBefore) {
      // In the coordinates of the window the line draws on, as GTK wants
      // them from a widget without a window of its own.
      const Gtk::Allocation at = get_allocation();
      queue_draw_area(at.get_x() + at.get_width() - count.width, at.get_y(), count.width, at.get_height());
      return;
    }
  }
  if (textChanged) {
    fit(false);
  } else {
    queue_draw();
  }
}

std::string DeliveryLine::text() const {
  std::string out = label_.text;
  for (const Piece* piece : {&time_, &counter_}) {
    if (!piece->text.empty()) out += " \u00B7 " + piece->text;
  }
  return out;
}

DeliveryLine::Piece& DeliveryLine::measured(Piece& piece, const TextStyle& style) {
  if (!piece.layout) {
    piece.layout = styledLayout(*this, piece.text, style);
    piece.layout->get_pixel_size(piece.width, piece.height);
  }
  return piece;
}

DeliveryLine::Size DeliveryLine::contentSize() {
  Size s{static_cast<int>(kNodesWidth), static_cast<int>(kNode)};
  auto add = [&](Piece& piece, const TextStyle& style) {
    if (piece.text.empty()) return;
    measured(piece, style);
    s.width += kGap + piece.width;
    s.height = std::max(s.height, piece.height);
  };
  add(label_, lineLabelStyle());
  add(time_, lineTimeStyle());
  add(counter_, lineCounterStyle());
  return s;
}

// The widest the line can be in the usual course: the longest stage label,
// a clock time and a two-digit count. Every line measures alike, so it is
// measured once per screen resolution.
DeliveryLine::Size DeliveryLine::reservedSize() {
  static std::optional<std::pair<double, Size>> cached;
  const double resolution = pango_cairo_context_get_resolution(get_pango_context()->gobj());
  if (cached && cached->first == resolution) return cached->second;
  int height = static_cast<int>(kNode);
  int label = 0;
  for (DeliveryStage stage : kStages) {
    label = std::max(label, textWidth(*this, Delivery(stage).label(), lineLabelStyle(), height));
  }
  const int time = textWidth(*this, "00:00", lineTimeStyle(), height);
  const int counter = textWidth(*this, "#00", lineCounterStyle(), height);
  const Size s{static_cast<int>(kNodesWidth) + kGap + label + kGap + time + kGap + counter, height};
  cached = std::make_pair(resolution, s);
  return s;
}

void DeliveryLine::fit(bool anew) {
  if (anew) {
    for (Piece* piece : {&label_, &time_, &counter_}) piece->layout.reset();
  }
  const Size content = contentSize();
  if (!anew && asked_ && content.width <= asked_->width && content.height <= asked_->height) {
    queue_draw();
    return;
  }
  const Size reserved = reservedSize();
  const Size next{std::max(reserved.width, content.width), std::max(reserved.height, content.height)};
  if (asked_ == next) {
    queue_draw();
    return;
  }
  asked_ = next;
  setCanvasSize(next.width, next.height);
}

void DeliveryLine::paint(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h) {
  // A repaint of one piece (a rising count) sets no source and lays out no
  // glyphs for the others.
  double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
  cr->get_clip_extents(clipLeft, clipTop, clipRight, clipBottom);
  auto meetsClip = [&](double left, double width) { return left < clipRight && left + width > clipLeft; };
  double right = w;
  auto place = [&](Piece& piece, const TextStyle& style, const Color& color) {
    if (piece.text.empty()) return;
    measured(piece, style);
    right -= piece.width;
    if (meetsClip(right, piece.width)) {
      cr->move_to(right, std::round((h - piece.height) / 2));
      setSourceColor(cr, color);
      piece.layout->show_in_cairo_context(cr);
    }
    right -= kGap;
  };
  place(counter_, lineCounterStyle(), tk.info);
  place(time_, lineTimeStyle(), tk.inkFaint);
  place(label_, lineLabelStyle(), delivery_.color(tk));
  if (!meetsClip(right - kNodesWidth, kNodesWidth)) return;
  cr->translate(right - kNodesWidth, std::round((h - kNode) / 2));
  paintDeliveryNodes(cr, tk, delivery_);
}

void DeliveryLine::on_style_updated() {
  KitCanvas::on_style_updated();
  fit(true);
}

void DeliveryLine::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  KitCanvas::on_screen_changed(previous);
  fit(true);
}

Glib::RefPtr<Atk::Object> DeliveryLine::get_accessible_vfunc() {
  Glib::RefPtr<Atk::Object> accessible = KitCanvas::get_accessible_vfunc();
  if (accessible && !accessibleMade_) {
    accessibleMade_ = true;
    accessible->set_name(text());
  }
  return accessible;
}

MessageTimes::MessageTimes(const Message& message, bool expanded)
    : KitLabel(messageTimesText(message, expanded), sansStyle(10.5), &QuarnTokens::inkFaint) {}

} // namespace quarn
