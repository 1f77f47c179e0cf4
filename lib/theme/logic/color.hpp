#pragma once
// A colour as one 0xAARRGGBB word, the way the design tokens are written.
// Display-free: the CSS generator, the tests and the drawing code share it.
#include <cstdint>
#include <string>

namespace quarn {

class Color {
public:
  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t argb) : argb_(argb) {}

  constexpr std::uint32_t argb() const { return argb_; }
  constexpr int alpha() const { return static_cast<int>(argb_ >> 24 & 0xFF); }
  constexpr int red() const { return static_cast<int>(argb_ >> 16 & 0xFF); }
  constexpr int green() const { return static_cast<int>(argb_ >> 8 & 0xFF); }
  constexpr int blue() const { return static_cast<int>(argb_ & 0xFF); }

  // Channels as 0..1 fractions, as cairo and GDK take them.
  constexpr double alphaF() const { return alpha() / 255.0; }
  constexpr double redF() const { return red() / 255.0; }
  constexpr double greenF() const { return green() / 255.0; }
  constexpr double blueF() const { return blue() / 255.0; }

  // The alpha channel replaced by a value out of 255 (clamped). The design
  // speaks of "alpha 70": that replaces, it does not multiply.
  constexpr Color withAlpha(int a) const {
    const std::uint32_t v = static_cast<std::uint32_t>(a < 0 ? 0 : a > 255 ? 255 : a);
    return Color((argb_ & 0x00FFFFFFu) | v << 24);
  }
  // The alpha channel replaced by a fraction (0.16 means 41 of 255).
  Color withOpacity(double opacity) const;

  // Each channel, alpha included, moved linearly and clamped. A `t` that is
  // not a number counts as 1.
  static Color lerp(Color a, Color b, double t);

  // "rgba(r,g,b,a)" with the alpha as a fraction precise enough to give the
  // same 8-bit value back.
  std::string css() const;
  // "#AARRGGBB", for logs and test messages.
  std::string hex() const;

  friend constexpr bool operator==(Color, Color) = default;

private:
  std::uint32_t argb_ = 0;
};

// What shows where `top` is painted over the opaque `under`.
Color over(Color top, Color under);
// The contrast ratio of two opaque colours by their relative luminance,
// from 1 (the same) to 21 (black on white).
double contrastRatio(Color a, Color b);

inline constexpr Color kWhite{0xFFFFFFFFu};
inline constexpr Color kTransparent{0x00000000u};

} // namespace quarn
