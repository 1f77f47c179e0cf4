/*
 * Lets a person choose which slices of a profile to erase, asks for a typed confirmation, starts
 * the deletion and reports a partial failure. The state object holds the choices, the typed text,
 * the progress and the result, while the dialog builds its widgets once and refresh() brings them
 * in line with that state. Switches and the text field write to the state and then refresh; the
 * state in turn is given callbacks to refresh the dialog and to close it with a result. The
 * opening function awaits that result and hands it to its caller.
 */
#include "lib/screens/settings/delete_profile_dialog.hpp"

#include <memory>

#include "lib/screens/settings/backup_blocks.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"

namespace quarn {
namespace {

// Deletes the box's children, which also takes them out of the box. get_children() returns a list
// of its own, so deleting while walking it does not disturb the loop.
void clear(Gtk::Box* box) {
  for (Gtk::Widget* child : box->get_children()) delete child;
}

// The widget pointers below do not own anything: the widgets are managed and belong to the
// container they are packed into. `actions_` is the exception to watch, as it is not packed here
// but handed out through actions() for the surrounding dialog to place.
class DeleteProfileDialog : public Gtk::Box {
public:
  DeleteProfileDialog(BackupSendFn send, std::function<void()> onExportFirst)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), onExportFirst_(std::move(onExportFirst)) {
    setKey(*this, "delete_profile_content");
    // Both callbacks capture `this`, and refresh() touches widgets that do not exist yet at this
    // point. It may run only once the constructor has built them all, which is why the first call
    // is the constructor's last line.
    state_ = std::make_unique<DeleteProfileDialogState>(
        std::move(send), [this]() { refresh(); },
        [this](DeleteProfileResult result) { closePopup(*this, std::move(result)); });
    title_ = backupDialogTitle("Delete profile");
    pack_start(*title_, Gtk::PACK_SHRINK);

    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    choices_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->pack_start(*choices_, Gtk::PACK_SHRINK);
    // Needs `choices_` to exist, because the helpers it calls pack straight into that box.
    buildChoices();
    report_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    // Keeps a show_all() on the dialog from revealing the empty report. refresh() lifts the flag
    // when there is a partial result to show.
    report_->set_no_show_all(true);
    body->pack_start(*report_, Gtk::PACK_SHRINK);
    confirmBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    confirmBox_->set_no_show_all(true);
    auto* label = Gtk::make_managed<KitLabel>("Type DELETE to confirm", sansStyle(13, 600), &QuarnTokens::ink);
    label->set_xalign(0);
    // show_all() skips a widget marked no-show-all together with its children, and refresh() later
    // shows only the box itself. The label and the field must therefore be made visible one by one
    // here.
    label->show();
    confirmBox_->pack_start(*label, Gtk::PACK_SHRINK);
    field_ = Gtk::make_managed<QuarnTextField>(
        QuarnTextFieldOptions{.placeholder = "DELETE", .mono = true, .key = "wipe-confirm-field"});
    field_->show_all();
    if (Gtk::Entry* entry = field_->entry()) {
      // These are hints to input methods such as on-screen keyboards and enforce nothing. typed()
      // is what turns the letters into upper case.
      entry->set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK);
    }
    field_->changed().connect([this]() { typed(); });
    field_->activated().connect([this]() { state_->doDelete(); });
    confirmBox_->pack_start(*field_, Gtk::PACK_SHRINK);
    body->pack_start(*confirmBox_, Gtk::PACK_SHRINK);
    tail_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    body->pack_start(*tail_, Gtk::PACK_SHRINK);
    pack_start(*body, Gtk::PACK_SHRINK);

    // The dialog keeps them below its scrolling part.
    actions_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions_->set_halign(Gtk::ALIGN_END);
    cancel_ = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Cancel", .variant = QuarnButtonVariant::ghost});
    setKey(*cancel_, "wipe-cancel");
    // Cancel and Delete are made without handlers. refresh() sets and removes them, depending on
    // whether a deletion is running and may be started.
    delete_ = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Delete", .variant = QuarnButtonVariant::danger});
    setKey(*delete_, "wipe-confirm-button");
    done_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Done", .onPressed = [this]() {
      state_->closeReport();
    }});
    setKey(*done_, "wipe-partial-close");
    // Hidden until refresh() switches to the report, where this button takes the place of the
    // other two.
    done_->set_no_show_all(true);
    actions_->pack_start(*cancel_, Gtk::PACK_SHRINK);
    actions_->pack_start(*delete_, Gtk::PACK_SHRINK);
    actions_->pack_start(*done_, Gtk::PACK_SHRINK);
    set_size_request(440, -1);
    refresh();
  }

  // Destroys the state while the other members are still alive. It is declared first, so by
  // default it would go last, and its callbacks could then meet members that are already gone.
  ~DeleteProfileDialog() override { state_.reset(); }

  // The Escape handler. It does nothing while a deletion runs, and nothing once a partial result
  // is on show, so that this result is not dropped; "Done" then closes through the state.
  // Otherwise it closes the dialog without a result.
  void cancelIfIdle() {
    if (!state_->busy() && !state_->partialResult()) closePopup(*this);
  }
  Gtk::Widget* actions() const { return actions_; }

private:
  // Every letter typed turns upper case where it stands.
  void typed() {
    const std::string text = field_->text();
    const std::string upper = upperCaseAscii(text);
    // Text that is already upper case is not written back. This also ends the recursion if
    // setText() emits the change signal: the nested call finds nothing left to change.
    if (upper != text) {
      Gtk::Entry* entry = field_->entry();
      // Read before the text is replaced, since replacing it can move the cursor. Restoring it
      // relies on the conversion keeping the length: "DEl" with the cursor at 3 becomes "DEL" with
      // the cursor at 3.
      const int cursor = entry ? entry->get_position() : 0;
      field_->setText(upper);
      if (entry) entry->set_position(cursor);
    }
    state_->confirmation = upper;
    refresh();
  }

  // A slice of the profile and its switch, made once; refresh() sets them.
  struct Slice {
    // `onChanged` is kept beside the switch, so showSlice() can take the handler off a locked
    // switch and put the same one back later.
    QuarnSwitch* control = nullptr;
    KitLabel* title = nullptr;
    bool emphasised = false;
    std::function<void(bool)> onChanged;
  };

  // Adds one labelled switch to the end of `choices_` and ties it to the state field that `slot`
  // names. The switch starts as off and without a handler; the real value and the handler arrive
  // with the first showSlice().
  Slice sliceRow(const std::string& key, const std::string& title, const std::string& hint,
                 bool DeleteProfileDialogState::*slot, bool emphasised = false) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    Slice slice;
    slice.emphasised = emphasised;
    slice.title = Gtk::make_managed<KitLabel>(title, emphasised ? sansStyle(15, 700) : sansStyle(13.5, 600));
    slice.title->set_xalign(0);
    slice.title->set_line_wrap(true);
    texts->pack_start(*slice.title, Gtk::PACK_SHRINK);
    texts->pack_start(*note(hint), Gtk::PACK_SHRINK);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    slice.control = Gtk::make_managed<QuarnSwitch>(false);
    slice.control->set_valign(Gtk::ALIGN_CENTER);
    slice.control->setAccessibleName(title);
    setKey(*slice.control, key);
    row->pack_start(*slice.control, Gtk::PACK_SHRINK);
    choices_->pack_start(*row, Gtk::PACK_SHRINK);
    // Writes the raw choice and then refreshes, so that warnings, the confirmation field and the
    // Delete button follow the switch at once.
    slice.onChanged = [this, slot](bool v) {
      (*state_).*slot = v;
      refresh();
    };
    return slice;
  }

  void showSlice(const Slice& slice, bool value, bool enabled) {
    slice.control->setValue(value);
    // A locked switch gets an empty handler as well as being insensitive, so no change can reach
    // the state through it.
    slice.control->setOnChanged(enabled ? slice.onChanged : std::function<void(bool)>());
    slice.control->set_sensitive(enabled);
    // A switch that cannot be moved (the slices while "Everything" is on)
    // must not look as if it could.
    slice.control->set_opacity(enabled ? 1.0 : 0.4);
    // The disabled case is tested first, so even the emphasised title turns faint while a deletion
    // is running.
    slice.title->setColor(!enabled           ? &QuarnTokens::inkFaint
                          : slice.emphasised ? &QuarnTokens::danger
                                             : &QuarnTokens::ink);
  }

  // Shown only while refresh() says so; show_all() on the dialog leaves it.
  Gtk::Widget* conditional(Gtk::Widget* widget) {
    // The order matters. show_all() must come first, while it still reaches the children; after
    // that the flag and hide() affect only the outer widget. Making that one widget visible later
    // is then enough to bring up its whole content.
    choices_->pack_start(*widget, Gtk::PACK_SHRINK);
    widget->show_all();
    widget->set_no_show_all(true);
    widget->hide();
    return widget;
  }

  // The choices are made once and kept: a switch flipped or a letter typed
  // updates them where they stand, so the keyboard stays on the switch and
  // the page stays where the person scrolled it.
  void buildChoices() {
    // Each helper packs at the end of `choices_`, so the order of the calls in this method is the
    // order on the page.
    identity_ = sliceRow("wipe-identity", "Identity on this device", "Your device keyset and vendor certificate.",
                         &DeleteProfileDialogState::identity);
    messages_ = sliceRow("wipe-messages", "Messages & attachments",
                         "Every chat, group, photo, voice note, queued send and cached location.",
                         &DeleteProfileDialogState::messages);
    contacts_ = sliceRow("wipe-contacts", "Contacts & trust", "Your roster, trusted senders and organizations.",
                         &DeleteProfileDialogState::contacts);
    choices_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
    everything_ = sliceRow("wipe-everything", "Everything (full reset)",
                           "All of the above, plus your profile, your network and interface settings, and the "
                           "key that encrypts local data. Quarn returns to first-run setup.",
                           &DeleteProfileDialogState::everything, true);
    nothingNote_ = conditional(note("Nothing selected — choose what to delete."));
    identityWarning_ = conditional(warningBox(
        "warning", BackupBoxTone::danger,
        "Your MESH ID changes. This device gets a brand new identity the next time it starts: everyone "
        "who has you as a contact will see you as a new, unknown device and will have to add and trust "
        "you again. Any messages still waiting for you on a relay are addressed to the old identity and "
        "are permanently lost — nobody can read them, including you. There is no way to undo this and "
        "no way to get the old identity back without a backup."));
    exportFirst_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Export a backup first",
                                                                    .icon = "share",
                                                                    .variant = QuarnButtonVariant::secondary,
                                                                    .size = QuarnButtonSize::small});
    exportFirst_->set_halign(Gtk::ALIGN_START);
    setKey(*exportFirst_, "wipe-export-first");
    // The return value is not needed: `exportFirst_` already holds the button under its own type,
    // which showChoices() uses to set its handler.
    conditional(exportFirst_);
    messagesWarning_ = conditional(warningBox(
        "delete_sweep", BackupBoxTone::warning,
        "Every message, group, attachment and cached location is erased from this device and the "
        "database is rebuilt so nothing can be recovered from it afterwards. Any identity backup you "
        "exported from this device is deleted too, so export somewhere off-device first if you might "
        "want it. Copies your contacts hold are unaffected."));
    contactsWarning_ = conditional(warningBox("person_remove", BackupBoxTone::warning,
                                              "Your roster, every trusted-sender grant and every organization is "
                                              "removed. Peers can still reach you, but their messages land in "
                                              "Quarantine until you trust them again."));
    everythingWarning_ = conditional(warningBox(
        "restart_alt", BackupBoxTone::danger,
        "Your messages, contacts and identity are erased right now. The remainder — your profile, "
        "network and interface settings, and the app container itself — is cleared the next time Quarn "
        "starts, so close and reopen it afterwards to finish returning to first-run setup."));
  }

  void showChoices() {
    DeleteProfileDialogState& s = *state_;
    const bool busy = s.busy();
    // With "Everything" on, the three single slices are locked but the "Everything" switch itself
    // still moves, so the choice can be taken back. While busy, all four are locked.
    const bool slicesEnabled = !s.everything && !busy;
    // Switches and warnings both ask the state what to show instead of reading the raw fields, so
    // a slice and its warning cannot disagree.
    showSlice(identity_, s.identityShown(), slicesEnabled);
    showSlice(messages_, s.messagesShown(), slicesEnabled);
    showSlice(contacts_, s.contactsShown(), slicesEnabled);
    showSlice(everything_, s.everything, !busy);
    nothingNote_->set_visible(!s.anySelected());
    identityWarning_->set_visible(s.identityShown());
    exportFirst_->set_visible(s.identityShown());
    // The button stays in view with the identity warning but does nothing while a deletion runs,
    // or when the caller passed no export function.
    exportFirst_->setOnPressed(!busy && onExportFirst_ ? onExportFirst_ : std::function<void()>());
    messagesWarning_->set_visible(s.messagesShown());
    contactsWarning_->set_visible(s.contactsShown());
    everythingWarning_->set_visible(s.everything);
  }

  // Fills `report_` for a partial result. It appends without clearing, so refresh() calls it only
  // while that box is still empty.
  void buildReport(const DeleteProfileResult& result) {
    report_->pack_start(*warningBox("error", BackupBoxTone::danger, result.failureSummary()), Gtk::PACK_SHRINK);
    report_->pack_start(*note("What survived is still on this device and still readable. Try again, and if it keeps "
                               "failing do not hand the device on — the data you meant to erase is still here."),
                         Gtk::PACK_SHRINK);
    if (result.identityDeleted()) {
      report_->pack_start(*note("Your identity WAS deleted, so this device still gets a new MESH ID at the next "
                                 "launch."),
                           Gtk::PACK_SHRINK);
    }
  }

  void refresh() {
    DeleteProfileDialogState& s = *state_;
    const bool busy = s.busy();
    // Emptied before the branch below, so a progress notice or an error from an earlier pass does
    // not stay under the report.
    clear(tail_);
    // A partial result is final for this dialog: the choices, the confirmation and both of their
    // buttons are hidden, and the normal path further down never shows `choices_` again.
    if (const auto& partial = s.partialResult()) {
      title_->set_text("Partly deleted");
      if (report_->get_children().empty()) buildReport(*partial);
      choices_->hide();
      confirmBox_->hide();
      cancel_->hide();
      delete_->hide();
      // The flag has to be cleared before show_all(), which would otherwise skip the widget. The
      // same goes for the report below.
      done_->set_no_show_all(false);
      done_->show_all();
      report_->set_no_show_all(false);
      report_->show_all();
      return;
    }
    showChoices();
    // With nothing selected there is nothing to confirm, so the field is hidden. Its text is not
    // cleared and is there again when a slice is switched on.
    if (s.anySelected()) {
      // Where the choices end: the field may stand below the fold.
      if (!confirmBox_->get_visible()) scrollIntoView(*confirmBox_);
      // Shown only after the visibility test above, so the page scrolls to the field when it first
      // appears and not on each letter typed into it.
      confirmBox_->show();
    } else {
      confirmBox_->hide();
    }
    field_->setEditable(!busy);
    if (busy) {
      tail_->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                            .tone = QuarnBannerTone::danger,
                            .icon = "hourglass_top",
                            .title = "Deleting…",
                            .body = "This can take a while for large message histories — keep Quarn open."}),
                        Gtk::PACK_SHRINK);
    }
    // errorLine() gives null when there is no line to show, and the tail then holds at most the
    // progress notice.
    if (auto* line = errorLine(s.error())) tail_->pack_start(*line, Gtk::PACK_SHRINK);
    // The tail's children are new on each pass, and new widgets start out hidden.
    tail_->show_all();
    if (!tail_->get_children().empty()) scrollIntoView(*tail_);
    cancel_->setOnPressed(busy ? std::function<void()>() : [this]() { closePopup(*this); });
    delete_->setLabel(busy ? "Deleting…" : "Delete");
    // The handler exists only while the state allows deletion, so this button cannot start one
    // earlier. As refresh() runs after each change of the text or a switch, the handler comes and
    // goes with them.
    delete_->setOnPressed(s.canDelete() ? [this]() { state_->doDelete(); } : std::function<void()>());
  }

  std::unique_ptr<DeleteProfileDialogState> state_;
  std::function<void()> onExportFirst_;
  Gtk::Label* title_ = nullptr;
  Gtk::Box* choices_ = nullptr;
  Slice identity_, messages_, contacts_, everything_;
  Gtk::Widget* nothingNote_ = nullptr;
  Gtk::Widget* identityWarning_ = nullptr;
  QuarnButton* exportFirst_ = nullptr;
  Gtk::Widget* messagesWarning_ = nullptr;
  Gtk::Widget* contactsWarning_ = nullptr;
  Gtk::Widget* everythingWarning_ = nullptr;
  Gtk::Box* report_ = nullptr;
  Gtk::Box* confirmBox_ = nullptr;
  QuarnTextField* field_ = nullptr;
  Gtk::Box* tail_ = nullptr;
  Gtk::Box* actions_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  QuarnButton* delete_ = nullptr;
  QuarnButton* done_ = nullptr;
};

} // namespace

Task<std::optional<DeleteProfileResult>> showDeleteProfileDialog(Gtk::Widget& context, BackupSendFn send,
                                                                 std::function<void()> onExportFirst) {
  // The content goes into the dialog's body and its button row is passed separately as the
  // actions. The Escape handler below keeps a plain pointer to this content, so it relies on the
  // content living as long as the dialog is open.
  auto* content = Gtk::make_managed<DeleteProfileDialog>(std::move(send), std::move(onExportFirst));
  Gtk::Widget* dialog = alertDialog({.content = content, .actions = {content->actions()}});
  auto opening = showQuarnDialog<DeleteProfileResult>(context, dialog,
                                                      {.barrierDismissible = false,
                                                       .key = "delete_profile_dialog",
                                                       .onEscape = [content]() { content->cancelIfIdle(); }});
  co_return co_await std::move(opening);
}

} // namespace quarn
