/*
 * Caps the width of a single child and centres it in the room left over. Measuring and allocation
 * apply the same clamp, so the height asked for matches the width the child then gets. With no
 * visible child the box requests zero and allocates nothing to it.
 */
#include "lib/widgets/max_width_box.hpp"

#include <algorithm>

namespace quarn {

MaxWidthBox::MaxWidthBox(int maxWidth, Gtk::Widget* child) : maxWidth_(maxWidth) {
  if (child) setChild(child);
}

MaxWidthBox::~MaxWidthBox() = default;

// Both the size requests and the allocation depend on the limit, so a change queues a resize,
// while an equal value costs no layout.
void MaxWidthBox::setMaxWidth(int maxWidth) {
  if (maxWidth == maxWidth_) return;
  maxWidth_ = maxWidth;
  queue_resize();
}

Gtk::SizeRequestMode MaxWidthBox::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void MaxWidthBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!child_ || !child_->get_visible()) return;
  child_->get_preferred_width(minimum, natural);
  minimum = std::min(minimum, maxWidth_);
  // minimum is already at most maxWidth_, so natural comes out as maxWidth_ whatever the child's
  // own natural width.
  natural = std::max(minimum, maxWidth_);
}

void MaxWidthBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int minW = 0, natW = 0;
  get_preferred_width_vfunc(minW, natW);
  get_preferred_height_for_width_vfunc(natW, minimum, natural);
}

void MaxWidthBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void MaxWidthBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  if (!child_ || !child_->get_visible()) return;
  int childMin = 0, childNat = 0;
  child_->get_preferred_width(childMin, childNat);
  const int w = std::max(childMin, std::min(width, maxWidth_));
  child_->get_preferred_height_for_width(w, minimum, natural);
}

void MaxWidthBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (!child_ || !child_->get_visible()) return;
  int childMin = 0, childNat = 0;
  child_->get_preferred_width(childMin, childNat);
  const int w = std::max(childMin, std::min(allocation.get_width(), maxWidth_));
  // In a box 1000 wide with limit 600 and child minimum 200, w is 600 and the child starts 200 in.
  // A child minimum wider than the box makes the difference negative; the clamp then keeps the
  // left edges together.
  Gtk::Allocation a(allocation.get_x() + std::max(0, (allocation.get_width() - w) / 2), allocation.get_y(), w,
                    allocation.get_height());
  child_->size_allocate(a);
}

} // namespace quarn
