#pragma once
// Tile numbering of the basemap archive: zoom levels one after another, and
// inside a level the tiles along a Hilbert curve, so neighbouring tiles lie
// close together in the file.
#include <cstdint>
#include <optional>

namespace quarn::map {

struct TileXY {
  int z = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const TileXY&) const = default;
};

// The deepest zoom whose ids fit in 64 bits with room to spare.
inline constexpr int kMaxTileZoom = 30;

// Nothing when z is outside 0..kMaxTileZoom or x/y outside the level.
std::optional<std::uint64_t> tileId(int z, std::uint32_t x, std::uint32_t y);
std::optional<TileXY> tileFromId(std::uint64_t id);

} // namespace quarn::map
