#pragma once
// The settings screen's network pieces, each a widget that follows the store
// on its own (one redraw per idle): the network contacts card, the "This
// Device" card and the contact-service card; the network tree of the mesh
// page is in network_tree.hpp. The settings screen places them; the tree's
// collapsed flags belong to the settings screen and are handed in.
#include <map>
#include <memory>
#include <string>

#include <gtkmm.h>

#include "lib/models/org.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_tree.hpp"
#include "lib/widgets/idle_once.hpp"

namespace quarn {

class ServiceSettingsState;
class QuarnTextField;

// The network contacts card (saved networks with their trust switches,
// create/join, per-network actions, advanced ways to add one).
class NetworkContactsCard : public StoreFollowingBox {
public:
  explicit NetworkContactsCard(QuarnProvider& store);

protected:
  Gtk::Widget* build() override;

private:
  Gtk::Widget* orgRow(const Org& org, bool selected);
  void showOrgActions(const Org& org, bool selected);
  void showAdvanced();
  void showOrgError(const std::string& text);
  static Task<void> toggleTrusted(NetworkContactsCard* self, WeakLife life, Org org, bool value);
  static Task<void> confirmDelete(NetworkContactsCard* self, WeakLife life, Org org);
  static Task<void> confirmSetPrimary(NetworkContactsCard* self, WeakLife life, Org org);
  static Task<void> confirmClearPrimary(NetworkContactsCard* self, WeakLife life);
  static Task<void> createNetwork(NetworkContactsCard* self, WeakLife life);
  static Task<void> importKeyset(NetworkContactsCard* self, WeakLife life);
};

// "This Device": the name, link presence and the device hash line.
class ThisDeviceCard : public StoreFollowingBox {
public:
  explicit ThisDeviceCard(QuarnProvider& store);

protected:
  Gtk::Widget* build() override;
};

// "Contact service · Advanced".
class NetworkServiceSettings : public Gtk::Box {
public:
  explicit NetworkServiceSettings(QuarnProvider& store);
  ~NetworkServiceSettings() override;
  ServiceSettingsState& state() { return *state_; }

private:
  void update();
  QuarnProvider& store_;
  std::unique_ptr<ServiceSettingsState> state_;
  Subscription storeSub_, stateSub_;
  IdleOnce idle_{"network service settings", Glib::PRIORITY_DEFAULT_IDLE, [this] { update(); }};
  std::uint64_t fieldVersion_ = 0;
  Gtk::Box* header_ = nullptr;
  Gtk::Revealer* body_ = nullptr;
  Gtk::Box* bodyBox_ = nullptr;
  QuarnTextField* field_ = nullptr;
  Gtk::Box* dynamic_ = nullptr;
};

} // namespace quarn
