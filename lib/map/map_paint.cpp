/*
 * Turns text, icon names and shapes into cairo drawing. Text goes through textLayout for font and
 * width, then drawLayout for position and colour; drawCentredText and drawIcon measure their
 * layout first and shift it. Colours pass through setColor, which multiplies the caller's opacity
 * into the colour's own alpha.
 */
#include "lib/map/map_paint.hpp"

#include "lib/theme/icons.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn::map {

Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, const TextLook& look) {
  auto layout = widget.create_pango_layout("");
  layout->set_text(text);
  Pango::FontDescription font;
  font.set_family(std::string(look.mono ? kMonoFamily : kSansFamily));
  font.set_weight(static_cast<Pango::Weight>(look.weight));
  // Pango counts in units of 1/PANGO_SCALE, so an absolute size of 11 is 11 device units, whatever
  // the screen's font DPI.
  font.set_absolute_size(look.size * PANGO_SCALE);
  layout->set_font_description(font);
  layout->set_single_paragraph_mode(true);
  if (look.maxWidth >= 0) {
    // Ellipsizing needs a width to work against, so the two are set together; a maxWidth of 0
    // still counts as a limit.
    layout->set_width(static_cast<int>(look.maxWidth * PANGO_SCALE));
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
  }
  return layout;
}

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double opacity) {
  cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.alphaF() * opacity);
}

void drawLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x, double y,
                Color color, double opacity) {
  cr->move_to(x, y);
  setColor(cr, color, opacity);
  layout->show_in_cairo_context(cr);
  // Showing text leaves a current point; the next arc must not join it.
  cr->begin_new_path();
}

void drawCentredText(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const std::string& text,
                     const TextLook& look, double cx, double y, double opacity) {
  auto layout = textLayout(widget, text, look);
  int w = 0, h = 0;
  layout->get_pixel_size(w, h);
  drawLayout(cr, layout, cx - w / 2.0, y, look.color, opacity);
}

void drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, std::string_view name, double size,
              Color color, double cx, double cy, double opacity) {
  const std::string glyph = iconGlyph(name);
  // An empty glyph draws nothing, and the caller gets no sign of it.
  if (glyph.empty()) return;
  auto layout = widget.create_pango_layout(glyph);
  Pango::FontDescription font;
  font.set_family(std::string(kIconFamily));
  font.set_absolute_size(size * PANGO_SCALE);
  layout->set_font_description(font);
  Pango::Rectangle ink, logical;
  layout->get_pixel_extents(ink, logical);
  // Centred on the glyph's ink, so icons sit in the middle of their discs.
  drawLayout(cr, layout, cx - ink.get_x() - ink.get_width() / 2.0, cy - ink.get_y() - ink.get_height() / 2.0, color,
             opacity);
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  roundedRectPath(cr, x, y, w, h, r);
}

// With blur 12 the outlines grow by 12, 10, 8, 6, 4 and 2, from the outside in, and sit 3 lower
// than the box. Opacity is 1/8 per fill, so the overlap in the middle is the darkest.
void softShadow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r, Color color,
                double blur) {
  const int steps = 6;
  for (int i = steps; i >= 1; --i) {
    const double grow = blur * i / steps;
    roundedRect(cr, x - grow / 2, y - grow / 2 + blur / 4, w + grow, h + grow, r + grow / 2);
    setColor(cr, color, 1.0 / (steps + 2));
    cr->fill();
  }
}

} // namespace quarn::map
