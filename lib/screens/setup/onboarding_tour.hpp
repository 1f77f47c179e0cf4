#pragma once
// OnboardingTour: the setup step "tour". The live shell, switched from tab
// to tab, under a layer that takes every pointer event and dims all but a
// pulsing spotlight on the part being explained, a "SKIP TOUR" button and a
// card with the explanation. Escape skips, Left and Right move back and
// forth, Enter is Next, Tab stays in the card; the shell gets no key while
// the tour runs.
#include <array>
#include <memory>
#include <optional>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/setup/logic/setup_flow.hpp"
#include "lib/screens/setup/logic/tour_logic.hpp"

namespace quarn {

class KitFrame;
class KitLabel;
class QuarnButton;

// The dimming layer: the whole canvas at half opacity but for a hole around
// the target, and a ring along the hole that pulses.
class TourSpotlightPainter {
public:
  TourSpotlightPainter(std::optional<Rect> target, double pulse, Color accent)
      : target_(target), pulse_(pulse), accent_(accent) {}
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height) const;
  bool shouldRepaint(const TourSpotlightPainter& before) const {
    return target_ != before.target_ || pulse_ != before.pulse_ || accent_ != before.accent_;
  }

private:
  std::optional<Rect> target_;
  double pulse_;
  Color accent_;
};

class OnboardingTour : public Gtk::Overlay {
public:
  OnboardingTour(QuarnProvider& store, setup::SetupFlow& flow, AppShellEnv shellEnv = {});
  ~OnboardingTour() override;

  AppShell& shell() { return *shell_; }
  // The spotlight's target in the tour's coordinates, as measured last.
  const std::optional<Rect>& target() const { return target_; }
  double pulse() const { return pulse_; }
  setup::TourMoves& moves() { return *moves_; }

protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void measure();
  void showStop();
  void placeCard();
  void paintSpotlight(const Cairo::RefPtr<Cairo::Context>& cr);
  void paintPointer(const Cairo::RefPtr<Cairo::Context>& cr);
  void animateDots(double elapsedMs);
  bool onKey(GdkEventKey* event);
  bool moveFocusInCard(bool forward);

  // The hooks outlive the shell they are given to.
  std::unique_ptr<AppShellTourHooks> hooks_;
  std::unique_ptr<setup::TourMoves> moves_;
  setup::SetupFlow& flow_;
  AppShell* shell_ = nullptr;
  Gtk::DrawingArea* spotlight_ = nullptr;
  QuarnButton* skip_ = nullptr;
  Gtk::Box* column_ = nullptr;
  KitFrame* card_ = nullptr;
  KitLabel* counter_ = nullptr;
  KitLabel* title_ = nullptr;
  KitLabel* body_ = nullptr;
  QuarnButton* back_ = nullptr;
  QuarnButton* next_ = nullptr;
  std::array<KitFrame*, setup::kTourStopCount> dots_{};
  std::array<double, setup::kTourStopCount> dotFrom_{};
  std::int64_t dotsChangedUs_ = -1;
  Gtk::DrawingArea* pointer_ = nullptr;

  std::optional<Rect> target_;
  std::optional<TourSpotlightPainter> painted_;
  std::optional<double> pointerAt_;
  // Where the card stands beside a rail item (wide windows), else nothing:
  // along the bottom with the pointer under it.
  std::optional<setup::TourCardBeside> beside_;
  double pulse_ = 0;
  std::int64_t startUs_ = -1;
  int shownIdx_ = -1;
  guint tick_ = 0;
  sigc::connection keyConnection_;
  Subscription tabSub_;
};

} // namespace quarn
