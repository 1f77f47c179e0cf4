#pragma once
// Exporting an identity backup: the dialog, and saving a copy of the written
// file where the user wants it.
#include <functional>
#include <optional>

#include <gtkmm.h>

#include "lib/screens/settings/logic/identity_backup_text.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// A modal dialog that a press outside does not close; nothing when cancelled.
Task<std::optional<ExportBackupResult>> showExportBackupDialog(Gtk::Widget& context, BackupSendFn send);

// Asks where to save and copies the back end's file there. Replaceable (tests
// put a fake in); the default is saveBackupCopy.
extern std::function<Task<ShareBackupOutcome>(Gtk::Widget& context, ExportBackupResult result)> shareBackupFile;
Task<ShareBackupOutcome> saveBackupCopy(Gtk::Widget& context, ExportBackupResult result);

// Copies only a regular file (never a link) named *.quarnbk, from inside
// `home` when one is given, into a new 0600 file that then replaces `dest`.
// Throws with the reason otherwise.
void copyBackupFile(const std::string& source, const std::string& dest, const std::optional<std::string>& home);

} // namespace quarn
