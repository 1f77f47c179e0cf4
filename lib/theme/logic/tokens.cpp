/*
 * Blends two token sets for theme transitions and picks a focus ring that shows up around a given
 * fill. The blend walks the slot table through member pointers, so the table decides which colours
 * move. The ring search reads the tokens directly and scores candidates until one is clear enough.
 */
#include "lib/theme/logic/tokens.hpp"

#include <algorithm>
#include <cmath>

namespace quarn {

// A new colour field needs a row here: lerp leaves a field without one at the starting set's
// value.
const std::array<TokenSlot, 32> kTokenSlots{{
    {"bg", &QuarnTokens::bg},
    {"surface", &QuarnTokens::surface},
    {"surfaceAlt", &QuarnTokens::surfaceAlt},
    {"border", &QuarnTokens::border},
    {"ink", &QuarnTokens::ink},
    {"inkMuted", &QuarnTokens::inkMuted},
    {"inkFaint", &QuarnTokens::inkFaint},
    {"accent", &QuarnTokens::accent},
    {"accentSoft", &QuarnTokens::accentSoft},
    {"accentStrong", &QuarnTokens::accentStrong},
    {"onAccent", &QuarnTokens::onAccent},
    {"bubbleOwn", &QuarnTokens::bubbleOwn},
    {"brand", &QuarnTokens::brand},
    {"ok", &QuarnTokens::ok},
    {"okSoft", &QuarnTokens::okSoft},
    {"warn", &QuarnTokens::warn},
    {"warnSoft", &QuarnTokens::warnSoft},
    {"danger", &QuarnTokens::danger},
    {"dangerSoft", &QuarnTokens::dangerSoft},
    {"info", &QuarnTokens::info},
    {"infoSoft", &QuarnTokens::infoSoft},
    {"violet", &QuarnTokens::violet},
    {"violetSoft", &QuarnTokens::violetSoft},
    {"mapCanvas", &QuarnTokens::mapCanvas},
    {"mapCanvas2", &QuarnTokens::mapCanvas2},
    {"mapCanvas3", &QuarnTokens::mapCanvas3},
    {"panelCanvas", &QuarnTokens::panelCanvas},
    {"radar", &QuarnTokens::radar},
    {"borderStrong", &QuarnTokens::borderStrong},
    {"accentInk", &QuarnTokens::accentInk},
    {"okInk", &QuarnTokens::okInk},
    {"warnInk", &QuarnTokens::warnInk},
}};

QuarnTokens QuarnTokens::lerp(const QuarnTokens* other, double t) const {
  if (other == nullptr) return *this;
  QuarnTokens out = *this;
  for (const auto& slot : kTokenSlots) out.*slot.field = Color::lerp(this->*slot.field, other->*slot.field, t);
  // Brightness cannot be mixed, so it switches whole: 0.49 keeps this set's, 0.5 takes the
  // other's.
  out.brightness = (!std::isnan(t) && t < 0.5) ? brightness : other->brightness;
  return out;
}

Color focusRingColor(const QuarnTokens& t, Color fill) {
  const Color seen = over(fill, t.surface);
  // Scores a ring by its lowest contrast with any neighbour; 21 is the highest ratio possible.
  const auto weakest = [&](Color ring) {
    double least = 21;
    for (Color around : {seen, t.bg, t.surface, t.surfaceAlt}) least = std::min(least, contrastRatio(ring, around));
    return least;
  };
  // The accent where it stands out; on a fill of middling brightness
  // (a filled button) the ink, else white or black.
  Color best = t.accent;
  // Order is preference: with accent at 2.5 and accentStrong at 3.4, accentStrong wins even if ink
  // scores higher. If none reaches 3, the best score is returned, the earlier on a tie.
  for (Color ring : {t.accent, t.accentStrong, t.ink, kWhite, Color(0xFF000000u)}) {
    if (weakest(ring) >= 3) return ring;
    if (weakest(ring) > weakest(best)) best = ring;
  }
  return best;
}

} // namespace quarn
