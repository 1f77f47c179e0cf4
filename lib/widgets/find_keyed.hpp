#pragma once
// Finding a control by its key inside a screen's own widgets, for screens
// that update what they show in place (focus, a note scrolled into view).
#include <string>

#include <gtkmm.h>

namespace quarn {

// The first widget at or below `root` carrying `key`, or nullptr.
Gtk::Widget* findKeyed(Gtk::Widget& root, const std::string& key);

} // namespace quarn
