#pragma once
// Standard base64 (RFC 4648 alphabet, "=" fill) written out by hand: GLib's
// decoder skips characters it does not know, which would let a damaged text
// pass as valid.
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The value of one alphabet character, or -1.
int base64Value(char c);

std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet, the "=" fill only at the end and only as much
// as the length needs, and the total a multiple of four. With `fillMissing`
// a text whose fill was left off (length 2 or 3 mod 4) is completed first.
// Nothing for anything else.
std::optional<std::string> base64Decode(std::string_view text, bool fillMissing = false);

} // namespace quarn
