/*
 * Does the colour arithmetic behind the theme: replacing alpha, blending, measuring contrast and
 * printing. Blends work on the 8-bit channels as stored, while contrast first converts them to
 * linear light.
 */
#include "lib/theme/logic/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quarn {
namespace {
int lerpChannel(int a, int b, double t) {
  // Clamping matters when t lies outside 0..1: from 0 to 200 with t = 1.5 gives 300, which becomes
  // 255.
  const double v = std::round(a + (b - a) * t);
  return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}
} // namespace

Color Color::withOpacity(double opacity) const {
  // std::clamp lets NaN through, and lround has no defined result for it, so it is replaced first.
  if (std::isnan(opacity)) opacity = 1;
  return withAlpha(static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255)));
}

Color Color::lerp(Color a, Color b, double t) {
  if (std::isnan(t)) t = 1;
  const auto ch = [t](int x, int y) { return static_cast<std::uint32_t>(lerpChannel(x, y, t)); };
  return Color(ch(a.alpha(), b.alpha()) << 24 | ch(a.red(), b.red()) << 16 | ch(a.green(), b.green()) << 8 |
               ch(a.blue(), b.blue()));
}

Color over(Color top, Color under) {
  const double a = top.alphaF();
  // White with alpha 128 over black gives 255 * 128/255 = 128 in each channel.
  const auto ch = [a](int t, int u) { return static_cast<std::uint32_t>(std::lround(t * a + u * (1 - a))); };
  return Color(0xFF000000u | ch(top.red(), under.red()) << 16 | ch(top.green(), under.green()) << 8 |
               ch(top.blue(), under.blue()));
}

namespace {
// Undoes the sRGB curve, which has a straight piece near black.
double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(Color c) {
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
} // namespace

double contrastRatio(Color a, Color b) {
  const double la = luminance(a), lb = luminance(b);
  // Dividing the lighter by the darker makes the argument order irrelevant, and 0.05 keeps the
  // divisor above zero for black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string Color::css() const {
  char buf[64];
  // Four decimals keep alpha * 255 within 0.02 of the 8-bit value.
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.4f)", red(), green(), blue(), alphaF());
  return buf;
}

std::string Color::hex() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%08X", argb_);
  return buf;
}

} // namespace quarn
