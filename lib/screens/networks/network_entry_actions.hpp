#pragma once
// NetworkEntryActions: the block from which a user creates a network, joins
// one with an invitation, opens their networks or invites people to the
// selected one; and the feature introduction of networks and contact books.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/network_entry.hpp"
#include "lib/screens/networks/logic/network_forms.hpp"
#include "lib/widgets/idle_once.hpp"
#include "lib/widgets/kit_base.hpp"

namespace quarn {

// The way to the networks screens: the create-network dialog and the "Your
// networks" page (tests may replace them).
struct NetworkScreenOpeners {
  std::function<Task<std::optional<CreatedNetwork>>(Gtk::Widget& context, QuarnProvider& store, bool onboarding)>
      createNetwork;
  std::function<void(Gtk::Widget& context, QuarnProvider& store)> openNetworks;
};
NetworkScreenOpeners& networkScreenOpeners();

class NetworkEntryActions : public Gtk::Box {
public:
  NetworkEntryActions(QuarnProvider& store, NetworkEntryVariant variant, Insets insets = {});
  ~NetworkEntryActions() override;

  // Told the hash of a network created from here, so that a list around it
  // can bring the new network into view.
  void setOnCreated(std::function<void(const std::string& hash)> fn) { onCreated_ = std::move(fn); }

private:
  void scheduleRebuild();
  void rebuild();
  void press(NetworkEntryButton button);
  // The create-network path: the dialog, then (outside first-run setup) the
  // new network's invitation once it can be shared.
  static Task<void> create(NetworkEntryActions* self, WeakLife life);

  QuarnProvider& store_;
  NetworkEntryVariant variant_;
  Subscription storeSub_;
  IdleOnce idle_{"network entry actions", Glib::PRIORITY_DEFAULT_IDLE, [this] { rebuild(); }};
  Gtk::Box* content_ = nullptr;
  std::function<void(const std::string&)> onCreated_;
};

// true: "Explore contact books"; false: "Done"; nothing: dismissed.
Task<std::optional<bool>> showRosterWhatsNewDialog(Gtk::Widget& context);

} // namespace quarn
