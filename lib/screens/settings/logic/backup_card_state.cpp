/*
 * Runs the flows of the identity backup card: export, import, cancelling a staged restore or a
 * pending reset, and dismissing a failed restore. Each public starter spawns a coroutine on its
 * own copy of BackupCardFlows, so the starting object may go away while the flow waits. The copy
 * still points at the screen's host, which is why life_ is asked after a wait before the host is
 * used. Import, both cancels and the dismissal fetch the network status again before they call
 * answered() on the host. The free functions at the top read the restore and reset notices out of
 * such a status.
 */
#include "lib/screens/settings/logic/backup_card_state.hpp"

#include <exception>

#include "lib/providers/quarn_provider.hpp"

namespace quarn {
namespace {

constexpr const char* kNotReady = "Still starting up — try again in a moment.";

} // namespace

// Gives an id only when restore_transaction is an object, its can_cancel is true and its
// transaction_id is a non-empty string. With {"can_cancel": false, "transaction_id": "t1"} the
// result is nothing, so an id from here can go straight to cancelPendingRestore.
std::optional<std::string> cancellableRestoreId(const std::optional<Json>& status) {
  if (!status) return std::nullopt;
  const Json* tx = json::find(*status, "restore_transaction");
  if (!tx || !tx->is_object() || !json::isTrue(*tx, "can_cancel")) return std::nullopt;
  const Json* id = json::find(*tx, "transaction_id");
  if (!id || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  return id->get<std::string>();
}

bool wipePendingNotice(const std::optional<Json>& status) { return status && json::isTrue(*status, "wipe_pending"); }

std::optional<std::string> restoreFailedReason(const std::optional<Json>& status) {
  if (!status) return std::nullopt;
  const Json* v = json::find(*status, "restore_failed");
  // An empty reason is treated like a missing one, so a caller that gets a value has text to show.
  if (!v || !v->is_string() || v->get<std::string>().empty()) return std::nullopt;
  return v->get<std::string>();
}

BackupCardFlows::BackupCardFlows(ConfigScreenState& screen, ConfigScreenHost& host, BackupCardDialogs dialogs)
    : store_(&screen.store()), host_(&host), life_(screen.life()), dialogs_(std::move(dialogs)) {}

bool BackupCardFlows::connected() const { return store_->connectionState() == WsConnectionState::connected; }

void BackupCardFlows::snack(std::string text) {
  if (life_.alive()) host_->snack(SnackBarData{.text = std::move(text)});
}

BackupSendFn BackupCardFlows::backupSend() {
  QuarnProvider* store = store_;
  // Captures the store pointer and not this, so a dialog can keep sending after the flows object
  // is gone. The store itself has to outlive the returned function.
  return [store](std::string name, Json payload) { return store->ws().sendRequest(std::move(name), std::move(payload)); };
}

void BackupCardFlows::exportIdentityBackup(bool overModal) { spawn(runExport(*this, overModal), "export backup flow"); }

Task<void> BackupCardFlows::runExport(BackupCardFlows self, bool overModal) {
  // The report: a dialog over a modal that stays open, else a snack bar.
  auto report = [&self, overModal](std::string message, std::string title) -> Task<void> {
    // The lambda is no coroutine itself. Where there is nothing to wait for it returns a task that
    // finishes at once, so the callers below can await every outcome in the same way.
    if (!self.life_.alive()) return []() -> Task<void> { co_return; }();
    if (overModal && self.dialogs_.report) return self.dialogs_.report(std::move(title), std::move(message));
    self.snack(std::move(message));
    return []() -> Task<void> { co_return; }();
  };
  if (!self.connected()) {
    auto reporting = report(kNotReady, "Identity backup");
    co_await std::move(reporting);
    co_return;
  }
  auto opening = self.dialogs_.exportDialog(self.backupSend());
  std::optional<ExportBackupResult> result = co_await std::move(opening);
  if (!result || !self.life_.alive()) co_return;
  ShareBackupOutcome outcome;
  // C++ does not allow co_await inside a catch block, so the message is kept here and reported
  // after the block. The other flows carry their thrown text out in the same way.
  std::optional<std::string> shareFailure;
  try {
    auto sharing = self.dialogs_.share(*result);
    outcome = co_await std::move(sharing);
  } catch (const std::exception& e) {
    shareFailure = e.what();
  }
  // Sharing runs after the backup is written, so its failure still leaves a file on disk. The
  // message names the path so that the person can find it.
  if (shareFailure) {
    auto reporting =
        report("Backup written to " + result->path + ", but sharing failed: " + *shareFailure, "Backup not shared");
    co_await std::move(reporting);
    co_return;
  }
  if (!self.life_.alive()) co_return;
  auto reporting = outcome.saved ? report("Saved " + result->fileName + " (" + formatBackupSize(result->size) +
                                              ") to " + outcome.path.value_or(""),
                                          "Backup saved")
                                 : report("Export cancelled — no backup was saved.", "No backup saved");
  co_await std::move(reporting);
}

void BackupCardFlows::importIdentityBackup() { spawn(runImport(*this), "import backup flow"); }

Task<void> BackupCardFlows::runImport(BackupCardFlows self) {
  if (!self.connected()) {
    self.snack(kNotReady);
    co_return;
  }
  // The second argument tells the dialog whether this device already has an identity, judged by
  // the store having an identity hash.
  auto opening = self.dialogs_.importDialog(self.backupSend(), self.store_->identityHash().has_value());
  std::optional<ImportBackupResult> result = co_await std::move(opening);
  if (!result || !self.life_.alive()) co_return;
  auto applying = self.dialogs_.applyKey(*result);
  // A sentence here means that handing over the key failed, but the flow goes on: the restore is
  // already staged, so the key retry and the status fetch still run. The sentence then takes the
  // place of the success text at the end.
  std::optional<std::string> sentence = co_await std::move(applying);
  if (!self.life_.alive()) co_return;
  auto retrying = self.store_->retryRestoreKey();
  co_await std::move(retrying);
  if (!self.life_.alive()) co_return;
  auto fetching = self.store_->fetchNetworkStatus();
  co_await std::move(fetching);
  if (!self.life_.alive()) co_return;
  // What the restore changed is the person's doing: it may rebuild the card
  // they are on.
  self.host_->answered();
  self.snack(sentence.value_or(
      "Restore staged. Fully close and reopen Quarn to finish, or cancel the pending restore."));
}

void BackupCardFlows::cancelPendingRestore(std::string transactionId) {
  spawn(runCancelRestore(*this, std::move(transactionId)), "cancel restore flow");
}

Task<void> BackupCardFlows::runCancelRestore(BackupCardFlows self, std::string id) {
  if (!self.connected()) {
    self.snack(kNotReady);
    co_return;
  }
  auto asking = self.host_->confirm(
      "Cancel the restore",
      "The backup you imported will not be restored. This device keeps the identity and history it has now, and the "
      "staged files are discarded. Fully close and reopen Quarn afterwards to resume messaging.",
      "Cancel the pending restore?", true, "Keep the restore");
  std::optional<bool> yes = co_await std::move(asking);
  // Closing the dialog without an answer gives an empty optional, which counts as keeping the
  // restore.
  if (yes != true || !self.life_.alive()) co_return;
  Json reply;
  std::optional<std::string> thrown;
  try {
    auto sending = self.store_->ws().sendRequest("cancel_identity_restore", Json{{"transaction_id", id}});
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!self.life_.alive()) co_return;
  // Success needs all three: no exception, the matching event and discarded set to true. A reply
  // with the right event but discarded false falls through to the "still pending" text, because
  // the staged files were not confirmed as gone.
  const bool cancelled =
      !thrown && json::text(reply, "event") == "identity_restore_cancelled" && json::isTrue(reply, "discarded");
  if (cancelled) {
    // The key is retried only after a confirmed cancel. The status fetch below runs after every
    // outcome, so a refused or failed request also ends with a fresh view.
    auto retrying = self.store_->retryRestoreKey();
    co_await std::move(retrying);
    if (!self.life_.alive()) co_return;
  }
  auto fetching = self.store_->fetchNetworkStatus();
  co_await std::move(fetching);
  if (!self.life_.alive()) co_return;
  self.host_->answered();
  if (thrown) {
    self.snack("The restore is still pending. " + backupTransportMessage(*thrown));
  } else if (cancelled) {
    self.snack("Pending restore cancelled. Fully close and reopen Quarn.");
  } else {
    self.snack("The restore is still pending: " +
               replyErrorText(reply).value_or("the backend did not confirm the cancellation"));
  }
}

void BackupCardFlows::cancelPendingWipe() { spawn(runCancelWipe(*this), "cancel pending reset"); }

Task<void> BackupCardFlows::runCancelWipe(BackupCardFlows self) {
  if (!self.connected()) {
    self.snack(kNotReady);
    co_return;
  }
  Json reply;
  std::optional<std::string> thrown;
  try {
    auto sending = self.store_->ws().sendRequest("cancel_profile_deletion", Json::object());
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!self.life_.alive()) co_return;
  // A request that threw ends here without a status fetch. Any reply, even a refusal, goes on to
  // the fetch, and only then is its text chosen.
  if (thrown) {
    self.snack(backupTransportMessage(*thrown));
    co_return;
  }
  auto fetching = self.store_->fetchNetworkStatus();
  co_await std::move(fetching);
  if (!self.life_.alive()) co_return;
  self.host_->answered();
  if (json::isTrue(reply, "discarded")) {
    self.snack("Pending reset cancelled — the remaining files stay put.");
  } else if (json::text(reply, "event") == "error") {
    // A refusal is no proof that nothing was pending.
    self.snack("Could not cancel the pending reset: " + replyErrorText(reply).value_or("refused"));
  } else {
    self.snack("Nothing was pending — no reset to cancel.");
  }
}

void BackupCardFlows::ackRestoreFailure() { spawn(runAck(*this), "acknowledge restore failure"); }

// Does not ask connected() first: a send that throws is caught and shown as the reason the notice
// stays. On success there is no snack bar, just the new status and answered().
Task<void> BackupCardFlows::runAck(BackupCardFlows self) {
  std::optional<std::string> thrown;
  try {
    auto sending = self.store_->ws().sendRequest("ack_restore_failure", Json::object());
    co_await std::move(sending);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!self.life_.alive()) co_return;
  if (thrown) {
    self.snack("Could not dismiss the notice: " + *thrown);
    co_return;
  }
  auto fetching = self.store_->fetchNetworkStatus();
  co_await std::move(fetching);
  if (self.life_.alive()) self.host_->answered();
}

} // namespace quarn
