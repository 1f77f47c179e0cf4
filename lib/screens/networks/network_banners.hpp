#pragma once
// The banner that follows the store's activation of the selected network
// (with "Retry"), and the one shown while the system blocks Quarn from the
// local network. Both redraw on store changes, once per idle.
#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

class StoreFollowingBox : public Gtk::Box {
public:
  explicit StoreFollowingBox(QuarnProvider& store);
  ~StoreFollowingBox() override;

protected:
  // Builds the new content (or nothing); called on insertion and once per
  // idle after store changes.
  virtual Gtk::Widget* build() = 0;
  void start();
  void schedule();
  QuarnProvider& store_;

private:
  void rebuild();
  Subscription sub_;
  IdleOnce idle_{"network banners", Glib::PRIORITY_DEFAULT_IDLE, [this] { rebuild(); }};
  Gtk::Widget* child_ = nullptr;
  // A person on its action (Retry) keeps it through the rebuilds.
  FocusReturn focus_;
};

class NetworkActivationBanner : public StoreFollowingBox {
public:
  NetworkActivationBanner(QuarnProvider& store, Insets margin = {});

protected:
  Gtk::Widget* build() override;

private:
  Insets margin_;
};

class LocalNetworkBanner : public StoreFollowingBox {
public:
  explicit LocalNetworkBanner(QuarnProvider& store);

protected:
  Gtk::Widget* build() override;
};

} // namespace quarn
