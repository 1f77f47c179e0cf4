/*
 * Gives one child a rectangle computed from the box's size and a progress value. The setters only
 * store their input and queue layout; on_size_allocate() later calls the place function, records
 * its unrounded result for childRect() and allocates the child.
 */
#include "lib/widgets/placement_box.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

PlacementBox::PlacementBox(Place place) : place_(std::move(place)) {}

PlacementBox::~PlacementBox() = default;

void PlacementBox::setPlace(Place place) {
  place_ = std::move(place);
  queue_resize();
}

// Progress cannot alter the box's size request, which is always zero, so a new allocation is
// enough.
void PlacementBox::setProgress(double progress) {
  progress_ = progress;
  queue_allocate();
}

Gtk::SizeRequestMode PlacementBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
void PlacementBox::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }
void PlacementBox::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = 0; }
void PlacementBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const { minimum = natural = 0; }
void PlacementBox::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const { minimum = natural = 0; }

void PlacementBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (!child_ || !child_->get_visible()) return;
  const Size size{static_cast<double>(allocation.get_width()), static_cast<double>(allocation.get_height())};
  Rect r = place_ ? place_(size, *child_, progress_) : Rect{0, 0, size.width, size.height};
  childRect_ = r;
  // The rectangle is relative to the box, so the box's own origin is added: x = 12.6 in a box at
  // 100 gives 113. Sizes are kept to at least 1.
  Gtk::Allocation a(allocation.get_x() + static_cast<int>(std::lround(r.x)),
                    allocation.get_y() + static_cast<int>(std::lround(r.y)),
                    std::max(1, static_cast<int>(std::lround(r.width))),
                    std::max(1, static_cast<int>(std::lround(r.height))));
  child_->size_allocate(a);
}

Size naturalSizeFor(Gtk::Widget& child, double maxWidth, double minWidth) {
  int minW = 0, natW = 0;
  child.get_preferred_width(minW, natW);
  // Never below the child's own minimum: GTK cannot lay a widget out in less.
  double w = std::min(std::max(static_cast<double>(natW), minWidth), maxWidth);
  w = std::max(w, static_cast<double>(minW));
  int minH = 0, natH = 0;
  child.get_preferred_height_for_width(static_cast<int>(w), minH, natH);
  return Size{w, static_cast<double>(natH)};
}

} // namespace quarn
