/*
 * Runs the export and import dialogs as small state machines around one busy_ flag each. A button
 * method checks its input, sets busy_, copies what it needs into a payload and spawns a static
 * coroutine, which sends the request and writes the outcome back. An import moves from pick to
 * inspect to apply: the pick leaves either a staged file path or base64 text, sourceParams turns
 * that into request fields, and apply refuses to run without an inspection. A dialog can be
 * destroyed during a wait, so the coroutines check their WeakLife after every co_await before they
 * touch self.
 */
#include "lib/screens/settings/logic/identity_backup_state.hpp"

#include <exception>
#include <string_view>

#include <glib.h>
#include <glib/gstdio.h>

namespace quarn {

void deleteFileQuietly(const std::string& path) {
  if (!path.empty()) g_unlink(path.c_str());
}

// ------------------------------------------------------------------ export

ExportBackupDialogState::ExportBackupDialogState(BackupSendFn send, std::function<void()> changed,
                                                 std::function<void(ExportBackupResult)> close)
    : send_(std::move(send)), changed_(std::move(changed)), close_(std::move(close)) {}

// Killing the token makes a runExport that is still waiting see alive() as false and leave without
// touching the freed state.
ExportBackupDialogState::~ExportBackupDialogState() { life_.kill(); }

// Fills both fields, so the match check in doExport passes without retyping. An error about the
// earlier passphrase no longer applies and goes too.
void ExportBackupDialogState::fillGenerated() {
  passphrase = generateStrongPassphrase();
  confirmation = passphrase;
  obscured = false; // the user has to be able to read it to note it down
  error_.reset();
  changed_();
}

// The order of the checks picks the message: isObviouslyWeakPassphrase also rejects short text, so
// the length has to be tested first for the user to read the more exact sentence. Each refusal
// falls through to the changed_() at the end, while an accepted export has returned by then.
void ExportBackupDialogState::doExport() {
  if (busy_) return;
  // Counts the text as typed, spaces included. Eleven letters and a trailing space make 12 and
  // pass here, but the next check trims first, finds 11 and refuses.
  if (utf16Length(passphrase) < 12) {
    error_ = "Passphrase must be at least 12 characters";
  } else if (isObviouslyWeakPassphrase(passphrase)) {
    error_ = "That passphrase is too easy to guess. Use a longer mix of words, or click \"Generate strong "
             "passphrase\".";
  } else if (confirmation != passphrase) {
    error_ = "The two passphrases do not match";
  } else {
    error_.reset();
    busy_ = true;
    // The values are copied before the coroutine starts, so typing in the fields during the
    // request does not change what is sent.
    Json payload = Json::object();
    payload["passphrase"] = passphrase;
    payload["include_messages"] = includeMessages;
    changed_();
    spawn(runExport(this, life_.weak(), std::move(payload)), "export identity backup");
    return;
  }
  changed_();
}

Task<void> ExportBackupDialogState::runExport(ExportBackupDialogState* self, WeakLife life, Json payload) {
  Json reply;
  try {
    auto sending = self->send_("export_identity_backup", std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    // A failure also arrives after a wait, so it needs the same life check as a reply.
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->error_ = backupTransportMessage(e.what());
    self->changed_();
    co_return;
  }
  if (!life.alive()) co_return;
  if (json::text(reply, "event") == "identity_backup_exported") {
    // Calling a local copy matters because destroying this state would destroy close_ while it is
    // still running. busy_ stays true on this path, so doExport refuses a second request if the
    // state outlives the call.
    auto close = self->close_; // the dialog, and this state, may go with it
    close(ExportBackupResult::fromResponse(reply));
    co_return;
  }
  self->busy_ = false;
  self->error_ = backupErrorMessage(reply, "Export failed");
  self->changed_();
}

// ------------------------------------------------------------------ import

ImportBackupDialogState::ImportBackupDialogState(BackupSendFn send, ImportBackupFacilities facilities,
                                                 ImportBackupFlags flags, std::function<void()> changed,
                                                 std::function<void(ImportBackupResult)> close)
    : send_(std::move(send)), facilities_(std::move(facilities)), flags_(flags), changed_(std::move(changed)),
      close_(std::move(close)) {}

// The token dies first. A runPick still in the middle of staging then deletes its own new file,
// while discardStaged removes the one already held here.
ImportBackupDialogState::~ImportBackupDialogState() {
  life_.kill();
  discardStaged();
}

// Harmless when nothing is staged, and the member is emptied before the file goes, so a second
// call does not unlink the path again.
void ImportBackupDialogState::discardStaged() {
  if (!stagedPath_) return;
  const std::string path = std::move(*stagedPath_);
  stagedPath_.reset();
  deleteFileQuietly(path);
}

// Ends an import request. Callers write their result fields before this, because changed_() tells
// the view to read them, and they do nothing with self afterwards.
void ImportBackupDialogState::setIdle() {
  busy_ = false;
  changed_();
}

// Names the chosen backup by path when one is staged, otherwise by its base64 text. runPick keeps
// only one of the two. The empty fallback is not reached from inspect or apply, which both need a
// chosen file.
Json ImportBackupDialogState::sourceParams() const {
  Json p = Json::object();
  if (stagedPath_)
    p["path"] = *stagedPath_;
  else
    p["data_b64"] = data64_.value_or("");
  return p;
}

void ImportBackupDialogState::pickFile() {
  if (busy_) return;
  startPick(facilities_.pick);
}

// Compares the last eight characters without regard to ASCII case and returns the path unchanged:
// "/tmp/A.QUARNBK" matches. The name must be longer than the suffix, so a file called just
// ".quarnbk" is passed over.
std::optional<std::string> ImportBackupDialogState::droppedBackup(const std::vector<std::string>& paths) {
  static constexpr std::string_view kSuffix = ".quarnbk";
  for (const std::string& path : paths) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    // This test also keeps the subtraction in the next step from wrapping below zero on a short
    // path.
    if (nameLength <= kSuffix.size()) continue;
    std::string tail = path.substr(path.size() - kSuffix.size());
    for (char& c : tail) c = static_cast<char>(g_ascii_tolower(c));
    if (tail == kSuffix) return path;
  }
  return std::nullopt;
}

bool ImportBackupDialogState::takeDropped(const std::vector<std::string>& paths) {
  // A held inspection means the confirm phase. An unset open is refused here because calling an
  // empty std::function throws.
  if (busy_ || inspection_ || !facilities_.open) return false;
  std::optional<std::string> path = droppedBackup(paths);
  if (!path) return false;
  // The opener and the path are captured by value, since the coroutine may use them after the
  // caller's list is gone.
  startPick([open = facilities_.open, path = *path]() { return open(path); });
  return true;
}

// Callers have tested busy_ already. The earlier file and its inspection are left alone here,
// because the user may still cancel the picker.
void ImportBackupDialogState::startPick(BackupPicker pick) {
  busy_ = true;
  error_.reset();
  changed_();
  spawn(runPick(this, life_.weak(), std::move(pick)), "pick identity backup");
}

Task<void> ImportBackupDialogState::runPick(ImportBackupDialogState* self, WeakLife life, BackupPicker pick) {
  // Asked once, before any wait, so the size limit, the storage route and the error text all
  // follow the same answer.
  const bool own = self->facilities_.appManagesAtRestKey();
  const std::uint64_t limit = own ? kBackupStagingLimit : kBackupMemoryLimit;
  std::exception_ptr failure;
  try {
    auto picking = pick();
    std::optional<PickedBackupFile> picked = co_await std::move(picking);
    if (!life.alive()) co_return;
    if (!picked) {
      self->setIdle(); // a file chosen before stays chosen
      co_return;
    }
    // Turns away a file by its reported size before reading it. A picker that reports no size gets
    // past this, which is why readBoundedBackup is given the limit again.
    if (picked->size && *picked->size > limit) throw BackupTooLargeException(limit);
    if (!picked->source) throw std::runtime_error("The picked file gave no contents");
    // The old copy has to go on both routes: sourceParams prefers stagedPath_, so a leftover would
    // hide the new data64_.
    self->discardStaged();
    if (own) {
      auto homing = self->facilities_.homePath();
      std::string home = co_await std::move(homing);
      if (!life.alive()) co_return;
      auto staging = stageBackupStream(picked->source, std::move(home));
      std::string path = co_await std::move(staging);
      if (!life.alive()) {
        deleteFileQuietly(path); // nobody is left to delete it
        co_return;
      }
      self->stagedPath_ = std::move(path);
      self->data64_.reset();
    } else {
      auto reading = readBoundedBackup(picked->source, limit);
      ByteChunk bytes = co_await std::move(reading);
      if (!life.alive()) co_return;
      // GLib allocates the encoded text, so it is copied into the member and released with g_free.
      // Base64 turns 3 bytes into 4 characters, so 1048576 bytes become 1398104.
      gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
      self->data64_ = encoded;
      g_free(encoded);
    }
    // The inspection described the previous file. Clearing it takes the dialog back to the pick
    // phase and blocks apply until the new file has been inspected.
    self->fileName_ = picked->name;
    self->inspection_.reset();
    self->notice_.reset();
    self->wipePending_ = false;
  } catch (...) {
    // Only records the exception; handling it writes to self and so waits for the life check
    // below.
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  // A failed pick, unlike a cancelled one, leaves nothing chosen: neither source remains, so
  // inspect asks for a file again.
  if (failure) {
    self->discardStaged();
    self->data64_.reset();
    self->fileName_.reset();
    self->inspection_.reset();
    try {
      std::rethrow_exception(failure);
    } catch (const BackupTooLargeException& e) {
      std::string sentence =
          "That backup is too large to import — the limit is " + std::to_string(e.limit() / 1048576) + " MB.";
      if (!own)
        sentence += " A remote Quarn backend takes small bundles only; open this backup in a Quarn that runs its "
                    "own local backend.";
      self->error_ = std::move(sentence);
    } catch (...) {
      self->error_ = "Could not stage this backup. Check available storage and choose the file again. Large files "
                     "require a local Quarn backend.";
    }
  }
  self->setIdle();
}

void ImportBackupDialogState::inspect() {
  if (busy_) return;
  // Only an empty passphrase is refused here, without the length and strength rules of an export.
  // Whether it opens the file shows in the reply.
  if (!stagedPath_ && !data64_) {
    error_ = "Choose a backup file first";
  } else if (passphrase.empty()) {
    error_ = "Enter the backup passphrase";
  } else {
    error_.reset();
    notice_.reset();
    wipePending_ = false;
    busy_ = true;
    Json payload = sourceParams();
    payload["passphrase"] = passphrase;
    changed_();
    spawn(runInspect(this, life_.weak(), std::move(payload)), "inspect identity backup");
    return;
  }
  changed_();
}

Task<void> ImportBackupDialogState::runInspect(ImportBackupDialogState* self, WeakLife life, Json payload) {
  Json reply;
  try {
    auto sending = self->send_("inspect_identity_backup", std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    if (!life.alive()) co_return;
    self->error_ = backupTransportMessage(e.what());
    self->setIdle();
    co_return;
  }
  if (!life.alive()) co_return;
  if (json::text(reply, "event") == "identity_backup_inspected") {
    auto inspection = BackupInspection::fromResponse(reply);
    const bool recovery = self->flags_.recoveryMode;
    // Each successful inspection resets both choices. Messages are restored by default when the
    // backup has them; contacts are cleared by default only when the device holds a different
    // identity. Recovery mode turns both off.
    self->restoreMessages = !recovery && inspection.includesMessages;
    self->clearContacts = !recovery && self->flags_.deviceHasIdentity && !inspection.matchesCurrentIdentity;
    self->inspection_ = std::move(inspection);
  } else {
    self->error_ = backupErrorMessage(reply, "Could not read the backup");
  }
  self->setIdle();
}

void ImportBackupDialogState::apply() {
  if (busy_ || !inspection_) return;
  error_.reset();
  notice_.reset();
  busy_ = true;
  Json payload = sourceParams();
  payload["passphrase"] = passphrase;
  const bool recovery = flags_.recoveryMode;
  // The choices are public fields, so they are masked again here: a restoreMessages left true is
  // sent as false when the backup has no messages.
  payload["restore_messages"] = !recovery && restoreMessages && inspection_->includesMessages;
  payload["clear_contacts"] = !recovery && clearContacts;
  changed_();
  spawn(runApply(this, life_.weak(), std::move(payload)), "import identity backup");
}

Task<void> ImportBackupDialogState::runApply(ImportBackupDialogState* self, WeakLife life, Json payload) {
  Json reply;
  try {
    auto sending = self->send_("import_identity_backup", std::move(payload));
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    if (!life.alive()) co_return;
    self->error_ = std::string("Restore failed: ") + e.what();
    self->setIdle();
    co_return;
  }
  // A dialog that is gone deleted its staged copy already.
  if (!life.alive()) co_return;
  if (json::text(reply, "event") == "identity_backup_imported") {
    self->discardStaged(); // the back end has taken the backup
    auto close = self->close_;
    close(ImportBackupResult::fromResponse(reply));
    co_return;
  }
  // A pending wipe is a state of its own, not an error. The source and the inspection are kept, so
  // apply can be repeated after cancelPendingReset. The type is tested first because
  // get<std::string>() throws on other JSON types.
  const Json* code = json::find(reply, "code");
  if (code && code->is_string() && code->get<std::string>() == "wipe_pending") {
    self->error_.reset();
    self->wipePending_ = true;
  } else {
    self->error_ = backupErrorMessage(reply, "Restore failed");
  }
  self->setIdle();
}

void ImportBackupDialogState::cancelPendingReset() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  notice_.reset();
  changed_();
  spawn(runCancelReset(this, life_.weak()), "cancel pending reset");
}

// The failure text is carried out of the catch, so one life check covers both outcomes. Success
// does not retry the restore; it clears wipePending_ and leaves that to the user.
Task<void> ImportBackupDialogState::runCancelReset(ImportBackupDialogState* self, WeakLife life) {
  Json reply;
  std::optional<std::string> thrown;
  try {
    auto sending = self->send_("cancel_profile_deletion", Json::object());
    reply = co_await std::move(sending);
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!life.alive()) co_return;
  if (thrown) {
    self->error_ = "Could not cancel the pending reset: " + *thrown;
  } else if (json::text(reply, "event") == "profile_deletion_cancelled") {
    self->wipePending_ = false;
    self->notice_ = "Pending reset cancelled. Click Restore to try again.";
  } else {
    self->error_ = replyErrorText(reply).value_or("Could not cancel the pending reset");
  }
  self->setIdle();
}

// With message history, 0 attachments give "Includes message history.", 1 adds " and 1 attachment"
// and 3 add " and 3 attachments".
std::string ImportBackupDialogState::contentsNote() const {
  if (!inspection_ || !inspection_->includesMessages) return "Identity only — no message history in this backup.";
  std::string note = "Includes message history";
  const auto n = inspection_->mediaCount;
  if (n >= 1) note += " and " + std::to_string(n) + (n == 1 ? " attachment" : " attachments");
  return note + ".";
}

bool ImportBackupDialogState::showRatchetNote() const {
  return inspection_ && !flags_.recoveryMode && !inspection_->includesRatchets;
}

bool ImportBackupDialogState::showBlockStateNote() const {
  return inspection_ && !flags_.recoveryMode && !inspection_->includesBlockState;
}

// The order decides: recovery mode wins over everything, and a match is tested before
// deviceHasIdentity, or the same identity would be reported as different. The answer means
// something only once an inspection is held.
ImportBackupDialogState::IdentityLine ImportBackupDialogState::identityLine() const {
  if (flags_.recoveryMode) return IdentityLine::originalIdentity;
  if (inspection_ && inspection_->matchesCurrentIdentity) return IdentityLine::sameIdentity;
  if (flags_.deviceHasIdentity) return IdentityLine::differentIdentity;
  return IdentityLine::none;
}

bool ImportBackupDialogState::showRestoreMessagesRow() const {
  return inspection_ && !flags_.recoveryMode && inspection_->includesMessages;
}

// Shown when no messages will be restored, either because the user turned that off or because the
// backup has none, whatever restoreMessages says.
bool ImportBackupDialogState::showClearContactsRow() const {
  return inspection_ && !flags_.recoveryMode && (!restoreMessages || !inspection_->includesMessages);
}

std::string ImportBackupDialogState::restartNote() const {
  if (flags_.recoveryMode)
    return "Once the restore is written you'll need to fully close and reopen Quarn to finish — it can't restart "
           "itself on this device.";
  return "The app restarts once the restore is written.";
}

} // namespace quarn
