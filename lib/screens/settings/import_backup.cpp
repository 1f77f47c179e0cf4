#include "lib/screens/settings/import_backup.hpp"

#include "lib/services/embedded_backend.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"

namespace quarn {

// Until the backup import dialog exists, its openers get a dialog that says
// so and closes with nothing, which every opener treats as "left without
// importing".
Task<std::optional<ImportBackupResult>> showImportBackupDialog(Gtk::Widget& context, ImportBackupOptions) {
  auto* close = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Close", .variant = QuarnButtonVariant::ghost});
  close->setOnPressed([close] { closePopup(*close); });
  auto opening = showQuarnDialog<ImportBackupResult>(
      context,
      alertDialog({.title = "Restore from a backup file",
                   .body = "Restoring an identity from a backup file is not available in this version yet.",
                   .actions = {close}}),
      {.barrierDismissible = false, .key = "import_backup_dialog"});
  co_return co_await std::move(opening);
}

Task<std::optional<std::string>> applyRestoredDatabaseKey(ImportBackupResult result) {
  if (!result.masterKeyB64 || result.masterKeyB64->empty()) co_return std::nullopt;
  if (!backendReadsInjectedKey()) co_return std::nullopt;
  std::string failure;
  try {
    if (!result.transactionId) throw std::runtime_error("The restore transaction is missing");
    auto installing = installRestoredDatabaseKey(*result.masterKeyB64, *result.transactionId);
    co_await std::move(installing);
    co_return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return "The restore is staged, but secure storage could not confirm its pending key (" + failure +
      "). Your previous key is retained. Retry or cancel the restore before reopening Quarn.";
}

} // namespace quarn
