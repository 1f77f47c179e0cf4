// The screens the router and the shell place; plain pages that say which
// screen will stand there until each is built.
#include <string>

#include "lib/map/map_screen.hpp"
#include "lib/pages/pages_screen.hpp"
#include "lib/screens/app_router.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/networks/network_settings_cards.hpp"
#include "lib/screens/networks/share_quarn_sheet.hpp"
#include "lib/screens/people/personnel_screen.hpp"
#include "lib/screens/connections/network_config_recovery.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/setup/setup_screen.hpp"
#include "lib/screens/setup/startup_announce.hpp"
#include "lib/screens/setup/startup_screens.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

// Fills a table of factories; no screen is built here, only when an entry is called. The lambdas
// capture nothing and take the store as an argument, so the table can outlive this call.
// Gtk::make_managed leaves the widget to the container it is added to, so a caller places the
// returned pointer and does not delete it.
RouterScreens defaultRouterScreens() {
  RouterScreens s;
  s.setup = [](QuarnProvider& store, const SetupScreenArgs& args) -> Gtk::Widget* {
    return Gtk::make_managed<SetupScreen>(store, args);
  };
  s.startupRecovery = [](QuarnProvider& store) -> Gtk::Widget* {
    // The recovery screen gets a factory rather than a finished page, so NetworkConfigRecovery is
    // built only if the screen calls for it, on the store it passes in.
    return Gtk::make_managed<StartupRecoveryScreen>(
        store, [](QuarnProvider& st) -> Gtk::Widget* { return Gtk::make_managed<NetworkConfigRecovery>(st); });
  };
  s.networkConfigRecovery = &networkConfigRecoveryPage;
  s.restorePending = [](QuarnProvider& store) -> Gtk::Widget* {
    return Gtk::make_managed<RestorePendingScreen>(store);
  };
  s.shell = [](QuarnProvider& store, bool showWhatsNew) -> Gtk::Widget* {
    return Gtk::make_managed<AppShell>(store, nullptr, showWhatsNew);
  };
  return s;
}

ShellScreens defaultShellScreens() {
  ShellScreens s;
  s.comms = [](QuarnProvider& store, ConversationsKey& key, std::function<void(bool)> onThreadOpenChanged) {
    // This lambda names no return type, so the cast is what makes it return Gtk::Widget* like the
    // factories around it. The callback was taken by value and is moved on to the screen.
    return static_cast<Gtk::Widget*>(Gtk::make_managed<CommsScreen>(store, key, std::move(onThreadOpenChanged)));
  };
  s.map = [](QuarnProvider& store, std::optional<KeyRef> tourKey) -> Gtk::Widget* {
    return Gtk::make_managed<map::MapScreen>(store, tourKey);
  };
  s.pages = [](QuarnProvider& store, OpenChat openChat) -> Gtk::Widget* {
    return Gtk::make_managed<PagesScreen>(store, std::move(openChat));
  };
  s.settings = [](QuarnProvider& store) -> Gtk::Widget* { return Gtk::make_managed<ConfigScreen>(store); };
  s.whatsNewDialog = [](Gtk::Widget& context) { return showRosterWhatsNewDialog(context); };
  // Stored directly, so whoever calls this entry gets the sheet's task and has to run it; the
  // People opener below wraps the same function in spawn instead.
  s.shareSheet = &showShareQuarnSheet;
  s.announceBanner = [](QuarnProvider& store) -> Gtk::Widget* { return Gtk::make_managed<StartupAnnounceBanner>(store); };
  s.updateDialog = &showUpdateAvailableDialog;
  // People opens the settings screen as a page of its own, on its Network
  // section; the screen's own header and back keys close the page.
  s.people = [](QuarnProvider& store, OpenChat openChat) -> Gtk::Widget* {
    // The openers are built anew for the screen and moved into it. They receive their store when
    // called and capture nothing, so they hold no reference to this lambda's arguments.
    PeopleOpeners openers;
    openers.networkSettings = [](QuarnProvider& st, std::function<void()> onBack) -> Gtk::Widget* {
      return Gtk::make_managed<ConfigScreen>(st, ConfigScreenOptions{.startOnNetwork = true, .onBack = std::move(onBack)});
    };
    openers.shareQuarnId = [](Gtk::Widget& context, QuarnProvider& st, const std::string& deviceHash,
                              const Org* primaryPublisher) {
      // The opener is a plain callback that returns nothing, so the sheet is spawned and runs on
      // after the opener has returned; the text names the task.
      spawn(showShareQuarnSheet(context, deviceHash, primaryPublisher, st), "share Quarn ID");
    };
    return Gtk::make_managed<PersonnelScreen>(store, std::move(openChat), std::move(openers));
  };
  return s;
}

} // namespace quarn
