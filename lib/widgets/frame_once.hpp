#pragma once
// Work asked for at every keystroke runs at most once per frame of the
// widget's window: the first request after a frame runs at the next idle
// of its priority (ahead of that frame's layout when above the redraw's),
// so the frame shows it; a request made before that frame is drawn waits
// for it. Typing faster than frames are drawn then costs one pass a frame,
// not one a key.
#include <functional>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

class FrameOnce {
public:
  // Owned by `widget` (it must not outlive it).
  FrameOnce(Gtk::Widget& widget, int priority, std::function<void()> work);
  ~FrameOnce() { life_.kill(); }
  FrameOnce(const FrameOnce&) = delete;
  FrameOnce& operator=(const FrameOnce&) = delete;

  void schedule();

private:
  void queueIdle();

  Gtk::Widget& widget_;
  int priority_;
  std::function<void()> work_;
  bool queued_ = false;
  gint64 ranInFrame_ = -1;
  LifeToken life_;
};

} // namespace quarn
