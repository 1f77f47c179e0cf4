#pragma once
// Where the keyboard focus goes when what held it goes. A person at the
// keyboard (or a screen reader) must never be left with no focused object:
// the next Tab would start again from the top of the window and whatever is
// typed meanwhile is lost.
//
// - A screen that opens for typing focuses its field: focusWhenShown.
// - One rule wherever a control holding the focus is rebuilt or goes: the
//   control with its key takes it (returnFocus), else the nearest
//   neighbour. In a keyed list the neighbour is chosen by the list's order
//   of items, built or not (focusHeir); elsewhere by place: the next control
//   at or after its place, the one before it at the end of a list, else the
//   list itself (keepFocusInWindow, installed by the navigator on the window
//   that holds it). A control that a screen lets go of on purpose keeps
//   nothing.
// - The focus ring shows for the keyboard only: a press of the pointer
//   hides it until the next key (keepFocusInWindow too).
// - A dialog, sheet or page that closes gives the focus back to where it
//   was (FocusOrigin): to its opener, else a control of its key (the opener
//   rebuilt or moved meanwhile), else the first control of the screen shown
//   now where it stood, else of the screen below (the navigator).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Where the focus stood below a piece that is about to be rebuilt.
struct FocusSpot {
  std::string key;  // of the control that held it
  std::string item; // of the list item it stood in, when its owner says
  int cursor = -1;  // in a text field
};

// The spot of the focus when it is on a keyed control below `scope`.
std::optional<FocusSpot> focusSpotIn(const Gtk::Widget& scope);

// A list's items around a change, and where an item's widget is now
// (nothing: its controls are looked for below the scope).
struct FocusOrder {
  const std::vector<std::string>& before;
  const std::vector<std::string>& now;
  std::function<Gtk::Widget*(const std::string&)> itemWidget{};
};

// The focus goes back to the control of `spot.key` below `scope`; when that
// is not there and the list's `order` is given, to the same control of the
// item that took the place of `spot.item` (focusHeir), else to that item's
// first control. False when no control took it.
bool returnFocus(Gtk::Widget& scope, const FocusSpot& spot, const FocusOrder* order = nullptr);

// Where the focus was when something opened over it.
class FocusOrigin {
public:
  FocusOrigin();
  // `focused` may be null (nothing had the focus).
  explicit FocusOrigin(Gtk::Widget* focused);
  FocusOrigin(FocusOrigin&&) noexcept;
  FocusOrigin& operator=(FocusOrigin&&) noexcept;
  ~FocusOrigin();

  // Back to the control when it still shows; else to a control of its key
  // below the nearest container of it that still shows; else to the first
  // control of the screen a stack around it shows now. False when none
  // took it (nothing was focused, or all of it is gone).
  bool giveBack();

private:
  struct Data;
  std::unique_ptr<Data> d_;
};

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
