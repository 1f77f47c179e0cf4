/*
 * Takes an invitation from a file, the clipboard or pasted text through review to a join, with two
 * faces drawn over one flow object. A button press hands one of the flow's Tasks to start(); when
 * the flow changes, its listener schedules an idle refresh that reads the flow's state back into
 * the widgets. joinNetworkDeps supplies the callbacks through which the flow reaches the store,
 * the file chooser, the clipboard and the paste-text page. The dialog face keeps its widgets and
 * updates them, while the first-run face replaces its page on each refresh. The flow's joined
 * callback closes the view with the network's name as the result.
 */
#include "lib/screens/networks/join_network_dialog.hpp"

#include <glibmm/main.h>

#include "lib/screens/networks/logic/invitation_inbox.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/file_read.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/onboarding.hpp"

namespace quarn {
namespace {

// Shared by both first-run pages here, so moving on to the paste-text page does not advance the
// progress shown.
constexpr int kStage = 1;

// The label is managed: the container it is packed into owns it, so callers keep at most a plain
// pointer. The width limit of 58 characters can be lowered afterwards, as the blocked-reason line
// does with 34.
KitLabel* paragraph(const std::string& text, double size = 13.5, Paint color = &QuarnTokens::inkMuted) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(size, std::nullopt, 1.45), color);
  label->set_line_wrap(true);
  label->set_max_width_chars(58);
  label->set_xalign(0);
  return label;
}

// Starts with no text; the caller fills it when there is an error. Being selectable lets the user
// copy the message.
KitLabel* errorLine(const std::string& key) {
  auto* label = paragraph("", 12.5, &QuarnTokens::danger);
  setKey(*label, key);
  label->set_selectable(true);
  return label;
}

// A collapsed section: its title, then the text once opened.
Gtk::Widget* collapsed(const std::string& title, const std::string& text, const std::string& key) {
  // The key goes on the expander, not on the body text, so a lookup by key finds the part that
  // opens and closes.
  auto* expander = Gtk::make_managed<QuarnExpander>();
  auto* label = Gtk::make_managed<KitLabel>(title, sansStyle(13, 600), &QuarnTokens::ink);
  expander->set_label_widget(*label);
  auto* body = paragraph(text, 12.5);
  body->set_margin_top(8);
  expander->add(*body);
  setKey(*expander, key);
  return expander;
}

// The service checkbox: "Use the contact service in this invitation" over
// the service identity, selectable.
Gtk::Widget* serviceCheck(JoinNetworkFlow& flow, Gtk::CheckButton** out) {
  // Builds the checkbox from the flow's present state and writes each toggle straight back to the
  // flow. The checkbox itself is handed out through `out`, because the returned widget is the box
  // around it and a later refresh needs the checkbox.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* check = Gtk::make_managed<Gtk::CheckButton>();
  check->add(*Gtk::make_managed<KitLabel>("Use the contact service in this invitation", sansStyle(13.5, 600),
                                          &QuarnTokens::ink));
  setKey(*check, "join_service_accept");
  // Set before the toggled handler is connected, so showing the flow's present value does not
  // count as a choice by the user.
  check->set_active(flow.acceptServiceChange());
  check->set_sensitive(!flow.busy());
  JoinNetworkFlow* f = &flow;
  check->signal_toggled().connect([f, check]() { f->setAcceptServiceChange(check->get_active()); });
  box->pack_start(*check, Gtk::PACK_SHRINK);
  auto* identity = Gtk::make_managed<Mono>(flow.serviceIdentity(), 12);
  identity->set_selectable(true);
  identity->set_xalign(0);
  identity->set_line_wrap(true);
  // The identity may be one long run without spaces, so it has to be allowed to break between any
  // two characters.
  identity->set_line_wrap_mode(Pango::WRAP_CHAR);
  identity->set_margin_start(26);
  setKey(*identity, "join_service_identity");
  box->pack_start(*identity, Gtk::PACK_SHRINK);
  if (out) *out = check;
  return box;
}

// A row with a tile icon, a title and a line under it.
Gtk::Widget* infoRow(const std::string& icon, const std::string& title, const std::string& subtitle) {
  return Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = icon, .iconColor = &QuarnTokens::accent, .title = title,
                                                    .subtitle = subtitle});
}

// The life token is tested before `context` is touched, since a raw pointer cannot tell whether
// its widget still exists. After the wait `context` is not used again, so one test is enough. A
// cancelled chooser gives nothing.
Task<std::optional<InvitationFilePick>> pickInvitationFile(Gtk::Widget* context, WeakLife life) {
  if (!life.alive()) co_return std::nullopt;
  auto picking = pickOneFile(*context, FilePickOptions{.title = "Choose invitation"});
  std::optional<PickedFile> file = co_await std::move(picking);
  if (!file) co_return std::nullopt;
  co_return InvitationFilePick{file->path, file->size};
}

// Reads on a worker so that a slow disk does not hold up the interface. The path and the cap are
// captured by value because the worker runs apart from the caller. The result carries both the
// bytes and the flag for a file larger than the cap, leaving the flow to choose the message.
Task<InvitationFileRead> readInvitationFile(std::string path, std::uint64_t cap) {
  auto reading = runOnWorker([path, cap]() {
    InvitationFileRead read;
    read.bytes = readFileCapped(path, cap, &read.overCap);
    return read;
  });
  co_return co_await std::move(reading);
}

// With no clipboard service registered the result is empty, not an error.
Task<std::optional<std::string>> readClipboardText() {
  auto clipboard = platform::find<engine::Clipboard>();
  if (!clipboard) co_return std::nullopt;
  auto reading = platform::clipboardText(clipboard);
  co_return co_await std::move(reading);
}

// What comes back is the invitation bytes that the page decoded, not the text as typed. Leaving
// the page by Back or by "Choose a file instead" closes it without a value.
Task<std::optional<std::string>> openTextPage(Gtk::Widget* context, WeakLife life) {
  if (!life.alive()) co_return std::nullopt;
  auto pushed = Navigator::of(*context).push<std::string>(new InvitationTextPage());
  co_return co_await std::move(pushed);
}

} // namespace

// The callbacks hold plain pointers to the store and the context, so the store must outlive the
// flow that gets them. The two callbacks that open something over the context also carry its life
// token and give up once the widget is gone.
JoinNetworkDeps joinNetworkDeps(QuarnProvider& store, Gtk::Widget& context) {
  JoinNetworkDeps d;
  QuarnProvider* s = &store;
  Gtk::Widget* c = &context;
  WeakLife life = widgetLife(context);
  d.send = [s](std::string action, Json payload) { return s->ws().sendRequest(std::move(action), std::move(payload)); };
  d.pickFile = [c, life]() { return pickInvitationFile(c, life); };
  d.readFile = [](std::string path, std::uint64_t cap) { return readInvitationFile(std::move(path), cap); };
  d.clipboardText = []() { return readClipboardText(); };
  d.pasteboard = []() { return platform::invokeMethod(kInvitationChannel, "pasteboard"); };
  // Hands out a copy of the network, so the flow does not keep a pointer into the store's own data
  // across its waits.
  d.selectedNetwork = [s]() -> std::optional<Org> {
    const Org* org = s->primaryPublisher();
    return org ? std::optional<Org>(*org) : std::nullopt;
  };
  d.activateSelectedNetwork = [s]() { return s->activateSelectedNetwork(); };
  d.openTextPage = [c, life]() { return openTextPage(c, life); };
  return d;
}

// The flow is made before either face is built, because both builders read it at once. The
// subscription uses scheduleRefresh() and not refresh(), so a notification does not rebuild
// widgets in the middle of the flow's own work.
JoinNetworkDialog::JoinNetworkDialog(QuarnProvider& store, std::optional<std::string> invitationBytes, bool onboarding)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), onboarding_(onboarding) {
  setKey(*this, onboarding ? "join_network_page" : "join_network_dialog");
  flow_ = std::make_unique<JoinNetworkFlow>(joinNetworkDeps(store, *this));
  flow_->setOnJoined([this](std::string name) { close(std::move(name)); });
  flowSub_ = flow_->addListener([this]() { scheduleRefresh(); });
  if (onboarding_) {
    rebuildOnboarding();
  } else {
    buildDialog();
  }
  if (invitationBytes) {
    JoinNetworkFlow* flow = flow_.get();
    std::string bytes = std::move(*invitationBytes);
    // The preview waits until after the frame, so the face is built in its empty state first and
    // the review arrives as an ordinary refresh.
    afterFrame(*this, [flow, bytes]() { spawn(flow->previewBytes(bytes), "invitation preview"); });
  }
}

// Cancelled before the members are torn down, so a late change in the flow cannot schedule a
// refresh of a view that is going away.
JoinNetworkDialog::~JoinNetworkDialog() { flowSub_.cancel(); }

// The navigator is looked up among the widget's ancestors, which do not exist yet in the
// constructor; by the time the page is mapped it has been placed. The guard answers true when
// leaving is allowed.
void JoinNetworkDialog::on_map() {
  Gtk::Box::on_map();
  if (!onboarding_) return;
  // Back leaves the page, never while a join is under way.
  if (Navigator* nav = Navigator::maybeOf(*this)) nav->setBackGuard(*this, [this] { return !flow_->busy(); });
}

// Both the main Enter key and the keypad's count. When joining is not possible yet, the key goes
// on to the base class, so Enter still works on a focused button.
bool JoinNetworkDialog::on_key_press_event(GdkEventKey* event) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (enter && !onboarding_ && flow_->canJoin()) {
    start(flow_->join(), "join network");
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

// The shared entry for the user's operations: one that arrives while another is running is
// dropped, not queued. `what` names the operation for spawn.
void JoinNetworkDialog::start(Task<void> operation, const char* what) {
  if (flow_->busy()) return;
  spawn(std::move(operation), what);
}

// The any must hold exactly a std::string, the type both openers ask for; another string type
// would not match. With no name it stays empty, which the waiting opener sees as nothing joined.
void JoinNetworkDialog::close(std::optional<std::string> name) {
  std::any result;
  if (name) result = std::move(*name);
  if (onboarding_) {
    if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this, std::move(result));
  } else {
    closePopup(*this, std::move(result));
  }
}

// Redrawn once per idle: a press may change the flow from inside its own
// button's handler.
void JoinNetworkDialog::scheduleRefresh() {
  idle_.schedule();
}

// Runs from the idle callback, after the handler that caused the change has returned. Both
// branches may delete widgets, so calling this directly from a button press could destroy the
// button while it is still handling the click.
void JoinNetworkDialog::refresh() {
  if (onboarding_) {
    rebuildOnboarding();
  } else {
    refreshDialog();
  }
}

// Returns a managed box for the caller to pack. The first-run face calls this once a preview
// exists; the dialog face also calls it without one and then gets the introduction.
Gtk::Widget* JoinNetworkDialog::reviewContent(bool dialogFace) {
  JoinNetworkFlow& f = *flow_;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  // The previous checkbox belonged to content that is replaced. Without this reset, going from an
  // invitation that changes the service to one that does not would leave refreshDialog() using a
  // deleted widget.
  accept_ = nullptr;
  if (dialogFace) {
    if (!f.preview()) {
      auto* intro = paragraph("Choose the invitation file shared with you, or paste the invitation code from a chat.");
      setKey(*intro, "join_intro");
      box->pack_start(*intro, Gtk::PACK_SHRINK);
      return box;
    }
    int i = 0;
    for (const std::string& line : f.dialogReview()) {
      auto* label = paragraph(line, 13.5, &QuarnTokens::ink);
      // Keys count from zero within one review, so two lines become join_review_0 and
      // join_review_1.
      setKey(*label, "join_review_" + std::to_string(i++));
      box->pack_start(*label, Gtk::PACK_SHRINK);
    }
  } else {
    box->set_spacing(12);
    auto* rows = Gtk::make_managed<QuarnRowCard>(std::vector<Gtk::Widget*>{
        infoRow("menu_book", f.networkName(), "Network invitation \u00b7 access checked with the contact service"),
        f.keepsSyncOff() ? infoRow("sync", "Your contact-sync choice is kept",
                                   "Sync stays paused. Saved contacts remain in People.")
                         : infoRow("sync", "Contacts sync automatically", "Registered members appear in People.")});
    box->pack_start(*rows, Gtk::PACK_SHRINK);
    int i = 0;
    for (const std::string& line : f.onboardingReview()) {
      auto* label = paragraph(line);
      setKey(*label, "join_review_" + std::to_string(i++));
      box->pack_start(*label, Gtk::PACK_SHRINK);
    }
  }
  // The choice is offered when the invitation would change the contact service; otherwise accept_
  // stays null and refreshDialog() skips it.
  if (f.changesService()) box->pack_start(*serviceCheck(f, &accept_), Gtk::PACK_SHRINK);
  if (!dialogFace) {
    box->pack_start(*collapsed("Privacy and access",
                               "The service retains your public identity, name, and network membership. It receives "
                               "no private keys. Anyone holding the invitation can pass on its shared access "
                               "credentials. The owner can manage capacity and close joining; these controls do not "
                               "individually revoke the shared key.",
                               "join_privacy"),
                    Gtk::PACK_SHRINK);
  }
  return box;
}

// Runs once, from the constructor. It lays out the fixed widgets with blank or first labels, and
// the closing refreshDialog() fills in whatever depends on the flow.
void JoinNetworkDialog::buildDialog() {
  set_margin_start(24);
  set_margin_end(24);
  set_margin_top(24);
  set_margin_bottom(24);
  title_ = Gtk::make_managed<KitLabel>("", sansStyle(17, 700), &QuarnTokens::ink);
  title_->set_line_wrap(true);
  title_->set_xalign(0);
  setKey(*title_, "join_title");
  title_->set_margin_bottom(14);
  pack_start(*title_, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // Holds the part that changes with the preview, so it can be emptied without disturbing the
  // buttons and the error line below it.
  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column->pack_start(*body_, Gtk::PACK_SHRINK);

  auto* sources = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  choose_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Choose invitation", .icon = "attach_file", .onPressed = [this]() { start(flow_->pick(), "choose invitation"); },
      .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  setKey(*choose_, "join_choose");
  paste_ = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Paste invitation", .icon = "content_paste",
      .onPressed = [this]() { start(flow_->pasteCode(), "paste invitation"); },
      .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  setKey(*paste_, "join_paste");
  sources->pack_start(*choose_, Gtk::PACK_SHRINK);
  sources->pack_start(*paste_, Gtk::PACK_SHRINK);
  column->pack_start(*sources, Gtk::PACK_SHRINK);
  error_ = errorLine("join_error");
  // Keeps a show_all() on a parent from revealing the empty line; refreshDialog() decides when it
  // is visible.
  error_->set_no_show_all(true);
  column->pack_start(*error_, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

  QuarnDialogActions actions = quarnDialogActions("Join network", [this]() { start(flow_->join(), "join network"); },
                                                  {.onCancel = [this]() {
                                                    if (!flow_->busy()) close(std::nullopt);
                                                  }});
  // The action widgets are kept because refreshDialog() replaces their handlers and changes the
  // label and busy look of the join button.
  cancel_ = actions.cancel;
  join_ = actions.confirm;
  setKey(*cancel_, "join_cancel");
  setKey(*join_, "join_confirm");
  // Read as a button that cannot be pressed, not as a bare panel, while
  // the line beside it says why.
  join_->setAccessibleRole(AccessRole::button);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_margin_top(20);
  blocked_ = paragraph("", 12.5);
  blocked_->set_max_width_chars(34);
  blocked_->set_valign(Gtk::ALIGN_CENTER);
  blocked_->set_no_show_all(true);
  setKey(*blocked_, "join_blocked_reason");
  row->pack_start(*blocked_, Gtk::PACK_EXPAND_WIDGET);
  // Children packed from the end are placed from the outer edge inwards, so Join sits outermost
  // and Cancel beside it, although Join is added first.
  row->pack_end(*join_, Gtk::PACK_SHRINK);
  row->pack_end(*cancel_, Gtk::PACK_SHRINK);
  pack_start(*row, Gtk::PACK_SHRINK);
  refreshDialog();
}

// Brings the kept widgets into line with the flow. It sets each value afresh instead of tracking
// what changed, so it can run at any time and any number of times after buildDialog().
void JoinNetworkDialog::refreshDialog() {
  JoinNetworkFlow& f = *flow_;
  title_->set_text(f.title());
  // The body is rebuilt when the preview itself differs, not for a mere change of busy or error.
  // built_ is needed for the first pass: shownPreview_ starts empty and so equals a flow without a
  // preview, and the introduction would otherwise not appear.
  if (!built_ || shownPreview_ != f.preview()) {
    built_ = true;
    shownPreview_ = f.preview();
    // get_children() returns a separate list, so deleting a child, which also takes it out of
    // body_, does not upset the loop. accept_ may point to a deleted checkbox until
    // reviewContent() resets it on the next line.
    for (Gtk::Widget* child : body_->get_children()) delete child;
    body_->pack_start(*reviewContent(true), Gtk::PACK_SHRINK);
    body_->show_all();
  }
  if (accept_) {
    accept_->set_sensitive(!f.busy());
    // When the two differ, set_active() fires the toggled handler, which hands the flow the value
    // it already holds.
    if (accept_->get_active() != f.acceptServiceChange()) accept_->set_active(f.acceptServiceChange());
  }
  choose_->setLabel(f.preview() ? "Choose another" : "Choose invitation");
  auto chooser = [this]() { start(flow_->pick(), "choose invitation"); };
  auto paster = [this]() { start(flow_->pasteCode(), "paste invitation"); };
  // An empty handler while busy leaves the button with nothing to run; the next refresh after the
  // work ends puts the handler back.
  choose_->setOnPressed(f.busy() ? std::function<void()>() : chooser);
  paste_->setOnPressed(f.busy() ? std::function<void()>() : paster);
  error_->set_text(f.error().value_or(""));
  error_->set_visible(f.error().has_value());
  cancel_->setOnPressed(f.busy() ? std::function<void()>() : [this]() { close(std::nullopt); });
  join_->setLabel(f.busy() ? "Connecting\u2026" : "Join network");
  join_->setBusy(f.busy());
  join_->setOnPressed(f.canJoin() ? [this]() { start(flow_->join(), "join network"); } : std::function<void()>());
  // The same reason is shown beside the button and given as its accessible description, so a
  // screen reader hears why joining is blocked. Once nothing blocks it, both are cleared.
  const std::optional<std::string> blocked = f.joinBlockedReason();
  blocked_->set_text(blocked.value_or(""));
  blocked_->set_visible(blocked.has_value());
  join_->setAccessibleDescription(blocked.value_or(""));
}

// Builds the whole page again from the flow: the choice of sources without a preview, the review
// with one. Page state that the flow does not hold, such as an opened help section, is lost on
// each refresh.
void JoinNetworkDialog::rebuildOnboarding() {
  JoinNetworkFlow& f = *flow_;
  const bool busy = f.busy();
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  std::vector<Gtk::Widget*> footer;
  if (!f.preview()) {
    content->pack_start(*Gtk::make_managed<OnboardingHeading>(
                            "2 \u00b7 Join a network", "Have an\ninvitation?",
                            "Open the invitation someone shared with you. Quarn reads the network name and settings "
                            "for you."),
                        Gtk::PACK_SHRINK);
    // Captures by reference because it is called just below, while `busy` and `content` are still
    // in scope. The tap handlers outlive this method and therefore capture `this` alone.
    auto option = [&](const char* icon, const char* title, const char* subtitle, std::function<void()> tap,
                      const char* key) {
      auto* o = Gtk::make_managed<OnboardingOption>(icon, title, subtitle, busy ? nullptr : tap);
      setKey(*o, key);
      o->set_sensitive(!busy);
      content->pack_start(*o, Gtk::PACK_SHRINK);
    };
    option("content_paste", "Paste a copied invitation attachment",
           "Copy the quarn-invite: code from your chat or email, then paste it here.",
           [this]() { start(flow_->pasteCode(), "paste invitation"); }, "join_option_paste");
    option("attach_file", "Choose invitation file", "Pick a .quarnnet file saved on this computer.",
           [this]() { start(flow_->pick(), "choose invitation"); }, "join_option_file");
    option("notes", "Paste invitation text", "Paste the complete invitation you received as text.",
           [this]() { start(flow_->pasteTextPage(), "paste invitation text"); }, "join_option_text");
    content->pack_start(*paragraph("Received an invitation in a chat or email? Copy the quarn-invite: code and paste "
                                   "it here, or save the .quarnnet file and choose it. Quarn previews it before you "
                                   "join.",
                                   12.5),
                        Gtk::PACK_SHRINK);
    content->pack_start(*collapsed("Someone sent a link instead?",
                                   "If the link downloads an invitation, save the .quarnnet file and choose it here. A "
                                   "website address or public network ID alone can\u2019t join a network.",
                                   "join_link_help"),
                        Gtk::PACK_SHRINK);
    auto* back = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Back to network choices",
        .onPressed = busy ? std::function<void()>() : [this]() { close(std::nullopt); },
        .variant = QuarnButtonVariant::ghost, .expand = true});
    setKey(*back, "join_back_to_choices");
    footer.push_back(back);
  } else {
    content->pack_start(*Gtk::make_managed<OnboardingHeading>(
                            "2 \u00b7 Review invitation", f.title(),
                            "The invitation includes the network settings. There\u2019s nothing to enter manually."),
                        Gtk::PACK_SHRINK);
    content->pack_start(*reviewContent(false), Gtk::PACK_SHRINK);
    auto* join = Gtk::make_managed<OnboardingButton>(OnboardingButtonParams{
        .label = "Join network",
        .onPressed = f.canJoin() ? [this]() { start(flow_->join(), "join network"); } : std::function<void()>(),
        .busy = busy});
    setKey(*join, "join_onboarding_confirm");
    join->setAccessibleRole(AccessRole::button);
    // The line is created when there is a reason and simply left out otherwise; the next rebuild
    // drops it, so it needs no hiding as in the dialog face.
    if (const std::optional<std::string> blocked = f.joinBlockedReason()) {
      auto* why = paragraph(*blocked, 12.5);
      setKey(*why, "join_blocked_reason");
      content->pack_start(*why, Gtk::PACK_SHRINK);
      join->setAccessibleDescription(*blocked);
    }
    // clearPreview() is called directly and not through start(), so the busy case is handled here
    // by giving the button no handler.
    auto* another = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Choose another invitation",
        .onPressed = busy ? std::function<void()>() : [this]() { flow_->clearPreview(); },
        .variant = QuarnButtonVariant::ghost, .expand = true});
    setKey(*another, "join_choose_another");
    footer.push_back(join);
    footer.push_back(another);
  }
  if (f.error()) {
    auto* error = errorLine("join_error");
    error->set_text(*f.error());
    content->pack_start(*error, Gtk::PACK_SHRINK);
  }
  // On the first pass page_ is null and the delete does nothing. Later it destroys the old page
  // with its buttons, which is why this must run from the idle refresh and not from a click on one
  // of them.
  delete page_;
  // onBack asks the flow at the moment of the press instead of using the `busy` value captured for
  // drawing. The guard set in on_map() covers a Back that goes through the navigator.
  page_ = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
      .heading = content, .children = footer, .stage = kStage, .onBack = [this]() {
        if (!flow_->busy()) close(std::nullopt);
      },
      .busy = busy});
  pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  // The new page is added to a parent that may already be on screen, and widgets added later do
  // not become visible by themselves.
  page_->show_all();
}

// Not a coroutine itself: the dialog is built at once and the opener's Task is returned as it is,
// so the two references need not outlive this call on its account. Invitation bytes, if given, are
// moved into the dialog, which previews them itself.
Task<std::optional<std::string>> showJoinNetworkDialog(Gtk::Widget& context, QuarnProvider& store,
                                                       std::optional<std::string> invitationBytes) {
  auto* dialog = new JoinNetworkDialog(store, std::move(invitationBytes), false);
  return showQuarnDialog<std::string>(context, dialog, {.key = "join_network_surface"});
}

// No bytes are handed over, so the page starts with the choice of sources.
Task<std::optional<std::string>> pushJoinNetworkPage(Gtk::Widget& context, QuarnProvider& store) {
  return Navigator::of(context).push<std::string>(new JoinNetworkDialog(store, std::nullopt, true));
}

// ---------------------------------------------------------------- paste-text page

InvitationTextPage::InvitationTextPage() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  setKey(*this, "invitation_text_page");
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  content->pack_start(*Gtk::make_managed<OnboardingHeading>(
                          "2 \u00b7 Join a network", "Paste your\ninvitation.",
                          "Copy the complete invitation text, then paste it here to review the network."),
                      Gtk::PACK_SHRINK);
  // Enter adds a line and does not submit, since pasted invitations can span several lines; the
  // review button is the way forward. Input stops at 12,000 characters.
  field_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Invitation text",
                                                                   .placeholder = "Paste invitation text here\u2026",
                                                                   .maxLength = 12'000,
                                                                   .multiline = true,
                                                                   .maxLines = 10,
                                                                   .minLines = 6,
                                                                   .submitOnEnter = false,
                                                                   .key = "invitation_text_field"});
  // The field may have no text view, so the pointer is checked. An invitation is not prose, and
  // spelling marks or emoji suggestions would only get in its way.
  if (Gtk::TextView* view = field_->textView()) {
    view->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  }
  content->pack_start(*field_, Gtk::PACK_SHRINK);
  error_ = errorLine("invitation_text_error");
  // Stays hidden until review() rejects a text and shows it.
  error_->set_no_show_all(true);
  content->pack_start(*error_, Gtk::PACK_SHRINK);
  content->pack_start(*paragraph("If someone sent an attachment instead of text, use Choose invitation file.", 12.5),
                      Gtk::PACK_SHRINK);
  // The local variable `review` hides the method of the same name, so the handler must write
  // this->review().
  auto* review = Gtk::make_managed<OnboardingButton>(
      OnboardingButtonParams{.label = "Review invitation", .onPressed = [this]() { this->review(); }});
  setKey(*review, "invitation_text_review");
  auto* instead = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Choose a file instead",
      .onPressed = [this]() {
        // Closing without a value tells the waiting openTextPage() that no text was given, the
        // same outcome as Back.
        if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
      },
      .variant = QuarnButtonVariant::ghost, .expand = true});
  setKey(*instead, "invitation_text_instead");
  auto* page = Gtk::make_managed<OnboardingPage>(OnboardingPageParams{
      .heading = content, .children = {review, instead}, .stage = kStage, .onBack = [this]() {
        if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
      }});
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
}

// Decodes the text here, so a wrong paste is reported while the user can still correct it: the
// page stays open with the text in the field. On success the route closes with the decoded bytes,
// which openTextPage() passes on to the flow.
void InvitationTextPage::review() {
  std::optional<std::string> bytes = invitationFromText(field_->text());
  if (!bytes) {
    error_->set_text(join_text::kNotAnInvitationText);
    error_->show();
    return;
  }
  error_->hide();
  // The value is a std::string to match the type the page was pushed with. Without a navigator
  // above it the page simply stays open.
  if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this, std::move(*bytes));
}

} // namespace quarn
