// The open direct conversation: header, location banner, the message list
// (the shared thread list: bottom-anchored, rows near the view only, one per
// message id updated in place) and the composer. A store or state change
// refreshes once per idle; a row whose message pointer and decorations are
// unchanged is left alone.

#include <set>

#include "lib/screens/conversations/thread_header.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/composer_view.hpp"
#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/screens/conversations/message_row_view.hpp"
#include "lib/screens/conversations/thread_list_view.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/navigator.hpp"
#include "quarn_engine/platform/file_drop.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/logic/reach.hpp"
#include "lib/widgets/reach_display.hpp"

namespace quarn {
namespace {

// The label sits closer to what follows (6) than to what precedes it (14), so it reads as the
// heading of the messages below. It is managed: the box it is packed into owns it, and
// ThreadItemView deletes it when the day changes or the row is parked.
Gtk::Widget* dayLabel(const std::string& text) {
  auto* label = Gtk::make_managed<KitLabel>(text, sansStyle(11, 500), &QuarnTokens::inkFaint);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_margin_top(14);
  label->set_margin_bottom(6);
  setKey(*label, "day_separator");
  return label;
}

// The tone picks one colour for icon, text and background: success takes ok, warning takes warn,
// and any other tone falls through to info. The choice is written twice, once as a Paint for the
// icon and label and once as a Color for the fill, so a new tone has to be added in both places.
Gtk::Widget* routePill(const RouteChange& change) {
  const RouteTone tone = change.tone;
  auto fg = [tone]() -> Paint {
    return tone == RouteTone::success ? Paint(&QuarnTokens::ok)
           : tone == RouteTone::warning ? Paint(&QuarnTokens::warn)
                                        : Paint(&QuarnTokens::info);
  };
  // The look is a function of the tokens rather than a fixed colour, so the fill follows whichever
  // theme it is called with. The tone is captured by value because the frame outlives this call
  // and the change it was made from. The fill is the tone's colour at 12% opacity, which leaves
  // the full-strength text readable on it.
  auto* pill = Gtk::make_managed<KitFrame>(
      [tone](const QuarnTokens& t) {
        const Color c = tone == RouteTone::success ? t.ok : tone == RouteTone::warning ? t.warn : t.info;
        return FrameLook{.fill = c.withOpacity(0.12), .radius = 999};
      },
      Insets{12, 4, 12, 4});
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  row->pack_start(*Gtk::make_managed<KitIcon>(change.icon, 14, fg()), Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::make_managed<KitLabel>(change.text, sansStyle(11.5, 600), fg()), Gtk::PACK_SHRINK);
  pill->setContent(row);
  pill->set_halign(Gtk::ALIGN_CENTER);
  pill->set_margin_top(8);
  pill->set_margin_bottom(4);
  setKey(*pill, "route_change");
  return pill;
}

// One list item: the day label and route pill above it, then the row.
class ThreadItemView : public PlainBox {
public:
  explicit ThreadItemView(CommsScreen& screen) : PlainBox(Gtk::ORIENTATION_VERTICAL, 0) {
    above_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pack_start(*above_, Gtk::PACK_SHRINK);
    row_ = Gtk::make_managed<MessageRowView>(screen);
    pack_start(*row_, Gtk::PACK_SHRINK);
    // Shown only while it holds a day label or a route pill: an empty box
    // would still be measured with every row.
    above_->set_no_show_all(true);
    row_->show();
  }
  // The day label and route pill are rebuilt only when one of them differs from what is shown; the
  // message row is updated on each call and gets the resend flag and width limit with it. An item
  // with neither label nor pill leaves the upper box empty and hidden, so it adds no height.
  void update(const ThreadItem& item, bool resending, int limit) {
    if (item.dayLabel != day_ || item.routeChange != route_) {
      day_ = item.dayLabel;
      route_ = item.routeChange;
      // get_children returns a list of its own, so deleting the widgets does not disturb the loop.
      // Deleting a child also takes it out of the box.
      for (Gtk::Widget* c : above_->get_children()) delete c;
      if (day_) above_->pack_start(*dayLabel(*day_), Gtk::PACK_SHRINK);
      if (route_) above_->pack_start(*routePill(*route_), Gtk::PACK_SHRINK);
      // The children are shown one by one because show_all on the box itself does nothing while
      // its no_show_all flag is set. The box's own visibility is set on the next line.
      for (Gtk::Widget* c : above_->get_children()) c->show_all();
      above_->set_visible(day_ || route_);
    }
    row_->update({item.message, item.startsBlock, resending, limit});
  }
  // Makes the item blank for reuse. The remembered day and route must be reset together with the
  // widgets: if day_ kept its old value, a later update with the same day would find no difference
  // and leave the label missing.
  void park() {
    day_.reset();
    route_.reset();
    for (Gtk::Widget* c : above_->get_children()) delete c;
    above_->hide();
    row_->clear();
  }

private:
  Gtk::Box* above_;
  MessageRowView* row_;
  std::optional<std::string> day_;
  std::optional<RouteChange> route_;
};

// The peer's messages without the empty received ones; asks for the older
// page when the oldest row is built.
class DirectMessageList : public ThreadListView {
public:
  // The base class is initialised before peer_, so it still reads the peer's hash before the move
  // empties the parameter. The constructor body has to use peer_ from then on.
  DirectMessageList(CommsScreen& screen, std::string peer)
      : ThreadListView("comms_message_list_" + peer), screen_(screen), peer_(std::move(peer)) {
    setKey(*this, "comms_message_list_" + peer_);
    spinner_ = Gtk::make_managed<KitSpinner>(18, 2, &QuarnTokens::accent);
    spinner_->set_halign(Gtk::ALIGN_CENTER);
    spinner_->set_margin_top(8);
    setKey(*spinner_, "older_spinner");
    // With no_show_all set, a show_all from a parent leaves the spinner alone, and only refresh
    // decides when it is seen. The empty-thread label below is kept out in the same way.
    spinner_->set_no_show_all(true);
    topSlot().pack_start(*spinner_, Gtk::PACK_SHRINK);
    empty_ = Gtk::make_managed<KitLabel>("No messages yet. Say hello.", sansStyle(13.5), &QuarnTokens::inkMuted);
    setKey(*empty_, "thread_empty");
    empty_->set_no_show_all(true);
    empty_->set_halign(Gtk::ALIGN_CENTER);
    empty_->set_valign(Gtk::ALIGN_CENTER);
    setOverlay(*empty_);
  }

  // Takes the store's messages into the tracker, which answers in one of two ways: a whole new
  // list in shown, or only replacements for messages already listed. The date and the resend set
  // are brought up to date before the entries are handed on, because updateRow reads now_ when it
  // works out a row's day label.
  void refresh() {
    QuarnProvider& s = screen_.store();
    ShownMessageTracker::Update update = shown_.refresh(s.getMessages(peer_));
    // Read before the new list is moved away further down. Without a new list the current entries
    // still stand, so they decide whether the thread is empty.
    const bool none = update.shown ? update.shown->empty() : entries().empty();
    // The spinner belongs above existing messages, so a history load into an empty thread shows
    // the empty label and no spinner.
    spinner_->set_visible(s.isLoadingHistory(peer_) && !none);
    empty_->set_visible(none);
    const DateTime before = now_;
    now_ = DateTime::now(s.clock());
    // What every row shows besides its messages: the resends in flight and
    // today's date (its day labels). While they stay, a store notification
    // updates only the rows of replaced messages.
    const std::set<std::string>& resending = screen_.state().resendingIds();
    // Example: one refresh at 23:59 and the next at 00:01 fall on different days, so rowsChanged
    // is true and the day labels are worked out again even if no message was replaced. Two
    // refreshes on the same day with the same resends give false, and only replacements count.
    const bool rowsChanged = !sameDay(before, now_) || resending != resending_;
    if (rowsChanged) resending_ = resending;
    if (update.shown) {
      setEntries(std::move(*update.shown));
    } else {
      // rowsChanged is passed along here because the list of messages stays the same, so the
      // replacements alone would not tell that rows need new labels or resend marks.
      replaceEntries(update.replacements, rowsChanged);
    }
  }

protected:
  // The row starts without a message and gets its content from updateRow. It must stay a
  // ThreadItemView, since parkRow and updateRow cast to that type without a check.
  Gtk::Widget* makeRow(std::size_t) override { return Gtk::make_managed<ThreadItemView>(screen_); }
  void parkRow(Gtk::Widget& row) override { static_cast<ThreadItemView&>(row).park(); }
  void updateRow(Gtk::Widget& row, std::size_t index) override {
    // The item is worked out from the whole list and the index, not from the message alone, as day
    // label, route pill and block start depend on the neighbours. It uses now_ from the last
    // refresh, so rows built between two refreshes agree on what day it is.
    const ThreadItem item = threadItemAt(entries(), index, now_);
    static_cast<ThreadItemView&>(row).update(item, screen_.state().resending(item.message->id), widthLimit());
  }
  std::size_t lastAffectedBy(std::size_t index) const override { return lastItemShowing(entries(), index); }
  void oldestBuilt() override {
    // The store may hold messages this list has not taken yet (its refresh
    // waits for an idle): the oldest row here is then not the oldest
    // message, and asking would fetch a second page while a thread opens.
    if (!shown_.holds(screen_.store().getMessages(peer_))) return;
    screen_.state()._loadOlderHistory(peer_);
  }

private:
  CommsScreen& screen_;
  std::string peer_;
  Gtk::Widget* spinner_;
  KitLabel* empty_;
  // The clock reading of the last refresh, kept so that the next one can notice a change of date.
  DateTime now_;
  // A copy of the resend ids as of the last refresh. A reference to the state's own set would
  // change along with it and the comparison in refresh would find no difference.
  std::set<std::string> resending_;
  ShownMessageTracker shown_;
};

class DirectThreadView : public PlainBox {
public:
  // Builds the fixed frame from top to bottom: header slot, banner slot, drop hint, list,
  // composer. The slots start empty and the closing refresh fills them, so the thread is complete
  // before it is first shown and does not wait for an idle. The list takes the spare height and
  // the other parts keep their natural one.
  DirectThreadView(CommsScreen& screen, std::string peer, bool back)
      : PlainBox(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen), peer_(std::move(peer)), back_(back) {
    setKey(*this, "direct_thread");
    headerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pack_start(*headerSlot_, Gtk::PACK_SHRINK);
    bannerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pack_start(*bannerSlot_, Gtk::PACK_SHRINK);
    dropHint_ = Gtk::make_managed<KitLabel>("Drop one image to attach", sansStyle(12.5, 600), &QuarnTokens::accent);
    setKey(*dropHint_, "drop_hint");
    dropHint_->set_halign(Gtk::ALIGN_CENTER);
    dropHint_->set_margin_top(8);
    dropHint_->set_margin_bottom(8);
    dropHint_->set_no_show_all(true);
    pack_start(*dropHint_, Gtk::PACK_SHRINK);

    list_ = Gtk::make_managed<DirectMessageList>(screen_, peer_);
    {
      // The list has no allocation of its own yet, so it is told the pane's size before the first
      // refresh gives it entries.
      const auto [width, height] = screen_.mainPaneSize();
      list_->expectSize(width, height);
    }
    pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(*composerBar(screen_, false), Gtk::PACK_SHRINK);

    if (auto target = platform::find<engine::FileDropTarget>()) {
      // This callback and those below capture this, so their connections are members and must not
      // be kept anywhere that outlives the view.
      drops_ = target->listen([this](const engine::FileDropEvent& e) { onDrop(e); });
    }
    theme_ = onThemeChanged([this]() { queue_draw(); });
    storeSub_ = screen_.store().addListener([this]() { refreshSoon_.schedule(); });
    stateSub_ = screen_.state().changed().addListener([this]() { refreshSoon_.schedule(); });
    refresh();
  }


protected:
  // The accent border while files are dragged over the thread.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The children are drawn first so that the border lies on top of them.
    PlainBox::on_draw(cr);
    if (screen_.state().dragging()) {
      setSourceColor(cr, t(*this).accent);
      cr->set_line_width(2);
      // A stroke is centred on its path, so a 2 pixel line needs an inset of 1 to stay inside the
      // widget. At a width of 400 the rectangle runs from x = 1 to 399 and the stroke covers 0 to
      // 2 and 398 to 400.
      cr->rectangle(1, 1, get_allocated_width() - 2, get_allocated_height() - 2);
      cr->stroke();
    }
    // False lets the draw signal go on to other handlers.
    return false;
  }

private:
  QuarnProvider& store() { return screen_.store(); }

  // The window's drags: only those over this thread, and none while a
  // pop-up covers it.
  void onDrop(const engine::FileDropEvent& e) {
    bool over = false;
    Gtk::Widget* top = get_toplevel();
    Navigator* nav = Navigator::maybeOf(*this);
    int x = 0, y = 0;
    // The event's position is relative to the window and is translated to this widget. If the view
    // is unmapped, covered by a pop-up or cannot be translated to, over stays false and the drag
    // counts as being elsewhere.
    if (top && get_mapped() && !(nav && nav->hasPopup()) &&
        top->translate_coordinates(*this, static_cast<int>(e.x), static_cast<int>(e.y), x, y)) {
      // The right and bottom edges are outside: at a width of 400, x = 399 is over the thread and
      // x = 400 is not.
      over = x >= 0 && y >= 0 && x < get_allocated_width() && y < get_allocated_height();
    }
    CommsScreenState& state = screen_.state();
    switch (e.kind) {
    case engine::FileDropEvent::Kind::entered:
    case engine::FileDropEvent::Kind::moved:
      // Set on each move and not just on entering, so the border and hint go away when the pointer
      // leaves the thread but stays in the window.
      state.setDragging(over);
      break;
    case engine::FileDropEvent::Kind::exited:
      state.setDragging(false);
      break;
    case engine::FileDropEvent::Kind::dropped:
      if (over) {
        state._dropImage(e.paths);
      } else {
        state.setDragging(false);
      }
      break;
    }
  }

  void refresh() {
    // The border is drawn over the whole thread: repaint it only when a
    // drag starts or ends, not on every store notification.
    const bool dragging = screen_.state().dragging();
    dropHint_->set_visible(dragging);
    if (dragging != dragging_) {
      dragging_ = dragging;
      queue_draw();
    }
    refreshHeader();
    refreshBanner();
    list_->refresh();
  }

  // Collects what the header says, compares it with what was last shown, and touches widgets only
  // on a difference. The first call always gets past the comparison, since the signature contains
  // line breaks and the stored one starts empty; that call also builds the header.
  void refreshHeader() {
    QuarnProvider& s = store();
    const std::string name = s.getPeerName(peer_);
    const bool trusted = screen_.state()._isTrusted(peer_);
    const Conversation* conversation = nullptr;
    for (const Conversation& c : s.conversations()) {
      if (sameHash(c.peerHash, peer_)) {
        conversation = &c;
        break;
      }
    }
    PeerPtr peer = s.peerByHash(peer_);
    const Reach reach = Reach::ofPeer(peer.get(), conversation);
    std::optional<PeerLink> link;
    // Without a known peer there is no link, and the line comes from the reach alone, which may
    // still rest on the conversation found above.
    if (peer) link = peer->link(s.clock());
    const std::string line = link ? reach.linkLineFor(*link) : reach.linkLine();
    // Whatever the header displays has to be part of this string, or a change in it would not be
    // drawn. A trusted peer named Ana gives "Ana", "t", the reach label and the link line,
    // separated by line breaks, with the link's name appended when there is one.
    const std::string signature = name + '\n' + (trusted ? "t" : "") + '\n' + reach.label() + '\n' + line +
                                  (link ? std::string(toString(*link)) : std::string());
    if (signature == headerSignature_) return;
    headerSignature_ = signature;
    // title_ is null until buildHeader has run, so it doubles as the mark that the header exists.
    // The slots used below are set by the same call.
    if (!title_) buildHeader();
    // What the header says changes in place; its buttons stay, so a press on
    // (i) or back is not lost to a link report arriving meanwhile.
    for (Gtk::Box* slot : {avatarSlot_, badgeSlot_, meterSlot_}) {
      for (Gtk::Widget* c : slot->get_children()) delete c;
    }
    auto* avatar = Gtk::make_managed<ReachRingAvatar>(name, reach, 40);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    avatarSlot_->pack_start(*avatar, Gtk::PACK_SHRINK);
    title_->set_text(name);
    if (trusted) badgeSlot_->pack_start(*Gtk::make_managed<TrustBadge>(), Gtk::PACK_SHRINK);
    auto* meter = Gtk::make_managed<ReachMeter>(reach, link);
    meter->set_valign(Gtk::ALIGN_CENTER);
    meterSlot_->pack_start(*meter, Gtk::PACK_SHRINK);
    const Paint tone = reach.level() == ReachLevel::direct  ? Paint(&QuarnTokens::ok)
                       : reach.level() == ReachLevel::relay ? Paint(&QuarnTokens::warn)
                                                            : Paint(&QuarnTokens::inkFaint);
    linkLine_->set_text(line);
    linkLine_->setColor(tone);
    // The slots' new children are hidden until shown here; the header's own show_all ran, at best,
    // before they existed.
    for (Gtk::Box* slot : {avatarSlot_, badgeSlot_, meterSlot_}) slot->show_all();
  }

  void buildHeader() {
    const ThreadHeaderFrame header = startThreadHeader(screen_, *headerSlot_, back_, "thread_header");
    Gtk::Box* bar = header.bar;
    CommsScreen* sc = &screen_;
    avatarSlot_ = Gtk::make_managed<Gtk::Box>();
    avatarSlot_->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*avatarSlot_, Gtk::PACK_SHRINK);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    // The cast is unchecked and holds only while threadTitleLabel returns a KitLabel. The text
    // stays blank here because refreshHeader sets it right after.
    title_ = static_cast<KitLabel*>(threadTitleLabel(""));
    top->pack_start(*title_, Gtk::PACK_SHRINK);
    badgeSlot_ = Gtk::make_managed<Gtk::Box>();
    top->pack_start(*badgeSlot_, Gtk::PACK_SHRINK);
    column->pack_start(*top, Gtk::PACK_SHRINK);
    auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    meterSlot_ = Gtk::make_managed<Gtk::Box>();
    meterSlot_->set_valign(Gtk::ALIGN_CENTER);
    second->pack_start(*meterSlot_, Gtk::PACK_SHRINK);
    linkLine_ = Gtk::make_managed<KitLabel>("", sansStyle(12, 500), &QuarnTokens::inkFaint);
    linkLine_->set_ellipsize(Pango::ELLIPSIZE_END);
    linkLine_->set_xalign(0);
    setKey(*linkLine_, "thread_link_line");
    second->pack_start(*linkLine_, Gtk::PACK_SHRINK);
    column->pack_start(*second, Gtk::PACK_SHRINK);
    bar->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    // The handler keeps its own copy of the peer's hash and a pointer to the screen, so it does
    // not depend on this view.
    auto* info = Gtk::make_managed<HeaderAction>(
        "info_outline", [sc, hash = peer_]() { showConnectionDetail(*sc, hash); }, false, "Connection detail");
    setKey(*info, "connection_detail");
    info->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_end(*info, Gtk::PACK_SHRINK);
    placeThreadHeader(*headerSlot_, header);
  }

  // Three states: 0 no banner, 1 sharing, 2 paused. Paused means a mode is chosen for the peer but
  // the effective mode is off. With the chosen mode off the state is 0, whatever the effective
  // mode says. The banner is rebuilt only when the state changes, so a press on it is not lost to
  // unrelated notifications.
  void refreshBanner() {
    QuarnProvider& s = store();
    const bool shown = s.gpsShareModeFor(peer_) != GpsShareMode::off;
    const bool paused = s.effectiveGpsShareModeFor(peer_) == GpsShareMode::off;
    const int state = shown ? (paused ? 2 : 1) : 0;
    if (state == bannerState_) return;
    bannerState_ = state;
    for (Gtk::Widget* c : bannerSlot_->get_children()) delete c;
    if (!shown) return;
    auto* banner = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& t) {
          return FrameLook{.fill = t.surface, .border = t.border, .borderWidth = 1, .bottomLineOnly = true};
        },
        Insets{16, 9, 14, 9});
    setKey(*banner, "location-sharing-banner");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->pack_start(*Gtk::make_managed<KitIcon>(paused ? "location_off" : "location_on", 16,
                                                paused ? Paint(&QuarnTokens::inkFaint) : Paint(&QuarnTokens::ok)),
                    Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<KitLabel>(paused ? "Location sharing paused" : "Sharing location",
                                             sansStyle(12.5, 500), &QuarnTokens::inkMuted);
    text->set_xalign(0);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    row->pack_end(*Gtk::make_managed<KitIcon>("chevron_right", 16, &QuarnTokens::inkFaint), Gtk::PACK_SHRINK);
    banner->setContent(row);
    CommsScreen* sc = &screen_;
    const std::string peer = peer_;
    banner->setOnTap([sc, peer]() { showConnectionDetail(*sc, peer); });
    bannerSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
    bannerSlot_->show_all();
  }

  CommsScreen& screen_;
  std::string peer_;
  bool back_;
  Gtk::Box* headerSlot_;
  // The header, made once.
  Gtk::Box* avatarSlot_ = nullptr;
  KitLabel* title_ = nullptr;
  Gtk::Box* badgeSlot_ = nullptr;
  Gtk::Box* meterSlot_ = nullptr;
  KitLabel* linkLine_ = nullptr;
  Gtk::Box* bannerSlot_;
  KitLabel* dropHint_;
  DirectMessageList* list_;
  std::string headerSignature_;
  // -1 matches none of the states 0 to 2, so the first refreshBanner always goes through.
  int bannerState_ = -1;
  bool dragging_ = false;
  engine::Connection drops_;
  Subscription theme_;
  Subscription storeSub_;
  Subscription stateSub_;
  IdleOnce refreshSoon_{"thread refresh", RefreshRank::thread, [this]() { refresh(); }};
};

} // namespace

// The view is managed, so the container that the caller puts it into becomes its owner.
Gtk::Widget* directThreadArea(CommsScreen& screen, QuarnProvider&, const std::string& peerHash, bool back) {
  return Gtk::make_managed<DirectThreadView>(screen, peerHash, back);
}

} // namespace quarn
