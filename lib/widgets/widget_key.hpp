#pragma once
// Reading back the key a screen gave a widget (`setKey`). A key is kept on
// the widget as object data, never as its name: GTK interns every widget
// name for good and caches styles by it, so keys that carry ids (message
// ids, hashes) would grow the process for as long as it runs.
#include <string>

#include <gtk/gtk.h>

namespace Gtk {
class Widget;
}

namespace quarn {

// The widget's key; else the fixed name the kit gave it (a dialog's title,
// a header's parts); else empty.
std::string widgetKey(GtkWidget* widget);
std::string widgetKey(const Gtk::Widget& widget);

} // namespace quarn
