#include "lib/screens/conversations/message_row_view.hpp"

#include "lib/screens/conversations/attachment_views.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/group_thread_view.hpp"
#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/services/platform.hpp"
#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/life.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/max_width_box.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/voice_message_bubble.hpp"

namespace quarn {
namespace {

// The bubble's shape: 14 at the top, 4 at the bottom corner on the
// sender's side.
class Bubble : public Gtk::Box {
public:
  Bubble(const QuarnProvider& store, bool sent) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), store_(store), sent_(sent) {
    set_margin_start(0);
    theme_ = onThemeChanged([this]() { queue_draw(); });
  }

protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const BubbleColors c = store_.bubbleTheme().resolve(t(*this));
    const double w = get_allocated_width(), h = get_allocated_height();
    const double big = 14, small = 4;
    const double bl = sent_ ? big : small, br = sent_ ? small : big;
    cr->begin_new_sub_path();
    cr->arc(big, big, big, M_PI, 1.5 * M_PI);
    cr->arc(w - big, big, big, 1.5 * M_PI, 2 * M_PI);
    cr->arc(w - br, h - br, br, 0, 0.5 * M_PI);
    cr->arc(bl, h - bl, bl, 0.5 * M_PI, M_PI);
    cr->close_path();
    if (sent_) {
      setSourceColor(cr, c.ownBackground);
      cr->fill();
    } else {
      setSourceColor(cr, c.otherBackground);
      cr->fill_preserve();
      setSourceColor(cr, c.otherBorder);
      cr->set_line_width(1);
      cr->stroke();
    }
    return Gtk::Box::on_draw(cr);
  }

private:
  const QuarnProvider& store_;
  bool sent_;
  Subscription theme_;
};

// Bubble text in the bubble theme's text colour.
class BubbleText : public KitLabel {
public:
  BubbleText(const QuarnProvider& store, const std::string& text, bool sent)
      : KitLabel(text, sansStyle(14, 400, 1.3)), store_(store), sent_(sent) {
    set_line_wrap(true);
    set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    set_xalign(0);
    set_max_width_chars(200); // the bubble's limit narrows it
    recolor();
    theme_ = onThemeChanged([this]() { recolor(); });
  }

private:
  void recolor() {
    const BubbleColors c = store_.bubbleTheme().resolve(t(*this));
    setColor(Paint(sent_ ? c.ownText : c.otherText));
  }
  const QuarnProvider& store_;
  bool sent_;
  Subscription theme_;
};

Gtk::Widget* limited(Gtk::Widget* child, int width, bool sent) {
  auto* box = Gtk::make_managed<MaxWidthBox>(width, child);
  box->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  return box;
}

} // namespace

Gtk::Widget* bubbleActionsRow(CommsScreen& screen, const Message& m) {
  std::optional<BubbleActions> actions = _bubbleActions(m, screen.state().resending(m.id));
  if (!actions) return nullptr;
  // The 30 px avatar's canvas keeps 4 px for a status dot: a 34 px column
  // and a 4 px gap put bubbles 38 px in (a 32 px column and a 6 px gap), in
  // every row of a block alike.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  row->set_name("bubble_actions");
  if (actions->retryCounter) {
    auto* counter = Gtk::make_managed<Mono>(*actions->retryCounter, 11, &QuarnTokens::info, 600);
    counter->set_name("retry_count");
    counter->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*counter, Gtk::PACK_SHRINK);
  }
  CommsScreen* s = &screen;
  const std::string id = m.id;
  if (actions->cancel) {
    auto* cancel = Gtk::make_managed<QuarnButton>(QuarnButtonParams{
        .label = "Cancel",
        .onPressed = [s, id]() { spawn(s->state()._cancelMessage(id), "cancel message"); },
        .variant = QuarnButtonVariant::ghost,
        .size = QuarnButtonSize::small});
    setKey(*cancel, "cancel_" + id);
    row->pack_start(*cancel, Gtk::PACK_SHRINK);
  }
  if (actions->resend != ResendButton::none) {
    const bool busy = actions->resend == ResendButton::busy;
    MessagePtr message = screen.state()._findMsg(id);
    std::function<void()> press;
    if (!busy && message) press = [s, message]() { spawn(s->state()._resend(message), "resend"); };
    auto* resend = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = busy ? "Resending\u2026" : "Resend",
                                                                    .icon = "refresh",
                                                                    .onPressed = std::move(press),
                                                                    .variant = QuarnButtonVariant::ghost,
                                                                    .size = QuarnButtonSize::small,
                                                                    .busy = busy});
    setKey(*resend, "resend_" + id);
    row->pack_start(*resend, Gtk::PACK_SHRINK);
  }
  return row;
}

Gtk::Widget* reactionChips(CommsScreen& screen, const Message& m) {
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_column_spacing(4);
  flow->set_row_spacing(4);
  flow->set_homogeneous(false);
  flow->set_name("reaction_chips");
  CommsScreen* s = &screen;
  for (const MessageReaction& r : m.reactions) {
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
    chip->set_name("reaction_chip");
    // A group chip would react to the sender directly: groups have none.
    if (!m.groupId) {
      Message copy = m;
      const std::string emoji = r.emoji;
      chip->setOnTap([s, copy, emoji]() { s->state()._react(copy, emoji); });
    }
    flow->add(*chip);
  }
  flow->set_max_children_per_line(std::max<guint>(1, static_cast<guint>(m.reactions.size())));
  return flow;
}

void showMessageActions(CommsScreen& screen, MessagePtr message) {
  const MessageActionsPlan plan = messageActionsPlan(*message);
  if (!plan.opensSheet) {
    screen._showSnack({kGroupReactionsNotice, 2000});
    return;
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_name("message_actions_sheet");
  auto* handle = Gtk::make_managed<SheetGrabHandle>();
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_margin_top(8);
  handle->set_margin_bottom(12);
  column->pack_start(*handle, Gtk::PACK_SHRINK);
  CommsScreen* s = &screen;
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
      setKey(*target, "reaction_palette_" + std::to_string(index++));
      const std::string e(emoji);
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
    std::string text = *plan.copyText;
    auto* copy = Gtk::make_managed<QuarnRow>(QuarnRowParams{.icon = "content_copy", .title = "Copy text"});
    setKey(*copy, "copy_text");
    copy->setOnTap([s, life, text, copy]() {
      closePopup(*copy);
      auto clipboard = platform::find<engine::Clipboard>();
      if (clipboard) spawn(platform::setClipboardText(clipboard, text), "copy text");
      if (life.alive()) s->state()._copied();
    });
    column->pack_start(*copy, Gtk::PACK_SHRINK);
  }
  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 8);
  column->pack_start(*gap, Gtk::PACK_SHRINK);
  spawn(
      [](Gtk::Widget* anchor, Gtk::Widget* content) -> Task<void> {
        auto shown = showQuarnSheet(*anchor, content, {.key = "message_actions"});
        co_await std::move(shown);
      }(&screen, column),
      "message actions");
}

MessageRowView::MessageRowView(CommsScreen& screen)
    : KitFrame([](const QuarnTokens&) { return FrameLook{.radius = 10}; }, Insets{0, 0, 0, 0}), screen_(screen) {
  setOnTap([this]() {
    if (look_.message) screen_._msgRow(look_.message);
  });
  // A whole-row hover layer would read as a selection.
  setFeedbackColor(Paint(kTransparent));
  longPress_ = Gtk::GestureLongPress::create(*this);
  longPress_->set_touch_only(true);
  longPress_->signal_pressed().connect([this](double, double) { showActions(); });
}

void MessageRowView::showActions() {
  if (look_.message) showMessageActions(screen_, look_.message);
}

bool MessageRowView::on_button_press_event(GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    showActions();
    return true;
  }
  return KitFrame::on_button_press_event(event);
}

bool MessageRowView::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Menu || (event->keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK)) {
    showActions();
    return true;
  }
  return KitFrame::on_key_press_event(event);
}

Gtk::Widget* MessageRowView::attachmentPart(const Message& m, bool sent) {
  if (m.isImageMessage()) return _buildImageAttachment(screen_, m);
  if (m.isFileMessage()) return _buildFileAttachment(screen_, m, sent);
  // The player outlives rebuilds of the row, so a note keeps playing when
  // its status or reactions change.
  if (!voice_ || voice_->message().id != m.id) {
    VoicePlaybackEnv env;
    CommsScreen* screen = &screen_;
    WeakLife life = widgetLife(*this);
    env.notice = [screen, life](const std::string& text) {
      if (life.alive()) screen->_showSnack({text});
    };
    voice_ = std::make_shared<VoiceNotePlayback>(m, screen_.store(), std::move(env));
  }
  return Gtk::make_managed<VoiceMessageBubble>(voice_, screen_.store());
}

void MessageRowView::clear() {
  setContent(nullptr);
  built_ = false;
  look_ = {};
  voice_.reset();
  set_name("");
}

void MessageRowView::update(const MessageRowLook& look) {
  if (built_ && look == look_) return;
  built_ = true;
  look_ = look;
  const Message& m = *look.message;
  QuarnProvider& store = screen_.store();
  const bool sent = m.isSent();
  const int limit = look.widthLimit;
  setKey(*this, "msg_row_" + m.id);
  set_margin_top(look.startsBlock ? 8 : 2);

  // The 30 px avatar's canvas keeps 4 px for a status dot: a 34 px column
  // and a 4 px gap put bubbles 38 px in (a 32 px column and a 6 px gap), in
  // every row of a block alike.
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  row->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  const std::string name = sent ? std::string() : store.getPeerName(m.peerHash);
  if (!sent) {
    auto* avatarColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    avatarColumn->set_size_request(34, -1);
    if (look.startsBlock) {
      Gtk::Widget* avatar =
          m.groupId ? memberAvatar(name, m.peerHash, 30) : Gtk::make_managed<QuarnAvatar>(name, 30);
      avatar->set_valign(Gtk::ALIGN_START);
      avatarColumn->pack_start(*avatar, Gtk::PACK_SHRINK);
    }
    row->pack_start(*avatarColumn, Gtk::PACK_SHRINK);
  }
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  column->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  if (!sent && look.startsBlock) {
    const Paint tone = m.groupId ? Paint(memberColorSlot(m.peerHash)) : Paint(&QuarnTokens::inkMuted);
    auto* who = Gtk::make_managed<KitLabel>(name, sansStyle(11.5, 600), tone);
    who->set_xalign(0);
    who->set_ellipsize(Pango::ELLIPSIZE_END);
    who->set_name("msg_sender");
    column->pack_start(*who, Gtk::PACK_SHRINK);
  }

  // The bubble line: the stripe of a critical send, then the bubble.
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  // Inside the width limit the bubble keeps to its sender's side.
  line->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  if (sent && m.isCritical()) {
    auto* stripe = Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& t) { return FrameLook{.fill = t.danger, .radius = 1.5}; });
    stripe->set_size_request(3, -1);
    stripe->set_name("critical_stripe");
    line->pack_start(*stripe, Gtk::PACK_SHRINK);
  }
  auto* bubble = Gtk::make_managed<Bubble>(store, sent);
  bubble->set_name("msg_bubble");
  bubble->set_margin_start(0);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  inner->set_margin_start(12);
  inner->set_margin_end(12);
  inner->set_margin_top(8);
  inner->set_margin_bottom(8);
  const bool attachment = m.isImageMessage() || m.isVoiceMessage() || m.isFileMessage();
  if (attachment) inner->pack_start(*attachmentPart(m, sent), Gtk::PACK_SHRINK);
  if (!attachment || !m.content.empty()) {
    inner->pack_start(*Gtk::make_managed<BubbleText>(store, m.content, sent), Gtk::PACK_SHRINK);
  }
  bubble->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  line->pack_start(*bubble, Gtk::PACK_SHRINK);
  column->pack_start(*limited(line, limit, sent), Gtk::PACK_SHRINK);

  if (sent && !m.groupId) {
    auto* under = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    const Delivery delivery = Delivery::from(m.status);
    // The track says "Delivered" alone: the message's stamp is its send
    // time, which follows as the clock time.
    auto* track = Gtk::make_managed<DeliveryTrack>(delivery);
    track->set_name("delivery_track");
    under->pack_start(*track, Gtk::PACK_SHRINK);
    auto* when = Gtk::make_managed<Mono>(formatHm(m.timestamp), 10, &QuarnTokens::inkFaint, 500);
    when->set_valign(Gtk::ALIGN_CENTER);
    under->pack_start(*when, Gtk::PACK_SHRINK);
    if (Gtk::Widget* actions = bubbleActionsRow(screen_, m)) under->pack_start(*actions, Gtk::PACK_SHRINK);
    column->pack_start(*limited(under, limit, true), Gtk::PACK_SHRINK);
    if (delivery.stage() == DeliveryStage::relayed) {
      const std::string peerName = store.getPeerName(m.peerHash);
      auto* card = Gtk::make_managed<HeldOnMeshCard>(peerName.substr(0, peerName.find(' ')));
      column->pack_start(*limited(card, limit, true), Gtk::PACK_SHRINK);
    }
  } else if (!sent) {
    auto* times = Gtk::make_managed<MessageTimes>(m, false);
    times->set_xalign(0);
    column->pack_start(*limited(times, limit, false), Gtk::PACK_SHRINK);
  } else {
    auto* under = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    if (m.isPriority()) under->pack_start(*Gtk::make_managed<OpsBadge>("PRIORITY", &QuarnTokens::warn), Gtk::PACK_SHRINK);
    if (m.isCritical()) under->pack_start(*Gtk::make_managed<OpsBadge>("CRITICAL", &QuarnTokens::danger), Gtk::PACK_SHRINK);
    under->pack_start(*Gtk::make_managed<Mono>(formatHm(m.timestamp), 10, &QuarnTokens::inkFaint, 500), Gtk::PACK_SHRINK);
    if (Gtk::Widget* actions = bubbleActionsRow(screen_, m)) under->pack_start(*actions, Gtk::PACK_SHRINK);
    under->set_halign(Gtk::ALIGN_END);
    column->pack_start(*under, Gtk::PACK_SHRINK);
  }
  if (!m.reactions.empty()) {
    Gtk::Widget* chips = reactionChips(screen_, m);
    chips->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    column->pack_start(*chips, Gtk::PACK_SHRINK);
  }
  row->pack_start(*column, Gtk::PACK_SHRINK);
  setContent(row);
  row->show_all();
}

} // namespace quarn
