/*
 * Shows the user's own page node with the list of its pages, and starts the flows that change
 * them. The data lives in MyNomadPagesState; its change callback queues an idle redraw, in which
 * refresh() throws the body away and builds it anew from that state. Clicks and keys go the other
 * way, into spawned tasks that call the state's load, rename or setServing. The helper coroutines
 * that wait for a route, a dialog or the clipboard may outlast the screen, so they carry a
 * WeakLife and test it before touching the screen again.
 */
#include "lib/pages/my_pages_screen.hpp"

#include <gdk/gdkkeysyms.h>

#include "lib/pages/logic/nomad_text.hpp"
#include "lib/pages/my_page_editor.hpp"
#include "lib/pages/page_reach_note.hpp"
#include "lib/screens/store_scope.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_fields.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// Waits for the editor's route to close, then loads the list again if something changed. `self` is
// a plain pointer, so it may be used after the wait only once `life` has confirmed the screen is
// still there.
Task<void> editThenReload(MyNomadPagesScreen* self, WeakLife life, Gtk::Widget* editor) {
  auto closed = Navigator::of(*self).push<bool>(editor);
  const auto saved = co_await std::move(closed);
  // `saved` is empty when the route closed without a result, and may also hold false; both leave
  // the list as it is. Just a true, sent after a save or a delete, goes on to the load.
  if (!life.alive() || !saved || !*saved) co_return;
  spawn(self->state().load(), "own pages");
}

// Asks for the name first and hands the answer to the state as a task of its own. An empty string
// still counts as an answer and is passed on; a cancelled dialog yields no value and ends the
// flow.
Task<void> renameFlow(MyNomadPagesScreen* self, WeakLife life, std::string name) {
  auto asking = askNodeName(*self, std::move(name));
  auto typed = co_await std::move(asking);
  if (!typed || !life.alive()) co_return;
  spawn(self->state().rename(*typed), "rename node");
}

// The hash is taken by value because the card it came from may be rebuilt while the clipboard is
// being written. The copy goes through even if the screen closes meanwhile; just the message is
// dropped then.
Task<void> copyAddress(MyNomadPagesScreen* self, WeakLife life, std::string hash) {
  auto copying = platform::setClipboardText(platform::find<engine::Clipboard>(), std::move(hash));
  co_await std::move(copying);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = "Node address copied"});
}

} // namespace

// Not a coroutine itself: the dialog is built during the call, and the task returned is the one
// from showQuarnDialog, which ends when closePopup delivers a text or the dialog goes away without
// one.
Task<std::optional<std::string>> askNodeName(Gtk::Widget& context, std::string name) {
  auto* field = Gtk::make_managed<QuarnTextField>(
      QuarnTextFieldOptions{.label = "Node name", .maxLength = static_cast<int>(kMyNodeNameChars), .key = "node_name_field"});
  field->setText(name);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  content->pack_start(*field, Gtk::PACK_SHRINK);
  content->pack_start(*wrappedLabel("Anyone on the mesh sees this name, in the clear. It is not your Quarn name unless you "
                               "type it here.",
                               sansStyle(13), &QuarnTokens::inkMuted),
                      Gtk::PACK_SHRINK);
  // The text is read when the button is pressed, not when the dialog is built. It is neither
  // trimmed nor checked here, so pressing Save on an empty field closes with "" rather than with
  // no value.
  auto actions = quarnDialogActions("Save", [field] { closePopup(*field, field->text()); });
  setKey(*actions.confirm, "node_name_save");
  // Enter in the field gives the same result as the Save button.
  field->activated().connect([field] { closePopup(*field, field->text()); });
  auto* dialog = alertDialog({.title = "Name your node", .content = content, .actions = actions});
  // The field isn't on screen yet while the dialog is being put together, so it takes the focus
  // once it is mapped.
  field->signal_map().connect([field] { field->grabFocusField(); });
  return showQuarnDialog<std::string>(context, dialog, {.key = "rename_node_dialog"});
}

// Builds the fixed frame (header, body, floating button) once; what depends on the state is left
// to refresh(). The first refresh() needs body_ and fab_, so it comes after both are set, and
// reload() then asks for the data.
MyNomadPagesScreen::MyNomadPagesScreen(WebSocketService& link)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), link_(link) {
  setKey(*this, "my_nomad_pages_screen");
  // The callback merely queues a redraw. A change reported while this constructor is still running
  // therefore can't reach body_ or fab_ before they exist.
  state_ = std::make_unique<MyNomadPagesState>(link, [this] { scheduleRefresh(); });
  auto* refreshButton = Gtk::make_managed<HeaderAction>("refresh", [this] { reload(); }, false, "Refresh");
  setKey(*refreshButton, "my_pages_refresh");
  pack_start(*Gtk::make_managed<BzBackHeader>("My NomadNet pages",
                                              [this] {
                                                if (Navigator* nav = Navigator::maybeOf(*this)) nav->requestBack(*this);
                                              },
                                              refreshButton),
             Gtk::PACK_SHRINK);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  overlay->add(*body_);
  auto* fab = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "New page", .icon = "add", .onPressed = [this] { edit(std::nullopt); }});
  setKey(*fab, "my_pages_new");
  fab->set_halign(Gtk::ALIGN_END);
  fab->set_valign(Gtk::ALIGN_END);
  fab->set_margin_end(20);
  fab->set_margin_bottom(20);
  // The order matters. show_all() makes the button's inner widgets visible, set_no_show_all() then
  // keeps a later show_all() on a parent from revealing the button, and hide() leaves it out of
  // sight until refresh() finds a node.
  fab->show_all();
  fab->set_no_show_all(true);
  fab->hide();
  overlay->add_overlay(*fab);
  fab_ = fab;
  pack_start(*overlay, Gtk::PACK_EXPAND_WIDGET);
  // Connected with `false` so that the handler runs before the default one, which would otherwise
  // pass the key to the focused child first.
  signal_key_press_event().connect(sigc::mem_fun(*this, &MyNomadPagesScreen::onKey), false);
  refresh();
  reload();
}

MyNomadPagesScreen::~MyNomadPagesScreen() = default;

void MyNomadPagesScreen::reload() { spawn(state_->load(), "own pages"); }

// F5 and Ctrl+R reload, Ctrl+N opens a new page. Both letter cases are compared because Shift or
// Caps Lock changes the keyval. Returning true stops the key there; other keys travel on.
bool MyNomadPagesScreen::onKey(GdkEventKey* e) {
  const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
  if (e->keyval == GDK_KEY_F5 || (ctrl && (e->keyval == GDK_KEY_r || e->keyval == GDK_KEY_R))) {
    reload();
    return true;
  }
  // Without a node the shortcut isn't taken, in line with the hidden button, and the key goes on
  // to other handlers.
  if (ctrl && (e->keyval == GDK_KEY_n || e->keyval == GDK_KEY_N) && state_->node()) {
    edit(std::nullopt);
    return true;
  }
  return false;
}

// Collects what the editor needs from the current state before it opens. With no node loaded there
// is nothing to attach a page to, so the call does nothing.
void MyNomadPagesScreen::edit(std::optional<std::string> pageId) {
  if (!state_->node()) return;
  MyPageEditorInputs in;
  in.pageId = std::move(pageId);
  in.pages = state_->pages();
  in.nodeName = state_->nodeName();
  in.messageAddress = state_->messageAddress();
  in.serving = state_->serving();
  QuarnProvider* store = StoreScope::maybeOf(*this);
  // A screen placed outside a StoreScope has no store; strict mode then counts as off.
  in.strictMode = store && store->strictMode();
  auto* editor = Gtk::make_managed<MyNomadPageEditor>(link_, std::move(in));
  spawn(editThenReload(this, life_.weak(), editor), "own page editor");
}

void MyNomadPagesScreen::rename() {
  // A missing node or name starts the dialog with an empty field, not with the "Unnamed node" that
  // the card displays.
  std::string name = state_->node() ? nomadText(*state_->node(), "name").value_or("") : std::string();
  spawn(renameFlow(this, life_.weak(), std::move(name)), "rename node");
}

// Folds a burst of changes into one redraw: three calls before the loop is idle queue one
// refresh(), which clears the flag. The slot is bound with mem_fun to a trackable widget, so
// destroying the screen first empties it.
void MyNomadPagesScreen::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MyNomadPagesScreen::refresh));
}

// Builds the card afresh for one redraw; the caller must have checked that a node exists, since
// the optional is dereferenced at once. The widgets keep no link to the state, so a changed name
// or serving flag appears with the next refresh().
Gtk::Widget* MyNomadPagesScreen::nodeCard() {
  const Json& node = *state_->node();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* nameRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* name = Gtk::make_managed<KitLabel>(nomadText(node, "name").value_or("Unnamed node"), sansStyle(16, 700),
                                           &QuarnTokens::ink);
  setKey(*name, "my_node_name");
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  nameRow->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  auto* renameButton = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Rename", .onPressed = [this] { rename(); }, .variant = QuarnButtonVariant::ghost,
      .size = QuarnButtonSize::small});
  setKey(*renameButton, "my_node_rename");
  nameRow->pack_start(*renameButton, Gtk::PACK_SHRINK);
  box->pack_start(*nameRow, Gtk::PACK_SHRINK);

  const std::string hash = nomadText(node, "hash").value_or("");
  auto* hashRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* hashLabel = Gtk::make_managed<Mono>(hash.empty() ? "No address yet" : hash, 12.5);
  setKey(*hashLabel, "my_node_hash");
  hashLabel->set_selectable(true);
  hashLabel->set_xalign(0);
  hashLabel->set_line_wrap(true);
  // A hash has no spaces to break at, so the line may wrap between any two characters.
  hashLabel->set_line_wrap_mode(Pango::WRAP_CHAR);
  hashRow->pack_start(*hashLabel, Gtk::PACK_EXPAND_WIDGET);
  // Without an address the action gets an empty function, so there is nothing to copy. Otherwise
  // the lambda holds its own copy of the hash and doesn't depend on this card's node reference.
  auto* copy = Gtk::make_managed<HeaderAction>(
      "content_copy",
      hash.empty() ? std::function<void()>() : [this, hash] { spawn(copyAddress(this, life_.weak(), hash), "copy"); },
      false, "Copy node address");
  setKey(*copy, "my_node_copy");
  hashRow->pack_start(*copy, Gtk::PACK_SHRINK);
  box->pack_start(*hashRow, Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);

  const bool serving = state_->serving();
  auto* servingRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->pack_start(*wrappedLabel("Reachable on NomadNet", sansStyle(14.5, 600), &QuarnTokens::ink), Gtk::PACK_SHRINK);
  auto* line = wrappedLabel(serving ? "Your published pages are served to the mesh."
                               : "Off: nobody can reach your pages. They stay saved; turn this on to serve them again.",
                       sansStyle(13), &QuarnTokens::inkMuted);
  setKey(*line, "my_node_serving_line");
  texts->pack_start(*line, Gtk::PACK_SHRINK);
  servingRow->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* toggle = Gtk::make_managed<QuarnSwitch>(serving, [this](bool on) { spawn(state_->setServing(on), "serving"); });
  setKey(*toggle, "my_node_serving");
  toggle->setAccessibleName("Reachable on NomadNet");
  toggle->set_valign(Gtk::ALIGN_CENTER);
  servingRow->pack_start(*toggle, Gtk::PACK_SHRINK);
  box->pack_start(*servingRow, Gtk::PACK_SHRINK);
  box->pack_start(*wrappedLabel("Readers see this name and address.", sansStyle(12.5), &QuarnTokens::inkMuted),
                  Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<QuarnCard>(box, Insets::all(14));
  setKey(*card, "my_node_card");
  card->set_margin_start(16);
  card->set_margin_end(16);
  card->set_margin_bottom(8);
  return card;
}

// Redraws the whole body from the state: a lone spinner, or a scrolling list of error, note, node
// card and pages.
void MyNomadPagesScreen::refresh() {
  // Cleared first, so a change reported during the redraw queues another one instead of being
  // lost.
  refreshQueued_ = false;
  for (auto* c : body_->get_children()) delete c;
  const bool hasNode = state_->node().has_value();
  fab_->set_visible(hasNode);
  // The spinner stands in just for a load with no node yet. A reload with a node already known
  // keeps the card and rows on screen.
  if (state_->loading() && !hasNode) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    setKey(*spinner, "my_pages_spinner");
    spinner->start();
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    body_->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    body_->show_all();
    return;
  }
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  list->set_margin_bottom(88); // room for the floating button
  if (state_->error()) {
    auto* b = Gtk::make_managed<QuarnBanner>(QuarnBannerParams{
        .tone = QuarnBannerTone::warn, .icon = "info", .title = *state_->error(), .margin = Insets{16, 8, 16, 0}});
    setKey(*b, "my_pages_error");
    list->pack_start(*b, Gtk::PACK_SHRINK);
  }
  auto* note = wrappedLabel("Pages you write here are served by this computer to anyone on the mesh, including people who "
                       "don't use Quarn. No Quarn server is involved.",
                       sansStyle(14), &QuarnTokens::inkMuted);
  note->set_margin_start(16);
  note->set_margin_end(16);
  note->set_margin_top(12);
  note->set_margin_bottom(12);
  list->pack_start(*note, Gtk::PACK_SHRINK);
  if (hasNode) {
    list->pack_start(*nodeCard(), Gtk::PACK_SHRINK);
    if (state_->serving()) list->pack_start(*Gtk::make_managed<PageReachNote>(), Gtk::PACK_SHRINK);
  }
  auto* heading = Gtk::make_managed<SectionHeader>("Pages");
  heading->set_margin_start(16);
  heading->set_margin_top(8);
  heading->set_margin_bottom(4);
  list->pack_start(*heading, Gtk::PACK_SHRINK);
  // While a load runs an empty list may simply not have arrived, so "No pages yet" waits until it
  // is over.
  if (state_->pages().empty() && !state_->loading()) {
    auto* empty = Gtk::make_managed<QuarnEmptyState>(
        QuarnEmptyStateParams{.icon = "article", .title = "No pages yet", .body = std::string("Write one with New page.")});
    setKey(*empty, "my_pages_empty");
    list->pack_start(*empty, Gtk::PACK_SHRINK);
  }
  for (const Json& page : state_->pages()) {
    const std::string id = nomadText(page, "id").value_or("");
    // The tap handler keeps the id, not the Json reference, which belongs to the state's list and
    // may be gone after a load. The id also makes the row's key: page "a1" gets "my_page_row-a1".
    auto* row = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "article",
                                                           .title = nomadText(page, "title").value_or(""),
                                                           .subtitle = myPageRowLine(page, state_->node()),
                                                           .onTap = [this, id] { edit(id); },
                                                           .showChevron = true});
    setKey(*row, "my_page_row-" + id);
    list->pack_start(*row, Gtk::PACK_SHRINK);
  }
  scroller->add(*list);
  body_->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  body_->show_all();
}

} // namespace quarn
