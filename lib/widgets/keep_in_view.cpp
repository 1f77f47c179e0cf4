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

enum class Reveal { whole, focus };

// Scrolls the pane holding `w` so that `w` is in view, as laid out now.
void revealNow(Gtk::Widget& w, Reveal how) {
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  if (!scroller || !scroller->get_child() || !w.get_mapped()) return;
  // Where it stands in the visible part, plus how far that is scrolled:
  // its place in what scrolls, margins included.
  int x = 0, y = 0;
  if (!w.translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
  auto adjustment = scroller->get_vadjustment();
  const double top = y + adjustment->get_value();
  const double bottom = top + w.get_allocated_height();
  const double shownTop = adjustment->get_value();
  const double shownBottom = shownTop + adjustment->get_page_size();
  // A focused control taller than the pane (a long message) that is
  // already partly in view stays where the person put it: bringing its top
  // in would jump the page under a click.
  const bool tallAndSeen = bottom - top > shownBottom - shownTop && bottom > shownTop && top < shownBottom;
  if (how == Reveal::focus && tallAndSeen) return;
  adjustment->clamp_page(top, bottom);
}

// Wrapped text settles its height over a frame or two after it appears, so
// the widget is brought into view after each of the next few frames.
void revealAfterFrames(Gtk::Widget* w, int frames) {
  afterFrame(*w, [w, frames]() {
    revealNow(*w, Reveal::whole);
    if (frames > 1) revealAfterFrames(w, frames - 1);
  });
}

// What took the focus in a pane is kept in view while the pane's content is
// still moving just after: a step sliding in grows for a few hundred
// milliseconds, and the toolkit scrolls only to where the control stood when
// the key came. Later changes (a list growing while the person reads
// elsewhere) leave the pane where the person put it.
constexpr unsigned kFollowMs = 1000;

class FocusFollow {
public:
  static FocusFollow& instance() {
    static FocusFollow follow;
    return follow;
  }

  void start(Gtk::Widget& focused, Gtk::ScrolledWindow& pane) {
    stop();
    widget_ = &focused;
    life_ = widgetLife(focused);
    ++generation_;
    pending_ = false;
    reveal();
    changed_ = pane.get_vadjustment()->signal_changed().connect([this]() { reveal(); });
    expiry_ = Glib::signal_timeout().connect(
        [this]() {
          stop();
          return false;
        },
        kFollowMs);
  }

private:
  void stop() {
    changed_.disconnect();
    expiry_.disconnect();
    widget_ = nullptr;
  }

  // After the frame the change belongs to is laid out; one a frame.
  void reveal() {
    if (pending_ || !widget_ || !life_.alive()) return;
    pending_ = true;
    // A frame skipped (the widget went) leaves `pending_` to the next start.
    afterFrame(*widget_, [this, w = widget_, generation = generation_]() {
      if (generation != generation_) return;
      pending_ = false;
      if (w == widget_ && w->is_focus()) revealNow(*w, Reveal::focus);
    });
  }

  Gtk::Widget* widget_ = nullptr;
  WeakLife life_;
  bool pending_ = false;
  unsigned generation_ = 0;
  sigc::connection changed_;
  sigc::connection expiry_;
};

// The innermost widget of the focus chain that `child` starts.
GtkWidget* deepestFocus(GtkWidget* child) {
  while (GTK_IS_CONTAINER(child)) {
    GtkWidget* next = gtk_container_get_focus_child(GTK_CONTAINER(child));
    if (!next) break;
    child = next;
  }
  return child;
}

void onPaneFocusChild(GtkContainer* pane, GtkWidget* child, gpointer) {
  if (!child) return;
  GtkWidget* focused = deepestFocus(child);
  if (gtk_widget_in_destruction(focused) || gtk_widget_in_destruction(GTK_WIDGET(pane))) return;
  // The innermost pane holding the control follows it; an outer one sees
  // the signal too, after.
  if (gtk_widget_get_ancestor(focused, GTK_TYPE_SCROLLED_WINDOW) != GTK_WIDGET(pane)) return;
  // Only the keyboard's focus is followed: a control pressed with the
  // pointer stays where it is under the pointer, even half shown.
  GtkWidget* window = gtk_widget_get_toplevel(focused);
  if (!GTK_IS_WINDOW(window) || !gtk_window_get_focus_visible(GTK_WINDOW(window))) return;
  FocusFollow::instance().start(*Glib::wrap(focused), *Glib::wrap(GTK_SCROLLED_WINDOW(pane)));
}

} // namespace

void scrollIntoView(Gtk::Widget& widget) {
  // Its place is known only once the frame after this change is laid out.
  revealAfterFrames(&widget, 3);
}

void followFocus(GtkScrolledWindow* pane) {
  g_signal_connect(pane, "set-focus-child", G_CALLBACK(onPaneFocusChild), nullptr);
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
