#pragma once
// The Opus voice codec: WAV recordings to Ogg Opus voice notes and back.
// libopus is opened at run time on first use; the Ogg pages are written and
// read by ogg_pages. Encoding and decoding run on a worker thread so a long
// note never stalls the main loop.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <opus/opus.h>

#include "lib/services/voice_wav.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

class VoiceCodec : public std::enable_shared_from_this<VoiceCodec> {
public:
  // The one shared codec. The first call opens libopus; later calls share that
  // load. A failed load is forgotten, so the next call tries again.
  static Task<std::shared_ptr<VoiceCodec>> instance();

  // Opens libopus and binds its functions, on the calling thread. Throws
  // VoiceLibraryError when no library opens or a function is missing.
  static std::shared_ptr<VoiceCodec> load();

  // True when the bytes begin with an Ogg capture pattern.
  static bool isOgg(std::span<const std::uint8_t> bytes) noexcept;

  // A mono 16-bit WAV recording to an Ogg Opus note (12 kbit/s, 20 ms frames,
  // one packet per page), on a worker.
  Task<VoiceBytes> encodeWav(VoiceBytes wav) const;
  // An Ogg Opus note to a 48 kHz 16-bit WAV with the stream's channels, on a
  // worker.
  Task<VoiceBytes> decodeOgg(VoiceBytes ogg) const;

  // The same work on the calling thread.
  VoiceBytes encodeWavNow(std::span<const std::uint8_t> wav) const;
  VoiceBytes decodeOggNow(std::span<const std::uint8_t> ogg) const;

  // Where libopus is looked for, in order: the copy shipped beside the app,
  // then the system's "libopus.so.0". Tests replace the list; an empty list
  // restores it.
  static std::vector<std::string> libraryCandidates();
  static void setLibraryCandidates(std::vector<std::string> paths);
  // Tests: forget the shared instance so the next call loads again.
  static void resetInstanceForTesting();

  struct Bindings {
    decltype(&opus_encoder_create) encoderCreate = nullptr;
    decltype(&opus_encode) encode = nullptr;
    decltype(&opus_encoder_destroy) encoderDestroy = nullptr;
    decltype(&opus_encoder_ctl) encoderCtl = nullptr; // variadic: value or pointer
    decltype(&opus_decoder_create) decoderCreate = nullptr;
    decltype(&opus_decode) decode = nullptr;
    decltype(&opus_decoder_destroy) decoderDestroy = nullptr;
  };

  explicit VoiceCodec(const Bindings& bindings) : fn_(bindings) {}

private:
  Bindings fn_;
};

} // namespace quarn
