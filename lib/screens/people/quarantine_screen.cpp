/*
 * Builds the message requests page and keeps its widgets in step with the store. Store
 * notifications, the guards' callback and the pointer leaving the list all request one coalesced
 * refresh(), which passes the store's message ids to still_ and then lets showState() and
 * fillCards() bring the widgets to the rows that come back. The buttons spawn static coroutines
 * that hold a message in guards_ while they ask the user and call the store, and report by snack
 * bar. The page can be destroyed while a coroutine is suspended, so each checks its WeakLife
 * before touching self again.
 */
#include "lib/screens/people/quarantine_screen.hpp"

#include <algorithm>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "lib/widgets/tooltips.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// Whole seconds by integer division, so 1999 ms gives 1. Ages are measured on the store's clock,
// while the closing of gaps runs on clock_.
std::int64_t nowSeconds(const QuarnProvider& store) { return DateTime::now(store.clock()).millisSinceEpoch() / 1000; }

// The keys of a card's controls: the prefix names the control, the rest is
// the message id.
constexpr const char* kCardControls[] = {"quarantine_trust_", "quarantine_once_", "quarantine_more_"};

// The guard holds the message for the whole decision, dialogs included;
// the id is released whatever happens.
struct Held {
  // Borrowed from the screen, so it dangles once the page is destroyed; life tells whether it may
  // still be used.
  people::RequestGuards* guards;
  std::string id;
  WeakLife life;
  // Runs on every way out of the coroutine, including a cancelled dialog. When the page is already
  // gone its guards went with it, and there is nothing left to release.
  ~Held() {
    if (life.alive()) guards->leave(id);
  }
};

} // namespace

// Both callbacks capture this and only touch the other members when they are called. A null clock
// means the system clock.
QuarantineScreen::QuarantineScreen(QuarnProvider& store, Clock* clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), store_(store), guards_([this] { coalescer_.request(); }),
      clock_(clock ? *clock : Clock::system()), coalescer_([this] { refresh(); }) {
  setKey(*this, "quarantine_screen");
  auto* countSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  countBadge_ = Gtk::make_managed<OpsBadge>("", &QuarnTokens::danger, 11);
  setKey(*countBadge_, "quarantine_count");
  // Shown whole once, then only the badge itself comes and goes (a widget
  // kept out of show_all is also passed over when it is shown itself).
  countBadge_->show_all();
  countBadge_->set_no_show_all(true);
  countSlot->pack_start(*countBadge_, Gtk::PACK_SHRINK);
  auto* reload = Gtk::make_managed<HeaderAction>("refresh", [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); },
                                                 false, "Reload");
  setKey(*reload, "quarantine_reload");
  // Kept because restoreFocus() falls back to this button when no card can take the focus.
  reload_ = reload;
  auto* header = Gtk::make_managed<BzBackHeader>(
      "Message requests",
      [this] {
        // Without a navigator above the page the back button does nothing.
        if (Navigator* nav = Navigator::maybeOf(*this)) nav->closeRoute(*this);
      },
      reload, countSlot);
  pack_start(*header, Gtk::PACK_SHRINK);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  body_ = paddedColumn(12, 16, 16);
  strictCard_ = strictCard();
  strictCard_->show_all();
  // From here on only refresh() decides whether the card is seen; a show_all() on the page would
  // otherwise reveal it with strict mode off.
  strictCard_->set_no_show_all(true);
  body_->pack_start(*strictCard_, Gtk::PACK_SHRINK);
  list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  // Stays hidden until fillCards() has something to place in it, whatever show_all() is called on
  // the page.
  list_->set_no_show_all(true);
  body_->pack_start(*list_, Gtk::PACK_SHRINK);
  scroll->add(*body_);
  // The pointer leaving the list closes the gaps cards left under it.
  listArea_ = Gtk::make_managed<Gtk::EventBox>();
  // The event box needs a window of its own to receive the leave events asked for on the next
  // line.
  listArea_->set_visible_window(true);
  listArea_->add_events(Gdk::LEAVE_NOTIFY_MASK);
  // Crossings of the cards inside reach it too: the pointer's place says
  // whether it left.
  listArea_->signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    // Moving from the list onto a card inside it also raises a leave event, but then
    // pointerOverList() is still true and nothing happens. A refresh is asked for only when
    // setPointerOver() returns true.
    if (!pointerOverList() && still_.setPointerOver(false)) coalescer_.request();
    // False lets the event go on to other handlers.
    return false;
  });
  listArea_->add(*scroll);
  pack_start(*listArea_, Gtk::PACK_EXPAND_WIDGET);
  listening_ = store_.addListener([this] { coalescer_.request(); });
  // The toplevel window is only known once the page is placed in one, so the focus watch waits for
  // the map signal, which can come more than once.
  signal_map().connect([this] { trackFocus(); });
  // Shows what the store holds already, before the load below has brought anything new.
  refresh();
  afterFrame(*this, [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); });
}

// The watched signal belongs to the window, which can outlive the page; a handler left connected
// would call into a destroyed object.
QuarantineScreen::~QuarantineScreen() { focusWatch_.disconnect(); }

void QuarantineScreen::trackFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  // Drops the watch of an earlier map, so that there is one handler at a time and it is on the
  // current window.
  focusWatch_.disconnect();
  // A focus that falls to nothing keeps its place; one that moves
  // elsewhere takes it along.
  focusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget* focused) {
    // A focus outside body_, such as the header's reload, gives no place and so clears the
    // remembered one. A null focus leaves focus_ as it was, which refresh() relies on to bring it
    // back.
    if (focused) focus_ = placeOf(focused);
  });
  // The signal reports only later changes, so the focus of this moment is read directly.
  focus_ = placeOf(window->get_focus());
}

std::optional<FocusSpot> QuarantineScreen::placeOf(Gtk::Widget* focused) const {
  // Only controls inside body_ have a place; the header is never rebuilt and needs none.
  if (!focused || !focused->is_ancestor(*body_)) return std::nullopt;
  FocusSpot place{.key = widgetKey(*focused), .item = {}};
  for (const char* prefix : kCardControls) {
    // For example, the key "quarantine_once_ab12" gives the item "ab12". A control outside the
    // cards, such as "quarantine_add_trusted", matches no prefix and keeps an empty item.
    if (place.key.rfind(prefix, 0) == 0) place.item = place.key.substr(std::string(prefix).size());
  }
  return place;
}

// Back on the same control when it is there again and can take the focus;
// else the same control of the card that took the place of its own (a busy
// card cannot take it), or the header's reload.
void QuarantineScreen::restoreFocus(const FocusSpot& place, const std::vector<std::string>& before) {
  // Must run after fillCards(), which rebuilds shownCards_. Busy cards are left out of the present
  // order but may stand in before, so the search for a neighbour starts from the old place and
  // lands on a card that can be used.
  std::vector<std::string> usable;
  for (const std::string& id : shownCards_) {
    if (!guards_.busy(id)) usable.push_back(id);
  }
  const FocusOrder order{.before = before, .now = usable};
  if (!returnFocus(*body_, place, &order)) reload_->grab_focus();
}

// Asks the display where the pointer is now, because crossing events alone cannot tell leaving the
// list from entering a card. An unmapped list or a missing pointer device counts as not over it.
bool QuarantineScreen::pointerOverList() const {
  Gtk::Widget* top = listArea_->get_toplevel();
  if (!listArea_->get_mapped() || !top || !top->get_window()) return false;
  GdkSeat* seat = gdk_display_get_default_seat(top->get_display()->gobj());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  // The position comes relative to the toplevel's window and has to be translated into the list
  // area's coordinates before it is compared with its size.
  gdk_window_get_device_position(top->get_window()->gobj(), pointer, &x, &y, nullptr);
  int lx = 0, ly = 0;
  if (!top->translate_coordinates(*listArea_, x, y, lx, ly)) return false;
  // The far edges are outside: with a width of 300, x = 299 is over the list and x = 300 is not.
  return lx >= 0 && ly >= 0 && lx < listArea_->get_allocated_width() && ly < listArea_->get_allocated_height();
}

// Called after each change of still_'s rows, since these can move or remove the closing time.
void QuarantineScreen::scheduleGapsClosing() {
  const std::optional<std::int64_t> at = still_.closesAt();
  if (!at) {
    gapsClosing_.cancel();
    return;
  }
  WeakLife life = widgetLife(*this);
  gapsClosing_ = Timer::oneShot(
      std::max<std::int64_t>(0, *at - clock_.monotonicMs()),
      [this, life] {
        // The timer may fire after the page is gone, so life is checked before still_ is read. The
        // time comes from the same clock that setRows() was given, which keeps the two comparable.
        if (life.alive() && still_.tick(clock_.monotonicMs())) coalescer_.request();
      },
      clock_);
}

void QuarantineScreen::showCount() {
  const int count = store_.quarantineCount();
  // At zero the old number stays in the badge, unseen, because the badge is hidden.
  if (count > 0) countBadge_->setText(std::to_string(count));
  countBadge_->set_visible(count > 0);
}

// Each part is made once and then updated where it stands: a notification
// that changes nothing on this page changes no widget, and the control the
// focus is on stays the same control.
void QuarantineScreen::refresh() {
  showCount();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focused = window ? window->get_focus() : nullptr;
  // With nothing focused, the last remembered place stands in, so a focus lost in an earlier
  // refresh can still be restored by this one.
  std::optional<FocusSpot> place = focused ? placeOf(focused) : focus_;
  // A copy, because fillCards() clears shownCards_ and restoreFocus() needs the old order.
  const std::vector<std::string> before = shownCards_;
  for (const auto& [id, card] : cards_) {
    const int height = card->widget().get_allocated_height();
    // Measured before fillCards() can delete the card: one that stood 96 pixels high leaves a gap
    // of 96. A height of 1 is what GTK reports before the first allocation, so it is not kept.
    if (height > 1) heights_[id] = height;
  }
  // An unknown strict mode hides the card; the empty state below tells the user about it instead.
  strictCard_->set_visible(store_.strictModeState().value_or(false));
  const bool listed = store_.quarantineLoaded() && !store_.quarantineError();
  if (listed) {
    std::vector<std::string> ids;
    for (const Json& row : store_.quarantined()) ids.push_back(people::requestMessageId(row));
    // The pointer's place is set before the rows, so that setRows() works with where it is now and
    // not where it was at the last event.
    still_.setPointerOver(pointerOverList());
    still_.setRows(ids, clock_.monotonicMs());
  } else {
    still_.setPointerOver(false);
    // Unloaded or failed requests clear the rows, so no card stands beside the loading or error
    // message.
    still_.setRows({}, clock_.monotonicMs());
  }
  scheduleGapsClosing();
  if (!store_.quarantineLoaded()) {
    showState("loading");
  } else if (const auto& error = store_.quarantineError()) {
    showState("failed\n" + *error);
  } else if (still_.rows().empty()) {
    // Tests whether the mode is known, not whether it is on; a known false also gives plain
    // "empty".
    showState(store_.strictModeState() ? "empty" : "empty\nunknown strict mode");
  } else {
    showState("");
  }
  fillCards();
  // A gap keeps the height of its card for as long as it stands.
  std::erase_if(heights_, [this](const auto& entry) {
    return std::none_of(still_.rows().begin(), still_.rows().end(),
                        [&](const people::StillRow& row) { return row.id == entry.first; });
  });
  // Only a focus that went with its card (or had fallen to nothing) moves.
  if (place && (!window || !window->get_focus() || window->get_focus() != focused)) restoreFocus(*place, before);
}

void QuarantineScreen::showState(const std::string& state) {
  // The string is the identity of the state: an equal one keeps the widget and any focus on it,
  // while a new error text rebuilds it.
  if (state == stateShown_) return;
  stateShown_ = state;
  // Deleting a widget also takes it out of body_. The pointer is cleared next because the empty
  // state returns without making another.
  delete stateWidget_;
  stateWidget_ = nullptr;
  if (state.empty()) return;
  if (state == "loading") {
    stateWidget_ =
        Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{.icon = "hourglass_empty", .title = "Loading…"});
  } else if (state.rfind("failed\n", 0) == 0) {
    auto* retry = Gtk::make_managed<QuarnButton>(
        QuarnButtonParams{.label = "Try again", .onPressed = [this] { spawn(store_.loadQuarantine(), "loadQuarantine"); }});
    // The prefix "failed" with its line break is 7 characters, so substr(7) leaves just the error
    // text.
    stateWidget_ = Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
        .icon = "error_outline", .title = "Failed to load", .body = state.substr(7), .primary = retry});
    setKey(*stateWidget_, "quarantine_failed");
  } else {
    auto* empty = paddedColumn(8, 8, 24);
    setKey(*empty, "quarantine_empty");
    auto* title = wrappedLabel("No message requests.", sansStyle(14, 600), &QuarnTokens::ink);
    title->set_justify(Gtk::JUSTIFY_CENTER);
    title->set_xalign(0.5);
    empty->pack_start(*title, Gtk::PACK_SHRINK);
    // The one other state that gets this far is the empty list with an unknown strict mode.
    if (state != "empty") {
      auto* note = wrappedLabel("Your privacy settings couldn't be read just now, so this page can't tell you whether strict "
                           "mode is dropping requests before they get here. Check Settings › Security › Trusted "
                           "contacts.",
                           sansStyle(12.5), &QuarnTokens::inkMuted);
      setKey(*note, "quarantine_privacy_note");
      note->set_justify(Gtk::JUSTIFY_CENTER);
      note->set_xalign(0.5);
      empty->pack_start(*note, Gtk::PACK_SHRINK);
    }
    stateWidget_ = empty;
  }
  body_->pack_start(*stateWidget_, Gtk::PACK_SHRINK);
  stateWidget_->show_all();
}

// Gathers all a card shows, so fillCards() can hand the same value to an existing card or a new
// one. busy covers the whole decision with its dialogs, wire only the time of the store call.
RequestCardState QuarantineScreen::cardState(const Json& row, const people::RequestControlNames& names) const {
  const std::string id = people::requestMessageId(row);
  return RequestCardState{.sender = people::requestSender(store_, row),
                          .age = people::requestAge(people::requestReceivedAt(row), nowSeconds(store_)),
                          .verified = people::requestVerified(row),
                          .reason = people::requestReason(row),
                          .preview = people::requestPreview(row),
                          .names = names,
                          .busy = guards_.busy(id),
                          .wire = guards_.onWire(id)};
}

// The handlers keep the id and not the row, because a card lives through many refreshes while the
// store's rows may be replaced.
RequestCardActions QuarantineScreen::cardActions(const std::string& id) {
  return RequestCardActions{
      .trust = [this, id] { spawn(accept(this, widgetLife(*this), id, std::string("sender")), "accept request"); },
      .once = [this, id] { spawn(accept(this, widgetLife(*this), id, std::nullopt), "accept request"); },
      .more = [this, id](Gtk::Widget& anchor) {
        spawn(moreActions(this, widgetLife(*this), id, &anchor), "request actions");
      }};
}

// The cards in the places the list keeps for them; a card that went while
// the pointer rested here leaves a gap of its height.
void QuarantineScreen::fillCards() {
  // The pointers into the store's rows are used only within this call. The totals per sender are
  // counted first, since each card's control names depend on how many requests its sender has.
  std::map<std::string, const Json*> rows;
  std::map<std::string, int> ofSender;
  for (const Json& row : store_.quarantined()) {
    rows[people::requestMessageId(row)] = &row;
    ++ofSender[people::requestSource(row)];
  }
  std::map<std::string, int> seen;
  std::vector<Gtk::Widget*> order;
  std::map<std::string, std::unique_ptr<RequestCard>> cards;
  std::map<std::string, Gtk::Box*> gaps;
  shownCards_.clear();
  for (const people::StillRow& place : still_.rows()) {
    auto row = rows.find(place.id);
    // A row the store no longer has is treated as a gap even if still_ does not mark it so, since
    // there is nothing to fill a card with.
    if (place.gap || row == rows.end()) {
      // Reused widgets are taken out of the old maps, so whatever remains there at the end is no
      // longer wanted.
      auto kept = gaps_.extract(place.id);
      Gtk::Box* gap = kept ? kept.mapped() : Gtk::make_managed<Gtk::Box>();
      if (!kept) {
        list_->pack_start(*gap, Gtk::PACK_SHRINK);
        gap->show();
      }
      auto height = heights_.find(place.id);
      // A width of -1 leaves the width to the layout. A card that was never measured leaves a gap
      // of height 0.
      gap->set_size_request(-1, height == heights_.end() ? 0 : height->second);
      gaps[place.id] = gap;
      order.push_back(gap);
      continue;
    }
    const Json& json = *row->second;
    const std::string source = people::requestSource(json);
    const people::RequestSender sender = people::requestSender(store_, json);
    const std::string who = sender.name ? *sender.name : people::requestShortSource(json);
    // seen counts up per sender: three requests from one source get the indexes 0, 1 and 2, each
    // with a total of 3.
    const RequestCardState state = cardState(json, people::requestControlNames(who, seen[source]++, ofSender[source]));
    auto kept = cards_.extract(place.id);
    std::unique_ptr<RequestCard> card = kept ? std::move(kept.mapped()) : nullptr;
    // A false from update() means that this card is replaced by a new one; the widget goes first,
    // as it is reached through the card.
    if (card && !card->update(state)) {
      delete &card->widget();
      card.reset();
    }
    if (!card) {
      card = std::make_unique<RequestCard>(place.id, state, cardActions(place.id));
      list_->pack_start(card->widget(), Gtk::PACK_SHRINK);
      card->widget().show_all();
    }
    order.push_back(&card->widget());
    shownCards_.push_back(place.id);
    cards[place.id] = std::move(card);
  }
  // What is left went from the list.
  for (auto& [id, card] : cards_) delete &card->widget();
  for (auto& [id, gap] : gaps_) delete gap;
  cards_ = std::move(cards);
  gaps_ = std::move(gaps);
  list_->set_visible(!order.empty());
  const std::vector<Gtk::Widget*> now = list_->get_children();
  if (now != order) {
    // Going up from index 0 fixes one place at a time: children b, a with the order a, b need a
    // moved to 0, after which b already stands at 1. An unchanged order skips the loop.
    for (std::size_t i = 0; i < order.size(); ++i) list_->reorder_child(*order[i], static_cast<int>(i));
  }
}

Gtk::Widget* QuarantineScreen::strictCard() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  head->pack_start(*Gtk::make_managed<KitIcon>("shield", 20, &QuarnTokens::warn), Gtk::PACK_SHRINK);
  head->pack_start(*wrappedLabel("Strict mode is on", sansStyle(14.5, 700), &QuarnTokens::ink), Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*head, Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLabel("Messages from senders who are not already trusted are dropped as they arrive, not held "
                              "here — so no new request will reach this page while strict mode is on.",
                              sansStyle(12.5), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  column->pack_start(*wrappedLabel("To let someone new reach you, add them by identity hash: that grants them the same "
                              "trust \"Accept\" would, before their first message. It needs no mesh connection.",
                              sansStyle(12.5), &QuarnTokens::inkMuted),
                     Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Add a trusted contact", .icon = "person_add",
      .onPressed = [this] { spawn(addTrustedContact(this, widgetLife(*this)), "add trusted contact"); },
      .size = QuarnButtonSize::small});
  setKey(*add, "quarantine_add_trusted");
  auto* off = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Turn off strict mode", .icon = "shield",
      .onPressed = [this] { spawn(turnOffStrictMode(this, widgetLife(*this)), "turn off strict mode"); },
      .variant = QuarnButtonVariant::secondary, .size = QuarnButtonSize::small});
  setKey(*off, "quarantine_strict_off");
  buttons->pack_start(*add, Gtk::PACK_SHRINK);
  buttons->pack_start(*off, Gtk::PACK_SHRINK);
  column->pack_start(*buttons, Gtk::PACK_SHRINK);
  auto* card = Gtk::make_managed<QuarnCard>(column);
  setKey(*card, "quarantine_strict_card");
  return card;
}

Task<void> QuarantineScreen::accept(QuarantineScreen* self, WeakLife life, std::string id,
                                    std::optional<std::string> target) {
  // A message already being decided ends the call here, so a second click does not send a second
  // request.
  if (!self->guards_.enter(id)) co_return;
  // Made only after enter() succeeded; made earlier, a refused call would release the hold of the
  // one still running.
  Held held{&self->guards_, id, life};
  std::optional<std::string> result;
  self->guards_.wireOn(id);
  try {
    auto accepting = self->store_.acceptQuarantined(id, target);
    result = co_await std::move(accepting);
  } catch (const std::exception& e) {
    consoleLog(std::string("accept_from_quarantine threw: ") + e.what());
    result = "failed";
  }
  // Comes before any use of self, whose guards and widgets may have gone during the call. Held
  // makes the same check when it is destroyed.
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  // Some results have no text, and then nothing is shown.
  if (auto text = people::acceptSnack(result)) showSnackBar(*self, {.text = *text});
}

Task<void> QuarantineScreen::deny(QuarantineScreen* self, WeakLife life, std::string id) {
  if (!self->guards_.enter(id)) co_return;
  Held held{&self->guards_, id, life};
  auto asking = showPeopleConfirm(*self, "Discard this message?",
                                  "The sender's hash will not be added to your trusted list. Future messages from this "
                                  "sender will quarantine again.",
                                  "Discard");
  std::optional<bool> confirmed = co_await std::move(asking);
  // A dialog closed without an answer counts as no. Returning here releases the hold, and wireOn()
  // was never called.
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  // Starts as false so that an exception is reported like a refusal by the store.
  bool ok = false;
  self->guards_.wireOn(id);
  try {
    auto denying = self->store_.denyQuarantined(id);
    ok = co_await std::move(denying);
  } catch (const std::exception& e) {
    consoleLog(std::string("deny_from_quarantine threw: ") + e.what());
  }
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  // Success shows no message, only failure does.
  if (!ok) showSnackBar(*self, {.text = "Failed to discard.", .durationMs = 4000});
}

Task<void> QuarantineScreen::denyAndBlock(QuarantineScreen* self, WeakLife life, std::string id) {
  if (!self->guards_.enter(id)) co_return;
  Held held{&self->guards_, id, life};
  auto asking = showBlockDurationPicker(*self, "Deny & block sender for how long?");
  people::BlockDuration d = co_await std::move(asking);
  // The wire mark is set only after this point, so while the picker is open the card is busy but
  // not on the wire.
  if (!life.alive() || !d.confirmed) co_return;
  std::optional<std::string> result;
  self->guards_.wireOn(id);
  try {
    auto denying = self->store_.denyAndBlock(id, d.durationSeconds);
    result = co_await std::move(denying);
  } catch (const std::exception& e) {
    consoleLog(std::string("deny_and_block threw: ") + e.what());
    result = "failed";
  }
  if (!life.alive()) co_return;
  self->guards_.wireOff(id);
  showSnackBar(*self, {.text = people::denyAndBlockSnack(result)});
}

// The anchor is used only to open the menu, before the wait: a refresh can delete its card while
// the menu is open. After that the id is enough.
Task<void> QuarantineScreen::moreActions(QuarantineScreen* self, WeakLife life, std::string id, Gtk::Widget* anchor) {
  const Color danger = t(*self).danger;
  std::vector<QuarnMenuItem<std::string>> items;
  items.push_back({.value = "deny", .label = "Deny", .icon = "close", .key = "quarantine_deny"});
  items.push_back({.value = "block", .label = "Deny & Block", .icon = "block", .key = "quarantine_block", .color = danger});
  auto choosing = showQuarnMenu<std::string>(*anchor, std::move(items));
  std::optional<std::string> choice = co_await std::move(choosing);
  if (!life.alive() || !choice) co_return;
  // The menu itself holds no guard. The chosen coroutine enters it on its own and ends at once if
  // the message was taken meanwhile.
  if (*choice == "deny") spawn(deny(self, life, id), "deny request");
  if (*choice == "block") spawn(denyAndBlock(self, life, id), "deny and block request");
}

Task<void> QuarantineScreen::addTrustedContact(QuarantineScreen* self, WeakLife life) {
  auto adding = showAddContactDialog(*self, self->store_);
  const bool added = co_await std::move(adding);
  // A cancelled dialog leaves the list as it is; only an added contact makes the requests load
  // again.
  if (!life.alive() || !added) co_return;
  auto reloading = self->store_.loadQuarantine();
  co_await std::move(reloading);
}

Task<void> QuarantineScreen::turnOffStrictMode(QuarantineScreen* self, WeakLife life) {
  auto asking = showPeopleConfirm(*self, "Turn off strict mode?",
                                  "Messages from senders you have not trusted will be held on this page for you to "
                                  "accept or deny, instead of being dropped. They are still not delivered until you "
                                  "say so. You can turn strict mode back on under Settings › Security › Trusted "
                                  "contacts.",
                                  "Turn off", false);
  std::optional<bool> confirmed = co_await std::move(asking);
  // Strict mode is left untouched unless the answer is an explicit yes and the page still exists.
  if (!life.alive() || !confirmed.value_or(false)) co_return;
  auto setting = self->store_.setStrictMode(false);
  const bool ok = co_await std::move(setting);
  if (!life.alive()) co_return;
  // Only the message is shown from here; the strict mode card is hidden by refresh() once the
  // store's state says the mode is off.
  showSnackBar(*self, {.text = ok ? "Strict mode off. New senders will be held here for review."
                                  : "Failed to turn off strict mode."});
}

} // namespace quarn
