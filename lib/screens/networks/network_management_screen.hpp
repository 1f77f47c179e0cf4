#pragma once
// "Your networks": every private network the device knows, with its
// membership and, for owners, the allocation's operations. A page pushed on
// the navigator; the state lives in NetworkManagementState.
#include <map>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_management.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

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
  Gtk::Widget* buildCard(const NetworkCardView& card);
  void showActions(const NetworkCardView& card);
  void showAbout();
  // Cards are built as they come near the view: a long list costs what the
  // screen shows, not what the store holds.
  void buildMoreIfNearEnd();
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
  Gtk::Box* cards_ = nullptr;
  Gtk::ScrolledWindow* scroll_ = nullptr;
  std::size_t builtLimit_ = 0;
  std::size_t cardCount_ = 0;
  // Cards by network hash, with what they were built from.
  std::map<std::string, std::pair<std::string, Gtk::Widget*>> built_;
};

// Pushes the screen as a page.
void openNetworkManagement(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
