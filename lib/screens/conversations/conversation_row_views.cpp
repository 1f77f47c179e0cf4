#include "lib/screens/conversations/conversation_row_views.hpp"

#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/logic/reach.hpp"
#include "lib/widgets/reach_display.hpp"

namespace quarn {
namespace {

constexpr std::size_t kPreviewChars = 160;

// The last row leaves its bottom line to the card's border.
FrameLook rowLook(const QuarnTokens& t, bool selected, bool last) {
  return FrameLook{.fill = selected ? t.surfaceAlt : kTransparent,
                   .border = t.border,
                   .borderWidth = last ? 0.0 : 1.0,
                   .bottomLineOnly = true};
}

KitLabel* oneLine(TextStyle style, Paint color) {
  auto* l = Gtk::make_managed<KitLabel>("", style, color);
  l->set_xalign(0);
  ellipsizeLine(*l);
  l->set_single_line_mode(true);
  return l;
}

// The end of a row: the time label over a slot for the badge or the
// member line.
Gtk::Box* endColumn(KitLabel*& time, Gtk::Box*& slot) {
  auto* end = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 5);
  end->set_valign(Gtk::ALIGN_CENTER);
  time = Gtk::make_managed<Mono>("", 10.5, &QuarnTokens::inkFaint, 500);
  time->set_halign(Gtk::ALIGN_END);
  time->set_size_request(-1, 14);
  end->pack_start(*time, Gtk::PACK_SHRINK);
  slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  slot->set_halign(Gtk::ALIGN_END);
  end->pack_start(*slot, Gtk::PACK_SHRINK);
  return end;
}

void clear(Gtk::Box* box) {
  for (Gtk::Widget* child : box->get_children()) delete child;
}

// What a screen reader says after a row's name: the last message, its time
// and how many are unread (a bare number on a badge reads as nothing).
std::string rowDescription(std::initializer_list<std::string> parts, int unread) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ", ";
    out += p;
  }
  if (unread > 0) out += (out.empty() ? "" : ", ") + std::to_string(unread) + " unread";
  return out;
}

} // namespace

std::string previewLine(const std::string& text) {
  std::string line = withoutBidiControls(firstChars(text, kPreviewChars));
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

Gtk::Widget* squareAvatar(const std::string& icon, double size) {
  auto* tile = Gtk::make_managed<KitFrame>([](const QuarnTokens& t) {
    return FrameLook{.fill = t.accentSoft, .radius = 12};
  });
  tile->set_size_request(static_cast<int>(size), static_cast<int>(size));
  auto* glyph = Gtk::make_managed<KitIcon>(icon, size * 0.44, &QuarnTokens::accent);
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  tile->setContent(glyph);
  tile->set_valign(Gtk::ALIGN_CENTER);
  return tile;
}

// ---------------------------------------------------------------- direct

DirectRowView::DirectRowView(std::function<void()> onOpen, std::function<void()> onActions)
    : KitFrame([this](const QuarnTokens& t) { return rowLook(t, look_ && look_->selected, last_); },
               Insets{14, 11, 14, 11}),
      onActions_(std::move(onActions)) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  avatarSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  avatarSlot_->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*avatarSlot_, Gtk::PACK_SHRINK);

  auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  middle->set_valign(Gtk::ALIGN_CENTER);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  name_ = oneLine(sansStyle(15, 600), &QuarnTokens::ink);
  first->pack_start(*name_, Gtk::PACK_SHRINK);
  trust_ = Gtk::make_managed<KitIcon>("check_circle", 13, &QuarnTokens::ok);
  trust_->set_no_show_all(true);
  setKey(*trust_, "conv_row_trusted");
  first->pack_start(*trust_, Gtk::PACK_SHRINK);
  middle->pack_start(*first, Gtk::PACK_SHRINK);
  auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  statusSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  statusSlot_->set_valign(Gtk::ALIGN_CENTER);
  statusSlot_->set_no_show_all(true);
  second->pack_start(*statusSlot_, Gtk::PACK_SHRINK);
  preview_ = oneLine(sansStyle(12.5), &QuarnTokens::inkMuted);
  setKey(*preview_, "conv_row_preview");
  second->pack_start(*preview_, Gtk::PACK_EXPAND_WIDGET);
  middle->pack_start(*second, Gtk::PACK_SHRINK);
  row->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);

  row->pack_end(*endColumn(time_, badgeSlot_), Gtk::PACK_SHRINK);
  setContent(row);
  setFeedbackColor(&QuarnTokens::ink);
  setOnTap(std::move(onOpen));

  longPress_ = Gtk::GestureLongPress::create(*this);
  longPress_->set_touch_only(true);
  longPress_->signal_pressed().connect([this](double, double) {
    if (onActions_) onActions_();
  });
}

void DirectRowView::update(const DirectRowLook& look) {
  if (look_ && *look_ == look) return;
  const bool first = !look_;
  const Conversation& c = look.row.conversation;
  const Reach reach = Reach::from(c.hasPath, c.hops);
  if (first || look_->row.name != look.row.name || !(Reach::from(look_->row.conversation.hasPath,
                                                                   look_->row.conversation.hops) == reach)) {
    clear(avatarSlot_);
    auto* avatar = Gtk::make_managed<ReachRingAvatar>(look.row.name, reach, 44);
    avatar->get_accessible()->set_name(reach.label());
    avatarSlot_->pack_start(*avatar, Gtk::PACK_SHRINK);
    avatar->show();
  }
  name_->set_text(look.row.name);
  trust_->set_visible(look.trusted);
  clear(statusSlot_);
  statusSlot_->hide();
  if (c.direction == "sent" && !c.status.empty()) {
    if (auto icon = miniStatusIcon(c.status)) {
      auto* glyph = Gtk::make_managed<KitIcon>(icon->icon, 12, icon->color);
      setKey(*glyph, "conv_row_status_" + icon->icon);
      statusSlot_->pack_start(*glyph, Gtk::PACK_SHRINK);
      glyph->show();
      statusSlot_->show();
    }
  }
  preview_->set_text(previewLine(c.lastMessage));
  time_->set_text(listTime(c.timestamp, look.clock.now));
  setAccessibleDescription(rowDescription({preview_->get_text(), time_->get_text()}, c.unreadCount));
  if (first || look_->row.conversation.unreadCount != c.unreadCount) {
    clear(badgeSlot_);
    if (c.unreadCount > 0) {
      auto* badge = Gtk::make_managed<UnreadBadge>(c.unreadCount);
      badgeSlot_->pack_start(*badge, Gtk::PACK_SHRINK);
      badge->show_all();
    }
  }
  const bool restyle = !first && look_->selected != look.selected;
  look_ = look;
  if (restyle || first) queue_draw();
}

void DirectRowView::setLast(bool last) {
  if (last == last_) return;
  last_ = last;
  queue_draw();
}

bool DirectRowView::on_button_press_event(GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 3) {
    if (onActions_) onActions_();
    return true;
  }
  return KitFrame::on_button_press_event(event);
}

bool DirectRowView::on_key_press_event(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Menu || (event->keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK)) {
    if (onActions_) onActions_();
    return true;
  }
  return KitFrame::on_key_press_event(event);
}

// ---------------------------------------------------------------- group

GroupRowView::GroupRowView(std::function<void()> onOpen)
    : KitFrame([this](const QuarnTokens& t) { return rowLook(t, look_ && look_->selected, last_); },
               Insets{14, 11, 14, 11}) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  // As wide as a direct row's ring avatar (44 + 9), so the names line up.
  Gtk::Widget* avatar = squareAvatar("group");
  avatar->set_margin_start(3);
  avatar->set_margin_end(4);
  row->pack_start(*avatar, Gtk::PACK_SHRINK);
  auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 3);
  middle->set_valign(Gtk::ALIGN_CENTER);
  name_ = oneLine(sansStyle(15, 600), &QuarnTokens::ink);
  middle->pack_start(*name_, Gtk::PACK_SHRINK);
  preview_ = oneLine(sansStyle(12.5), &QuarnTokens::inkMuted);
  setKey(*preview_, "group_row_preview");
  middle->pack_start(*preview_, Gtk::PACK_SHRINK);
  row->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);
  row->pack_end(*endColumn(time_, endSlot_), Gtk::PACK_SHRINK);
  setContent(row);
  setOnTap(std::move(onOpen));
}

void GroupRowView::setLast(bool last) {
  if (last == last_) return;
  last_ = last;
  queue_draw();
}

void GroupRowView::update(const GroupRowLook& look) {
  if (look_ && *look_ == look) return;
  const bool first = !look_;
  name_->set_text(look.row.group.name);
  if (look.row.conversation) {
    preview_->setStyle(sansStyle(12.5));
    preview_->set_text(previewLine(look.row.conversation->lastMessage));
  } else {
    TextStyle italic = sansStyle(12.5);
    italic.fontStyle = FontStyle::italic;
    preview_->setStyle(italic);
    preview_->set_text("No messages yet");
  }
  time_->set_text(look.row.conversation ? listTime(look.row.conversation->timestamp, look.clock.now) : "");
  setAccessibleDescription(rowDescription({preview_->get_text(), time_->get_text()}, look.row.unread));
  clear(endSlot_);
  if (look.row.unread < 1) {
    auto* members = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    setKey(*members, "group_row_members");
    members->pack_start(*Gtk::make_managed<KitIcon>("group", 12, &QuarnTokens::inkFaint), Gtk::PACK_SHRINK);
    members->pack_start(*Gtk::make_managed<KitLabel>(std::to_string(look.row.group.memberCount) + " here",
                                                     sansStyle(11, 600), &QuarnTokens::inkFaint),
                        Gtk::PACK_SHRINK);
    endSlot_->pack_start(*members, Gtk::PACK_SHRINK);
  } else {
    endSlot_->pack_start(*Gtk::make_managed<UnreadBadge>(look.row.unread), Gtk::PACK_SHRINK);
  }
  endSlot_->show_all();
  const bool restyle = !first && look_->selected != look.selected;
  look_ = look;
  if (restyle || first) queue_draw();
}

} // namespace quarn
