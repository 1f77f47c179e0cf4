/*
 * Builds small identity marks in two ways: canvases that paint with Cairo, and frames that hold
 * labels and icons. Painters and look functions are handed the theme tokens when they run, so they
 * keep token slots or plain sizes rather than finished theme colours. Where a painter reads fields
 * through `this`, a setter changes the field and then queues a draw. Text on canvases goes through
 * a Pango layout that is made for the widget, measured, and then placed by its middle.
 */
#include "lib/widgets/kit_marks.hpp"

#include <cmath>

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/tooltips.hpp"

namespace quarn {

// The layout comes from the widget, so it uses that widget's Pango context. `weight` is on Pango's
// numeric scale, where 400 is normal and 700 is bold, which is why a plain cast is enough.
Glib::RefPtr<Pango::Layout> centeredTextLayout(Gtk::Widget& widget, const std::string& text, double size, int weight) {
  auto layout = widget.create_pango_layout(text);
  Pango::FontDescription font;
  font.set_family(std::string(kSansFamily));
  font.set_weight(static_cast<Pango::Weight>(weight));
  // Pango counts 1024 units to a pixel, so a size of 14 becomes 14336. An absolute size is not
  // scaled by the font resolution, which keeps the text in proportion to tiles measured in pixels.
  font.set_absolute_size(size * PANGO_SCALE);
  layout->set_font_description(font);
  return layout;
}

void paintCenteredLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout,
                         Color color, double cx, double cy) {
  Pango::Rectangle ink, logical;
  // Both boxes are measured from the layout's origin, so their offsets must be subtracted as well
  // as half their size. With cy 20, an ink y of 4 and an ink height of 10, the origin goes to 11
  // and the ink spans 15 to 25, with its middle at 20.
  layout->get_pixel_extents(ink, logical);
  // The save and restore pair keeps the text colour from leaking into whatever the caller paints
  // next.
  cr->save();
  setSourceColor(cr, color);
  // Centre the logical box across (the glyphs' advance) and the ink box up
  // and down, so capitals and emoji sit in the optical middle.
  cr->move_to(cx - logical.get_x() - logical.get_width() / 2.0, cy - ink.get_y() - ink.get_height() / 2.0);
  layout->show_in_cairo_context(cr);
  cr->restore();
}

void paintCenteredText(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text,
                       double size, int weight, Color color, double cx, double cy) {
  paintCenteredLayout(cr, centeredTextLayout(widget, text, size, weight), color, cx, cy);
}

// ---------------------------------------------------------------- logo

QuarnLogo::QuarnLogo(double size)
    : KitCanvas(size, size, nullptr) {
  // The painter needs `this` because the text layout is made from a widget. `size` is copied into
  // it, as the class has no field for it.
  setPainter([this, size](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
    roundedRectPath(cr, 0, 0, size, size, 0.22 * size);
    // The gradient runs from the top left corner to the bottom right. For a size of 50 the corner
    // radius is 11 and the letters are 19 high in font size.
    auto gradient = Cairo::LinearGradient::create(0, 0, size, size);
    gradient->add_color_stop_rgba(0, tk.accent.redF(), tk.accent.greenF(), tk.accent.blueF(), tk.accent.alphaF());
    gradient->add_color_stop_rgba(1, tk.brand.redF(), tk.brand.greenF(), tk.brand.blueF(), tk.brand.alphaF());
    cr->set_source(gradient);
    cr->fill();
    paintCenteredText(*this, cr, "QZ", 0.38 * size, 700, kWhite, size / 2, size / 2);
  });
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

// ---------------------------------------------------------------- avatar and status dot

void paintStatusDot(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double x, double y, double d,
                    const std::optional<std::string>& status, bool ring) {
  const double r = d / 2;
  // The ring is a full disc of surface colour with the smaller presence disc painted over it, so
  // the order matters. It lies inside `d`: a dot of 12 has an outer radius of 6 and a coloured
  // radius of 4.
  if (ring) {
    cr->arc(x + r, y + r, r, 0, 2 * M_PI);
    setSourceColor(cr, tk.surface);
    cr->fill();
  }
  // The lower bound stops the radius going negative. With a ring and a `d` of 4 or less, the
  // coloured part shrinks to nothing and only the ring shows.
  const double inner = ring ? std::max(0.0, r - 2) : r;
  cr->arc(x + r, y + r, inner, 0, 2 * M_PI);
  setSourceColor(cr, statusDotColor(tk, status ? std::optional<std::string_view>(*status) : std::nullopt));
  cr->fill();
}

// The canvas is 4 larger than the tile, which stays at the top left; the extra strip lets the dot
// hang over the tile's right and bottom edges. Only the initials are kept, not the name.
QuarnAvatar::QuarnAvatar(std::string name, double size, std::optional<std::string> status, std::optional<Color> color)
    : KitCanvas(size + 4, size + 4, nullptr), initials_(initialsFor(name)), size_(size), status_(std::move(status)),
      color_(color) {
  setPainter([this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
    const AvatarColors c = avatarColors(tk, color_);
    roundedRectPath(cr, 0, 0, size_, size_, 0.28 * size_);
    setSourceColor(cr, c.tile);
    cr->fill();
    paintCenteredText(*this, cr, initials_, 0.36 * size_, 600, c.initials, size_ / 2, size_ / 2);
    // Without a status no dot is painted at all. For a size of 40 the dot is 12 wide and starts at
    // 44 - 12 = 32, so it ends at 44, 4 past the tile.
    if (status_) {
      const double d = 0.3 * size_;
      paintStatusDot(cr, tk, size_ + 4 - d, size_ + 4 - d, d, status_, true);
    }
  });
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

void QuarnAvatar::setStatus(std::optional<std::string> status) {
  if (status == status_) return;
  status_ = std::move(status);
  // The status does not affect the canvas size, so a redraw is enough and no new layout pass is
  // needed.
  queue_draw();
}

void QuarnAvatar::setName(const std::string& name) {
  // Initials are compared rather than names, so a new name with the same initials causes no
  // redraw.
  std::string initials = initialsFor(name);
  if (initials == initials_) return;
  initials_ = std::move(initials);
  queue_draw();
}

// The painter owns copies of its three values, so later changes to the caller's status do not
// reach the dot. Unlike the avatar, a missing status still paints a dot, in the colour chosen for
// no status.
StatusDot::StatusDot(std::optional<std::string> status, double size, bool ring)
    : KitCanvas(size, size, [status, size, ring](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk,
                                                   double, double) { paintStatusDot(cr, tk, 0, 0, size, status, ring); }) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
}

// ---------------------------------------------------------------- badges

OpsBadge::OpsBadge(const std::string& label, Paint color, double fontSize) : color_(color) {
  // Reads `color_` through `this` each time, so both a theme change and setColor reach the fill
  // and the border.
  setLook([this](const QuarnTokens& tk) {
    const Color c = color_.resolve(tk);
    return FrameLook{.fill = c.withAlpha(30), .border = c.withAlpha(70), .borderWidth = 1, .radius = 4};
  });
  setPadding(Insets::symmetric(6, 2));
  text_ = Gtk::make_managed<KitLabel>(label, monoStyle(fontSize, 600, 0.5), color);
  setContent(text_);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

void OpsBadge::setText(const std::string& label) { setTextIfChanged(*text_, label); }

// The colour is held twice, by the frame's look and by the label. Both must change together, or
// the text and its pill would differ.
void OpsBadge::setColor(Paint color) {
  color_ = color;
  text_->setColor(color);
  queue_draw();
}

TrustBadge::TrustBadge() {
  setLook([](const QuarnTokens& tk) { return FrameLook{.fill = tk.okSoft, .radius = 6}; });
  setPadding(Insets::symmetric(10, 5));
  setContent(Gtk::make_managed<KitLabel>(upperCase("Trusted"), sansStyle(10, 600, std::nullopt, 0.2), &QuarnTokens::ok));
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

VendorBadge::VendorBadge(VendorTier tier, bool compact, bool showUnknown)
    : tier_(tier), compact_(compact), showUnknown_(showUnknown) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  // The text, sizes and tooltip do not depend on the theme; colours do.
  const VendorBadgeLook shape = vendorBadgeLook(kLightTokens, tier, compact, showUnknown);
  // A hidden badge returns before it gets a look, text or tooltip, so showing it later would give
  // an empty frame. The no-show-all flag stops a parent's show_all from doing that.
  if (!shape.visible) {
    set_no_show_all(true);
    hide();
    return;
  }
  // Works the look out again from the tokens passed in, using the stored tier and flags. A look
  // with no border gets width 0 as well as a transparent colour.
  setLook([this](const QuarnTokens& tk) {
    const VendorBadgeLook l = vendorBadgeLook(tk, tier_, compact_, showUnknown_);
    return FrameLook{.fill = l.fill,
                     .border = l.border.value_or(kTransparent),
                     .borderWidth = l.border ? 1.0 : 0.0,
                     .radius = 4};
  });
  setPadding(Insets::symmetric(shape.paddingX, shape.paddingY));
  // Token slots are passed instead of colours, so the text follows the theme. Any tier other than
  // the two named here gets the faint ink.
  const Paint textColor = tier == VendorTier::verified ? Paint(&QuarnTokens::accent)
                          : tier == VendorTier::quarn  ? Paint(&QuarnTokens::inkMuted)
                                                       : Paint(&QuarnTokens::inkFaint);
  auto* text = Gtk::make_managed<KitLabel>(shape.text, monoStyle(shape.fontSize, shape.weight, 0.5), textColor);
  text->show();
  if (shape.sealIcon) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    // The seal is 2 larger than the text, so a font size of 9 gives an icon of 11.
    auto* seal = Gtk::make_managed<KitIcon>("verified_outlined", shape.fontSize + 2, &QuarnTokens::accent);
    seal->show();
    row->pack_start(*seal, Gtk::PACK_SHRINK);
    row->pack_start(*text, Gtk::PACK_SHRINK);
    setContent(row);
  } else {
    // The text alone needs no box around it: badges stand in long lists.
    setContent(text);
  }
  // GTK delivers crossing events only to widgets that ask for them, so the mask is added for the
  // pointer entering and leaving.
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  setQuarnTooltip(*this, shape.tooltip);
}

TextStyle unreadBadgeTextStyle() { return sansStyle(10, 600); }

UnreadBadge::UnreadBadge(std::int64_t count) {
  setLook([](const QuarnTokens& tk) { return FrameLook{.fill = tk.accent, .radius = kUnreadBadgeRadius}; });
  setPadding(Insets::symmetric(kUnreadBadgePadX, kUnreadBadgePadY));
  label_ = Gtk::make_managed<KitLabel>("", unreadBadgeTextStyle(), kWhite);
  label_->set_xalign(0.5);
  label_->set_name("unread_badge_label");
  setContent(label_);
  // A size request is a minimum: short counts keep the least width while longer text can still
  // widen the pill. The -1 leaves the height to the content.
  set_size_request(static_cast<int>(kUnreadBadgeMinWidth), -1);
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  // Visibility belongs to setCount alone; without this flag a parent's show_all would reveal an
  // empty pill. setCount comes last because it writes to `label_`.
  set_no_show_all(true);
  setCount(count);
}

// The label text decides visibility: when unreadLabel gives none, the text is cleared and the
// whole frame is hidden. The same widget can therefore go from 0 to 5 and back without being
// rebuilt.
void UnreadBadge::setCount(std::int64_t count) {
  const std::optional<std::string> text = unreadLabel(count);
  label_->set_text(text.value_or(""));
  set_visible(text.has_value());
}

HeldOnMeshCard::HeldOnMeshCard(const std::string& name, std::optional<std::string> text) {
  setLook([](const QuarnTokens& tk) { return FrameLook{.fill = tk.warnSoft, .radius = 12}; });
  setPadding(Insets::symmetric(12, 10));
  set_margin_top(6);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  auto* icon = Gtk::make_managed<KitIcon>("cloud_done", 18, &QuarnTokens::warn);
  // Keeps the icon level with the first lines when the text wraps and the card grows taller.
  icon->set_valign(Gtk::ALIGN_START);
  icon->show();
  row->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* label =
      Gtk::make_managed<KitLabel>(heldOnMeshText(name, text), sansStyle(12.5, std::nullopt, 1.45), &QuarnTokens::warnInk);
  label->set_name("held_on_mesh_text");
  label->set_line_wrap(true);
  // Lines break between words where possible and inside a word only when it does not fit, so a
  // long name cannot force the card wider.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_margin_start(9);
  label->show();
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  setContent(row);
}

} // namespace quarn
