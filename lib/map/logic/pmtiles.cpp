/*
 * Reads and writes single-file tile archives. Opening parses the header and the root directory; a
 * tile request then becomes a numeric id, is looked up in the root and, where entries point there,
 * in leaf directories, and ends as a checked read that is inflated if needed. Header and root stay
 * fixed after init(), so the leaf cache behind its mutex is the only state that lookups change.
 * The writer produces the same layout in reverse, so each change to a parse function needs its
 * match in the serializing one.
 */
#include "lib/map/logic/pmtiles.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/map/logic/gzip.hpp"
#include "lib/map/logic/tile_id.hpp"

namespace quarn::map {

namespace {

// Little-endian: the loop starts at the highest byte and shifts it up, so bytes 02 01 followed by
// zeros give 258. The cast to unsigned char keeps bytes from 0x80 up from sign-extending. The
// caller must have checked that eight bytes exist.
std::uint64_t u64At(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::int32_t i32At(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putI32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02,
// and 0 is one zero byte.
void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

class VarintReader {
public:
  explicit VarintReader(std::string_view b) : b_(b) {}
  std::uint64_t next() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= b_.size()) throw PmtilesError("directory ends inside a number");
      const auto byte = static_cast<unsigned char>(b_[pos_++]);
      // Nine bytes carry 63 bits, so the tenth may add only one; a larger value would not fit in
      // 64 bits.
      if (i == 9 && byte > 1) throw PmtilesError("directory number is too long");
      v |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return v;
    }
    throw PmtilesError("directory number is too long");
  }
  std::size_t remaining() const { return b_.size() - pos_; }

private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

PmCompression compressionOf(std::uint8_t v) {
  if (v > 4) throw PmtilesError("unknown compression");
  return static_cast<PmCompression>(v);
}

} // namespace

PmtilesHeader parsePmtilesHeader(std::string_view b) {
  // The last field read below ends at 123 + 4 = 127, so this one check covers all the fixed
  // positions.
  if (b.size() < kPmHeaderSize) throw PmtilesError("archive is shorter than its header");
  if (b.substr(0, 7) != "PMTiles") throw PmtilesError("not a tile archive");
  if (static_cast<unsigned char>(b[7]) != 3) throw PmtilesError("unsupported archive version");
  PmtilesHeader h;
  h.rootOffset = u64At(b, 8);
  h.rootLength = u64At(b, 16);
  h.metadataOffset = u64At(b, 24);
  h.metadataLength = u64At(b, 32);
  h.leafOffset = u64At(b, 40);
  h.leafLength = u64At(b, 48);
  h.dataOffset = u64At(b, 56);
  h.dataLength = u64At(b, 64);
  h.addressedTiles = u64At(b, 72);
  h.tileEntries = u64At(b, 80);
  h.tileContents = u64At(b, 88);
  h.clustered = b[96] == 1;
  h.internalCompression = compressionOf(static_cast<std::uint8_t>(b[97]));
  h.tileCompression = compressionOf(static_cast<std::uint8_t>(b[98]));
  const auto type = static_cast<std::uint8_t>(b[99]);
  if (type > 5) throw PmtilesError("unknown tile type");
  h.tileType = static_cast<PmTileType>(type);
  h.minZoom = static_cast<unsigned char>(b[100]);
  h.maxZoom = static_cast<unsigned char>(b[101]);
  if (h.minZoom > kMaxTileZoom || h.maxZoom > kMaxTileZoom || h.minZoom > h.maxZoom) {
    throw PmtilesError("archive zoom levels are out of range");
  }
  h.minLonE7 = i32At(b, 102);
  h.minLatE7 = i32At(b, 106);
  h.maxLonE7 = i32At(b, 110);
  h.maxLatE7 = i32At(b, 114);
  h.centerZoom = static_cast<unsigned char>(b[118]);
  h.centerLonE7 = i32At(b, 119);
  h.centerLatE7 = i32At(b, 123);
  // Readers treat whatever is not none as gzip, so the other kinds must be refused here.
  for (PmCompression c : {h.internalCompression, h.tileCompression}) {
    if (c != PmCompression::none && c != PmCompression::gzip) throw PmtilesError("unsupported compression");
  }
  return h;
}

// The fields are stored column by column: all id deltas, then all run lengths, lengths and
// offsets. Ids 5, 6 and 9 arrive as 5, 1, 3. Offsets are not checked against the file here; leaf()
// and tile() do that when they use one.
std::vector<PmEntry> parsePmDirectory(std::string_view bytes) {
  VarintReader r(bytes);
  const std::uint64_t count = r.next();
  // Every entry takes at least four bytes: a count beyond that is a lie.
  if (count > r.remaining() / 4 + 1) throw PmtilesError("directory claims more entries than it holds");
  std::vector<PmEntry> entries(static_cast<std::size_t>(count));
  std::uint64_t last = 0;
  for (auto& e : entries) {
    const std::uint64_t delta = r.next();
    // Compared by subtraction so the test itself cannot wrap. Refusing overflow keeps the ids in
    // ascending order, which the binary search in tile() relies on.
    if (delta > UINT64_MAX - last) throw PmtilesError("directory tile ids overflow");
    last += delta;
    e.tileId = last;
  }
  for (auto& e : entries) {
    const std::uint64_t v = r.next();
    if (v > UINT32_MAX) throw PmtilesError("directory run is too long");
    e.runLength = static_cast<std::uint32_t>(v);
  }
  for (auto& e : entries) {
    const std::uint64_t v = r.next();
    if (v > UINT32_MAX) throw PmtilesError("directory entry is too long");
    e.length = static_cast<std::uint32_t>(v);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t v = r.next();
    // Zero means the entry starts where the previous one ends: after offset 100 and length 50 it
    // is 150. Other offsets are stored plus one to keep zero free for this.
    if (v == 0) {
      if (i == 0) throw PmtilesError("first directory entry has no offset");
      entries[i].offset = entries[i - 1].offset + entries[i - 1].length;
    } else {
      entries[i].offset = v - 1;
    }
  }
  return entries;
}

// Entries must be in ascending id order: a step back would wrap to a huge delta, which
// parsePmDirectory() refuses.
std::string serializePmDirectory(const std::vector<PmEntry>& entries) {
  std::string out;
  putVarint(out, entries.size());
  std::uint64_t last = 0;
  for (const auto& e : entries) {
    putVarint(out, e.tileId - last);
    last = e.tileId;
  }
  for (const auto& e : entries) putVarint(out, e.runLength);
  for (const auto& e : entries) putVarint(out, e.length);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length) {
      putVarint(out, 0);
    } else {
      putVarint(out, entries[i].offset + 1);
    }
  }
  return out;
}

// ---------------------------------------------------------------- archive

std::shared_ptr<PmtilesArchive> PmtilesArchive::open(const std::string& path) {
  // The object exists before the file is opened, so its destructor closes the descriptor when a
  // later step throws.
  std::shared_ptr<PmtilesArchive> a(new PmtilesArchive());
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // check then refuses it.
  a->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (a->fd_ < 0) throw PmtilesError(std::string("cannot open archive: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(a->fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw PmtilesError("archive is not a regular file");
  a->size_ = static_cast<std::uint64_t>(st.st_size);
  a->init();
  return a;
}

std::shared_ptr<PmtilesArchive> PmtilesArchive::fromBytes(std::string bytes) {
  std::shared_ptr<PmtilesArchive> a(new PmtilesArchive());
  a->memory_ = std::move(bytes);
  a->size_ = a->memory_.size();
  a->init();
  return a;
}

PmtilesArchive::~PmtilesArchive() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PmtilesArchive::readRange(std::uint64_t offset, std::uint64_t length) const {
  // Every read passes this check before memory is allocated. It subtracts because offset + length
  // could wrap: with size 1000, offset 900 and length 200, 200 exceeds the 100 left and it throws.
  if (offset > size_ || length > size_ - offset) throw PmtilesError("archive points past its end");
  if (fd_ < 0) return memory_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread() takes its own position, so threads sharing the descriptor do not move each other's
    // reads.
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PmtilesError("archive could not be read");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

std::string PmtilesArchive::inflateInternal(std::string raw, std::size_t cap) const {
  if (header_.internalCompression == PmCompression::none) {
    if (raw.size() > cap) throw PmtilesError("directory is too large");
    return raw;
  }
  std::string error;
  auto out = gunzip(raw, cap, &error);
  if (!out) throw PmtilesError("directory: " + error);
  return std::move(*out);
}

void PmtilesArchive::init() {
  // Reading at most the real size lets a short file fail with the header's own message. header_
  // must be set before the next steps, since inflateInternal() reads the compression from it.
  header_ = parsePmtilesHeader(readRange(0, std::min<std::uint64_t>(size_, kPmHeaderSize)));
  if (header_.rootLength > kPmMaxDirectoryBytes) throw PmtilesError("root directory is too large");
  root_ = parsePmDirectory(inflateInternal(readRange(header_.rootOffset, header_.rootLength), kPmMaxDirectoryBytes));
}

std::string PmtilesArchive::metadata() const {
  if (header_.metadataLength > kPmMaxDirectoryBytes) throw PmtilesError("metadata is too large");
  return inflateInternal(readRange(header_.metadataOffset, header_.metadataLength), kPmMaxDirectoryBytes);
}

// The file is read and parsed outside the lock, so a slow leaf does not hold up cached ones. Two
// threads may parse the same leaf; try_emplace keeps the first result and both get that one. A
// failure caches nothing, so the next request tries again. The reference lasts as long as the
// archive, as no entry is removed.
const std::vector<PmEntry>& PmtilesArchive::leaf(std::uint64_t offset, std::uint64_t length) const {
  {
    std::lock_guard lock(leavesMutex_);
    if (auto it = leaves_.find(offset); it != leaves_.end()) return it->second;
  }
  if (offset > header_.leafLength || length > header_.leafLength - offset) {
    throw PmtilesError("leaf directory points outside its section");
  }
  if (length > kPmMaxDirectoryBytes) throw PmtilesError("leaf directory is too large");
  auto entries = parsePmDirectory(inflateInternal(readRange(header_.leafOffset + offset, length), kPmMaxDirectoryBytes));
  std::lock_guard lock(leavesMutex_);
  // Entries of an unordered_map stay where they are when others are added.
  return leaves_.try_emplace(offset, std::move(entries)).first->second;
}

std::optional<std::string> PmtilesArchive::tile(int z, std::uint32_t x, std::uint32_t y) const {
  if (z < header_.minZoom || z > header_.maxZoom) return std::nullopt;
  const auto id = tileId(z, x, y);
  if (!id) return std::nullopt;
  const std::vector<PmEntry>* dir = &root_;
  // Searches the root and at most four leaves, so a leaf that points to itself ends in the error
  // below.
  for (int depth = 0; depth <= kPmMaxLeafDepth; ++depth) {
    // Finds the first entry that starts after the id; the one before it is the only candidate.
    // With ids 10, 20 and 30, id 25 lands on 30 and steps back to 20. Landing on the first entry
    // means nothing starts early enough, or the directory is empty.
    auto it = std::upper_bound(dir->begin(), dir->end(), *id,
                               [](std::uint64_t v, const PmEntry& e) { return v < e.tileId; });
    if (it == dir->begin()) return std::nullopt;
    const PmEntry& e = *std::prev(it);
    if (e.runLength == 0) {
      dir = &leaf(e.offset, e.length);
      continue;
    }
    // An entry at id 100 with run length 5 covers 100 to 104, so 103 is a hit and 105 falls in a
    // gap.
    if (*id - e.tileId >= e.runLength) return std::nullopt;
    if (e.offset > header_.dataLength || e.length > header_.dataLength - e.offset) {
      throw PmtilesError("tile points outside the tile data");
    }
    std::string raw = readRange(header_.dataOffset + e.offset, e.length);
    if (header_.tileCompression == PmCompression::none) {
      if (raw.size() > kPmMaxTileBytes) throw PmtilesError("tile is too large");
      return raw;
    }
    std::string error;
    auto out = gunzip(raw, kPmMaxTileBytes, &error);
    if (!out) throw PmtilesError("tile: " + error);
    return out;
  }
  throw PmtilesError("leaf directories nest too deep");
}

// ---------------------------------------------------------------- writing

namespace {

// Field order and widths must mirror parsePmtilesHeader() and add up to kPmHeaderSize, because the
// root is placed right behind.
std::string headerBytes(const PmtilesHeader& h) {
  std::string out = "PMTiles";
  out.push_back(3);
  for (std::uint64_t v : {h.rootOffset, h.rootLength, h.metadataOffset, h.metadataLength, h.leafOffset, h.leafLength,
                          h.dataOffset, h.dataLength, h.addressedTiles, h.tileEntries, h.tileContents}) {
    putU64(out, v);
  }
  out.push_back(h.clustered ? 1 : 0);
  out.push_back(static_cast<char>(h.internalCompression));
  out.push_back(static_cast<char>(h.tileCompression));
  out.push_back(static_cast<char>(h.tileType));
  out.push_back(static_cast<char>(h.minZoom));
  out.push_back(static_cast<char>(h.maxZoom));
  putI32(out, h.minLonE7);
  putI32(out, h.minLatE7);
  putI32(out, h.maxLonE7);
  putI32(out, h.maxLatE7);
  out.push_back(static_cast<char>(h.centerZoom));
  putI32(out, h.centerLonE7);
  putI32(out, h.centerLatE7);
  return out;
}

} // namespace

std::string writePmtiles(std::vector<std::pair<std::uint64_t, std::string>> tiles, const PmtilesWriteOptions& options) {
  // Both the run merging below and the delta coding of the directory need ascending ids.
  std::sort(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string data;
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> stored; // content → (offset, length)
  std::vector<PmEntry> entries;
  for (auto& [id, bytes] : tiles) {
    auto [it, fresh] = stored.try_emplace(bytes, data.size(), static_cast<std::uint32_t>(bytes.size()));
    if (fresh) data += bytes;
    const auto [offset, length] = it->second;
    if (!entries.empty()) {
      PmEntry& last = entries.back();
      // Ids 7, 8 and 9 with equal bytes become one entry of run length 3; id 11 with the same
      // bytes gets its own entry at the same offset.
      if (last.offset == offset && last.tileId + last.runLength == id) {
        ++last.runLength;
        continue;
      }
    }
    entries.push_back({id, offset, length, 1});
  }

  PmtilesHeader h = options.header;
  h.clustered = true;
  h.internalCompression = PmCompression::gzip;
  h.addressedTiles = tiles.size();
  h.tileEntries = entries.size();
  h.tileContents = stored.size();

  std::string root = gzipBytes(serializePmDirectory(entries));
  std::string leaves;
  std::size_t leafSize = options.forceLeafSize;
  if (leafSize == 0 && kPmHeaderSize + root.size() > 16384) leafSize = 4096;
  // Doubles the leaf size until the root fits beside the header: 100000 entries make 25 pointers
  // at 4096 and 13 at 8192. A forced size runs once, whether or not the root fits.
  while (leafSize > 0) {
    leaves.clear();
    std::vector<PmEntry> pointers;
    for (std::size_t i = 0; i < entries.size(); i += leafSize) {
      std::vector<PmEntry> chunk(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                 entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), i + leafSize)));
      const std::string bytes = gzipBytes(serializePmDirectory(chunk));
      // The offset is the leaf's place within the leaf section, so it must be taken before the
      // bytes are appended. Run length 0 marks it as a pointer for tile().
      pointers.push_back({chunk.front().tileId, leaves.size(), static_cast<std::uint32_t>(bytes.size()), 0});
      leaves += bytes;
    }
    root = gzipBytes(serializePmDirectory(pointers));
    if (options.forceLeafSize > 0 || kPmHeaderSize + root.size() <= 16384) break;
    leafSize *= 2;
  }
  const std::string metadata = gzipBytes(options.metadata);

  // Offsets follow the order in which the sections are joined below. With a 100-byte root, 20
  // bytes of metadata and no leaves, metadata starts at 227 and the tile data at 247.
  h.rootOffset = kPmHeaderSize;
  h.rootLength = root.size();
  h.metadataOffset = h.rootOffset + h.rootLength;
  h.metadataLength = metadata.size();
  h.leafOffset = h.metadataOffset + h.metadataLength;
  h.leafLength = leaves.size();
  h.dataOffset = h.leafOffset + h.leafLength;
  h.dataLength = data.size();
  return headerBytes(h) + root + metadata + leaves + data;
}

} // namespace quarn::map
