// What stands in each place of the settings screen until its area is built.
#include "lib/screens/settings/settings_slots.hpp"

#include "lib/screens/connections/connections_body.hpp"
#include "lib/screens/networks/network_banners.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/networks/network_settings_cards.hpp"

#include <string>

#include "lib/screens/connections/interface_settings_view.hpp"
#include "lib/screens/placeholder_page.hpp"
#include "lib/screens/setup/permissions_screen.hpp"
#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
// Fills the settings screen's slots with the builders that other areas supply. Functions that
// already take state, store and context are assigned directly; widget classes are wrapped in
// lambdas that create a managed widget from the store. Nothing is built here: each call of a slot
// makes a new widget, so whatever must survive a rebuild has to live in the state or the store.
SettingsSlots defaultSettingsSlots() {
  SettingsSlots s;
  s.radiosSection = interfaceSettingsList;
  s.radioDetail = interfaceDetailPage;
  s.connectionsBody = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<ConnectionsBody>(store);
  };
  s.connectionsScreen = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<ConnectionsScreen>(store);
  };
  s.thisDeviceAnchor = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<ThisDeviceCard>(store);
  };
  // The only lambda here that uses the state: which branches are collapsed is kept there, so a
  // newly built tree can start from it.
  s.orgTree = [](ConfigScreenState& state, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<NetworkTree>(store, state._orgTreeCollapsed);
  };
  s.networkActivationBanner = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<NetworkActivationBanner>(store);
  };
  s.orgsCard = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<NetworkContactsCard>(store);
  };
  s.networkServiceSettings = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<NetworkServiceSettings>(store);
  };
  s.networkManagementScreen = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<NetworkManagementScreen>(store);
  };
  s.permissionsScreen = [](ConfigScreenState&, QuarnProvider& store, Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::make_managed<PermissionsScreen>(store);
  };
  // From here on the slots take the settings screen's own builders, declared in
  // settings_sections.hpp.
  s.securitySection = securityPagesList;
  s.securitySubSection = securitySubPage;
  s.supportSection = supportSection;
  s.aboutSection = aboutSection;
  // backupNotices gives nothing while no restore has failed and no reset is pending, so whoever
  // calls this slot must accept null.
  s.shellBanner = backupNotices;
  return s;
}

} // namespace quarn
