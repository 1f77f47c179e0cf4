// Around the conversation list: the home menu behind "More", the mesh
// status sheet, the actions of a direct conversation with the delete
// confirmation, the restart confirmation, and the screens each opener
// shows by default.
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/logic/mesh_status.hpp"
#include "lib/screens/conversations/start_conversation_screen.hpp"
#include "lib/screens/people/create_group_dialog.hpp"
#include "lib/screens/networks/share_quarn_sheet.hpp"
#include "lib/screens/people/peer_sheet.hpp"
#include "lib/screens/people/people_openers.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/sheets.hpp"

namespace quarn {
namespace {

// The colour tints both the icon and the number. Without one they fall back to different tokens,
// inkFaint for the icon and ink for the number, so a plain row still has a readable count. The key
// goes on the row, and the number gets its own key from it: "mesh_direct" gives
// "mesh_direct_value".
Gtk::Widget* statRow(const std::string& icon, const std::string& label, int value, std::optional<Paint> color,
                     const std::string& key) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  setKey(*row, key);
  row->set_margin_top(7);
  row->set_margin_bottom(7);
  auto* glyph = Gtk::make_managed<KitIcon>(icon, 18, color.value_or(Paint(&QuarnTokens::inkFaint)));
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<KitLabel>(label, sansStyle(13.5), &QuarnTokens::ink);
  text->set_xalign(0);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  auto* number = Gtk::make_managed<KitLabel>(std::to_string(value), sansStyle(15, 700),
                                             color.value_or(Paint(&QuarnTokens::ink)));
  setKey(*number, key + "_value");
  row->pack_end(*number, Gtk::PACK_SHRINK);
  return row;
}

// Starts a sheet with its grab handle on top; callers pack their content below. The result must
// stay a Gtk::Box, since both callers static_cast it back to one without a check.
Gtk::Widget* sheetColumn() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  handle->set_margin_bottom(8);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  return column;
}

// Yields true only when the confirm button was pressed. An empty answer compares unequal to true,
// so it counts as a no, just like Cancel.
Task<bool> askRestart(CommsScreen* screen) {
  auto actions = quarnDialogActions("Restart", nullptr);
  actions.confirm->setOnPressed([confirm = actions.confirm]() { closePopup(*confirm, true); });
  actions.cancel->setOnPressed([cancel = actions.cancel]() { closePopup(*cancel, false); });
  setKey(*actions.confirm, "restart_networking_confirm");
  auto asking = showQuarnDialog<bool>(
      *screen, alertDialog({.title = "Restart networking",
                            .body = "Restart the Quarn backend now? The mesh link will drop for a few seconds while "
                                    "it comes back up.",
                            .actions = actions}));
  const std::optional<bool> answer = co_await std::move(asking);
  co_return answer == true;
}

// Asks first, then restarts. The life token is taken by value, so it stays in the coroutine's
// frame while the dialog is open.
Task<void> restartNetworking(CommsScreen* screen, WeakLife life) {
  auto asking = askRestart(screen);
  const bool yes = co_await std::move(asking);
  // The screen may have been destroyed while the question was open. The raw pointer may be used
  // only after this check, which has to come after the co_await and not before it.
  if (!yes || !life.alive()) co_return;
  auto restarting = screen->state().restartConfirmed();
  co_await std::move(restarting);
}

// The hash and name are copies because the coroutine outlives the call that started it: references
// to the caller's strings could dangle by the time the dialog is answered. The same goes for the
// screen pointer, which the life token guards.
Task<void> confirmDeleteConversation(CommsScreen* screen, WeakLife life, std::string peerHash, std::string name) {
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel",
                                                                  .variant = QuarnButtonVariant::ghost});
  cancel->setOnPressed([cancel]() { closePopup(*cancel, false); });
  auto* confirm = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Delete",
                                                                   .variant = QuarnButtonVariant::danger});
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "delete_conversation_confirm");
  auto asking = showQuarnDialog<bool>(
      *screen, alertDialog({.title = "Delete conversation",
                            .body = "Delete this conversation? Messages and attachments on this device are removed. "
                                    "Copies on other devices are unaffected.",
                            .actions = {cancel, confirm}}));
  const std::optional<bool> answer = co_await std::move(asking);
  // Comparing with true stops on false and on an empty answer alike, so the conversation is
  // deleted only after an explicit confirmation.
  if (answer != true || !life.alive()) co_return;
  auto deleting = screen->state().deleteConfirmed(peerHash, name);
  co_await std::move(deleting);
}

// Turns the state's entries into menu items, waits for a choice and runs it. The branches that
// return a task are awaited, so this coroutine lasts until their task has finished; the mesh sheet
// is only started.
Task<void> homeMenu(CommsScreen* screen, WeakLife life) {
  std::vector<QuarnMenuItem<HomeAction>> items;
  for (const HomeMenuEntry& e : screen->state().homeMenuEntries()) {
    // Indexed below by the numeric value of HomeAction, not by the position of the entry in the
    // menu. The order here must follow the enum, and a new action needs its key in the matching
    // place. Leaving an entry out of the menu does not shift the keys of the others.
    static const char* const kKeys[] = {"home_menu_mesh", "home_menu_requests", "home_menu_announce",
                                        "home_menu_share", "home_menu_restart"};
    items.push_back({.value = e.value,
                     .label = e.label,
                     .icon = e.icon,
                     .enabled = e.enabled,
                     .key = kKeys[static_cast<int>(e.value)]});
  }
  auto choosing = showQuarnMenu<HomeAction>(screen->moreKey(), std::move(items), {.key = "home_menu"});
  const std::optional<HomeAction> chosen = co_await std::move(choosing);
  // An empty choice ends the flow here. The life check must come before the store is fetched,
  // because that already goes through the screen pointer.
  if (!chosen || !life.alive()) co_return;
  QuarnProvider& store = screen->store();
  switch (*chosen) {
  case HomeAction::mesh:
    showMeshDetail(*screen);
    break;
  // The braces give the task its own scope. Without them the jump to a later case would cross its
  // initialisation, which C++ rejects.
  case HomeAction::requests: {
    auto opening = screen->openers().quarantine(*screen, store);
    co_await std::move(opening);
    break;
  }
  case HomeAction::announce: {
    auto announcing = screen->state()._announce();
    co_await std::move(announcing);
    break;
  }
  case HomeAction::share: {
    auto sharing = screen->openers().shareSheet(*screen, store.identityHash(), store.primaryPublisher(), store);
    co_await std::move(sharing);
    break;
  }
  // The restart suspends again for its own question, so it gets the life token too and repeats the
  // check after that wait.
  case HomeAction::restart: {
    auto restarting = restartNetworking(screen, life);
    co_await std::move(restarting);
    break;
  }
  }
}

} // namespace

// Returns at once while the menu runs on as a spawned task. The life token is taken here, while
// the screen is known to exist.
void showHomeOverflow(CommsScreen& screen) { spawn(homeMenu(&screen, widgetLife(screen)), "home menu"); }

// Counts the peers once, builds the whole sheet from that one result and spawns it, so the title
// and the three rows agree with each other.
void showMeshDetail(CommsScreen& screen) {
  // The counts of this moment; the sheet does not follow later changes.
  const MeshStats stats = meshStats(screen.store().peers());
  Gtk::Widget* column = sheetColumn();
  // Two pointers to the same widget: the box to pack into, and the plain widget that is handed to
  // the sheet at the end.
  auto* box = static_cast<Gtk::Box*>(column);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*body, "mesh_status_sheet");
  body->set_margin_start(20);
  body->set_margin_end(20);
  body->set_margin_bottom(20);
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* tile = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) {
    return FrameLook{.fill = t.accentSoft, .radius = 12};
  });
  tile->set_size_request(40, 40);
  auto* glyph = Gtk::make_managed<KitIcon>("cell_tower", 22, &QuarnTokens::accent);
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  tile->setContent(glyph);
  title->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* heading = Gtk::make_managed<KitLabel>(meshSheetTitle(stats), sansStyle(17, 700), &QuarnTokens::ink);
  setKey(*heading, "mesh_status_title");
  heading->set_valign(Gtk::ALIGN_CENTER);
  title->pack_start(*heading, Gtk::PACK_SHRINK);
  body->pack_start(*title, Gtk::PACK_SHRINK);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  rows->set_margin_top(16);
  rows->pack_start(*statRow("group", "Reachable", stats.reachable, std::nullopt, "mesh_reachable"), Gtk::PACK_SHRINK);
  rows->pack_start(*statRow("done_all", "Direct links", stats.direct, Paint(&QuarnTokens::ok), "mesh_direct"),
                   Gtk::PACK_SHRINK);
  rows->pack_start(*statRow("cloud_outlined", "Through a relay", stats.relay, Paint(&QuarnTokens::warn), "mesh_relay"),
                   Gtk::PACK_SHRINK);
  body->pack_start(*rows, Gtk::PACK_SHRINK);
  auto* callout = Gtk::make_managed<QuarnCallout>(QuarnCalloutParams{
      .tone = QuarnBannerTone::accent,
      .icon = "info_outline",
      .body = "Quarn can use internet, compatible radios, or local links. A usable connection and a route to your "
              "contact are needed. A reachable relay can hold a message until delivery is possible."});
  callout->set_margin_top(14);
  body->pack_start(*callout, Gtk::PACK_SHRINK);
  box->pack_start(*body, Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(screen, column), "mesh status");
}

namespace {

// The sheet stays open after this function returns, so the button's handler holds copies of the
// hash and name instead of the references passed in.
void conversationSheet(CommsScreen& screen, const std::string& peerHash, const std::string& name) {
  Gtk::Widget* column = sheetColumn();
  auto* box = static_cast<Gtk::Box*>(column);
  box->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = name}), Gtk::PACK_SHRINK);
  CommsScreen* s = &screen;
  WeakLife life = widgetLife(screen);
  auto* button = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Delete conversation",
                                                                  .icon = "delete_outline",
                                                                  .variant = QuarnButtonVariant::dangerSoft,
                                                                  .expand = true});
  button->setOnPressed([button, s, life, peerHash, name]() {
    // The sheet is told to close before the confirmation starts, so the dialog does not have to
    // sit on top of it. The life check covers a screen that went away while the sheet was open.
    closePopup(*button);
    if (life.alive()) spawn(confirmDeleteConversation(s, life, peerHash, name), "delete conversation");
  });
  setKey(*button, "delete_conversation");
  button->set_margin_start(16);
  button->set_margin_end(16);
  button->set_margin_bottom(8);
  box->pack_start(*button, Gtk::PACK_SHRINK);
  spawn(showQuarnSheet(screen, column), "conversation actions");
}

} // namespace

void showConversationActions(CommsScreen& screen, const std::string& peerHash, const std::string& name) {
  conversationSheet(screen, peerHash, name);
}

// Goes through the screen's openers and not straight to the sheet, so an opener supplied in the
// screen's environment takes effect here as well.
void showConnectionDetail(CommsScreen& screen, const std::string& peerHash) {
  screen.openers().connectionDetail(screen, screen.store(), peerHash);
}

// Unlike the home menu, which awaits the same opener, this spawns it and returns to the caller
// immediately.
void openQuarantine(CommsScreen& screen) {
  spawn(screen.openers().quarantine(screen, screen.store()), "message requests");
}

// A task with nothing to do, for openers that must return a Task although their work is already
// done when they return.
Task<void> pushNothing() { co_return; }

// Sets every opener that the CommsScreen constructor looks for. The constructor copies from here
// only those its environment left empty, so a new opener needs both a default here and a line
// there.
CommsOpeners defaultCommsOpeners() {
  CommsOpeners o;
  o.startConversation = &openStartConversation;
  // This lambda contains no co_await and is therefore an ordinary function: the screen is pushed
  // during the call itself, before the returned task is awaited. Awaiting that task does not wait
  // for the pushed screen to be closed.
  o.quarantine = [](Gtk::Widget& context, QuarnProvider& store) -> Task<void> {
    pushQuarantineScreen(context, store);
    return pushNothing();
  };
  o.createGroup = &showCreateGroupDialog;
  o.shareSheet = &showShareQuarnSheet;
  o.addContact = [](Gtk::Widget& context, QuarnProvider& store) { openAddContactDialog(context, store); };
  o.connectionDetail = [](CommsScreen& screen, QuarnProvider& store, const std::string& peerHash) {
    // Looked up once, as the sheet opens. A later delete passes on this same name even if the
    // store's name for the peer changes in the meantime.
    const std::string name = store.getPeerName(peerHash);
    CommsScreen* self = &screen;
    // Deleting from this sheet runs the same confirmation as the conversation actions. Hash, name
    // and screen pointer are captured by value because the handler runs after this lambda has
    // returned.
    showConnectionDetailSheet(screen, store, peerHash, {.onDelete = [self, peerHash, name] {
      spawn(confirmDeleteConversation(self, widgetLife(*self), peerHash, name), "delete conversation");
    }});
  };
  return o;
}

} // namespace quarn
