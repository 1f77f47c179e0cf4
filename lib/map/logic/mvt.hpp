#pragma once
// Vector tiles (version 2 of the protobuf vector-tile encoding): layers of
// features whose geometry is in tile units (0..extent, a little beyond for
// the buffer). Decoding refuses what does not parse instead of guessing, and
// never allocates more than the input can describe.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::map {

class MvtError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class MvtGeomType : std::uint8_t { unknown = 0, point = 1, line = 2, polygon = 3 };

struct MvtPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MvtPoint&) const = default;
};

using MvtValue = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

struct MvtFeature {
  std::uint64_t id = 0;
  MvtGeomType type = MvtGeomType::unknown;
  // Points: one part per point group; lines: one part per line; polygons:
  // one part per ring, exterior rings clockwise in tile coordinates (y down)
  // and holes the other way, so a non-zero fill draws the holes.
  std::vector<std::vector<MvtPoint>> parts;
  std::vector<std::pair<std::string, MvtValue>> properties;

  const MvtValue* property(std::string_view key) const;
};

struct MvtLayer {
  std::string name;
  std::uint32_t extent = 4096;
  std::vector<MvtFeature> features;
};

std::vector<MvtLayer> decodeMvt(std::string_view bytes);
std::string encodeMvt(const std::vector<MvtLayer>& layers);

// A value as text: strings as they are, numbers in the C locale.
std::string mvtValueText(const MvtValue& value);

} // namespace quarn::map
