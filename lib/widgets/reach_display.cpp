/*
 * Draws a peer's reach as a meter and as a ringed avatar. The meter holds both a bars canvas and a
 * sync icon, and its update shows one of them, picked by the look that reachMeterLook works out
 * from the theme tokens, the reach and the link. A new reach and a theme change both end in that
 * same update. The avatar leaves its circles to paintReachRing, which hands back the colour the
 * initials need.
 */
#include "lib/widgets/reach_display.hpp"

#include <cmath>

#include "lib/theme/theme_host.hpp"
#include "lib/widgets/kit_marks.hpp"

namespace quarn {
namespace {
constexpr double kBarWidth = 3, kBarGap = 2, kBarHeights[4] = {4, 6, 9, 12};
}

ReachMeter::ReachMeter(Reach reach, std::optional<PeerLink> link)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), reach_(reach), link_(link) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  bars_ = Gtk::make_managed<KitCanvas>(
      4 * kBarWidth + 3 * kBarGap, kBarHeights[3],
      [this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double h) {
        const ReachMeterLook l = reachMeterLook(tk, reach_, link_);
        for (int i = 0; i < 4; ++i) {
          const double bh = kBarHeights[i];
          // Cairo measures down from the top, so h - bh stands the bars on one baseline: at h = 12
          // the first, 4 high, starts at y = 8.
          roundedRectPath(cr, i * (kBarWidth + kBarGap), h - bh, kBarWidth, bh, 1);
          setSourceColor(cr, i < l.filled ? l.color : l.color.withOpacity(0.28));
          cr->fill();
        }
      });
  bars_->set_name("reach_bars");
  bars_->set_valign(Gtk::ALIGN_CENTER);
  // Keeps a parent's show_all from showing the bars and the icon together; update() picks the one.
  bars_->set_no_show_all(true);
  pack_start(*bars_, Gtk::PACK_SHRINK);
  sync_ = Gtk::make_managed<KitIcon>("sync", 13, &QuarnTokens::inkFaint);
  sync_->set_name("reach_sync");
  sync_->set_no_show_all(true);
  pack_start(*sync_, Gtk::PACK_SHRINK);
  theme_ = onThemeChanged([this]() { update(); });
  update();
}

void ReachMeter::set(Reach reach, std::optional<PeerLink> link) {
  reach_ = reach;
  link_ = link;
  update();
}

ReachMeterLook ReachMeter::look() const { return reachMeterLook(t(*this), reach_, link_); }

void ReachMeter::update() {
  const ReachMeterLook l = look();
  sync_->set_visible(l.syncIcon);
  bars_->set_visible(!l.syncIcon);
  sync_->setPaint(l.color);
  bars_->queue_draw();
}

Color paintReachRing(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, ReachLevel level, double size,
                     double x, double y) {
  const ReachRingColors c = reachRingColors(tk, level);
  // With size 40 the drawing is 49 across and the centre lies 24.5 in. The stroke's middle is at
  // radius 23.25, so it covers 22 to 24.5; the surface disc then reaches 22 and the inner circle
  // 20, which leaves a band of 2.
  const double centre = (size + 9) / 2;
  const double cx = x + centre, cy = y + centre;
  // Ring (2.5), then the surface band (2), then the inner circle.
  cr->begin_new_path();
  cr->arc(cx, cy, centre - 1.25, 0, 2 * M_PI);
  setSourceColor(cr, c.ring);
  cr->set_line_width(2.5);
  cr->stroke();
  cr->arc(cx, cy, centre - 2.5, 0, 2 * M_PI);
  setSourceColor(cr, tk.surface);
  cr->fill();
  cr->arc(cx, cy, size / 2, 0, 2 * M_PI);
  setSourceColor(cr, c.fill);
  cr->fill();
  return c.initials;
}

ReachRingAvatar::ReachRingAvatar(const std::string& name, Reach reach, double size)
    : KitCanvas(size + 9, size + 9, nullptr), initials_(initialsFor(name)), reach_(reach), size_(size) {
  setPainter([this](const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, double, double) {
    const Color initials = paintReachRing(cr, tk, reach_.level(), size_, 0, 0);
    const double centre = (size_ + 9) / 2;
    paintCenteredText(*this, cr, initials_, 0.36 * size_, 600, initials, centre, centre);
  });
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
}

} // namespace quarn
