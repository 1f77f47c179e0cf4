#pragma once
// PermissionsScreen: the page behind the settings' "Permissions". It shows
// the location and notification permissions as the system reports them and
// asks for each, or opens the system settings once the system no longer asks.
// Decisions live in PermissionsState (logic/permissions_state.hpp).
#include <functional>
#include <memory>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/setup/logic/permissions_state.hpp"

namespace quarn {

struct PermissionsScreenDeps {
  PermissionFacility* permissions = nullptr;  // unset: the desktop's
  engine::AppLifecycle* lifecycle = nullptr;  // unset: the platform's
  // Whether the application's page in the system settings opened; unset: the
  // desktop, which has no such page.
  std::function<Task<bool>()> openSystemSettings{};
  Clock* clock = nullptr;
};

class PermissionsScreen : public Gtk::Box, private setup::PermissionsHost {
public:
  explicit PermissionsScreen(QuarnProvider& store, PermissionsScreenDeps deps = {});
  ~PermissionsScreen() override;

  setup::PermissionsState& state() { return *state_; }

private:
  void changed() override;
  void snack(std::string text, int ms) override;
  Task<bool> openSystemSettings() override;
  Task<void> requestLocationGrant() override;
  void fillCard();

  QuarnProvider& store_;
  std::function<Task<bool>()> openSettings_;
  std::unique_ptr<setup::PermissionsState> state_;
  Gtk::Box* cardSlot_ = nullptr;
  engine::Connection lifecycleSub_;
  std::optional<AppLifecycleState> lifecycle_;
  sigc::connection idle_;
  LifeToken life_;
};

} // namespace quarn
