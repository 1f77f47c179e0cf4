// The start-up screens' decisions: the recovery reason table and its
// actions, the restore-pending headlines, what counts as a successful reply,
// the import request the recovery screen sends, the banner and update texts.
#include <gtest/gtest.h>

#include "lib/screens/setup/logic/startup_logic.hpp"

namespace quarn::setup {
namespace {

// A null argument leaves its key out altogether, so those rows test an absent entry and not one
// that is present with a null value.
Json status(Json recovery, Json transaction = nullptr) {
  Json s = Json::object();
  if (!recovery.is_null()) s["startup_recovery"] = std::move(recovery);
  if (!transaction.is_null()) s["restore_transaction"] = std::move(transaction);
  return s;
}

TEST(StartupRecovery, ReasonsChooseTheirSentenceAndActions) {
  // One row is a reason with its restore transaction, then the expected sentence, the two optional
  // panels, and the transaction button's label, where nullopt means no button.
  struct Case {
    Json recovery;
    Json transaction;
    std::string body;
    bool network, identity;
    std::optional<std::string> txnButton;
  };
  const std::string fallback = "Quarn could not finish loading its saved identity.";
  // The sentence and the actions are chosen separately: "identity_somehow_odd" has no sentence of
  // its own but still offers the identity restore. For the transaction, cancelling wins when both
  // ways are allowed, a missing permission counts as false, and a reason that is not a string
  // counts as none.
  const std::vector<Case> cases{
      {Json::object(), nullptr, fallback, false, false, std::nullopt}, // no reason: "Check again" only
      {{{"reason", "identity_corrupt"}}, nullptr, "The saved device identity is damaged.", false, true, std::nullopt},
      {{{"reason", "identity_somehow_odd"}}, nullptr, fallback, false, true, std::nullopt},
      {{{"reason", "Identity_corrupt"}}, nullptr, fallback, false, false, std::nullopt}, // case-sensitive
      {{{"reason", "network_start_failed"}}, nullptr, "The network service could not start.", true, false, std::nullopt},
      {{{"reason", "restore_incomplete"}}, {{"can_cancel", false}, {"can_rollback", false}},
       recoverySentence("restore_incomplete"), false, false, std::nullopt},
      {{{"reason", "restore_incomplete"}}, {{"can_cancel", true}, {"can_rollback", true}},
       recoverySentence("restore_incomplete"), false, false, "Cancel restore"},
      {{{"reason", "restore_incomplete"}}, {{"can_rollback", true}}, recoverySentence("restore_incomplete"), false,
       false, "Restore previous profile"},
      {{{"reason", 42}}, nullptr, fallback, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recovery.dump());
    // The three flags are, in order, restart needed, busy and connected. The rows use an idle,
    // connected state, so "Check again" must be enabled in each of them.
    const RecoveryView v = recoveryView(status(c.recovery, c.transaction), false, false, true);
    EXPECT_EQ(v.body, c.body);
    EXPECT_TRUE(v.actions && v.checkAgain && v.enabled);
    EXPECT_EQ(v.networkPanel, c.network);
    EXPECT_EQ(v.identityRestore, c.identity);
    EXPECT_EQ(v.transactionButton, c.txnButton);
  }
  // Two reasons share one sentence. Comparing the results with each other keeps this check valid
  // when the wording changes.
  EXPECT_EQ(recoverySentence("at_rest_key_unavailable"), recoverySentence("key_unavailable"));

  // "ready", or a restore written here: only a restart helps, no action at all.
  for (bool restartFlag : {false, true}) {
    const RecoveryView v =
        recoveryView(status({{"reason", "network_start_failed"}, {"ready", !restartFlag}}), restartFlag, false, true);
    EXPECT_EQ(v.body, kRecoveryRestartSentence);
    EXPECT_FALSE(v.actions || v.networkPanel || v.checkAgain);
  }
  // A value that is not a map counts as an empty one; disconnected or busy disables.
  Json odd = Json::object();
  odd["startup_recovery"] = "broken";
  EXPECT_EQ(recoveryView(odd, false, false, false).body, fallback);
  // The last two calls separate the causes: this one is idle but disconnected, the next is
  // connected but busy.
  EXPECT_FALSE(recoveryView(odd, false, false, false).enabled);
  EXPECT_FALSE(recoveryView(odd, false, true, true).enabled);
}

TEST(StartupRecovery, RepliesRequestsAndTheImportRename) {
  // The event name has to match in full. "startup_recovery_pending" begins the same way but
  // reports that the retry has not finished.
  EXPECT_TRUE(retryStartupSucceeded({{"event", "startup_recovery"}}));
  EXPECT_FALSE(retryStartupSucceeded({{"event", "startup_recovery_pending"}}));
  EXPECT_FALSE(retryStartupSucceeded({{"event", "error"}, {"error", "no"}}));
  // Both the event and a true "discarded" are required, so a reply without that field counts as a
  // failure.
  EXPECT_TRUE(restoreCancelSucceeded({{"event", "identity_restore_cancelled"}, {"discarded", true}}));
  EXPECT_FALSE(restoreCancelSucceeded({{"event", "identity_restore_cancelled"}, {"discarded", false}}));
  EXPECT_FALSE(restoreCancelSucceeded({{"event", "identity_restore_cancelled"}}));

  // Only the id is taken from the transaction; "can_cancel" does not travel along. "confirm" is
  // added when the second argument is true and left out otherwise, and a null transaction still
  // sends an explicit null id.
  EXPECT_EQ(transactionRequest({{"transaction_id", "t-1"}, {"can_cancel", true}}, true).dump(),
            R"({"confirm":true,"transaction_id":"t-1"})");
  EXPECT_EQ(transactionRequest(nullptr, false).dump(), R"({"transaction_id":null})");

  // Only the import is renamed and given "confirm". Comparing the dumped text also fixes the key
  // order, with "confirm" after the caller's own keys. Inspecting passes through unchanged.
  const auto [name, payload] = recoveryRequestFor("import_identity_backup", {{"backup_b64", "QUJD"}, {"passphrase", "x"}});
  EXPECT_EQ(name, "restore_startup_identity");
  EXPECT_EQ(payload.dump(), R"({"backup_b64":"QUJD","passphrase":"x","confirm":true})");
  const auto [other, same] = recoveryRequestFor("inspect_identity_backup", {{"backup_b64", "QUJD"}});
  EXPECT_EQ(other, "inspect_identity_backup");
  EXPECT_EQ(same.dump(), R"({"backup_b64":"QUJD"})");
}

TEST(RestorePending, HeadlinesFollowTheTransactionAndTheStoresErrors) {
  const std::optional<std::string> none;
  const std::optional<std::string> keyError = "The restore key could not be confirmed. Keep the saved files and try again.";
  const std::optional<std::string> statusError = "Restore status is unavailable. Reconnect and try again.";
  // key and stat are the store's two errors, and cancelledHere says that this screen has already
  // cancelled the restore. The remaining fields are what the view must show.
  struct Case {
    Json transaction;
    std::optional<std::string> key, stat;
    bool cancelledHere;
    std::string headline;
    std::optional<std::string> retry;
    bool cancel;
  };
  // A transaction that is still present outranks cancelledHere, so a staged one keeps asking for a
  // restart. A missing can_cancel allows cancelling while staged but not once applied. Without a
  // transaction, a key error still implies a pending restart, whereas a status error alone does
  // not.
  const std::vector<Case> cases{
      {nullptr, none, none, false, "No restore is pending", std::nullopt, false},
      {nullptr, none, none, true, "Restore cancelled", std::nullopt, false},
      {{{"state", "cancelled"}}, none, none, false, "Restore cancelled", std::nullopt, false},
      {{{"state", "applied"}, {"can_cancel", false}}, none, none, false, "Confirm restored key", std::nullopt, false},
      {{{"state", "applied"}}, keyError, none, false, "Confirm restored key", "Retry key confirmation", false},
      {{{"state", "staged"}}, none, none, false, "Restore needs a restart", std::nullopt, true}, // can_cancel missing
      {{{"state", "staged"}}, none, none, true, "Restore needs a restart", std::nullopt, true}, // cancelled here, still staged
      {nullptr, keyError, statusError, false, "Restore needs a restart", "Retry key confirmation", false},
      {nullptr, none, statusError, false, "No restore is pending", "Retry restore status", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transaction.dump() + " " + c.headline);
    Json s = Json::object();
    if (!c.transaction.is_null()) s["restore_transaction"] = c.transaction;
    const PendingView v = restorePendingView(s, c.key, c.stat, c.cancelledHere, false, true);
    EXPECT_EQ(v.headline, c.headline);
    EXPECT_EQ(v.retryLabel, c.retry);
    // When both errors are set the key error is the one shown, matching the retry button, which
    // also prefers the key confirmation.
    EXPECT_EQ(v.errorLine, c.key ? c.key : c.stat);
    EXPECT_EQ(v.cancelButton, c.cancel);
  }
}

TEST(StartupBannerAndUpdate, VisibilityAndTexts) {
  // The banner needs the first argument and a pending value that is the boolean true. The number 1
  // does not count, and a null status is accepted and read as not pending.
  EXPECT_TRUE(announceBannerVisible(true, {{"startup_announce_pending", true}}));
  EXPECT_FALSE(announceBannerVisible(false, {{"startup_announce_pending", true}}));
  EXPECT_FALSE(announceBannerVisible(true, {{"startup_announce_pending", 1}}));
  EXPECT_FALSE(announceBannerVisible(true, Json::object()));
  EXPECT_FALSE(announceBannerVisible(true, nullptr));
  EXPECT_EQ(updateTitle("1.2.0"), "Quarn 1.2.0 is available");
  EXPECT_EQ(updateHint(""), "A newer version of Quarn has been released.");
  EXPECT_EQ(updateHint("1.1.0"), "You're on 1.1.0.");
}

} // namespace
} // namespace quarn::setup
