/*
 * Reads recordings by walking the RIFF chunks, and builds the fixed header for decoded samples.
 * readWav only notes the rate and where the data lies during the walk, then checks both and copies
 * the samples last; writeWav leaves the header to writeWavHeader.
 */
#include "lib/services/voice_wav.hpp"

#include <cstring>
#include <optional>

#include "lib/services/voice_errors.hpp"

namespace quarn {

namespace {
bool tagAt(std::span<const std::uint8_t> b, std::uint64_t off, const char* tag) noexcept {
  const std::size_t n = std::strlen(tag);
  // Testing the offset first keeps the unsigned subtraction from wrapping, so a short file gives
  // false.
  if (off > b.size() || b.size() - off < n) return false;
  return std::memcmp(b.data() + off, tag, n) == 0;
}
} // namespace

bool isVoiceSampleRate(std::int64_t rate) noexcept {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

WavRecording readWav(std::span<const std::uint8_t> file) {
  if (!tagAt(file, 0, "RIFF") || !tagAt(file, 8, "WAVE")) throw VoiceFormatError("Expected PCM WAV recording");

  const std::uint64_t size = file.size();
  std::optional<std::uint32_t> rate;
  const std::uint8_t* data = nullptr;
  std::uint64_t dataLen = 0;
  bool haveData = false;

  // Offsets in 64 bits: a chunk size near 4 GiB must not wrap the walk.
  std::uint64_t off = 12;
  // Fewer than 8 bytes left cannot hold a chunk header and are ignored.
  while (off + 8 <= size) {
    const std::uint8_t* head = file.data() + off;
    const std::uint64_t chunkSize = le::u32(head + 4);
    // The loop condition guarantees 8 bytes here, so the subtraction cannot wrap.
    if (chunkSize > size - off - 8) throw VoiceFormatError("Truncated WAV");
    const std::uint8_t* body = head + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      // The size test comes first so the field reads stay inside the chunk.
      if (chunkSize < 16 || le::u16(body) != 1 || le::u16(body + 2) != 1 || le::u16(body + 14) != 16) {
        throw VoiceFormatError("Expected mono 16-bit PCM");
      }
      rate = le::u32(body + 4);
    } else if (std::memcmp(head, "data", 4) == 0) {
      data = body;
      dataLen = chunkSize;
      haveData = true;
    }
    // Chunks are padded to even length: a size of 5 advances 14 bytes.
    off += 8 + chunkSize + (chunkSize & 1);
  }

  if (!rate || !isVoiceSampleRate(*rate) || !haveData || dataLen == 0 || (dataLen & 1) != 0) {
    throw VoiceFormatError("Invalid WAV recording");
  }
  // 600 seconds of 2-byte samples: at 8000 Hz the limit is 9,600,000 bytes, and exactly that much
  // passes.
  if (dataLen > 1200ull * *rate) throw VoiceRecordingTooLongException();

  WavRecording rec;
  rec.sampleRate = static_cast<int>(*rate);
  rec.samples.resize(dataLen / 2);
  for (std::size_t i = 0; i < rec.samples.size(); ++i) {
    rec.samples[i] = static_cast<std::int16_t>(le::u16(data + 2 * i));
  }
  return rec;
}

void writeWavHeader(std::uint8_t* p, std::uint32_t len, std::uint32_t sampleRate, std::uint16_t channels) {
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44.
  le::put32(p + 4, len + 36);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  le::put32(p + 16, 16);
  le::put16(p + 20, 1);
  le::put16(p + 22, channels);
  le::put32(p + 24, sampleRate);
  // Bytes per second: 48000 Hz in stereo gives 192000.
  le::put32(p + 28, sampleRate * channels * 2u);
  le::put16(p + 32, static_cast<std::uint16_t>(channels * 2));
  le::put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  le::put32(p + 40, len);
}

VoiceBytes writeWav(std::span<const std::uint8_t> sampleBytes, std::uint32_t sampleRate, std::uint16_t channels) {
  VoiceBytes out(44 + sampleBytes.size());
  writeWavHeader(out.data(), static_cast<std::uint32_t>(sampleBytes.size()), sampleRate, channels);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!sampleBytes.empty()) std::memcpy(out.data() + 44, sampleBytes.data(), sampleBytes.size());
  return out;
}

} // namespace quarn
