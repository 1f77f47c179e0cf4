/*
 * Builds Ogg pages around packets and takes a file of pages apart again. The writer lays down
 * header, lacing table and payload and fills in the checksum last; the reader checks a page's
 * header, length and checksum before it copies out the payload. Packets gather in one buffer
 * beside a list of end offsets, and a packet may run over several pages until a lacing value below
 * 255 ends it. Both directions share one checksum routine, so they agree on what it covers.
 */
#include "lib/services/ogg_pages.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

#include "lib/services/voice_errors.hpp"
#include "lib/services/voice_wav.hpp"

namespace quarn::ogg {

namespace {

// The table is built on the first call and shared afterwards. Entry i is byte i pushed through
// eight shifts, highest bit first, so entry 1 is 0x04C11DB7.
const std::array<std::uint32_t, 256>& crcTable() noexcept {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
      t[i] = r;
    }
    return t;
  }();
  return table;
}

[[noreturn]] void fail(const char* sentence) { throw VoiceFormatError(sentence); }

} // namespace

std::uint32_t crc(std::span<const std::uint8_t> page) noexcept {
  const auto& table = crcTable();
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t b = (i >= 22 && i < 26) ? 0 : page[i];
    c = (c << 8) ^ table[((c >> 24) ^ b) & 0xFF];
  }
  return c;
}

void appendPage(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> packet, std::uint32_t serial,
                std::uint32_t sequence, std::uint8_t headerType, std::int64_t granule) {
  const std::size_t m = packet.size();
  // The + 1 leaves room for a closing value below 255 even when the length is a multiple of 255:
  // 600 bytes lace as 255, 255, 90, and 255 bytes as 255, 0. An empty packet takes one segment of
  // 0.
  const std::size_t segments = m / 255 + 1;
  if (segments > 255) throw std::length_error("Ogg packet does not fit one page");
  const std::size_t start = out.size();
  // The resize may move the buffer, so p is taken after it, and packet must not view out's own
  // storage.
  out.resize(start + 27 + segments + m);
  std::uint8_t* p = out.data() + start;
  std::memcpy(p, "OggS", 4);
  p[4] = 0;
  p[5] = headerType;
  le::put64(p + 6, static_cast<std::uint64_t>(granule));
  le::put32(p + 14, serial);
  le::put32(p + 18, sequence);
  le::put32(p + 22, 0);
  p[26] = static_cast<std::uint8_t>(segments);
  for (std::size_t i = 0; i + 1 < segments; ++i) p[27 + i] = 255;
  p[27 + segments - 1] = static_cast<std::uint8_t>(m % 255);
  if (m) std::memcpy(p + 27 + segments, packet.data(), m);
  le::put32(p + 22, crc({p, 27 + segments + m}));
}

Packets splitPackets(std::span<const std::uint8_t> file) {
  if (file.size() > kMaxFileBytes) fail("Ogg file too large");

  Packets out;
  // The file bounds the packet bytes, so this never grows past 16 MiB.
  out.bytes.reserve(file.size());
  const std::uint64_t size = file.size();
  std::uint64_t off = 0;
  std::uint32_t serial = 0;
  std::uint64_t pages = 0;
  std::size_t pendingStart = 0; // start of the unfinished packet in out.bytes
  bool lastSeen = false;

  while (off < size) {
    const std::uint8_t* p = file.data() + off;
    if (lastSeen || size - off < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) fail("Invalid Ogg page");
    const std::uint64_t segments = p[26];
    if (size - off < 27 + segments) fail("Truncated Ogg page");
    std::uint64_t payload = 0;
    for (std::uint64_t i = 0; i < segments; ++i) payload += p[27 + i];
    const std::uint64_t pageLen = 27 + segments + payload;
    if (size - off < pageLen) fail("Truncated Ogg payload");

    const std::uint8_t flags = p[5];
    const std::uint32_t pageSerial = le::u32(p + 14);
    if (pages == 0) serial = pageSerial;
    // Read before this page's bytes are added: leftovers mean the page before ended inside a
    // packet, so this page must carry the continued flag; without leftovers it must not.
    const bool pending = out.bytes.size() > pendingStart;
    if (pageSerial != serial || le::u32(p + 18) != pages || le::u32(p + 22) != crc({p, pageLen}) ||
        ((flags & kContinued) != 0) != pending || ((flags & kFirstPage) != 0) != (pages == 0)) {
      fail("Corrupt or unsupported Ogg stream");
    }

    const std::uint8_t* body = p + 27 + segments;
    for (std::uint64_t i = 0; i < segments; ++i) {
      const std::uint8_t lace = p[27 + i];
      if (out.bytes.size() - pendingStart + lace > kMaxPacketBytes) fail("Ogg packet too large");
      out.bytes.insert(out.bytes.end(), body, body + lace);
      body += lace;
      if (lace < 255) {
        out.ends.push_back(out.bytes.size());
        pendingStart = out.bytes.size();
        if (out.ends.size() > kMaxPackets) fail("Too many Ogg packets");
      }
    }
    if (flags & kLastPage) {
      lastSeen = true;
      out.finalGranule = static_cast<std::int64_t>(le::u64(p + 6));
    }
    ++pages;
    off += pageLen;
  }

  // A final lacing value of 255 leaves its packet open, which shows as bytes past pendingStart.
  if (!lastSeen || out.bytes.size() > pendingStart || out.ends.empty() || out.finalGranule < 0 ||
      out.finalGranule > kMaxGranule) {
    fail("Incomplete Ogg voice note");
  }
  return out;
}

} // namespace quarn::ogg
