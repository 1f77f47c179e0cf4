#pragma once
// The colour presets of the user's own chat bubbles. The store keeps the
// chosen one (by id, in the "bubble_theme" preference); bubbles resolve it
// against the token set they are drawn with.
#include <array>
#include <optional>
#include <string_view>

#include "lib/theme/logic/tokens.hpp"

namespace quarn {

struct BubbleColors {
  Color ownBackground;
  Color ownText;
  Color otherBackground;
  Color otherBorder;
  Color otherText;

  friend bool operator==(const BubbleColors&, const BubbleColors&) = default;
};

struct BubbleTheme {
  std::string_view id;    // the stored preference value
  std::string_view label; // shown to the user
  std::optional<Color> color; // own bubbles; none means the token bubbleOwn
  bool minimal = false;       // own bubbles on surfaceAlt with ink text

  BubbleColors resolve(const QuarnTokens& tokens) const;

  friend bool operator==(const BubbleTheme&, const BubbleTheme&) = default;
};

struct BubbleThemes {
  // In the order the appearance settings offer them.
  static const std::array<BubbleTheme, 4> all;
  // The entry whose id equals `id` exactly; the first ("cyan") otherwise.
  static const BubbleTheme& fromId(std::string_view id);
};

} // namespace quarn
