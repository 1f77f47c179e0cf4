#pragma once
// The identity backup card's flows and the two notices above the settings
// panels, over the store and the screen's host. The dialogs themselves are
// opened through BackupCardDialogs, which the view supplies.
#include <functional>
#include <optional>
#include <string>

#include "lib/screens/settings/logic/config_screen_state.hpp"
#include "lib/screens/settings/logic/identity_backup_text.hpp"

namespace quarn {

// A restore the back end staged that may still be cancelled: its id.
std::optional<std::string> cancellableRestoreId(const std::optional<Json>& status);
bool wipePendingNotice(const std::optional<Json>& status);
// The reason of a staged restore that failed to apply, when there is one.
std::optional<std::string> restoreFailedReason(const std::optional<Json>& status);

struct BackupCardDialogs {
  std::function<Task<std::optional<ExportBackupResult>>(BackupSendFn)> exportDialog;
  std::function<Task<std::optional<ImportBackupResult>>(BackupSendFn, bool deviceHasIdentity)> importDialog;
  std::function<Task<ShareBackupOutcome>(ExportBackupResult)> share;
  std::function<Task<std::optional<std::string>>(ImportBackupResult)> applyKey;
  // An alert with one "OK" over a dialog that stays open.
  std::function<Task<void>(std::string title, std::string message)> report;
};

class BackupCardFlows {
public:
  BackupCardFlows(ConfigScreenState& screen, ConfigScreenHost& host, BackupCardDialogs dialogs);

  BackupSendFn backupSend();
  void exportIdentityBackup(bool overModal = false);
  // The same, for an opener that waits for the flow (the deletion dialog).
  static Task<void> runExport(BackupCardFlows self, bool overModal);
  void importIdentityBackup();
  void cancelPendingRestore(std::string transactionId);
  void cancelPendingWipe();
  void ackRestoreFailure();

private:
  static Task<void> runImport(BackupCardFlows self);
  static Task<void> runCancelRestore(BackupCardFlows self, std::string id);
  static Task<void> runCancelWipe(BackupCardFlows self);
  static Task<void> runAck(BackupCardFlows self);
  bool connected() const;
  void snack(std::string text);

  QuarnProvider* store_;
  ConfigScreenHost* host_;
  WeakLife life_;
  BackupCardDialogs dialogs_;
};

} // namespace quarn
