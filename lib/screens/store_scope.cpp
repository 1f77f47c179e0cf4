/*
 * Owns one store made lazily by a factory: store(), or the first lookup through of() or maybeOf()
 * from a widget below, creates it, and the destructor disposes of it.
 */
#include "lib/screens/store_scope.hpp"

#include <stdexcept>

namespace quarn {

StoreScope::StoreScope(Factory make) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), make_(std::move(make)) {}

StoreScope::~StoreScope() {
  // The views below read the store until they go, so they go first.
  if (gobj()) {
    for (Gtk::Widget* child : get_children()) delete child;
  }
  if (store_) store_->dispose();
}

QuarnProvider& StoreScope::store() {
  if (!store_) store_ = make_();
  return *store_;
}

QuarnProvider* StoreScope::maybeOf(const Gtk::Widget& context) {
  // The walk starts at the context itself, so a scope passed in finds its own store.
  for (const Gtk::Widget* w = &context; w; w = w->get_parent()) {
    if (const auto* scope = dynamic_cast<const StoreScope*>(w)) return &const_cast<StoreScope*>(scope)->store();
  }
  return nullptr;
}

QuarnProvider& StoreScope::of(const Gtk::Widget& context) {
  if (QuarnProvider* store = maybeOf(context)) return *store;
  throw std::logic_error("StoreScope::of(): the widget is not below the root view");
}

} // namespace quarn
