/*
 * Turns WAV recordings into Codec2 voice notes and notes back into WAV. Encoding reads the WAV,
 * brings it to 8 kHz with a windowed-sinc filter, cuts it into frames and hands each to the native
 * library; decoding checks the header and length, then runs the frames the other way. Both go
 * through State, which owns one native codec state per call, and Bindings, the process-wide table
 * of library functions guarded by a mutex. A state has to exist before the frame sizes are known,
 * since the library reports them per state.
 */
#include "lib/services/codec2_voice_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <numeric>

#include "lib/services/native_library.hpp"
#include "lib/services/voice_errors.hpp"
#include "native/codec2_native/quarn_codec2.h"

namespace quarn {

namespace {

constexpr std::uint8_t kMagic[3] = {0xC0, 0xDE, 0xC2};
// Three magic bytes, then the bytes 1 and 2, the mode, and 0; frames follow directly at offset 7.
// encodeWavNow writes this layout and decodeNow checks it, so change both together.
constexpr std::size_t kHeader = 7;
constexpr std::uint64_t kMaxSamples = 4800000; // 600 s at 8 kHz

// Each function is resolved on its first use and kept; a failure is not kept,
// so a library that appears later is found by the next note.
class Bindings {
public:
  static Bindings& get() {
    static Bindings b;
    return b;
  }

  std::string path() {
    std::lock_guard<std::mutex> lock(m_);
    return pathLocked();
  }

  // The function pointers are dropped together with the handle, so the next call of each resolves
  // against the new path and never mixes two libraries.
  void setPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_);
    path_ = std::move(path);
    // The old handle stays open: states made from it may still be in use.
    lib_ = nullptr;
    create_ = nullptr;
    destroy_ = nullptr;
    samples_ = nullptr;
    bytes_ = nullptr;
    encode_ = nullptr;
    decode_ = nullptr;
  }

  decltype(&quarn_codec2_create) create() { return resolve(create_, "quarn_codec2_create"); }
  decltype(&quarn_codec2_destroy) destroy() { return resolve(destroy_, "quarn_codec2_destroy"); }
  decltype(&quarn_codec2_samples_per_frame) samplesPerFrame() {
    return resolve(samples_, "quarn_codec2_samples_per_frame");
  }
  decltype(&quarn_codec2_bytes_per_frame) bytesPerFrame() { return resolve(bytes_, "quarn_codec2_bytes_per_frame"); }
  decltype(&quarn_codec2_encode) encode() { return resolve(encode_, "quarn_codec2_encode"); }
  decltype(&quarn_codec2_decode) decode() { return resolve(decode_, "quarn_codec2_decode"); }

private:
  // The caller holds m_. The mutex is not recursive, so resolve must use this and not path().
  std::string pathLocked() const {
    return path_.empty() ? native::ownDirectory() + "/libcodec2_native.so" : path_;
  }

  // Opening and lookup run under m_, but the returned pointer is called outside it, so long
  // encodes do not block one another.
  template <typename F>
  F resolve(F& slot, const char* name) {
    std::lock_guard<std::mutex> lock(m_);
    if (!slot) {
      const std::string where = pathLocked();
      if (!lib_) lib_ = native::openLibrary(where);
      slot = reinterpret_cast<F>(native::lookup(lib_, name, where));
    }
    return slot;
  }

  std::mutex m_;
  std::string path_;
  void* lib_ = nullptr;
  decltype(&quarn_codec2_create) create_ = nullptr;
  decltype(&quarn_codec2_destroy) destroy_ = nullptr;
  decltype(&quarn_codec2_samples_per_frame) samples_ = nullptr;
  decltype(&quarn_codec2_bytes_per_frame) bytes_ = nullptr;
  decltype(&quarn_codec2_encode) encode_ = nullptr;
  decltype(&quarn_codec2_decode) decode_ = nullptr;
};

// One codec2 state, released on every path.
class State {
public:
  // Creating the native state is the last step that can fail: a constructor that throws gets no
  // destructor call. For the same reason ~State never sees a null state_.
  explicit State(int mode) {
    if (!Codec2VoiceCodec::isSupportedMode(mode)) throw VoiceFormatError("Unsupported Codec2 voice mode");
    auto& b = Bindings::get();
    auto create = b.create();
    // Resolved before a state exists, so a missing destroy cannot leak one.
    destroy_ = b.destroy();
    state_ = create(mode);
    if (!state_) throw VoiceStateError("Codec2 unavailable");
  }
  ~State() { destroy_(state_); }
  // A copy would destroy the same native state twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  CODEC2* get() const noexcept { return state_; }

  // Samples (n) and bytes (b) per frame, as this state reports them.
  std::pair<int, int> frameSizes() const {
    auto& b = Bindings::get();
    const int n = b.samplesPerFrame()(state_);
    const int bytes = b.bytesPerFrame()(state_);
    // Both numbers become divisors and buffer sizes in encodeWavNow and decodeNow, so zero or less
    // must stop here.
    if (n <= 0 || bytes <= 0) throw VoiceStateError("Codec2 unavailable");
    return {n, bytes};
  }

private:
  decltype(&quarn_codec2_destroy) destroy_ = nullptr;
  CODEC2* state_ = nullptr;
};

} // namespace

bool Codec2VoiceCodec::isCodec2(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() > 2 && std::memcmp(bytes.data(), kMagic, 3) == 0;
}

bool Codec2VoiceCodec::isSupportedMode(int mode) noexcept { return (mode >= 0 && mode <= 5) || mode == 8; }

std::string Codec2VoiceCodec::libraryPath() { return Bindings::get().path(); }

void Codec2VoiceCodec::setLibraryPath(std::string path) { Bindings::get().setPath(std::move(path)); }

Task<VoiceBytes> Codec2VoiceCodec::encodeWav(VoiceBytes wav, int mode) {
  // The lambda owns the bytes, so the span that encodeWavNow takes stays valid for the whole run
  // on the worker.
  return runOnWorker([wav = std::move(wav), mode]() { return encodeWavNow(wav, mode); });
}

Task<VoiceBytes> Codec2VoiceCodec::decode(VoiceBytes c2) {
  return runOnWorker([c2 = std::move(c2)]() { return decodeNow(c2); });
}

std::vector<std::int16_t> Codec2VoiceCodec::resample8k(std::span<const std::int16_t> in, int rate) {
  if (rate == 8000) return {in.begin(), in.end()};
  if (rate <= 0) throw VoiceFormatError("Invalid WAV recording");

  // rate × i and the lengths in 64 bits: ten minutes at 48 kHz pass 2^31.
  const std::int64_t r64 = rate;
  const std::int64_t inLen = static_cast<std::int64_t>(in.size());
  // Rounded up, so a trailing part of an output step still gets a sample: at 44100 Hz, 441 samples
  // give 80 and 442 give 81.
  const std::int64_t outLen = (inLen * 8000 + r64 - 1) / r64;
  // Half the filter length, growing with the rate so that it spans a similar time: 48000 Hz gives
  // 96 (193 taps), 16000 Hz gives 32 (65 taps).
  const int h = 16 * ((rate + 7999) / 8000);
  // Cutoff in cycles per input sample. 3600 Hz stays below the 4000 Hz that 8 kHz output can
  // carry, leaving room for the filter's slope.
  const double fc = 3600.0 / rate;
  // Every phase is a multiple of this, which bounds the number of filters: 44100 Hz has step 100
  // and 80 filters, 48000 Hz has step 8000 and just one.
  const int step = std::gcd(rate, 8000);

  // One filter per phase, computed on first use.
  std::vector<std::vector<double>> filters(static_cast<std::size_t>(8000 / step));
  auto filterFor = [&](std::int64_t phase) -> const std::vector<double>& {
    auto& taps = filters[static_cast<std::size_t>(phase / step)];
    if (taps.empty()) {
      taps.resize(static_cast<std::size_t>(2 * h + 1));
      double sum = 0;
      for (int k = -h; k <= h; ++k) {
        const double x = k - static_cast<double>(phase) / 8000.0;
        // At x == 0 the sinc formula is 0/0; 2 * fc is its limit.
        double tap = x == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        // Raised-cosine window. The phase is below one whole sample, so |x| stays under h + 1 and
        // the weight never reaches zero or turns back up.
        tap *= 0.5 + 0.5 * std::cos(std::numbers::pi * x / (h + 1));
        taps[static_cast<std::size_t>(k + h)] = tap;
        sum += tap;
      }
      // Scaled to a sum of 1, so every phase has the same gain and a constant input keeps its
      // level.
      for (double& t : taps) t /= sum;
    }
    return taps;
  };

  std::vector<std::int16_t> out(static_cast<std::size_t>(outLen));
  for (std::int64_t i = 0; i < outLen; ++i) {
    const std::int64_t pos = r64 * i;
    // Position in the input as whole sample plus remainder: at 44100 Hz, i = 1 gives 44100, so p =
    // 5 and phase 4100, which is filter 41.
    const std::int64_t p = pos / 8000;
    const double* taps = filterFor(pos % 8000).data() + h;
    // Taps whose input lies outside the recording are left out (no
    // renormalisation at the edges).
    const std::int64_t kFrom = std::max<std::int64_t>(-h, -p);
    const std::int64_t kTo = std::min<std::int64_t>(h, inLen - 1 - p);
    // p stays below inLen because outLen was rounded up from the exact quotient, so this pointer
    // is inside the recording; kFrom and kTo keep x[k] there too.
    const std::int16_t* x = in.data() + p;
    // Four running sums: one chain of dependent additions is what limits
    // this loop.
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::int64_t k = kFrom;
    for (; k + 3 <= kTo; k += 4) {
      a0 += x[k] * taps[k];
      a1 += x[k + 1] * taps[k + 1];
      a2 += x[k + 2] * taps[k + 2];
      a3 += x[k + 3] * taps[k + 3];
    }
    for (; k <= kTo; ++k) a0 += x[k] * taps[k];
    const double acc = (a0 + a1) + (a2 + a3);
    // Nearest integer, halves away from zero, within 16 bits.
    std::int16_t v;
    // Clamped before the cast, since converting a double outside int's range is undefined and the
    // filter can overshoot full scale.
    if (acc >= 32767.0) {
      v = 32767;
    } else if (acc <= -32768.0) {
      v = -32768;
    } else {
      v = static_cast<std::int16_t>(static_cast<int>(acc >= 0 ? acc + 0.5 : acc - 0.5));
    }
    out[static_cast<std::size_t>(i)] = v;
  }
  return out;
}

VoiceBytes Codec2VoiceCodec::encodeWavNow(std::span<const std::uint8_t> wav, int mode) {
  State state(mode);
  const WavRecording rec = readWav(wav);
  const std::vector<std::int16_t> samples = resample8k(rec.samples, rec.sampleRate);
  const auto [n, b] = state.frameSizes();
  const std::uint64_t count = samples.size();
  // Rounded up to whole frames: with n = 320, 1000 samples make 4 frames, the last holding 40
  // samples.
  const std::uint64_t frames = (count + static_cast<std::uint64_t>(n) - 1) / static_cast<std::uint64_t>(n);

  VoiceBytes out(kHeader + frames * static_cast<std::uint64_t>(b));
  out[0] = kMagic[0];
  out[1] = kMagic[1];
  out[2] = kMagic[2];
  out[3] = 1;
  out[4] = 2;
  out[5] = static_cast<std::uint8_t>(mode);
  out[6] = 0;

  auto encode = Bindings::get().encode();
  std::vector<short> frame(static_cast<std::size_t>(n));
  std::vector<unsigned char> bits(static_cast<std::size_t>(b));
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::uint64_t from = i * static_cast<std::uint64_t>(n);
    const std::uint64_t len = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), count - from);
    // Cleared each time so that a short last frame ends in silence and not in samples of the frame
    // before.
    std::fill(frame.begin(), frame.end(), 0);
    std::memcpy(frame.data(), samples.data() + from, len * sizeof(short));
    encode(state.get(), bits.data(), frame.data());
    std::memcpy(out.data() + kHeader + i * static_cast<std::uint64_t>(b), bits.data(), bits.size());
  }
  return out;
}

VoiceBytes Codec2VoiceCodec::decodeNow(std::span<const std::uint8_t> c2) {
  // The size tests come first, which makes the indexed reads valid; 8 bytes is the header plus at
  // least one byte of payload. The mode in c2[5] is checked by State.
  if (!isCodec2(c2) || c2.size() < 8 || c2[3] != 1 || c2[4] > 2 || c2[6] != 0) {
    throw VoiceFormatError("Invalid Codec2 voice note");
  }
  State state(c2[5]);
  const auto [n, b] = state.frameSizes();
  const std::uint64_t payload = c2.size() - kHeader;
  const std::uint64_t frames = payload / static_cast<std::uint64_t>(b);
  // Checked before the output exists: a hostile note cannot make us allocate
  // more than ten minutes of samples.
  if (payload % static_cast<std::uint64_t>(b) != 0 || frames * static_cast<std::uint64_t>(n) > kMaxSamples) {
    throw VoiceFormatError("Invalid Codec2 voice note length");
  }

  auto decode = Bindings::get().decode();
  // Two bytes per sample. The kMaxSamples check caps this at 9,600,000, so the cast to 32 bits for
  // the WAV header loses nothing.
  const std::uint64_t dataLen = frames * static_cast<std::uint64_t>(n) * 2;
  VoiceBytes out(44 + dataLen);
  std::vector<short> frame(static_cast<std::size_t>(n));
  std::vector<unsigned char> bits(static_cast<std::size_t>(b));
  for (std::uint64_t i = 0; i < frames; ++i) {
    std::memcpy(bits.data(), c2.data() + kHeader + i * static_cast<std::uint64_t>(b), bits.size());
    decode(state.get(), frame.data(), bits.data());
    std::uint8_t* dst = out.data() + 44 + i * static_cast<std::uint64_t>(n) * 2;
    for (int k = 0; k < n; ++k) le::put16(dst + 2 * k, static_cast<std::uint16_t>(frame[static_cast<std::size_t>(k)]));
  }
  writeWavHeader(out.data(), static_cast<std::uint32_t>(dataLen), 8000, 1);
  return out;
}

} // namespace quarn
