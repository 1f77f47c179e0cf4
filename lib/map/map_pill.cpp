/*
 * Sets up the frame's look from theme tokens and hands it the child.
 */
#include "lib/map/map_pill.hpp"

namespace quarn::map {

MapPill::MapPill(Gtk::Widget* child, Insets padding)
    : KitFrame([](const QuarnTokens& t) { return FrameLook{t.surface, t.border, 1, 10}; }, padding) {
  setContent(child);
}

} // namespace quarn::map
