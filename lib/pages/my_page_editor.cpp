/*
 * Runs the editor screen for one page: a stack showing a spinner, a load error, a preview or the
 * form. The state object holds the page's data; edits go into it, and its change callback queues
 * an idle refresh(), which copies the state back into the widgets. Leaving, saving, publishing and
 * deleting run as coroutines with a weak life token, checked after a wait before the page is
 * touched again. Going back passes a navigator guard, so unsaved work can be asked about first.
 * Block cards are rebuilt when the structure changes and otherwise only synced.
 */
#include "lib/pages/my_page_editor.hpp"

#include <gdk/gdkkeysyms.h>

#include <tuple>

#include "lib/pages/micron_view.hpp"
#include "lib/pages/my_page_block_card.hpp"
#include "lib/pages/page_reach_note.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
namespace {

using Self = MyNomadPageEditor;

// Two buttons, the second answering true.
Task<bool> confirm(Gtk::Widget* context, std::string title, std::string body, std::string cancel, std::string yes,
                   bool destructive, std::string key) {
  auto actions = quarnDialogActions(
      yes, [] {}, {.cancelLabel = std::move(cancel), .destructive = destructive});
  QuarnButton* button = actions.confirm;
  // The handler needs the button to find the popup it closes, so it can only be set once the
  // actions exist.
  button->setOnPressed([button] { closePopup(*button, true); });
  setKey(*button, key + "_confirm");
  setKey(*actions.cancel, key + "_cancel");
  auto* dialog = alertDialog({.title = std::move(title), .body = std::move(body), .actions = actions});
  auto asking = showQuarnDialog<bool>(*context, dialog, {.key = key});
  auto answer = co_await std::move(asking);
  // A dialog that closes without a value counts as a no, so nothing is discarded, published or
  // deleted without an explicit yes.
  co_return answer.value_or(false);
}

// The result is true after a save or a deletion and false when the page is left without saving.
// The flows make this their last step, because the page may not survive the closing of its route.
void closeWith(Self* self, bool result) {
  if (Navigator* nav = Navigator::maybeOf(*self)) nav->closeRoute(*self, result);
}

// The state decides how leaving goes: stay and do nothing, close at once, or ask first. Only the
// last case goes on below the switch.
Task<void> leaveFlow(Self* self, WeakLife life) {
  MyPageEditorState& state = self->state();
  switch (state.leave()) {
  case MyPageEditorState::Leave::nothing:
    co_return;
  case MyPageEditorState::Leave::close:
    closeWith(self, false);
    co_return;
  case MyPageEditorState::Leave::ask:
    break;
  }
  auto asking = confirm(self, state.discardTitle(), "", "Keep editing", "Discard", true, "discard_dialog");
  const bool discard = co_await std::move(asking);
  // Keeping on editing and dismissing the dialog both end here, and so does a page that went away
  // while the dialog was open.
  if (!discard || !life.alive()) co_return;
  // The state belongs to the page, so it is told before the route closes and not after.
  self->state().discard();
  closeWith(self, false);
}

// A save that returns false leaves the page open, so the text can still be changed and saved
// again.
Task<void> saveFlow(Self* self, WeakLife life) {
  auto saving = self->state().save();
  const bool saved = co_await std::move(saving);
  if (saved && life.alive()) closeWith(self, true);
}

// The state becomes published only after the yes; until then the switch has merely made a request.
Task<void> publishFlow(Self* self, WeakLife life) {
  auto asking = confirm(self, "Publish on NomadNet?", self->state().publishDialogText(), "Cancel",
                        "Publish on NomadNet", false, "publish_dialog");
  const bool yes = co_await std::move(asking);
  if (yes && life.alive()) self->state().setPublished(true);
}

// After the yes only the state changes mode here. The form follows on a later refresh, where
// rebuildBlocks() swaps the cards and chips for the micron field.
Task<void> micronFlow(Self* self, WeakLife life) {
  auto asking = confirm(self, "Edit as micron?",
                        "You'll edit the page's micron, NomadNet's page format, directly. A page edited this way "
                        "stays in micron: it can't go back to the simple editor.",
                        "Cancel", "Edit as micron", false, "micron_dialog");
  const bool yes = co_await std::move(asking);
  if (yes && life.alive()) self->state().editAsMicron();
}

// There are two waits, the question and the deletion, and the page can go away during either, so
// its life is checked after both. A deletion that fails leaves the page open.
Task<void> deleteFlow(Self* self, WeakLife life) {
  auto asking = confirm(self, "Delete this page?", self->state().deleteDialogText(), "Cancel", "Delete", true,
                        "delete_dialog");
  const bool yes = co_await std::move(asking);
  if (!yes || !life.alive()) co_return;
  auto deleting = self->state().deletePage();
  const bool deleted = co_await std::move(deleting);
  if (deleted && life.alive()) closeWith(self, true);
}

enum class MoreAction { micron, remove };

Task<void> moreFlow(Self* self, WeakLife life, Gtk::Widget* anchor) {
  std::vector<QuarnMenuItem<MoreAction>> items;
  if (self->state().canEditAsMicron()) {
    items.push_back({.value = MoreAction::micron, .label = "Edit as micron", .icon = "code", .key = "more_micron"});
  }
  if (self->state().canDelete()) {
    items.push_back({.value = MoreAction::remove, .label = "Delete page", .icon = "delete", .key = "more_delete"});
  }
  // With neither action allowed there is no menu to show, so none is opened.
  if (items.empty()) co_return;
  auto menu = showQuarnMenu<MoreAction>(*anchor, std::move(items));
  auto picked = co_await std::move(menu);
  if (!picked || !life.alive()) co_return;
  // Both calls start a flow of their own, which asks for confirmation before anything changes.
  if (*picked == MoreAction::micron) self->editAsMicron();
  else self->deletePage();
}

// Returns the row and hands its second line and its switch back through the reference parameters,
// because refresh() updates them later. Until then the line is empty and the switch is off.
Gtk::Widget* switchRow(const std::string& title, KitLabel*& lineOut, QuarnSwitch*& toggleOut,
                       std::function<void(bool)> onChanged, const std::string& key) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(*wrappedLabel(title, sansStyle(14.5, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  lineOut = wrappedLabel("", sansStyle(13), &QuarnTokens::inkMuted);
  texts->pack_start(*lineOut, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  toggleOut = Gtk::make_managed<QuarnSwitch>(false, std::move(onChanged));
  setKey(*toggleOut, key);
  toggleOut->setAccessibleName(title);
  toggleOut->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*toggleOut, Gtk::PACK_SHRINK);
  return row;
}

} // namespace

MyNomadPageEditor::MyNomadPageEditor(WebSocketService& link, MyPageEditorInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, "my_page_editor");
  // A plain box does not take focus by default. keepFocus() relies on this to give the page itself
  // the focus while there is no form field to hold it.
  set_can_focus(true);
  // Made before the widgets, since the header reads its title and the handlers below call into it.
  // The callback only queues a refresh, so it may fire before the widgets exist.
  state_ = std::make_unique<MyPageEditorState>(link, std::move(inputs), [this] { scheduleRefresh(); });

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  previewButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Preview", .onPressed = [this] { state_->togglePreview(); }, .variant = QuarnButtonVariant::ghost,
      .size = QuarnButtonSize::small});
  setKey(*previewButton_, "editor_preview");
  previewButton_->set_valign(Gtk::ALIGN_CENTER);
  actions->pack_start(*previewButton_, Gtk::PACK_SHRINK);
  more_ = Gtk::make_managed<HeaderAction>("more_vert", [this] { showMore(); }, false, "More");
  setKey(*more_, "editor_more");
  actions->pack_start(*more_, Gtk::PACK_SHRINK);
  // Asks the navigator to go back and does not close the route directly, which would bypass the
  // guard set below.
  auto* header = Gtk::make_managed<BzBackHeader>(state_->screenTitle(), [this] {
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->requestBack(*this);
  }, actions);
  pack_start(*header, Gtk::PACK_SHRINK);

  body_ = Gtk::make_managed<Gtk::Stack>();
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  setKey(*spinner, "editor_spinner");
  spinner->start();
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  body_->add(*spinner, "loading");
  errorSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  body_->add(*errorSlot_, "error");
  previewBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  body_->add(*previewBox_, "preview");
  buildForm();
  // A stack ignores a visible child that is not shown yet and falls back to
  // its first one (the spinner): its pages are shown before any is picked.
  body_->show_all();
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);

  // The false puts this handler ahead of the default one, so Ctrl+S is taken before any default
  // key handling of this box.
  signal_key_press_event().connect(sigc::mem_fun(*this, &MyNomadPageEditor::onKey), false);
  // The guard needs the route: it exists once the navigator shows the page.
  signal_map().connect([this] {
    keepFocus();
    // A page can be mapped more than once, but needs a single guard and a single listener. If no
    // navigator is found, the next map tries again.
    if (guarded_) return;
    if (Navigator* nav = Navigator::maybeOf(*this)) {
      guarded_ = nav->setBackGuard(*this, [this] {
        // True lets the navigator leave at once. Otherwise false holds the page in place, and
        // leave() closes the route itself later if the user agrees.
        if (state_->mayLeaveDirectly()) return true;
        leave();
        return false;
      });
      // A dialog that closes may leave nothing focused; the keys of this
      // page (Escape, Ctrl+S) only arrive while something in it has focus.
      routesSub_ = nav->routesChanged().addListener([this] { keepFocus(); });
    }
  });
  // Called directly and not queued, so the widgets match the state before loading starts.
  refresh();
  spawn(state_->load(), "own page");
}

MyNomadPageEditor::~MyNomadPageEditor() = default;

void MyNomadPageEditor::buildForm() {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  setKey(*form, "editor_form");
  form->set_margin_start(16);
  form->set_margin_end(16);
  form->set_margin_top(12);
  form->set_margin_bottom(24);

  titleField_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .label = "Title", .maxLength = static_cast<int>(kMyPageTitleChars), .key = "editor_title"});
  titleField_->changed().connect([this] { state_->setTitle(titleField_->text()); });
  // Enter in the title or in the page name saves; save() itself checks whether that is possible at
  // the moment.
  titleField_->activated().connect([this] { save(); });
  form->pack_start(*titleField_, Gtk::PACK_SHRINK);

  // The caption stands above the prefix, the entry and the suffix, which
  // line up with the entry whatever the lines below it show.
  auto* nameBlock = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* caption = Gtk::make_managed<QuarnFieldLabel>("Page name");
  caption->set_xalign(0);
  nameBlock->pack_start(*caption, Gtk::PACK_SHRINK);
  auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  auto* prefix = Gtk::make_managed<Mono>(":/page/", 14, Paint(&QuarnTokens::inkMuted));
  auto* suffix = Gtk::make_managed<Mono>(".mu", 14, Paint(&QuarnTokens::inkMuted));
  nameField_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{
      .mono = true, .maxLength = static_cast<int>(kMyPageNameChars), .key = "editor_name"});
  if (auto* entry = nameField_->entry()) entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  nameField_->changed().connect([this] { state_->setName(nameField_->text()); });
  nameField_->activated().connect([this] { save(); });
  // Held to the top with a fixed margin instead of centred, so the lines that appear under the
  // entry do not pull the prefix and suffix down.
  for (auto* w : {static_cast<Gtk::Widget*>(prefix), static_cast<Gtk::Widget*>(suffix)}) {
    w->set_valign(Gtk::ALIGN_START);
    w->set_margin_top(11);
  }
  nameRow->pack_start(*prefix, Gtk::PACK_SHRINK);
  nameRow->pack_start(*nameField_, Gtk::PACK_EXPAND_WIDGET);
  nameRow->pack_start(*suffix, Gtk::PACK_SHRINK);
  nameBlock->pack_start(*nameRow, Gtk::PACK_SHRINK);
  form->pack_start(*nameBlock, Gtk::PACK_SHRINK);

  micronField_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Micron",
                                                                         .mono = true,
                                                                         .multiline = true,
                                                                         .maxLines = 30,
                                                                         .minLines = 12,
                                                                         .submitOnEnter = false,
                                                                         .key = "editor_micron"});
  if (auto* view = micronField_->textView()) {
    view->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  }
  micronField_->changed().connect([this] { state_->setMicron(micronField_->text()); });
  // Shown whole once, then hidden until Micron mode: showing it later
  // shows its parts too.
  micronField_->show_all();
  // show_all() skips a widget with this flag. It therefore has to come after the call above, and
  // it keeps the constructor's later show_all() on the stack from revealing the field.
  // set_visible() still works on it.
  micronField_->set_no_show_all(true);
  micronField_->hide();
  form->pack_start(*micronField_, Gtk::PACK_SHRINK);

  blocksBox_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  setKey(*blocksBox_, "editor_blocks");
  form->pack_start(*blocksBox_, Gtk::PACK_SHRINK);
  auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  setKey(*chips, "editor_chips");
  // The second value is the block type handed to the state, the same one the card tests to choose
  // its fields; "divider" ends up in the card's last branch.
  for (auto [label, kind, icon] : {std::tuple{"Section", "heading", "title"}, std::tuple{"Text", "text", "notes"},
                                   std::tuple{"Link", "link", "link"}, std::tuple{"Divider", "divider", "remove"}}) {
    std::string k = kind;
    auto* chip = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = label, .icon = icon, .onPressed = [this, k] { state_->add(k); },
        .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
    setKey(*chip, std::string("chip_") + kind);
    chips->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  // Kept as a member so that rebuildBlocks() can hide the chips in micron mode, where there are no
  // blocks to add.
  chips_ = chips;
  form->pack_start(*chips, Gtk::PACK_SHRINK);

  sizeLine_ = wrappedLabel("", monoStyle(12.5), &QuarnTokens::inkMuted);
  setKey(*sizeLine_, "editor_size");
  form->pack_start(*sizeLine_, Gtk::PACK_SHRINK);
  // Empty until refresh() has a problem to show; the reach slot further down works the same way.
  problemSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  form->pack_start(*problemSlot_, Gtk::PACK_SHRINK);

  messageMeRow_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  messageMeRow_->pack_start(*switchRow("Add a 'message me' link", messageMeLine_, messageMe_,
                                       [this](bool on) { state_->setMessageMe(on); }, "editor_message_me"),
                            Gtk::PACK_SHRINK);
  // Shown whole and then hidden, like the micron field, until refresh() decides whether the row
  // applies.
  messageMeRow_->show_all();
  messageMeRow_->set_no_show_all(true);
  messageMeRow_->hide();
  form->pack_start(*messageMeRow_, Gtk::PACK_SHRINK);
  // Goes through requestPublished() instead of setting the state, because the change may need a
  // confirmation first.
  form->pack_start(*switchRow("Publish on NomadNet", publishLine_, publish_,
                              [this](bool on) { requestPublished(on); }, "editor_publish"),
                   Gtk::PACK_SHRINK);
  reachSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  form->pack_start(*reachSlot_, Gtk::PACK_SHRINK);

  saveButton_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Save draft", .onPressed = [this] { save(); }, .expand = true});
  setKey(*saveButton_, "editor_save");
  form->pack_start(*saveButton_, Gtk::PACK_SHRINK);

  scroller->add(*form);
  body_->add(*scroller, "form");
}

// Several changes in a row give one refresh: the first sets the flag and the rest return early.
// Waiting for idle also matters for lifetime, since a refresh can delete the card or button whose
// own handler caused the change, and by then that handler has returned.
void MyNomadPageEditor::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MyNomadPageEditor::refresh));
}

void MyNomadPageEditor::rebuildBlocks() {
  // Noted first, so refresh() does not rebuild again until the structure differs from this one.
  structureShown_ = state_->structure();
  const bool micron = state_->micronMode();
  micronField_->set_visible(micron);
  // This is the one place where micron text goes from the state into the field; typing goes the
  // other way through setMicron(). An equal text is left alone so the caret does not jump.
  if (micron && micronField_->text() != state_->micron()) micronField_->setText(state_->micron());
  chips_->set_visible(!micron);
  blocksBox_->set_visible(!micron);
  // Blocks came, went or moved: the move buttons depend on the position, so
  // every card is made again (typing never gets here).
  for (auto& [key, card] : cards_) delete card;
  // The pointers are dangling after the deletes, and refresh() walks this map to sync the cards,
  // so it is emptied before anything else happens.
  cards_.clear();
  // Micron mode leaves the map empty, so the sync in refresh() has nothing to do.
  if (micron) return;
  int position = 0;
  for (const auto& b : state_->blocks()) {
    auto* card = Gtk::make_managed<MyPageBlockCard>(*state_, b.key);
    // The widget key counts positions from 0 and changes when blocks move, while cards_ is indexed
    // by the block's own lasting key.
    setKey(*card, "block_card_" + std::to_string(position++));
    blocksBox_->pack_start(*card, Gtk::PACK_SHRINK);
    card->show_all();
    cards_[b.key] = card;
  }
}

void MyNomadPageEditor::refresh() {
  // Cleared at the start, so a change made while this runs can queue another refresh instead of
  // being lost.
  refreshQueued_ = false;
  const MyPageEditorState& s = *state_;
  previewButton_->setLabel(s.preview() ? "Edit" : "Preview");
  // An empty function takes the action away while preview is not available; the menu button below
  // is treated alike.
  previewButton_->setOnPressed(s.previewEnabled() ? std::function<void()>([this] { state_->togglePreview(); })
                                                  : std::function<void()>());
  more_->setOnTapAction(s.moreEnabled() ? std::function<void()>([this] { showMore(); }) : std::function<void()>());

  // The stages are tested in order: loading, error, preview, form. Each of the first three
  // returns, so the form's widgets keep their old contents until the form is shown again.
  if (s.loading()) {
    body_->set_visible_child("loading");
    return;
  }
  if (s.loadError()) {
    // The error view is rebuilt only for a different message. If a retry fails with the same text,
    // the spinner was shown in between but errorShown_ was not cleared, so the existing view is
    // reused.
    if (errorShown_ != *s.loadError()) {
      errorShown_ = *s.loadError();
      for (auto* c : errorSlot_->get_children()) delete c;
      auto* retry = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
          .label = "Try again", .onPressed = [this] { spawn(state_->load(), "own page"); }});
      setKey(*retry, "editor_retry");
      auto* empty = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "error_outline", .title = "Couldn't open this page", .body = *s.loadError(), .primary = retry});
      setKey(*empty, "editor_load_error");
      errorSlot_->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
      errorSlot_->show_all();
    }
    body_->set_visible_child("error");
    return;
  }
  errorShown_.clear();
  if (s.preview()) {
    // Built on first use and kept. Later refreshes pass the current source to the same view, with
    // a link handler that does nothing in both cases.
    if (!preview_) {
      auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::info, .icon = "visibility", .title = "As NomadNet readers see it",
          .subtitle = std::string("Links open once the page is published."), .margin = Insets{16, 8, 16, 8}});
      previewBox_->pack_start(*banner, Gtk::PACK_SHRINK);
      preview_ = Gtk::make_managed<MicronView>(MicronView::Options{
          .micron = s.source(), .interactive = true, .nomadnet = true,
          .onLink = [](const std::string&, const std::optional<MicronFormData>&) {}});
      setKey(*preview_, "editor_preview_view");
      previewBox_->pack_start(*preview_, Gtk::PACK_EXPAND_WIDGET);
      previewBox_->show_all();
    } else {
      preview_->update(MicronView::Options{.micron = s.source(), .interactive = true, .nomadnet = true,
                                           .onLink = [](const std::string&, const std::optional<MicronFormData>&) {}});
    }
    body_->set_visible_child("preview");
    return;
  }
  body_->set_visible_child("form");
  // The form has to be the visible child first, because keepFocus() looks at that to decide
  // whether the title field may take the focus.
  if (!focused_) keepFocus();

  // Set only when different: after typing, field and state already agree, and setting the text
  // again could move the caret.
  if (titleField_->text() != s.title()) titleField_->setText(s.title());
  if (nameField_->text() != s.name()) nameField_->setText(s.name());
  nameField_->setHint(s.nameLine());
  nameField_->setError(s.nameError().value_or(""));
  // Its caption stands above the prefix, not above the field, so the field
  // takes its name from it here (after the lines under it are described).
  setAccessibleName(nameField_->editable(), "Page name");
  // Rebuilding comes before the sync below, so that no card is synced for a block that has gone.
  if (structureShown_ != s.structure()) rebuildBlocks();
  // Needed even when the structure is unchanged, since an edited address can gain or lose its
  // error.
  for (auto& [key, card] : cards_) card->sync();

  sizeLine_->set_text(s.sizeLine());
  sizeLine_->setColor(s.sizeOver() ? Paint(&QuarnTokens::danger) : Paint(&QuarnTokens::inkMuted));

  const std::string problem = s.problem().value_or("");
  // The banner is replaced only when its text changes, and an empty problem just clears the slot.
  if (problem != problemShown_) {
    problemShown_ = problem;
    for (auto* c : problemSlot_->get_children()) delete c;
    if (!problem.empty()) {
      auto* banner = Gtk::make_managed<QuarnBanner>(
          QuarnBannerParams{.tone = QuarnBannerTone::warn, .icon = "info", .title = problem});
      setKey(*banner, "editor_problem");
      problemSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
      problemSlot_->show_all();
    }
  }

  messageMeRow_->set_visible(s.showMessageMe());
  messageMeLine_->set_text(s.messageMeLine());
  messageMe_->setValue(s.messageMe());
  // Replaces the handler given in buildForm(), so a change to either belongs in both; the publish
  // switch has the same pair. While the state is busy the handler is empty and a flip changes
  // nothing.
  messageMe_->setOnChanged(s.busy() ? std::function<void(bool)>() : [this](bool on) { state_->setMessageMe(on); });
  publishLine_->set_text(s.publishLine());
  publish_->setValue(s.published());
  publish_->setOnChanged(s.busy() ? std::function<void(bool)>() : [this](bool on) { requestPublished(on); });

  // 0 is an unpublished page, 1 a published one that is being served, 2 a published one while
  // serving is off. A published page with serving false thus gives 2 and the warning banner;
  // unpublishing it gives 0 and empties the slot.
  const int reach = !s.published() ? 0 : s.inputs().serving ? 1 : 2;
  if (reach != reachShown_) {
    reachShown_ = reach;
    for (auto* c : reachSlot_->get_children()) delete c;
    if (reach == 1) {
      reachSlot_->pack_start(*Gtk::make_managed<PageReachNote>(), Gtk::PACK_SHRINK);
    } else if (reach == 2) {
      auto* banner = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
          .tone = QuarnBannerTone::warn, .icon = "cloud_off", .title = "Reachable on NomadNet is off",
          .subtitle = std::string("Nobody can read your pages until you turn it on in My NomadNet pages.")});
      setKey(*banner, "editor_serving_off");
      reachSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
    }
    reachSlot_->show_all();
  }

  saveButton_->setLabel(s.published() ? "Save and publish" : "Save draft");
  saveButton_->setBusy(s.busy());
}

// Decides who holds the keyboard focus whenever the page is mapped, the routes change or the form
// first appears. It may be called at any time and does nothing if the focus is already well
// placed.
void MyNomadPageEditor::keepFocus() {
  Navigator* nav = Navigator::maybeOf(*this);
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // While another route, such as a dialog, is on top, the focus is left to it.
  if (!nav || !window || !get_mapped() || !nav->isCurrent(*this)) return;
  // The stack can name the form before its widgets are on screen, so the title field must be
  // mapped as well.
  const bool form = body_->get_visible_child_name() == "form" && titleField_->get_mapped();
  // The page itself holds the focus only so that its keys arrive; once the
  // form shows, its first field takes it, as it does the first time
  // whatever the navigator focused when the page came.
  Gtk::Widget* focus = window->get_focus();
  // True when the focus is on something inside the page, but not on the page itself.
  const bool settled = focus && focus != this && focus->is_ancestor(*this);
  // The first time, the title field takes the focus even from another widget in the page. After
  // that it does so only if the focus was lost: someone typing in the name field keeps it, while a
  // closed dialog that leaves no focus sends it to the title.
  if (form && (!focused_ || !settled)) {
    focused_ = true;
    titleField_->grabFocusField();
  } else if (!settled && focus != this) {
    // Without a form, as during loading, the page takes the focus itself unless it already has it.
    grab_focus();
  }
}

void MyNomadPageEditor::showMore() {
  // Checked again here because the button keeps its old action until the queued refresh has run.
  if (!state_->moreEnabled()) return;
  spawn(moreFlow(this, life_.weak(), more_), "editor menu");
}

void MyNomadPageEditor::leave() { spawn(leaveFlow(this, life_.weak()), "leave editor"); }

void MyNomadPageEditor::save() {
  // Ctrl+S and Enter get here without passing the save button, so the button's busy look is not
  // enough to stop a second save or one of a page that has not loaded.
  if (state_->busy() || state_->loading() || state_->loadError()) return;
  spawn(saveFlow(this, life_.weak()), "save page");
}

void MyNomadPageEditor::requestPublished(bool on) {
  if (state_->busy()) return;
  // The state says whether this change needs the question; if not, it is applied at once.
  if (state_->publishAsks(on)) spawn(publishFlow(this, life_.weak()), "publish");
  else state_->setPublished(on);
}

void MyNomadPageEditor::editAsMicron() { spawn(micronFlow(this, life_.weak()), "edit as micron"); }

void MyNomadPageEditor::deletePage() { spawn(deleteFlow(this, life_.weak()), "delete page"); }

// Capital S is accepted too, since Shift or Caps Lock changes the key value.
bool MyNomadPageEditor::onKey(GdkEventKey* e) {
  const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  if (ctrl && (e->keyval == GDK_KEY_s || e->keyval == GDK_KEY_S)) {
    save();
    // The key counts as handled even when save() declines, so Ctrl+S does not travel on to other
    // widgets.
    return true;
  }
  return false;
}

} // namespace quarn
