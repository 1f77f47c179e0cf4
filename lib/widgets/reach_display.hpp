#pragma once
// The drawn forms of a peer's reach: signal bars (or a sync icon while a
// route is being found) and the ring avatar.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn {

// As wide as its content: four bars (3 px wide, 2 apart, 4/6/9/12 high) or
// a 13 px sync icon. Parts: "reach_bars", "reach_sync".
class ReachMeter : public Gtk::Box {
public:
  explicit ReachMeter(Reach reach, std::optional<PeerLink> link = std::nullopt);
  void set(Reach reach, std::optional<PeerLink> link = std::nullopt);
  ReachMeterLook look() const;

private:
  void update();
  Reach reach_;
  std::optional<PeerLink> link_;
  KitCanvas* bars_;
  KitIcon* sync_;
  Subscription theme_;
};

// The circle of diameter `size`, a 2 px band of surface and a 2.5 px ring
// in the reach's colour: size + 9 across, its top left corner at (x, y).
// For widgets that draw it among other things; they centre the initials
// on it in the colour it gives (paintCenteredText at 0.36 × size, 600).
Color paintReachRing(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& tk, ReachLevel level, double size,
                     double x, double y);

// The initials on the ring above.
class ReachRingAvatar : public KitCanvas {
public:
  ReachRingAvatar(const std::string& name, Reach reach, double size);

private:
  std::string initials_;
  Reach reach_;
  double size_;
};

} // namespace quarn
