#pragma once
// "Your networks": every private network the device knows, with its
// membership and, for owners, the allocation's operations. A page pushed on
// the navigator; the state lives in NetworkManagementState.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_management.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class LazyRows;

class NetworkManagementScreen : public Gtk::Box {
public:
  explicit NetworkManagementScreen(QuarnProvider& store);
  ~NetworkManagementScreen() override;

  NetworkManagementState& state() { return *state_; }

private:
  void schedule();
  void refresh();
  void refreshTop();
  void refreshCards();
  // What a network's card holds.
  Gtk::Widget* buildCard(const NetworkCardView& card);
  void showActions(const NetworkCardView& card);
  void showAbout();
  void press(NetworkActionKind kind, const std::string& hash);

  QuarnProvider& store_;
  std::unique_ptr<NetworkManagementState> state_;
  Subscription storeSub_;
  Subscription stateSub_;
  IdleOnce idle_{"network management", Glib::PRIORITY_DEFAULT_IDLE, [this] { refresh(); }};
  Gtk::Box* top_ = nullptr;      // banners and the owned-network rows
  Gtk::Box* topContent_ = nullptr;
  Gtk::Widget* refreshAction_ = nullptr;
  Gtk::Box* empty_ = nullptr;
  // Cards exist only near the view: a long list costs what the screen
  // shows, not what the store holds. They draw views_, one per network.
  LazyRows* cards_ = nullptr;
  std::vector<NetworkCardView> views_;
  // A network created from here, brought into view once it is listed.
  std::optional<std::string> revealPending_;
};

// Pushes the screen as a page.
void openNetworkManagement(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
