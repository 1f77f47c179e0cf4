#pragma once
// Destination hashes are hex that back ends write in either case: maps keyed
// by them fold ASCII capitals while hashing and comparing, so a lookup by a
// row's own text makes no key.
#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quarn {

inline char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const {
    std::size_t h = 1469598103934665603ull;
    for (const char c : s) h = (h ^ static_cast<unsigned char>(foldAscii(c))) * 1099511628211ull;
    return h;
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldAscii(x) == foldAscii(y); });
  }
};

} // namespace quarn
