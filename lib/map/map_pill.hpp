#pragma once
// A small floating box on the map: surface fill, 1 px border, radius 10.
#include "lib/widgets/kit_base.hpp"

namespace quarn::map {

class MapPill : public KitFrame {
public:
  // `child` is a new widget, owned.
  MapPill(Gtk::Widget* child, Insets padding);
};

} // namespace quarn::map
