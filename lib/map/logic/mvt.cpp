/*
 * Translates between the bytes of a vector tile and MvtLayer values, both ways. decodeMvt first
 * gathers a layer's keys, values and raw features, then resolves the tag indexes and lets
 * decodeGeometry turn command integers into points; encodeMvt builds the key and value tables
 * while writing features and appends them afterwards. Both sides share one cursor rule:
 * coordinates are zigzag differences from the previous point, starting at (0, 0) for each feature
 * and running on across its parts.
 */
#include "lib/map/logic/mvt.hpp"

#include <map>

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "lib/utils/json.hpp"

namespace quarn::map {

namespace {

// The low three bits of a command integer hold one of these, the bits above a repeat count: 9 is
// one move, 18 is two lines.
constexpr std::uint32_t kMoveTo = 1, kLineTo = 2, kClosePath = 7;

// The term ~(v & 1) + 1 is 0 for even numbers and all ones for odd ones, so 6 gives 3 and 5 gives
// -3.
std::int32_t unzigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }
std::uint32_t zigzag(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

MvtValue readValue(protozero::pbf_reader msg) {
  MvtValue v;
  while (msg.next()) {
    switch (msg.tag()) {
    case 1: v = std::string(msg.get_view()); break;
    case 2: v = static_cast<double>(msg.get_float()); break;
    case 3: v = msg.get_double(); break;
    case 4: v = msg.get_int64(); break;
    case 5: v = static_cast<std::int64_t>(msg.get_uint64()); break;
    case 6: v = msg.get_sint64(); break;
    case 7: v = msg.get_bool(); break;
    default: msg.skip();
    }
  }
  return v;
}

// For a polygon, the integers 9 4 6 18 10 0 0 8 15 read as: move to (2, 3), lines to (7, 3) and
// (7, 7), then close by repeating (2, 3).
std::vector<std::vector<MvtPoint>> decodeGeometry(const std::vector<std::uint32_t>& ints, MvtGeomType type) {
  std::vector<std::vector<MvtPoint>> parts;
  std::int64_t x = 0, y = 0;
  std::size_t i = 0;
  auto coordinate = [&](std::size_t at) {
    // The sums are 64-bit so that a step past the 32-bit range is seen before the cast.
    x += unzigzag(ints[at]);
    y += unzigzag(ints[at + 1]);
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) throw MvtError("coordinate out of range");
    return MvtPoint{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  };
  while (i < ints.size()) {
    const std::uint32_t command = ints[i] & 0x7;
    const std::uint32_t count = ints[i] >> 3;
    ++i;
    if (command == kClosePath) {
      if (parts.empty() || parts.back().empty()) throw MvtError("close without a path");
      // Closing leaves the cursor at the last point drawn, so the next part's first step counts
      // from there and not from the ring's start.
      if (type == MvtGeomType::polygon) parts.back().push_back(parts.back().front());
      continue;
    }
    if (command != kMoveTo && command != kLineTo) throw MvtError("unknown geometry command");
    // Dividing what is left avoids multiplying a count taken from the tile, and the check must
    // come before coordinate reads its two integers.
    if (count > (ints.size() - i) / 2) throw MvtError("geometry ends early");
    for (std::uint32_t k = 0; k < count; ++k, i += 2) {
      const MvtPoint p = coordinate(i);
      // Each move opens a new line or ring, but all of a point feature's positions gather in one
      // part.
      if (command == kMoveTo && (type != MvtGeomType::point || parts.empty())) parts.emplace_back();
      if (parts.empty()) throw MvtError("line before a move");
      parts.back().push_back(p);
    }
  }
  return parts;
}

} // namespace

const MvtValue* MvtFeature::property(std::string_view key) const {
  for (const auto& [k, v] : properties) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Style filters and encodeMvt's value table both rest on this text, which no longer tells the
// value's kind.
std::string mvtValueText(const MvtValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* d = std::get_if<double>(&value)) return Json(*d).dump();
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  return {};
}

std::vector<MvtLayer> decodeMvt(std::string_view bytes) {
  std::vector<MvtLayer> layers;
  try {
    protozero::pbf_reader tile(bytes.data(), bytes.size());
    while (tile.next(3)) {
      protozero::pbf_reader layerMsg = tile.get_message();
      MvtLayer layer;
      std::vector<std::string> keys;
      std::vector<MvtValue> values;
      // Features wait in this raw form because the keys and values their tags point to may come
      // later in the layer.
      struct Raw {
        std::uint64_t id = 0;
        MvtGeomType type = MvtGeomType::unknown;
        std::vector<std::uint32_t> tags;
        std::vector<std::uint32_t> geometry;
      };
      std::vector<Raw> raws;
      while (layerMsg.next()) {
        switch (layerMsg.tag()) {
        case 1: layer.name = std::string(layerMsg.get_view()); break;
        case 2: {
          protozero::pbf_reader f = layerMsg.get_message();
          Raw raw;
          while (f.next()) {
            switch (f.tag()) {
            case 1: raw.id = f.get_uint64(); break;
            case 2: {
              auto range = f.get_packed_uint32();
              raw.tags.assign(range.begin(), range.end());
              break;
            }
            case 3: {
              const auto t = f.get_enum();
              raw.type = (t >= 0 && t <= 3) ? static_cast<MvtGeomType>(t) : MvtGeomType::unknown;
              break;
            }
            case 4: {
              auto range = f.get_packed_uint32();
              raw.geometry.assign(range.begin(), range.end());
              break;
            }
            default: f.skip();
            }
          }
          raws.push_back(std::move(raw));
          break;
        }
        case 3: keys.emplace_back(layerMsg.get_view()); break;
        case 4: values.push_back(readValue(layerMsg.get_message())); break;
        case 5: layer.extent = layerMsg.get_uint32(); break;
        default: layerMsg.skip();
        }
      }
      if (layer.extent == 0) throw MvtError("layer extent is zero");
      for (auto& raw : raws) {
        MvtFeature f;
        f.id = raw.id;
        f.type = raw.type;
        if (raw.tags.size() % 2 != 0) throw MvtError("feature tags come in pairs");
        for (std::size_t i = 0; i < raw.tags.size(); i += 2) {
          // The even count checked above makes i + 1 a valid index; here both numbers are held
          // against their tables before the lookup.
          if (raw.tags[i] >= keys.size() || raw.tags[i + 1] >= values.size()) throw MvtError("feature tag out of range");
          f.properties.emplace_back(keys[raw.tags[i]], values[raw.tags[i + 1]]);
        }
        f.parts = decodeGeometry(raw.geometry, f.type);
        layer.features.push_back(std::move(f));
      }
      layers.push_back(std::move(layer));
    }
  } catch (const protozero::exception& e) {
    throw MvtError(std::string("tile does not parse: ") + e.what());
  }
  return layers;
}

std::string encodeMvt(const std::vector<MvtLayer>& layers) {
  std::string out;
  protozero::pbf_writer tile(out);
  for (const auto& layer : layers) {
    if (layer.features.empty()) continue;
    protozero::pbf_writer l(tile, 3);
    l.add_uint32(15, 2);
    l.add_string(1, layer.name);
    std::vector<std::string> keys;
    std::map<std::string, std::uint32_t> keyIndex;
    std::vector<MvtValue> values;
    // The kind is part of the key so that equal texts, as of the string 5 and the integer 5, keep
    // separate entries.
    std::map<std::pair<std::size_t, std::string>, std::uint32_t> valueIndex; // (kind, text) → index
    for (const auto& f : layer.features) {
      std::vector<std::uint32_t> tags;
      for (const auto& [k, v] : f.properties) {
        // The index offered is the table's size before the push, thus the place a new key then
        // takes; a known key keeps its first index.
        auto [kit, kfresh] = keyIndex.try_emplace(k, static_cast<std::uint32_t>(keys.size()));
        if (kfresh) keys.push_back(k);
        auto [vit, vfresh] =
            valueIndex.try_emplace({v.index(), mvtValueText(v)}, static_cast<std::uint32_t>(values.size()));
        if (vfresh) values.push_back(v);
        tags.push_back(kit->second);
        tags.push_back(vit->second);
      }
      std::vector<std::uint32_t> geometry;
      std::int32_t cx = 0, cy = 0;
      auto put = [&](const MvtPoint& p) {
        geometry.push_back(zigzag(p.x - cx));
        geometry.push_back(zigzag(p.y - cy));
        cx = p.x;
        cy = p.y;
      };
      if (f.type == MvtGeomType::point) {
        std::size_t count = 0;
        for (const auto& part : f.parts) count += part.size();
        if (count == 0) continue;
        geometry.push_back(kMoveTo | static_cast<std::uint32_t>(count << 3));
        for (const auto& part : f.parts) {
          for (const auto& p : part) put(p);
        }
      } else {
        for (const auto& part : f.parts) {
          // A polygon ring is written without its closing point, then closed.
          const bool ring = f.type == MvtGeomType::polygon;
          std::size_t n = part.size();
          if (ring && n > 1 && part.front() == part.back()) --n;
          // Skipping before put leaves the cursor where it was, so the next part's differences
          // stay right. A closed square has five points, of which four are written: 9 and a point,
          // 26 and three points, then 15.
          if (n < (ring ? 3u : 2u)) continue;
          geometry.push_back(kMoveTo | (1u << 3));
          put(part[0]);
          geometry.push_back(kLineTo | static_cast<std::uint32_t>((n - 1) << 3));
          for (std::size_t i = 1; i < n; ++i) put(part[i]);
          if (ring) geometry.push_back(kClosePath | (1u << 3));
        }
      }
      if (geometry.empty()) continue;
      // A nested writer fills in its length when it goes out of scope; fw ends with each pass,
      // which closes the feature before anything else is written to l.
      protozero::pbf_writer fw(l, 2);
      // An id of 0 is left out, and decoding gives 0 when the field is absent.
      if (f.id != 0) fw.add_uint64(1, f.id);
      fw.add_packed_uint32(2, tags.begin(), tags.end());
      fw.add_enum(3, static_cast<std::int32_t>(f.type));
      fw.add_packed_uint32(4, geometry.begin(), geometry.end());
    }
    for (const auto& k : keys) l.add_string(3, k);
    for (const auto& v : values) {
      // A value of no listed kind still gets its empty message, since the tags count positions in
      // this table.
      protozero::pbf_writer vw(l, 4);
      if (const auto* s = std::get_if<std::string>(&v)) vw.add_string(1, *s);
      else if (const auto* d = std::get_if<double>(&v)) vw.add_double(3, *d);
      else if (const auto* i = std::get_if<std::int64_t>(&v)) vw.add_sint64(6, *i);
      else if (const auto* b = std::get_if<bool>(&v)) vw.add_bool(7, *b);
    }
    l.add_uint32(5, layer.extent);
  }
  return out;
}

} // namespace quarn::map
