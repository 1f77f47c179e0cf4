// The theme on a real display: stylesheets, fonts, icons, live switching.
#include <pango/pangofc-font.h>

#include <cmath>
#include <vector>

#include "lib/theme/fonts.hpp"
#include "lib/theme/icons.hpp"
#include "lib/theme/logic/theme_css.hpp"
#include "lib/theme/text_styling.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// Reads back from GTK and Pango what the theme really produced, so a label counts as styled only
// when its laid-out text uses the right font. The font and icon tests style a label, then runsOf
// walks its Pango layout and reports each run's family, weight, font file and glyph state. The
// stylesheet tests parse the generated CSS and watch for parse errors. The switching tests drive
// the shared ThemeHost and compare a page's computed background or the host's tokens with the
// light and dark sets. The fixture puts that shared host back to light before each test, so a test
// may end in dark.
struct RunFont {
  std::string family;
  int weight = 0;
  std::string file;
  int glyphs = 0;
  bool unknownGlyph = false;
};

// What Pango really drew the label with (its runs' fonts and glyphs).
std::vector<RunFont> runsOf(Gtk::Label& label) {
  // The strings are copied into each RunFont, since the font description is freed inside the loop
  // and the file name belongs to Fontconfig's pattern.
  std::vector<RunFont> out;
  PangoLayout* layout = label.get_layout()->gobj();
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    // Pango gives a null run at the end of each line. In a do-while, continue still evaluates the
    // condition, so the iterator moves on and the loop cannot hang here.
    if (!run) continue;
    RunFont r;
    PangoFont* font = run->item->analysis.font;
    PangoFontDescription* desc = pango_font_describe(font);
    r.family = pango_font_description_get_family(desc);
    r.weight = pango_font_description_get_weight(desc);
    pango_font_description_free(desc);
    // Only a Fontconfig-backed font has a file to report. Otherwise file stays empty and a later
    // endsWith check on it fails.
    if (PANGO_IS_FC_FONT(font)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_FILE, 0, &file) == FcResultMatch) {
        r.file = reinterpret_cast<const char*>(file);
      }
    }
    r.glyphs = run->glyphs->num_glyphs;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      // Pango sets this flag on a glyph when no font covers the character, which would be drawn as
      // a hex box.
      if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) r.unknownGlyph = true;
    }
    out.push_back(r);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return out;
}

// The size test must come first: with a tail longer than s, the unsigned subtraction would wrap
// round.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class ThemeDisplay : public ThemeGuiTest {};

TEST_F(ThemeDisplay, BothStylesheetsLoadWithoutParseErrors) {
  // Each set gets a provider of its own, so errors are counted per set and are not mixed with
  // those of the host's provider.
  for (const QuarnTokens* set : {&kDarkTokens, &kLightTokens}) {
    auto provider = Gtk::CssProvider::create();
    std::vector<std::string> errors;
    provider->signal_parsing_error().connect(
        [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
          errors.push_back("line " + std::to_string(section->get_start_line() + 1) + ": " + std::string(e.what()));
        });
    provider->load_from_data(themeCss(*set));
    // The streamed text is evaluated only when the check fails, so front() is reached only with at
    // least one error in the vector.
    EXPECT_TRUE(errors.empty()) << (set->isDark() ? "dark: " : "light: ") << errors.front();
  }
  // Two switches make the host itself load both sets; its own error count must stay at zero as
  // well.
  ThemeHost::instance()->setMode(Brightness::dark);
  ThemeHost::instance()->setMode(Brightness::light);
  EXPECT_EQ(ThemeHost::instance()->parseErrors(), 0);
}

TEST_F(ThemeDisplay, PlexNamesResolveToTheBundledTrueTypeFiles) {
  ASSERT_TRUE(registerAppFonts().ok()) << "missing: " << registerAppFonts().missing.front();
  struct Case {
    bool mono;
    int weight;
    const char* family;
    const char* file;
  };
  const Case cases[] = {
      {false, 400, "IBM Plex Sans", "IBMPlexSans-Regular.ttf"}, {false, 500, "IBM Plex Sans", "IBMPlexSans-Medium.ttf"},
      {false, 600, "IBM Plex Sans", "IBMPlexSans-SemiBold.ttf"}, {false, 700, "IBM Plex Sans", "IBMPlexSans-Bold.ttf"},
      {true, 400, "IBM Plex Mono", "IBMPlexMono-Regular.ttf"},  {true, 500, "IBM Plex Mono", "IBMPlexMono-Medium.ttf"},
      {true, 600, "IBM Plex Mono", "IBMPlexMono-SemiBold.ttf"}, {true, 700, "IBM Plex Mono", "IBMPlexMono-Bold.ttf"},
  };
  for (const auto& c : cases) {
    const TypeParams p{.fontSize = 14, .fontWeight = c.weight};
    Gtk::Label label("Quarn 0123");
    applyTextStyle(label, c.mono ? QuarnType::mono(p) : QuarnType::sans(p));
    const auto runs = runsOf(label);
    // A single run means one font served letters, space and digits alike. A fallback font for part
    // of the text would split it into more runs.
    ASSERT_EQ(runs.size(), 1u) << c.file;
    EXPECT_EQ(runs[0].family, c.family);
    EXPECT_EQ(runs[0].weight, c.weight);
    EXPECT_TRUE(endsWith(runs[0].file, std::string("/assets/fonts/") + c.file)) << runs[0].file;
    EXPECT_FALSE(runs[0].unknownGlyph);
  }
}

TEST_F(ThemeDisplay, IconNamesShapeToOneGlyphOfTheIconFont) {
  for (const char* name : {"cell_tower", "done_all", "edit", "edit_outlined", "person_off_outlined"}) {
    QuarnIcon icon(name, 24);
    const auto runs = runsOf(icon);
    ASSERT_EQ(runs.size(), 1u) << name;
    // An icon name is drawn as one glyph. If the name were laid out as plain text, "edit" would
    // give four.
    EXPECT_EQ(runs[0].glyphs, 1) << name;
    EXPECT_FALSE(runs[0].unknownGlyph) << name;
    EXPECT_EQ(runs[0].family, "Material Icons") << name;
    EXPECT_TRUE(endsWith(runs[0].file, "MaterialIcons-Regular.ttf")) << runs[0].file;
  }
  EXPECT_EQ(QuarnIcon("edit_outlined").get_text(), QuarnIcon("edit").get_text());
  // The capture must exist before the icon is built, because the message is logged during
  // construction.
  ConsoleCapture log;
  QuarnIcon missing("no_such_glyph_here");
  EXPECT_EQ(missing.get_text(), "");
  EXPECT_TRUE(log.contains("no icon named no_such_glyph_here"));
}

TEST_F(ThemeDisplay, ThemeSwitchesLiveWithTheMode) {
  makeNavigator();
  showWindow();
  auto background = [&]() {
    auto ctx = page_->get_style_context();
    GdkRGBA* raw = nullptr;
    gtk_style_context_get(ctx->gobj(), GTK_STATE_FLAG_NORMAL, "background-color", &raw, nullptr);
    // Packs the colour as 0xAARRGGBB. GTK's channels run from 0 to 1, so red 1.0 becomes 255 and
    // lands as 0x00FF0000; rounding keeps a channel from dropping by one. Alpha is forced to
    // opaque, so this comparison says nothing about transparency.
    const Color out(0xFF000000u | static_cast<std::uint32_t>(std::lround(raw->red * 255)) << 16 |
                    static_cast<std::uint32_t>(std::lround(raw->green * 255)) << 8 |
                    static_cast<std::uint32_t>(std::lround(raw->blue * 255)));
    // gtk_style_context_get hands out a newly allocated colour that the caller must free.
    gdk_rgba_free(raw);
    return out;
  };
  EXPECT_EQ(background(), kLightTokens.bg);
  EXPECT_EQ(t(*page_), kLightTokens);

  ValueNotifier<Brightness> storeMode(Brightness::light);
  Subscription follow = ThemeHost::instance()->follow(storeMode, [&] { return storeMode.value(); }, 0);
  storeMode.set(Brightness::dark);
  pump(20);
  EXPECT_EQ(background(), kDarkTokens.bg);
  EXPECT_EQ(t(*page_), kDarkTokens);
  EXPECT_TRUE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
  storeMode.set(Brightness::light);
  pump(20);
  EXPECT_EQ(background(), kLightTokens.bg);
  EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
}

TEST_F(ThemeDisplay, AnimatedSwitchPassesThroughMixedSets) {
  ThemeHost& host = *ThemeHost::instance();
  std::vector<QuarnTokens> seen;
  // Takes a copy of the tokens at every change, so the whole course of the animation can be
  // examined afterwards.
  Subscription sub = host.changed().addListener([&] { seen.push_back(host.tokens()); });
  host.setMode(Brightness::dark, 200);
  // The mode names the target at once, while the tokens are still on their way there.
  EXPECT_EQ(host.mode(), Brightness::dark);
  ASSERT_TRUE(runUntil([&] { return host.tokens() == kDarkTokens; }, 3000));
  ASSERT_GE(seen.size(), 3u);
  int mixed = 0, flips = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != kDarkTokens && seen[i] != kLightTokens) ++mixed;
    // Colours may blend, but brightness has no middle value: it must change over once and not
    // flicker back.
    if (i > 0 && seen[i].brightness != seen[i - 1].brightness) ++flips;
  }
  EXPECT_GT(mixed, 0);
  EXPECT_EQ(flips, 1);
  EXPECT_EQ(host.parseErrors(), 0);
}

} // namespace
} // namespace quarn::test
