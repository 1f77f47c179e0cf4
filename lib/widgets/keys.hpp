#pragma once
// Widget keys. A key a screen gives a control is kept on the widget (what
// widgetKey in lib/widgets/widget_key.hpp reads back, and tests look for)
// and, once the widget shows, is its accessible id (what tools outside the
// process look for). An object key (a navigation item,
// the "More" button, the map) is a KeyRef: a handle that others hold to ask
// where that widget is, for pop-up menus and the guided tour.
#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/logic/geometry.hpp"

namespace quarn {

void setKey(Gtk::Widget& widget, const std::string& key);

// Copies share one reference: attach() on any copy moves the key for all.
class KeyRef {
public:
  KeyRef();
  explicit KeyRef(std::string label);

  // `widget` carries the key from now on (the previous one no longer does).
  void attach(Gtk::Widget& widget);
  void detach();
  // The widget carrying the key; nullptr when none does or it is gone.
  Gtk::Widget* widget() const;
  const std::string& label() const;

  // The widget's rectangle in its window; nothing when it is not laid out
  // (not shown, not yet allocated, or gone).
  std::optional<Rect> rectInWindow() const;
  // The same in another widget's coordinates (both in one window).
  std::optional<Rect> rectIn(const Gtk::Widget& other) const;

  friend bool operator==(const KeyRef& a, const KeyRef& b) { return a.state_ == b.state_; }

private:
  struct State;
  std::shared_ptr<State> state_;
};

// A widget's rectangle in another widget's coordinates; nothing when the
// widget is not laid out or the two are not in one window.
std::optional<Rect> widgetRectIn(const Gtk::Widget& widget, const Gtk::Widget& other);

} // namespace quarn
