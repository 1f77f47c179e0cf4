#pragma once
// The Ogg container of Opus voice notes, written and read here rather than by
// a general Ogg library: the writer makes one packet per page, and the reader
// is strict (no resynchronisation over damage, fixed size limits) so that a
// damaged or hostile note is refused with a precise sentence.
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

namespace ogg {

inline constexpr std::uint8_t kContinued = 1;
inline constexpr std::uint8_t kFirstPage = 2;
inline constexpr std::uint8_t kLastPage = 4;

inline constexpr std::uint64_t kMaxFileBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxPacketBytes = 65536;
inline constexpr std::size_t kMaxPackets = 240002; // two headers + 240,000 packets of 2.5 ms
inline constexpr std::int64_t kTenMinutes = 28800000; // samples at 48 kHz
// A note's last granule counts its pre-skip too (at most 65,535 samples), so a
// full ten-minute recording ends past kTenMinutes; the limit leaves room for
// it.
inline constexpr std::int64_t kMaxPreSkip = 65535;
inline constexpr std::int64_t kMaxGranule = kTenMinutes + kMaxPreSkip;

// The Ogg CRC-32 of a whole page, with the checksum field counted as zeros.
std::uint32_t crc(std::span<const std::uint8_t> page) noexcept;

// Appends one page carrying exactly one packet (at most 65,024 bytes, what
// one page's segment table can hold) to `out`.
void appendPage(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> packet, std::uint32_t serial,
                std::uint32_t sequence, std::uint8_t headerType, std::int64_t granule);

// The packets of one logical stream, packed back to back.
struct Packets {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends; // end offset of each packet in `bytes`
  std::int64_t finalGranule = 0;

  std::size_t size() const noexcept { return ends.size(); }
  std::span<const std::uint8_t> operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return {bytes.data() + begin, ends[i] - begin};
  }
};

// Splits a file into the packets of its single logical stream. Throws
// VoiceFormatError for anything but one complete, intact stream within the
// limits above.
Packets splitPackets(std::span<const std::uint8_t> file);

} // namespace ogg

} // namespace quarn
