// Deleting parts of the profile: what the back end's report means, the
// sentences for refusals, and the dialog's choices, confirmation and request.
#include <gtest/gtest.h>

#include "lib/screens/settings/logic/profile_deletion_state.hpp"
#include "tests/headless/settings/scripted_send.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

TEST(DeleteProfileResult, ReadsTheReportAndNamesWhatSurvived) {
  struct Case {
    const char* name;
    Json reply;
    bool partial, identityDeleted, messagesDeleted;
    std::string summary;
  };
  // Ends each partial summary. When nothing failed the summary is empty and this sentence is not
  // shown either.
  const std::string tail = ". Everything else you selected was deleted and cannot be recovered.";
  // The failed list decides partial(). Its names are trimmed and blanks dropped, so {"messages", "
  // ", "vacuum"} leaves two names joined by "and", while three take a comma first. A slice listed
  // as failed does not count as deleted, even where the deleted map says true. Text in place of
  // the map or the list reads as empty.
  const Case cases[] = {
      {"complete", Json{{"deleted", {{"identity", true}, {"messages", true}}}, {"failed", Json::array()}}, false, true,
       true, ""},
      {"blank items dropped", Json{{"deleted", {{"messages", true}}}, {"failed", {"messages", " ", "vacuum"}}}, true,
       false, false, "Quarn could not delete messages & attachments and rebuilding the message database" + tail},
      {"three joined", Json{{"failed", {"identity", "media", "exports"}}}, true, false, false,
       "Quarn could not delete your identity, attachments and exported backups" + tail},
      {"unknown name unchanged", Json{{"failed", {" thumbnails "}}}, true, false, false,
       "Quarn could not delete thumbnails" + tail},
      {"identity failed", Json{{"deleted", {{"identity", true}}}, {"failed", {"identity"}}}, true, false, false,
       "Quarn could not delete your identity" + tail},
      {"deleted not a map", Json{{"deleted", "all"}, {"failed", "messages"}}, false, false, false, ""},
      {"only JSON true", Json{{"deleted", {{"identity", 1}, {"messages", "true"}}}}, false, false, false, ""},
  };
  for (const auto& c : cases) {
    auto r = DeleteProfileResult::fromResponse(c.reply);
    EXPECT_EQ(r.partial(), c.partial) << c.name;
    EXPECT_EQ(r.identityDeleted(), c.identityDeleted) << c.name;
    EXPECT_EQ(r.messagesDeleted(), c.messagesDeleted) << c.name;
    EXPECT_EQ(r.failureSummary(), c.summary) << c.name;
  }
  // The flags need a JSON true as well, so the 1 leaves keychainClearRequired false. "everything"
  // is read from inside the deleted map, the other two from the top level of the reply.
  auto flags = DeleteProfileResult::fromResponse(
      Json{{"restart_required", true}, {"keychain_clear_required", 1}, {"deleted", {{"everything", true}}}});
  EXPECT_TRUE(flags.restartRequired);
  EXPECT_FALSE(flags.keychainClearRequired);
  EXPECT_TRUE(flags.deletedEverything);
}

TEST(DeleteProfileResult, RefusalSentences) {
  // The error is trimmed before it is matched, so " confirmation_required " finds its sentence,
  // whatever the code field beside it says. A blank, null or absent error gives the general
  // "Delete failed", and text without a sentence of its own is shown as it came.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"event", "error"}}, "Delete failed"},
      {Json{{"error", "  "}}, "Delete failed"},
      {Json{{"event", "error"}, {"error", nullptr}}, "Delete failed"},
      {Json{{"error", " confirmation_required "}, {"code", "x"}},
       "Quarn did not receive the typed confirmation, so nothing was deleted. Type DELETE again and retry."},
      {Json{{"error", "nothing_selected"}}, "Nothing was selected — choose at least one thing to delete."},
      {Json{{"error", "no message store"}},
       "Messages and contacts can't be deleted right now: the message database isn't open. Restart Quarn and try "
       "again."},
      {Json{{"error", "no profile paths configured"}},
       "Quarn can't find this device's profile storage, so there is nothing it can safely delete. Restart Quarn and "
       "try again."},
      {Json{{"error", "disk on fire"}}, "disk on fire"},
  };
  for (const auto& [reply, sentence] : cases) EXPECT_EQ(deleteErrorMessage(reply), sentence) << reply.dump();
}

// Wires a dialog state to a scripted send that by default reports messages deleted and nothing
// failed. The callbacks hold this object's address, so a probe has to stay where it was made. The
// dialog is declared last and so destroyed first, while the send and the fields its callbacks
// write to still exist.
struct DeleteProbe {
  ScriptedSend send;
  int changes = 0;
  std::optional<DeleteProfileResult> result;
  std::unique_ptr<DeleteProfileDialogState> dialog;
  DeleteProbe() {
    send.reply = [](const std::string&, const Json&) {
      return Json{{"event", "profile_data_deleted"}, {"deleted", {{"messages", true}}}, {"failed", Json::array()}};
    };
    dialog = std::make_unique<DeleteProfileDialogState>(
        send.fn(), [this] { ++changes; }, [this](DeleteProfileResult r) { result = std::move(r); });
  }
};

TEST(DeleteProfileDialog, DeleteNeedsASelectionAndTheWord) {
  struct Case {
    bool messages;
    std::string typed;
    bool canDelete;
  };
  // Both a chosen slice and the word are needed. The word is trimmed and compared without regard
  // to case: "  Delete \n" passes, while "DELET" and "DELETE!" do not.
  const Case cases[] = {
      {false, "DELETE", false}, {true, "", false},        {true, "DELET", false},
      {true, "delete", true},   {true, "  Delete \n", true}, {true, "DELETE!", false},
  };
  for (const auto& c : cases) {
    DeleteProbe p;
    p.dialog->messages = c.messages;
    p.dialog->confirmation = c.typed;
    EXPECT_EQ(p.dialog->canDelete(), c.canDelete) << c.typed;
    // Pressed even where canDelete() is false, because doDelete has to refuse by itself and not
    // rely on a disabled button. The count is read straight away, so an accepted press must reach
    // the send before doDelete returns.
    p.dialog->doDelete();
    EXPECT_EQ(p.send.sent.size(), c.canDelete ? 1u : 0u) << c.typed;
  }
  // Bytes outside ASCII pass unchanged, which keeps a multi-byte character such as é whole.
  EXPECT_EQ(upperCaseAscii("delete é"), "DELETE é");
}

TEST(DeleteProfileDialog, EverythingAsksForEverySliceAndLeavesTheSwitchesAlone) {
  DeleteProbe p;
  p.dialog->identity = true;
  // Shows the slices as chosen without writing to their own switches, so turning it off again
  // brings back identity alone.
  p.dialog->everything = true;
  EXPECT_TRUE(p.dialog->messagesShown());
  p.dialog->everything = false;
  EXPECT_FALSE(p.dialog->messagesShown());
  EXPECT_TRUE(p.dialog->identityShown());
  p.dialog->everything = true;
  p.dialog->confirmation = " delete";
  p.dialog->doDelete();
  ASSERT_TRUE(runUntil([&] { return p.result.has_value(); }));
  EXPECT_EQ(p.send.sent.at(0).first, "delete_profile_data");
  // Only identity and everything were switched on, yet all three slices go out as true, and the
  // typed " delete" is sent as DELETE. Comparing the dump also pins the order of the keys.
  EXPECT_EQ(p.send.sent.at(0).second.dump(),
            R"({"identity":true,"messages":true,"contacts":true,"everything":true,"confirm":"DELETE"})");
}

TEST(DeleteProfileDialog, PartialDeletionShowsTheReportUntilDone) {
  DeleteProbe p;
  p.send.reply = [](const std::string&, const Json&) {
    return Json{{"event", "profile_data_deleted"}, {"deleted", {{"identity", true}}}, {"failed", {"messages"}}};
  };
  p.dialog->messages = p.dialog->identity = true;
  p.dialog->confirmation = "DELETE";
  p.dialog->doDelete();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  ASSERT_TRUE(p.dialog->partialResult());
  // The owner hears nothing while the report is on show. If the result were handed over now, the
  // dialog could be closed before the user has read what survived.
  EXPECT_FALSE(p.result);
  EXPECT_TRUE(p.dialog->partialResult()->identityDeleted());
  p.dialog->closeReport();
  // Closing the report passes on the result that was held back, failed list included.
  ASSERT_TRUE(p.result);
  EXPECT_EQ(p.result->failed, std::vector<std::string>{"messages"});
}

TEST(DeleteProfileDialog, FailuresKeepTheChoices) {
  // The first reply throws inside the send, and its message gets the prefix "Delete failed: ". The
  // second is an answered refusal, whose sentence is shown without a prefix.
  const std::pair<std::function<Json(const std::string&, const Json&)>, std::string> cases[] = {
      {[](const std::string&, const Json&) -> Json { throw std::runtime_error("Not connected"); },
       "Delete failed: Not connected"},
      {[](const std::string&, const Json&) { return Json{{"event", "error"}, {"error", "nothing_selected"}}; },
       "Nothing was selected — choose at least one thing to delete."},
  };
  for (const auto& [reply, error] : cases) {
    DeleteProbe p;
    p.send.reply = reply;
    // With hold set the send records the request and then waits on the gate, which gives the test
    // a moment when the dialog is busy.
    p.send.hold = true;
    p.dialog->contacts = true;
    p.dialog->confirmation = "delete";
    p.dialog->doDelete();
    EXPECT_FALSE(p.dialog->canDelete());
    p.dialog->doDelete(); // busy: a second press sends nothing
    p.send.gate.complete(true);
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
    EXPECT_EQ(p.send.sent.size(), 1u);
    EXPECT_EQ(p.dialog->error(), error);
    // The chosen slice and the typed word are still there, so the user can retry without filling
    // in the dialog again.
    EXPECT_TRUE(p.dialog->canDelete());
    EXPECT_FALSE(p.result);
  }
  // Here the dialog is destroyed while its request waits at the gate. The send belongs to the
  // probe and still produces its reply, which must then neither touch the dead state nor reach the
  // result callback.
  DeleteProbe late;
  late.send.hold = true;
  late.dialog->contacts = true;
  late.dialog->confirmation = "delete";
  late.dialog->doDelete();
  late.dialog.reset();
  late.send.gate.complete(true);
  // Gives the released reply time to run its course; without the wait the check below would pass
  // before anything could happen.
  runFor(20);
  EXPECT_FALSE(late.result);
}

} // namespace
} // namespace quarn::test
