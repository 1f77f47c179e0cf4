#pragma once
// The scope that holds the application's one state store: created at the
// first read, disposed with the scope. Views below it find it with `of`.
#include <functional>
#include <memory>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"

namespace quarn {

class StoreScope : public Gtk::Box {
public:
  using Factory = std::function<std::unique_ptr<QuarnProvider>()>;
  explicit StoreScope(Factory make);
  ~StoreScope() override;

  // The store, created on the first call.
  QuarnProvider& store();
  bool created() const { return static_cast<bool>(store_); }

  // The store of the nearest enclosing scope of `context`; std::logic_error
  // when there is none (the widget is not placed below the root view).
  static QuarnProvider& of(const Gtk::Widget& context);
  static QuarnProvider* maybeOf(const Gtk::Widget& context);

private:
  Factory make_;
  std::unique_ptr<QuarnProvider> store_;
};

} // namespace quarn
