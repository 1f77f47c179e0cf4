#pragma once
// Tooltips drawn inside the window: after the pointer has rested 500 ms on
// the widget, its text shows in a bubble under it (above it near the bottom
// edge). The widget must receive crossing events (buttons and event boxes do).
// For assistive technology the text names a widget that shows no text of its
// own (an icon button) and describes any other.
#include <string>

#include <gtkmm.h>

namespace quarn {

void setQuarnTooltip(Gtk::Widget& widget, const std::string& text);
// The widget's tooltip text; empty without one.
std::string quarnTooltipText(const Gtk::Widget& widget);

} // namespace quarn
