#include "lib/screens/settings/import_backup.hpp"

#include <algorithm>
#include <any>

#include <gio/gio.h>

#include "lib/screens/settings/backup_blocks.hpp"
#include "lib/screens/settings/logic/identity_backup_state.hpp"
#include "lib/services/embedded_backend.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/onboarding.hpp"
#include "lib/screens/settings/settings_blocks.hpp"
#include "quarn_engine/platform/file_drop.hpp"

namespace quarn {
namespace {

[[noreturn]] void throwGError(GError* error) {
  std::string message = error ? error->message : "unreadable";
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

// The file as a stream of chunks, read only after its reported size passed
// the check.
PickedBackupFile openBackupFile(const std::string& path, std::string name, std::optional<std::uint64_t> size) {
  PickedBackupFile out{std::move(name), size, nullptr};
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInputStream* in = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (!in) throwGError(error);
  out.source = inputStreamChunkSource(G_INPUT_STREAM(in));
  g_object_unref(in);
  return out;
}

Task<std::optional<PickedBackupFile>> pickBackup(Gtk::Widget* context) {
  auto picking = pickOneFile(*context, {.title = "Choose a Quarn backup"});
  std::optional<PickedFile> picked = co_await std::move(picking);
  if (!picked) co_return std::nullopt;
  co_return openBackupFile(picked->path, picked->name, picked->size);
}

// A dropped file, with the size and name the file system reports, as the
// picker would give them. Only a regular file is taken.
Task<std::optional<PickedBackupFile>> openDroppedBackup(std::string path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                      G_FILE_QUERY_INFO_NONE, nullptr, &error);
  gchar* base = g_file_get_basename(file);
  const std::string name = base ? base : path;
  g_free(base);
  g_object_unref(file);
  if (!info) throwGError(error);
  const bool regular = g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR;
  const auto size = static_cast<std::uint64_t>(std::max<goffset>(0, g_file_info_get_size(info)));
  g_object_unref(info);
  if (!regular) throw std::runtime_error("Not a regular file");
  co_return openBackupFile(path, name, size);
}

class ImportBackupDialog : public Gtk::Box {
public:
  explicit ImportBackupDialog(ImportBackupOptions options)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), onboarding_(options.onboarding) {
    setKey(*this, "import_backup_content");
    ImportBackupFacilities facilities{
        .pick = [this]() { return pickBackup(this); },
        .appManagesAtRestKey = []() { return appManagesAtRestKey(); },
        .homePath = []() { return brelmHomePath(); },
        .open = [](std::string path) { return openDroppedBackup(std::move(path)); },
    };
    state_ = std::make_unique<ImportBackupDialogState>(
        std::move(options.send), std::move(facilities),
        ImportBackupFlags{.recoveryMode = options.recoveryMode, .deviceHasIdentity = options.deviceHasIdentity},
        [this]() { refresh(); }, [this](ImportBackupResult result) { close(std::move(result)); });

    if (!onboarding_) {
      title_ = backupDialogTitle("Restore from backup");
      pack_start(*title_, Gtk::PACK_SHRINK);
    }

    pick_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    if (options.deviceHasIdentity)
      pick_->pack_start(*warningBox("warning", BackupBoxTone::danger,
                                    "Restoring REPLACES this device's identity. The identity this device uses now "
                                    "will be gone unless you export it first."),
                        Gtk::PACK_SHRINK);
    auto* fileRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    choose_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Choose file",
                                                               .icon = "folder_open",
                                                               .onPressed = [this]() { state_->pickFile(); },
                                                               .variant = QuarnButtonVariant::secondary,
                                                               .size = QuarnButtonSize::small});
    setKey(*choose_, "import_choose_file");
    fileRow->pack_start(*choose_, Gtk::PACK_SHRINK);
    fileName_ = Gtk::make_managed<KitLabel>("No file selected", monoStyle(11), &QuarnTokens::inkFaint);
    fileName_->set_xalign(0);
    fileName_->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    setKey(*fileName_, "import_file_name");
    fileRow->pack_start(*fileName_, Gtk::PACK_EXPAND_WIDGET);
    pick_->pack_start(*fileRow, Gtk::PACK_SHRINK);
    passphrase_ = Gtk::make_managed<PassphraseField>("Backup passphrase", "", "import_passphrase", [this](bool obscured) {
      state_->obscured = obscured;
    });
    passphrase_->field().changed().connect([this]() { state_->passphrase = passphrase_->field().text(); });
    passphrase_->field().activated().connect([this]() { state_->inspect(); });
    pick_->pack_start(*passphrase_, Gtk::PACK_SHRINK);
    pick_->pack_start(*note("Nothing is written until you have seen what is inside and confirmed."), Gtk::PACK_SHRINK);
    // The phases scroll; the title and the buttons stay in view.
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->pack_start(*pick_, Gtk::PACK_SHRINK);
    confirm_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->pack_start(*confirm_, Gtk::PACK_SHRINK);
    tail_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    body->pack_start(*tail_, Gtk::PACK_SHRINK);
    if (onboarding_) {
      // The setup page scrolls the phases itself.
      pack_start(*body, Gtk::PACK_SHRINK);
      buildPageControls();
      listenForDrops();
      refresh();
      return;
    }
    pack_start(*body, Gtk::PACK_SHRINK);

    // The dialog keeps them below its scrolling part.
    auto actions = quarnDialogActions("Continue", [this]() { state_->inspect(); },
                                      {.onCancel = [this]() { cancelIfIdle(); }});
    cancel_ = actions.cancel;
    continue_ = actions.confirm;
    restore_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Restore", .onPressed = [this]() { state_->apply(); }, .variant = QuarnButtonVariant::danger});
    setKey(*cancel_, "import_cancel");
    setKey(*continue_, "import_continue");
    setKey(*restore_, "import_restore");
    // Which of the two shows is the phase's choice, not the dialog's.
    continue_->set_no_show_all(true);
    restore_->set_no_show_all(true);
    set_size_request(420, -1);
    listenForDrops();
    refresh();
  }

  ~ImportBackupDialog() override {
    drops_.disconnect();
    state_.reset();
  }

  void focusPassphrase() { passphrase_->field().grabFocusField(); }
  std::vector<Gtk::Widget*> actions() const { return {cancel_, continue_, restore_}; }
  // Cancel and Escape: a restore being opened or written is not left.
  void cancelIfIdle() {
    if (!state_->busy()) closePopup(*this);
  }

  // The first-run setup look: this content under the setup heading, the
  // main button and "Set up as a new user" at the foot.
  Gtk::Widget* page() {
    headingSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 18);
    column->pack_start(*headingSlot_, Gtk::PACK_SHRINK);
    column->pack_start(*this, Gtk::PACK_SHRINK);
    auto* foot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    foot->pack_start(*mainButtonSlot_, Gtk::PACK_SHRINK);
    foot->pack_start(*newUser_, Gtk::PACK_SHRINK);
    page_ = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
        .heading = column, .children = {foot}, .stage = 0, .onBack = [this]() { leave(); }});
    setKey(*page_, "import_backup_page");
    // As a pushed page, back leaves it, never while busy.
    page_->signal_map().connect([this]() {
      if (Navigator* nav = Navigator::maybeOf(*page_)) nav->setBackGuard(*page_, [this]() { return !state_->busy(); });
    });
    refreshPage();
    return page_;
  }

private:
  void listenForDrops() {
    if (auto target = platform::find<engine::FileDropTarget>()) {
      drops_ = target->listen([this](const engine::FileDropEvent& e) {
        if (e.kind == engine::FileDropEvent::Kind::dropped && droppedOnMe(e)) state_->takeDropped(e.paths);
      });
    }
  }

  // The drop landed on this dialog (or setup page) while it is the topmost
  // route; the state then takes it only in the pick phase.
  bool droppedOnMe(const engine::FileDropEvent& e) {
    Gtk::Widget* area = page_ ? static_cast<Gtk::Widget*>(page_) : this;
    Navigator* nav = Navigator::maybeOf(*area);
    Gtk::Widget* top = area->get_toplevel();
    int x = 0, y = 0;
    if (!nav || !nav->isCurrent(*area) || !top || !area->get_mapped() ||
        !top->translate_coordinates(*area, static_cast<int>(e.x), static_cast<int>(e.y), x, y)) {
      return false;
    }
    return x >= 0 && y >= 0 && x < area->get_allocated_width() && y < area->get_allocated_height();
  }

  void close(std::any result) {
    if (onboarding_) {
      if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this, std::move(result));
      return;
    }
    closePopup(*this, std::move(result));
  }

  // Back, "Set up as a new user": refused while busy.
  void leave() {
    if (!state_->busy()) close({});
  }

  // Made once and shown by phase: a press on one must not meet a button
  // made again under it as the phase's busy flag comes and goes.
  void buildPageControls() {
    mainButtonSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    review_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Review backup", .variant = QuarnButtonVariant::primary, .expand = true});
    setKey(*review_, "import_review_backup");
    confirmRestore_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Confirm restore", .variant = QuarnButtonVariant::danger, .expand = true});
    setKey(*confirmRestore_, "import_confirm_restore");
    for (QuarnButton* b : {review_, confirmRestore_}) {
      b->set_no_show_all(true);
      mainButtonSlot_->pack_start(*b, Gtk::PACK_SHRINK);
    }
    newUser_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Set up as a new user", .variant = QuarnButtonVariant::ghost, .expand = true});
    setKey(*newUser_, "import_new_user");
  }

  void refreshPage() {
    if (!page_) return;
    const bool busy = state_->busy();
    const bool confirming = state_->inspection().has_value();
    page_->setBusy(busy);
    if (confirming != pageConfirming_ || headingSlot_->get_children().empty()) {
      pageConfirming_ = confirming;
      for (Gtk::Widget* child : headingSlot_->get_children()) delete child;
      auto* heading = confirming
                          ? Gtk::make_managed<OnboardingHeading>("Review before restoring", "Is this the\nright backup?",
                                                                 "Review the identity and data you’re bringing to "
                                                                 "this device.")
                          : Gtk::make_managed<OnboardingHeading>("Restore your identity", "Bring your\nbackup with you.",
                                                                 "Choose your saved Quarn backup, then enter its "
                                                                 "passphrase to review what’s inside.");
      headingSlot_->pack_start(*heading, Gtk::PACK_SHRINK);
      headingSlot_->show_all();
    }
    review_->set_visible(!confirming);
    confirmRestore_->set_visible(confirming);
    review_->setOnPressed([this]() { state_->inspect(); });
    confirmRestore_->setOnPressed([this]() { state_->apply(); });
    for (QuarnButton* b : {review_, confirmRestore_}) b->setBusy(busy);
    newUser_->setOnPressed(busy ? std::function<void()>() : [this]() { leave(); });
  }

  void refresh() {
    const bool busy = state_->busy();
    const bool confirming = state_->inspection().has_value();
    if (title_) title_->set_text(confirming ? "Confirm restore" : "Restore from backup");
    choose_->setOnPressed(busy ? std::function<void()>() : [this]() { state_->pickFile(); });
    fileName_->set_text(state_->fileName().value_or("No file selected"));
    passphrase_->setBusy(busy);
    pick_->set_visible(!confirming);
    confirm_->set_visible(confirming);
    if (confirming) buildConfirm();

    for (Gtk::Widget* child : tail_->get_children()) delete child;
    if (busy) tail_->pack_start(*busyNote(confirming ? "Restoring…" : "Opening the backup…"), Gtk::PACK_SHRINK);
    if (auto* line = errorLine(state_->error())) tail_->pack_start(*line, Gtk::PACK_SHRINK);
    tail_->show_all();
    if (!tail_->get_children().empty()) scrollIntoView(*tail_);

    if (onboarding_) {
      refreshPage();
      return;
    }
    cancel_->setOnPressed(busy ? std::function<void()>() : [this]() { closePopup(*this); });
    continue_->set_visible(!confirming);
    restore_->set_visible(confirming);
    continue_->setLabel(busy ? "Opening…" : "Continue");
    continue_->setOnPressed(busy ? std::function<void()>() : [this]() { state_->inspect(); });
    restore_->setLabel(busy ? "Restoring…" : "Restore");
    restore_->setOnPressed(busy ? std::function<void()>() : [this]() { state_->apply(); });
  }

  void buildConfirm() {
    for (Gtk::Widget* child : confirm_->get_children()) delete child;
    const BackupInspection& in = *state_->inspection();
    const bool busy = state_->busy();
    auto* name = Gtk::make_managed<KitLabel>(in.displayName.empty() ? "Unnamed profile" : in.displayName,
                                             sansStyle(15, 700), &QuarnTokens::ink);
    name->set_xalign(0);
    setKey(*name, "import_display_name");
    confirm_->pack_start(*name, Gtk::PACK_SHRINK);
    auto* hash = Gtk::make_managed<KitLabel>(in.identityHash, monoStyle(11), &QuarnTokens::inkMuted);
    hash->set_xalign(0);
    hash->set_selectable(true);
    hash->set_line_wrap(true);
    confirm_->pack_start(*hash, Gtk::PACK_SHRINK);
    if (auto created = formatBackupCreatedAt(in.createdAt)) confirm_->pack_start(*note("Created " + *created));
    confirm_->pack_start(*note(state_->contentsNote()), Gtk::PACK_SHRINK);
    if (state_->showRatchetNote())
      confirm_->pack_start(*note("This backup has no destination ratchet keys. Some messages still waiting on a "
                                 "relay may not open after restore."),
                           Gtk::PACK_SHRINK);
    if (state_->showBlockStateNote())
      confirm_->pack_start(*note("This older backup has no saved block choices. Blocks already on this device will "
                                 "be kept; review your blocked peers after restore."),
                           Gtk::PACK_SHRINK);
    using Line = ImportBackupDialogState::IdentityLine;
    switch (state_->identityLine()) {
    case Line::originalIdentity:
      confirm_->pack_start(*note("Choose a backup of this device’s original identity. The saved identity file is "
                                 "archived before replacement. Messages, contacts and trust settings are retained. "
                                 "Fully close and reopen Quarn afterwards."),
                           Gtk::PACK_SHRINK);
      break;
    case Line::sameIdentity:
      confirm_->pack_start(
          *warningBox("check_circle", BackupBoxTone::accent, "This is the same identity this device already uses."),
          Gtk::PACK_SHRINK);
      break;
    case Line::differentIdentity:
      confirm_->pack_start(*warningBox("warning", BackupBoxTone::danger,
                                       "This is a DIFFERENT identity. Restoring replaces the one this device uses now, "
                                       "and it cannot be recovered afterwards."),
                           Gtk::PACK_SHRINK);
      break;
    case Line::none: break;
    }
    if (state_->showRestoreMessagesRow()) {
      confirm_->pack_start(*toggleRow("Restore message history",
                                      "Replaces the chats and attachments on this device with the ones in the backup.",
                                      state_->restoreMessages, busy, "import_restore_messages",
                                      [this](bool v) {
                                        state_->restoreMessages = v;
                                        refresh();
                                      }),
                           Gtk::PACK_SHRINK);
      if (state_->restoreMessages)
        confirm_->pack_start(
            *warningBox("groups", BackupBoxTone::warning,
                        "Your CONTACTS, TRUSTED SENDERS and ORGANIZATIONS are replaced too — they live inside the "
                        "message database being restored, so this device's current roster and trust grants are "
                        "overwritten by the backup's."),
            Gtk::PACK_SHRINK);
    }
    if (state_->showClearContactsRow())
      confirm_->pack_start(*toggleRow("Clear contacts & trust",
                                      "Removes this device's contact roster, trusted senders and organizations. They "
                                      "belong to the identity being replaced.",
                                      state_->clearContacts, busy, "import_clear_contacts",
                                      [this](bool v) {
                                        state_->clearContacts = v;
                                        refresh();
                                      }),
                           Gtk::PACK_SHRINK);
    Gtk::Widget* restart = note(state_->restartNote());
    setKey(*restart, "import_restart_note");
    confirm_->pack_start(*restart, Gtk::PACK_SHRINK);
    if (state_->wipePending()) {
      confirm_->pack_start(
          *warningBox("restart_alt", BackupBoxTone::danger,
                      "A full device reset is staged for the next launch, so nothing was written. The reset runs "
                      "BEFORE a restore does — it would erase this backup along with everything else. Cancel the "
                      "pending reset and the restore can go ahead."),
          Gtk::PACK_SHRINK);
      auto* cancelReset = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Cancel the pending reset",
          .icon = "undo",
          .onPressed = busy ? std::function<void()>() : [this]() { state_->cancelPendingReset(); },
          .variant = QuarnButtonVariant::secondary,
          .size = QuarnButtonSize::small});
      cancelReset->set_halign(Gtk::ALIGN_START);
      setKey(*cancelReset, "import-cancel-pending-reset");
      confirm_->pack_start(*cancelReset, Gtk::PACK_SHRINK);
    }
    if (state_->notice()) {
      auto* notice = Gtk::make_managed<KitLabel>(*state_->notice(), sansStyle(12.5), &QuarnTokens::accent);
      notice->set_xalign(0);
      notice->set_line_wrap(true);
      setKey(*notice, "import_notice");
      confirm_->pack_start(*notice, Gtk::PACK_SHRINK);
    }
    confirm_->show_all();
  }

  std::unique_ptr<ImportBackupDialogState> state_;
  engine::Connection drops_;
  bool onboarding_ = false;
  OnboardingPage* page_ = nullptr;
  Gtk::Box* headingSlot_ = nullptr;
  Gtk::Box* mainButtonSlot_ = nullptr;
  QuarnButton* review_ = nullptr;
  QuarnButton* confirmRestore_ = nullptr;
  QuarnButton* newUser_ = nullptr;
  bool pageConfirming_ = false;
  Gtk::Label* title_ = nullptr;
  Gtk::Box* pick_ = nullptr;
  Gtk::Box* confirm_ = nullptr;
  Gtk::Box* tail_ = nullptr;
  QuarnButton* choose_ = nullptr;
  KitLabel* fileName_ = nullptr;
  PassphraseField* passphrase_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  QuarnButton* continue_ = nullptr;
  QuarnButton* restore_ = nullptr;
};

} // namespace

Task<std::optional<ImportBackupResult>> showImportBackupDialog(Gtk::Widget& context, ImportBackupOptions options) {
  if (options.onboarding) {
    auto* content = Gtk::make_managed<ImportBackupDialog>(std::move(options));
    auto pushing = Navigator::of(context).push<ImportBackupResult>(content->page());
    content->focusPassphrase();
    co_return co_await std::move(pushing);
  }
  auto* content = Gtk::make_managed<ImportBackupDialog>(std::move(options));
  Gtk::Widget* dialog = alertDialog({.content = content, .actions = content->actions()});
  auto opening = showQuarnDialog<ImportBackupResult>(
      context, dialog,
      {.barrierDismissible = false, .key = "import_backup_dialog", .onEscape = [content]() { content->cancelIfIdle(); }});
  content->focusPassphrase();
  co_return co_await std::move(opening);
}

Task<std::optional<std::string>> applyRestoredDatabaseKey(ImportBackupResult result) {
  if (!result.masterKeyB64 || result.masterKeyB64->empty()) co_return std::nullopt;
  if (!backendReadsInjectedKey()) co_return std::nullopt;
  std::string failure;
  try {
    if (!result.transactionId) throw std::runtime_error("The restore transaction is missing");
    auto installing = installRestoredDatabaseKey(*result.masterKeyB64, *result.transactionId);
    co_await std::move(installing);
    co_return std::nullopt;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return "The restore is staged, but secure storage could not confirm its pending key (" + failure +
      "). Your previous key is retained. Retry or cancel the restore before reopening Quarn.";
}

} // namespace quarn
