#pragma once
// Restoring an identity from a backup file: the dialog's openers (settings,
// first-run setup, start-up recovery) hand it a request function and get an
// ImportBackupResult when the back end has staged the restore; then they pass
// the result to applyRestoredDatabaseKey.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/screens/settings/logic/identity_backup_text.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"

namespace quarn {

struct ImportBackupOptions {
  bool recoveryMode = false;
  bool deviceHasIdentity = true;
  bool onboarding = false;
  BackupSendFn send;
};

// A modal dialog that a press outside does not close.
Task<std::optional<ImportBackupResult>> showImportBackupDialog(Gtk::Widget& context, ImportBackupOptions options);

// Hands a restored database key to secure storage as the pending key of its
// transaction; nothing, or the sentence to show when that failed.
Task<std::optional<std::string>> applyRestoredDatabaseKey(ImportBackupResult result);

} // namespace quarn
