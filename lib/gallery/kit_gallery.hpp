#pragma once
// The kit gallery: a developer page (never shown to users) that draws the
// text styles, the token colours, icons, the themed stock widgets and every
// section the design kit adds, in the current theme. The screenshot tests
// render it once per theme.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/notifier.hpp"

namespace quarn {

// A section of the gallery: a title and a builder of a new widget (built
// again on every theme change).
void addKitGallerySection(std::string title, std::function<Gtk::Widget*()> build);

class KitGalleryPage : public Gtk::ScrolledWindow {
public:
  KitGalleryPage();

private:
  void rebuild();
  Gtk::Box holder_;
  Gtk::Box* content_ = nullptr;
  Subscription themeChanged_;
};

} // namespace quarn
