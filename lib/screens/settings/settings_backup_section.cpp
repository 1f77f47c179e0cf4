// The identity backup card on the "Identity keys" page and the notices above
// the settings panels.
#include "lib/screens/settings/settings_sections.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/export_backup_dialog.hpp"
#include "lib/screens/settings/import_backup.hpp"
#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Runs as a coroutine that finishes only once the dialog has closed, so a flow that awaits it goes
// on after the message has been dismissed. Title and message are taken by value and so live as
// long as the coroutine does; context is a plain pointer and has to be valid when the dialog is
// shown.
Task<void> reportOverModal(Gtk::Widget* context, std::string title, std::string message) {
  auto* ok = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "OK"});
  // The handler is set after construction because it needs the pointer to the button itself.
  // closePopup gets the button as the widget that stands for the popup around it.
  ok->setOnPressed([ok]() { closePopup(*ok); });
  auto showing = showQuarnDialog(*context, alertDialog({.title = title, .body = message, .actions = {ok}}),
                                 {.barrierDismissible = false, .escapeValue = std::any(), .key = "backup_report_dialog"});
  co_await std::move(showing);
}

Gtk::Widget* hintLine(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  return hint;
}

} // namespace

// Ties the flow logic to the real dialogs: the flows see only these callbacks, and each callback
// supplies the widget that its dialog opens over. The result is returned by value and the button
// handlers below build a new one per press. The callbacks hold ctx as a raw pointer, so the
// context widget has to outlive any flow that still uses them.
BackupCardFlows backupCardFlows(ConfigScreenState& state, Gtk::Widget& context) {
  Gtk::Widget* ctx = &context;
  return BackupCardFlows(
      state, state.host(),
      BackupCardDialogs{
          .exportDialog = [ctx](BackupSendFn send) { return showExportBackupDialog(*ctx, std::move(send)); },
          .importDialog =
              [ctx](BackupSendFn send, bool hasIdentity) {
                // Whether the device already has an identity is decided by the flow when it opens
                // the dialog, not when the card is built. The other two flags are fixed, as this
                // entry point is neither the recovery nor the onboarding one.
                return showImportBackupDialog(*ctx, {.recoveryMode = false,
                                                     .deviceHasIdentity = hasIdentity,
                                                     .onboarding = false,
                                                     .send = std::move(send)});
              },
          .share = [ctx](ExportBackupResult result) { return shareBackupFile(*ctx, std::move(result)); },
          .applyKey = [](ImportBackupResult result) { return applyRestoredDatabaseKey(std::move(result)); },
          .report = [ctx](std::string title, std::string message) {
            return reportOverModal(ctx, std::move(title), std::move(message));
          },
      });
}

// The press handlers keep raw pointers to the state, the store and the context, so all three must
// outlive the card. Nothing else is stored: each handler makes its flows from those pointers at
// the moment of the press.
Gtk::Widget* identityBackupCard(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setKey(*column, "settings_backup_card");
  column->pack_start(*hintLine("A backup file holds your identity — and optionally your chats — encrypted with a "
                               "passphrase you choose. It is the only way to move this profile to another device, or "
                               "to get it back if this one is lost."),
                     Gtk::PACK_SHRINK);
  ConfigScreenState* st = &state;
  Gtk::Widget* ctx = &context;
  auto* exportButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Export identity backup",
      .icon = "share",
      .onPressed = [st, ctx]() { backupCardFlows(*st, *ctx).exportIdentityBackup(); },
      .expand = true});
  setKey(*exportButton, "settings_backup_export");
  column->pack_start(*exportButton, Gtk::PACK_SHRINK);
  auto* divider = Gtk::make_managed<Gtk::Separator>();
  divider->set_margin_top(4);
  divider->set_margin_bottom(4);
  column->pack_start(*divider, Gtk::PACK_SHRINK);
  column->pack_start(*hintLine("Restoring replaces this device's identity with the one in the backup. The identity in "
                               "use now is lost unless you have exported it."),
                     Gtk::PACK_SHRINK);
  auto* importButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Import backup…",
      .icon = "settings_backup_restore",
      .onPressed = [st, ctx]() { backupCardFlows(*st, *ctx).importIdentityBackup(); },
      .variant = QuarnButtonVariant::secondary,
      .expand = true});
  setKey(*importButton, "settings_backup_import");
  column->pack_start(*importButton, Gtk::PACK_SHRINK);
  // Always there, shown while a staged restore can be cancelled: it comes
  // and goes in place, also while the focus rests on "Import backup…".
  QuarnProvider* storePtr = &store;
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Cancel a pending restore",
      .onPressed =
          [st, ctx, storePtr]() {
            // The id is looked up at the press and not captured at build time, because the status
            // may have changed since. If no restore can be cancelled any more, the press does
            // nothing.
            if (auto id = cancellableRestoreId(storePtr->networkStatus())) {
              backupCardFlows(*st, *ctx).cancelPendingRestore(*id);
            }
          },
      .variant = QuarnButtonVariant::ghost,
      .size = QuarnButtonSize::small});
  cancel->set_halign(Gtk::ALIGN_START);
  setKey(*cancel, "settings_backup_cancel_restore");
  // The order matters. show_all first makes the button's own children visible; once no_show_all is
  // set, a show_all on the button or on a parent passes it by, so the children would stay hidden
  // if the two lines were swapped.
  cancel->show_all();
  cancel->set_no_show_all(true);
  // Has to follow show_all, which has just made the button visible. From here on visibility
  // depends on the restore status alone, and not on the page being shown.
  cancel->set_visible(cancellableRestoreId(store.networkStatus()).has_value());
  column->pack_start(*cancel, Gtk::PACK_SHRINK);
  return Gtk::make_managed<QuarnCard>(column);
}

// Gives nullptr when there is nothing to report, so a caller must test the result before packing
// it. Both notices can stand at once, the pending wipe above the failed restore. The status is
// read at build time only; a later change needs a new call.
Gtk::Widget* backupNotices(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context) {
  const auto& status = store.networkStatus();
  const bool wipe = wipePendingNotice(status);
  const auto failed = restoreFailedReason(status);
  if (!wipe && !failed) return nullptr;
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(8);
  ConfigScreenState* st = &state;
  Gtk::Widget* ctx = &context;
  if (wipe) {
    auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
        .tone = QuarnBannerTone::danger,
        .icon = "restart_alt",
        .title = "Your data has already been deleted",
        .subtitle = "A factory reset is pending: relaunch Quarn to finish erasing the rest. Cancel stops that last "
                    "step — it does not bring anything back.",
        .actionLabel = "Cancel",
        .onAction = [st, ctx]() { backupCardFlows(*st, *ctx).cancelPendingWipe(); }});
    setKey(*banner, "settings_wipe_pending_notice");
    column->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  // The reason may be dereferenced only inside this branch. It goes into the title in brackets, so
  // a reason of "bad file" reads "A staged restore could not be applied (bad file)".
  if (failed) {
    auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
        .tone = QuarnBannerTone::danger,
        .icon = "settings_backup_restore",
        .title = "A staged restore could not be applied (" + *failed + ")",
        .subtitle = "Your existing identity and data are unchanged — nothing was overwritten. Import the backup "
                    "again to retry.",
        .actionLabel = "Dismiss",
        .onAction = [st, ctx]() { backupCardFlows(*st, *ctx).ackRestoreFailure(); }});
    setKey(*banner, "settings_restore_failed_notice");
    column->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  return column;
}

} // namespace quarn
