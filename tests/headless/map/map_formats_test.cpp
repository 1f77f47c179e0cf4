// The basemap's formats: tile numbering, the tile archive (written by our
// writer, read back, and damaged in the ways a broken or hostile file would
// be) and the vector-tile codec.
#include <string>

#include <gtest/gtest.h>

#include "lib/map/logic/gzip.hpp"
#include "lib/map/logic/mvt.hpp"
#include "lib/map/logic/pmtiles.hpp"
#include "lib/map/logic/tile_id.hpp"

namespace quarn::map {
namespace {

// Checks tile numbering, the tile archive and the vector-tile codec mostly by going there and
// back: a value is encoded, decoded again and compared with what went in. archiveOf turns plain
// contents into archive bytes, which PmtilesArchive::fromBytes opens and tile() reads. The failure
// tests damage such valid bytes in one place or build bad ones by hand; some faults stop the
// opening, others show only once a tile is asked for.
TEST(TileIds, FollowTheLevelsAndTheHilbertCurveBothWays) {
  struct Case {
    int z;
    std::uint32_t x, y;
    std::uint64_t id;
  };
  // Ids run through the levels in turn, level z beginning at (4^z - 1) / 3: level 1 at 1, level 2
  // at 5, level 3 at 21. Tile 3/7/0 is the last of level 3's 64, hence 21 + 63 = 84.
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 0, 1}, Case{1, 0, 1, 2}, Case{1, 1, 1, 3}, Case{1, 1, 0, 4},
                        Case{2, 0, 0, 5}, Case{3, 7, 0, 84}, Case{12, 3423, 1763, 19078479}}) {
    SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
    EXPECT_EQ(tileId(c.z, c.x, c.y), c.id);
    EXPECT_EQ(tileFromId(c.id), (TileXY{c.z, c.x, c.y}));
  }
  // Every tile of a level maps to a distinct id inside the level, and back.
  for (std::uint32_t x = 0; x < 16; ++x) {
    for (std::uint32_t y = 0; y < 16; ++y) {
      const auto id = tileId(4, x, y);
      ASSERT_TRUE(id);
      // Levels 0 to 3 hold 1 + 4 + 16 + 64 = 85 tiles, so level 4's 256 ids are 85 to 340.
      EXPECT_GE(*id, 85u);
      EXPECT_LT(*id, 85u + 256u);
      EXPECT_EQ(tileFromId(*id), (TileXY{4, x, y}));
    }
  }
  // Level 1 is two tiles wide, so x = 2 has no id: the answer is empty, not a number from another
  // level.
  EXPECT_FALSE(tileId(1, 2, 0));
  EXPECT_FALSE(tileId(31, 0, 0));
  EXPECT_FALSE(tileId(-1, 0, 0));
}

std::string archiveOf(std::vector<std::pair<std::uint64_t, std::string>> tiles, std::size_t leafSize = 0,
                      int maxZoom = 7) {
  PmtilesWriteOptions options;
  options.header.maxZoom = maxZoom;
  options.header.tileCompression = PmCompression::gzip;
  options.metadata = R"({"name":"test"})";
  options.forceLeafSize = leafSize;
  // The list was taken by value, so only a copy is compressed and a caller can pass the same plain
  // tiles again, as the loop over leaf sizes does.
  for (auto& t : tiles) t.second = gzipBytes(t.second);
  return writePmtiles(std::move(tiles), options);
}

TEST(TileArchive, WrittenTilesReadBackThroughTheRootAndThroughLeafDirectories) {
  std::vector<std::pair<std::uint64_t, std::string>> tiles;
  for (std::uint32_t x = 0; x < 8; ++x) {
    for (std::uint32_t y = 0; y < 8; ++y) {
      // Runs of identical contents are stored once.
      tiles.emplace_back(*tileId(3, x, y), x < 4 ? "land" : "tile " + std::to_string(x) + "/" + std::to_string(y));
    }
  }
  for (std::size_t leafSize : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(leafSize);
    auto archive = PmtilesArchive::fromBytes(archiveOf(tiles, leafSize));
    EXPECT_EQ(archive->header().maxZoom, 7);
    EXPECT_EQ(archive->header().addressedTiles, 64u);
    // The 32 tiles with x below 4 share "land" and the other 32 all differ: 1 + 32 = 33 stored
    // contents for 64 addressed tiles.
    EXPECT_EQ(archive->header().tileContents, 33u);
    EXPECT_EQ(leafSize > 0, archive->header().leafLength > 0);
    EXPECT_EQ(archive->tile(3, 1, 2), "land");
    EXPECT_EQ(archive->tile(3, 6, 5), "tile 6/5");
    EXPECT_FALSE(archive->tile(2, 0, 0));  // a level the archive does not cover
    EXPECT_FALSE(archive->tile(8, 0, 0));  // beyond its maximum zoom
    EXPECT_EQ(archive->metadata(), R"({"name":"test"})");
  }
}

TEST(TileArchive, DamagedArchivesFailCleanly) {
  // A leaf size of 1 forces leaf directories into the archive; without them the patched leaf
  // length below would damage nothing that a lookup uses.
  const std::string good = archiveOf({{*tileId(1, 0, 0), "a"}, {*tileId(1, 1, 0), "b"}}, 1);
  auto patched = [&](std::size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  auto u64 = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> opening{
      {"short header", good.substr(0, 100)},
      {"bad magic", patched(0, "PMTilez")},
      {"version 2", patched(7, std::string(1, '\2'))},
      {"root past the end", patched(16, u64(good.size()))},
      {"zoom 31", patched(101, std::string(1, '\x1f'))},
      {"brotli directories", patched(97, std::string(1, '\3'))},
  };
  for (const auto& c : opening) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(PmtilesArchive::fromBytes(c.bytes), PmtilesError);
  }
  // Damage found only when a tile is asked for: the tile fails, not the process.
  const std::vector<Case> reading{
      {"tile data past the end", patched(64, u64(1))},
      {"leaf outside its section", patched(48, u64(1))},
  };
  for (const auto& c : reading) {
    SCOPED_TRACE(c.name);
    // Opening stands outside EXPECT_THROW, so an archive refused already here fails the test: the
    // damage must get past the opening and show in tile().
    auto archive = PmtilesArchive::fromBytes(c.bytes);
    EXPECT_THROW(archive->tile(1, 1, 0), PmtilesError);
  }

  // A leaf that points at itself again and again ends at the depth limit.
  const std::string loop = gzipBytes(serializePmDirectory({{0, 0, 0, 0}}));
  std::string looped = good.substr(0, kPmHeaderSize);
  // The root directory (offset at 8, length at 16) and the leaf section (40 and 48) are both
  // pointed at the same bytes, those straight after the header.
  looped.replace(8, 8, u64(kPmHeaderSize));
  looped.replace(16, 8, u64(loop.size()));
  looped.replace(40, 8, u64(kPmHeaderSize));
  looped.replace(48, 8, u64(loop.size()));
  looped += loop;
  EXPECT_THROW(PmtilesArchive::fromBytes(looped)->tile(0, 0, 0), PmtilesError);

  // A directory that claims a billion entries in a few bytes.
  std::string liar;
  liar.push_back('\x80'), liar.push_back('\x94'), liar.push_back('\xeb'), liar.push_back('\xdc'), liar.push_back('\x03');
  EXPECT_THROW(parsePmDirectory(liar), PmtilesError);
  // A 64-bit number needs at most ten varint bytes of seven bits each; here even the eleventh
  // announces another.
  EXPECT_THROW(parsePmDirectory(std::string(11, '\xff')), PmtilesError); // an endless varint
}

TEST(TileArchive, ACompressionBombIsRefusedAtItsCap) {
  const std::string zeros(64u << 20, '\0');
  const std::string bomb = gzipBytes(zeros);
  ASSERT_LT(bomb.size(), 200000u);
  std::string error;
  EXPECT_FALSE(gunzip(bomb, kPmMaxTileBytes, &error));
  EXPECT_EQ(error, "inflated data exceeds its limit");
  // This cap is twice the 64 MiB of the full data, so the missing input has to be reported, not
  // the limit.
  EXPECT_FALSE(gunzip(bomb.substr(0, bomb.size() / 2), 128u << 20, &error));
  EXPECT_EQ(error, "compressed data ends early");

  PmtilesWriteOptions options;
  options.header.maxZoom = 0;
  // The bomb is already gzipped and goes in as it is; archiveOf would wrap it again, and tile()
  // would unpack only the small outer layer.
  auto archive = PmtilesArchive::fromBytes(writePmtiles({{0, bomb}}, options));
  EXPECT_THROW(archive->tile(0, 0, 0), PmtilesError);
}

TEST(VectorTiles, RoundTripKeepsGeometryPropertiesAndRingOrientation) {
  MvtLayer land{"earth", 4096, {}};
  // The second ring winds the opposite way to the first, which is how a vector tile tells a hole
  // from an outer ring, so reversing a ring would change the shape.
  land.features.push_back({7, MvtGeomType::polygon,
                           {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {{10, 10}, {10, 20}, {20, 20}, {20, 10}}},
                           {{"name", std::string("Atlantis")}, {"rank", std::int64_t{-3}}, {"big", true}}});
  MvtLayer lines{"boundaries", 4096, {}};
  lines.features.push_back({0, MvtGeomType::line, {{{-64, 5}, {4160, 9}}, {{1, 1}, {2, 2}, {3, 1}}}, {}});
  MvtLayer points{"places", 512, {}};
  points.features.push_back({0, MvtGeomType::point, {{{5, 6}, {7, 8}}}, {{"name", std::string("Port")}, {"pop", 1.5}}});

  const auto decoded = decodeMvt(encodeMvt({land, lines, points}));
  ASSERT_EQ(decoded.size(), 3u);
  const MvtFeature& f = decoded[0].features.at(0);
  EXPECT_EQ(f.id, 7u);
  ASSERT_EQ(f.parts.size(), 2u);
  // Rings come back closed, in their original orientation.
  EXPECT_EQ(f.parts[0], (std::vector<MvtPoint>{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}));
  EXPECT_EQ(f.parts[1].size(), 5u);
  EXPECT_EQ(mvtValueText(*f.property("name")), "Atlantis");
  EXPECT_EQ(mvtValueText(*f.property("rank")), "-3");
  EXPECT_EQ(mvtValueText(*f.property("big")), "true");
  EXPECT_EQ(decoded[1].features.at(0).parts, lines.features[0].parts);
  EXPECT_EQ(decoded[2].extent, 512u);
  EXPECT_EQ(decoded[2].features.at(0).parts, points.features[0].parts);
  EXPECT_EQ(mvtValueText(*decoded[2].features[0].property("pop")), "1.5");
}

TEST(VectorTiles, MalformedTilesAreRefused) {
  // Dropping the last three bytes of this tile leaves the layer's length prefix promising more
  // than is there.
  std::string good = encodeMvt({MvtLayer{"earth", 4096, {{0, MvtGeomType::line, {{{0, 0}, {5, 5}}}, {}}}}});
  for (const auto& bad : {good.substr(0, good.size() - 3), std::string("\x1a\x05\x12\x03\x22\x01\x09", 7),
                          std::string("\x1a\xff\xff\xff\xff\x0f", 6)}) {
    EXPECT_THROW(decodeMvt(bad), MvtError);
  }
  EXPECT_TRUE(decodeMvt("").empty());
}

} // namespace
} // namespace quarn::map
