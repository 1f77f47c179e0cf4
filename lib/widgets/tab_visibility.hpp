#pragma once
// Whether a tab is on screen, for the screens inside it, and a gate that
// freezes a subtree while its tab is hidden.
//
// The shell keeps all tabs alive and shows one; it wraps each tab's content
// in a TabVisibility holding a value the shell owns (true exactly while the
// window is visible and that tab is selected). Screens inside ask `of` when
// they build and subscribe to `listenableOf` to start and stop their timers
// and to rebuild when the value changes. Outside any tab (a page pushed over
// the shell, a test) the answer is always true.
#include <functional>

#include <gtkmm.h>

#include "lib/utils/notifier.hpp"

namespace quarn {

class TabVisibility : public Gtk::Box {
public:
  // `visible` is owned by the shell and outlives this widget.
  explicit TabVisibility(ValueNotifier<bool>& visible);

  // The value of the nearest enclosing TabVisibility of `context`; true when
  // there is none. Ask again after `context` is placed in the window.
  static bool of(const Gtk::Widget& context);
  // The observable value of the nearest enclosing TabVisibility, or the
  // shared always-true value when there is none.
  static ValueNotifier<bool>& listenableOf(const Gtk::Widget& context);

  ValueNotifier<bool>& visible() { return visible_; }

private:
  ValueNotifier<bool>& visible_;
};

// Shows the child `builder` makes. build(open) is one build of the gate:
// while closed it keeps the child from its last build (a gate built closed
// for the first time still builds once); when open it builds again. So a
// hidden tab's content is not rebuilt on every store notification, and is
// rebuilt at once when the tab shows again.
class RebuildGate : public Gtk::Box {
public:
  using Builder = std::function<Gtk::Widget*()>; // a new widget each call
  explicit RebuildGate(Builder builder, bool open = true);

  void build(bool open);
  // A build with the current open flag (the owner's data changed).
  void rebuild() { build(open_); }
  bool open() const { return open_; }
  Gtk::Widget* child() const { return child_; }

  // A child that can bring itself up to date where it stands: when the gate
  // opens again with a child standing, `reopen` is asked first, and the
  // gate builds only when it answers false.
  void setReopen(std::function<bool()> reopen) { reopen_ = std::move(reopen); }

  // Follows the enclosing TabVisibility while the gate is in a window: a
  // change of the tab's value builds the gate with it (and placing the gate
  // under a tab whose value differs from the gate's flag builds it once).
  void followTabVisibility();

private:
  Builder builder_;
  std::function<bool()> reopen_;
  bool open_;
  Gtk::Widget* child_ = nullptr;
  Subscription tab_;
  sigc::connection hierarchy_;
};

} // namespace quarn
