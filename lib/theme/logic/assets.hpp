#pragma once
// Where the application's bundled files are: the "assets" folder staged
// beside the executable (stage/assets, with the libraries in stage/lib).
#include <optional>
#include <string>

namespace quarn::assets {

// The assets folder: the override when one is set, else "assets" beside the
// binary holding this code (or beside its "lib" folder), else beside the
// executable. Nothing when none of them exists.
std::optional<std::string> dir();

// Tests and the engine layer point it elsewhere; an empty text restores the
// search.
void setDirOverride(const std::string& dir);

// A file below the assets folder; nothing when the folder is unknown.
std::optional<std::string> file(const std::string& relative);

// The Material Icons font and the stylesheet that names its glyphs, both
// from Debian's fonts-material-design-icons-iconfont.
struct MaterialIconsFiles {
  std::string font;
  std::string names;
};
MaterialIconsFiles materialIconsFiles();
void setMaterialIconsFilesOverride(const MaterialIconsFiles& files);

} // namespace quarn::assets
