#pragma once
// Keys a page answers wherever the keyboard focus is in it, or when nothing
// has the focus (a control that had it was taken away): Escape and the
// page's own shortcuts must not depend on which of its controls was last
// focused.
#include <functional>

#include <gtkmm.h>

namespace quarn {

// `onKey` hears the window's key presses that the focused control left
// alone, while `page` is shown and is the topmost route of its navigator (no
// dialog over it); it says whether it took the key. Follows the page into
// whatever window holds it.
void followPageKeys(Gtk::Widget& page, std::function<bool(GdkEventKey*)> onKey);

} // namespace quarn
