#pragma once
// Text styles applied to GTK labels through Pango attributes, which (unlike
// GTK 3 CSS) can set a line height and a letter spacing in pixels.
#include <string>

#include <gtkmm.h>

#include "lib/theme/logic/text_style.hpp"

namespace quarn {

// Pango attributes that draw text in `style`; settings the style leaves
// unset are not touched (the label's CSS supplies them).
Pango::AttrList textAttributes(const TextStyle& style);

// Sets the label's attributes (replacing earlier ones) and, for an ellipsis
// overflow, its ellipsizing.
void applyTextStyle(Gtk::Label& label, const TextStyle& style);

// Loads the style's face (and draws its common glyphs) once, when the main
// loop is next idle, so that text in it that appears later (a label shown
// on a status change, text drawn by hand) does not stall that frame.
// applyTextStyle does this for every label.
void loadFaceWhenIdle(const TextStyle& style);

// A layout of the text in the widget's context, in the style (for text a
// widget draws itself).
Glib::RefPtr<Pango::Layout> styledLayout(Gtk::Widget& widget, const std::string& text, const TextStyle& style);

// A new managed label with the text drawn in the style.
Gtk::Label* makeLabel(const std::string& text, const TextStyle& style);

// The screen's text scale (the desktop's font DPI against 96), 1 when unknown.
double screenTextScale();

} // namespace quarn
