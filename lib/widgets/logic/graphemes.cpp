/*
 * Cuts UTF-8 text into clusters in one pass from left to right. Each code point is reduced to a
 * Kind, breakBetween decides from the State of what came before whether a boundary falls in front
 * of it, and advance then folds it into that State. The question must come before the update,
 * since State describes only the code points already passed. The slices point into the caller's
 * bytes, so those must outlive the result.
 */
#include "lib/widgets/logic/graphemes.hpp"

#include <glib.h>

#include "lib/utils/unicode_text.hpp"

namespace quarn {
namespace {

enum class Kind { other, cr, lf, control, extend, zwj, regional, hangulL, hangulV, hangulT, hangulLV, hangulLVT, pictographic };

// Extended_Pictographic, approximated by the blocks that hold the emoji and
// the older symbols that render as emoji.
bool isPictographic(char32_t c) {
  // The first range also spans the regional indicators and skin tones; kindOf sorts those out
  // before it asks here.
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1FC00 && c <= 0x1FFFD) || (c >= 0x2600 && c <= 0x27BF) ||
         (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) ||
         c == 0x00A9 || c == 0x00AE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 ||
         c == 0x24C2 || c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

Kind kindOf(char32_t c) {
  if (c == '\r') return Kind::cr;
  if (c == '\n') return Kind::lf;
  if (c == 0x200D) return Kind::zwj;
  if (c >= 0x1F1E6 && c <= 0x1F1FF) return Kind::regional;
  // Emoji modifiers (skin tones), tags and the zero-width non-joiner extend
  // the character before them.
  if ((c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) || c == 0x200C) return Kind::extend;
  // Hangul is settled before the general category, which would report jamo and syllables merely as
  // letters.
  switch (g_unichar_break_type(static_cast<gunichar>(c))) {
  case G_UNICODE_BREAK_HANGUL_L_JAMO: return Kind::hangulL;
  case G_UNICODE_BREAK_HANGUL_V_JAMO: return Kind::hangulV;
  case G_UNICODE_BREAK_HANGUL_T_JAMO: return Kind::hangulT;
  case G_UNICODE_BREAK_HANGUL_LV_SYLLABLE: return Kind::hangulLV;
  case G_UNICODE_BREAK_HANGUL_LVT_SYLLABLE: return Kind::hangulLVT;
  default: break;
  }
  switch (g_unichar_type(static_cast<gunichar>(c))) {
  case G_UNICODE_NON_SPACING_MARK: // also the variation selectors
  case G_UNICODE_ENCLOSING_MARK:
  case G_UNICODE_SPACING_MARK:
    return Kind::extend;
  case G_UNICODE_CONTROL:
  case G_UNICODE_LINE_SEPARATOR:
  case G_UNICODE_PARAGRAPH_SEPARATOR:
    return Kind::control;
  default: break;
  }
  return isPictographic(c) ? Kind::pictographic : Kind::other;
}

struct State {
  // Plain `other` before any text; graphemeClusters skips the break test for the first code point,
  // so this value never decides a boundary.
  Kind prev = Kind::other;
  bool pictographicRun = false; // pictograph Extend* so far (for ZWJ sequences)
  bool afterPictographicZwj = false;
  int regionalCount = 0; // regional indicators in a row
};

// The first rule that matches decides, so the order matters. CR LF is joined before the rule that
// breaks after every control, and both control rules come before the extend rule: a combining mark
// after a line feed therefore starts its own cluster.
bool breakBetween(const State& s, Kind next) {
  const Kind p = s.prev;
  if (p == Kind::cr && next == Kind::lf) return false;
  if (p == Kind::cr || p == Kind::lf || p == Kind::control) return true;
  if (next == Kind::cr || next == Kind::lf || next == Kind::control) return true;
  if (p == Kind::hangulL &&
      (next == Kind::hangulL || next == Kind::hangulV || next == Kind::hangulLV || next == Kind::hangulLVT)) {
    return false;
  }
  // Together the Hangul rules keep L, V, T in one cluster, while a V after an LVT syllable starts
  // a new one.
  if ((p == Kind::hangulLV || p == Kind::hangulV) && (next == Kind::hangulV || next == Kind::hangulT)) return false;
  if ((p == Kind::hangulLVT || p == Kind::hangulT) && next == Kind::hangulT) return false;
  if (next == Kind::extend || next == Kind::zwj) return false;
  if (s.afterPictographicZwj && next == Kind::pictographic) return false;
  // The count covers the indicators before `next`, so an odd count means a flag is half done. For
  // four in a row the counts are 1, 2, 3: join, break, join, which gives two flags.
  if (p == Kind::regional && next == Kind::regional) return s.regionalCount % 2 == 0;
  return true;
}

void advance(State& s, Kind next) {
  // Reads pictographicRun before the lines below change it, since the joiner itself ends the run.
  // Pictograph, skin tone, joiner, pictograph stays one cluster: the skin tone keeps the run, the
  // joiner sets this flag, and the second pictograph starts a new run that a further joiner can
  // extend.
  s.afterPictographicZwj = next == Kind::zwj && s.pictographicRun;
  if (next == Kind::pictographic) {
    s.pictographicRun = true;
  } else if (next != Kind::extend) {
    s.pictographicRun = false;
  }
  s.regionalCount = next == Kind::regional ? s.regionalCount + 1 : 0;
  s.prev = next;
}

} // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  State state;
  bool first = true;
  while (i < text.size()) {
    const std::size_t at = i;
    const Kind kind = kindOf(nextCodePoint(text, i));
    // Without the `first` test, most texts would begin with an empty cluster.
    if (!first && breakBetween(state, kind)) {
      out.push_back(text.substr(start, at - start));
      start = at;
    }
    first = false;
    advance(state, kind);
  }
  // The last cluster has no boundary after it to push it out. Empty text gives an empty vector.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

} // namespace quarn
