#pragma once
// The basemap's archive format (version 3 of the single-file tile archive):
// a 127-byte header, a root directory, optional leaf directories, metadata
// and the tiles. The reader trusts nothing in the file: every offset and
// length is checked against the file, varints are at most 10 bytes, entry
// counts, directory depth and inflated sizes are capped, so a damaged or
// hostile archive costs one failed tile, never a crash or a huge allocation.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::map {

class PmtilesError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class PmCompression : std::uint8_t { unknown = 0, none = 1, gzip = 2, brotli = 3, zstd = 4 };
enum class PmTileType : std::uint8_t { unknown = 0, mvt = 1, png = 2, jpeg = 3, webp = 4, avif = 5 };

struct PmtilesHeader {
  std::uint64_t rootOffset = 0, rootLength = 0;
  std::uint64_t metadataOffset = 0, metadataLength = 0;
  std::uint64_t leafOffset = 0, leafLength = 0;
  std::uint64_t dataOffset = 0, dataLength = 0;
  std::uint64_t addressedTiles = 0, tileEntries = 0, tileContents = 0;
  bool clustered = false;
  PmCompression internalCompression = PmCompression::gzip;
  PmCompression tileCompression = PmCompression::gzip;
  PmTileType tileType = PmTileType::mvt;
  int minZoom = 0, maxZoom = 0;
  std::int32_t minLonE7 = 0, minLatE7 = 0, maxLonE7 = 0, maxLatE7 = 0;
  int centerZoom = 0;
  std::int32_t centerLonE7 = 0, centerLatE7 = 0;
};

inline constexpr std::size_t kPmHeaderSize = 127;
inline constexpr std::size_t kPmMaxDirectoryBytes = 16u << 20; // inflated
inline constexpr std::size_t kPmMaxTileBytes = 8u << 20;       // inflated
inline constexpr int kPmMaxLeafDepth = 4;

struct PmEntry {
  std::uint64_t tileId = 0;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t runLength = 0; // 0: a leaf directory
};

// Throws PmtilesError.
PmtilesHeader parsePmtilesHeader(std::string_view bytes);
std::vector<PmEntry> parsePmDirectory(std::string_view bytes);
std::string serializePmDirectory(const std::vector<PmEntry>& entries);

class PmtilesArchive {
public:
  // Opens the file and reads its header and root directory; throws PmtilesError.
  static std::shared_ptr<PmtilesArchive> open(const std::string& path);
  // The same over bytes in memory (tests, small archives).
  static std::shared_ptr<PmtilesArchive> fromBytes(std::string bytes);
  ~PmtilesArchive();
  PmtilesArchive(const PmtilesArchive&) = delete;
  PmtilesArchive& operator=(const PmtilesArchive&) = delete;

  const PmtilesHeader& header() const { return header_; }
  std::string metadata() const; // inflated JSON text; throws PmtilesError

  // The tile's bytes with the tile compression undone; nothing when the
  // archive does not hold it. Throws PmtilesError for a broken archive.
  // Safe to call from several threads.
  std::optional<std::string> tile(int z, std::uint32_t x, std::uint32_t y) const;

private:
  PmtilesArchive() = default;
  void init();
  std::string readRange(std::uint64_t offset, std::uint64_t length) const;
  std::string inflateInternal(std::string raw, std::size_t cap) const;
  const std::vector<PmEntry>& leaf(std::uint64_t offset, std::uint64_t length) const;

  int fd_ = -1;
  std::string memory_;
  std::uint64_t size_ = 0;
  PmtilesHeader header_;
  std::vector<PmEntry> root_;
  mutable std::mutex leavesMutex_;
  mutable std::unordered_map<std::uint64_t, std::vector<PmEntry>> leaves_;
};

// Writing (the basemap tool and the tests' tiny archives). Tiles are
// (id, bytes as stored, i.e. already compressed as tileCompression says);
// identical contents are stored once and consecutive identical tiles become
// one run. Directories are gzip-compressed; when the root would not fit in
// the first 16 KiB, entries move into leaf directories of leafSize entries
// (or of the given size, to make leaves in tests).
struct PmtilesWriteOptions {
  PmtilesHeader header;    // zooms, bounds, centre, tile type and compression
  std::string metadata = "{}";
  std::size_t forceLeafSize = 0;
};
std::string writePmtiles(std::vector<std::pair<std::uint64_t, std::string>> tiles, const PmtilesWriteOptions& options);

} // namespace quarn::map
