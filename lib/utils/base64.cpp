/*
 * Converts between bytes and base64 text by regrouping bits: three bytes become four characters of
 * six bits each. Encoding works on whole groups and then pads the remainder. Decoding settles
 * length and fill first, then looks up each character with base64Value and stops at the first
 * unknown one.
 */
#include "lib/utils/base64.hpp"

#include <cstdint>

namespace quarn {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise
    // sign-extend over its neighbours.
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One left-over byte 0x4D gives v = 0x4D0000, indexes 19 and 16, and so "TQ==".
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text, bool fillMissing) {
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t data = text.size() - pad;
  if (pad > 2) return std::nullopt;
  // Once any fill is present it must be complete: "TQ=" fails even with fillMissing, while "TQ"
  // passes with it.
  if (pad > 0) {
    if (text.size() % 4 != 0) return std::nullopt;
  } else if (data % 4 != 0 && !fillMissing) {
    return std::nullopt;
  }
  // The last quantum carries two or three characters: one alone holds no byte.
  if (data % 4 == 1) return std::nullopt;
  if (pad > 0 && (data % 4) + pad != 4) return std::nullopt;

  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    // For "TQ==", 19 then 16 make acc 0x4D0 with 12 bits; the top eight give 0x4D and the last
    // four are never written.
    acc = ((acc << 6) | std::uint32_t(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

} // namespace quarn
