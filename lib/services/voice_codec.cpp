/*
 * Converts WAV recordings to Ogg Opus and Ogg Opus back to WAV with a libopus opened at run time.
 * load opens the first library candidate that works and fills a table of function pointers;
 * instance shares one such load among its callers through a stored completer. encodeWav and
 * decodeOgg run the blocking conversions on a worker while holding a reference to the codec. Both
 * directions count time in 48 kHz granules, and the pre-skip and final granule written by the
 * encoder tell the decoder which samples to cut away.
 */
#include "lib/services/voice_codec.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/services/native_library.hpp"
#include "lib/services/ogg_pages.hpp"
#include "lib/services/voice_errors.hpp"

namespace quarn {

namespace {

constexpr int kVoipApplication = 2048;
constexpr int kSetBitrate = 4002;
constexpr int kGetLookahead = 4027;
// In bits per second, so a 20 ms frame averages about 30 bytes, far below kMaxPacket.
constexpr int kBitrate = 12000;
constexpr int kMaxPacket = 4000;
constexpr int kDecodeFrame = 5760; // 120 ms at 48 kHz

std::mutex& candidatesMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& candidateOverride() {
  static std::vector<std::string> v;
  return v;
}

// The shared load, main-thread only.
std::optional<Completer<std::shared_ptr<VoiceCodec>>>& stored() {
  static std::optional<Completer<std::shared_ptr<VoiceCodec>>> s;
  return s;
}

[[noreturn]] void codecError(int code) { throw VoiceFormatError("Opus codec error " + std::to_string(code)); }

// libopus reports errors as negative numbers. Other results pass through, so a call can be checked
// and its length or sample count used in one expression.
int check(int result) {
  if (result < 0) codecError(result);
  return result;
}

// A uniformly random serial in 0 … 2^31 − 2 from the kernel's secure source.
std::uint32_t randomSerial() {
  for (;;) {
    std::uint32_t v = 0;
    const ssize_t n = getrandom(&v, sizeof v, 0);
    // An interrupted or short read is tried again; any other error throws, so a serial is never
    // made from partly filled bytes.
    if (n != static_cast<ssize_t>(sizeof v)) {
      if (n < 0 && errno != EINTR) throw VoiceStateError("Secure random numbers unavailable");
      continue;
    }
    v &= 0x7FFFFFFFu;
    // The mask leaves 0 to 2^31 − 1, and drawing again on the top value keeps the rest equally
    // likely.
    if (v != 0x7FFFFFFFu) return v;
  }
}

bool tagAt(std::span<const std::uint8_t> b, std::size_t off, const char* tag) noexcept {
  const std::size_t n = std::strlen(tag);
  // The offset is compared with the size first, so the subtraction cannot wrap around for an
  // offset past the end.
  return off <= b.size() && b.size() - off >= n && std::memcmp(b.data() + off, tag, n) == 0;
}

// Destroys the encoder on every way out, including the exceptions thrown by check. It tolerates
// null, so it can take the result of the create call before that is examined.
struct EncoderGuard {
  EncoderGuard(OpusEncoder* e, decltype(&opus_encoder_destroy) d) noexcept : enc(e), destroy(d) {}
  ~EncoderGuard() {
    if (enc) destroy(enc);
  }
  EncoderGuard(const EncoderGuard&) = delete;
  EncoderGuard& operator=(const EncoderGuard&) = delete;
  OpusEncoder* enc;
  decltype(&opus_encoder_destroy) destroy;
};

struct DecoderGuard {
  DecoderGuard(OpusDecoder* d, decltype(&opus_decoder_destroy) f) noexcept : dec(d), destroy(f) {}
  ~DecoderGuard() {
    if (dec) destroy(dec);
  }
  DecoderGuard(const DecoderGuard&) = delete;
  DecoderGuard& operator=(const DecoderGuard&) = delete;
  OpusDecoder* dec;
  decltype(&opus_decoder_destroy) destroy;
};

Task<void> loadInto(Completer<std::shared_ptr<VoiceCodec>> target) {
  try {
    auto codec = co_await runOnWorker([]() { return VoiceCodec::load(); });
    target.complete(std::move(codec));
  } catch (...) {
    // Forget the failed load before anyone waiting hears of it, so that
    // every later call starts a fresh one.
    auto& s = stored();
    // The comparison matters after resetInstanceForTesting: a newer load may be stored by now, and
    // a late failure of this one must not discard it.
    if (s && *s == target) s.reset();
    target.completeError(std::current_exception());
  }
}

} // namespace

// ---------------------------------------------------------------- loading

std::vector<std::string> VoiceCodec::libraryCandidates() {
  {
    std::lock_guard<std::mutex> lock(candidatesMutex());
    if (!candidateOverride().empty()) return candidateOverride();
  }
  return {native::ownDirectory() + "/libopus.so.0", "libopus.so.0"};
}

void VoiceCodec::setLibraryCandidates(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(candidatesMutex());
  candidateOverride() = std::move(paths);
}

void VoiceCodec::resetInstanceForTesting() { stored().reset(); }

std::shared_ptr<VoiceCodec> VoiceCodec::load() {
  void* lib = nullptr;
  std::string name;
  std::string lastError = "no candidate";
  for (const auto& path : libraryCandidates()) {
    try {
      lib = native::openLibrary(path);
      name = path;
      // The first candidate that opens wins. If none does, the error carries the message of the
      // last one tried.
      break;
    } catch (const VoiceLibraryError& e) {
      lastError = e.what();
    }
  }
  if (!lib) throw VoiceLibraryError("Opus library unavailable: " + lastError);
  // The library stays open for the rest of the run, also when a function is
  // missing (another copy may be tried next time; this handle is harmless).
  Bindings b;
  b.encoderCreate = reinterpret_cast<decltype(b.encoderCreate)>(native::lookup(lib, "opus_encoder_create", name));
  b.encode = reinterpret_cast<decltype(b.encode)>(native::lookup(lib, "opus_encode", name));
  b.encoderDestroy = reinterpret_cast<decltype(b.encoderDestroy)>(native::lookup(lib, "opus_encoder_destroy", name));
  b.encoderCtl = reinterpret_cast<decltype(b.encoderCtl)>(native::lookup(lib, "opus_encoder_ctl", name));
  b.decoderCreate = reinterpret_cast<decltype(b.decoderCreate)>(native::lookup(lib, "opus_decoder_create", name));
  b.decode = reinterpret_cast<decltype(b.decode)>(native::lookup(lib, "opus_decode", name));
  b.decoderDestroy = reinterpret_cast<decltype(b.decoderDestroy)>(native::lookup(lib, "opus_decoder_destroy", name));
  return std::make_shared<VoiceCodec>(b);
}

Task<std::shared_ptr<VoiceCodec>> VoiceCodec::instance() {
  auto& s = stored();
  if (!s) {
    // The completer is stored before the load is started, so calls arriving meanwhile wait for the
    // same load instead of opening the library again.
    s.emplace();
    spawn(loadInto(*s), "opus load");
  }
  return awaitCompleter(*s);
}

bool VoiceCodec::isOgg(std::span<const std::uint8_t> bytes) noexcept { return tagAt(bytes, 0, "OggS"); }

// ---------------------------------------------------------------- workers

Task<VoiceBytes> VoiceCodec::encodeWav(VoiceBytes wav) const {
  // The worker's copy keeps the codec alive until the conversion ends, even if the caller lets go
  // of it. This needs an object owned by a shared_ptr, as load creates it.
  auto self = shared_from_this();
  return runOnWorker([self, wav = std::move(wav)]() { return self->encodeWavNow(wav); });
}

Task<VoiceBytes> VoiceCodec::decodeOgg(VoiceBytes ogg) const {
  auto self = shared_from_this();
  return runOnWorker([self, ogg = std::move(ogg)]() { return self->decodeOggNow(ogg); });
}

// ---------------------------------------------------------------- encoding

VoiceBytes VoiceCodec::encodeWavNow(std::span<const std::uint8_t> wav) const {
  // Every refusal of the reader comes before anything native is made.
  const WavRecording rec = readWav(wav);
  const int rate = rec.sampleRate;
  const std::int64_t n = static_cast<std::int64_t>(rec.samples.size());
  // 20 ms of samples, for example 320 at 16000 Hz.
  const int frame = rate / 50;

  int error = 0;
  EncoderGuard enc(fn_.encoderCreate(rate, 1, kVoipApplication, &error), fn_.encoderDestroy);
  // The guard already owns whatever was created, so throwing here leaks nothing.
  if (error < 0) codecError(error);
  if (!enc.enc) throw VoiceStateError("Opus encoder unavailable");
  check(fn_.encoderCtl(enc.enc, kSetBitrate, static_cast<opus_int32>(kBitrate)));
  opus_int32 lookahead = 0;
  check(fn_.encoderCtl(enc.enc, kGetLookahead, &lookahead));

  // Ogg Opus counts positions at 48 kHz whatever the input rate, so g turns input samples into
  // granules: at 16000 Hz it is 3, and a lookahead of 104 samples gives a pre-skip of 312. The
  // rates libopus accepts all divide 48000 evenly.
  const std::int64_t g = 48000 / rate;
  const std::int64_t preSkip = static_cast<std::int64_t>(lookahead) * g;

  // The last two bytes set here are version 1 and one channel. Pre-skip, input rate, a gain of
  // zero and channel mapping 0 follow at fixed little-endian offsets.
  std::uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  le::put16(head + 10, static_cast<std::uint16_t>(preSkip));
  le::put32(head + 12, static_cast<std::uint32_t>(rate));
  le::put16(head + 16, 0);
  head[18] = 0;
  static constexpr char kVendor[] = "Quarn";
  std::uint8_t tags[8 + 4 + 5 + 4] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  le::put32(tags + 8, 5);
  std::memcpy(tags + 12, kVendor, 5);
  le::put32(tags + 17, 0);

  const std::uint32_t serial = randomSerial();
  // The encoder delays its output by the lookahead, so that many extra samples must be pushed
  // through or the end of the recording would be lost.
  const std::int64_t total = n + lookahead; // D: the flush runs L silent samples past the end
  // Rounded up to whole frames: 1000 samples plus a lookahead of 104 make 1104, which at 320 a
  // frame needs 4.
  const std::int64_t frames = (total + frame - 1) / frame;

  VoiceBytes out;
  // Typical voice packets are well under 255 bytes: one segment a page.
  out.reserve(static_cast<std::size_t>(2 * 64 + frames * (28 + 64)));
  ogg::appendPage(out, head, serial, 0, ogg::kFirstPage, 0);
  ogg::appendPage(out, tags, serial, 1, 0, 0);

  std::vector<opus_int16> pcm(static_cast<std::size_t>(frame));
  std::vector<std::uint8_t> packet(kMaxPacket);
  std::uint32_t sequence = 2;
  std::int64_t f = 0;
  // Runs at least once, so even an empty recording gets an audio packet and a page marked as last.
  do {
    // Clearing the buffer each time pads a partial frame with silence and supplies the silent
    // frames after the recording's end.
    std::fill(pcm.begin(), pcm.end(), 0);
    if (f < n) {
      const std::int64_t count = std::min<std::int64_t>(frame, n - f);
      std::memcpy(pcm.data(), rec.samples.data() + f, static_cast<std::size_t>(count) * sizeof(opus_int16));
    }
    const int len = check(fn_.encode(enc.enc, pcm.data(), frame, packet.data(), kMaxPacket));
    const std::int64_t c = f + frame;
    const bool last = c >= total;
    // The last page states the true end, not the padded one. With 1104 samples at 16000 Hz it says
    // 3312 instead of 3840, and 3312 less the pre-skip of 312 is 3000, exactly 1000 input samples.
    ogg::appendPage(out, {packet.data(), static_cast<std::size_t>(len)}, serial, sequence++,
                    last ? ogg::kLastPage : 0, (last ? total : c) * g);
    f = c;
  } while (f < total);
  return out;
}

// ---------------------------------------------------------------- decoding

VoiceBytes VoiceCodec::decodeOggNow(std::span<const std::uint8_t> file) const {
  const ogg::Packets packets = ogg::splitPackets(file);
  const auto head = packets[0];
  // Accepted are version 1 headers with one or two channels and channel mapping 0, followed by the
  // tags and at least one audio packet.
  if (packets.size() < 3 || head.size() < 19 || !tagAt(head, 0, "OpusHead") || head[8] != 1 ||
      (head[9] != 1 && head[9] != 2) || head[18] != 0 || !tagAt(packets[1], 0, "OpusTags")) {
    throw VoiceFormatError("Unsupported Ogg Opus header");
  }
  const int channels = head[9];
  const std::int64_t preSkip = le::u16(head.data() + 10);
  const int gain = static_cast<std::int16_t>(le::u16(head.data() + 16));
  // The header gain is in 1/256 dB, and amplitude takes a twentieth of the decibels, hence 256 ×
  // 20 = 5120. A gain of 1536 is 6 dB, a factor of about 1.995.
  const double factor = gain == 0 ? 1.0 : std::pow(10.0, gain / 5120.0);
  const std::int64_t finalGranule = packets.finalGranule;
  // Ten minutes of audio after the pre-skip, like the recordings we accept.
  if (finalGranule - preSkip > ogg::kTenMinutes) throw VoiceFormatError("Voice note too long");
  // The last packet may run up to one packet past the final granule.
  const std::int64_t maxDecoded = ogg::kTenMinutes + preSkip + kDecodeFrame;

  int error = 0;
  DecoderGuard dec(fn_.decoderCreate(48000, channels, &error), fn_.decoderDestroy);
  if (error < 0) codecError(error);
  if (!dec.dec) throw VoiceStateError("Opus decoder unavailable");

  // Sized for the longest packet, in every channel, because decode is told it may write up to
  // kDecodeFrame samples per channel.
  std::vector<opus_int16> pcm(static_cast<std::size_t>(channels) * kDecodeFrame);
  // Leaves room for the WAV header, which is written last, once the amount of audio is known.
  VoiceBytes out(44);
  // What the stream can yield at most, bounded by both its granule and its
  // packet count, so a tiny file cannot make us reserve a large buffer.
  const std::int64_t audioPackets = static_cast<std::int64_t>(packets.size()) - 2;
  const std::int64_t bound = std::min(finalGranule - preSkip, audioPackets * kDecodeFrame);
  if (bound > 0) out.reserve(44 + static_cast<std::size_t>(bound) * channels * 2);

  std::int64_t t = 0;
  for (std::size_t i = 2; i < packets.size(); ++i) {
    const auto packet = packets[i];
    if (packet.empty() || packet.size() > ogg::kMaxPacketBytes) throw VoiceFormatError("Invalid Opus packet size");
    const int got = check(fn_.decode(dec.dec, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                                     kDecodeFrame, 0));
    // Stops a stream whose packets decode to far more audio than its final granule admits, before
    // the position grows any further.
    if (t + got > maxDecoded) throw VoiceFormatError("Voice note too long");
    // This packet covers t to t + got, and what overlaps preSkip to finalGranule is kept. With
    // 312, 3312 and packets of 960, the four packets yield 648, 960, 960 and 432 samples, together
    // 3000. Packets wholly outside are still decoded, because the decoder's state carries over to
    // the next one.
    const std::int64_t from = std::max(preSkip, t);
    const std::int64_t to = std::min(finalGranule, t + got);
    if (to > from) {
      // Positions count samples per channel while pcm is interleaved, so both offset and count are
      // multiplied by the channels.
      const std::size_t first = static_cast<std::size_t>(from - t) * channels;
      const std::size_t count = static_cast<std::size_t>(to - from) * channels;
      const std::size_t at = out.size();
      out.resize(at + count * 2);
      std::uint8_t* dst = out.data() + at;
      for (std::size_t k = 0; k < count; ++k) {
        int v = pcm[first + k];
        if (gain != 0) {
          const double scaled = std::round(v * factor);
          // Limited before the conversion to 16 bits, where a loud sample would wrap: 30000 ×
          // 1.995 is about 59850 and becomes 32767.
          v = static_cast<int>(std::clamp(scaled, -32768.0, 32767.0));
        }
        le::put16(dst + 2 * k, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
      }
    }
    t += got;
  }
  // Can be judged only after the loop, when t is the full decoded length. A final granule beyond
  // it means audio is missing, and one at or before the pre-skip leaves nothing to play.
  if (finalGranule > t || finalGranule <= preSkip) throw VoiceFormatError("Invalid Opus duration");

  writeWavHeader(out.data(), static_cast<std::uint32_t>(out.size() - 44), 48000, static_cast<std::uint16_t>(channels));
  return out;
}

} // namespace quarn
