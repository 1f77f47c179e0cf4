// The screens the router and the shell place until each is built: plain
// pages that say which screen will stand there. Setup's page offers the one
// step the start-up path waits for.
#include <string>

#include "lib/map/map_screen.hpp"
#include "lib/screens/app_router.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/networks/network_entry_actions.hpp"
#include "lib/screens/networks/share_quarn_sheet.hpp"
#include "lib/screens/placeholder_page.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/screens/setup/startup_announce.hpp"
#include "lib/screens/setup/startup_screens.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {

constexpr const char* kDefaultDisplayName = "Quarn user";
constexpr const char* kDefaultAvatarColor = "#F97316";

// Post-activation: completes setup with a default display name, then hands
// every page over to a router whose back end is already running.
Task<void> finishSetup(QuarnProvider* store, WeakLife life, QuarnButton* button, KitLabel* error,
                       std::function<Gtk::Widget*()> makeRunningRouter) {
  auto completing = store->completeSetup(kDefaultAvatarColor, kDefaultDisplayName, "");
  const bool done = co_await std::move(completing);
  if (!life.alive()) co_return;
  if (done && makeRunningRouter) {
    if (Navigator* nav = Navigator::maybeOf(*button)) {
      nav->replaceAll(makeRunningRouter());
      co_return;
    }
  }
  button->setBusy(false);
  error->set_text(store->setupError().value_or("Quarn could not finish setup. Try again."));
  error->show();
}

Gtk::Widget* setupPlaceholder(QuarnProvider& store, const SetupScreenArgs& args) {
  if (args.phase == SetupPhase::preview) {
    auto gate = args.onGateReached;
    auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Continue", .trailingIcon = "arrow_forward", .onPressed = [gate]() {
          if (gate) gate();
        }});
    button->set_name("setup_placeholder_continue");
    return Gtk::make_managed<PlaceholderPage>(
        args.key, "Welcome to Quarn",
        "The first-run setup and its preview will stand here; they are not built yet. Continue goes past the "
        "preview and starts Quarn's local service.",
        button);
  }

  auto* action = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Finish setup"});
  button->set_name("setup_placeholder_finish");
  button->set_halign(Gtk::ALIGN_CENTER);
  auto* error = Gtk::make_managed<KitLabel>("", sansStyle(12.5), &QuarnTokens::danger);
  error->set_name("setup_placeholder_error");
  error->set_line_wrap(true);
  error->set_justify(Gtk::JUSTIFY_CENTER);
  error->set_no_show_all(true);
  action->pack_start(*button, Gtk::PACK_SHRINK);
  action->pack_start(*error, Gtk::PACK_SHRINK);
  QuarnProvider* storePtr = &store;
  auto makeRouter = args.makeRunningRouter;
  button->setOnPressed([storePtr, button, error, makeRouter]() {
    if (button->busy()) return;
    button->setBusy(true);
    error->hide();
    spawn(finishSetup(storePtr, widgetLife(*button), button, error, makeRouter), "finish setup");
  });
  return Gtk::make_managed<PlaceholderPage>(
      args.key, "Set up your identity",
      std::string("The identity step of first-run setup will stand here; it is not built yet. Finish setup "
                  "creates your identity with the display name \u201c") +
          kDefaultDisplayName + "\u201d, which you can change in Settings later.",
      action);
}

} // namespace

RouterScreens defaultRouterScreens() {
  RouterScreens s;
  s.setup = &setupPlaceholder;
  s.startupRecovery = [](QuarnProvider& store) -> Gtk::Widget* {
    return Gtk::make_managed<StartupRecoveryScreen>(store, [](QuarnProvider&) -> Gtk::Widget* {
      return Gtk::make_managed<PlaceholderPage>(
          "network_recovery_placeholder", "Network configuration",
          "The repair of the saved network configuration will stand here; it is not built yet.");
    });
  };
  s.networkConfigRecovery = [](QuarnProvider&) -> Gtk::Widget* {
    return Gtk::make_managed<PlaceholderPage>(
        "config_recovery_placeholder", "Network configuration recovery",
        "The repair of the saved network configuration will stand here; it is not built yet.");
  };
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
  auto page = [](const char* key, const char* title, const char* what) -> Gtk::Widget* {
    return Gtk::make_managed<PlaceholderPage>(key, title,
                                              std::string("The ") + what + " will stand here; it is not built yet.");
  };
  s.comms = [](QuarnProvider& store, ConversationsKey& key, std::function<void(bool)> onThreadOpenChanged) {
    return static_cast<Gtk::Widget*>(Gtk::make_managed<CommsScreen>(store, key, std::move(onThreadOpenChanged)));
  };
  s.map = [](QuarnProvider& store, std::optional<KeyRef> tourKey) -> Gtk::Widget* {
    return Gtk::make_managed<map::MapScreen>(store, tourKey);
  };
  s.people = [page](QuarnProvider&, OpenChat) { return page("people_placeholder", "People", "people screen"); };
  s.pages = [page](QuarnProvider&, OpenChat) { return page("pages_placeholder", "Pages", "pages screen"); };
  s.settings = [](QuarnProvider& store) -> Gtk::Widget* { return Gtk::make_managed<ConfigScreen>(store); };
  s.whatsNewDialog = [](Gtk::Widget& context) { return showRosterWhatsNewDialog(context); };
  s.shareSheet = &showShareQuarnSheet;
  s.announceBanner = [](QuarnProvider& store) -> Gtk::Widget* { return Gtk::make_managed<StartupAnnounceBanner>(store); };
  s.updateDialog = &showUpdateAvailableDialog;
  return s;
}

} // namespace quarn
