// The "Delete profile" page and the device's side of a deletion.
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/delete_profile_dialog.hpp"
#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "lib/screens/settings/logic/profile_deletion_flow.hpp"
#include "lib/screens/settings/settings_sections.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/utils/preferences.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"

namespace quarn {
namespace {

// Connects the "Delete profile" card to the deletion flow. Pressing the card's button builds a set
// of steps (dialog, key clearing, stopping the mesh, alerts, preferences) and hands it to
// deleteProfile, which works through them. alertOk is a coroutine that ends only once its alert
// has closed, so awaiting it holds the flow back until then; it takes its strings by value because
// they must last across that wait. The steps keep plain pointers to the state and the context
// widget, so both must outlive them.
Task<void> alertOk(Gtk::Widget* context, std::string title, std::string text, bool dismissible) {
  auto* ok = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "OK"});
  // Set after construction because the handler needs the finished button's pointer to find the
  // popup to close.
  ok->setOnPressed([ok]() { closePopup(*ok); });
  auto showing = showQuarnDialog(*context, alertDialog({.title = title, .body = text, .actions = {ok}}),
                                 {.barrierDismissible = dismissible, .key = "delete_profile_alert"});
  co_await std::move(showing);
}

} // namespace

ProfileDeletionSteps profileDeletionSteps(ConfigScreenState& state, Gtk::Widget& context) {
  ConfigScreenState* st = &state;
  Gtk::Widget* ctx = &context;
  return ProfileDeletionSteps{
      .dialog =
          [st, ctx](BackupSendFn send) {
            // The dialog's export callback is an ordinary function and cannot await, so the export
            // is spawned as its own task. The callback returns before the export has finished.
            return showDeleteProfileDialog(*ctx, std::move(send), [st, ctx]() {
              spawn(BackupCardFlows::runExport(backupCardFlows(*st, *ctx), true), "export before deleting");
            });
          },
      .clearKey = []() { return clearDatabaseKey(); },
      .stopMesh = []() { return stopMeshService(); },
      .alert = [ctx](std::string title, std::string text,
                     bool dismissible) { return alertOk(ctx, std::move(title), std::move(text), dismissible); },
      .prefs = &sharedPreferences(),
  };
}

Gtk::Widget* deleteProfileCard(ConfigScreenState& state, QuarnProvider&, Gtk::Widget& context) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  column->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                         .tone = QuarnBannerTone::danger,
                         .icon = "warning_amber",
                         .title = "Destructive",
                         .body = "Remove your identity, your messages, your contacts — or all of it — from this device. "
                                 "Choose what goes; nothing here can be undone, and deleting your identity means "
                                 "anything still waiting for you on a relay is lost for good. Export a backup first "
                                 "if you might want this profile again."}),
                     Gtk::PACK_SHRINK);
  ConfigScreenState* st = &state;
  Gtk::Widget* ctx = &context;
  // The steps are put together at each press, not when the card is built, so building the page
  // starts nothing.
  auto* button = Gtk::make_managed<QuarnButton>(
      QuarnButtonParams{.label = "Delete profile",
                        .icon = "delete_forever",
                        .onPressed = [st, ctx]() { deleteProfile(*st, profileDeletionSteps(*st, *ctx)); },
                        .variant = QuarnButtonVariant::dangerSoft,
                        .expand = true});
  setKey(*button, "settings_delete_profile");
  column->pack_start(*button, Gtk::PACK_SHRINK);
  return column;
}

} // namespace quarn
