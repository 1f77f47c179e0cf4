#pragma once
// The People tab's one-line account of the selected network's contact book,
// with pending remote removals, "Invite people" and a small menu. Without
// any network it offers the network entry actions instead.
#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class NetworkRosterCard : public Gtk::Box {
public:
  explicit NetworkRosterCard(QuarnProvider& store);
  ~NetworkRosterCard() override;

private:
  void schedule();
  void rebuild();
  void openMenu(Gtk::Widget* anchor);
  static Task<void> sync(NetworkRosterCard* self, WeakLife life);

  QuarnProvider& store_;
  bool syncing_ = false;
  Subscription sub_;
  IdleOnce idle_{"network roster card", Glib::PRIORITY_DEFAULT_IDLE, [this] { rebuild(); }};
  std::string lastSignature_;
  Gtk::Widget* child_ = nullptr;
};

} // namespace quarn
