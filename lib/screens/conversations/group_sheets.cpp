// The sheets and menus of an open group: delivery per member, the members
// with the owner's add and remove, the contact picker, and leaving. The
// live sheets rebuild on every store notification and look their subject
// up again by id.
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/group_thread_view.hpp"
#include "lib/screens/conversations/logic/group_actions.hpp"
#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/reach_display.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {
namespace {

// Left-aligned and cut with an ellipsis, so a long name or quote shortens instead of widening the
// sheet.
KitLabel* textLine(const std::string& text, TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>(text, style, color);
  l->set_xalign(0);
  ellipsizeLine(*l);
  return l;
}

Gtk::Widget* grabHandle() {
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  handle->set_margin_bottom(4);
  return handle;
}

// The colour comes from the theme's border token through the look function. A width request of -1
// leaves the width to the parent, and only the height is fixed at 1.
Gtk::Widget* dividerLine() {
  auto* line = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) { return FrameLook{.fill = t.border}; });
  line->set_size_request(-1, 1);
  return line;
}

// A sheet whose body is made again on every store notification while the
// screen exists (the sheet lives in the navigator and may outlast it).
class LiveSheet : public Gtk::Box {
public:
  // The body is built once here and then again from the listener. The callback gets an empty box
  // each time and has to pack everything anew.
  LiveSheet(CommsScreen& screen, std::function<void(Gtk::Box& body)> build)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), screen_(screen), life_(widgetLife(screen)), build_(std::move(build)) {
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Never scrolls sideways, and vertically only when needed. Passing on the natural height lets
    // a short sheet be as low as its content; otherwise the scrolled window would ask for little
    // more than its minimum.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_propagate_natural_height(true);
    body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    body_->set_margin_bottom(16);
    scroll->add(*body_);
    pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    rebuild();
    sub_ = screen_.store().addListener([this]() { rebuild(); });
  }

private:
  // The life check comes first because the build callbacks use the screen through a plain pointer.
  // Once the screen is gone the sheet keeps its last content. Each rebuild deletes every widget in
  // the body, so nothing may hold on to a row or button from one store notification to the next.
  void rebuild() {
    if (!life_.alive()) return;
    for (Gtk::Widget* child : body_->get_children()) delete child;
    build_(*body_);
    body_->show_all();
  }
  CommsScreen& screen_;
  WeakLife life_;
  std::function<void(Gtk::Box&)> build_;
  Gtk::Box* body_ = nullptr;
  Subscription sub_;
};

// ---------------------------------------------------------------- delivery

void buildDeliverySheet(CommsScreen& screen, const std::string& groupId, MessagePtr message, Gtk::Box& body) {
  QuarnProvider& store = screen.store();
  // Prefers the message as it is now, since a resend or status change may have replaced the object
  // under the same id. If it is no longer found, the one the sheet was opened with is shown. The
  // parameter is a copy, so the sheet's own pointer stays as it was.
  if (MessagePtr found = screen.state()._findMsg(message->id)) message = found;
  // The plan decides the quote, the summary, the members and who is held; the rest of this
  // function only turns it into widgets.
  const DeliverySheetPlan plan =
      deliverySheetPlan(*message, store.groupMembersOf(groupId), store.groupRecipientStatus(message->id),
                        store.groupDeliverySummary(message->id), store.destinationHash().value_or(""));
  body.pack_start(*grabHandle(), Gtk::PACK_SHRINK);
  auto* header = Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Delivery"});
  body.pack_start(*header, Gtk::PACK_SHRINK);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content->set_margin_start(20);
  content->set_margin_end(20);
  if (plan.quote) {
    auto* quote = textLine(*plan.quote, sansStyle(13), &QuarnTokens::inkFaint);
    setKey(*quote, "group_delivery_quote");
    content->pack_start(*quote, Gtk::PACK_SHRINK);
  }
  auto* summary = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The icon is the same in both cases and only its colour tells them apart: ok when everyone has
  // the message, warn otherwise.
  summary->pack_start(*Gtk::make_managed<KitIcon>("done_all", 18,
                                                  plan.allDelivered ? Paint(&QuarnTokens::ok) : Paint(&QuarnTokens::warn)),
                      Gtk::PACK_SHRINK);
  auto* summaryText = textLine(plan.summary, sansStyle(14, 600), &QuarnTokens::ink);
  setKey(*summaryText, "group_delivery_summary");
  summary->pack_start(*summaryText, Gtk::PACK_EXPAND_WIDGET);
  content->pack_start(*summary, Gtk::PACK_SHRINK);
  content->pack_start(*dividerLine(), Gtk::PACK_SHRINK);
  for (const DeliverySheetMember& m : plan.members) {
    const std::string name = store.getPeerName(m.hash);
    PeerPtr peer = store.peerByHash(m.hash);
    // Icon, wording and colour come from one lookup on the peer and the member's status, so they
    // cannot disagree within a row.
    const MemberDeliveryVisual visual = _memberDeliveryVisual(peer.get(), m.status);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    setKey(*row, "group_delivery_member_" + m.hash);
    row->pack_start(*memberAvatar(name, m.hash, 30), Gtk::PACK_SHRINK);
    auto* nameLabel = textLine(name, sansStyle(13.5, 500), &QuarnTokens::ink);
    row->pack_start(*nameLabel, Gtk::PACK_EXPAND_WIDGET);
    auto* icon = Gtk::make_managed<KitIcon>(visual.icon, 16, visual.color);
    icon->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<KitLabel>(visual.label, sansStyle(12, 500), visual.color);
    setKey(*label, "group_delivery_status");
    row->pack_start(*label, Gtk::PACK_SHRINK);
    content->pack_start(*row, Gtk::PACK_SHRINK);
  }
  // The note appears only if the plan lists held members; the names in its text are looked up at
  // this moment, as for the rows above.
  if (!plan.held.empty()) {
    const std::string copy = _heldCopy(plan.held, [&store](const std::string& h) { return store.getPeerName(h); });
    auto* card = Gtk::make_managed<HeldOnMeshCard>("", copy);
    setKey(*card, "group_held_note");
    card->set_margin_top(6);
    content->pack_start(*card, Gtk::PACK_SHRINK);
  }
  body.pack_start(*content, Gtk::PACK_SHRINK);
}

// ---------------------------------------------------------------- members

Task<void> removeMember(CommsScreen* screen, WeakLife life, std::string groupId, std::string hash, std::string label) {
  // The ids and the label are parameters by value, so they live in the coroutine's frame during
  // the wait. As references they would dangle once the button that started the task is deleted by
  // a rebuild of the sheet.
  auto removing = removeGroupMember(screen->store(), groupId, hash, label);
  const std::string text = co_await std::move(removing);
  // The screen may have gone during the wait. The removal has run its course either way, and only
  // the message about it is dropped.
  if (life.alive()) screen->_showSnack({text, 4000});
}

// Offers the peers that can be added, waits for a choice, adds that peer and reports the outcome.
// The candidates are collected once: unlike the live sheets, the picker does not change while it
// is open. After each wait the life is checked before the screen or its store is used again.
Task<void> pickAndAdd(CommsScreen* screen, WeakLife life, std::string groupId) {
  QuarnProvider& store = screen->store();
  const std::vector<PeerPtr> candidates =
      addMemberCandidates(store.peers(), store.groupMembersOf(groupId), store.destinationHash());
  // With nobody to offer, a short message takes the place of an empty picker.
  if (candidates.empty()) {
    screen->_showSnack({kNobodyToAdd, 4000});
    co_return;
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*grabHandle(), Gtk::PACK_SHRINK);
  column->pack_start(*Gtk::make_managed<QuarnSheetHeader>(QuarnSheetHeaderParams{.title = "Add to group"}),
                     Gtk::PACK_SHRINK);
  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  list->set_margin_bottom(12);
  for (const PeerPtr& p : candidates) {
    auto* row = Gtk::make_managed<KitFrame>([](const QuarnTokens&) { return FrameLook{}; }, Insets{20, 8, 20, 8});
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->pack_start(*Gtk::make_managed<QuarnAvatar>(p->label(), 34), Gtk::PACK_SHRINK);
    line->pack_start(*textLine(p->label(), sansStyle(14, 500), &QuarnTokens::ink), Gtk::PACK_EXPAND_WIDGET);
    auto* meter = Gtk::make_managed<ReachMeter>(Reach::from(p->hasPath, p->hops));
    meter->set_valign(Gtk::ALIGN_CENTER);
    line->pack_start(*meter, Gtk::PACK_SHRINK);
    row->setContent(line);
    setKey(*row, "group_add_candidate_" + p->destinationHash);
    const std::string hash = p->destinationHash;
    // A tap closes the picker with the peer's hash as its result. The type given here has to match
    // the std::string that showQuarnSheet is asked for below.
    row->setOnTap([row, hash]() { closePopup(*row, hash); });
    list->pack_start(*row, Gtk::PACK_SHRINK);
  }
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->add(*list);
  column->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  auto picking = showQuarnSheet<std::string>(*screen, column, {.key = "group_add_picker"});
  const std::optional<std::string> chosen = co_await std::move(picking);
  // No value means the picker was closed without a choice, which ends the task silently.
  if (!chosen || !life.alive()) co_return;
  PeerPtr contact;
  // Turns the hash back into the peer using the candidates the picker was made from, not the
  // store, so a peer that has dropped out of the store's list meanwhile is still found.
  for (const PeerPtr& p : candidates) {
    if (p->destinationHash == *chosen) contact = p;
  }
  if (!contact) co_return;
  auto adding = addGroupMember(store, groupId, contact);
  const std::string text = co_await std::move(adding);
  if (life.alive()) screen->_showSnack({text, 4000});
}

// Shows the group's name, the member count and one row per member, and for the owner also the
// remove buttons and Add member. Since the sheet is live, an added or removed member shows up with
// the next store notification; the tasks started here do not touch the rows themselves.
void buildMembersSheet(CommsScreen& screen, const std::string& groupId, Gtk::Box& body) {
  QuarnProvider& store = screen.store();
  // Null when the store does not have the group, for instance after leaving it while the sheet is
  // open. The heading then falls back to the word Group.
  const Group* group = store.getGroup(groupId);
  const std::vector<GroupMember> members = store.groupMembersOf(groupId);
  // Decided again on each rebuild from the group and the own hash, so the owner's controls come
  // and go with the data.
  const bool owner = ownsGroup(group, store.destinationHash());
  body.pack_start(*grabHandle(), Gtk::PACK_SHRINK);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  heading->set_margin_start(20);
  heading->set_margin_end(20);
  heading->set_margin_top(8);
  heading->set_margin_bottom(10);
  setKey(*heading, "group_members_sheet");
  heading->pack_start(*Gtk::make_managed<KitIcon>("group", 20, &QuarnTokens::accent), Gtk::PACK_SHRINK);
  heading->pack_start(*textLine(group ? group->name : "Group", sansStyle(16, 700), &QuarnTokens::ink),
                      Gtk::PACK_EXPAND_WIDGET);
  auto* count = Gtk::make_managed<KitLabel>(membersSheetCount(members.size()), sansStyle(12.5, 500),
                                            &QuarnTokens::inkMuted);
  setKey(*count, "group_members_count");
  heading->pack_end(*count, Gtk::PACK_SHRINK);
  body.pack_start(*heading, Gtk::PACK_SHRINK);

  CommsScreen* s = &screen;
  const auto rows = memberRows(members, store.destinationHash(), owner,
                               [&store](const std::string& h, const std::optional<std::string>& given) {
                                 return store.getPeerName(h, given);
                               });
  for (const MemberRowPlan& m : rows) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_margin_start(20);
    row->set_margin_end(14);
    row->set_margin_top(6);
    row->set_margin_bottom(6);
    setKey(*row, "group_member_" + m.hash);
    row->pack_start(*memberAvatar(m.name, m.hash, 34), Gtk::PACK_SHRINK);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    text->pack_start(*textLine(m.shownName, sansStyle(14, 500), &QuarnTokens::ink), Gtk::PACK_SHRINK);
    text->pack_start(*textLine(m.owner ? "Owner" : "Member", sansStyle(12),
                               m.owner ? Paint(&QuarnTokens::accent) : Paint(&QuarnTokens::inkFaint)),
                     Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    // The plan alone decides who can be removed; this code only draws the button.
    if (m.removable) {
      // Copied out of the row plan because the plan ends with this function while the button's
      // handler lives on.
      const std::string hash = m.hash;
      const std::string label = m.label;
      KitFrame* remove = makeIconButton(
          "person_remove", 20, &QuarnTokens::danger,
          [s, groupId, hash, label]() {
            // The life is taken at the moment of the tap and travels with the task, which may
            // finish after the screen is gone. The task gets no pointer to the button, as a
            // rebuild can delete it while the removal is running.
            spawn(removeMember(s, widgetLife(*s), groupId, hash, label), "remove group member");
          },
          40, 20);
      setKey(*remove, "group_remove_" + m.hash);
      setQuarnTooltip(*remove, "Remove");
      remove->setAccessibleName("Remove " + m.label + " from the group");
      remove->set_valign(Gtk::ALIGN_CENTER);
      row->pack_end(*remove, Gtk::PACK_SHRINK);
    }
    body.pack_start(*row, Gtk::PACK_SHRINK);
  }
  if (owner) {
    auto* line = dividerLine();
    line->set_margin_top(6);
    body.pack_start(*line, Gtk::PACK_SHRINK);
    auto* add = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Add member",
        .icon = "person_add",
        .onPressed = [s, groupId]() { spawn(pickAndAdd(s, widgetLife(*s), groupId), "add group member"); },
        .variant = QuarnButtonVariant::ghost});
    setKey(*add, "group_add_member");
    add->set_halign(Gtk::ALIGN_START);
    add->set_margin_start(12);
    add->set_margin_top(6);
    body.pack_start(*add, Gtk::PACK_SHRINK);
  }
}

// ---------------------------------------------------------------- leaving

Task<void> confirmLeave(CommsScreen* screen, WeakLife life, std::string groupId) {
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Cancel",
                                                                  .variant = QuarnButtonVariant::ghost});
  // The handler is set after the button is made because it needs the button's pointer to close the
  // dialog it sits in. Cancel answers false and Leave answers true.
  cancel->setOnPressed([cancel]() { closePopup(*cancel, false); });
  auto* confirm = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Leave",
                                                                   .variant = QuarnButtonVariant::danger});
  confirm->setOnPressed([confirm]() { closePopup(*confirm, true); });
  setKey(*confirm, "group_leave_confirm");
  auto asking = showQuarnDialog<bool>(
      *screen, alertDialog({.title = "Leave group?",
                            .body = "You won't receive any more messages from this group.",
                            .actions = {cancel, confirm}}));
  const std::optional<bool> answer = co_await std::move(asking);
  // The comparison covers two cases at once: an empty answer from a dismissed dialog and false
  // from Cancel both differ from true and end the task here. Only a press on Leave goes on.
  if (answer != true || !life.alive()) co_return;
  auto leaving = screen->store().leaveGroup(groupId);
  const bool ok = co_await std::move(leaving);
  // Checked again because leaving is a second wait, during which the screen may have closed.
  if (!life.alive()) co_return;
  if (ok) {
    // Another conversation may have been opened while the group was being left. Going back to the
    // list only if this group is still selected keeps that one open.
    if (screen->state().selectedGroup() == groupId) screen->state()._backToList();
  } else {
    screen->_showSnack({kLeaveFailed, 4000});
  }
}

Task<void> groupOverflow(CommsScreen* screen, WeakLife life, std::string groupId) {
  // A fixed colour read from the theme as the menu opens, not a token looked up later.
  const Color danger = t(*screen).danger;
  auto choosing = showQuarnMenu<std::string>(
      screen->groupMenuKey(),
      {{.value = "leave", .label = "Leave group", .icon = "exit_to_app", .key = "group_menu_leave", .color = danger}},
      {.align = MenuAlign::leftEdges, .key = "group_menu"});
  const std::optional<std::string> chosen = co_await std::move(choosing);
  // Closing the menu without a choice gives an empty value, which also differs from "leave".
  if (chosen != "leave" || !life.alive()) co_return;
  // The confirmation gets the same life, so both steps watch the same screen.
  auto confirming = confirmLeave(screen, life, groupId);
  co_await std::move(confirming);
}

} // namespace

// Does nothing without a message or when no group can be worked out for it. The group id is
// settled here and copied into the sheet, so an open sheet stays with its group even if another
// one is selected later.
void showGroupDeliverySheet(CommsScreen& screen, MessagePtr message) {
  if (!message) return;
  const std::optional<std::string> groupId = deliverySheetGroup(*message, screen.state().selectedGroup());
  if (!groupId) return;
  CommsScreen* s = &screen;
  auto* sheet = Gtk::make_managed<LiveSheet>(
      screen, [s, id = *groupId, message](Gtk::Box& body) { buildDeliverySheet(*s, id, message, body); });
  spawn(showQuarnSheet(screen, sheet, {.key = "group_delivery_sheet"}), "group delivery");
}

// The id is captured by value because the sheet stays open after this call, when the caller's
// string may be gone.
void showGroupMembersSheet(CommsScreen& screen, const std::string& groupId) {
  CommsScreen* s = &screen;
  auto* sheet =
      Gtk::make_managed<LiveSheet>(screen, [s, groupId](Gtk::Box& body) { buildMembersSheet(*s, groupId, body); });
  spawn(showQuarnSheet(screen, sheet, {.key = "group_members_sheet_surface"}), "group members");
}

// Starts the menu task and returns at once. The life is taken here, while the screen is known to
// exist, and carried through the menu and the confirmation.
void showGroupOverflow(CommsScreen& screen, const std::string& groupId) {
  spawn(groupOverflow(&screen, widgetLife(screen), groupId), "group menu");
}

} // namespace quarn
