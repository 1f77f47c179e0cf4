/*
 * Turns the back end's status JSON, its replies and a few flags into view structs, texts and
 * request payloads. The recovery view follows a reason code, the pending view follows the state of
 * the restore transaction, and both take that transaction from the same status map. No state is
 * kept between calls, so a result depends on the arguments alone. Fields that are absent or of the
 * wrong type fall back to defaults, so a partial status still gives a complete view.
 */
#include "lib/screens/setup/logic/startup_logic.hpp"

#include <map>

namespace quarn::setup {

namespace {

// A value that must be a map: anything else counts as an empty one.
const Json& mapAt(const Json& status, const char* key) {
  // Static because callers receive a reference that must outlive this call. On a match the
  // reference points into status and is valid only as long as status is.
  static const Json empty = Json::object();
  if (!status.is_object()) return empty;
  auto it = status.find(key);
  return it != status.end() && it->is_object() ? *it : empty;
}

// Only a real boolean true counts: 1, "true", null and a missing key read as false. A null map is
// accepted too, since find on a non-object gives end().
bool isTrue(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::string recoverySentence(const std::string& reason) {
  static const std::map<std::string, std::string> sentences{
      {"identity_corrupt", "The saved device identity is damaged."},
      {"identity_unreadable", "Quarn cannot read the saved device identity."},
      {"identity_missing", "The saved device identity is missing."},
      {"restore_incomplete",
       "The restore did not finish. Quarn retained the saved files and the restore files. Check storage and try "
       "again, or recover the previous profile when its saved files can be verified."},
      {"store_corrupt", "The saved message database is damaged."},
      {"store_unavailable",
       "Quarn cannot open the saved message database. Check available storage and file access, then try again."},
      {"key_unavailable",
       "Quarn cannot reach the key that unlocks the saved message database. Nothing has been deleted and the "
       "database is not damaged: the key lives in this device's secure storage \u2014 the keychain or keyring "
       "\u2014 and in your identity backup. Unlock the device, make sure it is signed in to the same account as "
       "before, then check again. If the key stays out of reach, keep the saved files: your identity backup is "
       "what can restore this history."},
      {"store_missing", "The saved message database is missing."},
      {"network_start_failed", "The network service could not start."},
      {"messaging_start_failed", "The messaging service could not start."},
      {"profile_save_failed",
       "Quarn could not save your setup. Check available storage and file access, then fully close and reopen "
       "the app."},
  };
  // This code shares the other one's sentence, while recoveryView still reports the code it
  // received as its reason.
  if (reason == "at_rest_key_unavailable") return sentences.at("key_unavailable");
  auto it = sentences.find(reason);
  return it != sentences.end() ? it->second : "Quarn could not finish loading its saved identity.";
}

RecoveryView recoveryView(const Json& status, bool restartRequired, bool busy, bool connected) {
  RecoveryView v;
  const Json& recovery = mapAt(status, "startup_recovery");
  auto reason = recovery.find("reason");
  // Absent or null becomes "startup_failed", which has no entry in the sentence table and so gets
  // the default text. A reason of another type is dumped: the number 7 becomes "7" and gets the
  // default text as well.
  if (reason == recovery.end() || reason->is_null()) {
    v.reason = "startup_failed";
  } else {
    v.reason = reason->is_string() ? reason->get<std::string>() : reason->dump();
  }
  const bool ready = isTrue(recovery, "ready");
  v.body = (ready || restartRequired) ? kRecoveryRestartSentence : recoverySentence(v.reason);
  v.actions = !ready && !restartRequired;
  v.enabled = !busy && connected;
  v.transaction = mapAt(status, "restore_transaction");
  // The panel and button fields keep their empty defaults from here; reason, enabled and
  // transaction are already filled in.
  if (!v.actions) return v;
  v.networkPanel = v.reason == "network_start_failed";
  v.checkAgain = true;
  const bool canCancel = isTrue(v.transaction, "can_cancel");
  const bool canRollback = isTrue(v.transaction, "can_rollback");
  // Cancel wins when both are allowed, and cancelNotRollback records which of the two the label
  // stands for. With "store_corrupt" there is no transaction button, even if can_cancel is true.
  if (v.reason == "restore_incomplete" && (canCancel || canRollback)) {
    v.transactionButton = canCancel ? "Cancel restore" : "Restore previous profile";
    v.cancelNotRollback = canCancel;
  }
  // A prefix test, so "identity_missing" offers the identity restore and "restore_incomplete" does
  // not.
  v.identityRestore = v.reason.rfind("identity_", 0) == 0;
  return v;
}

bool retryStartupSucceeded(const Json& reply) {
  // value() throws on anything but an object, so the type check has to come first.
  return reply.is_object() && reply.value("event", Json()) == Json("startup_recovery");
}

// The event alone is not enough: with discarded absent or false the cancellation counts as
// unconfirmed.
bool restoreCancelSucceeded(const Json& reply) {
  return reply.is_object() && reply.value("event", Json()) == Json("identity_restore_cancelled") &&
         reply.value("discarded", Json()) == Json(true);
}

Json transactionRequest(const Json& transaction, bool confirm) {
  Json payload = Json::object();
  // confirm is left out rather than sent as false, whereas transaction_id is sent even when
  // unknown, as null.
  if (confirm) payload["confirm"] = true;
  auto it = transaction.is_object() ? transaction.find("transaction_id") : transaction.end();
  payload["transaction_id"] = transaction.is_object() && it != transaction.end() ? *it : Json();
  return payload;
}

std::pair<std::string, Json> recoveryRequestFor(const std::string& name, const Json& payload) {
  // Works on a copy, so the caller's payload keeps its content; one that is not an object is
  // replaced by an empty object.
  Json copy = payload.is_object() ? payload : Json::object();
  if (name == "import_identity_backup") {
    copy["confirm"] = true;
    return {"restore_startup_identity", std::move(copy)};
  }
  return {name, std::move(copy)};
}

PendingView restorePendingView(const Json& status, const std::optional<std::string>& keyError,
                               const std::optional<std::string>& statusError, bool cancelledHere, bool busy,
                               bool connected) {
  PendingView v;
  Json transaction;
  if (status.is_object()) {
    auto it = status.find("restore_transaction");
    if (it != status.end() && it->is_object()) transaction = *it;
  }
  const std::string state =
      transaction.is_object() && transaction.value("state", Json()).is_string() ? transaction["state"].get<std::string>()
                                                                                : "";
  // Without a transaction in the status, cancelledHere is what separates a restore just cancelled
  // from one that never existed, so this test must precede the "No restore is pending" case.
  if (state == "cancelled" || (transaction.is_null() && cancelledHere)) {
    v.headline = "Restore cancelled";
    v.body = "Your previous identity and history are still in place. Fully close and reopen Quarn to resume messaging.";
  } else if (state == "applied") {
    v.headline = "Confirm restored key";
    v.body = "The backup is active. Confirm its key in secure storage to finish. The previous files and key are "
             "retained until confirmation succeeds.";
  } else if (transaction.is_null() && !keyError) {
    v.headline = "No restore is pending";
    v.body = "Quarn is not holding a restore, so there is nothing left to finish. Your identity and history are as "
             "they were. Messaging stays paused for this session \u2014 fully close and reopen Quarn to resume.";
  } else {
    // Reached by other states such as "staged", by a transaction without a readable state, and by
    // a key error without a transaction.
    v.headline = "Restore needs a restart";
    v.body = "Messaging is paused. Fully close and reopen Quarn to finish the restore. The previous files are "
             "retained until the restored database and key are confirmed.";
  }
  if (keyError || statusError) {
    // The key error takes precedence, and the label follows the same choice so that the retry
    // matches the line shown.
    v.errorLine = keyError ? keyError : statusError;
    v.retryLabel = keyError ? "Retry key confirmation" : "Retry restore status";
  }
  // "staged" is enough by itself; in another state the back end must set can_cancel.
  v.cancelButton = transaction.is_object() && (state == "staged" || isTrue(transaction, "can_cancel"));
  v.enabled = !busy && connected;
  v.transaction = transaction;
  return v;
}

bool announceBannerVisible(bool connected, const Json& status) {
  return connected && status.is_object() && isTrue(status, "startup_announce_pending");
}

std::string updateTitle(const std::string& offeredVersion) { return "Quarn " + offeredVersion + " is available"; }

std::string updateHint(const std::string& runningVersion) {
  return runningVersion.empty() ? "A newer version of Quarn has been released." : "You're on " + runningVersion + ".";
}

} // namespace quarn::setup
