/*
 * Shows a message's delivery stage as three nodes joined by two connectors, with text beside them.
 * DeliveryTrack composes a canvas and a label and refreshes both through update(). DeliveryLine
 * paints everything on one canvas: set() finds out which pieces changed and then does nothing,
 * repaints the count alone, repaints the line, or calls fit() to measure it again. Layouts and
 * count glyphs are kept between paints until fit(true) drops them. The static caches have no
 * locks, so this code belongs on the GTK main thread.
 */
#include "lib/widgets/delivery_display.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pango/pangocairo.h>

#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"

namespace quarn {
namespace {
constexpr double kNode = 10, kConnector = 20, kConnectorHeight = 2, kRing = 1.5;
// 3 * 10 + 2 * 20 = 70.
constexpr double kNodesWidth = 3 * kNode + 2 * kConnector;

// A node's disc and ring as alpha masks, drawn once per device scale: a
// status change repaints its line with a few small mask operations instead
// of filling and stroking arcs.
struct NodeMasks {
  // Zero matches no real device scale, so the first call draws the masks.
  double scale = 0;
  Cairo::RefPtr<Cairo::ImageSurface> disc, ring;
};

// The reference points at a single static entry, which a call with another scale overwrites; use
// it within one paint and do not keep it.
const NodeMasks& nodeMasks(double scale) {
  static NodeMasks cached;
  if (cached.scale != scale) {
    auto make = [scale](bool ring) {
      // Rounded up so the edge is not cut off: at scale 1.25, 12.5 becomes 13 pixels.
      const int px = static_cast<int>(std::ceil(kNode * scale));
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_A8, px, px);
      cairo_surface_set_device_scale(surface->cobj(), scale, scale);
      auto cr = Cairo::Context::create(surface);
      if (ring) {
        // A stroke straddles its path, so the radius is drawn in by half the ring: 5 - 0.75 = 4.25
        // puts the outer edge at 5, flush with the disc.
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
    // Each connector starts at the right edge of its node: x is 10, then 40.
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
      // An open node is filled with the surface colour before its ring is laid on top, so whatever
      // lies beneath does not show through.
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
  // The label holds a colour worked out earlier, so a theme change must run update() again.
  theme_ = onThemeChanged([this]() { update(); });
  update();
}

void DeliveryTrack::set(Delivery delivery, std::optional<DateTime> deliveredAt) {
  delivery_ = delivery;
  deliveredAt_ = deliveredAt;
  update();
}

// Needs nodes_ and label_, which is why the constructor calls it last. The nodes get their tokens
// at paint time, so a redraw is enough for them.
void DeliveryTrack::update() {
  label_->set_text(delivery_.label(deliveredAt_));
  label_->setColor(delivery_.color(t(*this)));
  nodes_->queue_draw();
}

// ---------------------------------------------------------------- DeliveryLine

namespace {

constexpr int kGap = 8;
// reservedSize() walks this list for the longest label. A stage left out would not count towards
// the reserved width, and a line showing it might have to ask for more room.
constexpr DeliveryStage kStages[] = {
    DeliveryStage::sending,   DeliveryStage::inTransit, DeliveryStage::findingPath,    DeliveryStage::relayed,
    DeliveryStage::retrying,  DeliveryStage::delivered, DeliveryStage::failed,         DeliveryStage::denied,
    DeliveryStage::awaitingReview, DeliveryStage::cancelled, DeliveryStage::partial, DeliveryStage::unreachable,
};

// Measuring and painting both take their styles from these three functions; if they differed,
// pieces would no longer fit the widths set aside for them.
TextStyle lineLabelStyle() { return sansStyle(11, 500); }
TextStyle lineTimeStyle() { return monoStyle(10, 500); }
TextStyle lineCounterStyle() { return monoStyle(11, 600); }

// What a count is written with, in the order its glyphs are kept.
constexpr const char* kCountChars = "#0123456789";

// '#' is 0 and a digit d is d + 1, the order of kCountChars: '7' gives 8. For other characters the
// empty result makes measuredCounter() fall back to a layout.
std::optional<std::size_t> countCharIndex(char c) {
  if (c == '#') return 0;
  if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0') + 1;
  return std::nullopt;
}

// Returns the width and raises height to that of this text if it is taller, so one variable can
// gather the tallest of several calls.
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
  // Read before put() marks the count as unsized; -1 means there is no earlier width to compare
  // with.
  const int countWidthBefore = counter_.sized ? counter_.width : -1;
  bool textChanged = false;
  bool othersChanged = stageChanged;
  // Drops the layout only when the text differs, so unchanged pieces keep their shaping.
  auto put = [&textChanged](Piece& piece, std::string text) {
    if (piece.text == text) return false;
    piece.text = std::move(text);
    piece.layout.reset();
    piece.sized = false;
    textChanged = true;
    return true;
  };
  othersChanged |= put(label_, delivery.label());
  othersChanged |= put(time_, time);
  // The result is left out of othersChanged on purpose: a change of the count alone is what opens
  // the short path below.
  put(counter_, counter);
  if (!textChanged && !stageChanged) return;
  // Asking for the accessible would create it, so the name is passed on only once one exists.
  if (accessibleMade_) get_accessible()->set_name(text());
  // A retry count that rises and keeps its width (the count's face has
  // even digits) leaves every other piece where it stands, right-aligned
  // after it: only the count is painted again.
  if (!othersChanged && countWidthBefore >= 0 && !counter_.text.empty() && asked_) {
    const Piece& count = measuredCounter();
    // Going from "#9" to "#10" widens the count and shifts everything left of it, so that case
    // goes on to fit().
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
    // The text is the same but the stage is not: sizes hold, while colours and nodes may differ.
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

// Tests the layout and not `sized`, because a count sized from its glyph advances has no layout;
// calling this for it builds one.
DeliveryLine::Piece& DeliveryLine::measured(Piece& piece, const TextStyle& style) {
  if (!piece.layout) {
    piece.layout = styledLayout(*this, piece.text, style);
    piece.layout->get_pixel_size(piece.width, piece.height);
    piece.sized = true;
  }
  return piece;
}

// Gives back the reference that countGlyphs() took.
DeliveryLine::CountGlyphs::~CountGlyphs() {
  if (font) cairo_scaled_font_destroy(font);
}

// Shapes "#0123456789" once in the counter's style. Kept only where the
// face sets every character as one glyph of one run, so that glyphs placed
// side by side are what a layout of any count would draw.
const DeliveryLine::CountGlyphs* DeliveryLine::countGlyphs() {
  // A failure is remembered too, so an unsuitable face is not shaped again until fit(true) clears
  // the flag.
  if (countGlyphsTried_) return countGlyphs_.get();
  countGlyphsTried_ = true;
  const std::string chars = kCountChars;
  Glib::RefPtr<Pango::Layout> layout = styledLayout(*this, chars, lineCounterStyle());
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout->gobj(), 0);
  // A second run could mean another font, and the glyphs are later drawn with one scaled font
  // only.
  if (!line || !line->runs || line->runs->next || pango_layout_get_line_count(layout->gobj()) != 1) return nullptr;
  const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
  const PangoGlyphString* shaped = run->glyphs;
  PangoFont* font = run->item->analysis.font;
  if (!shaped || shaped->num_glyphs != static_cast<int>(chars.size()) || !font || !PANGO_IS_CAIRO_FONT(font)) {
    return nullptr;
  }
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return nullptr;
  auto glyphs = std::make_unique<CountGlyphs>();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PangoGlyphInfo& info = shaped->glyphs[i];
    // Glyph i must come from byte i. As each of these characters is one byte long,
    // countCharIndex() can then index the glyph arrays directly.
    if (shaped->log_clusters[i] != static_cast<int>(i) || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) ||
        info.glyph == PANGO_GLYPH_EMPTY) {
      return nullptr;
    }
    glyphs->glyph[i] = info.glyph;
    // Pango measures in 1/1024 pixel: 6656 units are 6.5 pixels.
    glyphs->advance[i] = static_cast<double>(info.geometry.width) / PANGO_SCALE;
    glyphs->dx[i] = static_cast<double>(info.geometry.x_offset) / PANGO_SCALE;
    glyphs->dy[i] = static_cast<double>(info.geometry.y_offset) / PANGO_SCALE;
  }
  glyphs->baseline = static_cast<double>(pango_layout_get_baseline(layout->gobj())) / PANGO_SCALE;
  glyphs->height = height;
  // The scaled font belongs to the Pango font, so a reference of its own keeps it alive after the
  // layout is gone.
  glyphs->font = cairo_scaled_font_reference(scaled);
  countGlyphs_ = std::move(glyphs);
  return countGlyphs_.get();
}

// An empty count comes back unmeasured. Otherwise the width is the sum of the kept advances, and
// without glyphs, or with a character that has none, a layout is built instead. Whether a layout
// exists later tells paint() which way to draw.
DeliveryLine::Piece& DeliveryLine::measuredCounter() {
  Piece& piece = counter_;
  if (piece.text.empty()) return piece;
  if (piece.layout) return measured(piece, lineCounterStyle());
  const CountGlyphs* glyphs = countGlyphs();
  double width = 0;
  for (char c : piece.text) {
    const auto at = countCharIndex(c);
    if (!glyphs || !at) return measured(piece, lineCounterStyle());
    width += glyphs->advance[*at];
  }
  // Rounded once, after the sum, as paint() also advances in fractions: three advances of 6.6 make
  // 19.8, so 20 pixels.
  piece.width = static_cast<int>(std::ceil(width));
  piece.height = glyphs->height;
  piece.sized = true;
  return piece;
}

// Each piece with text adds a gap and its width to the nodes: a label of 50 and a time of 30
// without a count make 70 + 58 + 38 = 166.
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
  if (!counter_.text.empty()) {
    measuredCounter();
    s.width += kGap + counter_.width;
    s.height = std::max(s.height, counter_.height);
  }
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

// With `anew` all layouts and glyphs are dropped, because the font behind them may have changed.
// Without it, content that still fits the size asked for is only repainted, so a shorter text does
// not make the line shrink and the rows around it move.
void DeliveryLine::fit(bool anew) {
  if (anew) {
    for (Piece* piece : {&label_, &time_, &counter_}) {
      piece->layout.reset();
      piece->sized = false;
    }
    countGlyphs_.reset();
    countGlyphsTried_ = false;
  }
  const Size content = contentSize();
  if (!anew && asked_ && content.width <= asked_->width && content.height <= asked_->height) {
    queue_draw();
    return;
  }
  const Size reserved = reservedSize();
  // The reserved size is a floor, not a limit: a three-digit count may push the request beyond it.
  const Size next{std::max(reserved.width, content.width), std::max(reserved.height, content.height)};
  if (asked_ == next) {
    queue_draw();
    return;
  }
  asked_ = next;
  setCanvasSize(next.width, next.height);
}

// Places the pieces from the right edge leftwards: count, time, label, nodes. `right` moves on
// even for a piece outside the clip, since the next one depends on it. With w = 200, a count of 20
// starts at 180 and a time of 30 then spans 142 to 172.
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
  if (!counter_.text.empty()) {
    measuredCounter();
    right -= counter_.width;
    // measuredCounter() leaves a layout only when it could not use the glyphs, so exactly one of
    // the two ways is open here.
    const CountGlyphs* glyphs = counter_.layout ? nullptr : countGlyphs();
    if (meetsClip(right, counter_.width)) {
      const double top = std::round((h - counter_.height) / 2);
      setSourceColor(cr, tk.info);
      if (glyphs) {
        // Placed as a layout would place them: pen advances, offsets, baseline.
        std::vector<cairo_glyph_t> run;
        run.reserve(counter_.text.size());
        double x = right;
        for (char c : counter_.text) {
          // Cannot be empty: without a layout, measuredCounter() has already accepted every
          // character.
          const std::size_t at = *countCharIndex(c);
          run.push_back({glyphs->glyph[at], x + glyphs->dx[at], top + glyphs->baseline + glyphs->dy[at]});
          x += glyphs->advance[at];
        }
        cairo_set_scaled_font(cr->cobj(), glyphs->font);
        cairo_show_glyphs(cr->cobj(), run.data(), static_cast<int>(run.size()));
      } else {
        cr->move_to(right, top);
        counter_.layout->show_in_cairo_context(cr);
      }
    }
    right -= kGap;
  }
  place(time_, lineTimeStyle(), tk.inkFaint);
  place(label_, lineLabelStyle(), delivery_.color(tk));
  if (!meetsClip(right - kNodesWidth, kNodesWidth)) return;
  // Comes last because the shift of the origin is not undone and would displace anything drawn
  // after it.
  cr->translate(right - kNodesWidth, std::round((h - kNode) / 2));
  paintDeliveryNodes(cr, tk, delivery_);
}

// A new style may bring other fonts, so nothing measured before can be kept.
void DeliveryLine::on_style_updated() {
  KitCanvas::on_style_updated();
  fit(true);
}

void DeliveryLine::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  KitCanvas::on_screen_changed(previous);
  // A line built outside a window was measured on the default screen. Put
  // in a window on that screen it measures the same, and laying its pieces
  // out again (each layout asking the style machinery for its font) cost
  // every sent row of a thread being opened.
  if (get_screen() == (previous ? previous : Gdk::Screen::get_default())) return;
  fit(true);
}

Glib::RefPtr<Atk::Object> DeliveryLine::get_accessible_vfunc() {
  Glib::RefPtr<Atk::Object> accessible = KitCanvas::get_accessible_vfunc();
  if (accessible && !accessibleMade_) {
    // From here on set() keeps the name current, so it is given only once here.
    accessibleMade_ = true;
    accessible->set_name(text());
  }
  return accessible;
}

// The text is composed once, at construction. The colour is passed as a pointer to a token member,
// naming a role and not a fixed value.
MessageTimes::MessageTimes(const Message& message, bool expanded)
    : KitLabel(messageTimesText(message, expanded), sansStyle(10.5), &QuarnTokens::inkFaint) {}

} // namespace quarn
