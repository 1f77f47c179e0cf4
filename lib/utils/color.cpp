#include "lib/utils/color.hpp"

#include <stdexcept>
#include <string>

namespace quarn {

Rgba hexToColor(std::string_view text) {
  std::string digits(text);
  if (auto hash = digits.find('#'); hash != std::string::npos) digits.erase(hash, 1);
  // "FF" in front makes six digits opaque; above eight digits it falls
  // outside the 32 bits that make the colour and changes nothing.
  digits.insert(0, "FF");
  if (digits.size() > 16) throw std::invalid_argument("Colour out of range: " + std::string(text));
  std::uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else throw std::invalid_argument("Not a hexadecimal colour: " + std::string(text));
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return Rgba{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 24)};
}

} // namespace quarn
