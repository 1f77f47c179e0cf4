/*
 * Checks the WAV reader and writer against files built here byte by byte and against files that
 * sox makes or reads. The builders nest: u16s and u32s make the fields, fmtBody and pcm the chunk
 * bodies, and riff the whole file, so a case can bend one field and leave the rest valid. Accepted
 * files are compared by rate and samples, refused ones by their exact message, so a refusal for
 * the wrong reason fails too.
 */
#include <gtest/gtest.h>

#include "lib/services/voice_errors.hpp"
#include "tests/headless/voice/voice_fixtures.hpp"

namespace quarn {
namespace {

using namespace voicetest;

struct Chunk {
  std::string id;
  std::string body;
  std::optional<std::uint32_t> sizeField = std::nullopt; // a lying size
};

// WAV fields are little-endian, so the low byte goes first: 16000 is 0x3E80 and u32s gives 80 3E
// 00 00.
std::string u16s(std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string u32s(std::uint32_t v) { return u16s(v & 0xFFFF) + u16s(v >> 16); }

// A "fmt " body; `size` of 16, 18 or 40 bytes (the extended forms carry
// cbSize and, for 40, the extensible fields).
std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::size_t size = 16) {
  // The derived fields are bytes per second and bytes per frame: mono 16-bit at 16000 gives 32000
  // and 2. Together the six fields fill exactly 16 bytes.
  std::string b = u16s(tag) + u16s(channels) + u32s(rate) + u32s(rate * channels * bits / 8) +
                  u16s(static_cast<std::uint16_t>(channels * bits / 8)) + u16s(bits);
  // cbSize counts the bytes that follow it: 0 for a body of 18, 22 for one of 40.
  if (size >= 18) b += u16s(static_cast<std::uint16_t>(size - 18));
  // Only the 40-byte form grows here; its 22 extension bytes are filler, not valid extensible
  // fields.
  b.resize(size, '\x01');
  return b;
}

// Trailing bytes go after the last chunk as they are, but still count in the RIFF size.
std::string riff(const std::vector<Chunk>& chunks, const std::string& trailing = "") {
  std::string body = "WAVE";
  for (const auto& c : chunks) {
    body += c.id + u32s(c.sizeField.value_or(static_cast<std::uint32_t>(c.body.size()))) + c.body;
    // Chunks start at even offsets, and the pad byte is not part of the size: "xyz" is written
    // with size 3 and takes 4 bytes. A chunk with a forced size gets no pad.
    if (!c.sizeField && (c.body.size() & 1)) body += '\0';
  }
  body += trailing;
  // The RIFF size leaves out its own 8-byte header but includes the "WAVE" tag.
  return "RIFF" + u32s(static_cast<std::uint32_t>(body.size())) + body;
}

// The cast keeps the two's complement bits, so -2 becomes FE FF.
std::string pcm(std::initializer_list<std::int16_t> s) {
  std::string out;
  for (auto v : s) out += u16s(static_cast<std::uint16_t>(v));
  return out;
}

const std::string kFmt16k = fmtBody(1, 1, 16000, 16);
// Holds both ends of the 16-bit range and negative values, to show sign errors. ReadCase::samples
// repeats these values by default, so the two must be changed together.
const std::string kData = pcm({1, -2, 300, -32768, 32767});

// One file and what reading it must give. The rate and samples matter only when error is null.
struct ReadCase {
  const char* name;
  std::string file;
  const char* error; // nullptr: accepted
  int rate = 16000;
  std::vector<std::int16_t> samples = {1, -2, 300, -32768, 32767};
};

// In the case near 4 GiB the junk body starts at offset 44, and 44 + 0xFFFFFFF9 in 32 bits would
// wrap to 37, back inside the file. The truncated cases claim more than is left: 12 bytes where 10
// remain, and 40 where 20 remain.
TEST(WavReader, ChunkWalkTable) {
  const std::vector<ReadCase> cases = {
      {"plain", riff({{"fmt ", kFmt16k}, {"data", kData}}), nullptr},
      {"other chunks first, odd chunk padded before data",
       riff({{"LIST", "INFOabcd"}, {"fmt ", kFmt16k}, {"junk", "xyz"}, {"data", kData}}), nullptr},
      {"fmt of 18 bytes", riff({{"fmt ", fmtBody(1, 1, 16000, 16, 18)}, {"data", kData}}), nullptr},
      {"fmt of 40 bytes with tag 1", riff({{"fmt ", fmtBody(1, 1, 16000, 16, 40)}, {"data", kData}}), nullptr},
      {"data before fmt", riff({{"data", kData}, {"fmt ", kFmt16k}}), nullptr},
      {"later fmt and data replace earlier ones",
       riff({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", pcm({9})}, {"fmt ", kFmt16k}, {"data", kData}}), nullptr},
      {"fewer than 8 bytes after the last chunk", riff({{"fmt ", kFmt16k}, {"data", kData}}, "abcdefg"), nullptr},
      {"each accepted rate: 8000", riff({{"fmt ", fmtBody(1, 1, 8000, 16)}, {"data", kData}}), nullptr, 8000},
      {"12000", riff({{"fmt ", fmtBody(1, 1, 12000, 16)}, {"data", kData}}), nullptr, 12000},
      {"24000", riff({{"fmt ", fmtBody(1, 1, 24000, 16)}, {"data", kData}}), nullptr, 24000},
      {"48000", riff({{"fmt ", fmtBody(1, 1, 48000, 16)}, {"data", kData}}), nullptr, 48000},

      {"not RIFF", "RIFX" + riff({{"fmt ", kFmt16k}, {"data", kData}}).substr(4), "Expected PCM WAV recording"},
      {"not WAVE", riff({{"fmt ", kFmt16k}, {"data", kData}}).replace(8, 4, "AVI "), "Expected PCM WAV recording"},
      {"shorter than a header", std::string("RIFF\0\0\0\0WAV", 11), "Expected PCM WAV recording"},
      {"truncated last data chunk", riff({{"fmt ", kFmt16k}, {"data", kData, 12}}), "Truncated WAV"},
      {"truncated chunk before data", riff({{"fmt ", kFmt16k}, {"LIST", "ab", 40}, {"data", kData}}), "Truncated WAV"},
      {"size near 4 GiB does not wrap", riff({{"fmt ", kFmt16k}, {"junk", "ab", 0xFFFFFFF9u}, {"data", kData}}),
       "Truncated WAV"},
      {"fmt shorter than 16", riff({{"fmt ", kFmt16k.substr(0, 14)}, {"data", kData}}), "Expected mono 16-bit PCM"},
      {"extensible tag", riff({{"fmt ", fmtBody(0xFFFE, 1, 16000, 16, 40)}, {"data", kData}}),
       "Expected mono 16-bit PCM"},
      {"float tag", riff({{"fmt ", fmtBody(3, 1, 16000, 32, 18)}, {"data", kData}}), "Expected mono 16-bit PCM"},
      {"stereo", riff({{"fmt ", fmtBody(1, 2, 16000, 16)}, {"data", kData}}), "Expected mono 16-bit PCM"},
      {"8-bit", riff({{"fmt ", fmtBody(1, 1, 16000, 8)}, {"data", kData}}), "Expected mono 16-bit PCM"},
      {"24-bit", riff({{"fmt ", fmtBody(1, 1, 16000, 24)}, {"data", kData}}), "Expected mono 16-bit PCM"},
      {"44.1 kHz", riff({{"fmt ", fmtBody(1, 1, 44100, 16)}, {"data", kData}}), "Invalid WAV recording"},
      {"no fmt", riff({{"data", kData}}), "Invalid WAV recording"},
      {"no data", riff({{"fmt ", kFmt16k}}), "Invalid WAV recording"},
      {"empty data", riff({{"fmt ", kFmt16k}, {"data", ""}}), "Invalid WAV recording"},
      {"odd data", riff({{"fmt ", kFmt16k}, {"data", "abc"}}), "Invalid WAV recording"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VoiceBytes file = toBytes(c.file);
    if (!c.error) {
      WavRecording rec;
      // A throw here ends the whole table, since there would be no recording to compare.
      ASSERT_NO_THROW(rec = readWav(file));
      EXPECT_EQ(rec.sampleRate, c.rate);
      EXPECT_EQ(rec.samples, c.samples);
    } else {
      try {
        readWav(file);
        // Reached only if readWav returned; ADD_FAILURE records the failure and the table goes on.
        ADD_FAILURE() << "accepted";
      } catch (const VoiceFormatError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(WavReader, TenMinuteLimitAtEachEdge) {
  for (std::uint32_t rate : {8000u, 16000u, 48000u}) {
    SCOPED_TRACE(rate);
    // 600 s at 2 bytes a sample: 8000 Hz gives 9,600,000 bytes, or 4,800,000 samples.
    const std::uint32_t limit = 1200u * rate; // bytes in 600 s
    // The RIFF size written here stays at 28, as the data chunk is appended afterwards. The
    // accepted length therefore also shows that the reader goes by the bytes present and not by
    // that field.
    std::string head = riff({{"fmt ", fmtBody(1, 1, rate, 16)}});
    // One whole sample more, because a single extra byte would be odd data and refused for that
    // instead.
    for (std::uint32_t len : {limit, limit + 2}) {
      std::string file = head + "data" + u32s(len);
      file.resize(file.size() + len, '\x01');
      const VoiceBytes bytes = toBytes(file);
      file.clear();
      if (len == limit) {
        EXPECT_EQ(readWav(bytes).samples.size(), limit / 2);
      } else {
        try {
          readWav(bytes);
          ADD_FAILURE() << "accepted one sample more than ten minutes";
        } catch (const VoiceRecordingTooLongException& e) {
          EXPECT_STREQ(e.what(), "Voice messages must be 10 minutes or shorter.");
          // It is also a format error, caught wherever those are.
          EXPECT_NE(dynamic_cast<const VoiceFormatError*>(&e), nullptr);
        }
      }
    }
  }
}

TEST(WavReader, ReadsSpeechMadeBySoxAtEveryAcceptedRate) {
  test::TempDir dir;
  for (int rate : {8000, 12000, 16000, 24000, 48000}) {
    SCOPED_TRACE(rate);
    const std::string path = speechWav(dir, rate);
    const VoiceBytes file = readBytes(path);
    const WavRecording rec = readWav(file);
    EXPECT_EQ(rec.sampleRate, rate);
    // soxi -s counts samples per channel and ends with a newline; for a mono file that is the size
    // of the vector.
    EXPECT_EQ(std::to_string(rec.samples.size()) + "\n", mustRun({"soxi", "-s", path}));
    EXPECT_EQ(rec.samples, samplesOf(file));
  }
}

// The same refusals as in the table, but with headers written by sox, which may pick other fmt
// forms than fmtBody does.
TEST(WavReader, RefusesSoxFilesItCannotTake) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int rate;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{}, 44100, "Invalid WAV recording"},
      {{"-c", "2"}, 16000, "Expected mono 16-bit PCM"},
      {{"-b", "8"}, 16000, "Expected mono 16-bit PCM"},
      {{"-b", "24"}, 16000, "Expected mono 16-bit PCM"}, // sox writes this one as extensible
      {{"-e", "floating-point", "-b", "32"}, 16000, "Expected mono 16-bit PCM"},
  };
  for (const auto& c : cases) {
    const std::string path = speechWav(dir, c.rate, c.args);
    SCOPED_TRACE(path);
    try {
      readWav(readBytes(path));
      ADD_FAILURE() << "accepted";
    } catch (const VoiceFormatError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(WavWriter, HeaderFieldsAndEmptyData) {
  // With no data the file is the bare header: 12 bytes of RIFF and WAVE, 24 of fmt and 8 of data
  // header. The RIFF size is then 44 - 8 = 36.
  const VoiceBytes empty = writeWav({}, 8000, 1);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(toString(empty), "RIFF" + u32s(36) + "WAVEfmt " + u32s(16) + u16s(1) + u16s(1) + u32s(8000) +
                                 u32s(16000) + u16s(2) + u16s(16) + "data" + u32s(0));

  // Four samples make two stereo frames. The byte rate is 48000 * 2 * 2 = 192000, the frame size 4
  // and the RIFF size 36 + 8 = 44.
  const std::string samples = pcm({1, 2, 3, 4});
  const VoiceBytes stereo = writeWav(toBytes(samples), 48000, 2);
  EXPECT_EQ(toString(stereo), "RIFF" + u32s(44) + "WAVEfmt " + u32s(16) + u16s(1) + u16s(2) + u32s(48000) +
                                  u32s(192000) + u16s(4) + u16s(16) + "data" + u32s(8) + samples);
}

TEST(WavWriter, SoxReadsWhatWeWrite) {
  test::TempDir dir;
  std::vector<std::int16_t> tone(4800);
  // A sawtooth from -15000 to 14700. The subtraction is done in size_t and wraps for the lower
  // half; the cast to 16 bits brings the negative value back.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 100) * 300 - 15000);
  const std::string path = dir.file("ours.wav");
  // The 4800 values are interleaved over two channels, hence 2400 samples per channel below.
  writeBytes(path, wavOf(tone, 24000, 2));
  EXPECT_EQ(mustRun({"soxi", "-r", path}), "24000\n");
  EXPECT_EQ(mustRun({"soxi", "-c", path}), "2\n");
  EXPECT_EQ(mustRun({"soxi", "-s", path}), "2400\n");
  // sox converts the samples back unchanged.
  const std::string raw = dir.file("back.raw");
  // Raw output has no header, so the sample format is spelled out to match the bytes of tone in
  // memory on a little-endian machine.
  mustRun({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw});
  EXPECT_EQ(test::readFile(raw), std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
}

} // namespace
} // namespace quarn
