// Token sets, colours, text styles and bubble themes.
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "lib/theme/logic/bubble_theme.hpp"
#include "lib/theme/logic/text_style.hpp"
#include "lib/theme/logic/tokens.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {
namespace {

const QuarnTokens& D = kDarkTokens;
const QuarnTokens& L = kLightTokens;

// Names go into a set to catch duplicates, but the fields are compared pair by pair: pointers to
// members can be tested for equality and have no ordering, so they cannot go into a std::set. Two
// differently named slots on one field pass the first check and fail the second.
TEST(Tokens, SlotTableCoversEveryColourOnce) {
  std::set<std::string_view> names;
  for (const auto& s : kTokenSlots) names.insert(s.name);
  EXPECT_EQ(names.size(), 32u);
  for (std::size_t i = 0; i < kTokenSlots.size(); ++i) {
    for (std::size_t j = i + 1; j < kTokenSlots.size(); ++j) EXPECT_NE(kTokenSlots[i].field, kTokenSlots[j].field);
  }
  // A slot left out of a set would be 0 (transparent black): none is.
  for (const auto& s : kTokenSlots) {
    EXPECT_NE((D.*s.field).argb(), 0u) << s.name << " missing in the dark set";
    EXPECT_NE((L.*s.field).argb(), 0u) << s.name << " missing in the light set";
  }
  EXPECT_EQ(D.brightness, Brightness::dark);
  EXPECT_EQ(L.brightness, Brightness::light);
}

TEST(Tokens, InvariantsTheControlsRelyOn) {
  // Each soft tint is paired with its base through member pointers, so one table serves the dark
  // and the light set.
  const std::pair<Color QuarnTokens::*, Color QuarnTokens::*> tints[] = {
      {&QuarnTokens::accentSoft, &QuarnTokens::accent}, {&QuarnTokens::okSoft, &QuarnTokens::ok},
      {&QuarnTokens::warnSoft, &QuarnTokens::warn},     {&QuarnTokens::dangerSoft, &QuarnTokens::danger},
      {&QuarnTokens::infoSoft, &QuarnTokens::info},     {&QuarnTokens::violetSoft, &QuarnTokens::violet},
  };
  for (auto [tint, base] : tints) {
    // A dark tint is its base colour at alpha 0x26, 38 of 255 or about 15%, and so depends on what
    // lies beneath it. A light tint is a solid colour of its own.
    EXPECT_EQ(D.*tint, (D.*base).withAlpha(0x26)) << (D.*tint).hex();
    EXPECT_EQ((L.*tint).alpha(), 255) << (L.*tint).hex();
    // The mask drops the alpha byte. An opaque light tint with its base's RGB would be the base
    // colour itself.
    EXPECT_NE((L.*tint).argb() & 0xFFFFFF, (L.*base).argb() & 0xFFFFFF);
  }
  // The dark set reuses its plain ink on these fills, while the light set needs a separate opaque
  // ink for each.
  for (auto ink : {&QuarnTokens::accentInk, &QuarnTokens::okInk, &QuarnTokens::warnInk}) {
    EXPECT_EQ(D.*ink, D.ink);
    EXPECT_NE(L.*ink, L.ink);
    EXPECT_EQ((L.*ink).alpha(), 255);
  }
  for (const QuarnTokens* set : {&D, &L}) {
    EXPECT_EQ(set->onAccent, kWhite);
    EXPECT_EQ(set->brand, Color(0xFF19BBD9));
    // Every colour other than the dark tints is opaque.
    for (const auto& s : kTokenSlots) {
      // The exemption needs both the dark set's address and the name's suffix, so a light slot
      // ending in "Soft" still has to be opaque.
      const bool darkTint = set == &D && s.name.ends_with("Soft");
      if (!darkTint) {
        EXPECT_EQ((set->*s.field).alpha(), 255) << s.name;
      }
    }
  }
  EXPECT_EQ(D.brand, D.accent);
}

TEST(Tokens, LerpEndsMiddleAndBrightness) {
  EXPECT_EQ(D.lerp(&L, 0), D);
  EXPECT_EQ(D.lerp(&L, 1), L);
  // With no target the receiver comes back unchanged, whatever the position.
  EXPECT_EQ(D.lerp(nullptr, 0.7), D);

  const QuarnTokens mid = D.lerp(&L, 0.5);
  // Brightness cannot be blended, so it switches at the middle: 0.49 is still dark and 0.5 is
  // light. NaN lands on the light side, as it does when "t < 0.5" picks dark, since that
  // comparison is false for NaN.
  EXPECT_EQ(mid.brightness, Brightness::light);
  EXPECT_EQ(D.lerp(&L, 0.49).brightness, Brightness::dark);
  EXPECT_EQ(D.lerp(&L, std::numeric_limits<double>::quiet_NaN()).brightness, Brightness::light);
  for (const auto& s : kTokenSlots) {
    const Color a = D.*s.field, b = L.*s.field, m = mid.*s.field;
    // The tolerance of 1 leaves the rounding direction open. A tint alpha going from 38 to 255 has
    // its middle at 146.5, and both 146 and 147 pass.
    const auto half = [](int x, int y) { return static_cast<int>(std::lround((x + y) / 2.0)); };
    EXPECT_NEAR(m.red(), half(a.red(), b.red()), 1) << s.name;
    EXPECT_NEAR(m.green(), half(a.green(), b.green()), 1) << s.name;
    EXPECT_NEAR(m.blue(), half(a.blue(), b.blue()), 1) << s.name;
    EXPECT_NEAR(m.alpha(), half(a.alpha(), b.alpha()), 1) << s.name; // the tints' alpha moves too
  }
  // Beyond the ends every channel stays in range.
  const QuarnTokens over = D.lerp(&L, 3);
  // At t = 3 a linear blend gives a + 3 × (b − a), far outside 0 to 255 for a dark and a light
  // background. Packed without clamping, such a value would spill into the neighbouring channels.
  EXPECT_EQ(over.bg.red(), 255);
  EXPECT_EQ(D.lerp(&L, -3).bg.red(), 0);
}

TEST(Colors, AlphaIsReplacedNotMultiplied) {
  const Color tint(0x2619BBD9);
  // The new alpha is 70 (0x46) itself; multiplying by the old 38 of 255 would give about 10.
  // Values above 255 are held at 255.
  EXPECT_EQ(tint.withAlpha(70), Color(0x4619BBD9));
  EXPECT_EQ(tint.withAlpha(300).alpha(), 255);
  // Opacity is scaled by 255 and rounded: 0.16 gives 40.8 and so 41, and 0.10 gives 25.5 and so
  // 26. Truncating would yield 40 and 25.
  EXPECT_EQ(tint.withOpacity(0.16).alpha(), 41);
  EXPECT_EQ(tint.withOpacity(0.10).alpha(), 26);
  // The alpha 0x46 is 70, and 70 / 255 is 0.2745 to four decimals.
  EXPECT_EQ(Color(0x46087F98).css(), "rgba(8,127,152,0.2745)");
  // The CSS alpha gives the 8-bit value back for every alpha.
  for (int a = 0; a <= 255; ++a) {
    const std::string css = Color(0x00102030).withAlpha(a).css();
    // Parsing starts after the last comma and stops at the closing bracket. Four decimals are off
    // by at most 0.00005, which is about 0.013 once multiplied by 255, so rounding finds the
    // original step.
    const double f = std::stod(css.substr(css.rfind(',') + 1));
    EXPECT_EQ(static_cast<int>(std::lround(f * 255)), a) << css;
  }
}

TEST(Colors, ContrastAndCompositing) {
  const Color black(0xFF000000u);
  // White over black is (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is. The swapped call
  // below shows that argument order does not matter.
  EXPECT_NEAR(contrastRatio(kWhite, black), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(black, kWhite), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(D.accent, D.accent), 1.0, 1e-9);
  // White at alpha 128 over black leaves 255 × 128 / 255 = 128, or 0x80, in each channel, and the
  // result is opaque.
  EXPECT_EQ(over(kWhite.withAlpha(128), black), Color(0xFF808080u));
  EXPECT_EQ(over(kTransparent, D.surface), D.surface);
  EXPECT_EQ(over(D.accent, kWhite), D.accent);
}

// Readable in both themes: the chosen segment's text 4.5:1 on its fill,
// and the focus ring 3:1 against each fill the kit draws it on and
// against the pages and cards around the control.
TEST(Colors, SegmentTextAndFocusRingsStandOutInBothThemes) {
  for (const QuarnTokens* t : {&D, &L}) {
    SCOPED_TRACE(t->isDark() ? "dark" : "light");
    for (bool selected : {true, false}) {
      const SegmentColors c = segmentColors(*t, selected);
      // The fill is composited first, so a translucent or empty one is judged by the colour seen
      // behind the text.
      EXPECT_GE(contrastRatio(c.foreground, over(c.fill, t->surfaceAlt)), 4.5) << "segment selected " << selected;
    }
    std::vector<std::pair<std::string, Color>> fills = {
        {"none", kTransparent},     {"surface", t->surface},         {"surfaceAlt", t->surfaceAlt},
        {"accentSoft", t->accentSoft}, {"segment", segmentColors(*t, true).fill}};
    for (auto v : {QuarnButtonVariant::primary, QuarnButtonVariant::secondary, QuarnButtonVariant::ghost,
                   QuarnButtonVariant::danger, QuarnButtonVariant::dangerSoft}) {
      fills.emplace_back("button " + std::to_string(static_cast<int>(v)), buttonColors(*t, v, true).background);
    }
    for (const auto& [name, fill] : fills) {
      // The ring is chosen from the raw fill, but its contrast is measured against that fill laid
      // over the surface, as well as against the three plain backgrounds.
      const Color ring = focusRingColor(*t, fill);
      for (Color around : {over(fill, t->surface), t->bg, t->surface, t->surfaceAlt}) {
        EXPECT_GE(contrastRatio(ring, around), 3.0) << name << ": ring " << ring.hex() << " by " << around.hex();
      }
    }
  }
}

TEST(TextStyles, FactoriesSetOnlyWhatIsGiven) {
  const TextStyle bare = QuarnType::sans();
  // The font family is the one setting a bare style carries. The title below has five: the family
  // and the four values given.
  EXPECT_EQ(bare.settingCount(), 1);
  EXPECT_EQ(bare.fontFamily, kSansFamily);
  EXPECT_EQ(QuarnType::mono().fontFamily, kMonoFamily);

  const TextStyle title = QuarnType::sans({.color = D.ink, .fontSize = 27, .fontWeight = 600, .letterSpacing = -0.5});
  EXPECT_EQ(title.settingCount(), 5);
  EXPECT_EQ(title.fontSize, 27);
  EXPECT_FALSE(title.height.has_value());

  // Inheritance: the inner style wins where it sets something, the outer one
  // fills the rest.
  const TextStyle outer = QuarnType::sans({.color = D.inkMuted, .fontSize = 13.5, .height = 1.45});
  // A mono style carries its family even when just a weight is given, so merging it replaces the
  // outer family too.
  const TextStyle merged = outer.merge(QuarnType::mono({.fontWeight = 600}));
  EXPECT_EQ(merged.fontFamily, kMonoFamily);
  EXPECT_EQ(merged.color, D.inkMuted);
  EXPECT_EQ(merged.fontSize, 13.5);
  EXPECT_EQ(merged.fontWeight, 600);
  EXPECT_EQ(merged.height, 1.45);
}

TEST(BubbleThemes, FromIdIsExact) {
  // Matching is by exact bytes: another case or a trailing space counts as unknown, and unknown or
  // empty ids fall back to Daylight.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"cyan", "Daylight"}, {"blue", "Signal"}, {"purple", "Orchid"}, {"minimal", "Minimal"},
      {"", "Daylight"},     {"Cyan", "Daylight"}, {"BLUE", "Daylight"}, {"blue ", "Daylight"}, {"pink", "Daylight"},
  };
  for (auto [id, label] : cases) EXPECT_EQ(BubbleThemes::fromId(id).label, label) << "id '" << id << "'";
  ASSERT_EQ(BubbleThemes::all.size(), 4u);
  EXPECT_EQ(BubbleThemes::all[0].id, "cyan");
  EXPECT_EQ(BubbleThemes::all[3].id, "minimal");
}

TEST(BubbleThemes, ResolveUnderEachSet) {
  const auto& daylight = BubbleThemes::fromId("cyan");
  // Daylight has a separate own-bubble colour for each token set. Signal and Orchid keep one fixed
  // colour, and Minimal takes its colours from the set passed in.
  EXPECT_EQ(daylight.resolve(D).ownBackground, Color(0xFF1391AE));
  EXPECT_EQ(daylight.resolve(L).ownBackground, Color(0xFF0699B8));
  EXPECT_EQ(daylight.resolve(D).ownText, kWhite);
  for (const QuarnTokens* set : {&D, &L}) {
    EXPECT_EQ(BubbleThemes::fromId("blue").resolve(*set).ownBackground, Color(0xFF3566D6));
    EXPECT_EQ(BubbleThemes::fromId("purple").resolve(*set).ownBackground, Color(0xFF7C5CE0));
    const BubbleColors minimal = BubbleThemes::fromId("minimal").resolve(*set);
    EXPECT_EQ(minimal.ownBackground, set->surfaceAlt);
    EXPECT_EQ(minimal.ownText, set->ink);
    // The other party's bubble is the same under every bubble theme.
    for (const auto& theme : BubbleThemes::all) {
      const BubbleColors c = theme.resolve(*set);
      EXPECT_EQ(c.otherBackground, set->surface);
      EXPECT_EQ(c.otherBorder, set->border);
      EXPECT_EQ(c.otherText, set->ink);
    }
  }
}

} // namespace
} // namespace quarn
