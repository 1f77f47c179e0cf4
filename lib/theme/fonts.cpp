/*
 * Adds the font files to fontconfig's current configuration, loads the alias rules, then tells
 * Pango to look again. A file that fails is recorded and the rest are still tried, so one missing
 * font does not cost the others. The work runs on the first call, and its outcome is kept for
 * later ones.
 */
#include "lib/theme/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <glib.h>

#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

constexpr const char* kFontFiles[] = {
    "IBMPlexSans-Regular.ttf", "IBMPlexSans-Medium.ttf", "IBMPlexSans-SemiBold.ttf", "IBMPlexSans-Bold.ttf",
    "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf", "IBMPlexMono-Bold.ttf",
};

// The names the styles use are the families' names without spaces; the
// rule replaces them with the real family names before matching.
constexpr const char* kAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family"><string>IBMPlexSans</string></test>
    <edit name="family" mode="assign" binding="strong"><string>IBM Plex Sans</string></edit>
  </match>
  <match target="pattern">
    <test name="family"><string>IBMPlexMono</string></test>
    <edit name="family" mode="assign" binding="strong"><string>IBM Plex Mono</string></edit>
  </match>
</fontconfig>
)";

// Puts the path in exactly one of the two lists. The file test runs first, so a missing path or a
// directory never reaches fontconfig.
bool addFile(FcConfig* config, const std::string& path, FontRegistration& out) {
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) ||
      !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    out.missing.push_back(path);
    consoleLog("font not available: " + path);
    return false;
  }
  out.registered.push_back(path);
  return true;
}

FontRegistration doRegister() {
  FontRegistration out;
  FcInit();
  FcConfig* config = FcConfigGetCurrent();
  const auto fonts = assets::dir();
  for (const char* name : kFontFiles) {
    // Without an assets folder the placeholder path fails the file test, so each bundled font is
    // logged and listed as missing.
    addFile(config, fonts ? *fonts + "/fonts/" + name : std::string("<no assets folder>/fonts/") + name, out);
  }
  addFile(config, assets::materialIconsFiles().font, out);
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kAliases), FcTrue)) {
    consoleLog("font aliases could not be loaded");
    // Makes ok() false even if every file loaded, because the style names depend on these rules.
    out.missing.push_back("<aliases>");
  }
  // Pango caches what fontconfig offered when it first looked.
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return out;
}

} // namespace

const FontRegistration& registerAppFonts() {
  // Initialised once, even with concurrent first callers; a failed registration is not retried.
  static const FontRegistration once = doRegister();
  return once;
}

} // namespace quarn
