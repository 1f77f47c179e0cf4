#pragma once
// The mesh page's network tree: contacts grouped under the saved network
// each was heard through. Thousands of contacts are usual, so its rows
// (network headers and device cards) exist only near the view of the
// scrolling page that holds the tree, kept by key and updated in place (one
// pass per idle after store changes).
#include <map>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/models/org.hpp"
#include "lib/utils/date_time.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_settings.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

// The colour of a network's role badge (selected, member, public ID only).
Paint orgRoleBadgePaint(OrgRole role);

class LazyRows;

class NetworkTree : public Gtk::Box {
public:
  // `collapsed`: network id → collapsed; owned by the settings screen.
  NetworkTree(QuarnProvider& store, std::map<std::string, bool>& collapsed);
  ~NetworkTree() override;

  // Device cards built now (only those near the view).
  std::size_t builtDevices() const;

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
  class Header;
  class DeviceRow;
  struct Item;

  void schedule();
  void refresh();
  void followScroller();
  Gtk::Widget* makeRow(std::size_t index);
  void applyRow(Gtk::Widget& row, std::size_t index);

  QuarnProvider& store_;
  std::map<std::string, bool>& collapsed_;
  Subscription sub_;
  IdleOnce refreshIdle_{"network tree refresh", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  Gtk::ScrolledWindow* scroller_ = nullptr;
  // The rows in order, and the list that builds those near the view (made
  // once the tree stands in a scrolled window).
  std::vector<Item> items_;
  DateTime now_; // when the items were taken
  std::vector<std::string> keys_;
  LazyRows* list_ = nullptr;
};

} // namespace quarn
