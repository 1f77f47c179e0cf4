/*
 * Holds the fixed list of bubble presets and turns a chosen one into concrete colours for a token
 * set.
 */
#include "lib/theme/logic/bubble_theme.hpp"

namespace quarn {

const std::array<BubbleTheme, 4> BubbleThemes::all{{
    {"cyan", "Daylight", std::nullopt, false},
    {"blue", "Signal", Color(0xFF3566D6), false},
    {"purple", "Orchid", Color(0xFF7C5CE0), false},
    {"minimal", "Minimal", std::nullopt, true},
}};

const BubbleTheme& BubbleThemes::fromId(std::string_view id) {
  for (const auto& theme : all) {
    if (theme.id == id) return theme;
  }
  return all.front();
}

BubbleColors BubbleTheme::resolve(const QuarnTokens& tokens) const {
  BubbleColors c;
  // The minimal flag is tested first and outranks any preset colour. "cyan" has neither, so it
  // takes tokens.bubbleOwn with white text.
  c.ownBackground = minimal ? tokens.surfaceAlt : color.value_or(tokens.bubbleOwn);
  c.ownText = minimal ? tokens.ink : kWhite;
  c.otherBackground = tokens.surface;
  c.otherBorder = tokens.border;
  c.otherText = tokens.ink;
  return c;
}

} // namespace quarn
