#pragma once
// The two identity backup dialogs without a display: what they hold, what
// they show, and the requests behind their buttons.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/settings/logic/identity_backup_text.hpp"
#include "lib/services/backup_staging.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class ExportBackupDialogState {
public:
  // `changed`: what is shown changed; `close`: the dialog closes with a result.
  ExportBackupDialogState(BackupSendFn send, std::function<void()> changed,
                          std::function<void(ExportBackupResult)> close);
  ~ExportBackupDialogState();
  ExportBackupDialogState(const ExportBackupDialogState&) = delete;
  ExportBackupDialogState& operator=(const ExportBackupDialogState&) = delete;

  // Bound to the view's fields; used as typed.
  std::string passphrase;
  std::string confirmation;
  bool includeMessages = true;
  bool obscured = true;

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  StrengthMeter meter() const { return strengthMeter(scorePassphrase(passphrase)); }

  void fillGenerated();
  void doExport();

private:
  static Task<void> runExport(ExportBackupDialogState* self, WeakLife life, Json payload);

  BackupSendFn send_;
  std::function<void()> changed_;
  std::function<void(ExportBackupResult)> close_;
  bool busy_ = false;
  std::optional<std::string> error_;
  LifeToken life_;
};

// A file the user picked: its name, the size the picker reports (checked
// before any byte is read) and its bytes.
struct PickedBackupFile {
  std::string name;
  std::optional<std::uint64_t> size;
  std::shared_ptr<ByteChunkSource> source;
};

// Gives the file to import: nothing when the user chose none; throws when
// the file cannot be had.
using BackupPicker = std::function<Task<std::optional<PickedBackupFile>>()>;

// Where an import's bytes come from and go to; tests replace each.
struct ImportBackupFacilities {
  // The platform's picker. Nothing when the user cancelled; throws when the
  // picker failed.
  BackupPicker pick;
  std::function<bool()> appManagesAtRestKey;
  std::function<Task<std::string>()> homePath;
  // A file named by its path (a dropped one), as the picker would give it.
  std::function<Task<std::optional<PickedBackupFile>>(std::string path)> open;
};

struct ImportBackupFlags {
  bool recoveryMode = false;
  bool deviceHasIdentity = true;
};

class ImportBackupDialogState {
public:
  ImportBackupDialogState(BackupSendFn send, ImportBackupFacilities facilities, ImportBackupFlags flags,
                          std::function<void()> changed, std::function<void(ImportBackupResult)> close);
  // Deletes a staged copy that is still held.
  ~ImportBackupDialogState();
  ImportBackupDialogState(const ImportBackupDialogState&) = delete;
  ImportBackupDialogState& operator=(const ImportBackupDialogState&) = delete;

  std::string passphrase; // used as typed
  bool obscured = true;
  bool restoreMessages = true;
  bool clearContacts = false;

  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& notice() const { return notice_; }
  bool wipePending() const { return wipePending_; }
  const std::optional<std::string>& fileName() const { return fileName_; }
  const std::optional<std::string>& stagedPath() const { return stagedPath_; }
  bool hasData() const { return data64_.has_value(); }
  const std::optional<BackupInspection>& inspection() const { return inspection_; }
  const ImportBackupFlags& flags() const { return flags_; }

  void pickFile();
  // A backup dropped on the pick phase counts as picked: the first dropped
  // path named "*.quarnbk" goes through the picker's checks, staging and
  // failures. False, with nothing done, in the confirm phase, while busy, or
  // when no dropped path names a backup.
  bool takeDropped(const std::vector<std::string>& paths);
  static std::optional<std::string> droppedBackup(const std::vector<std::string>& paths);
  void inspect();
  void apply();
  void cancelPendingReset();

  // What the confirm phase shows.
  std::string contentsNote() const;
  bool showRatchetNote() const;
  bool showBlockStateNote() const;
  enum class IdentityLine { none, originalIdentity, sameIdentity, differentIdentity };
  IdentityLine identityLine() const;
  bool showRestoreMessagesRow() const;
  bool showClearContactsRow() const;
  std::string restartNote() const;

private:
  void startPick(BackupPicker pick);
  static Task<void> runPick(ImportBackupDialogState* self, WeakLife life, BackupPicker pick);
  static Task<void> runInspect(ImportBackupDialogState* self, WeakLife life, Json payload);
  static Task<void> runApply(ImportBackupDialogState* self, WeakLife life, Json payload);
  static Task<void> runCancelReset(ImportBackupDialogState* self, WeakLife life);
  Json sourceParams() const;
  void discardStaged();
  void setIdle();

  BackupSendFn send_;
  ImportBackupFacilities facilities_;
  ImportBackupFlags flags_;
  std::function<void()> changed_;
  std::function<void(ImportBackupResult)> close_;
  bool busy_ = false;
  bool wipePending_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  std::optional<std::string> fileName_;
  std::optional<std::string> data64_; // never logged
  std::optional<std::string> stagedPath_;
  std::optional<BackupInspection> inspection_;
  LifeToken life_;
};

// Deletes a file, ignoring every failure (a staged copy that is gone already).
void deleteFileQuietly(const std::string& path);

} // namespace quarn
