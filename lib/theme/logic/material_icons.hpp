#pragma once
// Icons are named by their Material Icons glyph names ("cell_tower",
// "done_all"). The font and its name table come from Debian's
// fonts-material-design-icons-iconfont package; the names are read from the
// package's stylesheet, whose rules map each name to its code point.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn {

// name -> code point, from the package's "material-design-icons.css"
// (".material-icons.NAME:before { content: "\eXXX"; }"; names that start
// with a digit carry a leading underscore there, "_10k", and are returned
// without it).
std::unordered_map<std::string, char32_t> parseMaterialIconCodepoints(std::string_view css);

// The static font has no outlined style. Names of that style used by the
// screens map to their base glyphs here; any other "<base>_outlined" falls
// back to "<base>" when the font has it.
std::string_view materialIconAlias(std::string_view name);

// UTF-8 of one code point.
std::string utf8(char32_t cp);

// Whether UTF-8 text holds a private-use code point: an icon font's glyph,
// which means nothing when read out. Invalid UTF-8 counts as none.
bool containsPrivateUse(std::string_view text);

class MaterialIconTable {
public:
  MaterialIconTable() = default;
  explicit MaterialIconTable(std::unordered_map<std::string, char32_t> codepoints)
      : codepoints_(std::move(codepoints)) {}

  // The code point that draws `name`, after the alias rules; nothing when
  // the font has no glyph of that name.
  std::optional<char32_t> lookup(std::string_view name) const;
  bool empty() const { return codepoints_.empty(); }
  std::size_t size() const { return codepoints_.size(); }

private:
  std::unordered_map<std::string, char32_t> codepoints_;
};

} // namespace quarn
