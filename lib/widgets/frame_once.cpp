/*
 * Collapses repeated requests into one idle callback, which records the frame counter it ran at;
 * the next request compares that with the current counter to choose between an idle at once and
 * one after the frame.
 */
#include "lib/widgets/frame_once.hpp"

#include "lib/utils/log.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {
namespace {

// The frame the widget's window is at, or -1 while it has none.
gint64 frameOf(Gtk::Widget& widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget.gobj());
  if (!gtk_widget_get_realized(widget.gobj()) || !gtk_widget_is_toplevel(top) || !gtk_widget_get_window(top)) return -1;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
  return clock ? gdk_frame_clock_get_frame_counter(clock) : -1;
}

} // namespace

FrameOnce::FrameOnce(Gtk::Widget& widget, int priority, std::function<void()> work)
    : widget_(widget), priority_(priority), work_(std::move(work)) {}

void FrameOnce::schedule() {
  if (queued_) return;
  queued_ = true;
  const gint64 frame = frameOf(widget_);
  // Without a frame clock both values can be -1, so that case must not wait. After a run at frame
  // 41, a request still at 41 waits; one at 42 does not.
  if (frame < 0 || frame != ranInFrame_) {
    queueIdle();
    return;
  }
  WeakLife life = life_.weak();
  afterFrame(widget_, [this, life] {
    if (life.alive()) queueIdle();
  });
}

void FrameOnce::queueIdle() {
  WeakLife life = life_.weak();
  Glib::signal_idle().connect_once(
      [this, life] {
        if (!life.alive()) return;
        // Cleared before the work runs, so a request made by the work itself is queued, not
        // dropped.
        queued_ = false;
        ranInFrame_ = frameOf(widget_);
        guarded("frame-once work", work_);
      },
      priority_);
}

} // namespace quarn
