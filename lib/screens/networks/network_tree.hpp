#pragma once
// The mesh page's network tree: contacts grouped under the saved network
// each was heard through. Thousands of contacts are usual, so the tree keeps
// one row per network and per device by key and updates them in place (one
// pass per idle after store changes), and a device card is built only when
// it comes near the view of the scrolling page holding the tree; until then
// a slot of about its height holds its place.
#include <map>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/models/org.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// The colour of a network's role badge (selected, member, public ID only).
Paint orgRoleBadgePaint(OrgRole role);

class NetworkTree : public Gtk::Box {
public:
  // `collapsed`: network id → collapsed; owned by the settings screen.
  NetworkTree(QuarnProvider& store, std::map<std::string, bool>& collapsed);
  ~NetworkTree() override;

  // Device cards built so far (the rest hold their place).
  std::size_t builtDevices() const;

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_map() override;

private:
  class Header;
  class DeviceSlot;

  void schedule();
  void refresh();
  void followScroller();
  void scheduleReveal();
  void revealNear();

  QuarnProvider& store_;
  std::map<std::string, bool>& collapsed_;
  Subscription sub_;
  IdleOnce refreshIdle_{"network tree refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  IdleOnce revealIdle_{"network tree reveal", Glib::PRIORITY_DEFAULT_IDLE, [this] { revealNear(); }};
  sigc::connection scrolled_;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  // Every row by key, and the device slots in the order they stand.
  std::map<std::string, Gtk::Widget*> rows_;
  std::vector<DeviceSlot*> slots_;
};

} // namespace quarn
