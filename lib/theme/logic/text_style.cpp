/*
 * Builds text styles from parameters and layers one over another. An unset optional means
 * "inherit" throughout, so make copies unset values as they are and merge passes over them. A new
 * setting has to be added to make, merge and settingCount alike.
 */
#include "lib/theme/logic/text_style.hpp"

namespace quarn {
namespace {
// An unset source leaves the target alone, so merging can replace a setting but cannot clear one.
template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

TextStyle make(std::string_view family, const TypeParams& p) {
  TextStyle s;
  // Stores a view, not a copy, so the family text must outlive the style; the constants passed
  // below do.
  s.fontFamily = family;
  s.color = p.color;
  s.decoration = p.decoration;
  s.fontSize = p.fontSize;
  s.fontStyle = p.fontStyle;
  s.fontWeight = p.fontWeight;
  s.height = p.height;
  s.letterSpacing = p.letterSpacing;
  s.overflow = p.overflow;
  return s;
}
} // namespace

TextStyle TextStyle::merge(const TextStyle& over) const {
  TextStyle out = *this;
  take(out.fontFamily, over.fontFamily);
  take(out.color, over.color);
  take(out.decoration, over.decoration);
  take(out.fontSize, over.fontSize);
  take(out.fontStyle, over.fontStyle);
  take(out.fontWeight, over.fontWeight);
  take(out.height, over.height);
  take(out.letterSpacing, over.letterSpacing);
  take(out.overflow, over.overflow);
  return out;
}

int TextStyle::settingCount() const {
  return int(fontFamily.has_value()) + int(color.has_value()) + int(decoration.has_value()) +
         int(fontSize.has_value()) + int(fontStyle.has_value()) + int(fontWeight.has_value()) +
         int(height.has_value()) + int(letterSpacing.has_value()) + int(overflow.has_value());
}

TextStyle QuarnType::sans(const TypeParams& p) { return make(kSansFamily, p); }
TextStyle QuarnType::mono(const TypeParams& p) { return make(kMonoFamily, p); }

} // namespace quarn
