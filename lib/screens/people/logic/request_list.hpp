#pragma once
// The list of message requests as it stands under the person's hand: what
// each card's repeated buttons are called, which cards stay where they are
// while the pointer rests over the list, and where the focus goes when the
// focused card leaves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::people {

// The buttons every card repeats, named for the sender (the visible labels
// stay short). A sender holding several cards numbers them.
struct RequestControlNames {
  std::string trust;
  std::string once;
  std::string more;
};
// `who`: the sender's name, else the short hash; `index` counts from 0
// among the `ofSender` cards of that sender.
RequestControlNames requestControlNames(const std::string& who, int index, int ofSender);

// A place in the shown list: a card, or the gap a card left.
struct StillRow {
  std::string id;
  bool gap = false;
  friend bool operator==(const StillRow&, const StillRow&) = default;
};

// While the pointer rests over the list a card that goes leaves a gap of
// its size, so the card below does not slide up under the pointer to take
// the next click; cards that arrive meanwhile join at the end. The gaps
// close, and the list takes the order it really has, when the pointer
// leaves or `holdMs` after the last card went.
class StillRows {
public:
  static constexpr std::int64_t kHoldMs = 4000;
  explicit StillRows(std::int64_t holdMs = kHoldMs) : holdMs_(holdMs) {}

  // The cards as they now are, in order. Each call answers whether what
  // is shown changed.
  bool setRows(const std::vector<std::string>& ids, std::int64_t nowMs);
  bool setPointerOver(bool over);
  // Time passed: gaps held long enough close.
  bool tick(std::int64_t nowMs);

  const std::vector<StillRow>& rows() const { return shown_; }
  // When the gaps close unless the pointer leaves first.
  std::optional<std::int64_t> closesAt() const { return closesAt_; }

private:
  bool closeGaps();
  std::int64_t holdMs_;
  bool over_ = false;
  std::vector<std::string> ids_;
  std::vector<StillRow> shown_;
  std::optional<std::int64_t> closesAt_;
};

} // namespace quarn::people
