// The configuration-recovery panel and the interface failures banner
// against a scripted back end: what the panel says in each state, the
// repair, reset and reset check with lost answers; the banner's one busy
// flag and one message line across actions and emptied lists.
#include <gtest/gtest.h>

#include "lib/screens/connections/logic/config_recovery.hpp"
#include "lib/screens/connections/logic/interface_failures.hpp"
#include "tests/headless/connections/scripted_requests.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// Drives the recovery panel, the repair dialog and the failures banner as plain models behind
// callback structs. Each test queues replies by action name, runs one model coroutine to its end,
// then reads what the model would show and what was sent. The models read their status through a
// callback onto one shared slot in StatusScript, so a status set by the test or swapped in by a
// refresh reaches them without rebuilding. Replies must be queued before the action runs, because
// a request whose queue is empty throws LinkError. The banner tests inherit the recovery fixture
// and reuse its back end, status slot and run helper.
Json recoveryStatus(Json recovery) {
  Json s = Json::object();
  s["config_recovery"] = std::move(recovery);
  return s;
}

Task<bool> answerBool(bool value) { co_return value; }

// A saved configuration of many interfaces, `chars` characters long; its
// last interface carries access credentials.
std::string longConfiguration(std::size_t chars) {
  std::string text = "[reticulum]\n  share_instance = Yes\n\n[interfaces]\n";
  const std::string last = "\n  [[Last Gateway]]\n    type = TCPClientInterface\n    target_host = 10.0.0.9\n"
                           "    network_name = quarn-field\n    passphrase = keep-this-secret\n";
  // The loop ends once text and last together reach chars, so it can overshoot by part of a relay
  // entry. The resize below cuts that surplus off, which makes the total length exact. chars must
  // be at least last.size(), since the subtraction is unsigned.
  for (int i = 0; text.size() + last.size() < chars; ++i) {
    text += "\n  [[Relay " + std::to_string(i) + "]]\n    type = TCPClientInterface\n    enabled = Yes\n"
            "    target_host = relay" + std::to_string(i) + ".example.net\n    target_port = 4242\n";
  }
  text.resize(chars - last.size(), '#');
  // The last block is appended after the cut, so it is whole at any length. A reader that drops
  // the end of the text loses the credentials first.
  return text + last;
}

// Counts status refreshes and, on a chosen refresh, swaps in the next status.
struct StatusScript {
  std::optional<Json> status;
  // Statuses are taken from the front, one per refresh. While this is empty a refresh only counts
  // and leaves status as it was, which stands for a back end with nothing new to report.
  std::vector<Json> next;
  int refreshes = 0;
  // The swap happens before the task ends, so a model that awaits the refresh and then reads its
  // status callback sees the new value. The task keeps only the pointer, so the script must
  // outlive it.
  static Task<void> refresh(StatusScript* self) {
    ++self->refreshes;
    if (!self->next.empty()) {
      self->status = self->next.front();
      self->next.erase(self->next.begin());
    }
    co_return;
  }
};

class RecoveryTest : public ::testing::Test {
protected:
  ScriptedRequests backend;
  StatusScript status;
  // The callbacks read this and the flags below through the fixture, so a test can flip them after
  // the model is built.
  bool connected = true;
  bool confirmReset = true;
  std::vector<ConfigRepairArgs> opened;
  // The answer of the fake repair dialog: false stands for a dialog closed without saving.
  bool dialogSaves = false;

  // Overwrites the shared status, so a model made earlier in the same test sees the new one too.
  // The callbacks capture the fixture, so the model must not outlive it.
  std::unique_ptr<ConfigRecoveryModel> make(Json recovery) {
    status.status = recoveryStatus(std::move(recovery));
    ConfigRecoveryDeps d;
    d.send = backend.fn();
    d.fetchStatus = [this] { return StatusScript::refresh(&status); };
    d.status = [this] { return status.status; };
    d.connected = [this] { return connected; };
    d.openRepairDialog = [this](ConfigRepairArgs a) {
      opened.push_back(a);
      return answerBool(dialogSaves);
    };
    d.confirmReset = [this] { return answerBool(confirmReset); };
    return std::make_unique<ConfigRecoveryModel>(std::move(d));
  }

  // ASSERT_TRUE returns from this helper only. A task that never finishes marks the test as
  // failed, but the test body carries on after the call.
  void run(Task<void> task) { ASSERT_TRUE(finish(startTask(std::move(task)))); }
};

TEST_F(RecoveryTest, DisplayFollowsTheStatusAndThePanelsOwnFlags) {
  struct Case {
    const char* recovery;
    const char* heading;
    const char* bodyStart;
    bool finished;
  };
  // The last case sets both flags and expects the repaired wording, so repaired takes precedence
  // over reset.
  const std::vector<Case> cases{
      {R"({"reason":"unreadable"})", "Connection settings need attention", "Your saved connection settings could not", false},
      {R"({"reason":"network_start_failed"})", "Connection settings need attention", "Quarn could not start", false},
      {R"({"reset":true})", "Connection settings reset", "Fully close and reopen Quarn to use the default", true},
      {R"({"repaired":true,"reset":true})", "Connection settings repaired", "Fully close and reopen Quarn to use the repaired", true},
  };
  for (const Case& c : cases) {
    auto model = make(Json::parse(c.recovery));
    const auto d = model->display();
    EXPECT_EQ(d.heading, c.heading) << c.recovery;
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
    // and a body with other wording gives npos.
    EXPECT_EQ(d.body.rfind(c.bodyStart, 0), 0u) << d.body;
    EXPECT_EQ(d.finished, c.finished) << c.recovery;
    // Once a repair or reset is done, only a restart is left to do, so both buttons go off
    // together.
    EXPECT_EQ(d.repairEnabled, !d.finished) << c.recovery;
    EXPECT_EQ(d.resetEnabled, !d.finished) << c.recovery;
  }
  // Three entries give two lines: the empty object gets the default name and message, and the
  // plain string is dropped because it is not an object.
  auto model = make(Json::parse(R"({"issues":[{},{"name":"Radio","message":"Port busy"},"junk"]})"));
  EXPECT_EQ(model->display().issueLines,
            (std::vector<std::string>{"Connection: Check the saved settings.", "Radio: Port busy"}));
  connected = false;
  EXPECT_FALSE(model->display().repairEnabled);
  EXPECT_FALSE(model->display().resetEnabled);
}

TEST_F(RecoveryTest, RepairSendsTheInspectionsDigestAndRefreshes) {
  auto model = make(Json::object());
  // As long as the editor holds: it opens whole.
  const std::string text = "[a]\nx = 1\n" + longConfiguration(kConfigTextLimit - 10);
  // The prefix is ten characters long, four for the section line and six for the setting, so the
  // text is exactly kConfigTextLimit characters: the largest size that must still open.
  backend.reply("inspect_network_config",
                ev("network_config_inspected", {{"editable", true}, {"text", text}, {"sha256", "abc"},
                                                {"problem", "Line 2 is not a setting"}}));
  dialogSaves = true;
  run(model->repair());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text, text);
  EXPECT_EQ(opened[0].sha256, "abc");
  EXPECT_EQ(opened[0].problem, "Line 2 is not a setting");
  EXPECT_EQ(status.refreshes, 1);
  // No next status was queued, so the refresh brought nothing new. The heading therefore comes
  // from the model's own record of the saved dialog.
  EXPECT_EQ(model->display().heading, "Connection settings repaired");
  EXPECT_FALSE(model->busy());
}

TEST_F(RecoveryTest, InspectionFailuresAndUneditableTexts) {
  struct Case {
    Json reply;
    // When set, reply is ignored and the request times out instead.
    bool fails;
    const char* message;
    // Separates a text that can't be edited at all, which turns the repair button off, from a
    // failed load, which leaves it on for another try.
    bool cannotEdit;
  };
  // The second case holds only while kConfigTextLimit is below 82,541. A text that is not a string
  // counts as uneditable, while a missing digest counts as a failed load, because a repair has to
  // send the digest back.
  const std::vector<Case> cases{
      {ev("network_config_inspected", {{"editable", false}, {"reason", "too_large"}}), false,
       "Your saved settings are too large to edit here.", true},
      // Editable, but more than the editor holds: saving it from there would lose its end.
      {ev("network_config_inspected", {{"editable", true}, {"text", longConfiguration(82'541)}, {"sha256", "abc"}}),
       false, "Your saved settings are too large to edit here.", true},
      {ev("network_config_inspected", {{"text", 5}}), false, "Your saved settings cannot be opened", true},
      {ev("network_config_inspected", {{"text", "x"}}), false, "Could not load saved settings.", false}, // no digest
      {ev("error", {{"error", "nope"}}), false, "Could not load saved settings.", false},
      {Json(), true, "Could not load saved settings. Reconnect and try again.", false},
  };
  // A fresh model per case keeps one case's cannotEdit out of the next. The back end is shared,
  // and each repair uses up the single reply queued for it.
  for (const Case& c : cases) {
    auto model = make(Json::object());
    if (c.fails) {
      backend.fail("inspect_network_config");
    } else {
      backend.reply("inspect_network_config", c.reply);
    }
    run(model->repair());
    const auto d = model->display();
    ASSERT_TRUE(d.message) << c.message;
    EXPECT_EQ(d.message->rfind(c.message, 0), 0u) << *d.message;
    EXPECT_EQ(model->cannotEdit(), c.cannotEdit) << c.message;
    EXPECT_EQ(d.repairEnabled, !c.cannotEdit);
    // Reset stays available in every case, as the way out when the saved text can't be repaired
    // here.
    EXPECT_TRUE(d.resetEnabled);
    // The fixture never clears opened, so this also covers the cases before it.
    EXPECT_TRUE(opened.empty());
  }
}

TEST_F(RecoveryTest, ResetConfirmedUncertainAndDeclined) {
  auto model = make(Json::object());
  confirmReset = false;
  run(model->reset());
  EXPECT_TRUE(backend.sent.empty()); // declined: nothing sent

  confirmReset = true;
  // A timeout says nothing about whether the back end did the work. The model must therefore land
  // in the uncertain state and not report a plain failure.
  backend.fail("reset_network_config");
  run(model->reset());
  ASSERT_EQ(backend.sent.size(), 1u);
  EXPECT_EQ(backend.sent[0].second, Json::parse(R"({"confirm":true})"));
  auto d = model->display();
  EXPECT_TRUE(d.showsCheckReset);
  EXPECT_EQ(d.body.rfind("The reset may already have finished.", 0), 0u);
  EXPECT_EQ(d.message, "Could not confirm whether the reset finished. Check its status before trying again.");

  // A check that finds nothing changes nothing; one that finds "reset" ends it.
  run(model->checkResetStatus());
  // Nothing was queued for this first check, so the refreshed status still lacks a reset flag and
  // the doubt remains.
  EXPECT_TRUE(model->resetUncertain());
  status.next.push_back(recoveryStatus(Json::parse(R"({"reset":true})")));
  run(model->checkResetStatus());
  d = model->display();
  EXPECT_EQ(d.heading, "Connection settings reset");
  EXPECT_FALSE(d.showsCheckReset);
  EXPECT_FALSE(d.message);

  // Making a second model also puts an empty recovery back into the shared status, so the heading
  // below can only come from the confirmed reply and not from the earlier check.
  auto confirmed = make(Json::object());
  backend.reply("reset_network_config", ev("network_config_reset"));
  run(confirmed->reset());
  EXPECT_EQ(confirmed->display().heading, "Connection settings reset");
}

TEST_F(RecoveryTest, RepairDialogCountsALostAnswerAsDoneWhenTheStatusSaysSo) {
  status.status = recoveryStatus(Json::object());
  ConfigRepairDeps d{backend.fn(), [this] { return StatusScript::refresh(&status); },
                     [this] { return status.status; }, [this] { return connected; }};
  // With no problem given, the dialog falls back to the sentence saying that the settings pass
  // validation.
  ConfigRepairModel dialog({"[a]\n", "digest-1", std::nullopt}, d);
  EXPECT_EQ(dialog.problemText().rfind("These settings pass validation", 0), 0u);

  // The answer is lost and no new status is queued, so the re-read shows no repair and the save
  // counts as unconfirmed.
  backend.fail("repair_network_config");
  auto out = startTask(dialog.save("  [a]\nx = 2\n"));
  ASSERT_TRUE(finish(out));
  EXPECT_FALSE(*out->value);
  EXPECT_EQ(dialog.error()->rfind("Repair was not confirmed.", 0), 0u);
  // The text goes out exactly as typed, leading spaces included, with the digest the dialog was
  // opened with.
  EXPECT_EQ(backend.sent[0].second, Json::parse(R"({"text":"  [a]\nx = 2\n","sha256":"digest-1","confirm":true})"));

  backend.fail("repair_network_config");
  // The same lost answer, but now the re-read reports the repair, and that is enough for the save
  // to count as done.
  status.next.push_back(recoveryStatus(Json::parse(R"({"repaired":true})")));
  out = startTask(dialog.save("[a]\n"));
  ASSERT_TRUE(finish(out));
  EXPECT_TRUE(*out->value);

  backend.reply("repair_network_config", ev("network_config_repaired"));
  // The shared status already says repaired from the step before, so a true result alone would not
  // show which path was taken. The unchanged count shows that the reply was enough.
  const int before = status.refreshes;
  out = startTask(dialog.save("[a]\n"));
  ASSERT_TRUE(finish(out));
  EXPECT_TRUE(*out->value);
  EXPECT_EQ(status.refreshes, before); // a confirmed repair needs no re-read
  connected = false;
  EXPECT_FALSE(dialog.saveEnabled());
}

// ---------------------------------------------------------------- failures banner

Json failuresStatus(Json errors) {
  Json s = Json::object();
  s["interface_errors"] = std::move(errors);
  return s;
}

Task<std::optional<Json>> editorAnswer(std::optional<Json> value) { co_return value; }
Task<void> countCall(int* calls) {
  ++*calls;
  co_return;
}

// Uses the inherited status slot for interface_errors in place of config_recovery. Both make and
// makeBanner overwrite that slot whole, so a test should work with one kind of model at a time.
class FailuresTest : public RecoveryTest {
protected:
  int changed = 0;
  int activations = 0;
  std::vector<Json> editorConfigs;
  // Empty stands for an editor closed without saving; otherwise it is the back end's answer to the
  // save. It is read each time the editor opens.
  std::optional<Json> editorReply;

  std::unique_ptr<InterfaceFailuresModel> makeBanner(Json errors) {
    status.status = failuresStatus(std::move(errors));
    InterfaceFailuresDeps d;
    d.send = backend.fn();
    d.fetchStatus = [this] { return StatusScript::refresh(&status); };
    d.fetchActivation = [this] { return countCall(&activations); };
    d.status = [this] { return status.status; };
    d.openEditor = [this](Json config) {
      editorConfigs.push_back(config);
      return editorAnswer(editorReply);
    };
    d.onChanged = [this] { return countCall(&changed); };
    return std::make_unique<InterfaceFailuresModel>(std::move(d));
  }
};

TEST_F(FailuresTest, FailuresAreReadLeniently) {
  // Of the four entries only the bare number is dropped. An entry without a message gets a default
  // sentence, and one without a name keeps its message.
  auto banner = makeBanner(Json::parse(R"([{"name":"Modem","message":"No device"},{"name":"Radio"},{"message":"Odd"},7])"));
  const auto f = banner->failures();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].title(), "Modem: connection needs attention");
  EXPECT_EQ(f[1].message, "This connection could not start.");
  EXPECT_FALSE(f[2].name); // shown with its message and no buttons
  EXPECT_FALSE(makeBanner(Json())->visible());
}

TEST_F(FailuresTest, RetryNoteOutlivesTheEmptiedList) {
  auto banner = makeBanner(Json::parse(R"([{"name":"Modem"}])"));
  backend.reply("retry_interface", ev("interface_retried", {{"note", "Modem will start when it is plugged in."}}));
  // The refresh after the retry empties the list, so from then on only the note can keep the
  // banner visible.
  status.next.push_back(failuresStatus(Json::array()));
  // Must be set before the task starts: the back end looks at hold when the request arrives, and
  // would otherwise answer straight away.
  backend.hold = true;
  auto out = startTask(banner->retry("Modem"));
  runFor(5);
  EXPECT_TRUE(banner->busy());
  backend.release();
  ASSERT_TRUE(finish(out));
  EXPECT_TRUE(banner->failures().empty());
  EXPECT_TRUE(banner->visible());
  EXPECT_EQ(banner->message(), "Modem will start when it is plugged in.");
  // A retry re-reads the activation state but does not call onChanged; switching off, tested
  // below, does the reverse.
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(changed, 0);
}

TEST_F(FailuresTest, SwitchOffCallsBackOnlyWhenConfirmed) {
  auto banner = makeBanner(Json::parse(R"([{"name":"Modem"}])"));
  backend.reply("set_interface_enabled", ev("error", {{"error", "Modem is busy"}}));
  run(banner->switchOff("Modem"));
  // The back end's own error text is shown as it came. A timeout, further down, carries no such
  // text and gets a fixed sentence.
  EXPECT_EQ(banner->message(), "Modem is busy");
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(backend.sent[0].second, Json::parse(R"({"name":"Modem","enabled":false})"));

  backend.reply("set_interface_enabled", ev("interface_enabled_set"));
  run(banner->switchOff("Modem"));
  EXPECT_EQ(changed, 1);
  // A confirmed switch-off also clears the message left by the failed attempt before it.
  EXPECT_FALSE(banner->message());
  EXPECT_EQ(activations, 0);

  backend.fail("set_interface_enabled");
  run(banner->switchOff("Modem"));
  EXPECT_EQ(banner->message(), "The change was not confirmed. Refresh before trying again.");
  EXPECT_FALSE(banner->busy());
}

TEST_F(FailuresTest, EditOpensTheDialogWithTheDigestCancelledOrSaved) {
  auto banner = makeBanner(Json::parse(R"([{"name":"Modem"}])"));
  const Json cfg = Json::parse(R"({"name":"Modem","type":"SerialInterface","port":"/dev/ttyUSB9"})");
  backend.reply("get_interface_config", ev("interface_config", {{"config", cfg}, {"sha256", "d1"}}));
  run(banner->edit("Modem"));
  ASSERT_EQ(editorConfigs.size(), 1u);
  // The reply carries the digest beside the config. The banner copies it into the config as
  // config_sha256, so the editor gets both in one object.
  EXPECT_EQ(editorConfigs[0]["config_sha256"], "d1");
  EXPECT_EQ(editorConfigs[0]["port"], "/dev/ttyUSB9");
  EXPECT_EQ(changed, 0);
  EXPECT_FALSE(banner->message());
  // The status is read again even though the editor was cancelled, so the saved edit below brings
  // the count to two.
  EXPECT_EQ(status.refreshes, 1);

  editorReply = ev("interface_updated", {{"note", "Saved; applies after a restart."}});
  backend.reply("get_interface_config", ev("interface_config", {{"config", cfg}, {"sha256", "d1"}}));
  run(banner->edit("Modem"));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(banner->message(), "Saved; applies after a restart.");
  EXPECT_EQ(status.refreshes, 2);

  // An error event means the back end did answer, so the sentence has no advice to reconnect; the
  // timeout after it adds that.
  backend.reply("get_interface_config", ev("error"));
  run(banner->edit("Modem"));
  EXPECT_EQ(banner->message(), "Could not load this connection.");
  backend.fail("get_interface_config");
  run(banner->edit("Modem"));
  EXPECT_EQ(banner->message(), "Could not load this connection. Reconnect and try again.");
}

TEST_F(FailuresTest, OneActionAtATimeForTheWholeBanner) {
  auto banner = makeBanner(Json::parse(R"([{"name":"A"},{"name":"B"}])"));
  backend.reply("retry_interface", ev("interface_retried"));
  backend.hold = true;
  auto first = startTask(banner->retry("A"));
  runFor(5);
  // Returns at once although the back end is holding. Had it sent a request, that would be
  // recorded before the gate and show up in actions() below.
  run(banner->switchOff("B")); // ignored while busy
  backend.release();
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(backend.actions(), (std::vector<std::string>{"retry_interface"}));
}

} // namespace
} // namespace quarn::test
