#pragma once
// The guided tour's stops and arithmetic: which tab and target each stop
// shows, how the spotlight's ring pulses, where the card and its pointer
// sit, and how the buttons move through the stops and back into setup.
#include <array>
#include <optional>
#include <string>

#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/geometry.hpp"

namespace quarn::setup {

class SetupFlow;

struct TourStop {
  int tab;
  const char* title;
  const char* body;
  bool targetsMap; // the spotlight is on the map screen, not a navigation item
};

inline constexpr int kTourStopCount = 4;
inline constexpr int kTourPulseMs = 1500;
inline constexpr double kTourHoleGrow = 6;
inline constexpr double kTourHoleRadius = 12;
inline constexpr double kTourCardInset = 14;
inline constexpr const char* kTourSkipLabel = "SKIP TOUR";

const std::array<TourStop, kTourStopCount>& tourStops();

// "TOUR · 01 / 04" for the first stop.
std::string tourCounter(int index);

// The ring along the spotlight's hole at a pulse value in 0..1.
struct TourRing {
  double width;
  int alpha; // of 255
};
TourRing tourRing(double pulse);

// The pulse value of a repeating (not reversing) pulse after `elapsedMs`.
double tourPulseAt(double elapsedMs);

// The hole: the target grown on every side.
Rect tourHole(const Rect& target);

// Where the pointer under the card points, in the card's coordinates: the
// target's horizontal centre, for stops that point at a navigation item and
// only once the target is known.
std::optional<double> tourPointerPosition(const TourStop& stop, const std::optional<Rect>& target);
// The pointer's centre within a card of this width.
double clampTourPointer(double position, double cardWidth);

// How far the card's bottom edge sits above the window's bottom edge: clear
// of the side rail's window at 900 px and wider, else above the bottom bar.
double tourCardBottomOffset(double windowWidth, double textScale, double bottomInset = 0);

// From 900 px the shell's items stand in a rail down the left side, where a
// pointer under a card along the bottom would point at nothing. The card
// then stands beside the item it explains, its pointer on its left edge at
// the item's middle. Nothing for a narrower window, a stop without a
// pointer (the map) or before the item is laid out: the card stays at the
// bottom.
struct TourCardBeside {
  double x;        // the pointer strip's left edge; the card follows it
  double y;        // the card's top edge
  double width;    // the card's
  double pointerY; // the pointer's centre, from the card's top edge
  friend bool operator==(const TourCardBeside&, const TourCardBeside&) = default;
};
inline constexpr double kTourPointerStrip = 9;
std::optional<TourCardBeside> tourCardBeside(const TourStop& stop, const std::optional<Rect>& target,
                                             double windowWidth, double windowHeight, double cardHeight);

// The tour's moves. The stop index lives in the setup flow so a tour opened
// again resumes there; the shell follows `tab`.
class TourMoves {
public:
  TourMoves(SetupFlow& flow, ValueNotifier<int>& tab);

  int idx() const;
  const TourStop& stop() const { return tourStops()[static_cast<std::size_t>(idx())]; }
  void goTo(int index);
  void next();
  void back();
  void finish();

private:
  SetupFlow& flow_;
  ValueNotifier<int>& tab_;
};

} // namespace quarn::setup
