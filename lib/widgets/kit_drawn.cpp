/*
 * Draws the kit's text, icons and hand-painted widgets in the colours of the running theme.
 * KitLabel and KitIcon hand a resolved colour to their base class, so their setters and the theme
 * subscription go through restyle(); the canvas, the spinner and FittedLabel resolve theirs while
 * painting, and a theme change only queues a redraw. The spinner is a canvas whose painter works
 * out the angle from the clock, with a tick callback asking for frames while it is mapped.
 */
#include "lib/widgets/kit_base.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"

namespace quarn {

// ---------------------------------------------------------------- KitLabel, KitIcon

namespace {

// GTK measures a label's height in a layout as wide as the width it
// measured, and with letter spacing Pango does not fit the text into that
// width again: it counts the spacing after the last letter there but left it
// out of the measure. A letter-spaced text then breaks at its last space and
// asks for two lines while it draws one. Spaced between its letters only,
// the text fits the width it asked for.
void spaceBetweenLettersOnly(Gtk::Label& label) {
  const std::string text = label.get_text();
  PangoAttrList* given = gtk_label_get_attributes(label.gobj());
  if (!given || text.empty()) return;
  // A new iterator stands at the start of the text, so the spacing in force there is taken for the
  // whole label. The attribute belongs to the label's list, hence the copy to edit.
  PangoAttrIterator* it = pango_attr_list_get_iterator(given);
  PangoAttribute* spacing = pango_attr_iterator_get(it, PANGO_ATTR_LETTER_SPACING);
  PangoAttribute* between = spacing ? pango_attribute_copy(spacing) : nullptr;
  pango_attr_iterator_destroy(it);
  if (!between) return;
  // Pango counts in bytes, so the range ends where the last character begins: "abc" gives 0 to 2,
  // spacing a and b but not c. A single character gives an empty range and no spacing.
  const char* last = g_utf8_find_prev_char(text.c_str(), text.c_str() + text.size());
  between->start_index = 0;
  between->end_index = static_cast<guint>(last ? last - text.c_str() : 0);
  PangoAttrList* attrs = pango_attr_list_copy(given);
  // The old attribute has to go, as it would still cover the last letter. The filter takes the
  // matches out of the copied list and returns them as a list of their own, or null when there are
  // none.
  PangoAttrList* dropped = pango_attr_list_filter(
      attrs, [](PangoAttribute* a, gpointer) -> gboolean { return a->klass->type == PANGO_ATTR_LETTER_SPACING; },
      nullptr);
  if (dropped) pango_attr_list_unref(dropped);
  // The list takes ownership of the attribute, so it is not freed here; the label takes its own
  // reference to the list, so ours is dropped.
  pango_attr_list_insert(attrs, between);
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

} // namespace

KitLabel::KitLabel(const std::string& text, TextStyle style, std::optional<Paint> color)
    : Gtk::Label(text), style_(std::move(style)), color_(color) {
  set_xalign(0);
  restyle();
  theme_ = onThemeChanged([this]() { restyle(); });
  // The letter spacing's extent follows the text.
  property_label().signal_changed().connect([this]() {
    // Without this, "ab" changed to "abcd" would keep the range of the old text and space only its
    // first letter.
    if (style_.letterSpacing) restyle();
  });
}

void KitLabel::setStyle(TextStyle style) {
  style_ = std::move(style);
  restyle();
}

void KitLabel::setColor(std::optional<Paint> color) {
  color_ = color;
  restyle();
}

void KitLabel::restyle() {
  // The colour goes into a copy, so style_ never holds a resolved one and the next theme change
  // resolves it afresh.
  TextStyle s = style_;
  if (color_) s.color = color_->resolve(t(*this));
  applyTextStyle(*this, s);
  // This step and the hyphen step read the attribute list back from the label and extend a copy of
  // it, so both must follow applyTextStyle().
  if (s.letterSpacing) spaceBetweenLettersOnly(*this);
  if (anywhere_) {
    PangoAttrList* given = gtk_label_get_attributes(gobj());
    PangoAttrList* attrs = given ? pango_attr_list_copy(given) : pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(gobj(), attrs);
    pango_attr_list_unref(attrs);
  }
}

void KitLabel::wrapAnywhere() {
  set_line_wrap(true);
  set_line_wrap_mode(Pango::WRAP_CHAR);
  // Only the first call needs a restyle; the flag is never cleared, so later style and colour
  // changes keep the hyphens off.
  if (std::exchange(anywhere_, true)) return;
  restyle();
}

void setTextIfChanged(Gtk::Label& label, const std::string& text) {
  if (label.get_text().raw() != text) label.set_text(text);
}

void ellipsizeLine(Gtk::Label& label) {
  label.set_ellipsize(Pango::ELLIPSIZE_END);
  label.set_max_width_chars(kOneLineChars);
}

void wrapLines(Gtk::Label& label) {
  label.set_line_wrap(true);
  label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label.set_width_chars(8);
}

KitLabel* wrappedLabel(const std::string& text, TextStyle style, Paint color) {
  auto* label = Gtk::make_managed<KitLabel>(text, style, color);
  label->set_xalign(0);
  wrapLines(*label);
  return label;
}

KitIcon::KitIcon(std::string_view name, double size, Paint color) : QuarnIcon(name, size), paint_(color) {
  restyle();
  theme_ = onThemeChanged([this]() { restyle(); });
}

void KitIcon::setPaint(Paint color) {
  paint_ = color;
  restyle();
}

void KitIcon::restyle() { setColor(paint_.resolve(t(*this))); }

// ---------------------------------------------------------------- KitCanvas, KitSpinner

KitCanvas::KitCanvas(double width, double height, Painter painter)
    : width_(width), height_(height), painter_(std::move(painter)) {
  // Without a window of its own it paints on its parent's; GTK still puts the origin of the
  // context at the widget's own top left corner.
  set_has_window(false);
  theme_ = onThemeChanged([this]() { queue_draw(); });
}

void KitCanvas::setPainter(Painter painter) {
  painter_ = std::move(painter);
  queue_draw();
}

void KitCanvas::setCanvasSize(double width, double height) {
  width_ = width;
  height_ = height;
  queue_resize();
}

bool KitCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (painter_) {
    cr->save();
    // The painter gets the allocated size, which may exceed the requested one, and whatever it
    // changes in the context is undone afterwards.
    painter_(cr, t(*this), get_allocated_width(), get_allocated_height());
    cr->restore();
  }
  return false;
}

Gtk::SizeRequestMode KitCanvas::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void KitCanvas::get_preferred_width_vfunc(int& minimum, int& natural) const {
  // Rounded up so that a fractional size is not cut: 17.5 asks for 18 pixels.
  minimum = natural = static_cast<int>(std::ceil(width_));
}
void KitCanvas::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::ceil(height_));
}
void KitCanvas::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}
void KitCanvas::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

KitSpinner::KitSpinner(double diameter, double stroke, Paint color)
    : KitCanvas(diameter, diameter, nullptr), paint_(color), stroke_(stroke) {
  setPainter([this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double w, double h) {
    const gint64 now = g_get_monotonic_time();
    const double turns = static_cast<double>(now - startUs_) / 1'000'000.0 * 1.2; // 1.2 turns a second
    // Half a second gives 0.6 of a turn, or 216 degrees; less the quarter turn that puts the start
    // at the top, the arc begins at 126 degrees.
    const double start = std::fmod(turns, 1.0) * 2 * M_PI - M_PI / 2;
    // The stroke straddles its path, so half of it is taken off: a 16 pixel box with a stroke of 2
    // gives radius 7, and the outer edge just touches the box.
    const double radius = std::min(w, h) / 2 - stroke_ / 2;
    setSourceColor(cr, paint_.resolve(tk));
    cr->set_line_width(stroke_);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->arc(w / 2, h / 2, radius, start, start + 1.5 * M_PI);
    cr->stroke();
  });
}

void KitSpinner::setPaint(Paint color) {
  paint_ = color;
  queue_draw();
}

void KitSpinner::on_map() {
  KitCanvas::on_map();
  startUs_ = g_get_monotonic_time();
  // One callback at a time: tick_ is the only handle by which on_unmap() can remove it.
  if (!tick_) {
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      return true;
    });
  }
}

void KitSpinner::on_unmap() {
  // A tick callback keeps the frame clock running, so a hidden spinner must not hold one.
  if (tick_) {
    remove_tick_callback(tick_);
    tick_ = 0;
  }
  KitCanvas::on_unmap();
}

// ---------------------------------------------------------------- FittedLabel

FittedLabel::FittedLabel(std::string text, TextStyle style, Paint color)
    : text_(std::move(text)), style_(std::move(style)), color_(color) {
  set_has_window(false);
  // A colour carried by the layout would win over the cairo source that on_draw() sets from
  // color_.
  style_.color.reset();
  theme_ = onThemeChanged([this]() { queue_draw(); });
}

void FittedLabel::setColor(Paint color) {
  color_ = color;
  queue_draw();
}

Glib::RefPtr<Pango::Layout> FittedLabel::layout() const {
  // Measuring and drawing both build their layout here, so the size asked for matches the text
  // drawn.
  return styledLayout(*const_cast<FittedLabel*>(this), text_, style_);
}

bool FittedLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto l = layout();
  int lw = 0, lh = 0;
  l->get_pixel_size(lw, lh);
  const double w = get_allocated_width(), h = get_allocated_height();
  // Text 120 pixels wide in 90 is drawn at 0.75; in 200 it stays at 1. Empty text has no width to
  // divide by.
  const double scale = lw > 0 ? std::min(1.0, w / lw) : 1.0;
  lastScale_ = scale;
  cr->save();
  // Moved before scaling, so the offsets are in widget pixels and centre the text at its scaled
  // size.
  cr->translate((w - lw * scale) / 2, (h - lh * scale) / 2);
  cr->scale(scale, scale);
  setSourceColor(cr, color_.resolve(t(*this)));
  l->show_in_cairo_context(cr);
  cr->restore();
  return false;
}

Gtk::SizeRequestMode FittedLabel::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void FittedLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int lw = 0, lh = 0;
  layout()->get_pixel_size(lw, lh);
  // The tiny minimum lets a parent squeeze the label and on_draw() shrink the text; the height
  // request stays that of the unscaled text.
  minimum = 1;
  natural = lw;
}
void FittedLabel::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int lw = 0, lh = 0;
  layout()->get_pixel_size(lw, lh);
  minimum = natural = lh;
}
void FittedLabel::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}
void FittedLabel::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

} // namespace quarn
