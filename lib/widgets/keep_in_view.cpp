#include "lib/widgets/keep_in_view.hpp"

#include <algorithm>

#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

ContentScroller::ContentScroller() {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_width(true);
  set_propagate_natural_height(true);
}

Gtk::SizeRequestMode ContentScroller::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void ContentScroller::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_height_vfunc(minimum, natural);
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int childMinimum = 0, childNatural = 0;
  child->get_preferred_height_for_width(width, childMinimum, childNatural);
  natural = std::max(minimum, childNatural);
  if (const int cap = get_max_content_height(); cap >= 0) natural = std::min(natural, std::max(minimum, cap));
}

namespace {

// Wrapped text settles its height over a frame or two after it appears, so
// the widget is brought into view after each of the next few frames.
void revealAfterFrames(Gtk::Widget* w, int frames) {
  afterFrame(*w, [w, frames]() {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    if (!scroller || !scroller->get_child() || !w->get_mapped()) return;
    // Where it stands in the visible part, plus how far that is scrolled:
    // its place in what scrolls, margins included.
    int x = 0, y = 0;
    if (!w->translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
    auto adjustment = scroller->get_vadjustment();
    const double top = y + adjustment->get_value();
    adjustment->clamp_page(top, top + w->get_allocated_height());
    if (frames > 1) revealAfterFrames(w, frames - 1);
  });
}

} // namespace

void scrollIntoView(Gtk::Widget& widget) {
  // Its place is known only once the frame after this change is laid out.
  revealAfterFrames(&widget, 3);
}

void keepSnackBarsAbove(Gtk::Widget& bar) {
  // Measured after layout, outside it: moving the snack bars lays the
  // navigator's layers out again.
  auto lift = [w = &bar, life = widgetLife(bar)]() {
    Glib::signal_idle().connect_once([w, life]() {
      if (!life.alive()) return;
      Navigator* nav = Navigator::maybeOf(*w);
      if (!nav || gtk_widget_in_destruction(GTK_WIDGET(nav->gobj()))) return;
      int x = 0, y = 0;
      const bool shown = w->get_mapped() && w->translate_coordinates(*nav, 0, 0, x, y);
      nav->setSnackBarBottomInset(shown ? std::max(0, nav->get_allocated_height() - y) : 0);
    });
  };
  bar.signal_size_allocate().connect([lift](Gtk::Allocation&) { lift(); });
  bar.signal_map().connect(lift);
  bar.signal_unmap().connect([w = &bar]() {
    Navigator* nav = Navigator::maybeOf(*w);
    if (nav && !gtk_widget_in_destruction(GTK_WIDGET(nav->gobj()))) nav->setSnackBarBottomInset(0);
  });
}

} // namespace quarn
