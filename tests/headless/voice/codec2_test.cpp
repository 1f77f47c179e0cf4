/*
 * Tests Codec2VoiceCodec against the separate programs c2enc and c2dec, then its input checks,
 * library loading and resampler. Speech goes through our encoder and theirs, and the frames are
 * compared byte by byte; decoded samples are compared with c2dec's through a helper process.
 * Damaged headers, wrong lengths and unsupported modes are matched to exact error texts. The
 * library path belongs to the codec class and not to an object, so the tests that change it affect
 * later calls in the same process.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <numbers>

#include "lib/services/codec2_voice_codec.hpp"
#include "lib/services/voice_errors.hpp"
#include "tests/headless/voice/voice_fixtures.hpp"

namespace quarn {
namespace {

using namespace voicetest;

// Folds the exception's type and text into one string, so a single comparison checks both. Format
// errors come back bare, the other two kinds get a prefix, and any other exception escapes and
// fails the test.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const VoiceFormatError& e) {
    return e.what();
  } catch (const VoiceStateError& e) {
    return std::string("state: ") + e.what();
  } catch (const VoiceLibraryError& e) {
    return std::string("library: ") + e.what();
  }
  return "accepted";
}

// The mode names c2enc and c2dec take.
std::string modeName(int mode) {
  switch (mode) {
    case 0: return "3200";
    case 1: return "2400";
    case 2: return "1600";
    case 3: return "1400";
    case 4: return "1300";
    case 5: return "1200";
    // Of the modes the tests pass in, only 8 reaches this branch.
    default: return "700C";
  }
}

// Copies the samples' memory as it stands, two bytes each in the host's byte order.
VoiceBytes rawOf(std::span<const std::int16_t> s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  return VoiceBytes(p, p + s.size() * 2);
}

// Speech at 8 kHz, cut to whole 40 ms frames (whole frames in every mode).
std::vector<std::int16_t> speech8k(const test::TempDir& dir) {
  auto s = readWav(readBytes(speechWav(dir, 8000))).samples;
  // Integer division drops the incomplete tail. 320 samples are two frames in the 20 ms modes and
  // one in the 40 ms modes, so no mode has to pad this input.
  s.resize(s.size() / 320 * 320);
  return s;
}

// Our decoder in a process of its own: codec2 draws the phases of unvoiced
// speech from one random sequence per process, so only a process's first
// decode can match c2dec's sample for sample.
VoiceBytes decodeInFreshProcess(const test::TempDir& dir, std::span<const std::uint8_t> c2) {
  // The file names are fixed, so each call overwrites the previous call's files and the result has
  // to be read back before returning.
  const std::string in = dir.file("fresh_in.c2"), out = dir.file("fresh_out.wav");
  writeBytes(in, c2);
  mustRun({QUARN_VOICE_CLI, "c2-decode", stagedCodec2Native(), in, out});
  return readBytes(out);
}

class Codec2Voice : public ::testing::Test {
protected:
  UseStagedCodec2 staged_;
  test::TempDir dir_;
};

TEST_F(Codec2Voice, FramesEqualC2encsAndC2decDecodesOurFilesAlike) {
  const auto speech = speech8k(dir_);
  // Whole frames, and one recording whose last frame is padded with silence.
  const std::vector<std::int16_t> ragged(speech.begin(), speech.begin() + 8000 + 77);
  for (int mode : {0, 5}) {
    for (const auto* input : {&speech, &ragged}) {
      SCOPED_TRACE(std::to_string(mode) + (input == &ragged ? " ragged" : " whole"));
      const VoiceBytes ours = Codec2VoiceCodec::encodeWavNow(wavOf(*input, 8000), mode);
      // The iterator arithmetic on the next lines needs the seven header bytes to exist, so a
      // shorter result stops the test here.
      ASSERT_GE(ours.size(), 7u);
      EXPECT_EQ(VoiceBytes(ours.begin(), ours.begin() + 7),
                (VoiceBytes{0xC0, 0xDE, 0xC2, 1, 2, static_cast<std::uint8_t>(mode), 0}));

      // c2enc gets the same samples, zero-padded to whole frames by hand.
      const std::size_t n = mode == 0 ? 160 : 320;
      std::vector<std::int16_t> padded = *input;
      // Rounds the length up to a multiple of n; an input already in whole frames keeps its size.
      padded.resize((padded.size() + n - 1) / n * n, 0);
      const std::string raw = dir_.file("in.raw"), ref = dir_.file("ref.c2");
      writeBytes(raw, rawOf(padded));
      mustRun({"c2enc", modeName(mode), raw, ref});
      const VoiceBytes theirs = readBytes(ref);
      ASSERT_EQ(theirs.size(), ours.size());
      // The headers are left out because they differ: c2enc writes version 1.0 and our encoder
      // 1.2. From byte 7 on the files must be identical.
      EXPECT_EQ(VoiceBytes(theirs.begin() + 7, theirs.end()), VoiceBytes(ours.begin() + 7, ours.end()));

      // c2dec reads our header and decodes to what we decode.
      const std::string ourPath = dir_.file("ours.c2"), decoded = dir_.file("c2dec.raw");
      writeBytes(ourPath, ours);
      mustRun({"c2dec", modeName(mode), ourPath, decoded});
      const VoiceBytes fresh = decodeInFreshProcess(dir_, ours);
      // The helper writes a WAV file and c2dec raw samples, so the 44-byte WAV header is skipped.
      EXPECT_EQ(VoiceBytes(fresh.begin() + 44, fresh.end()), readBytes(decoded));
      // This decode runs in the test's own process, where earlier decodes have already advanced
      // the random sequence. Its samples may differ from the fresh ones, so just the size and
      // header are compared.
      const VoiceBytes wav = Codec2VoiceCodec::decodeNow(ours);
      EXPECT_EQ(wav.size(), fresh.size());
      EXPECT_EQ(VoiceBytes(wav.begin(), wav.begin() + 44), VoiceBytes(fresh.begin(), fresh.begin() + 44));
      EXPECT_EQ(samplesOf(wav).size(), padded.size());
      // In the WAV header the sample rate is at byte 24 and the channel count at byte 22.
      EXPECT_EQ(le::u32(wav.data() + 24), 8000u);
      EXPECT_EQ(le::u16(wav.data() + 22), 1u);
    }
  }
}

TEST_F(Codec2Voice, DecodesC2encFilesOfEveryMode) {
  const auto speech = speech8k(dir_);
  const std::string raw = dir_.file("in.raw");
  writeBytes(raw, rawOf(speech));
  for (int mode : {0, 1, 2, 3, 4, 5, 8}) {
    SCOPED_TRACE(mode);
    const std::string c2 = dir_.file("theirs.c2"), decoded = dir_.file("theirs.raw");
    mustRun({"c2enc", modeName(mode), raw, c2});
    const VoiceBytes file = readBytes(c2);
    // c2enc writes header version 1.0.
    EXPECT_EQ(file[3], 1);
    EXPECT_EQ(file[4], 0);
    EXPECT_TRUE(Codec2VoiceCodec::isCodec2(file));
    mustRun({"c2dec", modeName(mode), c2, decoded});
    const VoiceBytes fresh = decodeInFreshProcess(dir_, file);
    // A full sample comparison is possible for c2enc's files too, because the helper process makes
    // its first decode here.
    EXPECT_EQ(VoiceBytes(fresh.begin() + 44, fresh.end()), readBytes(decoded));
    const VoiceBytes wav = Codec2VoiceCodec::decodeNow(file);
    EXPECT_EQ(samplesOf(wav).size(), speech.size());
    EXPECT_EQ(le::u32(wav.data() + 24), 8000u);
    EXPECT_EQ(le::u16(wav.data() + 22), 1u);
  }
}

TEST_F(Codec2Voice, SizesAtSixteenKilohertz) {
  auto speech = readWav(readBytes(speechWav(dir_, 16000))).samples;
  // One second at 16 kHz becomes 8,000 samples at 8 kHz. Mode 0 needs 50 frames of 8 bytes, so 7 +
  // 400 = 407; mode 5 needs 25 frames of 6 bytes, so 7 + 150 = 157.
  speech.resize(16000);
  const VoiceBytes wav = wavOf(speech, 16000);
  const VoiceBytes medium = awaitTask(Codec2VoiceCodec::encodeWav(wav, 0));
  const VoiceBytes low = awaitTask(Codec2VoiceCodec::encodeWav(wav, 5));
  EXPECT_EQ(medium.size(), 407u);
  EXPECT_EQ(low.size(), 157u);
  EXPECT_EQ(samplesOf(awaitTask(Codec2VoiceCodec::decode(medium))).size(), 8000u);
  EXPECT_EQ(samplesOf(awaitTask(Codec2VoiceCodec::decode(low))).size(), 8000u);
}

TEST_F(Codec2Voice, EncodesSpeechAtEveryRate) {
  for (int rate : {8000, 12000, 16000, 24000, 48000}) {
    SCOPED_TRACE(rate);
    const VoiceBytes wav = readBytes(speechWav(dir_, rate));
    const std::int64_t n = static_cast<std::int64_t>(readWav(wav).samples.size());
    // Both divisions round up, first to 8 kHz samples and then to frames. For example, 16,001
    // samples at 16 kHz give 8,001, which need 26 frames and a file of 7 + 26 × 6 = 163 bytes.
    const std::int64_t at8k = (n * 8000 + rate - 1) / rate;
    const VoiceBytes c2 = Codec2VoiceCodec::encodeWavNow(wav, 5);
    EXPECT_EQ(static_cast<std::int64_t>(c2.size()), 7 + (at8k + 319) / 320 * 6);
    // c2dec takes it too.
    const std::string path = dir_.file("ours.c2"), decoded = dir_.file("out.raw");
    writeBytes(path, c2);
    mustRun({"c2dec", "1200", path, decoded});
    // The decoded length includes the padding of the last frame, at two bytes a sample.
    EXPECT_EQ(static_cast<std::int64_t>(readBytes(decoded).size()), (at8k + 319) / 320 * 320 * 2);
  }
}

TEST_F(Codec2Voice, RefusedInput) {
  // Builds a note from a header and a number of filler bytes, so a case can vary either one alone.
  auto note = [&](std::vector<std::uint8_t> header, std::size_t frameBytes) {
    VoiceBytes b = header;
    b.resize(header.size() + frameBytes, 0x11);
    return b;
  };
  struct Case {
    const char* name;
    VoiceBytes file;
    const char* error;
  };
  // The header is three magic bytes, major and minor version, mode and flags. Minor versions 0 to
  // 2 are accepted. The payload must be whole frames of the mode's own size: 17 bytes leave one
  // over in mode 0, while 12 bytes are three frames of 4 in mode 8 although they would not divide
  // by 8.
  const std::vector<Case> cases = {
      {"version 1.0", note({0xC0, 0xDE, 0xC2, 1, 0, 0, 0}, 16), "accepted"},
      {"version 1.1", note({0xC0, 0xDE, 0xC2, 1, 1, 0, 0}, 16), "accepted"},
      {"no frames", note({0xC0, 0xDE, 0xC2, 1, 2, 0, 0}, 0), "Invalid Codec2 voice note"},
      {"header only plus nothing", VoiceBytes{0xC0, 0xDE, 0xC2}, "Invalid Codec2 voice note"},
      {"wrong magic", note({0xC0, 0xDE, 0xC3, 1, 2, 0, 0}, 16), "Invalid Codec2 voice note"},
      {"major version 2", note({0xC0, 0xDE, 0xC2, 2, 0, 0, 0}, 16), "Invalid Codec2 voice note"},
      {"minor version 3", note({0xC0, 0xDE, 0xC2, 1, 3, 0, 0}, 16), "Invalid Codec2 voice note"},
      {"flags 1", note({0xC0, 0xDE, 0xC2, 1, 2, 0, 1}, 16), "Invalid Codec2 voice note"},
      {"mode 6", note({0xC0, 0xDE, 0xC2, 1, 2, 6, 0}, 16), "Unsupported Codec2 voice mode"},
      {"mode 10", note({0xC0, 0xDE, 0xC2, 1, 2, 10, 0}, 16), "Unsupported Codec2 voice mode"},
      {"stray byte after the last frame", note({0xC0, 0xDE, 0xC2, 1, 2, 0, 0}, 17), "Invalid Codec2 voice note length"},
      {"700C frames of 4 bytes", note({0xC0, 0xDE, 0xC2, 1, 2, 8, 0}, 12), "accepted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { Codec2VoiceCodec::decodeNow(c.file); }), c.error);
  }
  // The first byte of the file after the header: "no frames" is only the
  // header (7 bytes), shorter than the 8 a note needs.
  EXPECT_FALSE(Codec2VoiceCodec::isCodec2(VoiceBytes{0xC0, 0xDE}));
  // Detection looks at the three magic bytes alone, so it can say yes to a file that decoding then
  // refuses, as in the table above.
  EXPECT_TRUE(Codec2VoiceCodec::isCodec2(VoiceBytes{0xC0, 0xDE, 0xC2}));

  const VoiceBytes wav = wavOf(std::vector<std::int16_t>(800, 100), 16000);
  for (int mode : {-1, 6, 7, 9, 10, 11}) {
    EXPECT_EQ(errorOf([&] { Codec2VoiceCodec::encodeWavNow(wav, mode); }), "Unsupported Codec2 voice mode") << mode;
  }
  // 44.1 kHz is refused and not resampled, even though the WAV itself is well formed.
  EXPECT_EQ(errorOf([&] { Codec2VoiceCodec::encodeWavNow(wavOf(std::vector<std::int16_t>(800), 44100), 0); }),
            "Invalid WAV recording");
  // Through the asynchronous call the same kind of error reaches the caller when the task is
  // awaited.
  EXPECT_EQ(errorOf([&] { awaitTask(Codec2VoiceCodec::encodeWav(VoiceBytes{1, 2, 3}, 5)); }),
            "Expected PCM WAV recording");
}

TEST_F(Codec2Voice, DecodedLengthLimit) {
  // Mode 5: 320 samples a frame; 15,000 frames are exactly 600 s at 8 kHz.
  for (std::size_t frames : {15000u, 15001u}) {
    SCOPED_TRACE(frames);
    VoiceBytes file = {0xC0, 0xDE, 0xC2, 1, 2, 5, 0};
    file.resize(7 + frames * 6, 0);
    if (frames == 15000) {
      EXPECT_EQ(Codec2VoiceCodec::decodeNow(file).size(), 44u + 2u * 4800000u);
    } else {
      EXPECT_EQ(errorOf([&] { Codec2VoiceCodec::decodeNow(file); }), "Invalid Codec2 voice note length");
    }
  }
}

TEST(Codec2VoiceLibrary, MissingLibraryFailsOnlyTheCall) {
  const VoiceBytes wav = wavOf(std::vector<std::int16_t>(1600, 100), 8000);
  // A valid mode 0 header with one 8-byte frame. It passes the input checks, so the failures below
  // come from loading the library.
  const VoiceBytes note = {0xC0, 0xDE, 0xC2, 1, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

  Codec2VoiceCodec::setLibraryPath("/nonexistent/libcodec2_native.so");
  EXPECT_EQ(Codec2VoiceCodec::libraryPath(), "/nonexistent/libcodec2_native.so");
  EXPECT_NE(errorOf([&] { Codec2VoiceCodec::encodeWavNow(wav, 0); }).find("library: "), std::string::npos);
  EXPECT_NE(errorOf([&] { Codec2VoiceCodec::decodeNow(note); }).find("/nonexistent/libcodec2_native.so"),
            std::string::npos);
  EXPECT_THROW(awaitTask(Codec2VoiceCodec::decode(note)), VoiceLibraryError);
  // Input checks that need no library still come first.
  EXPECT_EQ(errorOf([&] { Codec2VoiceCodec::decodeNow(VoiceBytes{1, 2, 3, 4, 5, 6, 7, 8}); }),
            "Invalid Codec2 voice note");

  // A library without the functions: the error names the first one called.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&g_main_context_iteration), &info), 0);
  Codec2VoiceCodec::setLibraryPath(info.dli_fname);
  EXPECT_NE(errorOf([&] { Codec2VoiceCodec::encodeWavNow(wav, 0); }).find("quarn_codec2_create"), std::string::npos);

  // Once the library is there, the next note works.
  Codec2VoiceCodec::setLibraryPath(stagedCodec2Native());
  // 1,600 samples are ten mode 0 frames, so the file has 87 bytes. Getting one also shows that the
  // earlier failures were not remembered.
  EXPECT_EQ(Codec2VoiceCodec::encodeWavNow(wav, 0).size(), 7u + 10u * 8u);
  Codec2VoiceCodec::setLibraryPath("");
}

TEST(Codec2VoiceLibrary, DefaultPathIsBesideOurBinary) {
  const std::string path = Codec2VoiceCodec::libraryPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(path.ends_with("/libcodec2_native.so")) << path;
}

// ------------------------------------------------------------ resampler

double rms(std::span<const std::int16_t> s, std::size_t skip) {
  double sum = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(s.size() - 2 * skip));
}

std::vector<std::int16_t> tone(int rate, double hz, double seconds, double amplitude) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
  return s;
}

TEST(Codec2Resampler, KeepsSpeechBandAndCutsAboveIt) {
  // Ten seconds at 48 kHz runs rate × i past 2^31: the whole output must
  // still follow the tone.
  for (int rate : {12000, 16000, 24000, 48000}) {
    SCOPED_TRACE(rate);
    // With i as the output index, 48000 × i first exceeds 2^31 at i = 44,740, about 5.6 s in. Two
    // seconds would end at 16,000 and never get there.
    const double seconds = rate == 48000 ? 10 : 2;
    const auto in = tone(rate, 1000, seconds, 10000);
    const auto out = Codec2VoiceCodec::resample8k(in, rate);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(8000 * seconds));
    double worst = 0;
    for (std::size_t i = 100; i + 100 < out.size(); ++i) {
      // Output sample i is compared with the tone at exactly i / 8000 s, so a delay fails as well
      // as a wrong level. One sample of delay would shift a 1 kHz tone by 45 degrees, far beyond
      // the allowed error of 2.
      const double want = 10000 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 8000);
      worst = std::max(worst, std::abs(out[i] - want));
    }
    EXPECT_LT(worst, 2) << "a 1 kHz tone passes unchanged";
  }
  // At 8 kHz nothing above 4 kHz can be represented, and an unfiltered 5 kHz tone would fold back
  // to 3 kHz. A ratio of 0.001 is −60 dB.
  const auto high = tone(16000, 5000, 2, 10000);
  const double ratio = rms(Codec2VoiceCodec::resample8k(high, 16000), 100) / rms(high, 100);
  EXPECT_LT(ratio, 0.001) << "5 kHz is cut by more than 60 dB";
}

TEST(Codec2Resampler, LengthsAndPassThrough) {
  const std::vector<std::int16_t> s = {1, -2, 3, 32767, -32768};
  // At 8 kHz the samples pass through bit for bit, including both extremes of the range.
  EXPECT_EQ(Codec2VoiceCodec::resample8k(s, 8000), s);
  // Lengths round up: 16,001 / 2 gives 8,001, 3 × 8 / 12 gives 2, and a single sample at 48 kHz
  // still gives one.
  EXPECT_EQ(Codec2VoiceCodec::resample8k(std::vector<std::int16_t>(16001), 16000).size(), 8001u);
  EXPECT_EQ(Codec2VoiceCodec::resample8k(std::vector<std::int16_t>(3), 12000).size(), 2u);
  EXPECT_EQ(Codec2VoiceCodec::resample8k(std::vector<std::int16_t>(1), 48000).size(), 1u);
  // A full-scale square wave overshoots after filtering: clamped, not wrapped.
  std::vector<std::int16_t> square(4800);
  // Half waves of 24 samples at 48 kHz make a 1 kHz square wave that starts on its negative half.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? 32767 : -32768;
  const auto out = Codec2VoiceCodec::resample8k(square, 48000);
  EXPECT_NE(std::find(out.begin(), out.end(), 32767), out.end());
  for (std::size_t i = 20; i + 20 < out.size(); ++i) {
    // Wrapping would flip the sign inside a half wave.
    const bool positiveHalf = ((i * 6) / 24) % 2;
    // Output sample i lies at input 6 × i, so a half wave of 24 inputs spans four outputs. The
    // output on the edge, where the remainder is 0, has no defined sign and is passed over. For i
    // = 21 the input is 126, in half wave 5 with remainder 6, so it must be positive.
    if ((i * 6) % 24 >= 6 && (i * 6) % 24 <= 18) {
      EXPECT_EQ(out[i] > 0, positiveHalf) << i;
    }
  }
}

} // namespace
} // namespace quarn
