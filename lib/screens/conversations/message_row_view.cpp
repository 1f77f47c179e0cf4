#include "lib/screens/conversations/message_row_view.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/screens/conversations/attachment_views.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/screens/conversations/group_thread_view.hpp"
#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/screens/conversations/logic/media_names.hpp"
#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/services/platform.hpp"
#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/kit_access.hpp"
#include "lib/widgets/kit_base.hpp"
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
#include "lib/widgets/widget_key.hpp"

namespace quarn {
namespace {

// The bubble's shape: 14 at the top, 4 at the bottom corner on the
// sender's side.
class Bubble : public PlainBox {
public:
  explicit Bubble(const QuarnProvider& store) : PlainBox(Gtk::ORIENTATION_VERTICAL, 6), store_(store) {
    set_margin_start(0);
    theme_ = onThemeChanged([this]() { queue_draw(); });
  }
  void setSent(bool sent) {
    if (sent == sent_) return;
    sent_ = sent;
    queue_draw();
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
    return PlainBox::on_draw(cr);
  }

private:
  const QuarnProvider& store_;
  bool sent_ = false;
  Subscription theme_;
};

// Bubble text in the bubble theme's text colour.
class BubbleText : public KitLabel {
public:
  explicit BubbleText(const QuarnProvider& store) : KitLabel("", sansStyle(14, 400, 1.3)), store_(store) {
    set_line_wrap(true);
    set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    set_xalign(0);
    recolor();
    theme_ = onThemeChanged([this]() { recolor(); });
  }
  void show(const std::string& text, bool sent) {
    if (get_text().raw() != text) {
      set_text(text);
      unwrapped_.reset();
    }
    if (sent == sent_) return;
    sent_ = sent;
    recolor();
  }

protected:
  // The toolkit finds a wrapping label's minimum width, and the height
  // without a width, by laying the text out at no width at all: a line per
  // character, every piece shaped on its own, well over a thousand
  // shapings for a long message, which made a new row cost milliseconds.
  // Words break between characters here, so the text fits any width: the
  // minimum is about a character (a line's height), the natural width the
  // text on one line (the bubble's width limit narrows it), for any
  // height. Heights come for a width (the rows ask so); without one, the
  // unwrapped text's.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    const Unwrapped u = unwrapped();
    natural = u.width;
    minimum = std::min(u.width, u.lineHeight);
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override {
    minimum = natural = unwrapped().height;
  }

private:
  struct Unwrapped {
    int width = 0, height = 0, lineHeight = 0;
  };
  // Asked for again by every size question the toolkit makes on the way
  // to a width or a height; laid out once per text and style.
  Unwrapped unwrapped() const {
    if (unwrapped_) return *unwrapped_;
    Glib::RefPtr<Pango::Layout> layout = const_cast<BubbleText*>(this)->get_layout()->copy();
    layout->set_width(-1);
    Unwrapped u;
    layout->get_pixel_size(u.width, u.height);
    u.lineHeight = u.height / std::max(1, layout->get_line_count());
    unwrapped_ = u;
    return u;
  }
  void on_style_updated() override {
    unwrapped_.reset();
    KitLabel::on_style_updated();
  }
  void recolor() {
    unwrapped_.reset();
    const BubbleColors c = store_.bubbleTheme().resolve(t(*this));
    setColor(Paint(sent_ ? c.ownText : c.otherText));
  }
  const QuarnProvider& store_;
  bool sent_ = false;
  mutable std::optional<Unwrapped> unwrapped_;
  Subscription theme_;
};

MaxWidthBox* limited(Gtk::Widget* child, int width, bool sent) {
  auto* box = Gtk::make_managed<MaxWidthBox>(width, child);
  box->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  return box;
}

// A widget shown or hidden by the row's update alone.
template <typename W>
W* toggled(W* widget) {
  widget->set_no_show_all(true);
  return widget;
}

// The retry counter, Cancel and Resend of a waiting or undelivered sent
// message, as bubbleActionsRow lays them out (the direct line draws its
// counter itself). The counter stays and takes each new count; a button is
// made again only when it changes itself. Hidden while it holds nothing.
class RowActions : public Gtk::Box {
public:
  explicit RowActions(bool withCounter) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4) {
    setKey(*this, "bubble_actions");
    set_no_show_all(true);
    if (withCounter) {
      counter_ = static_cast<Gtk::Label*>(toggled(retryCounter("")));
      pack_start(*counter_, Gtk::PACK_SHRINK);
    }
  }

  void update(CommsScreen& screen, const Message& m, const std::optional<BubbleActions>& actions) {
    if (!actions) {
      clear();
      return;
    }
    const bool counted = counter_ && actions->retryCounter.has_value();
    if (counter_) {
      counter_->set_visible(counted);
      if (counted) setTextIfChanged(*counter_, *actions->retryCounter);
    }
    const std::string cancelKey = actions->cancel ? m.id : std::string();
    if (cancelKey != cancelKey_) {
      delete cancel_;
      cancel_ = nullptr;
      cancelKey_ = cancelKey;
      if (!cancelKey.empty()) add(cancel_ = cancelButton(screen, m.id), 1);
    }
    const std::string resendKey =
        actions->resend == ResendButton::none ? std::string()
                                              : (actions->resend == ResendButton::busy ? "b" : "r") + m.id;
    if (resendKey != resendKey_) {
      delete resend_;
      resend_ = nullptr;
      resendKey_ = resendKey;
      if (!resendKey.empty()) add(resend_ = resendButton(screen, m.id, actions->resend == ResendButton::busy), 2);
    }
    set_visible(counted || cancel_ || resend_);
  }

  void clear() {
    delete cancel_;
    delete resend_;
    cancel_ = resend_ = nullptr;
    cancelKey_.clear();
    resendKey_.clear();
    hide();
  }

private:
  void add(Gtk::Widget* button, int position) {
    pack_start(*button, Gtk::PACK_SHRINK);
    reorder_child(*button, std::min<int>(position, static_cast<int>(get_children().size()) - 1));
    button->show_all();
  }
  Gtk::Label* counter_ = nullptr;
  Gtk::Widget* cancel_ = nullptr;
  Gtk::Widget* resend_ = nullptr;
  std::string cancelKey_;
  std::string resendKey_;
};

// Under a direct sent bubble: the track, the send time and the retry count
// as one drawn line, then Cancel and Resend, limited to the bubble's width.
// The row places the card a relay holding the message shows under it.
class DirectSentLine : public MaxWidthBox {
public:
  explicit DirectSentLine(int limit) : MaxWidthBox(limit) {
    auto* line = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The track says "Delivered" alone: the message's stamp is its send
    // time, which follows as the clock time.
    track_ = Gtk::make_managed<DeliveryLine>();
    setKey(*track_, "delivery_track");
    line->pack_start(*track_, Gtk::PACK_SHRINK);
    actions_ = Gtk::make_managed<RowActions>(false);
    line->pack_start(*actions_, Gtk::PACK_SHRINK);
    // Under the bubble's end, as the bubble keeps to the row's end.
    line->set_halign(Gtk::ALIGN_END);
    setChild(line);
    set_halign(Gtk::ALIGN_END);
    line->show_all();
  }

  // Whether a relay holds the message.
  bool update(CommsScreen& screen, const Message& m, int limit) {
    const Delivery delivery = Delivery::from(m.status);
    const std::optional<BubbleActions> actions = _bubbleActions(m, screen.state().resending(m.id));
    track_->set(delivery, formatHm(m.timestamp), actions && actions->retryCounter ? *actions->retryCounter : "");
    actions_->update(screen, m, actions);
    setMaxWidth(limit);
    return delivery.stage() == DeliveryStage::relayed;
  }

  void clear() { actions_->clear(); }

private:
  DeliveryLine* track_;
  RowActions* actions_;
};

// Under a sent group bubble: the mode badges, the send time and the actions.
class GroupSentLine : public Gtk::Box {
public:
  GroupSentLine() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6) {
    priority_ = toggled(Gtk::make_managed<OpsBadge>("PRIORITY", &QuarnTokens::warn));
    pack_start(*priority_, Gtk::PACK_SHRINK);
    critical_ = toggled(Gtk::make_managed<OpsBadge>("CRITICAL", &QuarnTokens::danger));
    pack_start(*critical_, Gtk::PACK_SHRINK);
    when_ = Gtk::make_managed<Mono>("", 10, &QuarnTokens::inkFaint, 500);
    pack_start(*when_, Gtk::PACK_SHRINK);
    actions_ = Gtk::make_managed<RowActions>(true);
    pack_start(*actions_, Gtk::PACK_SHRINK);
    set_halign(Gtk::ALIGN_END);
    show_all();
  }

  void update(CommsScreen& screen, const Message& m) {
    priority_->set_visible(m.isPriority());
    critical_->set_visible(m.isCritical());
    setTextIfChanged(*when_, formatHm(m.timestamp));
    actions_->update(screen, m, _bubbleActions(m, screen.state().resending(m.id)));
  }

  void clear() { actions_->clear(); }

private:
  Gtk::Widget* priority_;
  Gtk::Widget* critical_;
  Mono* when_;
  RowActions* actions_;
};

} // namespace

// The row's widgets. Each kind of line under the bubble is made the first
// time the row shows such a message and then hidden while it shows others.
struct MessageRowView::Parts {
  Gtk::Box* row = nullptr;
  Gtk::Box* avatarColumn = nullptr;
  Gtk::Widget* avatar = nullptr;
  std::string avatarKey;
  Gtk::Box* column = nullptr;
  KitLabel* sender = nullptr;
  std::string senderTone; // the member's hash in a group, else empty
  Gtk::Box* line = nullptr;
  MaxWidthBox* lineBox = nullptr;
  Gtk::Widget* stripe = nullptr;
  Bubble* bubble = nullptr;
  Gtk::Widget* attachment = nullptr;
  MessagePtr attachmentOf;
  BubbleText* text = nullptr;
  DirectSentLine* directSent = nullptr;
  MaxWidthBox* relayCard = nullptr; // under directSent
  std::string relayCardName;
  MaxWidthBox* receivedBox = nullptr;
  MessageTimes* received = nullptr;
  GroupSentLine* groupSent = nullptr;
  Gtk::Box* chipsSlot = nullptr;
  Gtk::Widget* chips = nullptr;
  MessagePtr chipsOf;
};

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

MessageRowView::~MessageRowView() = default;

bool MessageRowView::on_focus(Gtk::DirectionType direction) {
  if (Gtk::Widget* inside = content()) {
    if (const std::optional<bool> moved = focusControlThenInside(*this, *inside, direction)) return *moved;
  }
  return Gtk::EventBox::on_focus(direction);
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
  look_ = {};
  voice_.reset();
  setKey(*this, "");
  if (!parts_) return;
  Parts& p = *parts_;
  delete p.attachment;
  p.attachment = nullptr;
  p.attachmentOf = nullptr;
  delete p.chips;
  p.chips = nullptr;
  p.chipsOf = nullptr;
  p.chipsSlot->hide();
  if (p.directSent) p.directSent->clear();
  if (p.groupSent) p.groupSent->clear();
}

void MessageRowView::update(const MessageRowLook& look) {
  if (parts_ && look == look_) return;
  look_ = look;
  const Message& m = *look.message;
  const bool sent = m.isSent();
  if (widgetKey(*this) != "msg_row_" + m.id) setKey(*this, "msg_row_" + m.id);
  set_margin_top(look.startsBlock ? 8 : 2);
  if (!parts_) {
    parts_ = std::make_unique<Parts>();
    Parts& p = *parts_;
    // The 30 px avatar's canvas keeps 4 px for a status dot: a 34 px column
    // and a 4 px gap put bubbles 38 px in (a 32 px column and a 6 px gap),
    // in every row of a block alike.
    p.row = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_HORIZONTAL, 4);
    p.avatarColumn = toggled(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0));
    p.avatarColumn->set_size_request(34, -1);
    p.row->pack_start(*p.avatarColumn, Gtk::PACK_SHRINK);
    p.column = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_VERTICAL, 3);
    p.sender = toggled(Gtk::make_managed<KitLabel>("", sansStyle(11.5, 600), &QuarnTokens::inkMuted));
    p.sender->set_xalign(0);
    ellipsizeLine(*p.sender);
    setKey(*p.sender, "msg_sender");
    p.column->pack_start(*p.sender, Gtk::PACK_SHRINK);
    // The bubble line: the stripe of a critical send, then the bubble.
    p.line = Gtk::make_managed<PlainBox>(Gtk::ORIENTATION_HORIZONTAL, 4);
    auto* stripe = toggled(Gtk::make_managed<KitFrame>(
        [](const QuarnTokens& t) { return FrameLook{.fill = t.danger, .radius = 1.5}; }));
    stripe->set_size_request(3, -1);
    setKey(*stripe, "critical_stripe");
    p.stripe = stripe;
    p.line->pack_start(*p.stripe, Gtk::PACK_SHRINK);
    p.bubble = Gtk::make_managed<Bubble>(screen_.store());
    setKey(*p.bubble, "msg_bubble");
    // The bubble's padding is its parts' margins (see updateBubble): a box
    // less in every row to measure.
    p.text = toggled(Gtk::make_managed<BubbleText>(screen_.store()));
    p.text->set_margin_start(12);
    p.text->set_margin_end(12);
    p.text->set_margin_bottom(8);
    p.bubble->pack_start(*p.text, Gtk::PACK_SHRINK);
    p.line->pack_start(*p.bubble, Gtk::PACK_SHRINK);
    p.lineBox = limited(p.line, look.widthLimit, sent);
    p.column->pack_start(*p.lineBox, Gtk::PACK_SHRINK);
    p.chipsSlot = toggled(Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0));
    p.column->pack_start(*p.chipsSlot, Gtk::PACK_SHRINK);
    p.row->pack_start(*p.column, Gtk::PACK_SHRINK);
    setContent(p.row);
    p.row->show_all();
  }
  Parts& p = *parts_;
  const Gtk::Align side = sent ? Gtk::ALIGN_END : Gtk::ALIGN_START;
  p.row->set_halign(side);
  p.column->set_halign(side);
  // Inside the width limit the bubble keeps to its sender's side.
  p.line->set_halign(side);
  p.lineBox->set_halign(side);
  updateSender(m, sent, look.startsBlock);
  updateBubble(look.message, sent, look.widthLimit);
  updateUnder(m, sent, look.widthLimit);
  updateChips(look.message, sent);
}

void MessageRowView::updateSender(const Message& m, bool sent, bool startsBlock) {
  Parts& p = *parts_;
  p.avatarColumn->set_visible(!sent);
  const bool named = !sent && startsBlock;
  p.sender->set_visible(named);
  if (p.avatar) p.avatar->set_visible(named);
  if (!named) return;
  const std::string name = screen_.store().getPeerName(m.peerHash);
  const std::string key = (m.groupId ? m.peerHash : std::string()) + '\n' + name;
  if (!p.avatar || key != p.avatarKey) {
    delete p.avatar;
    p.avatarKey = key;
    p.avatar = m.groupId ? memberAvatar(name, m.peerHash, 30) : Gtk::make_managed<QuarnAvatar>(name, 30);
    p.avatar->set_valign(Gtk::ALIGN_START);
    p.avatarColumn->pack_start(*p.avatar, Gtk::PACK_SHRINK);
    p.avatar->show_all();
    p.avatar->set_no_show_all(true);
  }
  const std::string tone = m.groupId ? m.peerHash : std::string();
  if (tone != p.senderTone) {
    p.senderTone = tone;
    p.sender->setColor(m.groupId ? Paint(memberColorSlot(m.peerHash)) : Paint(&QuarnTokens::inkMuted));
  }
  setTextIfChanged(*p.sender, name);
}

void MessageRowView::updateBubble(const MessagePtr& message, bool sent, int limit) {
  Parts& p = *parts_;
  const Message& m = *message;
  p.stripe->set_visible(sent && m.isCritical());
  p.bubble->setSent(sent);
  p.lineBox->setMaxWidth(limit);
  const bool attachment = m.isImageMessage() || m.isVoiceMessage() || m.isFileMessage();
  // The attachment's controls act on the message they were made for.
  if (p.attachment && (!attachment || p.attachmentOf != message)) {
    delete p.attachment;
    p.attachment = nullptr;
    p.attachmentOf = nullptr;
  }
  if (attachment && !p.attachment) {
    p.attachment = attachmentPart(m, sent);
    p.attachmentOf = message;
    p.attachment->set_margin_start(12);
    p.attachment->set_margin_end(12);
    p.attachment->set_margin_top(8);
    p.bubble->pack_start(*p.attachment, Gtk::PACK_SHRINK);
    p.bubble->reorder_child(*p.attachment, 0);
    p.attachment->show_all();
  }
  const bool text = !attachment || !m.content.empty();
  // Read by the first text it shows, a row would be its sender's name (one
  // alike for a whole thread), or its delivery line for a picture.
  setAccessibleName(messageRowAccessName(m, sent ? std::string() : screen_.store().getPeerName(m.peerHash)));
  if (text) p.text->show(m.content, sent);
  p.text->set_visible(text);
  // 8 px above the first part and below the last.
  p.text->set_margin_top(p.attachment ? 0 : 8);
  if (p.attachment) p.attachment->set_margin_bottom(text ? 0 : 8);
}

void MessageRowView::updateUnder(const Message& m, bool sent, int limit) {
  Parts& p = *parts_;
  // Each kind of line goes between the bubble and the chips.
  auto placeUnder = [&p](Gtk::Widget& line) {
    p.column->pack_start(line, Gtk::PACK_SHRINK);
    p.column->reorder_child(line, 2);
  };
  const bool direct = sent && !m.groupId;
  const bool group = sent && m.groupId;
  if (direct && !p.directSent) {
    p.directSent = toggled(Gtk::make_managed<DirectSentLine>(limit));
    placeUnder(*p.directSent);
  }
  if (!sent && !p.received) {
    p.received = Gtk::make_managed<MessageTimes>(m, false);
    p.received->set_xalign(0);
    p.receivedBox = toggled(limited(p.received, limit, false));
    p.receivedBox->child()->show();
    placeUnder(*p.receivedBox);
  }
  if (group && !p.groupSent) {
    p.groupSent = toggled(Gtk::make_managed<GroupSentLine>());
    placeUnder(*p.groupSent);
  }
  bool relayed = false;
  if (p.directSent) {
    if (direct) {
      relayed = p.directSent->update(screen_, m, limit);
    } else {
      p.directSent->clear();
    }
    p.directSent->set_visible(direct);
  }
  updateRelayCard(m, relayed, limit);
  if (p.receivedBox) {
    if (!sent) {
      setTextIfChanged(*p.received, messageTimesText(m, false));
      p.receivedBox->setMaxWidth(limit);
    }
    p.receivedBox->set_visible(!sent);
  }
  if (p.groupSent) {
    if (group) {
      p.groupSent->update(screen_, m);
    } else {
      p.groupSent->clear();
    }
    p.groupSent->set_visible(group);
  }
}

void MessageRowView::updateRelayCard(const Message& m, bool relayed, int limit) {
  Parts& p = *parts_;
  if (!relayed) {
    if (p.relayCard) p.relayCard->hide();
    return;
  }
  const std::string peerName = screen_.store().getPeerName(m.peerHash);
  const std::string name = peerName.substr(0, peerName.find(' '));
  if (!p.relayCard || name != p.relayCardName) {
    delete p.relayCard;
    p.relayCardName = name;
    p.relayCard = toggled(limited(Gtk::make_managed<HeldOnMeshCard>(name), limit, true));
    p.column->pack_start(*p.relayCard, Gtk::PACK_SHRINK);
    // Right under the track line.
    const std::vector<Gtk::Widget*> children = p.column->get_children();
    const auto at = std::find(children.begin(), children.end(), p.directSent);
    p.column->reorder_child(*p.relayCard, static_cast<int>(at - children.begin()) + 1);
    p.relayCard->child()->show_all();
  }
  p.relayCard->setMaxWidth(limit);
  p.relayCard->show();
}

void MessageRowView::updateChips(const MessagePtr& message, bool sent) {
  Parts& p = *parts_;
  // A chip's tap reacts to the message it was made for.
  if (p.chipsOf != message) {
    delete p.chips;
    p.chips = nullptr;
    p.chipsOf = message;
    if (!message->reactions.empty()) {
      p.chips = reactionChips(screen_, *message);
      p.chipsSlot->pack_start(*p.chips, Gtk::PACK_SHRINK);
      p.chips->show_all();
    }
  }
  if (p.chips) p.chips->set_halign(sent ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  p.chipsSlot->set_visible(p.chips != nullptr);
}

} // namespace quarn
