// The group pane: header, the message list (the shared thread list:
// bottom-anchored, rows near the view only, one entry per message id updated
// in place, the direct thread's rows) and the composer's slot. A store or
// state change refreshes once per idle.
#include "lib/screens/conversations/thread_header.hpp"
#include "lib/screens/conversations/composer_view.hpp"
#include "lib/screens/conversations/group_thread_view.hpp"

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/screens/conversations/message_row_view.hpp"
#include "lib/screens/conversations/thread_list_view.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/reach_display.hpp"

namespace quarn {
namespace {

// Holds one avatar and makes it again in the new theme's member colour.
class MemberAvatar : public Gtk::Box {
public:
  // The avatar is built in the constructor, so the box is complete when returned; the subscription
  // only covers later theme changes.
  MemberAvatar(std::string name, std::string hash, double size)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), name_(std::move(name)), hash_(std::move(hash)), size_(size) {
    rebuild();
    theme_ = onThemeChanged([this]() { rebuild(); });
  }

private:
  // The member colour is looked up from the theme once, when the avatar is made, so a theme change
  // needs a new avatar and not just a redraw.
  void rebuild() {
    // get_children() returns a vector of its own, so deleting a child, which also takes it out of
    // the box, does not disturb the loop.
    for (Gtk::Widget* c : get_children()) delete c;
    auto* avatar = Gtk::make_managed<QuarnAvatar>(name_, size_, std::nullopt, _memberColor(t(*this), hash_));
    pack_start(*avatar, Gtk::PACK_SHRINK);
    // A rebuild can come long after the parent's show_all(), so the new child has to be shown here
    // or it would stay hidden.
    avatar->show();
  }
  std::string name_;
  std::string hash_;
  double size_;
  // Declared last, so it is destroyed before the name and hash that its callback reads.
  Subscription theme_;
};

// The compact delivery line under a sent group message; a button that
// opens the delivery sheet.
class GroupIndicatorView : public KitFrame {
public:
  GroupIndicatorView(CommsScreen& screen, MessagePtr message)
      : KitFrame([](const QuarnTokens&) { return FrameLook{.radius = 6}; }, Insets{4, 2, 4, 2}),
        screen_(screen), message_(std::move(message)) {
    // The key is set once from the first message's id, so setMessage() may only bring a newer copy
    // of the same message; GroupItemView::update() makes a new view for another id.
    setKey(*this, "group_delivery_" + message_->id);
    CommsScreen* s = &screen_;
    // message_ is read when the tap comes, not when the handler is set, so the sheet opens with
    // the latest copy given to setMessage().
    setOnTap([this, s]() { showGroupDeliverySheet(*s, message_); });
    set_halign(Gtk::ALIGN_END);
    update();
  }

  // The stage and count come from the store's summary for the id, not from the message object, so
  // a recipient's new status shows even when the message itself is unchanged.
  void update() {
    const GroupIndicator now = groupIndicator(screen_.store().groupDeliverySummary(message_->id));
    // An equal indicator keeps its widgets. On the first call shown_ is empty, so the line is
    // always built once.
    if (shown_ && *shown_ == now) return;
    shown_ = now;
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* track = Gtk::make_managed<DeliveryTrack>(Delivery(now.stage));
    setKey(*track, "delivery_track");
    row->pack_start(*track, Gtk::PACK_SHRINK);
    if (now.count) {
      auto* count = Gtk::make_managed<KitLabel>(*now.count, sansStyle(11, 500), now.color);
      setKey(*count, "group_delivery_count");
      row->pack_start(*count, Gtk::PACK_SHRINK);
    }
    row->pack_start(*Gtk::make_managed<KitIcon>("expand_more", 14, &QuarnTokens::inkFaint), Gtk::PACK_SHRINK);
    setContent(row);
    // This can run after the list was shown, so the new row has to show its own children.
    row->show_all();
  }

  // Stores the copy only; nothing is drawn again until update() is called.
  void setMessage(MessagePtr message) { message_ = std::move(message); }

private:
  CommsScreen& screen_;
  MessagePtr message_;
  std::optional<GroupIndicator> shown_;
};

// One list entry: the row, and for a sent message the delivery line.
class GroupItemView : public Gtk::Box {
public:
  // The message row is made once and reused: update() points it at whatever message the list
  // assigns, and park() empties it between uses.
  explicit GroupItemView(CommsScreen& screen) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2), screen_(screen) {
    row_ = Gtk::make_managed<MessageRowView>(screen);
    pack_start(*row_, Gtk::PACK_SHRINK);
    row_->show();
  }

  void update(const ThreadItem& item, int limit) {
    const Message& m = *item.message;
    // The resend flag is read from the screen state on each update, so a row must be updated again
    // when a resend starts or ends, even if its message did not change.
    row_->update({item.message, item.startsBlock, screen_.state().resending(m.id), limit});
    set_halign(Gtk::ALIGN_FILL);
    const bool wantsIndicator = m.isSent() && m.groupId.has_value();
    // The line belongs to one message: another message gets its own.
    if (indicator_ && (!wantsIndicator || indicatorId_ != m.id)) {
      // Deleting the child also takes it out of the box. If the row moves from message "a" to "b",
      // indicatorId_ is still "a", so the old line goes and the next branch builds one keyed for
      // "b".
      delete indicator_;
      indicator_ = nullptr;
    }
    if (wantsIndicator && !indicator_) {
      // The constructor already calls update(), so a new line needs no second one; only a kept
      // line goes through the other branch.
      indicator_ = Gtk::make_managed<GroupIndicatorView>(screen_, item.message);
      indicatorId_ = m.id;
      pack_start(*indicator_, Gtk::PACK_SHRINK);
      indicator_->show();
    } else if (indicator_) {
      indicator_->setMessage(item.message);
      indicator_->update();
    }
  }

  // Drops the delivery line along with its message, so a row taken up again builds a new line even
  // for the same id. Deleting a null pointer does nothing, so parking a row without a line is
  // fine.
  void park() {
    delete indicator_;
    indicator_ = nullptr;
    indicatorId_.clear();
    row_->clear();
  }

private:
  CommsScreen& screen_;
  MessageRowView* row_;
  GroupIndicatorView* indicator_ = nullptr;
  std::string indicatorId_;
};

// Every cached message of the group, each id once.
class GroupMessageList : public ThreadListView {
public:
  GroupMessageList(CommsScreen& screen, std::string groupId)
      : ThreadListView(std::string()), screen_(screen), groupId_(std::move(groupId)) {
    setKey(*this, "group_message_list");
    empty_ = Gtk::make_managed<KitLabel>("No messages yet. Start the conversation.", sansStyle(13.5),
                                         &QuarnTokens::inkMuted);
    setKey(*empty_, "thread_empty");
    // Keeps a parent's show_all() from revealing the label; refresh() alone decides whether it is
    // visible.
    empty_->set_no_show_all(true);
    empty_->set_halign(Gtk::ALIGN_CENTER);
    empty_->set_valign(Gtk::ALIGN_CENTER);
    setOverlay(*empty_);
  }

  // The tracker's answer takes one of three paths: a whole new list, messages added at the end
  // with changed ones replaced, or replacements only, which may be none.
  void refresh() {
    GroupEntryTracker::Update update = tracker_.refresh(screen_.store().groupMessagesOf(groupId_));
    // This has to come before the branches below, which move shown and appended away. With a whole
    // list, that list decides; otherwise the label shows only if nothing is held and nothing is
    // coming. With no entries and one appended message it is hidden.
    empty_->set_visible(update.shown ? update.shown->empty() : entries().empty() && update.appended.empty());
    if (update.shown) {
      setEntries(std::move(*update.shown));
    } else if (!update.appended.empty()) {
      appendEntries(update.replacements, std::move(update.appended));
    } else {
      // The rows in view show more than their messages (a delivery line
      // from the recipients' statuses, a resend in flight): they take
      // theirs again, and the list moves only if one changed height.
      replaceEntries(update.replacements, true);
    }
  }

protected:
  // Rows are all of this one type whatever the index, which the casts in parkRow() and updateRow()
  // depend on.
  Gtk::Widget* makeRow(std::size_t) override { return Gtk::make_managed<GroupItemView>(screen_); }
  void parkRow(Gtk::Widget& row) override { static_cast<GroupItemView&>(row).park(); }
  // The item is worked out from the whole entry list and the index, since whether a row starts a
  // block is not part of the message.
  void updateRow(Gtk::Widget& row, std::size_t index) override {
    static_cast<GroupItemView&>(row).update(groupThreadItemAt(entries(), index), widthLimit());
  }

private:
  CommsScreen& screen_;
  std::string groupId_;
  KitLabel* empty_;
  // Kept between refreshes because an update describes a change to the entries already held; an
  // update that is fetched but not applied would leave the list behind.
  GroupEntryTracker tracker_;
};

class GroupThreadView : public Gtk::Box {
public:
  GroupThreadView(CommsScreen& screen, std::string groupId, bool back)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen), groupId_(std::move(groupId)), back_(back) {
    setKey(*this, "group_thread");
    headerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    pack_start(*headerSlot_, Gtk::PACK_SHRINK);

    list_ = Gtk::make_managed<GroupMessageList>(screen_, groupId_);
    {
      const auto [width, height] = screen_.mainPaneSize();
      // The list has no allocation yet while the constructor runs, but refresh() below already
      // fills it, so it is given the pane's size to go by.
      list_->expectSize(width, height);
    }
    pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);

    composerSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    setKey(*composerSlot_, "composer_slot");
    composerSlot_->pack_start(*composerBar(screen_, true), Gtk::PACK_SHRINK);
    pack_start(*composerSlot_, Gtk::PACK_SHRINK);

    // Both listeners only schedule, so a burst of store and state changes ends in one refresh()
    // instead of one for each.
    storeSub_ = screen_.store().addListener([this]() { refreshSoon_.schedule(); });
    stateSub_ = screen_.state().changed().addListener([this]() { refreshSoon_.schedule(); });
    // The first refresh runs directly, so the header and the messages are there when the pane is
    // first shown. It needs list_ and headerSlot_ to exist.
    refresh();
  }

private:
  QuarnProvider& store() { return screen_.store(); }

  void refresh() {
    refreshHeader();
    list_->refresh();
  }

  void refreshHeader() {
    QuarnProvider& s = store();
    const std::string own = s.destinationHash().value_or("");
    const GroupHeaderPlan plan = groupHeaderPlan(s.getGroup(groupId_), s.groupMembersOf(groupId_), own,
                                                 [&s](const std::string& h) { return s.peerByHash(h); });
    // An unchanged signature ends the refresh here. Even with all three texts empty it holds two
    // newlines, so it never equals the initial empty headerSignature_ and the first call always
    // goes on to build the header.
    const std::string signature = plan.title + '\n' + plan.subtitle + '\n' + plan.reach.label();
    if (signature == headerSignature_) return;
    headerSignature_ = signature;
    // A null title_ means the header was not built yet; buildHeader() sets title_, meter_ and
    // subtitle_ together, and the lines below use all three.
    if (!title_) buildHeader(plan.reach);
    // What the header says changes in place; its buttons stay, so a press on
    // Members, More or back is not lost to a member or reach update arriving.
    title_->set_text(plan.title);
    meter_->set(plan.reach);
    subtitle_->set_text(plan.subtitle);
    subtitle_->setColor(plan.subtitleColor);
  }

  // Title and subtitle start out empty here because refreshHeader() fills them right after this
  // returns.
  void buildHeader(const Reach& reach) {
    const ThreadHeaderFrame header = startThreadHeader(screen_, *headerSlot_, back_, "group_header");
    Gtk::Box* bar = header.bar;
    CommsScreen* sc = &screen_;
    Gtk::Widget* avatar = squareAvatar("group", 40);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_start(*avatar, Gtk::PACK_SHRINK);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
    column->set_valign(Gtk::ALIGN_CENTER);
    // The cast is unchecked: it relies on threadTitleLabel() really making a KitLabel.
    title_ = static_cast<KitLabel*>(threadTitleLabel(""));
    column->pack_start(*title_, Gtk::PACK_SHRINK);
    auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    meter_ = Gtk::make_managed<ReachMeter>(reach);
    meter_->set_valign(Gtk::ALIGN_CENTER);
    setKey(*meter_, "group_reach");
    second->pack_start(*meter_, Gtk::PACK_SHRINK);
    subtitle_ = Gtk::make_managed<KitLabel>("", sansStyle(12, 500), &QuarnTokens::inkFaint);
    subtitle_->set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle_->set_xalign(0);
    setKey(*subtitle_, "group_subtitle");
    second->pack_start(*subtitle_, Gtk::PACK_SHRINK);
    column->pack_start(*second, Gtk::PACK_SHRINK);
    bar->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    const std::string id = groupId_;
    // The button handlers hold the screen and their own copy of the id, not this view. Packed from
    // the end first, "More" sits outermost and "Members" to its left.
    auto* more = Gtk::make_managed<HeaderAction>(
        "more_horiz", [sc, id]() { showGroupOverflow(*sc, id); }, false, "More");
    setKey(*more, "group_more");
    more->setAccessibleName("More options for this group");
    screen_.groupMenuKey().attach(*more);
    more->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_end(*more, Gtk::PACK_SHRINK);
    auto* members = Gtk::make_managed<HeaderAction>(
        "people", [sc, id]() { showGroupMembersSheet(*sc, id); }, false, "Members");
    setKey(*members, "group_members");
    members->set_valign(Gtk::ALIGN_CENTER);
    bar->pack_end(*members, Gtk::PACK_SHRINK);
    placeThreadHeader(*headerSlot_, header);
  }

  CommsScreen& screen_;
  std::string groupId_;
  bool back_;
  Gtk::Box* headerSlot_;
  // The header, made once.
  KitLabel* title_ = nullptr;
  ReachMeter* meter_ = nullptr;
  KitLabel* subtitle_ = nullptr;
  GroupMessageList* list_;
  Gtk::Box* composerSlot_;
  std::string headerSignature_;
  Subscription storeSub_;
  Subscription stateSub_;
  // Being a member with an initializer, it exists before the constructor body adds the listeners
  // that use it. Being last, it is destroyed first, while the fields refresh() reads are still
  // there.
  IdleOnce refreshSoon_{"group refresh", RefreshRank::thread, [this]() { refresh(); }};
};

} // namespace

// The widget is managed, so the container it is added to owns it.
Gtk::Widget* memberAvatar(const std::string& name, const std::string& memberHash, double size) {
  return Gtk::make_managed<MemberAvatar>(name, memberHash, size);
}

Gtk::Widget* groupThreadArea(CommsScreen& screen, QuarnProvider&, const std::string& groupId, bool back) {
  return Gtk::make_managed<GroupThreadView>(screen, groupId, back);
}

} // namespace quarn
