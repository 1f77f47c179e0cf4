/*
 * Computes the guided tour's texts, pulse and geometry, and moves through its stops. The layout
 * functions are pure: they take the target's rectangle and the window's size and return positions
 * for the spotlight, the card and its pointer. TourMoves keeps no position of its own; it reads
 * and writes the index in SetupFlow and switches the shell's tab to match.
 */
#include "lib/screens/setup/logic/tour_logic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "lib/screens/logic/shell_logic.hpp"
#include "lib/screens/setup/logic/setup_flow.hpp"

namespace quarn::setup {

// The leading number is the tab to select, not the stop's place in the tour: the last stop has
// index 3 but opens tab 4.
const std::array<TourStop, kTourStopCount>& tourStops() {
  static const std::array<TourStop, kTourStopCount> stops{{
      {0, "Chats",
       "All your conversations live here \u2014 every one end-to-end encrypted. Messages wait safely and arrive the "
       "moment someone's back online.",
       false},
      {1, "Map",
       "Everyone and every node on one map. Tap Connections or Locations up top to switch between your live network "
       "and where people are.",
       true},
      {2, "People",
       "Your personal contacts and your active network\u2019s contact book. Add friends by Quarn ID or join with an "
       "invitation to sync contacts. Switch networks without leaving the others.",
       false},
      {4, "Settings",
       "Radios, links and your identity, plus Help & support. Under Network, invite people and manage your "
       "networks. Owners can change capacity and open or close joining.",
       false},
  }};
  return stops;
}

std::string tourCounter(int index) {
  char text[32];
  std::snprintf(text, sizeof text, "TOUR \u00b7 %02d / %02d", index + 1, kTourStopCount);
  return text;
}

TourRing tourRing(double pulse) {
  // Maps the sine to 0..1. Pulse 0.25 gives 3.0 and 255, pulse 0.75 gives 1.5 and 140.
  const double s = (std::sin(2 * std::numbers::pi * pulse) + 1) / 2;
  return TourRing{1.5 + 1.5 * s, 140 + static_cast<int>(std::lround(115 * s))};
}

double tourPulseAt(double elapsedMs) {
  if (elapsedMs <= 0) return 0;
  // The remainder stays below 1, and the ring's full sine period makes the wrap to 0 seamless.
  return std::fmod(elapsedMs, kTourPulseMs) / kTourPulseMs;
}

Rect tourHole(const Rect& target) {
  return Rect{target.x - kTourHoleGrow, target.y - kTourHoleGrow, target.width + 2 * kTourHoleGrow,
              target.height + 2 * kTourHoleGrow};
}

std::optional<double> tourPointerPosition(const TourStop& stop, const std::optional<Rect>& target) {
  if (stop.targetsMap || !target) return std::nullopt;
  return target->x + target->width / 2 - kTourCardInset;
}

// With a width of 300, position 295 becomes 280. std::clamp would be undefined for widths under
// 40, where its bounds cross.
double clampTourPointer(double position, double cardWidth) {
  // A card too narrow for both margins keeps the pointer at the left one.
  return std::max(20.0, std::min(position, cardWidth - 20));
}

double tourCardBottomOffset(double windowWidth, double textScale, double bottomInset) {
  if (windowWidth >= 900) return bottomInset + 84;
  return bottomInset + bottomNavigationHeight(textScale) + 14;
}

std::optional<TourCardBeside> tourCardBeside(const TourStop& stop, const std::optional<Rect>& target,
                                             double windowWidth, double windowHeight, double cardHeight) {
  if (windowWidth < 900 || stop.targetsMap || !target) return std::nullopt;
  constexpr double kMaxWidth = 440;
  constexpr double kEdge = 14;
  constexpr double kTop = 48; // below the skip button
  // Clear of the spotlight's ring around the item.
  const double x = target->x + target->width + kTourHoleGrow + 4;
  const double width = std::min(kMaxWidth, windowWidth - x - kTourPointerStrip - kEdge);
  const double middle = target->y + target->height / 2;
  // Never above kTop, which keeps the clamp's bounds in order for a card too tall for the window.
  // With window height 800, card height 200 and middle 700, lowest and y are 586 and pointerY is
  // 114.
  const double lowest = std::max(kTop, windowHeight - kEdge - cardHeight);
  const double y = std::clamp(middle - cardHeight / 2, kTop, lowest);
  const double pointerY = std::clamp(middle - y, 20.0, std::max(20.0, cardHeight - 20));
  return TourCardBeside{x, y, std::max(0.0, width), pointerY};
}

TourMoves::TourMoves(SetupFlow& flow, ValueNotifier<int>& tab) : flow_(flow), tab_(tab) {}

int TourMoves::idx() const { return std::clamp(flow_.tourIdx(), 0, kTourStopCount - 1); }

void TourMoves::goTo(int index) {
  index = std::clamp(index, 0, kTourStopCount - 1);
  // Compares with the stored index, not the clamped idx(), so an out-of-range value is still
  // replaced. Going to the current stop leaves the tab alone.
  if (index == flow_.tourIdx()) return;
  flow_.setTourIdx(index);
  tab_.set(tourStops()[static_cast<std::size_t>(index)].tab);
}

void TourMoves::next() {
  if (idx() >= kTourStopCount - 1) {
    finish();
  } else {
    goTo(idx() + 1);
  }
}

void TourMoves::back() {
  if (idx() > 0) {
    goTo(idx() - 1);
  } else {
    // Before the first stop lies the previous setup step, so the flow itself goes back.
    flow_.back();
  }
}

void TourMoves::finish() { flow_.gotoKey("support"); }

} // namespace quarn::setup
