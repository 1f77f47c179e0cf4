// The settings screen's dialogs in the default 1280 x 720 window: what they
// say (errors, notes, the confirmation field) is in view and their actions
// stay below the part that scrolls; Escape cancels an idle dialog, leaves a
// busy one alone and answers no to a confirmation.
#include "lib/screens/settings/export_backup_dialog.hpp"
#include "tests/gui/settings/config_screen_gui_fixture.hpp"

namespace quarn::test {
namespace {

// Each test opens one dialog from its settings page at a height of 720, where room is short, and
// asks through inView whether a widget can really be seen, not merely whether it exists. Escape is
// then pressed and the dialog must be gone or still there, depending on whether it was idle. The
// requests the server received tell when an export has begun and that a declined restart was never
// sent.
class SettingsDialogsGui : public ConfigScreenGui {
protected:
  void showKeysPage() {
    showSettings(1280, {}, 720);
    tap("settings_nav_security");
    tap("settings_security_sub_0");
    ASSERT_TRUE(shown("settings_backup_card"));
  }
  // This name hides the fixture's inView, hence the qualified call. It settles first so that the
  // layout is current, and a missing widget counts as out of view.
  bool inView(const std::string& key) {
    settle(60);
    Gtk::Widget* w = find(key);
    return w && GuiTest::inView(*w);
  }
};

TEST_F(SettingsDialogsGui, TheExportDialogShowsItsErrorAndKeepsItsButtonsInView) {
  showKeysPage();
  tap("settings_backup_export");
  ASSERT_TRUE(shown("export_backup_content"));
  EXPECT_TRUE(inView("export_confirm_button"));
  EXPECT_TRUE(inView("export_cancel"));
  typeInto("export_passphrase", "short");
  // "short" is refused as a passphrase, so the dialog stays open with its error.
  tap("export_confirm_button");
  EXPECT_TRUE(inView("backup_dialog_error")) << "an Export that seems to do nothing";
  EXPECT_TRUE(inView("export_confirm_button"));
  shoot("settings_export_dialog_720");

  // Idle, Escape is Cancel; writing the backup, it is refused.
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("export_backup_content"));
  tap("settings_backup_export");
  ASSERT_TRUE(shown("export_backup_content"));
  // Set before the confirm: the request is still recorded but gets no answer, which keeps the
  // dialog busy for the Escape below.
  server->silenceAction("export_identity_backup");
  tap("export_generate");
  tap("export_confirm_button");
  // Escape has to wait for the request; pressed earlier, it could meet a dialog that is still idle
  // and close it.
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("export_identity_backup").empty(); }));
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_TRUE(shown("export_backup_content")) << "a backup being written is not left";
}

TEST_F(SettingsDialogsGui, TheImportDialogShowsItsNotesAndEscapeCancelsItWhileIdle) {
  TempDir files;
  pickBackupOfAna(files, false);
  showKeysPage();
  tap("settings_backup_import");
  ASSERT_TRUE(shown("import_backup_content"));
  EXPECT_TRUE(inView("import_continue"));
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("import_backup_content"));

  tap("settings_backup_import");
  // Continued with neither a file nor a passphrase, which must raise the error; the same dialog
  // then goes on once both are given.
  tap("import_continue");
  EXPECT_TRUE(inView("backup_dialog_error"));
  tap("import_choose_file");
  typeInto("import_passphrase", "Granite-Harbor-77");
  tap("import_continue");
  ASSERT_TRUE(runUntil([&] { return shown("import_display_name"); }));
  settle();
  EXPECT_TRUE(inView("import_restore"));
  Gtk::Widget* note = find("import_restart_note");
  ASSERT_NE(note, nullptr);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(note->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_NE(scroller, nullptr);
  // An adjustment limits its value to upper minus page size, so asking for upper scrolls to the
  // very end: 900 with a page of 400 stops at 500.
  scroller->get_vadjustment()->set_value(scroller->get_vadjustment()->get_upper());
  EXPECT_TRUE(inView("import_restart_note")) << "the dialog reaches its last note";
  shoot("settings_import_dialog_confirm_720");
}

TEST_F(SettingsDialogsGui, TheDeletionFieldComesIntoViewWhenSomethingIsChosen) {
  showSettings(1280, {}, 720);
  tap("settings_nav_security");
  tap("settings_security_sub_4");
  tap("settings_delete_profile");
  ASSERT_TRUE(shown("delete_profile_content"));
  // Checked before anything is chosen: the button is in view from the start, while the field is
  // only expected after a choice.
  EXPECT_TRUE(inView("wipe-confirm-button"));
  tap("wipe-everything");
  // The page scrolls to it in an animation; a loaded machine takes longer.
  EXPECT_TRUE(runUntil([&] { return inView("wipe-confirm-field"); }, 3000))
      << "no scrolling to find where to type DELETE";
  shoot("settings_delete_dialog_720");
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("delete_profile_content"));
}

TEST_F(SettingsDialogsGui, EscapeAnswersNoToASettingsConfirmation) {
  showSettings(1280, {}, 720);
  tap("settings_nav_network");
  tap("settings_restart_backend");
  ASSERT_TRUE(shown("settings_confirm"));
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(shown("settings_confirm"));
  // The closed dialog alone would not tell yes from no; the absent request does.
  EXPECT_TRUE(server->receivedRequests("restart_backend").empty());
}

} // namespace
} // namespace quarn::test
