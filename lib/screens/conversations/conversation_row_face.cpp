#include "lib/screens/conversations/conversation_row_face.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/theme/icon_layout.hpp"
#include "lib/theme/text_styling.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/kit_marks.hpp"
#include "lib/widgets/reach_display.hpp"

namespace quarn {
namespace {

// The row's measures, as its boxes had them.
constexpr int kRingSize = 44;                 // the ring avatar: 44 + 9 across
constexpr int kAvatarWidth = kRingSize + 9;   // the group tile with its margins is as wide
constexpr int kTileSize = kGroupTileSize, kTileMarginStart = 3;
constexpr int kColumnGap = 12;                // avatar, middle, end
constexpr int kLineGap = 3;                   // name line over preview line
constexpr int kMarkGap = 4;                   // name and trust mark; sent mark and preview
constexpr int kEndGap = 5;                    // time over badge
constexpr int kTimeMinHeight = 14;
constexpr int kMembersGap = 3;

int ceilPixels(int pangoUnits) { return PANGO_PIXELS_CEIL(pangoUnits); }

TextStyle previewStyle(const RowFaceContent& c) {
  TextStyle style = sansStyle(12.5);
  if (c.previewItalic) style.fontStyle = FontStyle::italic;
  return style;
}
TextStyle timeStyle() { return monoStyle(10.5, 500); }
TextStyle membersStyle() { return sansStyle(11, 600); }

} // namespace

ConversationRowFace::ConversationRowFace() { set_has_window(false); }

void ConversationRowFace::set(RowFaceContent content) {
  if (content == content_) return;
  const RowFaceContent was = std::exchange(content_, std::move(content));
  const RowFaceContent& c = content_;
  // Most changes are a new preview, time or count: those lines are laid out
  // again, the row's others kept.
  const bool sameParts = parts_ && was.group == c.group && was.initials == c.initials &&
                         was.name == c.name && was.trusted == c.trusted && was.statusIcon == c.statusIcon &&
                         was.previewItalic == c.previewItalic &&
                         was.badge.empty() == c.badge.empty() && was.members.empty() == c.members.empty();
  if (sameParts) {
    Parts& p = *parts_;
    if (was.preview != c.preview) p.preview = line(c.preview, previewStyle(c), true);
    if (was.time != c.time) p.time = line(c.time, timeStyle(), false);
    if (was.badge != c.badge) p.badge = line(c.badge, unreadBadgeTextStyle(), false);
    if (was.members != c.members) p.members = line(c.members, membersStyle(), false);
  } else {
    parts_.reset();
  }
  // A change that keeps every size (most: a new preview, time or count of
  // the same widths) would still need its layouts placed again; measuring
  // them is what a resize costs, so ask for one.
  queue_resize();
}

void ConversationRowFace::dropLayouts() {
  parts_.reset();
  charPixels_ = 0;
  queue_resize();
}

void ConversationRowFace::on_style_updated() {
  Gtk::Widget::on_style_updated();
  dropLayouts();
}

void ConversationRowFace::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  Gtk::Widget::on_screen_changed(previous);
  dropLayouts();
}

void ConversationRowFace::on_direction_changed(Gtk::TextDirection previous) {
  Gtk::Widget::on_direction_changed(previous);
  dropLayouts();
}

ConversationRowFace::Line ConversationRowFace::line(const std::string& text, const TextStyle& style,
                                                   bool ellipsize) const {
  auto* self = const_cast<ConversationRowFace*>(this);
  Line l;
  loadFaceWhenIdle(style);
  l.layout = styledLayout(*self, text, style);
  l.ellipsize = ellipsize;
  l.layout->set_alignment(get_direction() == Gtk::TEXT_DIR_RTL ? Pango::ALIGN_RIGHT : Pango::ALIGN_LEFT);
  Pango::Rectangle ink, logical;
  l.layout->get_extents(ink, logical);
  l.natWidth = l.minWidth = ceilPixels(logical.get_width());
  l.height = ceilPixels(logical.get_height());
  if (ellipsize) {
    // As a one-line ellipsized label: as narrow as its ellipsis, as wide as
    // its text up to kOneLineChars characters.
    l.layout->set_single_paragraph_mode(true);
    l.layout->set_ellipsize(Pango::ELLIPSIZE_END);
    if (!charPixels_) {
      auto context = self->get_pango_context();
      Pango::FontMetrics metrics = context->get_metrics(context->get_font_description(), context->get_language());
      charPixels_ = std::max(metrics.get_approximate_char_width(), metrics.get_approximate_digit_width());
    }
    l.layout->get_extents(ink, logical);
    const int widest = logical.get_width();
    l.layout->set_width(0);
    l.layout->get_extents(ink, logical);
    const int smallest = logical.get_width();
    l.layout->set_width(-1);
    l.minWidth = ceilPixels(smallest);
    l.natWidth = ceilPixels(std::max(smallest, std::min(widest, charPixels_ * kOneLineChars)));
  }
  return l;
}

ConversationRowFace::Line ConversationRowFace::icon(const std::string& name, double size, int& w, int& h) const {
  Line l;
  l.layout = iconLayout(*const_cast<ConversationRowFace*>(this), name, size);
  Pango::Rectangle ink, logical;
  l.layout->get_extents(ink, logical);
  w = std::max(iconEdge(size), ceilPixels(logical.get_width()));
  h = std::max(iconEdge(size), ceilPixels(logical.get_height()));
  l.natWidth = l.minWidth = w;
  l.height = h;
  return l;
}

const ConversationRowFace::Parts& ConversationRowFace::parts() const {
  if (parts_) return *parts_;
  Parts p;
  const RowFaceContent& c = content_;
  p.name = line(c.name, sansStyle(15, 600), true);
  if (c.trusted) p.trust = icon("check_circle", 13, p.trustW, p.trustH);
  if (!c.statusIcon.empty()) p.status = icon(c.statusIcon, 12, p.statusW, p.statusH);
  p.preview = line(c.preview, previewStyle(c), true);
  p.time = line(c.time, timeStyle(), false);
  if (!c.badge.empty()) p.badge = line(c.badge, unreadBadgeTextStyle(), false);
  if (!c.members.empty()) {
    p.membersIcon = icon("group", 12, p.membersIconW, p.membersIconH);
    p.members = line(c.members, membersStyle(), false);
  }
  if (c.group) {
    p.groupIcon = icon("group", kTileSize * kGroupTileIconScale, p.groupIconW, p.groupIconH);
  } else {
    p.initials = centeredTextLayout(*const_cast<ConversationRowFace*>(this), c.initials, 0.36 * kRingSize, 600);
  }
  parts_ = std::move(p);
  return *parts_;
}

ConversationRowFace::Placed ConversationRowFace::place(int width, int height) const {
  const Parts& p = parts();
  Placed at;
  at.timeH = std::max(kTimeMinHeight, p.time.height);
  if (p.badge.shown()) {
    at.slotW = std::max(static_cast<int>(kUnreadBadgeMinWidth), p.badge.natWidth + 2 * static_cast<int>(kUnreadBadgePadX));
    at.slotH = p.badge.height + 2 * static_cast<int>(kUnreadBadgePadY);
  } else if (p.members.shown()) {
    at.slotW = p.membersIconW + kMembersGap + p.members.natWidth;
    at.slotH = std::max(p.membersIconH, p.members.height);
  }
  at.endW = std::max(p.time.natWidth, at.slotW);
  const int endH = at.timeH + kEndGap + at.slotH;
  at.middleX = kAvatarWidth + kColumnGap;
  at.middleW = std::max(0, width - at.middleX - kColumnGap - at.endW);
  at.endX = width - at.endW;
  at.line1H = std::max(p.name.height, p.trust.shown() ? p.trustH : 0);
  at.line2H = std::max(p.preview.height, p.status.shown() ? p.statusH : 0);
  const int middleH = at.line1H + kLineGap + at.line2H;
  const int avatarH = content_.group ? kTileSize : kAvatarWidth;
  at.height = std::max({avatarH, middleH, endH});
  if (height < 0) return at;
  at.middleY = (height - middleH) / 2;
  at.endY = (height - endH) / 2;
  const int room = p.trust.shown() ? at.middleW - kMarkGap - p.trustW : at.middleW;
  at.nameW = std::min(p.name.natWidth, std::max(p.name.minWidth, room));
  return at;
}

int ConversationRowFace::naturalWidth() const {
  const Parts& p = parts();
  const Placed at = place(0, -1);
  const int line1 = p.name.natWidth + (p.trust.shown() ? kMarkGap + p.trustW : 0);
  const int line2 = (p.status.shown() ? p.statusW + kMarkGap : 0) + p.preview.natWidth;
  return kAvatarWidth + kColumnGap + std::max(line1, line2) + kColumnGap + at.endW;
}

int ConversationRowFace::naturalHeight() const { return place(0, -1).height; }

Gtk::SizeRequestMode ConversationRowFace::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void ConversationRowFace::get_preferred_width_vfunc(int& minimum, int& natural) const {
  const Parts& p = parts();
  const Placed at = place(0, -1);
  const int line1 = p.name.minWidth + (p.trust.shown() ? kMarkGap + p.trustW : 0);
  const int line2 = (p.status.shown() ? p.statusW + kMarkGap : 0) + p.preview.minWidth;
  minimum = kAvatarWidth + kColumnGap + std::max(line1, line2) + kColumnGap + at.endW;
  natural = std::max(minimum, naturalWidth());
}

void ConversationRowFace::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = naturalHeight();
}

void ConversationRowFace::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void ConversationRowFace::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void ConversationRowFace::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const Parts& p = parts();
  const Placed at = place(allocation.get_width(), allocation.get_height());
  // Cut where a label of the same width would.
  p.name.layout->set_width(at.nameW * PANGO_SCALE);
  const int previewW = at.middleW - (p.status.shown() ? p.statusW + kMarkGap : 0);
  p.preview.layout->set_width(std::max(0, previewW) * PANGO_SCALE);
}

void ConversationRowFace::drawLine(const Cairo::RefPtr<Cairo::Context>& cr, const Line& l, int x, int y, int w, int h,
                                   double xalign, Color color) const {
  // Where a label allocated (x, y, w, h) puts its text.
  Pango::Rectangle ink, logical;
  l.layout->get_pixel_extents(ink, logical);
  if (get_direction() == Gtk::TEXT_DIR_RTL) {
    x = get_allocated_width() - x - w;
    xalign = 1 - xalign;
  }
  const double tx = std::floor(x + xalign * (w - logical.get_width()) - logical.get_x());
  const double ty = std::floor(y + (h - logical.get_height()) * 0.5) - logical.get_y();
  cr->move_to(tx, ty);
  setSourceColor(cr, color);
  l.layout->show_in_cairo_context(cr);
}

bool ConversationRowFace::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const Parts& p = parts();
  const QuarnTokens& tk = t(*this);
  const int width = get_allocated_width(), height = get_allocated_height();
  const Placed at = place(width, height);
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  auto mirrored = [&](int x, int w) { return rtl ? width - x - w : x; };

  cr->save();
  if (content_.group) {
    const int y = (height - kTileSize) / 2;
    roundedRectPath(cr, mirrored(kTileMarginStart, kTileSize), y, kTileSize, kTileSize, kGroupTileRadius);
    setSourceColor(cr, tk.accentSoft);
    cr->fill();
    drawLine(cr, p.groupIcon, kTileMarginStart + (kTileSize - p.groupIconW) / 2, y + (kTileSize - p.groupIconH) / 2,
             p.groupIconW, p.groupIconH, 0.5, tk.accent);
  } else {
    const double x = mirrored(0, kAvatarWidth), y = (height - kAvatarWidth) / 2;
    const Color initials = paintReachRing(cr, tk, content_.reach, kRingSize, x, y);
    paintCenteredLayout(cr, p.initials, initials, x + kAvatarWidth / 2.0, y + kAvatarWidth / 2.0);
  }

  drawLine(cr, p.name, at.middleX, at.middleY, at.nameW, at.line1H, 0, tk.ink);
  if (p.trust.shown()) {
    drawLine(cr, p.trust, at.middleX + at.nameW + kMarkGap, at.middleY + (at.line1H - p.trustH) / 2, p.trustW,
             p.trustH, 0.5, tk.ok);
  }
  const int line2Y = at.middleY + at.line1H + kLineGap;
  int previewX = at.middleX;
  if (p.status.shown()) {
    drawLine(cr, p.status, at.middleX, line2Y + (at.line2H - p.statusH) / 2, p.statusW, p.statusH, 0.5,
             content_.statusColor ? tk.*content_.statusColor : tk.inkFaint);
    previewX += p.statusW + kMarkGap;
  }
  drawLine(cr, p.preview, previewX, line2Y, at.middleX + at.middleW - previewX, at.line2H, 0, tk.inkMuted);

  drawLine(cr, p.time, at.endX + at.endW - p.time.natWidth, at.endY, p.time.natWidth, at.timeH, 0, tk.inkFaint);
  const int slotX = at.endX + at.endW - at.slotW, slotY = at.endY + at.timeH + kEndGap;
  if (p.badge.shown()) {
    roundedRectPath(cr, mirrored(slotX, at.slotW), slotY, at.slotW, at.slotH, kUnreadBadgeRadius);
    setSourceColor(cr, tk.accent);
    cr->fill();
    drawLine(cr, p.badge, slotX + static_cast<int>(kUnreadBadgePadX), slotY + static_cast<int>(kUnreadBadgePadY),
             at.slotW - 2 * static_cast<int>(kUnreadBadgePadX), p.badge.height, 0.5, kWhite);
  } else if (p.members.shown()) {
    drawLine(cr, p.membersIcon, slotX, slotY + (at.slotH - p.membersIconH) / 2, p.membersIconW, p.membersIconH, 0.5,
             tk.inkFaint);
    drawLine(cr, p.members, slotX + p.membersIconW + kMembersGap, slotY, p.members.natWidth, at.slotH, 0,
             tk.inkFaint);
  }
  cr->restore();
  return false;
}

} // namespace quarn
