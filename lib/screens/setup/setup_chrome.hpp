#pragma once
// The desktop chrome of first-run setup, from 900 px: the status strip, the
// title bar, the rail of phases and the centre card over the background
// halo (SetupScreen::buildDesktop and the parts it fills, in
// setup_chrome.cpp).
#include "lib/widgets/kit_base.hpp"

namespace quarn {

// How long a step's crossfade and the progress bar's move take.
inline constexpr int kSetupTransitionMs = 350;

// Two faint glows behind the desktop chrome; radii follow the width alone.
void paintSetupHalo(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w, double h);

// The 3 px track, filled to (stage + 1) / 4 with the accent-to-brand
// gradient and a soft glow of the brand colour. A new stage moves the fill's
// end over 350 ms, easing out; the glow needs room above and below.
class SetupProgressBar : public KitCanvas {
public:
  SetupProgressBar();
  ~SetupProgressBar() override;

  void setStage(int stage);

protected:
  void on_unmap() override;

private:
  static constexpr double kTrack = 3;
  static constexpr double kGlow = 5;

  void paint(const Cairo::RefPtr<Cairo::Context>& cr, const QuarnTokens& t, double w);

  double shown_ = -1; // nothing drawn yet
  double from_ = 0, to_ = -1;
  gint64 startUs_ = 0;
  guint tick_ = 0;
};

} // namespace quarn
