#pragma once
// The roster filter's card on the People tab and its "Choose a roster"
// sheet. The card keeps no choice of its own: the screen hands it the
// effective roster and stores what the sheet returns.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"

namespace quarn {

class QuarnProvider;

class RosterFilterCard : public KitFrame {
public:
  // `onChanged`: a network id, or nothing for "All rosters".
  RosterFilterCard(QuarnProvider& store, std::function<void(std::optional<std::string>)> onChanged);
  // Redraws for the effective roster; hidden while no network can be chosen.
  void update(const std::optional<std::string>& value);

private:
  static Task<void> choose(RosterFilterCard* self, WeakLife life);

  QuarnProvider& store_;
  std::function<void(std::optional<std::string>)> onChanged_;
  std::optional<std::string> shown_;
  KitLabel* title_ = nullptr;
  KitLabel* detail_ = nullptr;
};

} // namespace quarn
