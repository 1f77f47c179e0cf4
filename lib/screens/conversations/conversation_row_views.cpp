#include "lib/screens/conversations/conversation_row_views.hpp"

#include "lib/utils/peer_names.hpp"
#include "lib/utils/unicode_text.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/logic/kit_style.hpp"
#include "lib/widgets/logic/reach.hpp"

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

// What a screen reader says after a row's name: what the row shows beside
// it (the drawn marks as words) and how many are unread (a bare number on a
// badge reads as nothing).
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
    return FrameLook{.fill = t.accentSoft, .radius = kGroupTileRadius};
  });
  tile->set_size_request(static_cast<int>(size), static_cast<int>(size));
  auto* glyph = Gtk::make_managed<KitIcon>(icon, size * kGroupTileIconScale, &QuarnTokens::accent);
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
  face_ = Gtk::make_managed<ConversationRowFace>();
  setContent(face_);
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
  RowFaceContent shows;
  shows.initials = initialsFor(look.row.name);
  const Reach reach = Reach::from(c.hasPath, c.hops);
  shows.reach = reach.level();
  shows.name = look.row.name;
  shows.trusted = look.trusted;
  std::string sent;
  if (c.direction == "sent" && !c.status.empty()) {
    if (auto icon = miniStatusIcon(c.status)) {
      shows.statusIcon = icon->icon;
      shows.statusColor = icon->color;
      sent = Delivery::from(c.status).label();
    }
  }
  shows.preview = previewLine(c.lastMessage);
  shows.time = listTime(c.timestamp, look.clock.now);
  shows.badge = unreadLabel(c.unreadCount).value_or("");
  // The marks drawn beside the name and the preview, and the ring's reach,
  // are read with them.
  setAccessibleDescription(
      rowDescription({look.trusted ? "trusted" : "", reach.label(), shows.preview, sent, shows.time}, c.unreadCount));
  face_->set(std::move(shows));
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
  face_ = Gtk::make_managed<ConversationRowFace>();
  setContent(face_);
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
  RowFaceContent shows;
  shows.group = true;
  shows.name = look.row.group.name;
  if (look.row.conversation) {
    shows.preview = previewLine(look.row.conversation->lastMessage);
    shows.time = listTime(look.row.conversation->timestamp, look.clock.now);
  } else {
    shows.preview = "No messages yet";
    shows.previewItalic = true;
  }
  if (look.row.unread < 1) {
    shows.members = std::to_string(look.row.group.memberCount) + " here";
  } else {
    shows.badge = unreadLabel(look.row.unread).value_or("");
  }
  setAccessibleDescription(rowDescription({shows.preview, shows.time}, look.row.unread));
  face_->set(std::move(shows));
  const bool restyle = !first && look_->selected != look.selected;
  look_ = look;
  if (restyle || first) queue_draw();
}

} // namespace quarn
