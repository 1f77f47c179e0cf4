// The two identity backup dialogs over a scripted send and a fake picker:
// the export checks, the byte limits of both back ends, staged copies that
// never outlive the dialog, the two phases of an import and the pending reset.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <glib.h>

#include "lib/screens/settings/logic/identity_backup_state.hpp"
#include "tests/headless/settings/scripted_send.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// `total` bytes in chunks of at most 1 MiB.
class SizedSource final : public ByteChunkSource {
public:
  explicit SizedSource(std::uint64_t total) : left_(total) {}
  // Gives full chunks and then the remainder: 2.5 MiB arrive as 1, 1 and 0.5 MiB. Once nothing is
  // left each call gives nullopt, so a source of 0 bytes ends at once and counts no pull.
  Task<std::optional<ByteChunk>> next() override {
    if (left_ == 0) co_return std::nullopt;
    const auto n = std::min<std::uint64_t>(left_, kMiB);
    left_ -= n;
    ++pulled;
    co_return ByteChunk(n, 0x5a);
  }
  // Chunks handed out so far; 0 shows that a file was turned down before it was read.
  int pulled = 0;

private:
  std::uint64_t left_;
};

// Any failure of stat counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An export dialog wired to a scripted back end that reports success unless a test replaces
// send.reply. The dialog's callbacks point into the probe, so a probe must not be moved or copied.
// The dialog is the last member and is therefore destroyed first, while the members its callbacks
// write to still exist.
struct ExportProbe {
  ScriptedSend send;
  int changes = 0;
  std::optional<ExportBackupResult> result;
  std::unique_ptr<ExportBackupDialogState> dialog;
  ExportProbe() {
    send.reply = [](const std::string&, const Json&) {
      return Json{{"event", "identity_backup_exported"},
                  {"path", "/home/q/exports/x.quarnbk"},
                  {"file_name", "x.quarnbk"},
                  {"size", 4096},
                  {"includes_messages", true}};
    };
    dialog = std::make_unique<ExportBackupDialogState>(
        send.fn(), [this] { ++changes; }, [this](ExportBackupResult r) { result = std::move(r); });
  }
};

TEST(ExportBackupDialog, ChecksRunInOrderAndOnlyTheFirstFailureShows) {
  struct Case {
    std::string passphrase, confirmation;
    std::string error;
  };
  const std::string weak =
      "That passphrase is too easy to guess. Use a longer mix of words, or click \"Generate strong passphrase\".";
  // The checks run in the order length, strength, match. "short" with "other" breaks the length
  // rule and does not match either, yet only the length is named. The confirmation is compared as
  // typed, so one trailing space is a mismatch.
  const Case cases[] = {
      {"", "", "Passphrase must be at least 12 characters"},
      {"short", "other", "Passphrase must be at least 12 characters"},
      {"abcdefghijk ", "x", weak}, // long enough as typed, weak once trimmed
      {"password-is-long", "password-is-long", weak},
      {"Granite-Harbor-77", "Granite-Harbor-78", "The two passphrases do not match"},
      {"Granite-Harbor-77", "Granite-Harbor-77 ", "The two passphrases do not match"},
  };
  for (const auto& c : cases) {
    ExportProbe p;
    p.dialog->passphrase = c.passphrase;
    p.dialog->confirmation = c.confirmation;
    p.dialog->doExport();
    EXPECT_EQ(p.dialog->error(), c.error) << c.passphrase;
    EXPECT_FALSE(p.dialog->busy());
    // A failed check has to stop the export before the back end is asked.
    EXPECT_TRUE(p.send.sent.empty());
  }
}

TEST(ExportBackupDialog, GeneratedPassphraseExportsAndClosesWithTheResult) {
  ExportProbe p;
  p.dialog->fillGenerated();
  // A generated passphrase is shown in clear, since nobody has typed it and it must be seen to be
  // kept.
  EXPECT_FALSE(p.dialog->obscured);
  EXPECT_EQ(p.dialog->passphrase, p.dialog->confirmation);
  EXPECT_EQ(p.dialog->meter().label, "Strong");
  p.dialog->includeMessages = false;
  p.dialog->doExport();
  ASSERT_TRUE(runUntil([&] { return p.result.has_value(); }));
  ASSERT_EQ(p.send.sent.size(), 1u);
  EXPECT_EQ(p.send.sent[0].first, "export_identity_backup");
  // The whole object is compared, so a further field in the request, such as the confirmation,
  // would fail here.
  EXPECT_EQ(p.send.sent[0].second,
            (Json{{"passphrase", p.dialog->passphrase}, {"include_messages", false}}));
  EXPECT_EQ(p.result->fileName, "x.quarnbk");
  EXPECT_EQ(p.result->size, 4096u);
}

TEST(ExportBackupDialog, FailuresKeepTheDialogAsItWas) {
  struct Case {
    std::function<Json(const std::string&, const Json&)> reply;
    std::string error;
  };
  // A thrown exception means that no answer came, and "Not connected" has a wording of its own,
  // apart from other failures such as a timeout. An error event is a refusal by the back end: a
  // known code selects its sentence, and an event with neither code nor text gives the general
  // one.
  const Case cases[] = {
      {[](const std::string&, const Json&) -> Json { throw std::runtime_error("Not connected"); },
       "Still starting up — try again in a moment."},
      {[](const std::string&, const Json&) -> Json { throw std::runtime_error("timed out after 600 s"); },
       "Couldn't reach the backend — close and reopen Quarn."},
      {[](const std::string&, const Json&) { return Json{{"event", "error"}, {"code", "weak_passphrase"}}; },
       "That passphrase is too weak. Use at least 12 characters with a mix of words, digits and symbols.\nClick "
       "\"Generate strong passphrase\" if you would rather not invent one."},
      {[](const std::string&, const Json&) { return Json{{"event", "error"}}; }, "Export failed"},
  };
  for (const auto& c : cases) {
    ExportProbe p;
    p.send.reply = c.reply;
    // Holds the reply back until the gate opens, so that the dialog is still busy when export is
    // pressed again.
    p.send.hold = true;
    p.dialog->passphrase = p.dialog->confirmation = "Granite-Harbor-77";
    p.dialog->doExport();
    EXPECT_TRUE(p.dialog->busy());
    p.dialog->doExport(); // a second press while busy sends nothing
    p.send.gate.complete(true);
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
    EXPECT_EQ(p.send.sent.size(), 1u);
    EXPECT_EQ(p.dialog->error(), c.error);
    // What was typed survives the failure, so that the export can be tried again without entering
    // it anew.
    EXPECT_EQ(p.dialog->passphrase, "Granite-Harbor-77");
    EXPECT_FALSE(p.result);
  }
}

TEST(ExportBackupDialog, ALateAnswerForAClosedDialogIsDropped) {
  ExportProbe p;
  p.send.hold = true;
  p.dialog->passphrase = p.dialog->confirmation = "Granite-Harbor-77";
  p.dialog->doExport();
  // The dialog goes away while its request is in flight. The answer released next must neither
  // touch the destroyed object nor report a result.
  p.dialog.reset();
  p.send.gate.complete(true);
  // A fixed wait, since a dropped answer gives no sign to wait for.
  runFor(20);
  EXPECT_FALSE(p.result);
}

// ------------------------------------------------------------------ import

struct ImportProbe {
  ScriptedSend send;
  // The home folder given to the dialog; staged copies are expected below it in import-incoming.
  TempDir home;
  // The answer of appManagesAtRestKey. With true the picked file is staged on disk and its path is
  // sent; with false its bytes stay in memory under the smaller limit and are sent as base64.
  bool own = true;
  // What the next pick gives; a throwing function fails the picker.
  std::function<std::optional<PickedBackupFile>()> nextPick;
  // The paths a drop asked to open (each gives what nextPick gives).
  std::vector<std::string> opened;
  int changes = 0;
  std::optional<ImportBackupResult> result;
  // Declared last so that it is destroyed first: its callbacks and facilities point to the members
  // above, and a probe must stay where it was built.
  std::unique_ptr<ImportBackupDialogState> dialog;

  // nextPick runs inside the coroutine, so an exception from it reaches the dialog as a failed
  // pick.
  static Task<std::optional<PickedBackupFile>> pick(ImportProbe* self) { co_return self->nextPick(); }
  static Task<std::string> homeOf(ImportProbe* self) { co_return self->home.path(); }
  static Task<std::optional<PickedBackupFile>> open(ImportProbe* self, std::string path) {
    self->opened.push_back(std::move(path));
    co_return self->nextPick();
  }

  explicit ImportProbe(ImportBackupFlags flags = {}) {
    // By default every inspection and every restore succeeds, whatever the passphrase. A test that
    // needs a refusal replaces send.reply before the request goes out.
    send.reply = [](const std::string& name, const Json&) -> Json {
      if (name == "inspect_identity_backup")
        return Json{{"event", "identity_backup_inspected"},
                    {"identity_hash", "ab12"},
                    {"display_name", "Ana"},
                    {"includes_messages", true},
                    {"media_count", 3}};
      return Json{{"event", "identity_backup_imported"}, {"master_key_b64", "a2V5"}, {"transaction_id", "t1"}};
    };
    ImportBackupFacilities facilities{
        .pick = [this] { return pick(this); },
        .appManagesAtRestKey = [this] { return own; },
        .homePath = [this] { return homeOf(this); },
        .open = [this](std::string path) { return open(this, std::move(path)); },
    };
    dialog = std::make_unique<ImportBackupDialogState>(
        send.fn(), std::move(facilities), flags, [this] { ++changes; },
        [this](ImportBackupResult r) { result = std::move(r); });
  }

  // Picks a file whose reported size may differ from what its source gives, then waits until the
  // dialog is idle. Idle does not mean accepted: a refused file ends the same way, with error()
  // set. The raised wait limit leaves room for the callers that push several mebibytes through.
  void pickSized(std::string name, std::optional<std::uint64_t> reported, std::uint64_t actual) {
    nextPick = [=]() -> std::optional<PickedBackupFile> {
      return PickedBackupFile{name, reported, std::make_shared<SizedSource>(actual)};
    };
    dialog->pickFile();
    EXPECT_TRUE(runUntil([&] { return !dialog->busy(); }, 30000));
  }
};

const std::string kRemoteTail =
    " A remote Quarn backend takes small bundles only; open this backup in a Quarn that runs its own local backend.";

TEST(ImportBackupDialog, ByteLimitsOfBothBackEnds) {
  {
    ImportProbe p;
    // One byte above the limit is enough to be refused.
    p.pickSized("big.quarnbk", kBackupStagingLimit + 1, kBackupStagingLimit + 1);
    EXPECT_EQ(p.dialog->error(), "That backup is too large to import — the limit is 128 MB.");
    EXPECT_FALSE(p.dialog->fileName());
    // A reported size of exactly the limit passes; the staging layer's own
    // bound is its own test's business, so few bytes need to be written here.
    p.pickSized("edge.quarnbk", kBackupStagingLimit, 4 * kMiB);
    EXPECT_FALSE(p.dialog->error());
    ASSERT_TRUE(p.dialog->stagedPath());
    // rfind with position 0 can match only at the very start, so this checks that the staged path
    // begins with the import-incoming folder of this home.
    EXPECT_EQ(p.dialog->stagedPath()->rfind(p.home.path() + "/import-incoming/", 0), 0u);
    EXPECT_FALSE(p.dialog->hasData());
  }
  {
    ImportProbe p;
    p.own = false;
    // The picker under-reports; the bounded read still stops.
    p.pickSized("big.quarnbk", 10, kBackupMemoryLimit + 1);
    EXPECT_EQ(p.dialog->error(), "That backup is too large to import — the limit is 8 MB." + kRemoteTail);
    p.pickSized("edge.quarnbk", kBackupMemoryLimit, kBackupMemoryLimit);
    EXPECT_FALSE(p.dialog->error());
    EXPECT_TRUE(p.dialog->hasData());
    EXPECT_FALSE(p.dialog->stagedPath());
    // Two spaces are a passphrase like any other: they have to reach the back end as typed,
    // neither trimmed nor taken for an empty field.
    p.dialog->passphrase = "  ";
    p.dialog->inspect();
    ASSERT_TRUE(runUntil([&] { return p.dialog->inspection().has_value(); }));
    const Json& payload = p.send.sent.at(0).second;
    EXPECT_FALSE(payload.contains("path"));
    // Base64 turns 3 bytes into 4 characters and pads a remainder of 1 or 2 bytes to 4 more. With
    // a limit of 8 MiB, 8388608 bytes make 2796202 groups and 2 bytes over, so 11184812
    // characters. The added 4 is right only while the limit is not a multiple of 3.
    EXPECT_EQ(payload["data_b64"].get<std::string>().size(), kBackupMemoryLimit / 3 * 4 + 4);
    EXPECT_EQ(payload["passphrase"], "  ");
  }
}

TEST(ImportBackupDialog, ReportedOversizeIsRefusedBeforeAnyByteIsRead) {
  ImportProbe p;
  // Only 10 bytes long, so reading it would succeed and the reported size alone can be the reason
  // for the refusal. The test keeps its own pointer to look at the count afterwards.
  auto source = std::make_shared<SizedSource>(10);
  p.nextPick = [&]() -> std::optional<PickedBackupFile> {
    return PickedBackupFile{"x.quarnbk", kBackupStagingLimit + 1, source};
  };
  p.dialog->pickFile();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_EQ(source->pulled, 0);
}

TEST(ImportBackupDialog, StagedCopiesNeverOutliveTheirChoice) {
  ImportProbe p;
  p.pickSized("first.quarnbk", 100, 100);
  // Kept as a copy of the path, because the dialog forgets it once the choice changes.
  const std::string first = p.dialog->stagedPath().value();
  ASSERT_TRUE(exists(first));

  // Cancelling the picker keeps the first file and its copy.
  p.nextPick = [] { return std::optional<PickedBackupFile>(); };
  p.dialog->pickFile();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_EQ(p.dialog->fileName(), "first.quarnbk");
  EXPECT_TRUE(exists(first));

  // A failed second pick leaves nothing chosen and deletes the first copy.
  for (auto failing : {std::function<std::optional<PickedBackupFile>()>(
                           []() -> std::optional<PickedBackupFile> { throw std::runtime_error("portal gone"); }),
                       std::function<std::optional<PickedBackupFile>()>([]() -> std::optional<PickedBackupFile> {
                         // A file without a single byte counts as a failed staging, not as a valid
                         // choice of size 0.
                         return PickedBackupFile{"empty.quarnbk", 0, std::make_shared<SizedSource>(0)};
                       })}) {
    // Each round needs a staged file to lose. In the first round this pick also replaces
    // first.quarnbk, whose copy must be gone after the loop.
    p.pickSized("again.quarnbk", 100, 100);
    const std::string staged = p.dialog->stagedPath().value();
    p.nextPick = failing;
    p.dialog->pickFile();
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
    EXPECT_EQ(p.dialog->error(), "Could not stage this backup. Check available storage and choose the file again. "
                                 "Large files require a local Quarn backend.");
    EXPECT_FALSE(p.dialog->fileName());
    EXPECT_FALSE(p.dialog->stagedPath());
    EXPECT_FALSE(exists(staged));
  }
  EXPECT_FALSE(exists(first));

  // Closing the dialog deletes what it holds.
  p.pickSized("last.quarnbk", 100, 100);
  const std::string last = p.dialog->stagedPath().value();
  p.dialog.reset();
  EXPECT_FALSE(exists(last));
}

TEST(ImportBackupDialog, ADroppedBackupCountsAsPickedOnlyInThePickPhase) {
  using Paths = std::vector<std::string>;
  // The first path that ends in the suffix wins, in any letter case. A bare ".quarnbk" has no name
  // before the suffix, and a suffix in the middle of the name does not count.
  const std::pair<Paths, std::optional<std::string>> named[] = {
      {{"/d/notes.txt", "/d/mine.quarnbk", "/d/other.quarnbk"}, "/d/mine.quarnbk"},
      {{"/d/OLD.QuarnBK"}, "/d/OLD.QuarnBK"},
      {{"/d/.quarnbk"}, std::nullopt},
      {{"/d/mine.quarnbk.txt", "/d/quarnbk"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [paths, expected] : named) {
    EXPECT_EQ(ImportBackupDialogState::droppedBackup(paths), expected) << (paths.empty() ? "" : paths.front());
  }

  ImportProbe p;
  // A drop without a backup is turned down at once: nothing is opened and the dialog does not
  // become busy.
  EXPECT_FALSE(p.dialog->takeDropped({"/d/photo.png"}));
  EXPECT_TRUE(p.opened.empty());
  EXPECT_FALSE(p.dialog->busy());

  // The picker's checks hold for a drop: the reported size first.
  auto source = std::make_shared<SizedSource>(10);
  p.nextPick = [&]() -> std::optional<PickedBackupFile> {
    return PickedBackupFile{"huge.quarnbk", kBackupStagingLimit + 1, source};
  };
  // True means only that the drop was taken up. Whether the file is acceptable shows later, here
  // as the size error.
  ASSERT_TRUE(p.dialog->takeDropped({"/d/huge.quarnbk"}));
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_EQ(p.dialog->error(), "That backup is too large to import — the limit is 128 MB.");
  EXPECT_EQ(source->pulled, 0);

  p.nextPick = []() -> std::optional<PickedBackupFile> {
    return PickedBackupFile{"mine.quarnbk", 100, std::make_shared<SizedSource>(100)};
  };
  ASSERT_TRUE(p.dialog->takeDropped({"/d/notes.txt", "/d/mine.quarnbk"}));
  // The loop has not run since the drop above, so that one is still being handled. The second is
  // refused, not queued, which is why its path turns up only once in `opened`.
  EXPECT_FALSE(p.dialog->takeDropped({"/d/mine.quarnbk"})) << "busy";
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_EQ(p.opened, (Paths{"/d/huge.quarnbk", "/d/mine.quarnbk"}));
  EXPECT_FALSE(p.dialog->error());
  EXPECT_EQ(p.dialog->fileName(), "mine.quarnbk");
  ASSERT_TRUE(p.dialog->stagedPath());
  EXPECT_TRUE(exists(*p.dialog->stagedPath()));

  // The confirm phase takes no file.
  p.dialog->passphrase = "Granite-Harbor-77";
  p.dialog->inspect();
  ASSERT_TRUE(runUntil([&] { return p.dialog->inspection().has_value(); }));
  // With an inspection present the dialog has left the pick phase, so the drop is refused and the
  // file already inspected stays the chosen one.
  EXPECT_FALSE(p.dialog->takeDropped({"/d/later.quarnbk"}));
  EXPECT_EQ(p.opened.size(), 2u);
  EXPECT_EQ(p.dialog->fileName(), "mine.quarnbk");
}

TEST(ImportBackupDialog, InspectNeedsAFileAndAPassphraseAndKeepsBothOnFailure) {
  ImportProbe p;
  // The file is asked for before the passphrase, and neither message takes a request to the back
  // end.
  p.dialog->inspect();
  EXPECT_EQ(p.dialog->error(), "Choose a backup file first");
  p.pickSized("a.quarnbk", 10, 10);
  p.dialog->inspect();
  EXPECT_EQ(p.dialog->error(), "Enter the backup passphrase");
  EXPECT_TRUE(p.send.sent.empty());

  p.dialog->passphrase = "wrong one";
  p.send.reply = [](const std::string&, const Json&) {
    return Json{{"event", "error"}, {"code", "bad_passphrase"}, {"error", "Wrong passphrase"}};
  };
  p.dialog->inspect();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_EQ(p.dialog->error(), "Wrong passphrase\nCheck for a stray capital or a missing word — the passphrase is the "
                               "only thing that opens this file.");
  EXPECT_FALSE(p.dialog->inspection());
  // The file stays chosen after a refusal, so only the passphrase has to be entered again.
  EXPECT_EQ(p.dialog->fileName(), "a.quarnbk");
  // The request names the staged copy, not the file that was picked.
  EXPECT_EQ(p.send.sent.at(0).second,
            (Json{{"path", *p.dialog->stagedPath()}, {"passphrase", "wrong one"}}));
}

TEST(ImportBackupDialog, ConfirmPhaseDefaultsFollowTheBackupAndTheDevice) {
  struct Case {
    const char* name;
    ImportBackupFlags flags;
    bool matches;
    bool messages;
    ImportBackupDialogState::IdentityLine line;
    bool clearContacts;
    bool restoreRow, clearRow;
  };
  using L = ImportBackupDialogState::IdentityLine;
  // Contacts are cleared by default only where the backup holds another identity than the device's
  // own, so not on a fresh device and not in recovery. The row for messages shows only if the
  // backup has some, the row for contacts only if it has none, and recovery hides both. "with
  // messages" thus clears contacts although that row is hidden.
  const Case cases[] = {
      {"other identity", {false, true}, false, false, L::differentIdentity, true, false, true},
      {"same identity", {false, true}, true, false, L::sameIdentity, false, false, true},
      {"fresh device", {false, false}, false, false, L::none, false, false, true},
      {"with messages", {false, true}, false, true, L::differentIdentity, true, true, false},
      {"recovery", {true, true}, false, true, L::originalIdentity, false, false, false},
  };
  for (const auto& c : cases) {
    ImportProbe p(c.flags);
    p.send.reply = [&](const std::string& name, const Json&) -> Json {
      // This reply carries neither a key nor a transaction id, and the dialog still has to finish
      // with a result.
      if (name == "import_identity_backup") return Json{{"event", "identity_backup_imported"}};
      return Json{{"event", "identity_backup_inspected"},
                  {"matches_current_identity", c.matches},
                  {"includes_messages", c.messages}};
    };
    p.pickSized("a.quarnbk", 10, 10);
    p.dialog->passphrase = "Granite-Harbor-77";
    p.dialog->inspect();
    ASSERT_TRUE(runUntil([&] { return p.dialog->inspection().has_value(); })) << c.name;
    EXPECT_EQ(p.dialog->identityLine(), c.line) << c.name;
    EXPECT_EQ(p.dialog->clearContacts, c.clearContacts) << c.name;
    EXPECT_EQ(p.dialog->showRestoreMessagesRow(), c.restoreRow) << c.name;
    EXPECT_EQ(p.dialog->showClearContactsRow(), c.clearRow) << c.name;
    EXPECT_EQ(p.dialog->showRatchetNote(), !c.flags.recoveryMode) << c.name;
    EXPECT_EQ(p.dialog->showBlockStateNote(), !c.flags.recoveryMode) << c.name;
    p.dialog->apply();
    ASSERT_TRUE(runUntil([&] { return p.result.has_value(); })) << c.name;
    const Json& sent = p.send.sent.back().second;
    // In the recovery case the backup has messages, but the request has to say false all the same.
    EXPECT_EQ(sent["restore_messages"], c.messages && !c.flags.recoveryMode) << c.name;
    EXPECT_EQ(sent["clear_contacts"], c.clearContacts) << c.name;
  }
}

TEST(ImportBackupDialog, ContentsNote) {
  struct Case {
    Json reply;
    std::string note;
  };
  // Without attachments the clause is left out, and 1 takes the singular. A backup without
  // messages is described as identity only, even with a media_count of 4.
  const Case cases[] = {
      {Json{{"includes_messages", true}, {"media_count", 0}}, "Includes message history."},
      {Json{{"includes_messages", true}, {"media_count", 1}}, "Includes message history and 1 attachment."},
      {Json{{"includes_messages", true}, {"media_count", 12}}, "Includes message history and 12 attachments."},
      {Json{{"includes_messages", false}, {"media_count", 4}}, "Identity only — no message history in this backup."},
  };
  for (const auto& c : cases) {
    ImportProbe p;
    Json reply = c.reply;
    // Added here so that the table lists only the fields that shape the note.
    reply["event"] = "identity_backup_inspected";
    p.send.reply = [&](const std::string&, const Json&) { return reply; };
    p.pickSized("a.quarnbk", 10, 10);
    p.dialog->passphrase = "x";
    p.dialog->inspect();
    ASSERT_TRUE(runUntil([&] { return p.dialog->inspection().has_value(); }));
    EXPECT_EQ(p.dialog->contentsNote(), c.note);
  }
}

TEST(ImportBackupDialog, RestoreRefusedForAPendingResetUntilItIsCancelled) {
  ImportProbe p;
  // The one piece of state of this scripted back end: while it is set every import is refused, and
  // only a cancellation answered with success clears it.
  bool wipe = true;
  Json cancelReply = Json{{"event", "error"}, {"error", "reset already running"}};
  p.send.reply = [&](const std::string& name, const Json&) -> Json {
    if (name == "inspect_identity_backup") return Json{{"event", "identity_backup_inspected"}};
    if (name == "cancel_profile_deletion") {
      if (cancelReply.value("event", "") == "profile_deletion_cancelled") wipe = false;
      return cancelReply;
    }
    if (wipe) return Json{{"event", "error"}, {"code", "wipe_pending"}, {"error", "wipe pending"}};
    return Json{{"event", "identity_backup_imported"}, {"transaction_id", "t9"}};
  };
  p.pickSized("a.quarnbk", 10, 10);
  // Copied now, because the path is checked again after the dialog has finished with the file.
  const std::string staged = *p.dialog->stagedPath();
  p.dialog->passphrase = "Granite-Harbor-77";
  p.dialog->inspect();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy() && p.dialog->inspection(); }));
  p.dialog->apply();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  // This refusal is kept as a state of its own and not as an error text, and the staged copy stays
  // in place for another attempt.
  EXPECT_TRUE(p.dialog->wipePending());
  EXPECT_FALSE(p.dialog->error());
  EXPECT_TRUE(exists(staged));

  p.dialog->cancelPendingReset();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  // A refused cancellation shows the back end's reason and leaves the reset pending, so the
  // restore stays blocked.
  EXPECT_EQ(p.dialog->error(), "reset already running");
  EXPECT_TRUE(p.dialog->wipePending());

  cancelReply = Json{{"event", "profile_deletion_cancelled"}, {"discarded", true}};
  p.dialog->cancelPendingReset();
  ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
  EXPECT_FALSE(p.dialog->wipePending());
  EXPECT_EQ(p.dialog->notice(), "Pending reset cancelled. Click Restore to try again.");
  // The cancellation takes no arguments, and its payload is an empty object, not null.
  EXPECT_EQ(p.send.sent.back().second, Json::object());

  // Cancelling the reset does not resume the restore by itself. A second apply() is needed, and it
  // works with the file and the inspection from before.
  p.dialog->apply();
  ASSERT_TRUE(runUntil([&] { return p.result.has_value(); }));
  EXPECT_EQ(p.result->transactionId, "t9");
  EXPECT_FALSE(exists(staged)); // the back end has taken it
}

TEST(ImportBackupDialog, FailedRestoresStayInTheConfirmPhase) {
  struct Case {
    std::function<Json()> importReply;
    std::string error;
  };
  // The text of a thrown exception is added to the failure sentence. A known code brings its own
  // explanation, which replaces the back end's "bad tag", and an error event without code or text
  // leaves the bare sentence.
  const Case cases[] = {
      {[]() -> Json { throw std::runtime_error("Not connected"); }, "Restore failed: Not connected"},
      {[] { return Json{{"event", "error"}, {"code", "tampered"}, {"error", "bad tag"}}; },
       "This backup does not match its own integrity tag — it has been altered or damaged since it was written.\nUse "
       "another copy of the backup; restoring this one is not safe."},
      {[] { return Json{{"event", "error"}}; }, "Restore failed"},
  };
  for (const auto& c : cases) {
    ImportProbe p;
    p.send.reply = [&](const std::string& name, const Json&) -> Json {
      if (name == "inspect_identity_backup")
        return Json{{"event", "identity_backup_inspected"}, {"includes_messages", true}};
      return c.importReply();
    };
    p.pickSized("a.quarnbk", 10, 10);
    p.dialog->passphrase = "Granite-Harbor-77";
    p.dialog->inspect();
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy() && p.dialog->inspection(); }));
    // The backup has messages, so false differs from what the dialog would ask for by default. It
    // stands for the user's choice and has to survive the failed restore.
    p.dialog->restoreMessages = false;
    p.dialog->apply();
    ASSERT_TRUE(runUntil([&] { return !p.dialog->busy(); }));
    EXPECT_EQ(p.dialog->error(), c.error);
    // The inspection is what keeps the dialog in the confirm phase, so the restore can be tried
    // again without inspecting the file anew.
    EXPECT_TRUE(p.dialog->inspection());
    EXPECT_FALSE(p.dialog->restoreMessages);
    EXPECT_FALSE(p.result);
  }
}

} // namespace
} // namespace quarn::test
