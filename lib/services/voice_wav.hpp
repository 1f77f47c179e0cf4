#pragma once
// WAV voice recordings: the one reader both encoders accept recordings with
// (mono 16-bit PCM, five rates, at most ten minutes) and the one writer both
// decoders wrap their samples with.
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

using VoiceBytes = std::vector<std::uint8_t>;

struct WavRecording {
  int sampleRate = 0; // 8000, 12000, 16000, 24000 or 48000
  std::vector<std::int16_t> samples;
};

// The sample rates a recording may have.
bool isVoiceSampleRate(std::int64_t rate) noexcept;

// Reads a mono 16-bit PCM WAV file. Throws VoiceFormatError (or
// VoiceRecordingTooLongException past 600 s) for anything else; the limit is
// checked before any sample is copied.
WavRecording readWav(std::span<const std::uint8_t> file);

// A 44-byte PCM header followed by `sampleBytes` unchanged (16-bit
// little-endian, channels interleaved).
VoiceBytes writeWav(std::span<const std::uint8_t> sampleBytes, std::uint32_t sampleRate, std::uint16_t channels);

// Fills the 44-byte header for `dataLen` sample bytes; decoders that build
// the samples in place use it to avoid copying a long note twice.
void writeWavHeader(std::uint8_t* header, std::uint32_t dataLen, std::uint32_t sampleRate, std::uint16_t channels);

// Little-endian helpers shared by the codecs.
namespace le {
inline std::uint16_t u16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t u32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t u64(const std::uint8_t* p) noexcept {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}
inline void put16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace le

} // namespace quarn
