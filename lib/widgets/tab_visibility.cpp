/*
 * Finds the tab a widget sits in by walking up its parents, and rebuilds a gate's child as that
 * tab shows or hides. A gate's builds go through build(open), whether they come from its owner,
 * the tab's value or a move in the widget tree.
 */
#include "lib/widgets/tab_visibility.hpp"

namespace quarn {
namespace {

ValueNotifier<bool>& alwaysVisible() {
  static auto* value = new ValueNotifier<bool>(true); // never changed, never destroyed
  return *value;
}

const TabVisibility* enclosing(const Gtk::Widget& context) {
  for (const Gtk::Widget* w = &context; w; w = w->get_parent()) {
    if (const auto* tv = dynamic_cast<const TabVisibility*>(w)) return tv;
  }
  return nullptr;
}

} // namespace

TabVisibility::TabVisibility(ValueNotifier<bool>& visible) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), visible_(visible) {}

bool TabVisibility::of(const Gtk::Widget& context) {
  const TabVisibility* tv = enclosing(context);
  return tv ? tv->visible_.value() : true;
}

ValueNotifier<bool>& TabVisibility::listenableOf(const Gtk::Widget& context) {
  const TabVisibility* tv = enclosing(context);
  return tv ? tv->visible_ : alwaysVisible();
}

RebuildGate::RebuildGate(Builder builder, bool open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), builder_(std::move(builder)), open_(open) {
  build(open);
}

void RebuildGate::build(bool open) {
  const bool reopening = open && !open_ && child_;
  open_ = open;
  // A closed gate without a child falls through and builds, so it has something to show.
  if (!open && child_) return;
  if (reopening && reopen_ && reopen_()) return;
  Gtk::Widget* next = builder_ ? builder_() : nullptr;
  if (Gtk::Widget* old = child_) {
    // Cleared before the delete, so child_ does not point at a dying widget.
    child_ = nullptr;
    delete old;
  }
  if (!next) return;
  child_ = Gtk::manage(next);
  pack_start(*child_, Gtk::PACK_EXPAND_WIDGET);
  child_->show_all();
}

void RebuildGate::followTabVisibility() {
  const auto attach = [this]() {
    // Only while in a window: a gate being taken out (or destroyed with its
    // tab) neither listens nor builds.
    Gtk::Widget* top = get_toplevel();
    if (gtk_widget_in_destruction(GTK_WIDGET(gobj())) || !top || !top->get_is_toplevel()) {
      tab_ = {};
      return;
    }
    ValueNotifier<bool>& value = TabVisibility::listenableOf(*this);
    tab_ = value.addListener([this, &value]() { build(value.value()); });
    // A gate built open under a hidden tab gets build(false) here, which lowers the flag and keeps
    // the child.
    if (value.value() != open_) build(value.value());
  };
  attach();
  // A second call would otherwise leave two handlers connected.
  hierarchy_.disconnect();
  hierarchy_ = signal_hierarchy_changed().connect([attach](Gtk::Widget*) { attach(); });
}

} // namespace quarn
