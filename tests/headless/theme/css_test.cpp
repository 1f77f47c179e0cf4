// The stylesheet generated from each token set.
#include <algorithm>
#include <map>
#include <set>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "lib/theme/logic/theme_css.hpp"

namespace quarn {
namespace {

using Rules = std::map<std::string, std::map<std::string, std::string>>;

// selector -> property -> value (later rules with the same selector merge).
Rules parse(const std::string& css) {
  // Walks the sheet one brace pair at a time, so it only understands flat rules; a block nested
  // inside another would be cut at the inner closing brace.
  Rules rules;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = css.find('{', pos);
    if (open == std::string::npos) break;
    const std::size_t close = css.find('}', open);
    std::size_t start = css.rfind('\n', open);
    start = start == std::string::npos ? 0 : start + 1;
    // The selector is the text on the brace's own line, less the one character before the brace.
    // For "entry {" at the start of the text, open is 6 and the length is 5, giving "entry". A
    // selector list split over lines would keep only its last line.
    const std::string selector = css.substr(start, open - start - 1);
    const std::string body = css.substr(open + 1, close - open - 1);
    std::size_t p = 0;
    while (p < body.size()) {
      const std::size_t semi = body.find(';', p);
      // A declaration counts only once its semicolon is found, so a last one written without it is
      // dropped.
      if (semi == std::string::npos) break;
      const std::string decl = body.substr(p, semi - p);
      const std::size_t colon = decl.find(':');
      if (colon != std::string::npos) {
        auto trim = [](std::string s) {
          // For an all-blank string find_first_not_of gives npos and everything is erased; the
          // npos + 1 on the next line then wraps to 0, which is harmless on an empty string.
          s.erase(0, s.find_first_not_of(" \n"));
          s.erase(s.find_last_not_of(" \n") + 1);
          return s;
        };
        // Assignment lets a later declaration of the same property win, while properties set only
        // by an earlier rule of that selector stay.
        rules[selector][trim(decl.substr(0, colon))] = trim(decl.substr(colon + 1));
      }
      p = semi + 1;
    }
    pos = close + 1;
  }
  return rules;
}

// Returns a readable marker instead of throwing, so a failed comparison names the missing rule or
// property. The selector must match the sheet's text exactly, including the order and spacing of a
// comma list.
std::string value(const Rules& rules, const std::string& selector, const std::string& property) {
  auto r = rules.find(selector);
  if (r == rules.end()) return "<no rule " + selector + ">";
  auto d = r->second.find(property);
  return d == r->second.end() ? "<no " + property + ">" : d->second;
}

class ThemeCss : public ::testing::TestWithParam<Brightness> {
protected:
  const QuarnTokens& tk() const { return tokensFor(GetParam()); }
  std::string css() const { return themeCss(tk()); }
};

TEST_P(ThemeCss, EveryColourIsATokenOrAnAllowedLiteral) {
  const std::string text = css();
  // Matches only the form without spaces after the commas. The fourth group, the alpha, is never
  // compared.
  const std::regex rgba(R"(rgba\((\d+),(\d+),(\d+),([0-9.]+)\))");
  std::set<std::uint32_t> allowedRgb;
  // Each slot holds a pointer to a member of the token set. The mask drops the alpha byte, so a
  // token colour stays allowed at whatever opacity a rule gives it.
  for (const auto& s : kTokenSlots) allowedRgb.insert((tk().*s.field).argb() & 0xFFFFFF);
  allowedRgb.insert(kWhite.argb() & 0xFFFFFF);
  allowedRgb.insert(ThemeColors::scrollThumb(tk()).argb() & 0xFFFFFF);
  allowedRgb.insert(ThemeColors::snackBackground(tk()).argb() & 0xFFFFFF);
  int seen = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), rgba); it != std::sregex_iterator(); ++it) {
    // Packs the channels as in argb() without alpha: 35, 39 and 47 become 0x23272F.
    const std::uint32_t rgb = std::stoul((*it)[1]) << 16 | std::stoul((*it)[2]) << 8 | std::stoul((*it)[3]);
    EXPECT_TRUE(allowedRgb.count(rgb)) << "colour not from the token set: " << it->str();
    ++seen;
  }
  // Without a minimum the loop would pass on a sheet where the pattern matched nothing.
  EXPECT_GT(seen, 50);
  // GTK's colour functions multiply or mix; the design only replaces alphas.
  for (const char* fn : {"alpha(", "shade(", "mix(", "lighter(", "darker(", "#"}) {
    EXPECT_EQ(text.find(fn), std::string::npos) << fn;
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));
}

TEST_P(ThemeCss, StockWidgetsFollowTheDesign) {
  const Rules r = parse(css());
  const QuarnTokens& t = tk();
  const bool dark = GetParam() == Brightness::dark;
  EXPECT_EQ(value(r, "*", "font-family"), "IBMPlexSans");
  EXPECT_EQ(value(r, ".monospace, .quarn-mono", "font-family"), "IBMPlexMono");
  EXPECT_EQ(value(r, "window, .background, .quarn-page", "background-color"), t.bg.css());

  const std::string filledDisabled = "button.suggested-action:disabled, button.quarn-filled:disabled";
  EXPECT_EQ(value(r, filledDisabled, "background-color"), t.accentStrong.withAlpha(dark ? 70 : 60).css());
  EXPECT_EQ(value(r, filledDisabled, "color"), kWhite.withAlpha(200).css());
  EXPECT_EQ(value(r, "button.suggested-action, button.quarn-filled", "min-height"), "44px");
  EXPECT_EQ(value(r, "button.suggested-action, button.quarn-filled", "padding"), "0 18px");

  // The light set does not use a token here but a fixed dark colour, which is why the colour test
  // allows snackBackground separately.
  EXPECT_EQ(value(r, ".quarn-snack-bar", "background-color"),
            dark ? t.surfaceAlt.css() : Color(0xFF23272F).css());
  EXPECT_EQ(value(r, ".quarn-tooltip, tooltip.background, tooltip", "background-color"),
            dark ? t.surfaceAlt.css() : Color(0xFF23272F).css());
  EXPECT_EQ(value(r, ".quarn-tooltip, tooltip.background, tooltip", "border-radius"), "8px");
  // The top byte is the alpha: white at 0x20 over the dark set, black at 0x20 over the light one.
  EXPECT_EQ(value(r, "scrollbar slider, scrollbar.overlay-indicator:not(.dragging):not(.hovering) slider",
                  "background-color"),
            Color(dark ? 0x20FFFFFF : 0x20000000).css());
  EXPECT_EQ(value(r, "entry", "border-radius"), "10px");
  EXPECT_EQ(value(r, "entry", "padding"), "10px 14px");
  EXPECT_EQ(value(r, "entry:focus", "border-color"), t.accent.css());
  EXPECT_EQ(value(r, ".quarn-dialog", "border-radius"), "14px");
  EXPECT_EQ(value(r, ".quarn-bottom-sheet", "border-radius"), "16px 16px 0 0");
  EXPECT_EQ(value(r, ".quarn-bottom-sheet.quarn-kit-sheet", "border-radius"), "22px 22px 0 0");
  EXPECT_EQ(value(r, ".quarn-menu, menu, .menu, popover, popover.background", "border"), "1px solid " + t.border.css());
  EXPECT_EQ(value(r, "switch:checked", "background-color"), t.accent.css());
  EXPECT_EQ(value(r, "switch", "background-color"), t.border.css());
  EXPECT_EQ(value(r, ".quarn-icon", "color"), t.inkMuted.css());
  EXPECT_EQ(value(r, ".quarn-icon", "font-size"), "18px");
}

TEST_P(ThemeCss, TokensAreNamedForOtherRules) {
  const std::string text = css();
  for (const auto& s : kTokenSlots) {
    // The space after the name and the closing semicolon make the match exact, so a longer name
    // that begins with this one cannot satisfy it.
    EXPECT_NE(text.find("@define-color quarn_" + std::string(s.name) + " " + (tk().*s.field).css() + ";"),
              std::string::npos)
        << s.name;
  }
}

// The returned string becomes part of the test name, where GoogleTest accepts only unique
// alphanumeric names.
INSTANTIATE_TEST_SUITE_P(BothSets, ThemeCss, ::testing::Values(Brightness::dark, Brightness::light),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

TEST(ThemeCssParts, AddedPartsFollowTheTokens) {
  // The part is a function of the tokens, so one registration has to give each sheet below its own
  // danger colour.
  addThemeCssPart([](const QuarnTokens& t) { return ".test-part { color: " + t.danger.css() + "; }\n"; });
  EXPECT_NE(themeCss(kDarkTokens).find(".test-part { color: " + kDarkTokens.danger.css()), std::string::npos);
  EXPECT_NE(themeCss(kLightTokens).find(".test-part { color: " + kLightTokens.danger.css()), std::string::npos);
}

} // namespace
} // namespace quarn
