#pragma once
// Where the keyboard focus goes when what held it goes. A person at the
// keyboard (or a screen reader) must never be left with no focused object:
// the next Tab would start again from the top of the window and whatever is
// typed meanwhile is lost.
//
// - A screen that opens for typing focuses its field: focusWhenShown.
// - A control that is removed, rebuilt or hidden while it holds the focus
//   (not one a screen lets go of on purpose) hands it to its replacement (a control with the same key) or else to its nearest
//   neighbour (the next control at or after its place, the one before it at
//   the end of a list, else the list itself): keepFocusInWindow, installed
//   by the navigator on the window that holds it.
// - The focus ring shows for the keyboard only: a press of the pointer
//   hides it until the next key (keepFocusInWindow too).
// - A dialog or sheet that closes gives the focus back to its opener, or
//   when the opener is gone to the first control of the screen below (the
//   navigator, with focusFirstControl).
#include <string>

#include <gtkmm.h>

namespace quarn {

// Watches `window` (once; further calls do nothing).
void keepFocusInWindow(Gtk::Window& window);

// Moves the focus to the first control of `scope` in Tab order; false when
// it holds none.
bool focusFirstControl(Gtk::Widget& scope);

// `field` takes the focus the next time it shows (now, when it is shown and
// its window has no other focus inside the same screen already).
void focusWhenShown(Gtk::Widget& field);

// For a piece that is rebuilt and whose control may be gone for a while (a
// Retry that gives way to progress): when a control of the key the focus
// was on comes back, it takes the focus again, unless the person has moved
// the focus meanwhile (beyond where the window's keeper put it).
class FocusReturn {
public:
  FocusReturn() = default;
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;
  ~FocusReturn();

  // Before the content is dropped.
  void before(Gtk::Widget& content);
  // After the new content below `scope` is shown.
  void after(Gtk::Widget& scope);

private:
  void forget();
  std::string key_;
  int moves_ = 0;
  sigc::connection watching_;
};

} // namespace quarn
