// The security pages' backup card, both backup dialogs and the notices in a
// real window over the in-process stand-in, with scripted backup answers and
// the file choosers faked.
#include <atk/atk.h>

#include "lib/screens/settings/export_backup_dialog.hpp"
#include "lib/screens/settings/import_backup.hpp"
#include "lib/screens/settings/logic/backup_card_state.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/base64.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "tests/gui/settings/config_screen_gui_fixture.hpp"
#include "tests/support/fake_file_drops.hpp"

namespace quarn::test {
namespace {

// Walks a user's way through exporting, importing and cancelling a restore, and checks both what
// the window shows and what reached the server. Answers are scripted first, then a page is opened,
// widgets are tapped by key, and runUntil waits for the asynchronous outcome before the recorded
// requests are read. The import runs in two phases, picking and inspecting a file and then
// confirming the restore, either as a dialog or as a setup page. Two things reach past a single
// window: the share hook, which is put back after a test, and the source of file drops, which
// stays installed until the window's teardown is done.
class BackupGui : public ConfigScreenGui {
protected:
  void TearDown() override {
    // The hook is a global, so the fake one test puts there would still answer in the next test of
    // the same process.
    shareBackupFile = saveBackupCopy;
    ConfigScreenGui::TearDown();
  }
  // Scripts for the status or the backup actions belong before this call, because the screen
  // starts asking the back end as soon as it is shown. The width of 1000 matters: the
  // settings_nav_ keys belong to the side navigation, which a window under 900 does not show.
  void openKeysPage() {
    showSettings(1000);
    tap("settings_nav_security");
    tap("settings_security_sub_0");
    ASSERT_TRUE(shown("settings_backup_card"));
  }
};

// The path is taken by value so that it lives in the coroutine's own frame. A reference could
// outlive the temporary string made from the literal at the call.
Task<ShareBackupOutcome> savedTo(std::string path) { co_return ShareBackupOutcome{true, std::move(path)}; }

TEST_F(BackupGui, ExportChecksThePassphraseThenSavesACopy) {
  openKeysPage();
  shoot("settings_security_keys");
  reply("export_identity_backup", Json{{"event", "identity_backup_exported"},
                                        {"path", "/nowhere/exports/q.quarnbk"},
                                        {"file_name", "q.quarnbk"},
                                        {"size", 2048},
                                        {"includes_messages", true}});
  // The finished backup is reported as saved at once, so no file chooser opens and the dialog can
  // close without a person.
  shareBackupFile = [](Gtk::Widget&, ExportBackupResult) { return savedTo("/home/me/q.quarnbk"); };
  tap("settings_backup_export");
  ASSERT_TRUE(shown("export_backup_content"));
  // Five characters, under the minimum of 12, so confirming is refused in the dialog and the error
  // shows at once.
  typeInto("export_passphrase", "short");
  tap("export_confirm_button");
  EXPECT_EQ(text("backup_dialog_error"), "Passphrase must be at least 12 characters");
  EXPECT_EQ(text("export_strength_label"), "Weak");
  // The meter is read as what it measures and how it stands.
  ASSERT_NE(find("export_strength_meter"), nullptr);
  // The accessible object belongs to the widget, so it is not released here.
  AtkObject* meter = gtk_widget_get_accessible(find("export_strength_meter")->gobj());
  EXPECT_EQ(atk_object_get_role(meter), ATK_ROLE_LEVEL_BAR);
  EXPECT_STREQ(atk_object_get_name(meter), "Passphrase strength: Weak");
  shoot("settings_export_dialog_error");
  // The generated passphrase replaces the typed one, raises the meter and clears the error without
  // another press of confirm.
  tap("export_generate");
  EXPECT_EQ(text("export_strength_label"), "Strong");
  EXPECT_FALSE(shown("backup_dialog_error"));
  shoot("settings_export_dialog_generated");
  tap("export_confirm_button");
  ASSERT_TRUE(runUntil([&] { return !shown("export_backup_content"); }));
  const auto sent = server->receivedRequests("export_identity_backup");
  // One request in all: the refused first try sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["include_messages"], true);
  // The length tells the two passphrases apart, since "short" has only 5 characters. A missing
  // field reads as an empty string and fails the check instead of throwing.
  EXPECT_GT(sent[0].value("passphrase", "").size(), 40u);
}

TEST_F(BackupGui, ImportShowsWhatIsInsideBeforeRestoring) {
  TempDir files;
  // Sets both the file picker and the inspect answer. The picker hands out a path inside the
  // temporary directory, so that directory has to live as long as the import runs.
  pickBackupOfAna(files, true);
  // Once the import is in, the back end's status holds a restore that can
  // be cancelled.
  auto staged = std::make_shared<bool>(false);
  // Both scripts share the flag through a counted pointer. The server belongs to the fixture and
  // can still hold the scripts when this test's locals are gone, so a reference to a local would
  // not do.
  server->script("import_identity_backup", [staged](standin::StandinServer&, const standin::StandinRequest&) {
    *staged = true;
    return std::optional<Json>(Json{{"event", "identity_backup_imported"}, {"transaction_id", "t1"}});
  });
  server->script("get_network_status", [staged](standin::StandinServer& s, const standin::StandinRequest& r) {
    // Starts from the usual status answer and adds one field, so the rest of the screen still gets
    // the values it reads. With no usual answer, an empty object takes its place.
    Json status = s.handlerOf("get_network_status")(s, r).value_or(Json::object());
    if (*staged) status["restore_transaction"] = Json{{"can_cancel", true}, {"transaction_id", "t1"}};
    return std::optional<Json>(status);
  });
  openKeysPage();
  tap("settings_backup_import");
  ASSERT_TRUE(shown("import_backup_content"));
  EXPECT_FALSE(shown("import_restore")) << "the confirm phase's button shows in the pick phase";
  // With no file chosen the dialog stays in the pick phase and says what is missing.
  tap("import_continue");
  EXPECT_EQ(text("backup_dialog_error"), "Choose a backup file first");
  tap("import_choose_file");
  ASSERT_TRUE(runUntil([&] { return text("import_file_name") == "mine.quarnbk"; }));
  typeInto("import_passphrase", "Granite-Harbor-77");
  shoot("settings_import_dialog_pick");
  tap("import_continue");
  // The confirm phase appears only once the inspect answer is in, so its first field is waited
  // for.
  ASSERT_TRUE(runUntil([&] { return shown("import_display_name"); }));
  EXPECT_EQ(text("import_display_name"), "Ana on the ridge");
  EXPECT_TRUE(shown("import_restore_messages"));
  EXPECT_FALSE(shown("import_clear_contacts"));
  shoot("settings_import_dialog_confirm");
  tap("import_restore");
  ASSERT_TRUE(runUntil([&] { return !shown("import_backup_content"); })) << text("backup_dialog_error");
  const auto sent = server->receivedRequests("import_identity_backup");
  ASSERT_EQ(sent.size(), 1u);
  // The test never touches the messages choice, so this also fixes its default for a backup that
  // holds messages: they are restored.
  EXPECT_EQ(sent[0]["restore_messages"], true);
  // The file may travel as a path or as its content in base64; either form is accepted here.
  EXPECT_TRUE(sent[0].contains("path") || sent[0].contains("data_b64"));

  // The dialog gave the focus back to "Import backup…"; the way to undo the
  // restore shows beside it as soon as the status says so.
  ASSERT_TRUE(runUntil([&] { return cancellableRestoreId(store->networkStatus()).has_value(); }));
  // The store has the new status before the screen has drawn it, so the card gets time to add its
  // button.
  settle();
  // The card has gained a button by now, and that must not take the focus from the one the user
  // came back to.
  EXPECT_TRUE(find("settings_backup_import")->has_focus());
  EXPECT_TRUE(shown("settings_backup_cancel_restore"));
  shoot("settings_import_staged");
}

// Outlives every window that listens to it.
FakeDrops& windowDrops() {
  // Made at first use and never deleted, so no destructor runs at exit and windows of several
  // tests can share it.
  static FakeDrops* drops = new FakeDrops;
  return *drops;
}

// Adds file drops to the backup tests. The drop source is installed before the base set-up and
// removed only after the base teardown, so a window never loses the source it listens to while it
// is still open.
class BackupDropGui : public BackupGui {
protected:
  void SetUp() override {
    platform::install(&windowDrops(), nullptr);
    BackupGui::SetUp();
  }
  void TearDown() override {
    BackupGui::TearDown();
    platform::install(nullptr, nullptr);
  }
  // A drop at the centre of the widget under `key`, or at a window point.
  void dropOn(const std::string& key, std::vector<std::string> paths) {
    Gtk::Widget* w = find(key);
    ASSERT_NE(w, nullptr) << key;
    int x = 0, y = 0;
    // Turns the widget's centre into window coordinates, which is what a drop event carries. A
    // widget of 400 by 300 at (300, 200) gives (200, 150) in its own terms and (500, 350) in the
    // window's.
    ASSERT_TRUE(w->translate_coordinates(*window, w->get_allocated_width() / 2, w->get_allocated_height() / 2, x, y));
    dropAt(x, y, std::move(paths));
  }
  void dropAt(int x, int y, std::vector<std::string> paths) {
    using Kind = engine::FileDropEvent::Kind;
    // A drop is played as a whole drag: it enters, moves and lets go at one point, and only the
    // last event carries the paths.
    windowDrops().send(Kind::entered, x, y);
    windowDrops().send(Kind::moved, x, y);
    windowDrops().send(Kind::dropped, x, y, std::move(paths));
    settle();
  }
};

TEST_F(BackupDropGui, ABackupDroppedOnThePickStepCountsAsPicked) {
  TempDir files;
  const std::string bytes = "dropped backup bytes";
  writeFile(files.file("ridge.quarnbk"), bytes);
  writeFile(files.file("notes.txt"), "not a backup");
  reply("inspect_identity_backup", Json{{"event", "identity_backup_inspected"},
                                        {"identity_hash", "c0ffee00c0ffee00c0ffee00c0ffee00"},
                                        {"display_name", "Ana on the ridge"},
                                        {"includes_messages", false}});
  openKeysPage();
  tap("settings_backup_import");
  ASSERT_TRUE(shown("import_backup_content"));
  ASSERT_TRUE(windowDrops().listening());

  // The right place but the wrong kind of file: it is passed over without an error, as the check
  // further down shows.
  dropOn("import_backup_content", {files.file("notes.txt")});
  EXPECT_EQ(text("import_file_name"), "No file selected");
  dropAt(4, 4, {files.file("ridge.quarnbk")}); // on the barrier, not the dialog
  EXPECT_EQ(text("import_file_name"), "No file selected");
  EXPECT_FALSE(shown("backup_dialog_error"));

  // The unusable file comes first, so simply taking the first path would not pass.
  dropOn("import_backup_content", {files.file("notes.txt"), files.file("ridge.quarnbk")});
  ASSERT_TRUE(runUntil([&] { return text("import_file_name") == "ridge.quarnbk"; }));
  EXPECT_FALSE(shown("backup_dialog_error"));
  shoot("settings_import_dialog_dropped");

  typeInto("import_passphrase", "Granite-Harbor-77");
  tap("import_continue");
  ASSERT_TRUE(runUntil([&] { return shown("import_display_name"); })) << text("backup_dialog_error");
  const auto sent = server->receivedRequests("inspect_identity_backup");
  ASSERT_EQ(sent.size(), 1u);
  // When the content itself was sent it must match the dropped file byte for byte. When a path was
  // sent, only its presence is checked.
  if (sent[0].contains("data_b64")) {
    EXPECT_EQ(base64Decode(sent[0]["data_b64"].get<std::string>()), bytes);
  } else {
    EXPECT_TRUE(sent[0].contains("path"));
  }
  tap("import_cancel");
  ASSERT_TRUE(runUntil([&] { return !shown("import_backup_content"); }));
  EXPECT_FALSE(windowDrops().listening()) << "a closed dialog takes no more drops";
}

// The setup page takes a dropped backup the same way.
TEST_F(BackupDropGui, TheSetupPageTakesADroppedBackup) {
  TempDir files;
  writeFile(files.file("mine.quarnbk"), "backup bytes");
  showSettings(1000);
  auto send = [this](std::string name, Json payload) { return store->ws().sendRequest(std::move(name), std::move(payload)); };
  // The lambda captures nothing and takes its values as parameters, because a coroutine copies
  // parameters into its frame. Captures would stay in the lambda object, which is gone at the end
  // of this statement while the coroutine is still waiting.
  spawn([](Gtk::Widget* at, BackupSendFn send) -> Task<void> {
    auto opening = showImportBackupDialog(
        *at, {.recoveryMode = false, .deviceHasIdentity = false, .onboarding = true, .send = std::move(send)});
    co_await std::move(opening);
  }(screen, send));
  settle();
  ASSERT_TRUE(shown("import_backup_page"));
  dropOn("import_backup_page", {files.file("mine.quarnbk")});
  ASSERT_TRUE(runUntil([&] { return text("import_file_name") == "mine.quarnbk"; }));
  shoot("setup_import_page_dropped");
  // Leaving the page gives the waiting coroutine its result, so it does not stay suspended into
  // the teardown.
  tap("import_new_user");
}

TEST_F(BackupGui, NoticesShowAboveThePanelsAndTheCancelButtonFollowsTheStatus) {
  server->script("get_network_status", [](standin::StandinServer& s, const standin::StandinRequest& r) {
    std::optional<Json> base = s.handlerOf("get_network_status")(s, r);
    Json status = base.value_or(Json::object());
    status["wipe_pending"] = true;
    status["restore_failed"] = "integrity check failed";
    status["restore_transaction"] = Json{{"can_cancel", true}, {"transaction_id", "t7"}, {"state", "staged"}};
    return std::optional<Json>(status);
  });
  spawn(store->fetchNetworkStatus());
  // Waits for the added field, not just for a status, since the store may already hold an earlier
  // answer without it.
  ASSERT_TRUE(runUntil([&] { return store->networkStatus() && store->networkStatus()->contains("wipe_pending"); }));
  openKeysPage();
  ASSERT_TRUE(shown("settings_wipe_pending_notice"));
  ASSERT_TRUE(shown("settings_restore_failed_notice"));
  EXPECT_TRUE(shown("settings_backup_cancel_restore"));
  int wipeY = 0, failedY = 0, x = 0;
  // Both notices are measured from the window's top left corner, so their heights can be compared;
  // the smaller y is the higher one. The x value is not used.
  find("settings_wipe_pending_notice")->translate_coordinates(*window, 0, 0, x, wipeY);
  find("settings_restore_failed_notice")->translate_coordinates(*window, 0, 0, x, failedY);
  EXPECT_LT(wipeY, failedY);
  shoot("settings_backup_notices");

  // Both answers of the cancel question say what they do to the restore.
  tap("settings_backup_cancel_restore");
  ASSERT_TRUE(runUntil([&] { return shown("settings_confirm_cancel"); }));
  // The keys follow the question, not the restore: settings_confirm_cancel turns the question down
  // and keeps the restore, while settings_confirm_yes cancels it.
  auto* keep = dynamic_cast<QuarnButton*>(find("settings_confirm_cancel"));
  auto* cancel = dynamic_cast<QuarnButton*>(find("settings_confirm_yes"));
  ASSERT_TRUE(keep && cancel);
  EXPECT_EQ(keep->params().label, "Keep the restore");
  EXPECT_EQ(cancel->params().label, "Cancel the restore");
  shoot("settings_cancel_restore_dialog");
  tap("settings_confirm_cancel");
  ASSERT_TRUE(runUntil([&] { return !shown("settings_confirm_cancel"); }));
  // Keeping the restore only closes the question; the back end hears nothing.
  EXPECT_TRUE(server->receivedRequests("cancel_identity_restore").empty());
}

// First-run setup opens the import as a page in the setup look; leaving it
// by "Set up as a new user" gives nothing.
TEST_F(BackupGui, SetupOpensTheImportAsAPage) {
  showSettings(1000);
  // The outer optional says whether the import has closed, the inner one what it gave. Empty means
  // still open, while a set outer with an empty inner means the user left without restoring.
  std::optional<std::optional<ImportBackupResult>> closed;
  auto send = [this](std::string name, Json payload) { return store->ws().sendRequest(std::move(name), std::move(payload)); };
  // The coroutine writes its result through a pointer to a local of this test, so the test has to
  // wait for that result before it returns.
  spawn([](Gtk::Widget* at, BackupSendFn send, std::optional<std::optional<ImportBackupResult>>* out) -> Task<void> {
    auto opening = showImportBackupDialog(
        *at, {.recoveryMode = false, .deviceHasIdentity = false, .onboarding = true, .send = std::move(send)});
    *out = co_await std::move(opening);
  }(screen, send, &closed));
  settle();
  ASSERT_TRUE(shown("import_backup_page"));
  EXPECT_TRUE(shown("import_review_backup"));
  EXPECT_FALSE(shown("import_continue")) << "no dialog buttons on the page";
  // The page has its own button for this step, but the check for a missing file is the same as in
  // the dialog.
  tap("import_review_backup");
  EXPECT_EQ(text("backup_dialog_error"), "Choose a backup file first");
  shoot("setup_import_page_pick");
  tap("import_new_user");
  ASSERT_TRUE(runUntil([&] { return closed.has_value(); }));
  EXPECT_FALSE(closed->has_value());
  EXPECT_FALSE(shown("import_backup_page"));
}

} // namespace
} // namespace quarn::test
