// The basemap generator run on the installed geodata (to zoom 3, whose tiles
// then stand for every closer view): the same bytes on every run, text that
// is valid UTF-8 (the country names come from a Latin-1 table), every layer
// the two styles draw present, and the land around the stand-in's people
// with its lakes, rivers, borders and towns.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "lib/map/logic/camera.hpp"
#include "lib/map/logic/map_style.hpp"
#include "lib/map/logic/mvt.hpp"
#include "lib/map/logic/pmtiles.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::map {
namespace {

constexpr int kToolMaxZoom = 3;

std::string buildBasemap(const std::string& out) {
  const std::string gshhg = std::string(QUARN_GSHHG_DIR) + "/";
  const std::string cmd = std::string(QUARN_BASEMAP_TOOL) + " --shores " + gshhg + "binned_GSHHS_i.nc --rivers " +
                          gshhg + "binned_river_i.nc --borders " + gshhg + "binned_border_i.nc --countries " +
                          QUARN_SOURCE_DIR + "/tools/basemap/data/naturalearth_lowres --out " + out +
                          " --max-zoom " + std::to_string(kToolMaxZoom);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return test::readFile(out);
}

struct ArchiveTile {
  int z;
  std::uint32_t x, y;
  std::vector<MvtLayer> layers;
};
using Tiles = std::vector<ArchiveTile>;

Tiles decodeAll(const PmtilesArchive& archive) {
  Tiles out;
  for (int z = 0; z <= archive.header().maxZoom; ++z) {
    for (std::uint32_t x = 0; x < (1u << z); ++x) {
      for (std::uint32_t y = 0; y < (1u << z); ++y) {
        if (auto t = archive.tile(z, x, y)) out.push_back({z, x, y, decodeMvt(*t)});
      }
    }
  }
  return out;
}

const MvtLayer* layerOf(const ArchiveTile& tile, const std::string& name) {
  for (const auto& l : tile.layers) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

const ArchiveTile* tileAt(const Tiles& tiles, int z, LatLon p) {
  const WorldPoint w = project(p);
  const auto x = static_cast<std::uint32_t>(w.x * (1 << z)), y = static_cast<std::uint32_t>(w.y * (1 << z));
  for (const auto& t : tiles) {
    if (t.z == z && t.x == x && t.y == y) return &t;
  }
  return nullptr;
}

std::vector<std::string> namesIn(const MvtLayer* layer) {
  std::vector<std::string> out;
  for (const auto& f : layer ? layer->features : std::vector<MvtFeature>{}) {
    if (const MvtValue* v = f.property("name")) out.push_back(mvtValueText(*v));
  }
  return out;
}

void expectValidUtf8WithAccentsKept(const Tiles& tiles) {
  bool ivoryCoast = false, saoPaulo = false;
  for (const auto& tile : tiles) {
    for (const auto& layer : tile.layers) {
      EXPECT_TRUE(g_utf8_validate(layer.name.data(), static_cast<gssize>(layer.name.size()), nullptr));
      for (const auto& f : layer.features) {
        for (const auto& [key, value] : f.properties) {
          const std::string text = mvtValueText(value);
          EXPECT_TRUE(g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr));
          EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
              << "in " << layer.name << " at " << tile.z << "/" << tile.x << "/" << tile.y;
          ivoryCoast |= text == "Côte d'Ivoire";
          saoPaulo |= text == "São Paulo";
        }
      }
    }
  }
  EXPECT_TRUE(ivoryCoast); // from the country table's Latin-1
  EXPECT_TRUE(saoPaulo);   // from the town list's UTF-8
}

void expectEveryStyledLayerWhereItIsDrawn(const Tiles& tiles) {
  for (const char* file : {"basemap_light.json", "basemap_dark.json"}) {
    const MapStyle style =
        MapStyle::parse(Json::parse(test::readFile(std::string(QUARN_SOURCE_DIR) + "/assets/map/" + file)));
    for (const StyleLayer& s : style.layers) {
      SCOPED_TRACE(std::string(file) + " " + s.id);
      // Zooms beyond the archive's deepest draw its deepest tiles.
      const int from = std::min(kToolMaxZoom, static_cast<int>(std::ceil(s.minZoom)));
      const MvtGeomType type = s.type == StyleLayerType::fill   ? MvtGeomType::polygon
                               : s.type == StyleLayerType::line ? MvtGeomType::line
                                                                : MvtGeomType::point;
      bool found = false;
      for (const auto& tile : tiles) {
        const MvtLayer* layer = tile.z >= from ? layerOf(tile, s.sourceLayer) : nullptr;
        for (const auto& f : layer ? layer->features : std::vector<MvtFeature>{}) {
          found |= f.type == type && (!s.filter || s.filter->matches(f)) &&
                   (s.type != StyleLayerType::symbol || f.property(s.textField));
        }
        if (found) break;
      }
      EXPECT_TRUE(found);
    }
  }
}

void expectWaterBordersAndTownsAroundLucerne(const Tiles& tiles) {
  const ArchiveTile* tile = tileAt(tiles, kToolMaxZoom, {47.05, 8.31});
  ASSERT_NE(tile, nullptr);
  for (const char* layer : {"earth", "lakes", "rivers", "boundaries", "places"}) {
    EXPECT_NE(layerOf(*tile, layer), nullptr) << layer;
  }
  // The deepest tiles carry the towns of every closer view, not only the
  // cities of their own.
  const auto towns = namesIn(layerOf(*tile, "places"));
  for (const char* town : {"Lucerne", "Zurich", "Kriens"}) {
    EXPECT_NE(std::find(towns.begin(), towns.end(), town), towns.end()) << town;
  }
  // The world view names countries, and only the biggest cities.
  const ArchiveTile* world = tileAt(tiles, 0, {0, 0});
  ASSERT_NE(world, nullptr);
  EXPECT_GT(namesIn(layerOf(*world, "country_labels")).size(), 3u);
  EXPECT_LE(namesIn(layerOf(*world, "places")).size(), 10u);
}

// One test, as each test runs in a process of its own and the tool is the
// slow part.
TEST(BasemapTool, BuildsTheSameArchiveEachRunWithValidTextAndWhatTheStylesDraw) {
  test::TempDir dir;
  const std::string first = buildBasemap(dir.file("a.pmtiles"));
  const std::string second = buildBasemap(dir.file("b.pmtiles"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  auto archive = PmtilesArchive::fromBytes(first);
  EXPECT_EQ(archive->header().maxZoom, kToolMaxZoom);
  EXPECT_EQ(archive->header().tileType, PmTileType::mvt);
  const Tiles tiles = decodeAll(*archive);
  {
    SCOPED_TRACE("text");
    expectValidUtf8WithAccentsKept(tiles);
  }
  {
    SCOPED_TRACE("styles");
    expectEveryStyledLayerWhereItIsDrawn(tiles);
  }
  {
    SCOPED_TRACE("Lucerne");
    expectWaterBordersAndTownsAroundLucerne(tiles);
  }
}

} // namespace
} // namespace quarn::map
