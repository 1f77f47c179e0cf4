#include "lib/widgets/scroll_canvas.hpp"

#include <algorithm>

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

ScrollCanvas::ScrollCanvas(Gtk::Widget& content, std::optional<Paint> background)
    : content_(content), background_(background) {
  // As a viewport's: windowless parts of the content see the pointer
  // (tooltips) and touches.
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::TOUCH_MASK | Gdk::SMOOTH_SCROLL_MASK);
  put(content, 0, 0);
  if (background_) theme_ = onThemeChanged([this]() { queue_draw(); });
}

ScrollCanvas& ScrollCanvas::addTo(Gtk::ScrolledWindow& scroll, Gtk::Widget& content, std::optional<Paint> background) {
  auto* canvas = Gtk::make_managed<ScrollCanvas>(content, background);
  scroll.add(*canvas);
  canvas->set_focus_hadjustment(scroll.get_hadjustment());
  canvas->set_focus_vadjustment(scroll.get_vadjustment());
  return *canvas;
}

// The background is painted under the content rather than by a frame around
// it: a repaint of one line walks down every level above it.
bool ScrollCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (background_ && gtk_cairo_should_draw_window(cr->cobj(), get_bin_window()->gobj())) {
    setSourceColor(cr, background_->resolve(t(*this)));
    cr->paint();
  }
  return Gtk::Layout::on_draw(cr);
}

Gtk::SizeRequestMode ScrollCanvas::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void ScrollCanvas::get_preferred_width_vfunc(int& minimum, int& natural) const {
  content_.get_preferred_width(minimum, natural);
}

void ScrollCanvas::get_preferred_height_vfunc(int& minimum, int& natural) const {
  content_.get_preferred_height(minimum, natural);
}

void ScrollCanvas::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  content_.get_preferred_height_for_width(width, minimum, natural);
}

void ScrollCanvas::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  content_.get_preferred_width_for_height(height, minimum, natural);
}

// A layout would give its child the child's own preferred size; the content
// takes the view's width and the height that width needs.
void ScrollCanvas::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = allocation.get_width();
  int minimum = 0, natural = 0;
  content_.get_preferred_height_for_width(width, minimum, natural);
  const int height = std::max(natural, allocation.get_height());
  if (get_realized()) {
    get_window()->move_resize(allocation.get_x(), allocation.get_y(), allocation.get_width(), allocation.get_height());
  }
  // Sizes the scrolled area and sets the adjustments from it.
  set_size(width, height);
  Gtk::Allocation inside(0, 0, width, height);
  content_.size_allocate(inside);
}

} // namespace quarn
