#pragma once
// Text styles: every setting optional, so a style inherits what it does not
// set from the style around it. `QuarnType` makes styles in the two families
// of the application; lib/theme/text_styling.hpp applies them to GTK labels
// through Pango attributes (GTK 3 CSS cannot set a line height).
#include <optional>
#include <string_view>

#include "lib/theme/logic/color.hpp"

namespace quarn {

enum class TextDecoration { none, underline, lineThrough };
enum class FontStyle { normal, italic };
// clip: cut at the edge; ellipsis: "…" at the end; visible/fade are drawn as clip.
enum class TextOverflow { clip, ellipsis, fade, visible };

inline constexpr std::string_view kSansFamily = "IBMPlexSans";
inline constexpr std::string_view kMonoFamily = "IBMPlexMono";
inline constexpr std::string_view kIconFamily = "Material Icons";

struct TextStyle {
  std::optional<std::string_view> fontFamily{}; // one of the constants above
  std::optional<Color> color{};
  std::optional<TextDecoration> decoration{};
  std::optional<double> fontSize{}; // logical pixels
  std::optional<FontStyle> fontStyle{};
  std::optional<int> fontWeight{}; // 100..900
  std::optional<double> height{};  // line height as a multiple of the font size
  std::optional<double> letterSpacing{}; // logical pixels
  std::optional<TextOverflow> overflow{};

  // This style with every setting that `over` makes taking its place.
  TextStyle merge(const TextStyle& over) const;
  // The number of settings made (a style made of nothing but the family has 1).
  int settingCount() const;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// What `QuarnType.sans`/`mono` take; none of these has a default of its own.
struct TypeParams {
  std::optional<Color> color{};
  std::optional<TextDecoration> decoration{};
  std::optional<double> fontSize{};
  std::optional<FontStyle> fontStyle{};
  std::optional<int> fontWeight{};
  std::optional<double> height{};
  std::optional<double> letterSpacing{};
  std::optional<TextOverflow> overflow{};
};

struct QuarnType {
  // QuarnType::sans({.color = tk.ink, .fontSize = 14, .fontWeight = 600})
  static TextStyle sans(const TypeParams& p = {});
  static TextStyle mono(const TypeParams& p = {});
};

} // namespace quarn
