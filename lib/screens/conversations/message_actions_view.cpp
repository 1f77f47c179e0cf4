// The pieces under and beside a message bubble that act on the message:
// the retry counter with Cancel and Resend, the reaction chips, and the
// long-press sheet with the reaction palette and "Copy text".
#include "lib/screens/conversations/message_row_view.hpp"

#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/logic/media_names.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/sheets.hpp"

namespace quarn {

// Builds the widgets through which a user acts on one message, and passes each press to the
// screen's state. bubbleActionsRow lays out the counter, Cancel and Resend that _bubbleActions
// asks for, pieces the row view also uses one by one. reactionChips draws the reactions a message
// already has, and showMessageActions opens a snack or a sheet as messageActionsPlan decides. The
// widgets are managed, so whoever packs them takes them over. The sheet's handlers test a life
// token before they use the screen, since a sheet can outlast it.
Gtk::Widget* cancelButton(CommsScreen& screen, const std::string& id) {
  CommsScreen* s = &screen;
  auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
      .label = "Cancel",
      .onPressed = [s, id]() { spawn(s->state()._cancelMessage(id), "cancel message"); },
      .variant = QuarnButtonVariant::ghost,
      .size = QuarnButtonSize::small});
  setKey(*cancel, "cancel_" + id);
  return cancel;
}

// The busy state is fixed when the button is made. A caller whose message starts or stops
// resending needs a new button, which is why RowActions puts that state in its key.
Gtk::Widget* resendButton(CommsScreen& screen, const std::string& id, bool busy) {
  CommsScreen* s = &screen;
  // The button outlives status changes of its message, so a press resends
  // the message as it is then.
  std::function<void()> press;
  // While busy, press stays empty, so there is no handler that could start a second resend.
  if (!busy) {
    press = [s, id]() {
      // The message may be gone by the time of the press; then nothing is sent.
      if (MessagePtr message = s->state()._findMsg(id)) spawn(s->state()._resend(message), "resend");
    };
  }
  auto* resend = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = busy ? "Resending\u2026" : "Resend",
                                                                  .icon = "refresh",
                                                                  .onPressed = std::move(press),
                                                                  .variant = QuarnButtonVariant::ghost,
                                                                  .size = QuarnButtonSize::small,
                                                                  .busy = busy});
  setKey(*resend, "resend_" + id);
  return resend;
}

// RowActions makes this with an empty text, casts the result to Gtk::Label unchecked and changes
// its text in place, so what is returned here must stay a label.
Gtk::Widget* retryCounter(const std::string& text) {
  auto* counter = Gtk::make_managed<Mono>(text, 11, &QuarnTokens::info, 600);
  setKey(*counter, "retry_count");
  counter->set_valign(Gtk::ALIGN_CENTER);
  return counter;
}

// Returns null when there is nothing to offer for the message, so the result has to be tested
// before it is packed.
Gtk::Widget* bubbleActionsRow(CommsScreen& screen, const Message& m) {
  std::optional<BubbleActions> actions = _bubbleActions(m, screen.state().resending(m.id));
  if (!actions) return nullptr;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  setKey(*row, "bubble_actions");
  if (actions->retryCounter) row->pack_start(*retryCounter(*actions->retryCounter), Gtk::PACK_SHRINK);
  if (actions->cancel) row->pack_start(*cancelButton(screen, m.id), Gtk::PACK_SHRINK);
  if (actions->resend != ResendButton::none) {
    row->pack_start(*resendButton(screen, m.id, actions->resend == ResendButton::busy), Gtk::PACK_SHRINK);
  }
  return row;
}

// The chips show the message as it is at this call and do not follow it. updateChips in the row
// view deletes the whole box and asks for another when its message pointer changes.
Gtk::Widget* reactionChips(CommsScreen& screen, const Message& m) {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(4);
  flow->set_row_spacing(4);
  flow->set_homogeneous(false);
  setKey(*flow, "reaction_chips");
  CommsScreen* s = &screen;
  for (const MessageReaction& r : m.reactions) {
    // A copy for the look function, which the chip keeps after this loop's r is gone.
    const bool mine = r.mine;
    auto* chip = Gtk::make_managed<KitFrame>(
        [mine](const QuarnTokens& t) {
          return FrameLook{.fill = mine ? t.accentSoft : t.surface,
                           .border = mine ? t.accent : t.border,
                           .borderWidth = 1,
                           .radius = 12};
        },
        Insets{8, 2, 8, 2});
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    inner->pack_start(*Gtk::make_managed<KitLabel>(r.emoji, sansStyle(13)), Gtk::PACK_SHRINK);
    if (auto count = reactionCountText(r)) {
      inner->pack_start(*Gtk::make_managed<Mono>(*count, 11, &QuarnTokens::inkMuted, 500), Gtk::PACK_SHRINK);
    }
    chip->setContent(inner);
    chip->setAccessibleName(reactionAccessName(r));
    setKey(*chip, "reaction_chip");
    // A group chip would react to the sender directly: groups have none.
    if (!m.groupId) {
      // The handler owns copies of message and emoji, because m and r are references that need not
      // live as long as the chip.
      Message copy = m;
      const std::string emoji = r.emoji;
      chip->setOnTap([s, copy, emoji]() { s->state()._react(copy, emoji); });
      // A press adds or takes back one's own reaction.
      chip->setAccessibleRole(AccessRole::toggleButton);
      chip->setAccessibleChecked(mine);
    }
    flow->add(*chip);
  }
  // The flow box wraps each added chip in a focusable child of its own, so this has to run after
  // the loop, when those wrappers exist.
  for (Gtk::Widget* place : flow->get_children()) place->set_can_focus(false); // the focus goes to what it holds
  // A focusable flow box keeps Tab among its places, and swallows it on a
  // chip that cannot be pressed (a group's): Tab goes from chip to chip
  // as through any other box.
  flow->set_can_focus(false);
  // A flow box puts at most 7 children on a line by default. With the limit at the number of
  // reactions, 9 chips share one line where the width allows. The floor of 1 covers a message
  // without reactions.
  flow->set_max_children_per_line(std::max<guint>(1, static_cast<guint>(m.reactions.size())));
  return flow;
}

// The message must not be null, as it is read at once. The plan is made once, so what the sheet
// offers does not change while it is open.
void showMessageActions(CommsScreen& screen, MessagePtr message) {
  const MessageActionsPlan plan = messageActionsPlan(*message);
  if (!plan.opensSheet) {
    screen._showSnack({kGroupReactionsNotice, 2000});
    return;
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setKey(*column, "message_actions_sheet");
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  handle->set_margin_bottom(12);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  // The sheet's title, which also names it: whose message it acts on.
  auto* title = Gtk::make_managed<KitLabel>(
      message->isSent() ? std::string("Your message") : "Message from " + screen.store().getPeerName(message->peerHash),
      sansStyle(13, 600), &QuarnTokens::inkMuted);
  ellipsizeLine(*title);
  title->set_xalign(0);
  title->set_margin_start(20);
  title->set_margin_end(20);
  title->set_margin_bottom(10);
  setKey(*title, "message_actions_title");
  column->pack_start(*title, Gtk::PACK_SHRINK);
  CommsScreen* s = &screen;
  // Taken from the screen and not from the sheet, as it guards the raw pointer s in the handlers
  // below.
  WeakLife life = widgetLife(screen);
  if (plan.palette) {
    auto* palette = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    palette->set_homogeneous(true);
    palette->set_margin_start(16);
    palette->set_margin_end(16);
    palette->set_margin_bottom(8);
    int index = 0;
    for (std::string_view emoji : kReactionPalette) {
      auto* target = Gtk::make_managed<KitFrame>(
          [](const QuarnTokens& t) { return FrameLook{.fill = t.surfaceAlt, .radius = 24}; });
      target->set_size_request(48, 48);
      target->set_halign(Gtk::ALIGN_CENTER);
      auto* glyph = Gtk::make_managed<KitLabel>(std::string(emoji), sansStyle(22));
      glyph->set_halign(Gtk::ALIGN_CENTER);
      glyph->set_valign(Gtk::ALIGN_CENTER);
      target->setContent(glyph);
      target->setAccessibleName(reactWithAccessName(std::string(emoji)));
      setKey(*target, "reaction_palette_" + std::to_string(index++));
      const std::string e(emoji);
      // Closing needs only the tapped widget and happens even when the screen is gone; the
      // reaction goes through the screen's state and so depends on the life check.
      target->setOnTap([s, life, message, e, target]() {
        closePopup(*target);
        if (life.alive()) s->state()._react(*message, e);
      });
      palette->pack_start(*target, Gtk::PACK_EXPAND_WIDGET);
    }
    column->pack_start(*palette, Gtk::PACK_SHRINK);
  }
  if (plan.groupNotice) {
    auto* notice = Gtk::make_managed<KitLabel>(kGroupReactionsNotice, sansStyle(13), &QuarnTokens::inkMuted);
    notice->set_margin_start(20);
    notice->set_margin_bottom(8);
    notice->set_xalign(0);
    column->pack_start(*notice, Gtk::PACK_SHRINK);
  }
  if (plan.copyText) {
    // The plan is a local of this function, so the handler needs a text of its own.
    std::string text = *plan.copyText;
    auto* copy = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "content_copy", .title = "Copy text"});
    setKey(*copy, "copy_text");
    copy->setOnTap([s, life, text, copy]() {
      closePopup(*copy);
      auto clipboard = platform::find<engine::Clipboard>();
      // The clipboard does not belong to the screen, so the write stands outside the life check
      // and only the screen's own follow-up is inside it.
      if (clipboard) spawn(platform::setClipboardText(clipboard, text), "copy text");
      if (life.alive()) s->state()._copied();
    });
    column->pack_start(*copy, Gtk::PACK_SHRINK);
  }
  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 8);
  column->pack_start(*gap, Gtk::PACK_SHRINK);
  // The coroutine takes its widgets as parameters, which are copied into its frame. Captures would
  // live in the lambda object, a temporary that is gone after this statement while the task may
  // still be suspended.
  spawn(
      [](Gtk::Widget* anchor, Gtk::Widget* content) -> Task<void> {
        auto shown = showQuarnSheet(*anchor, content, {.key = "message_actions"});
        co_await std::move(shown);
      }(&screen, column),
      "message actions");
}

} // namespace quarn
