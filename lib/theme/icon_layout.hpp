#pragma once
// Icons for widgets that draw them among other things, laid out as an icon
// label lays its glyph out.
#include <string_view>

#include <gtkmm.h>

#include "lib/theme/logic/text_style.hpp"

namespace quarn {

// The icon font at `size` (no colour).
TextStyle iconTextStyle(double size);
// An icon label's least edge at `size`: its box is a square at least this wide.
int iconEdge(double size);
// The glyph of `name` in the widget's context.
Glib::RefPtr<Pango::Layout> iconLayout(Gtk::Widget& widget, std::string_view name, double size);

} // namespace quarn
