#pragma once
// Small cairo helpers the two map layers draw their markers and nodes with:
// one-line text cut with "…", icon glyphs, and the rounded card shape.
#include <string>
#include <string_view>

#include <gtkmm.h>

#include "lib/theme/logic/color.hpp"

namespace quarn::map {

struct TextLook {
  bool mono = false;
  double size = 11;
  int weight = 400;
  Color color{};
  double maxWidth = -1; // cut with "…" beyond it; -1: no limit
};

// A layout for one line of text (plain text, never markup).
Glib::RefPtr<Pango::Layout> textLayout(Gtk::Widget& widget, const std::string& text, const TextLook& look);
// Draws it with its left edge at x and its top at y.
void drawLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x, double y,
                Color color, double opacity = 1);
// One line centred on cx with its top at y.
void drawCentredText(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const std::string& text,
                     const TextLook& look, double cx, double y, double opacity = 1);
// An icon glyph of `size` centred on (cx, cy).
void drawIcon(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, std::string_view name, double size,
              Color color, double cx, double cy, double opacity = 1);

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, Color c, double opacity = 1);
void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);
// A soft shadow under a rounded rectangle: a few widening, fading outlines.
void softShadow(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r, Color color,
                double blur);

} // namespace quarn::map
