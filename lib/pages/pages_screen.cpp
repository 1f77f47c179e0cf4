/*
 * Draws the directory of nodes and sends what the user does there to NomadDirectoryState. State
 * changes, store changes and typing in the search field end in scheduleRefresh(), which queues one
 * refresh() on the idle loop. refresh() compares what it last drew with the state and rebuilds
 * only the parts that differ, while the two node lists keep their rows by key. Longer actions run
 * as spawned coroutines that hold a raw pointer and a WeakLife, and check the latter after a wait
 * before they touch widgets again.
 */
#include "lib/pages/pages_screen.hpp"

#include <algorithm>

#include <gdk/gdkkeysyms.h>

#include "lib/pages/blocked_nodes_screen.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "lib/pages/nomad_browser_screen.hpp"
#include "lib/pages/page_openers.hpp"
#include "lib/widgets/focus_keeper.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {
namespace {

// get_children() returns its own vector, so deleting a child, which also takes it out of the box,
// does not upset the loop. Use it only on boxes whose children are not kept in fields, as those
// pointers would dangle.
void clear(Gtk::Box& box) {
  for (auto* c : box.get_children()) delete c;
}

// Waits until the browser has closed, then reloads bookmarks and nodes, since both may have
// changed while the user was browsing.
Task<void> browseThenReload(PagesScreen* self, WeakLife life, QuarnProvider* store, NomadAddress address,
                            OpenChat openChat) {
  auto browsing = openNomadBrowser(*self, *store, std::move(address), std::move(openChat));
  co_await std::move(browsing);
  // The screen can be destroyed while the browser is open; self must not be used past this point
  // unless it is still alive.
  if (!life.alive()) co_return;
  self->state().loadBookmarks();
  spawn(self->state().load(false), "load nodes");
}

// Takes the key by value so that the coroutine has its own copy across the wait. The result only
// picks the message; the rows change through the state's own callback.
Task<void> forgetNode(PagesScreen* self, WeakLife life, std::string node) {
  auto forgetting = self->state().forget(node);
  const bool ok = co_await std::move(forgetting);
  if (!life.alive()) co_return;
  showSnackBar(*self, {.text = ok ? "Removed. It comes back if it announces again." : "Could not remove this node."});
}

enum class RowAction { remove };

// The row is needed only to place the menu and is not used after the wait, when it may already be
// gone. A menu closed without a choice gives an empty result and nothing is removed.
Task<void> rowMenu(PagesScreen* self, WeakLife life, Gtk::Widget* row, std::string node) {
  auto menu = showQuarnMenu<RowAction>(*row, {{.value = RowAction::remove, .label = "Remove", .icon = "delete",
                                               .key = "node_menu_remove"}});
  auto picked = co_await std::move(menu);
  if (!picked || !life.alive()) co_return;
  auto forgetting = forgetNode(self, life, node);
  co_await std::move(forgetting);
}

// The life passed in is that of the switch row, not of the page, because the sheet can close
// before the change is done. After the wait only the row is touched.
Task<void> changeListing(PagesScreen* self, WeakLife life, QuarnSwitchRow* row, std::string name, bool listed) {
  bool ok = false;
  try {
    auto changing = self->state().setListing(name, listed);
    co_await std::move(changing);
    // Reached only if the change did not throw. If turning a connection off fails, listed is false
    // and ok stays false, so the switch is set back to true.
    ok = true;
  } catch (const std::exception&) {
  }
  if (!life.alive()) co_return;
  // A refused change shows the switch as it still is.
  row->setValue(ok ? listed : !listed);
}

// Reloads the nodes after the blocked list has closed, so that changes made there reach this page.
Task<void> browseBlocked(PagesScreen* self, WeakLife life, QuarnProvider* store) {
  auto* screen = Gtk::make_managed<BlockedNodesScreen>(store->ws());
  auto closed = Navigator::of(*self).push<std::monostate>(screen);
  co_await std::move(closed);
  if (!life.alive()) co_return;
  spawn(self->state().load(false), "load nodes");
}

} // namespace

// Builds the fixed widgets once. The slots, headings and lists stay empty here; refresh() fills
// them and decides which are visible.
PagesScreen::PagesScreen(QuarnProvider& store, OpenChat openChat)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store), openChat_(std::move(openChat)) {
  setKey(*this, "pages_screen");
  // The callback queues a redraw instead of drawing at once, so a call during construction cannot
  // reach widgets that are not built yet.
  state_ = std::make_unique<NomadDirectoryState>(store.preferences(), [this] { scheduleRefresh(); });
  headerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  pack_start(*headerSlot_, Gtk::PACK_SHRINK);

  auto* field = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  field->set_margin_start(16);
  field->set_margin_end(16);
  address_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Node address", .key = "pages_address"});
  if (auto* entry = address_->entry()) entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  address_->activated().connect([this] { open(address_->text()); });
  field->pack_start(*address_, Gtk::PACK_EXPAND_WIDGET);
  auto* go = Gtk::make_managed<HeaderAction>("arrow_forward", [this] { open(address_->text()); }, false, "Open node");
  setKey(*go, "pages_open_node");
  go->set_valign(Gtk::ALIGN_END);
  field->pack_start(*go, Gtk::PACK_SHRINK);
  pack_start(*field, Gtk::PACK_SHRINK);

  notice_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  notice_->set_margin_start(16);
  notice_->set_margin_end(16);
  notice_->set_margin_top(8);
  pack_start(*notice_, Gtk::PACK_SHRINK);
  progress_ = Gtk::make_managed<Gtk::ProgressBar>();
  setKey(*progress_, "pages_progress");
  // The bar stays hidden through any show_all() until refresh() shows it for a running load.
  progress_->set_no_show_all(true);
  progress_->set_margin_top(4);
  pack_start(*progress_, Gtk::PACK_SHRINK);
  pack_start(*Gtk::make_managed<QuarnRow>(QuarnRowParams{
                 .icon = "edit_note",
                 .title = "My NomadNet pages",
                 .subtitle = std::string("Write pages anyone on the mesh can read"),
                 .onTap = [this] { openMyNomadPages(*this, store_); },
                 .showChevron = true}),
             Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no horizontal scrolling, the content has to fit the width of the page.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  directory_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  setKey(*directory_, "pages_directory");
  top_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  directory_->pack_start(*top_, Gtk::PACK_SHRINK);
  search_ = Gtk::make_managed<QuarnTextField>(QuarnTextFieldOptions{.label = "Search nodes", .key = "pages_search"});
  search_->set_margin_start(16);
  search_->set_margin_end(16);
  search_->set_no_show_all(true);
  // The search text is not held in the state; refresh() reads it from the field and passes it to
  // listing().
  search_->changed().connect([this] { scheduleRefresh(); });
  directory_->pack_start(*search_, Gtk::PACK_SHRINK);
  openedHeading_ = heading("Opened");
  // makeSection() also sets openedRows_, which the packing loop below needs.
  setKey(*makeSection(openedRows_, *scroller), "pages_opened_nodes");
  nodesHeading_ = heading("Nodes");
  setKey(*makeSection(nodes_, *scroller), "pages_nodes");
  auto* none = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{.icon = "search_off", .title = "No nodes match"});
  setKey(*none, "pages_no_match");
  noMatch_ = none;
  blockedSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  // The order here is the order on the page. The flag keeps an outer show_all() from revealing
  // sections that refresh() has hidden, such as a heading without rows.
  for (auto* w : {openedHeading_, static_cast<Gtk::Widget*>(openedRows_), nodesHeading_,
                  static_cast<Gtk::Widget*>(nodes_), noMatch_, static_cast<Gtk::Widget*>(blockedSlot_)}) {
    w->set_no_show_all(true);
    directory_->pack_start(*w, Gtk::PACK_SHRINK);
  }
  scroller->add(*directory_);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  add_events(Gdk::KEY_PRESS_MASK);
  // Handles keys that the focused widget inside the page has not taken, ahead of the box's default
  // handler.
  signal_key_press_event().connect(sigc::mem_fun(*this, &PagesScreen::onKey), false);
  storeSub_ = store.addListener([this] {
    state_->setLink(&store_.ws());
    state_->setIdentity(store_.identityHash());
  });
  // Does by hand what the listener does, so the state has its link and identity before the first
  // draw without waiting for a store change.
  state_->setLink(&store.ws());
  state_->setIdentity(store.identityHash());
  refresh();
}

// The store listener captures this screen and uses state_, so it is cancelled before the fields
// go. The pulse timer may still be running if a load is in progress.
PagesScreen::~PagesScreen() {
  storeSub_.cancel();
  pulsing_.disconnect();
}

// The address field, bookmarks and node rows all come through here, so each text is first turned
// into an address by the state. Without an address no browser is opened.
void PagesScreen::open(const std::string& text) {
  auto address = state_->open(text);
  if (!address) return;
  spawn(browseThenReload(this, widgetLife(*this), &store_, *address, openChat_), "open node");
}

// Several changes before the next idle turn lead to a single redraw.
void PagesScreen::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &PagesScreen::refresh));
}

// Returning true keeps the timer running; refresh() disconnects it when loading ends.
bool PagesScreen::pulse() {
  progress_->pulse();
  return true;
}

void PagesScreen::refresh() {
  // Cleared first, so that a change made while drawing can queue another pass.
  refreshQueued_ = false;
  const auto& s = *state_;
  // Only whether there are connections matters to the header. Going from none to one gives the
  // filter action its handler; going from one to five rebuilds nothing.
  const std::string headerSig = s.connections().empty() ? "0" : "1";
  if (headerSig != headerSig_) {
    headerSig_ = headerSig;
    clear(*headerSlot_);
    auto* filter = Gtk::make_managed<HeaderAction>(
        "tune", s.connections().empty() ? std::function<void()>() : [this] { showFilter(); }, false, "Filter nodes");
    setKey(*filter, "pages_filter");
    auto* reload = Gtk::make_managed<HeaderAction>(
        "refresh", [this] { spawn(state_->load(false), "load nodes"); }, false, "Refresh nodes");
    setKey(*reload, "pages_refresh");
    headerSlot_->pack_start(*Gtk::make_managed<ScreenHeader>("Pages", std::vector<Gtk::Widget*>{filter, reload}),
                            Gtk::PACK_SHRINK);
    headerSlot_->show_all();
  }
  // No notice and an empty notice are treated alike: the slot is cleared and no banner is added.
  const std::string notice = s.notice().value_or("");
  if (notice != noticeShown_) {
    noticeShown_ = notice;
    clear(*notice_);
    if (!notice.empty()) {
      auto* b = Gtk::make_managed<QuarnBanner>(
          QuarnBannerParams{.tone = QuarnBannerTone::warn, .icon = "info", .title = notice});
      setKey(*b, "pages_notice");
      notice_->pack_start(*b, Gtk::PACK_SHRINK);
    }
    notice_->show_all();
  }
  // The timer connection also records that the bar is showing, so further refreshes during one
  // load do not start a second timer.
  if (s.loading() && !pulsing_.connected()) {
    progress_->show();
    pulsing_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PagesScreen::pulse), 120);
  } else if (!s.loading() && pulsing_.connected()) {
    pulsing_.disconnect();
    progress_->hide();
  }

  const auto listing = s.listing(search_->text());
  // Bookmarks are few and rebuilt when they change; node rows are kept by key.
  std::string topSig = std::to_string(listing.empty) + "|";
  // The line break after each bookmark keeps lists apart: "ab" and "c" give a different signature
  // from "a" and "bc".
  for (const auto& b : s.bookmarks()) topSig += b + "\n";
  if (topSig != listSig_) {
    listSig_ = topSig;
    clear(*top_);
    // An empty listing takes precedence: the bookmarks are not drawn then, even if there are some.
    if (listing.empty) {
      auto* empty = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
          .icon = "article",
          .title = "No nodes discovered yet",
          .body = std::string("Nodes appear when they announce nearby, or once you open one by its address.")});
      setKey(*empty, "pages_empty");
      top_->pack_start(*empty, Gtk::PACK_SHRINK);
    } else if (!s.bookmarks().empty()) {
      top_->pack_start(*heading("Bookmarks"), Gtk::PACK_SHRINK);
      for (const auto& b : s.bookmarks()) {
        auto* row = Gtk::make_managed<QuarnRow>(
            QuarnRowParams{.icon = "bookmark", .title = b, .onTap = [this, b] { open(b); }});
        top_->pack_start(*row, Gtk::PACK_SHRINK);
      }
    }
    top_->show_all();
  }
  if (listing.search && !listing.empty) search_->show_all();
  else search_->hide();

  // The same keys again only bring the built rows up to date. A row that
  // goes while it holds the focus (Delete) hands it to the row that takes
  // its place, or the one before (the list's own rule).
  auto show = [](LazyRows& rows, std::vector<std::string> keys) {
    rows.set_visible(!keys.empty());
    rows.setKeys(std::move(keys));
  };
  auto listed = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // Finds out whether the focused node is changing sections, for example from Nodes to Opened
  // after it was opened. The focus should then follow it instead of staying with its old
  // neighbours.
  LazyRows* movedTo = nullptr;
  std::string moved;
  if (const std::optional<FocusSpot> spot = focusSpotIn(*directory_); spot && spot->key.starts_with("node-")) {
    // Drops the five characters of the "node-" prefix, so "node-3fa" gives "3fa".
    moved = spot->key.substr(5);
    // keys() still holds the previous listing here, so this must run before the lists get their
    // new keys below.
    const bool wasOpened = listed(openedRows_->keys(), moved);
    if (listed(listing.opened, moved) && !wasOpened) movedTo = openedRows_;
    if (listed(listing.heard, moved) && wasOpened) movedTo = nodes_;
  }
  // The section it leaves hands the focus on meanwhile.
  if (movedTo) movedRowFocus_.before(*directory_);
  show(*openedRows_, listing.opened);
  show(*nodes_, listing.heard);
  // Comes after both lists have their new keys, since the node has to be in its new section before
  // its row can be revealed.
  if (movedTo) movedTo->reveal(moved, [this, movedTo] { movedRowFocus_.after(*movedTo); });
  // Opened has a heading only when it has rows, while Nodes keeps its heading even if the search
  // leaves it without any.
  openedHeading_->set_visible(!listing.empty && !listing.opened.empty());
  nodesHeading_->set_visible(!listing.empty);
  noMatch_->set_visible(listing.noMatch);
  if (listing.noMatch) noMatch_->show_all();
  // The row shows the count, so it is rebuilt only when that number changes; at zero the slot is
  // left empty and hidden.
  if (s.blockedCount() != blockedShown_) {
    blockedShown_ = s.blockedCount();
    clear(*blockedSlot_);
    if (s.blockedCount() > 0) {
      auto* blocked = Gtk::make_managed<QuarnRow>(QuarnRowParams{
          .icon = "block",
          .title = "Blocked nodes",
          .subtitle = nomadNodeCount(static_cast<double>(s.blockedCount())),
          .onTap = [this] { openBlocked(); },
          .showChevron = true});
      setKey(*blocked, "pages_blocked_row");
      blockedSlot_->pack_start(*blocked, Gtk::PACK_SHRINK);
      blocked->show_all();
    }
  }
  blockedSlot_->set_visible(s.blockedCount() > 0);
}

Gtk::Widget* PagesScreen::heading(const std::string& text) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(14), &QuarnTokens::inkMuted);
  label->set_xalign(0);
  label->set_margin_start(16);
  label->set_margin_end(16);
  label->set_margin_top(16);
  label->set_margin_bottom(16);
  return label;
}

// The callbacks need the list that is only being created here, so they capture the address of the
// field and read it when called. slot must therefore be a member of the screen; a local pointer
// would be gone by then.
LazyRows* PagesScreen::makeSection(LazyRows*& slot, Gtk::ScrolledWindow& scroll) {
  LazyRows** at = &slot;
  slot = Gtk::make_managed<LazyRows>(
      scroll, [this, at](std::size_t i) { return nodeRow((*at)->keys()[i]); },
      [this, at](Gtk::Widget& row, std::size_t i) { updateRow(row, (*at)->keys()[i]); });
  slot->set_valign(Gtk::ALIGN_START);
  return slot;
}

// The handlers copy the hash, because the argument refers into the list's keys, which the next
// refresh replaces.
Gtk::Widget* PagesScreen::nodeRow(const std::string& hash) {
  // The row itself (the control a press, Enter or Space opens) carries the
  // desktop ways to remove it: the context menu (right button or Menu key)
  // and Delete. Its texts are the node's, set by updateRow.
  auto* box = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "hub",
                                                         .title = "",
                                                         .subtitle = std::string(),
                                                         .onTap = [this, hash] { open(hash); },
                                                         .singleLine = true});
  // refresh() recognises a focused node row by this prefix and cuts it off by length, so the two
  // have to change together.
  setKey(*box, "node-" + hash);
  // Runs before the row's own handling. Returning true for the right button ends the event here,
  // while other presses go on to the row.
  box->signal_button_press_event().connect([this, box, hash](GdkEventButton* e) {
    if (e->type != GDK_BUTTON_PRESS || e->button != 3) return false;
    spawn(rowMenu(this, widgetLife(*this), box, hash), "node menu");
    return true;
  }, false);
  box->signal_key_press_event().connect([this, box, hash](GdkEventKey* e) {
    // Removes the node at once, without the menu.
    if (e->keyval == GDK_KEY_Delete) {
      forget(hash);
      return true;
    }
    if (e->keyval == GDK_KEY_Menu || (e->keyval == GDK_KEY_F10 && (e->state & GDK_SHIFT_MASK))) {
      spawn(rowMenu(this, widgetLife(*this), box, hash), "node menu");
      return true;
    }
    return false;
  }, false);
  box->show_all();
  return box;
}

// The state can drop a node before the queued refresh removes its row; the row then keeps its old
// texts. The cast relies on nodeRow() being what builds the rows of both lists.
void PagesScreen::updateRow(Gtk::Widget& row, const std::string& key) {
  const NomadNode* node = state_->node(key);
  if (!node) return; // gone with the next listing
  auto& r = static_cast<QuarnRow&>(row);
  r.setTitle(node->title);
  r.setSubtitle(node->subtitle);
}

void PagesScreen::forget(std::string node) { spawn(forgetNode(this, widgetLife(*this), std::move(node)), "forget node"); }

void PagesScreen::openBlocked() { spawn(browseBlocked(this, widgetLife(*this), &store_), "blocked nodes"); }

// The sheet is built from the connections as they are when it opens; refresh() does not update it
// while it is open.
void PagesScreen::showFilter() {
  auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  setKey(*sheet, "pages_filter_sheet");
  sheet->set_margin_bottom(16);
  sheet->pack_start(*Gtk::make_managed<SheetGrabHandle>(), Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<KitLabel>("Show nodes heard on", sansStyle(17, 700), &QuarnTokens::ink);
  title->set_xalign(0);
  title->set_margin_start(16);
  sheet->pack_start(*title, Gtk::PACK_SHRINK);
  auto* text = Gtk::make_managed<KitLabel>(
      "Turn a connection off to stop listing the nodes it hears, such as a public network. Nodes you have opened stay.",
      sansStyle(12.5), &QuarnTokens::inkMuted);
  text->set_xalign(0);
  text->set_line_wrap(true);
  text->set_margin_start(16);
  text->set_margin_end(16);
  sheet->pack_start(*text, Gtk::PACK_SHRINK);
  for (const Json& c : state_->connections()) {
    // The name is the title and also what setListing() uses to pick the connection.
    const std::string name = nomadText(c, "name").value_or("");
    // A connection counts as listed unless its record holds the boolean false. A missing value, or
    // one of another type such as 0, leaves the switch on.
    const bool listed = !(c.contains("listed") && c["listed"].is_boolean() && !c["listed"].get<bool>());
    auto* row = Gtk::make_managed<QuarnSwitchRow>(QuarnSwitchRowParams{
        .title = name, .subtitle = nomadNodeCount(nomadNumber(c, "nodes")), .value = listed});
    // Set after the row exists, because the handler needs the pointer to it. The switch shows the
    // new value right away and changeListing() puts it back if the change fails.
    row->setOnChanged([this, row, name](bool value) {
      row->setValue(value);
      spawn(changeListing(this, widgetLife(*row), row, name, value), "listing");
    });
    sheet->pack_start(*row, Gtk::PACK_SHRINK);
  }
  spawn(showQuarnSheet<std::monostate>(*this, sheet, {.key = "pages_filter_surface"}), "filter sheet");
}

bool PagesScreen::onKey(GdkEventKey* event) {
  // Looks only at these three modifiers, so Num Lock and Caps Lock do not block the shortcuts.
  // Caps Lock turns f into F, hence both key values; Ctrl+Shift+F does not match.
  const auto mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F)) {
    // The shortcut is used up even when the search field is hidden, so it goes no further up.
    if (search_->get_visible()) search_->grabFocusField();
    return true;
  }
  if (mods == 0 && event->keyval == GDK_KEY_F5) {
    spawn(state_->load(false), "load nodes");
    return true;
  }
  return false;
}

} // namespace quarn
