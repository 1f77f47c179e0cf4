#pragma once
// The Codec2 voice codec: WAV recordings to ".c2" voice notes (resampled to
// 8 kHz) and back to 8 kHz WAV. The speech coding lives in the native library
// codec2_native beside the app library, opened on first use.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/services/voice_wav.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class Codec2VoiceCodec {
public:
  // True for more than two bytes beginning C0 DE C2.
  static bool isCodec2(std::span<const std::uint8_t> bytes) noexcept;
  // Whether a mode is one a ".c2" note may use: 0 … 5 and 8 (700C).
  static bool isSupportedMode(int mode) noexcept;

  // A WAV recording to a ".c2" note in `mode`, on a worker.
  static Task<VoiceBytes> encodeWav(VoiceBytes wav, int mode);
  // A ".c2" note to an 8 kHz mono 16-bit WAV, on a worker.
  static Task<VoiceBytes> decode(VoiceBytes c2);

  // The same work on the calling thread.
  static VoiceBytes encodeWavNow(std::span<const std::uint8_t> wav, int mode);
  static VoiceBytes decodeNow(std::span<const std::uint8_t> c2);

  // The windowed-sinc low-pass resampler to 8 kHz used before encoding.
  static std::vector<std::int16_t> resample8k(std::span<const std::int16_t> samples, int rate);

  // The native library's absolute path: "libcodec2_native.so" beside the app
  // library unless set. Setting it (tests point it at the staged library, or
  // at nothing) drops the bindings resolved so far; an empty text restores
  // the default.
  static std::string libraryPath();
  static void setLibraryPath(std::string path);
};

} // namespace quarn
