// The offline basemap's opening: where the archive comes from, when a copy is
// written or trusted, and that one opening serves the whole run.
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/map/logic/gzip.hpp"
#include "lib/map/logic/offline_map.hpp"
#include "lib/map/logic/tile_id.hpp"
#include "lib/utils/preferences.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::map {
namespace {

std::string tinyArchive(int maxZoom = 7) {
  PmtilesWriteOptions options;
  options.header.maxZoom = maxZoom;
  return writePmtiles({{*tileId(0, 0, 0), gzipBytes("world")}, {*tileId(7, 5, 5), gzipBytes("detail")}}, options);
}

const std::string kStyle = R"({"version":8,"sources":{"basemap":{"type":"vector"}},"layers":[
  {"id":"land","type":"fill","source":"basemap","source-layer":"earth","paint":{"fill-color":"#abc"}}]})";

struct Assets {
  std::string archive = tinyArchive();
  int archiveReads = 0;
  std::optional<std::string> load(const std::string& key) {
    if (key == kBasemapAsset) {
      ++archiveReads;
      return archive;
    }
    if (key == kBasemapLightStyleAsset || key == kBasemapDarkStyleAsset) return kStyle;
    return std::nullopt;
  }
};

class OfflineMapTest : public ::testing::Test {
protected:
  void TearDown() override {
    OfflineMap::setDepsForTests(std::nullopt);
    OfflineMap::resetForTests();
  }
  OfflineMapDeps deps(std::optional<std::string> installed, std::optional<std::string> build = "1.1.0+7") {
    OfflineMapDeps d;
    d.installedArchive = [installed] { return installed; };
    d.loadAsset = [this](const std::string& key) { return assets.load(key); };
    d.copyFolder = [this]() -> std::optional<std::string> { return dir.path(); };
    d.preferences = [this]() -> Preferences* { return &prefs; };
    d.buildId = [build] { return build; };
    return d;
  }
  test::TempDir dir;
  MemoryPreferences prefs;
  Assets assets;
};

TEST_F(OfflineMapTest, AnInstalledArchiveIsUsedInPlaceWithoutCopyOrPreference) {
  test::writeFile(dir.file("installed.pmtiles"), tinyArchive());
  auto result = OfflineMap::open(deps(dir.file("installed.pmtiles")));
  EXPECT_EQ(assets.archiveReads, 0);
  EXPECT_TRUE(prefs.keys().empty());
  EXPECT_EQ(result->tiles->maxZoom(), 7);
  EXPECT_EQ(result->style.layers.at(0).fillColor.value, (Rgba{0xaa, 0xbb, 0xcc, 255}));
  auto tile = result->tiles->provide(0, 0, 0);
  EXPECT_EQ(tile.bytes, "world");
  // Beyond the archive's zoom, or a tile it does not hold: not in any archive.
  for (auto [z, x, y] : {std::tuple{8, 0u, 0u}, std::tuple{7, 0u, 0u}}) {
    auto missing = result->tiles->provide(z, x, y);
    ASSERT_TRUE(missing.failure);
    EXPECT_EQ(missing.failure->message, "tile not in any archive");
    EXPECT_EQ(missing.failure->status, 404);
  }
}

TEST_F(OfflineMapTest, CopiesAreWrittenOncePerBuildAndRewrittenOnlyWhenTheirLengthIsWrong) {
  const std::string target = dir.file("world_z7.pmtiles");
  const std::string key = OfflineMap::verifiedPrefKey();
  EXPECT_EQ(key, "offline_map_verified:world_z7.pmtiles");
  const std::string length = std::to_string(assets.archive.size());
  auto copy = [&](std::optional<std::string> build) {
    return OfflineMap::materializeCopy([&](const std::string& k) { return assets.load(k); }, dir.path(), &prefs, build);
  };

  // First start: the asset is written and the build with its length stored.
  EXPECT_EQ(copy("1.1.0+7"), target);
  EXPECT_EQ(test::readFile(target), assets.archive);
  EXPECT_EQ(prefs.getString(key), "1.1.0+7:" + length);
  EXPECT_EQ(assets.archiveReads, 1);

  // The same build again: trusted without reading the asset.
  copy("1.1.0+7");
  EXPECT_EQ(assets.archiveReads, 1);

  // A new build with a copy of the right length: read, compared, not rewritten.
  test::writeFile(target, std::string(assets.archive.size(), 'x'));
  copy("1.2.0+8");
  EXPECT_EQ(assets.archiveReads, 2);
  EXPECT_EQ(test::readFile(target), std::string(assets.archive.size(), 'x'));
  EXPECT_EQ(prefs.getString(key), "1.2.0+8:" + length);

  // A truncated copy no longer matches the stored length: rewritten.
  test::writeFile(target, "short");
  copy("1.2.0+8");
  EXPECT_EQ(test::readFile(target), assets.archive);

  // Without a build id every start reads the asset and compares lengths.
  copy(std::nullopt);
  copy(std::nullopt);
  EXPECT_EQ(assets.archiveReads, 5);
}

TEST_F(OfflineMapTest, ACopyThatDoesNotOpenIsForgottenSoTheNextStartCopiesAgain) {
  assets.archive = std::string(400, 'z'); // the right length forever, but not an archive
  EXPECT_THROW(OfflineMap::open(deps(std::nullopt)), PmtilesError);
  EXPECT_FALSE(prefs.contains(OfflineMap::verifiedPrefKey()));
  EXPECT_NE(::access(dir.file("world_z7.pmtiles").c_str(), F_OK), 0);
}

TEST_F(OfflineMapTest, OneOpeningServesTheRunFailureIncluded) {
  OfflineMap::setDepsForTests(deps(std::nullopt));
  auto first = OfflineMap::load();
  auto second = OfflineMap::load();
  ASSERT_TRUE(first.isCompleted());
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(assets.archiveReads, 1);

  OfflineMap::resetForTests();
  auto d = deps(std::nullopt);
  d.copyFolder = [] { return std::optional<std::string>(); };
  OfflineMap::setDepsForTests(d);
  auto failed = OfflineMap::load();
  EXPECT_TRUE(failed.hasError());
  OfflineMap::setDepsForTests(deps(std::nullopt)); // would succeed now, but the run keeps its answer
  EXPECT_TRUE(OfflineMap::load().hasError());
}

} // namespace
} // namespace quarn::map
