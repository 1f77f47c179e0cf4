// The identity backup card's flows and the notices, against the in-process
// stand-in with the dialogs replaced by scripted answers.
#include <gtest/gtest.h>

#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "tests/headless/settings/settings_fixture.hpp"

namespace quarn::test {
namespace {

// The three readers accept exact types only. can_cancel and wipe_pending must be the boolean true,
// so 1 and "true" do not count, and the id and the failure reason must be non-empty text. Anything
// else reads as nothing to cancel or to show, without an exception, even where restore_transaction
// is not a map.
TEST(BackupCardStatus, CancelButtonAndNoticesFollowTheStatusMap) {
  struct Case {
    const char* name;
    Json status;
    std::optional<std::string> restoreId;
    bool wipe;
    std::optional<std::string> failed;
  };
  const Case cases[] = {
      {"cancellable", Json{{"restore_transaction", {{"can_cancel", true}, {"transaction_id", "t1"}}}}, "t1", false,
       std::nullopt},
      {"can_cancel missing", Json{{"restore_transaction", {{"transaction_id", "t1"}}}}, std::nullopt, false,
       std::nullopt},
      {"can_cancel text", Json{{"restore_transaction", {{"can_cancel", "true"}, {"transaction_id", "t1"}}}},
       std::nullopt, false, std::nullopt},
      {"empty id", Json{{"restore_transaction", {{"can_cancel", true}, {"transaction_id", ""}}}}, std::nullopt, false,
       std::nullopt},
      {"numeric id", Json{{"restore_transaction", {{"can_cancel", true}, {"transaction_id", 7}}}}, std::nullopt,
       false, std::nullopt},
      {"not a map", Json{{"restore_transaction", "t1"}}, std::nullopt, false, std::nullopt},
      {"both notices", Json{{"wipe_pending", true}, {"restore_failed", "bad tag"}}, std::nullopt, true, "bad tag"},
      {"not quite", Json{{"wipe_pending", 1}, {"restore_failed", ""}}, std::nullopt, false, std::nullopt},
      {"failed not text", Json{{"wipe_pending", "true"}, {"restore_failed", true}}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cancellableRestoreId(c.status), c.restoreId) << c.name;
    EXPECT_EQ(wipePendingNotice(c.status), c.wipe) << c.name;
    EXPECT_EQ(restoreFailedReason(c.status), c.failed) << c.name;
  }
  // A status that is absent altogether offers nothing to cancel either.
  EXPECT_FALSE(cancellableRestoreId(std::nullopt));
}

// Runs the card's flows with each dialog answered from a member. A test sets the answers, starts a
// flow, lets the loop run, and then reads the snacks, the reports or the requests that were sent.
class BackupCardFixture : public SettingsFixture {
protected:
  // What the export dialog returns; nullopt stands for a dialog closed without a result, as it
  // does for `imported`.
  std::optional<ExportBackupResult> exported;
  std::function<ShareBackupOutcome()> shareOutcome = [] { return ShareBackupOutcome{true, "/home/u/b.quarnbk"}; };
  std::optional<ImportBackupResult> imported;
  // What handing over the key returns. With nullopt the flow shows its own success text; a
  // sentence here is shown in its place.
  std::optional<std::string> keySentence;
  int keyHandOvers = 0;
  // Title and message of each report dialog, in the order they were asked for.
  std::vector<std::pair<std::string, std::string>> reports;

  // These coroutines are static functions that take the fixture as a parameter, because the
  // pointer is then copied into the coroutine frame. A lambda coroutine would reach its captures
  // through the lambda object, which may be gone when it resumes.
  static Task<std::optional<ExportBackupResult>> exportOf(BackupCardFixture* self) { co_return self->exported; }
  // A shareOutcome that throws does so inside the coroutine, which is how the "disk full" case
  // reaches the flow as a failed share.
  static Task<ShareBackupOutcome> shareOf(BackupCardFixture* self) { co_return self->shareOutcome(); }
  static Task<std::optional<ImportBackupResult>> importOf(BackupCardFixture* self) { co_return self->imported; }
  static Task<std::optional<std::string>> keyOf(BackupCardFixture* self) {
    ++self->keyHandOvers;
    co_return self->keySentence;
  }
  // The strings are taken by value so that the coroutine owns them.
  static Task<void> reportOf(BackupCardFixture* self, std::string title, std::string message) {
    self->reports.emplace_back(title, message);
    co_return;
  }

  // The tests call this as a temporary that is destroyed at the end of the statement, while the
  // dialogs and requests it started are still to come. Work begun by a flow therefore has to
  // outlive the flows object.
  BackupCardFlows flows() {
    return BackupCardFlows(*state, host,
                           BackupCardDialogs{
                               .exportDialog = [this](BackupSendFn) { return exportOf(this); },
                               .importDialog = [this](BackupSendFn, bool) { return importOf(this); },
                               .share = [this](ExportBackupResult) { return shareOf(this); },
                               .applyKey = [this](ImportBackupResult) { return keyOf(this); },
                               .report = [this](std::string t, std::string m) { return reportOf(this, t, m); },
                           });
  }
};

TEST_F(BackupCardFixture, ExportReportsWhereTheCopyWent) {
  connectWithState();
  struct Case {
    std::optional<ExportBackupResult> result;
    std::function<ShareBackupOutcome()> share;
    std::string message;
  };
  // 1536 bytes are 1.5 KB, and the message is expected to show the whole number 2 KB.
  const ExportBackupResult written{"/h/exports/b.quarnbk", "b.quarnbk", 1536, true};
  const Case cases[] = {
      {written, [] { return ShareBackupOutcome{true, "/home/u/b.quarnbk"}; },
       "Saved b.quarnbk (2 KB) to /home/u/b.quarnbk"},
      {written, [] { return ShareBackupOutcome{false, std::nullopt}; }, "Export cancelled — no backup was saved."},
      {written, []() -> ShareBackupOutcome { throw std::runtime_error("disk full"); },
       "Backup written to /h/exports/b.quarnbk, but sharing failed: disk full"},
      {std::nullopt, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the message of the case before cannot pass for a new one.
    host.snacks.clear();
    exported = c.result;
    // Empty in the last case: a closed export dialog has to end the flow before sharing, since
    // calling an empty std::function throws.
    shareOutcome = c.share;
    flows().exportIdentityBackup();
    runFor(20);
    EXPECT_EQ(host.lastSnack(), c.message);
  }
  // Over the deletion dialog the report is a dialog with its title.
  exported = written;
  // The last case of the loop left shareOutcome empty, so it needs a function again before this
  // flow shares.
  shareOutcome = [] { return ShareBackupOutcome{false, std::nullopt}; };
  flows().exportIdentityBackup(true);
  runFor(20);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "No backup saved");
}

TEST_F(BackupCardFixture, NothingStartsWhileTheLinkIsDown) {
  makeStore();
  makeState();
  // Guards the premise: if the store were connected here, the refusals below would not be what is
  // tested.
  ASSERT_NE(store->connectionState(), WsConnectionState::connected);
  flows().exportIdentityBackup(true);
  flows().importIdentityBackup();
  // Checked without running the loop, so both refusals have to come at once. The export was
  // started over the deletion dialog and reports in a dialog; the import uses a snack.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::pair<std::string, std::string>{"Identity backup", "Still starting up — try again in a moment."}));
  EXPECT_EQ(host.lastSnack(), "Still starting up — try again in a moment.");
  EXPECT_EQ(keyHandOvers, 0);
}

TEST_F(BackupCardFixture, ImportHandsOverTheKeyThenRefreshes) {
  connectWithState();
  flows().importIdentityBackup(); // closed without a result
  runFor(20);
  EXPECT_EQ(keyHandOvers, 0);
  EXPECT_TRUE(host.snacks.empty());

  imported = ImportBackupResult{"a2V5", "t1"};
  // Taken as a baseline, because connecting may already have asked for the status.
  const auto statusBefore = count("get_network_status");
  flows().importIdentityBackup();
  settle();
  EXPECT_EQ(keyHandOvers, 1);
  EXPECT_GT(count("get_network_status"), statusBefore);
  EXPECT_EQ(host.lastSnack(), "Restore staged. Fully close and reopen Quarn to finish, or cancel the pending restore.");

  // `imported` still holds the result from above, so only the closing message differs from the run
  // before.
  keySentence = "The restore is staged, but secure storage could not confirm its pending key (x).";
  flows().importIdentityBackup();
  settle();
  EXPECT_EQ(host.lastSnack(), *keySentence);
}

TEST_F(BackupCardFixture, CancellingARestoreSaysWhetherItWorked) {
  connectWithState();
  struct Case {
    Json reply;
    std::string message;
  };
  // Only the cancelled event with discarded set to true counts as success. An error text is shown
  // as it came; discarded false and a null error both fall back to the same general reason.
  const Case cases[] = {
      {Json{{"event", "identity_restore_cancelled"}, {"discarded", true}},
       "Pending restore cancelled. Fully close and reopen Quarn."},
      {Json{{"event", "identity_restore_cancelled"}, {"discarded", false}},
       "The restore is still pending: the backend did not confirm the cancellation"},
      {Json{{"event", "error"}, {"error", "already applying"}}, "The restore is still pending: already applying"},
      {Json{{"event", "error"}, {"error", nullptr}},
       "The restore is still pending: the backend did not confirm the cancellation"},
  };
  for (const auto& c : cases) {
    answer("cancel_identity_restore", c.reply);
    flows().cancelPendingRestore("t1");
    settle();
    EXPECT_EQ(lastRequest("cancel_identity_restore").value("transaction_id", ""), "t1");
    EXPECT_EQ(host.lastSnack(), c.message);
  }
  // A declined confirmation must send nothing. The cases above have already sent requests, so the
  // count is compared with one taken here.
  host.confirmAnswer = false;
  const auto sent = count("cancel_identity_restore");
  flows().cancelPendingRestore("t1");
  settle();
  EXPECT_EQ(count("cancel_identity_restore"), sent);
}

TEST_F(BackupCardFixture, CancellingAPendingResetAndDismissingAFailedRestore) {
  connectWithState();
  answer("cancel_profile_deletion", Json{{"event", "profile_deletion_cancelled"}, {"discarded", true}});
  flows().cancelPendingWipe();
  settle();
  EXPECT_EQ(host.lastSnack(), "Pending reset cancelled — the remaining files stay put.");
  // A refusal is reported as one, not as "nothing was pending".
  answer("cancel_profile_deletion", Json{{"event", "error"}, {"error", "disk busy"}});
  flows().cancelPendingWipe();
  settle();
  EXPECT_EQ(host.lastSnack(), "Could not cancel the pending reset: disk busy");
  // The same event with discarded false is a valid answer, not a failure: there was no reset to
  // discard.
  answer("cancel_profile_deletion", Json{{"event", "profile_deletion_cancelled"}, {"discarded", false}});
  flows().cancelPendingWipe();
  settle();
  EXPECT_EQ(host.lastSnack(), "Nothing was pending — no reset to cancel.");

  const auto statusBefore = count("get_network_status");
  answer("ack_restore_failure", Json{{"event", "restore_failure_acknowledged"}});
  flows().ackRestoreFailure();
  settle();
  EXPECT_EQ(count("ack_restore_failure"), 1u);
  // The notice is read from the status map, so a new status has to be fetched after the
  // acknowledgement for it to go away.
  EXPECT_GT(count("get_network_status"), statusBefore);
}

} // namespace
} // namespace quarn::test
