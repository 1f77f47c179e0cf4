#pragma once
// Colours as plain channel values, so the core library needs no toolkit.
#include <cstdint>
#include <string_view>

namespace quarn {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;

  // Channels as 0..1 fractions, as toolkits take them.
  double redF() const { return red / 255.0; }
  double greenF() const { return green / 255.0; }
  double blueF() const { return blue / 255.0; }
  double alphaF() const { return alpha / 255.0; }

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// "#RRGGBB" gives an opaque colour; "#AARRGGBB" keeps its own alpha. The
// first "#" is dropped wherever it stands. Throws std::invalid_argument when
// what remains is not hexadecimal (or does not fit in 64 bits).
Rgba hexToColor(std::string_view text);

} // namespace quarn
