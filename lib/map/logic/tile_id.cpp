/*
 * Converts between a tile's zoom, column and row and a single archive id. Both directions walk the
 * curve one bit of x and y at a time. They share rotate for turning the quadrants and levelStart
 * for the offset of a zoom level.
 */
#include "lib/map/logic/tile_id.hpp"

namespace quarn::map {

namespace {

// Ids before level z: 1 + 4 + … + 4^(z-1).
std::uint64_t levelStart(int z) { return ((std::uint64_t{1} << (2 * z)) - 1) / 3; }

void rotate(std::uint64_t n, std::uint64_t& x, std::uint64_t& y, std::uint64_t rx, std::uint64_t ry) {
  if (ry == 0) {
    if (rx == 1) {
      x = n - 1 - x;
      y = n - 1 - y;
    }
    std::swap(x, y);
  }
}

} // namespace

std::optional<std::uint64_t> tileId(int z, std::uint32_t x, std::uint32_t y) {
  if (z < 0 || z > kMaxTileZoom) return std::nullopt;
  const std::uint64_t n = std::uint64_t{1} << z;
  if (x >= n || y >= n) return std::nullopt;
  std::uint64_t tx = x, ty = y, d = 0;
  for (std::uint64_t s = n / 2; s > 0; s /= 2) {
    const std::uint64_t rx = (tx & s) ? 1 : 0;
    const std::uint64_t ry = (ty & s) ? 1 : 0;
    // The quadrants (0,0), (0,1), (1,1), (1,0) count 0, 1, 2, 3, with s * s tiles apiece:
    // tileId(1, 1, 0) adds 3 to the level's start of 1 and returns 4.
    d += s * s * ((3 * rx) ^ ry);
    rotate(n, tx, ty, rx, ry);
  }
  return levelStart(z) + d;
}

std::optional<TileXY> tileFromId(std::uint64_t id) {
  for (int z = 0; z <= kMaxTileZoom; ++z) {
    const std::uint64_t count = std::uint64_t{1} << (2 * z);
    const std::uint64_t start = levelStart(z);
    if (id >= start + count) continue;
    const std::uint64_t n = std::uint64_t{1} << z;
    std::uint64_t t = id - start, x = 0, y = 0;
    for (std::uint64_t s = 1; s < n; s *= 2) {
      const std::uint64_t rx = 1 & (t / 2);
      const std::uint64_t ry = 1 & (t ^ rx);
      rotate(s, x, y, rx, ry);
      x += s * rx;
      y += s * ry;
      t /= 4;
    }
    return TileXY{z, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  }
  return std::nullopt;
}

} // namespace quarn::map
