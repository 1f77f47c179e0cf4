// The design kit's looks as data: button colours and measures by variant,
// size and state; tones; header actions; tiles; avatars and their initials;
// the unread counter; segment flex factors; presence colours; vendor badges.
#include <gtest/gtest.h>

#include "lib/widgets/logic/graphemes.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn::test {
namespace {

using V = QuarnButtonVariant;

// A missing border becomes the word "none", so an absent colour and a present one go through the
// same string comparison, and a failure prints readable text.
std::string hex(std::optional<Color> c) { return c ? c->hex() : "none"; }

TEST(KitButtons, ColoursByVariantThemeAndState) {
  // One row per look. The border is optional because only the secondary rows expect one, while the
  // others expect it to be absent rather than transparent.
  struct Case {
    V variant;
    Brightness theme;
    bool enabled;
    Color background;
    Color foreground;
    std::optional<Color> border;
  };
  const QuarnTokens& d = kDarkTokens;
  const QuarnTokens& l = kLightTokens;
  // Most rows take their expected colours from the token sets, so they follow a palette change.
  // The two disabled primary rows are ARGB literals instead, with the alpha in the top byte: 0x3C
  // is 60, 0x46 is 70 and 0xC8 is 200. They fail if the colour under the alpha changes as well.
  const Case cases[] = {
      {V::primary, Brightness::light, true, l.accentStrong, l.onAccent, std::nullopt},
      // Disabled primary: the alpha is replaced (60 light, 70 dark), the label is white at 200.
      {V::primary, Brightness::light, false, Color(0x3C087F98), Color(0xC8FFFFFF), std::nullopt},
      {V::primary, Brightness::dark, false, Color(0x460C7892), Color(0xC8FFFFFF), std::nullopt},
      {V::secondary, Brightness::dark, true, d.surfaceAlt, d.ink, d.border},
      {V::secondary, Brightness::light, false, l.surfaceAlt, l.inkFaint, l.border},
      {V::ghost, Brightness::light, true, kTransparent, l.accent, std::nullopt},
      {V::ghost, Brightness::dark, false, kTransparent, d.inkFaint, std::nullopt},
      {V::danger, Brightness::light, true, l.danger, l.onAccent, std::nullopt},
      {V::danger, Brightness::dark, false, d.danger.withAlpha(90), d.onAccent, std::nullopt},
      {V::dangerSoft, Brightness::light, true, l.dangerSoft, l.danger, std::nullopt},
      {V::dangerSoft, Brightness::dark, false, d.dangerSoft, d.danger.withAlpha(120), std::nullopt},
  };
  for (const Case& c : cases) {
    const ButtonColors got = buttonColors(tokensFor(c.theme), c.variant, c.enabled);
    // The expectations below sit on the same lines for all rows, so without this trace a failure
    // would not say which row it came from. The variant prints as its enum number, counted from
    // the declaration order.
    SCOPED_TRACE(testing::Message() << "variant " << static_cast<int>(c.variant) << (c.theme == Brightness::dark ? " dark" : " light")
                                    << (c.enabled ? " enabled" : " disabled"));
    EXPECT_EQ(got.background.hex(), c.background.hex());
    EXPECT_EQ(got.foreground.hex(), c.foreground.hex());
    EXPECT_EQ(hex(got.border), hex(c.border));
  }
}

// The full truth table of two flags: the first says that a callback exists, the second that the
// button is busy. A busy button stays disabled even with a callback, which is what blocks a second
// press while work is running.
TEST(KitButtons, EnabledOnlyWithACallbackAndNotBusy) {
  EXPECT_TRUE(buttonEnabled(true, false));
  EXPECT_FALSE(buttonEnabled(true, true));
  EXPECT_FALSE(buttonEnabled(false, false));
  EXPECT_FALSE(buttonEnabled(false, true));
}

TEST(KitButtons, MeasuresBySizeAndVariant) {
  struct Case {
    QuarnButtonSize size;
    V variant;
    ButtonMetrics want;
  };
  // The eight numbers are positional, so they must keep the order in which ButtonMetrics takes
  // them. Within one size the variant changes only the last number: ghost lowers it from 18 to 12
  // at regular size and from 12 to 8 at small size.
  const Case cases[] = {
      {QuarnButtonSize::regular, V::primary, {44, 10, 14, 17, 15, 2, 8, 18}},
      {QuarnButtonSize::regular, V::ghost, {44, 10, 14, 17, 15, 2, 8, 12}},
      {QuarnButtonSize::small, V::dangerSoft, {32, 8, 12.5, 14, 12, 2, 6, 12}},
      {QuarnButtonSize::small, V::ghost, {32, 8, 12.5, 14, 12, 2, 6, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buttonMetrics(c.size, c.variant), c.want) << static_cast<int>(c.size) << "/" << static_cast<int>(c.variant);
  }
}

TEST(KitTones, BannerAndCalloutColours) {
  const QuarnTokens& l = kLightTokens;
  // The three values are the tone itself, its soft form and the callout text colour. For these
  // three tones the text has an ink of its own, unlike info and danger further down.
  EXPECT_EQ(toneColors(l, QuarnBannerTone::warn), (ToneColors{l.warn, l.warnSoft, l.warnInk}));
  EXPECT_EQ(toneColors(l, QuarnBannerTone::success), (ToneColors{l.ok, l.okSoft, l.okInk}));
  EXPECT_EQ(toneColors(l, QuarnBannerTone::accent), (ToneColors{l.accent, l.accentSoft, l.accentInk}));
  // Info and danger always write in ink; warn writes in warnInk, which is ink in the dark set.
  for (const QuarnTokens* t : {&kDarkTokens, &kLightTokens}) {
    // Both token sets are checked, because a tone that wrote in its own colour could still look
    // right in a set where that colour happens to equal ink.
    EXPECT_EQ(toneColors(*t, QuarnBannerTone::info).calloutText, t->ink);
    EXPECT_EQ(toneColors(*t, QuarnBannerTone::danger).calloutText, t->ink);
  }
  // The next two lines work as a pair. The dark check alone would also pass if warn were
  // hard-wired to ink; the light set, where warnInk differs, shows that the tone's own ink is
  // used.
  EXPECT_EQ(toneColors(kDarkTokens, QuarnBannerTone::warn).calloutText, kDarkTokens.ink);
  EXPECT_NE(toneColors(kLightTokens, QuarnBannerTone::warn).calloutText, kLightTokens.ink);
  EXPECT_EQ(bannerBorder(l, QuarnBannerTone::danger).hex(), l.danger.withAlpha(70).hex());
}

TEST(KitHeaders, HeaderActionColours) {
  const QuarnTokens& d = kDarkTokens;
  // The flags are filled, then enabled. Without fill, disabling changes only the icon, from
  // inkMuted to inkFaint; the surface and the border stay, so the button keeps its outline.
  EXPECT_EQ(headerActionColors(d, false, true), (HeaderActionColors{d.surfaceAlt, d.inkMuted, d.border}));
  EXPECT_EQ(headerActionColors(d, false, false), (HeaderActionColors{d.surfaceAlt, d.inkFaint, d.border}));
  EXPECT_EQ(headerActionColors(d, true, true), (HeaderActionColors{d.accent, kWhite, std::nullopt}));
  // Disabled filled: a white icon at alpha 150 on accent at alpha 80.
  EXPECT_EQ(headerActionColors(d, true, false),
            (HeaderActionColors{d.accent.withAlpha(80), Color(0x96FFFFFF), std::nullopt}));
}

TEST(KitRows, IconTileAlphaFollowsTheTheme) {
  // The fraction is scaled to 255 and rounded: 0.16 gives 40.8 and so 41, and 0.10 gives 25.5 and
  // so 26. Cutting off the fraction would give 40 and 25 and fail both lines.
  EXPECT_EQ(iconTileFill(kDarkTokens, kDarkTokens.ok).alpha(), 41);   // 0.16
  EXPECT_EQ(iconTileFill(kLightTokens, kLightTokens.ok).alpha(), 26);  // 0.10
  // The mask drops the alpha byte, so this compares red, green and blue alone: the fill is the
  // given colour made thinner, not a blend with the background.
  EXPECT_EQ(iconTileFill(kLightTokens, kLightTokens.ok).argb() & 0xFFFFFF, kLightTokens.ok.argb() & 0xFFFFFF);
}

TEST(KitRows, SegmentFlexFactors) {
  struct Case {
    const char* label;
    bool icon;
    int flex;
  };
  // The rows fit the label's length in UTF-16 units, plus 4 for an icon, with 4 as the least.
  // "All" has 3 and is raised to 4; with an icon it is 3 + 4 = 7, and "Unread" with an icon is 6 +
  // 4 = 10. The last row separates units from code points: the emoji counts 2 and " Map" 4, giving
  // 6 where code points would give 5.
  const Case cases[] = {
      {"All", false, 4},   {"Unread", false, 6}, {"People", false, 6}, {"All", true, 7},
      {"Unread", true, 10}, {"", false, 4},       {"", true, 4},
      {"Größe", false, 5},                 // code points, not bytes
      {"\xF0\x9F\x97\xBA Map", false, 6}, // an emoji outside the BMP counts as two UTF-16 units
  };
  for (const Case& c : cases) EXPECT_EQ(segmentFlex(c.label, c.icon), c.flex) << c.label << (c.icon ? " +icon" : "");
}

TEST(KitMarks, Initials) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Two words give the first character of each, a single word gives its first two, and the result
  // is upper-cased. A character here is a grapheme cluster, so accents, skin tones, joined emoji
  // and flags are not cut apart. The "Base" row with a suffix shows that the suffix is dropped
  // before words are counted: kept, it would give "B6" instead of "BA". The apostrophe in "O'Neil"
  // does not split the word.
  const Case cases[] = {
      {"Ada Lovelace", "AL"},
      {"ada  lovelace byron", "AL"}, // the first two words; runs of spaces are one break
      {"  grace  ", "GR"},           // one word, spaces around it
      {"Q", "Q"},
      {"", "?"},
      {"   \t ", "?"},
      {"\xC3\xA9lan vital", "\xC3\x89V"},                         // é -> É
      {"e\xCC\x81tienne", "E\xCC\x81T"},                          // e + combining acute is one character
      {"\xF0\x9F\xA6\x8A", "\xF0\x9F\xA6\x8A"},                   // a single emoji
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDO"}, // emoji with skin tone
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"}, // ZWJ sequence
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", // two flags: the first two characters
       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
      {"\xE2\x80\x83Zo\xC3\xAB", "ZO"}, // an em space is white space too
      // A namesake's suffix as the store adds it: the map and People agree.
      {"Base \u00b7 6e7f80", "BA"},
      {"Base", "BA"},
      {"Ana Ruiz \u00b7 1a2b3c", "AR"},
      {"Base - Ridge", "BR"}, // punctuation alone is not a word
      {"Base \u2014 Ridge", "BR"},
      {"\u00b7 Base", "BA"},
      {"- \u00b7", "-\u00b7"}, // nothing but punctuation is still shown
      {"O'Neil Ray", "OR"},
  };
  for (const Case& c : cases) EXPECT_EQ(initialsFor(c.name), c.want) << "name: " << c.name;
}

TEST(KitMarks, GraphemeClustersOfMixedText) {
  const auto clusters = graphemeClusters("a\r\nb\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!");
  // Stops the test on a wrong count, because the lines below index into the vector. The five
  // clusters are "a", the line break, "b" with its accent, the flag and "!".
  ASSERT_EQ(clusters.size(), 5u);
  EXPECT_EQ(clusters[1], "\r\n");
  EXPECT_EQ(clusters[2], "b\xCC\x81");
  EXPECT_EQ(clusters[3], "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
  // Hangul jamo compose into one syllable; malformed bytes stand alone.
  EXPECT_EQ(graphemeClusters("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8").size(), 1u);
  // Neither byte can start a UTF-8 sequence. Giving each a cluster of its own keeps the splitter
  // moving forward and loses no input.
  EXPECT_EQ(graphemeClusters("\xFF\xFE").size(), 2u);
}

TEST(KitMarks, AvatarColours) {
  const Color custom(0xFF7C5CE0);
  // A custom colour is used unchanged for the foreground, and only the alpha of its fill depends
  // on the theme. Without a custom colour both values come from the accent tokens.
  EXPECT_EQ(avatarColors(kDarkTokens, custom), (AvatarColors{custom.withAlpha(38), custom}));
  EXPECT_EQ(avatarColors(kLightTokens, custom), (AvatarColors{custom.withAlpha(46), custom}));
  EXPECT_EQ(avatarColors(kLightTokens, std::nullopt), (AvatarColors{kLightTokens.accentSoft, kLightTokens.accent}));
}

TEST(KitMarks, UnreadLabel) {
  // Zero and negative counts give no label at all, which differs from an empty string. 99 is the
  // last count written out; from 100 on the text stays "99+", so its width is bounded.
  const std::pair<std::int64_t, std::optional<std::string>> cases[] = {
      {-3, std::nullopt}, {0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {123456, "99+"}};
  for (const auto& [count, want] : cases) EXPECT_EQ(unreadLabel(count), want) << count;
}

TEST(KitMarks, PresenceColours) {
  const QuarnTokens& t = kLightTokens;
  // Words match by exact case, so "Online" falls through to inkFaint just as an unknown word
  // would. An empty word and a missing one get the same colour, so callers need no check of their
  // own.
  const std::pair<std::optional<std::string_view>, Color> cases[] = {
      {"online", t.ok},   {"idle", t.warn},        {"away", t.warn},           {"quiet", t.warn},
      {"enroute", t.info}, {"available", t.violet}, {"Online", t.inkFaint},     {"offline", t.inkFaint},
      {"off", t.inkFaint}, {"", t.inkFaint},        {std::nullopt, t.inkFaint}};
  for (const auto& [word, want] : cases) {
    EXPECT_EQ(statusDotColor(t, word).hex(), want.hex()) << (word ? *word : "(none)");
  }
}

TEST(KitMarks, VendorBadges) {
  const QuarnTokens& t = kDarkTokens;
  const VendorBadgeLook verified = vendorBadgeLook(t, VendorTier::verified, false, false);
  EXPECT_TRUE(verified.visible);
  EXPECT_TRUE(verified.sealIcon);
  EXPECT_EQ(verified.text, "QUARN · VERIFIED");
  EXPECT_EQ(verified.fill.hex(), t.accent.withAlpha(30).hex());
  EXPECT_EQ(hex(verified.border), t.accent.withAlpha(70).hex());
  EXPECT_EQ(verified.fontSize, 9);

  // This call passes true as its third argument and expects smaller measures than the verified
  // badge above. 1.5 has an exact binary form, so plain equality works on it.
  const VendorBadgeLook quarn = vendorBadgeLook(t, VendorTier::quarn, true, false);
  EXPECT_EQ(quarn.text, "QUARN");
  EXPECT_EQ(quarn.fill, kTransparent);
  EXPECT_EQ(quarn.fontSize, 8);
  EXPECT_EQ(quarn.paddingX, 5);
  EXPECT_EQ(quarn.paddingY, 1.5);
  // The wording is pinned because it carries the difference between the tiers: this one rests on
  // an announced tag, not on a checked certificate.
  EXPECT_EQ(quarn.tooltip, "Announces a Quarn protocol tag — vendor certificate not verified.");

  // An unknown vendor shows no badge unless the last argument asks for it, as the next call does.
  EXPECT_FALSE(vendorBadgeLook(t, VendorTier::unknown, false, false).visible);
  const VendorBadgeLook unknown = vendorBadgeLook(t, VendorTier::unknown, false, true);
  EXPECT_TRUE(unknown.visible);
  EXPECT_EQ(unknown.text, "UNKNOWN NODE");
  EXPECT_EQ(unknown.weight, 500);
  EXPECT_FALSE(unknown.border.has_value());
}

TEST(KitMarks, HeldOnMeshText) {
  EXPECT_EQ(heldOnMeshText("Ada", std::nullopt), "Held safe on the mesh — delivers the moment Ada's back online.");
  // A note given by the caller replaces the whole sentence, and the name is then not used.
  EXPECT_EQ(heldOnMeshText("Ada", std::string("Queued for the group.")), "Queued for the group.");
  EXPECT_EQ(upperCase("Trusted"), "TRUSTED");
  // The sharp s becomes two letters, so upper-casing can lengthen a text and cannot be done one
  // character at a time. The literal is split because "e" is a hex digit and would otherwise be
  // read as part of the escape.
  EXPECT_EQ(upperCase("stra\xC3\x9F" "e"), "STRASSE");
}

} // namespace
} // namespace quarn::test
