#pragma once
// Tooltips drawn inside the window: after the pointer has rested 500 ms on
// the widget, its text shows in a bubble under it (above it near the bottom
// edge). The text is also the widget's accessible description. The widget
// must receive crossing events (buttons and event boxes do).
#include <string>

#include <gtkmm.h>

namespace quarn {

void setQuarnTooltip(Gtk::Widget& widget, const std::string& text);

} // namespace quarn
