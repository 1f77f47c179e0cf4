/*
 * Builds two full-page start-up screens, one for recovering from a failed start and one for a
 * restore that is still pending. Both share a frame that listens to the store and, on idle,
 * empties its column and has the screen fill it again from the current status and its own flags.
 * Button presses start coroutines that send a request, record the outcome in busy_ and error_,
 * refresh the network status and schedule another rebuild. Widgets therefore hold no state of
 * their own: what must outlast a rebuild lives in the screen or the store.
 */
#include "lib/screens/setup/startup_screens.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/import_backup.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/max_width_box.hpp"

namespace quarn {

namespace {

// The column has no spacing of its own, so the gap above each paragraph comes from `top`.
KitLabel* paragraph(const std::string& text, TextStyle style, Paint color, const char* name, int top) {
  auto* label = Gtk::make_managed<KitLabel>(text, style, color);
  label->set_line_wrap(true);
  label->set_xalign(0);
  setKey(*label, name);
  label->set_margin_top(top);
  return label;
}

// A disabled button is one with an empty handler, so callers pass their action regardless and let
// `enabled` decide. A primary button stands 18 pixels below what precedes it, a ghost button 6.
QuarnButton* actionButton(const std::string& label, bool primary, bool enabled, bool busy, const char* name,
                          std::function<void()> onPressed) {
  auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = label,
      .onPressed = enabled ? std::move(onPressed) : std::function<void()>(),
      .variant = primary ? QuarnButtonVariant::primary : QuarnButtonVariant::ghost,
      .busy = busy});
  setKey(*button, name);
  button->set_halign(Gtk::ALIGN_START);
  button->set_margin_top(primary ? 18 : 6);
  return button;
}

// A confirmation that a press outside does not close: true only for yes.
Task<bool> confirm(Gtk::Widget& context, std::string title, std::string body, std::string no, std::string yes) {
  auto* noButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = no, .variant = QuarnButtonVariant::ghost});
  noButton->setOnPressed([noButton] { closePopup(*noButton, false); });
  auto* yesButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = yes});
  yesButton->setOnPressed([yesButton] { closePopup(*yesButton, true); });
  auto asking = showQuarnDialog<bool>(context, alertDialog({.title = title, .body = body, .actions = {noButton, yesButton}}),
                                      {.barrierDismissible = false, .key = "startup_confirm_dialog"});
  auto answer = co_await std::move(asking);
  // A dialog that closes without an answer counts as no, so nothing is sent without an explicit
  // yes.
  co_return answer.value_or(false);
}

// Takes the name and payload by value so that they live in the coroutine's frame for as long as
// the request is pending.
Task<Json> sendThrough(QuarnProvider* store, std::string name, Json payload) {
  auto sending = store->ws().sendRequest(std::move(name), std::move(payload));
  co_return co_await std::move(sending);
}

} // namespace

// ---------------------------------------------------------------- frame

StartupPageFrame::StartupPageFrame(QuarnProvider& store, const std::string& key)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, key);
  get_style_context()->add_class(css_class::page);
  column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  auto* limit = Gtk::make_managed<MaxWidthBox>(520, column_);
  limit->set_valign(Gtk::ALIGN_CENTER);
  limit->set_margin_start(24);
  limit->set_margin_end(24);
  limit->set_margin_top(32);
  limit->set_margin_bottom(32);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*limit);
  pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  // The first build is left to the derived constructors: a virtual fill() called from here would
  // not reach the derived class.
  storeSub_ = store_.addListener([this] { scheduleRebuild(); });
}

StartupPageFrame::~StartupPageFrame() { *alive_ = false; }

// Merges requests: however many store changes arrive before the loop is idle, one rebuild follows.
// Waiting for idle also lets a pressed button finish its handler before it is deleted.
void StartupPageFrame::scheduleRebuild() {
  if (queued_) return;
  queued_ = true;
  std::weak_ptr<bool> alive = alive_;
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired()) return;
    // Cleared before the rebuild, so that a change reported while the column is being filled
    // queues another one instead of being lost.
    queued_ = false;
    rebuild();
  });
}

// Deletes every widget in the column, so pointers to them must not be kept across a rebuild. New
// GTK widgets start hidden, hence show_all() at the end.
void StartupPageFrame::rebuild() {
  for (auto* child : column_->get_children()) delete child;
  fill(*column_);
  column_->show_all();
}

// ---------------------------------------------------------------- recovery

struct StartupRecoveryOps {
  // Counts as successful only when the reply passes the check and the status refresh that follows
  // does not throw; otherwise the failure text is shown. In both cases busy_ is lifted and the
  // page redrawn.
  static Task<void> retry(StartupRecoveryScreen* self, WeakLife life) {
    bool ok = false;
    try {
      auto sending = sendThrough(&self->store_, "retry_startup", Json::object());
      Json reply = co_await std::move(sending);
      if (!life.alive()) co_return;
      ok = setup::retryStartupSucceeded(reply);
      if (ok) {
        auto refreshing = self->store_.fetchNetworkStatus();
        co_await std::move(refreshing);
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!life.alive()) co_return;
    if (!ok) self->error_ = setup::kRetryFailed;
    self->busy_ = false;
    self->scheduleRebuild();
  }

  // Runs the import dialog in recovery mode, then settles the key and refreshes the status. A
  // dialog closed without a result skips all that and only lifts busy_.
  static Task<void> restore(StartupRecoveryScreen* self, WeakLife life) {
    QuarnProvider* store = &self->store_;
    // Lets the shared import dialog work here: each request it makes is translated to its recovery
    // counterpart before it is sent. The function captures the store and not the screen, so a
    // request in progress does not depend on the screen still being there.
    BackupSendFn send = [store](std::string name, Json payload) -> Task<Json> {
      auto [request, body] = setup::recoveryRequestFor(name, payload);
      return sendThrough(store, std::move(request), std::move(body));
    };
    auto opening = showImportBackupDialog(*self, {.recoveryMode = true, .deviceHasIdentity = true, .onboarding = false,
                                                  .send = std::move(send)});
    std::optional<ImportBackupResult> result = co_await std::move(opening);
    if (!life.alive()) co_return;
    if (result) {
      // Set as soon as there is a result, ahead of the key steps, so the page asks recoveryView
      // for the restart state even if handing over the key fails.
      self->restartRequired_ = true;
      // The restored history needs its key: hand it over before settling
      // the key with the back end, or the restore could stay unreadable.
      auto applying = applyRestoredDatabaseKey(*result);
      std::optional<std::string> failure = co_await std::move(applying);
      if (!life.alive()) co_return;
      // A failure here is kept for display but does not stop the sequence; the key is still
      // settled with the back end and the status fetched.
      if (failure) self->error_ = *failure;
      auto settling = store->retryRestoreKey();
      co_await std::move(settling);
      auto refreshing = store->fetchNetworkStatus();
      co_await std::move(refreshing);
      if (!life.alive()) co_return;
    }
    self->busy_ = false;
    self->scheduleRebuild();
  }

  // Asks first, then undoes the restore by one of two requests, chosen from the transaction the
  // button was drawn with.
  static Task<void> recover(StartupRecoveryScreen* self, WeakLife life, Json transaction) {
    // Only a JSON true selects the cancel request. A missing key, or the text "true", leads to the
    // rollback request.
    const bool cancel = transaction.value("can_cancel", Json()) == Json(true);
    auto asking = confirm(*self, "Recover previous profile?",
                          "Return to the identity, history, media and settings saved before this restore. You will "
                          "need to fully close and reopen Quarn afterwards.",
                          "Keep restore", "Recover previous profile");
    const bool yes = co_await std::move(asking);
    // busy_ is not set until after the answer, so declining leaves the page and any earlier error
    // as they were.
    if (!yes || !life.alive()) co_return;
    self->busy_ = true;
    self->error_.reset();
    self->scheduleRebuild();
    bool ok = false;
    try {
      auto sending = sendThrough(&self->store_, cancel ? "cancel_identity_restore" : "rollback_identity_restore",
                                 setup::transactionRequest(transaction, true));
      Json reply = co_await std::move(sending);
      ok = setup::restoreCancelSucceeded(reply);
      // The key is settled only after a confirmed reply. The life test comes first because the
      // store is reached through self.
      if (ok && life.alive()) {
        auto settling = self->store_.retryRestoreKey();
        co_await std::move(settling);
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!life.alive()) co_return;
    if (!ok) self->error_ = setup::kRecoverFailed;
    // busy_ stays set until the new status is in, so the buttons do not become active again while
    // the page still shows the old one.
    auto refreshing = self->store_.fetchNetworkStatus();
    co_await std::move(refreshing);
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->scheduleRebuild();
  }
};

// The panel builder is stored before the first rebuild() because fill() uses it.
StartupRecoveryScreen::StartupRecoveryScreen(QuarnProvider& store, NetworkRecoveryPanelBuilder networkPanel)
    : StartupPageFrame(store, "startup_recovery_screen"), networkPanel_(std::move(networkPanel)) {
  rebuild();
}

void StartupRecoveryScreen::retry() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  // Not at once: the pressed button is among what a rebuild replaces.
  scheduleRebuild();
  spawn(StartupRecoveryOps::retry(this, widgetLife(*this)), "retry startup");
}

void StartupRecoveryScreen::restore() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  // Not at once: the pressed button is among what a rebuild replaces.
  scheduleRebuild();
  spawn(StartupRecoveryOps::restore(this, widgetLife(*this)), "restore original identity");
}

// Does not set busy_ itself, unlike retry() and restore(): the coroutine does so once the user has
// confirmed.
void StartupRecoveryScreen::recoverRestore(Json transaction) {
  if (busy_) return;
  spawn(StartupRecoveryOps::recover(this, widgetLife(*this), std::move(transaction)), "recover restore");
}

// Draws the page from scratch. recoveryView turns the status, the flags and the connection state
// into what to show, and this method only lays it out. With no status yet, the view is given a
// null Json.
void StartupRecoveryScreen::fill(Gtk::Box& column) {
  const Json status = store_.networkStatus().value_or(Json());
  const auto v = setup::recoveryView(status, restartRequired_, busy_,
                                     store_.connectionState() == WsConnectionState::connected);
  column.pack_start(*paragraph(setup::kRecoveryTitle, sansStyle(22, 700, 1.2), &QuarnTokens::ink,
                               "startup_recovery_title", 0),
                    Gtk::PACK_SHRINK);
  column.pack_start(*paragraph(v.body, sansStyle(14, std::nullopt, 1.45), &QuarnTokens::ink, "startup_recovery_body", 12),
                    Gtk::PACK_SHRINK);
  column.pack_start(*paragraph(setup::kRecoveryPausedLine, sansStyle(13, std::nullopt, 1.45), &QuarnTokens::inkMuted,
                               "startup_recovery_paused", 8),
                    Gtk::PACK_SHRINK);
  // Without actions the page keeps just its texts and a possible error, with no button to press.
  if (v.actions) {
    // Both an empty builder and one that returns null are accepted; the page then goes without the
    // panel.
    if (v.networkPanel && networkPanel_) {
      if (Gtk::Widget* panel = networkPanel_(store_)) {
        panel->set_margin_top(16);
        column.pack_start(*panel, Gtk::PACK_SHRINK);
      }
    }
    column.pack_start(*actionButton(busy_ ? "Checking\u2026" : "Check again", true, v.enabled, false,
                                    "startup_recovery_retry", [this] { retry(); }),
                      Gtk::PACK_SHRINK);
    if (v.transactionButton) {
      // Copied into the handler because the view ends with this call, while the button can be
      // pressed much later.
      Json transaction = v.transaction;
      column.pack_start(*actionButton(*v.transactionButton, false, v.enabled, false, "startup_recovery_transaction",
                                      [this, transaction] { recoverRestore(transaction); }),
                        Gtk::PACK_SHRINK);
    }
    if (v.identityRestore) {
      column.pack_start(*actionButton("Restore original identity from backup", false, v.enabled, false,
                                      "startup_recovery_restore", [this] { restore(); }),
                        Gtk::PACK_SHRINK);
    }
    column.pack_start(*paragraph(setup::kRecoverySupportLine, sansStyle(12, std::nullopt, 1.45), &QuarnTokens::inkFaint,
                                 "startup_recovery_support", 16),
                      Gtk::PACK_SHRINK);
  }
  // Kept in the screen rather than in a label, so the message survives rebuilds caused by store
  // changes until the next attempt clears it.
  if (error_) {
    column.pack_start(*paragraph(*error_, sansStyle(13), &QuarnTokens::danger, "startup_recovery_error", 14),
                      Gtk::PACK_SHRINK);
  }
}

// ---------------------------------------------------------------- restore pending

struct RestorePendingOps {
  // Asks for confirmation, sends the cancel request and then brings the key and the status up to
  // date before the page becomes active again.
  static Task<void> cancel(RestorePendingScreen* self, WeakLife life) {
    // The transaction as the status map holds it at the moment of the press.
    Json transaction;
    // Copied before the dialog opens, so a status update during the question does not change which
    // transaction is sent. It stays null when there is no status or the entry is not an object.
    if (const auto& status = self->store_.networkStatus(); status && status->is_object()) {
      auto it = status->find("restore_transaction");
      if (it != status->end() && it->is_object()) transaction = *it;
    }
    auto asking = confirm(*self, "Cancel the pending restore?",
                          "Your current identity and history will be kept. Fully close and reopen Quarn afterwards "
                          "to resume messaging.",
                          "Keep restore", "Cancel restore");
    const bool yes = co_await std::move(asking);
    if (!yes || !life.alive()) co_return;
    self->busy_ = true;
    self->error_.reset();
    self->scheduleRebuild();
    bool ok = false;
    try {
      auto sending = sendThrough(&self->store_, "cancel_identity_restore", setup::transactionRequest(transaction, false));
      Json reply = co_await std::move(sending);
      ok = setup::restoreCancelSucceeded(reply);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!life.alive()) co_return;
    // cancelledHere_ is set before the waits that follow, so a rebuild triggered meanwhile by the
    // store already shows the cancelled state. The key is settled only on success, whereas the
    // status is fetched after a failure too, since it may have changed anyway.
    if (ok) {
      self->cancelledHere_ = true;
      auto settling = self->store_.retryRestoreKey();
      co_await std::move(settling);
      if (!life.alive()) co_return;
    } else {
      self->error_ = setup::kCancelNotConfirmed;
    }
    auto refreshing = self->store_.fetchNetworkStatus();
    co_await std::move(refreshing);
    if (!life.alive()) co_return;
    self->busy_ = false;
    self->scheduleRebuild();
  }
};

RestorePendingScreen::RestorePendingScreen(QuarnProvider& store) : StartupPageFrame(store, "restore_pending_screen") {
  rebuild();
}

// The guard covers a cancel already being sent. busy_ itself is set in the coroutine after the
// confirmation, so "Keep restore" changes nothing.
void RestorePendingScreen::cancel() {
  if (busy_) return;
  spawn(RestorePendingOps::cancel(this, widgetLife(*this)), "cancel restore");
}

// Besides the status, the view takes the store's two restore errors and cancelledHere_, so the
// page can change after a cancel made here.
void RestorePendingScreen::fill(Gtk::Box& column) {
  const Json status = store_.networkStatus().value_or(Json());
  const auto v = setup::restorePendingView(status, store_.restoreKeyError(), store_.restoreStatusError(), cancelledHere_,
                                           busy_, store_.connectionState() == WsConnectionState::connected);
  column.pack_start(*paragraph(v.headline, sansStyle(22, 700, 1.2), &QuarnTokens::ink, "restore_pending_title", 0),
                    Gtk::PACK_SHRINK);
  column.pack_start(*paragraph(v.body, sansStyle(14, std::nullopt, 1.45), &QuarnTokens::ink, "restore_pending_body", 12),
                    Gtk::PACK_SHRINK);
  // retryLabel is read without a test of its own, so restorePendingView must set it whenever it
  // sets errorLine.
  if (v.errorLine) {
    column.pack_start(*paragraph(*v.errorLine, sansStyle(13), &QuarnTokens::warn, "restore_pending_store_error", 14),
                      Gtk::PACK_SHRINK);
    // This retry goes straight to the store and captures only that, leaving busy_ and error_
    // alone. Its outcome reaches the page through the store's notification and the rebuild that
    // follows.
    QuarnProvider* store = &store_;
    column.pack_start(*actionButton(*v.retryLabel, false, v.enabled, false, "restore_pending_retry",
                                    [store] { spawn(store->retryRestoreKey(), "retry restore key"); }),
                      Gtk::PACK_SHRINK);
  }
  if (v.cancelButton) {
    column.pack_start(*actionButton("Cancel restore", false, v.enabled, false, "restore_pending_cancel",
                                    [this] { cancel(); }),
                      Gtk::PACK_SHRINK);
  }
  // This is the error of the screen's own cancel request, in the danger colour. It can appear
  // together with the store's error above, which uses the warning colour.
  if (error_) {
    column.pack_start(*paragraph(*error_, sansStyle(13), &QuarnTokens::danger, "restore_pending_error", 14),
                      Gtk::PACK_SHRINK);
  }
}

} // namespace quarn
