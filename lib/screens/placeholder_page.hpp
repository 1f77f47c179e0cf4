#pragma once
// A plain page that stands where a screen that is not built yet will stand:
// it says which screen that is and does nothing else. The one exception is
// setup, whose placeholder offers the single step the start-up path waits
// for, so the path can be walked to the shell.
#include <string>

#include <gtkmm.h>

namespace quarn {

class PlaceholderPage : public Gtk::Box {
public:
  // `action`: an optional new widget below the text (owned).
  PlaceholderPage(const std::string& key, const std::string& title, const std::string& body,
                  Gtk::Widget* action = nullptr);
};

} // namespace quarn
