/*
 * Builds the dialogs as plain widget trees, opens them with openDialog or openSheet, and turns the
 * answer into a typed result. Buttons and rows answer by passing a value to closePopup; it arrives
 * as a std::any in the Completer, which a small coroutine awaits and reads with routeValue. The
 * flows differ in when the store is called: renaming saves after its dialog has closed, adding a
 * contact calls the store while the dialog is still open so that it can show a refusal, and the
 * confirmation and the block picker leave the action to their caller.
 */
#include "lib/screens/people/people_dialogs.hpp"

#include <memory>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/people_widgets.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/screens/people/logic/identity_link.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keep_in_view.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// The optional is passed on as it is, so a caller can tell Cancel (false) from a dialog closed
// without an answer (empty).
Task<std::optional<bool>> boolOf(Completer<std::any> shown) {
  std::any value = co_await shown;
  co_return routeValue<bool>(value);
}

// ---------------------------------------------------------------- rename

struct RenameDialog {
  Gtk::Widget* content = nullptr;
  // Shared by the field's change handler and renameFlow, so the typed name can still be read once
  // the dialog and its field are gone.
  std::shared_ptr<std::string> text;
};

// The field starts with the local name, or empty when the peer has none; displayName appears only
// as the placeholder and in the hint. Nothing is saved here: the dialog only answers true or
// false.
RenameDialog renameDialog(const Peer& peer) {
  RenameDialog d{nullptr, std::make_shared<std::string>(peer.localName.value_or(""))};
  auto* field = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .placeholder = peer.displayName, .maxLength = static_cast<int>(people::kLocalNameMax), .key = "rename-peer-field"});
  field->setText(*d.text);
  auto text = d.text;
  // The string already holds the starting name, so saving without typing sends that same name to
  // the store.
  field->changed().connect([field, text] { *text = field->text(); });
  field->activated().connect([field] { closePopup(*field, true); });
  auto* hint = Gtk::make_managed<QuarnHint>(people::renameHint(peer.displayName));
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  // Caps the natural width, so a long name in the hint wraps instead of widening the dialog.
  hint->set_max_width_chars(48);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->pack_start(*field, Gtk::PACK_SHRINK);
  column->pack_start(*hint, Gtk::PACK_SHRINK);
  // No confirm callback is given here: the handler needs the button itself to find the popup to
  // close, and the button exists only after this call.
  QuarnDialogActions actions = quarnDialogActions("Save", nullptr);
  QuarnButton* save = actions.confirm;
  QuarnButton* cancel = actions.cancel;
  save->setOnPressed([save] { closePopup(*save, true); });
  cancel->setOnPressed([cancel] { closePopup(*cancel, false); });
  d.content = alertDialog({.title = "Rename contact", .content = column, .actions = actions});
  setKey(*d.content, "rename-peer-dialog");
  field->signal_map().connect([field] { field->grabFocusField(); });
  return d;
}

// Text and peer are held by value because the coroutine outlives the call that started it. The
// context is a bare pointer watched by `life`; the store has no such watch and must outlive the
// flow.
Task<bool> renameFlow(Completer<std::any> shown, std::shared_ptr<std::string> text, QuarnProvider* store, Peer peer,
                      Gtk::Widget* context, WeakLife life) {
  std::any value = co_await shown;
  // Typing "  Base camp " stores "Base camp". A name of spaces only becomes empty and is still
  // sent to the store when Save was pressed; it does not count as a cancel.
  const std::string name = trimWhiteSpace(*text);
  // Cancel and dismissal both end here, before the store is touched.
  if (!routeValue<bool>(value).value_or(false)) co_return false;
  auto storing = store->setPeerLocalName(peer.destinationHash, name);
  const bool stored = co_await std::move(storing);
  // The screen may have closed during the save. Only the snack bar needs it, so the result is
  // returned either way.
  if (life.alive()) {
    showSnackBar(*context, {.text = people::renameOutcome(stored, name, peer.displayName), .durationMs = 3000});
  }
  co_return stored;
}

// ---------------------------------------------------------------- block duration

Gtk::Widget* blockPicker(const std::string& title) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*column, "block-duration-picker");
  column->set_margin_bottom(8);
  column->pack_start(*sheetGrab(), Gtk::PACK_SHRINK);
  auto* heading = Gtk::make_managed<KitLabel>(title, sansStyle(14, 600), &QuarnTokens::ink);
  heading->set_xalign(0);
  heading->set_line_wrap(true);
  heading->set_margin_start(20);
  heading->set_margin_end(20);
  heading->set_margin_top(14);
  heading->set_margin_bottom(6);
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  // Each row answers with its choice's key, which durationOf turns back into a duration; a key
  // added to blockChoices must therefore be known to blockDurationOf too.
  for (const people::BlockChoice& choice : people::blockChoices()) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
    row->pack_start(*Gtk::make_managed<KitIcon>(choice.icon, 18, &QuarnTokens::danger), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<KitLabel>(choice.label, sansStyle(13.5), &QuarnTokens::ink);
    label->set_xalign(0);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    auto* frame = Gtk::make_managed<KitFrame>(nullptr, Insets{20, 14, 20, 14});
    frame->setContent(row);
    setKey(*frame, "block-duration-" + choice.key);
    // Copied because the tap handler runs long after the loop's reference has ended.
    const std::string key = choice.key;
    frame->setOnTap([frame, key] { closePopup(*frame, key); });
    column->pack_start(*frame, Gtk::PACK_SHRINK);
  }
  return column;
}

// A dismissed sheet reaches blockDurationOf as an empty optional, so that function decides what no
// choice means.
Task<people::BlockDuration> durationOf(Completer<std::any> shown) {
  std::any value = co_await shown;
  co_return people::blockDurationOf(routeValue<std::string>(value));
}

// ---------------------------------------------------------------- add contact

class AddContactView : public Gtk::Box {
public:
  AddContactView(QuarnProvider& store, const std::optional<std::string>& prefill);
  // The buttons are made by the constructor but placed by alertDialog, outside this view, while
  // their handlers still act on it.
  std::vector<Gtk::Widget*> actions() const { return {cancel_, primary_}; }

private:
  void onEdited();
  void submit();
  void paste();
  void refresh();
  // Static, with the view as a bare pointer beside its WeakLife: the view can be destroyed while
  // the store works, so after the await `life` is checked before `self` is used.
  static Task<void> run(AddContactView* self, WeakLife life, people::AddContactState::Submit submit, std::string name);

  QuarnProvider& store_;
  // Holds the step, the error and the busy flag. The widgets only mirror it, so a change to it
  // shows once refresh() has run.
  people::AddContactState state_;
  QuarnTextField* hash_ = nullptr;
  QuarnTextField* name_ = nullptr;
  KitFrame* pasteButton_ = nullptr;
  QuarnCallout* confirmNote_ = nullptr;
  QuarnButton* primary_ = nullptr;
  QuarnButton* cancel_ = nullptr;
  bool quiet_ = false;    // the dialog itself is changing the field
  bool focusing_ = false; // GTK selects the text when the field takes focus
};

Gtk::Widget* hintLabel(const std::string& text) {
  auto* hint = Gtk::make_managed<QuarnHint>(text);
  hint->set_line_wrap(true);
  hint->set_xalign(0);
  hint->set_max_width_chars(46);
  return hint;
}

AddContactView::AddContactView(QuarnProvider& store, const std::optional<std::string>& prefill)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), store_(store) {
  setKey(*this, "add-contact-dialog");
  set_size_request(380, -1);
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  title->pack_start(*Gtk::make_managed<KitIcon>("person_add", 22, &QuarnTokens::accent), Gtk::PACK_SHRINK);
  auto* heading = Gtk::make_managed<KitLabel>("Add contact", sansStyle(17, 700), &QuarnTokens::ink);
  heading->set_xalign(0);
  title->pack_start(*heading, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*title, Gtk::PACK_SHRINK);

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  hash_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Identity hash or LXMF address",
                                                                  .placeholder = "Paste their ID, address, link or message",
                                                                  .mono = true,
                                                                  .key = "add-contact-hash"});
  if (Gtk::Entry* entry = hash_->entry()) {
    entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    entry->set_text(prefill.value_or(""));
    // Listening starts after the prefill, so the prefill is kept as given.
    entry->signal_changed().connect([this] { onEdited(); });
    // Moving the cursor or the selection counts as an edit too, not only typing.
    entry->property_cursor_position().signal_changed().connect([this] { onEdited(); });
    entry->property_selection_bound().signal_changed().connect([this] { onEdited(); });
    // Sets the flag before GTK selects the text. Without it, merely focusing the field would run
    // onEdited and could rewrite a prefill nobody had touched. Returning false lets the entry
    // handle the focus as usual.
    entry->signal_focus_in_event().connect(
        [this](GdkEventFocus*) {
          focusing_ = true;
          // Cleared at the next idle, when the selection made by focusing has passed; the dialog
          // may be closed by then, hence the check.
          Glib::signal_idle().connect_once([life = widgetLife(*this), this] {
            if (life.alive()) focusing_ = false;
          });
          return false;
        },
        false);
  }
  // Enter goes through enterSubmits() first, whereas the primary button calls submit() directly.
  hash_->activated().connect([this] {
    if (state_.enterSubmits()) submit();
  });
  pasteButton_ = makeIconButton("content_paste", 18, &QuarnTokens::inkMuted, [this] { paste(); }, 40, 10);
  setKey(*pasteButton_, "add-contact-paste");
  pasteButton_->set_valign(Gtk::ALIGN_END);
  setQuarnTooltip(*pasteButton_, "Paste");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  line->pack_start(*hash_, Gtk::PACK_EXPAND_WIDGET);
  line->pack_start(*pasteButton_, Gtk::PACK_SHRINK);
  body->pack_start(*line, Gtk::PACK_SHRINK);
  confirmNote_ = Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
      .tone = QuarnBannerTone::accent,
      .icon = "contact_page",
      .body = "That looks like a mesh address. Add them by address instead? This approves messages from that "
              "address."});
  setKey(*confirmNote_, "add-contact-confirm-note");
  // Keeps a show_all on the dialog from revealing the note; refresh() shows it in the confirmation
  // step only.
  confirmNote_->set_no_show_all(true);
  body->pack_start(*confirmNote_, Gtk::PACK_SHRINK);
  body->pack_start(*hintLabel("Paste the whole message they sent — the ID is picked out for you. They find it under "
                              "Settings › Security › Identity keys. An LXMF address must already be known from an "
                              "announce or a saved peer."),
                   Gtk::PACK_SHRINK);
  name_ = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Name (optional)", .placeholder = "e.g. Base camp", .key = "add-contact-name"});
  name_->activated().connect([this] {
    if (state_.enterSubmits()) submit();
  });
  body->pack_start(*name_, Gtk::PACK_SHRINK);
  body->pack_start(*hintLabel("A nickname, kept on this device only. It is never sent, and it stays even after they "
                              "announce a name of their own."),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
                       .tone = QuarnBannerTone::accent,
                       .icon = "verified_user",
                       .body = "Adding someone approves them: their messages arrive directly instead of waiting in "
                               "Quarantine, offline or not. Only add a hash you got from the person themselves — "
                               "they need to add you too, or share your trusted network, to approve yours. A first "
                               "send may wait until their public identity can be found."}),
                   Gtk::PACK_SHRINK);
  pack_start(*body, Gtk::PACK_SHRINK);

  // The dialog keeps them below its scrolling part.
  QuarnDialogActions actions = quarnDialogActions("Add contact", [this] { submit(); });
  primary_ = actions.confirm;
  setKey(*primary_, "add-contact-submit");
  cancel_ = actions.cancel;
  // Closes without a value, which addedOf reads as false.
  cancel_->setOnPressed([this] { closePopup(*this); });
  hash_->signal_map().connect([this] { hash_->grabFocusField(); });
}

void AddContactView::onEdited() {
  if (quiet_ || focusing_) return;
  // Read before edited(), which may clear both; afterwards there would be no telling that the
  // widgets still show them.
  const bool hadState = state_.error() || state_.step() == people::AddContactState::Step::confirmation;
  state_.edited();
  // Text in which a hash is found is replaced by that hash alone. Setting the text and the cursor
  // fires the signals that call onEdited, so quiet_ stops it from entering itself again.
  if (auto hash = people::normalisePaste(hash_->text())) {
    quiet_ = true;
    hash_->entry()->set_text(*hash);
    hash_->entry()->set_position(-1);
    quiet_ = false;
  }
  // Ordinary typing, with no error or confirmation on display, leaves the widgets alone.
  if (hadState) refresh();
}

void AddContactView::refresh() {
  // The field shows the refusal under itself and in its outline.
  hash_->setError(state_.error().value_or(""));
  const bool confirming = state_.step() == people::AddContactState::Step::confirmation;
  // Scrolls only when the note goes from hidden to shown, so later refreshes in the same step do
  // not move the view.
  if (confirming && !confirmNote_->get_visible()) scrollIntoView(*confirmNote_);
  confirmNote_->set_visible(confirming);
  primary_->setLabel(state_.primaryLabel());
  primary_->setBusy(state_.busy());
  // While the store works the inputs are locked, so the fields keep showing what was submitted.
  hash_->setEditable(!state_.busy());
  name_->setEditable(!state_.busy());
  pasteButton_->set_sensitive(!state_.busy());
  cancel_->set_sensitive(!state_.busy());
}

// Refreshes before looking at the result, because a submit that does not start may have left an
// error or a confirmation to show. Only a started one carries a hash and its confirm flag to the
// store.
void AddContactView::submit() {
  auto started = state_.beginSubmit(hash_->text());
  refresh();
  if (!started) return;
  spawn(run(this, widgetLife(*this), *started, name_->text()), "add contact");
}

Task<void> AddContactView::run(AddContactView* self, WeakLife life, people::AddContactState::Submit submit,
                               std::string name) {
  // The optional code goes to finish(), which judges it. An outcome other than added leaves the
  // dialog open, showing whatever refresh() took from the state.
  auto adding = self->store_.addContact(submit.hash, name, submit.confirm);
  std::optional<std::string> code = co_await std::move(adding);
  if (!life.alive()) co_return;
  const auto outcome = self->state_.finish(code);
  self->refresh();
  if (outcome == people::AddContactState::Outcome::added) {
    // Comes before closePopup because the view serves as the snack bar's context and may not
    // outlast the closing.
    showSnackBar(*self, {.text = people::addedSnack(trimWhiteSpace(name)), .durationMs = 3000});
    closePopup(*self, true);
  }
}

void AddContactView::paste() {
  if (state_.busy()) return;
  WeakLife life = widgetLife(*this);
  // The clipboard answers later through the main loop, possibly after the dialog has closed. Text
  // without a hash only sets an error; what the field holds is kept.
  Gtk::Clipboard::get()->request_text([this, life](const Glib::ustring& text) {
    if (!life.alive()) return;
    auto hash = extractIdentityHash(text.raw());
    if (!hash) {
      state_.setError(people::clipboardRefusal(text.raw()));
      refresh();
      return;
    }
    // Counts as an edit even when the field already held this hash.
    state_.edited();
    hash_->entry()->set_text(*hash);
    hash_->entry()->set_position(-1);
    // Needed even though set_text runs onEdited: edited() was already called above, so onEdited
    // may find nothing to clear and skip its own refresh.
    refresh();
  });
}

// Only run() closes the dialog with true, after the store accepted the contact; Cancel and
// dismissal both give false.
Task<bool> addedOf(Completer<std::any> shown) {
  std::any value = co_await shown;
  co_return routeValue<bool>(value).value_or(false);
}

} // namespace

// Not a coroutine itself: the dialog is built and opened before this returns, and only the waiting
// happens in boolOf, so the context reference is not held across a suspension. The other show
// functions work the same way.
Task<std::optional<bool>> showPeopleConfirm(Gtk::Widget& context, std::string title, std::string body,
                                            std::string confirmLabel, bool destructive) {
  QuarnDialogActions actions = quarnDialogActions(confirmLabel, nullptr, {.destructive = destructive});
  QuarnButton* confirm = actions.confirm;
  QuarnButton* cancel = actions.cancel;
  setKey(*confirm, "people-confirm");
  confirm->setOnPressed([confirm] { closePopup(*confirm, true); });
  cancel->setOnPressed([cancel] { closePopup(*cancel, false); });
  Gtk::Widget* content = alertDialog({.title = title, .body = body, .actions = actions});
  setKey(*content, "people-confirm-dialog");
  return boolOf(openDialog(context, content));
}

Task<bool> showRenamePeerDialog(Gtk::Widget& context, QuarnProvider& store, Peer peer) {
  RenameDialog d = renameDialog(peer);
  auto shown = openDialog(context, d.content);
  // The peer is moved only now, after renameDialog has read its names.
  return renameFlow(std::move(shown), d.text, &store, std::move(peer), &context, widgetLife(context));
}

Task<people::BlockDuration> showBlockDurationPicker(Gtk::Widget& context, std::string title) {
  return durationOf(openSheet(context, blockPicker(title)));
}

Task<bool> showAddContactDialog(Gtk::Widget& context, QuarnProvider& store, std::optional<std::string> prefill) {
  auto* view = Gtk::make_managed<AddContactView>(store, prefill);
  return addedOf(openDialog(context, alertDialog({.content = view, .actions = view->actions()})));
}

} // namespace quarn
