// The audio plug-ins on GStreamer without a sound card: the recorder against
// a generated live tone, the player with a fake sink that keeps real time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "plugins/audio_player/audio_player_plugin.hpp"
#include "plugins/audio_recorder/audio_recorder_plugin.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using engine::AudioPlayer;
using engine::AudioRecorder;
using engine::Result;

// Starts an asynchronous call and runs the main loop until its completion stores a result. A
// completion that fires before start returns fails the test; no answer in time becomes an error
// with code test_timeout, so callers check it like any other failure.
template <typename T>
Result<T> await(const std::function<void(engine::Completion<T>)>& start, int timeoutMs = 8000) {
  std::optional<Result<T>> out;
  start([&](Result<T> r) { out = std::move(r); });
  EXPECT_FALSE(out.has_value()) << "completion ran inside the call";
  if (!runUntil([&] { return out.has_value(); }, timeoutMs)) {
    return Result<T>::failure("test_timeout", "no answer within the test's time limit");
  }
  return std::move(*out);
}

// Little-endian, as WAV stores numbers: 80 3E 00 00 reads as 0x3E80, 16000. The unsigned casts
// keep bytes from 0x80 up from sign-extending, and the top byte is widened first because shifting
// it by 24 as an int could overflow.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3]))
                                                          << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
  std::uint32_t rate = 0, byteRate = 0, riffSize = 0, dataSize = 0;
  std::size_t dataOffset = 0;
};

// Walks the RIFF chunks; fails the test on a malformed header.
Wav parseWav(const std::string& b) {
  Wav w;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return w;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 4), "WAVE");
  w.riffSize = le32(b, 4);
  // Chunks start after the 12 bytes of RIFF, size and WAVE. With a 16-byte fmt body the next chunk
  // is at 12 + 8 + 16 = 36, which puts the samples of a plain file at 44.
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const std::uint32_t size = le32(b, at + 4);
    if (id == "fmt ") {
      w.format = le16(b, at + 8);
      w.channels = le16(b, at + 10);
      w.rate = le32(b, at + 12);
      w.byteRate = le32(b, at + 16);
      w.blockAlign = le16(b, at + 20);
      w.bits = le16(b, at + 22);
    } else if (id == "data") {
      w.dataSize = size;
      w.dataOffset = at + 8;
      break;
    }
    // Chunks are padded to an even length, but the size field leaves out the pad byte: a 5-byte
    // chunk moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return w;
}

// A 16 kHz mono 16-bit WAV of `ms` milliseconds of a quiet tone.
std::string makeWav(int ms) {
  // 16 samples per millisecond at 16 kHz, two bytes each: 1000 ms gives 16000 samples and 32000
  // data bytes.
  const std::uint32_t samples = 16 * ms;
  const std::uint32_t dataBytes = samples * 2;
  std::string b;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto put16 = [&](std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>(v >> 8));
  };
  b += "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file: 44 header bytes less 8 are 36, so 1000
  // ms gives 32036.
  put32(36 + dataBytes);
  b += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(16000);
  put32(32000);
  put16(2);
  put16(16);
  b += "data";
  put32(dataBytes);
  // A square wave with a 40-sample period, 400 Hz at this rate. The cast turns -1000 into its
  // two's complement bits.
  for (std::uint32_t i = 0; i < samples; ++i) put16(static_cast<std::uint16_t>((i % 40 < 20) ? 1000 : -1000));
  return b;
}

class AudioRecorderTest : public ::testing::Test {
protected:
  // A live source delivers samples at clock speed, so the length of a recording follows the time
  // the test lets pass.
  plugins::GstAudioRecorderFactory factory_{"audiotestsrc is-live=true wave=sine freq=440"};
  TempDir dir_;
};

TEST_F(AudioRecorderTest, WritesA16kMonoPcmWavThatLeavesOutPausedTime) {
  auto recorder = factory_.createRecorder();
  const std::string path = dir_.file("voice.wav");

  auto started = await<void>([&](auto done) { recorder->start(path, engine::RecordSettings{}, done); });
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(recorder->state(), AudioRecorder::State::recording);
  runFor(600);
  ASSERT_TRUE(await<void>([&](auto done) { recorder->pause(done); }).ok());
  EXPECT_EQ(recorder->state(), AudioRecorder::State::paused);
  runFor(800);
  ASSERT_TRUE(await<void>([&](auto done) { recorder->resume(done); }).ok());
  runFor(600);
  auto stopped = await<std::optional<std::string>>([&](auto done) { recorder->stop(done); });
  ASSERT_TRUE(stopped.ok()) << stopped.error().message;
  EXPECT_EQ(stopped.value(), std::optional<std::string>(path));
  EXPECT_EQ(recorder->state(), AudioRecorder::State::idle);

  const std::string bytes = readFile(path);
  const Wav w = parseWav(bytes);
  EXPECT_EQ(w.format, 1); // PCM
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 16000u);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.blockAlign, 2);
  EXPECT_EQ(w.byteRate, 32000u);
  // Stop finalised the header: its sizes match the file (a tag chunk may
  // follow the samples).
  EXPECT_EQ(w.riffSize, bytes.size() - 8);
  ASSERT_GT(w.dataSize, 0u);
  EXPECT_LE(w.dataOffset + w.dataSize, bytes.size());
  EXPECT_GE(w.dataOffset + w.dataSize + 16, bytes.size());
  // About 1.2 s recorded; with the pause it would be 2 s.
  const double seconds = w.dataSize / 32000.0;
  // Two runs of 600 ms are about 38400 bytes; the 0.3 s margin takes up start and stop delays yet
  // stays clear of 2 s.
  EXPECT_NEAR(seconds, 1.2, 0.3);
  // A real signal, not silence.
  int loud = 0;
  for (std::size_t i = w.dataOffset; i + 1 < bytes.size(); i += 2) {
    // Both sample bytes must form a signed value before the size is taken, or every negative
    // sample would look loud.
    if (std::abs(static_cast<std::int16_t>(le16(bytes, i))) > 1000) ++loud;
  }
  EXPECT_GT(loud, 1000);
}

TEST_F(AudioRecorderTest, MisuseAndBrokenInputsAreReportedNotThrown) {
  auto recorder = factory_.createRecorder();
  // Stopping an idle recorder succeeds without a path, whereas pausing one is an error.
  auto idleStop = await<std::optional<std::string>>([&](auto done) { recorder->stop(done); });
  ASSERT_TRUE(idleStop.ok());
  EXPECT_EQ(idleStop.value(), std::nullopt);
  EXPECT_EQ(await<void>([&](auto done) { recorder->pause(done); }).error().code, "not_recording");
  EXPECT_EQ(
      await<void>([&](auto done) { recorder->start(dir_.file("x.wav"), engine::RecordSettings{0, 1}, done); })
          .error()
          .code,
      "invalid_argument");

  ASSERT_TRUE(await<void>([&](auto done) { recorder->start(dir_.file("a.wav"), {}, done); }).ok());
  EXPECT_EQ(await<void>([&](auto done) { recorder->start(dir_.file("b.wav"), {}, done); }).error().code, "busy");
  ASSERT_TRUE(await<std::optional<std::string>>([&](auto done) { recorder->stop(done); }).ok());

  // A source that does not exist, and the automatic input when it finds no
  // device (no candidate passes the caps filter): the latter would
  // otherwise record a generated signal as if it were the microphone.
  for (const char* source : {"quarnnosuchsource", "autoaudiosrc filter-caps=audio/x-quarn-none"}) {
    SCOPED_TRACE(source);
    plugins::GstAudioRecorderFactory broken(source);
    auto bad = broken.createRecorder();
    auto allowed = await<bool>([&](auto done) { bad->hasPermission(done); });
    ASSERT_TRUE(allowed.ok());
    // The question itself succeeds; the unusable input shows in the answer false.
    EXPECT_FALSE(allowed.value());
    EXPECT_FALSE(await<void>([&](auto done) { bad->start(dir_.file("c.wav"), {}, done); }).ok());
    EXPECT_EQ(bad->state(), AudioRecorder::State::idle);
  }

  // An unwritable destination fails the start instead of recording nowhere.
  auto unwritable = factory_.createRecorder();
  EXPECT_FALSE(
      await<void>([&](auto done) { unwritable->start(dir_.file("missing-folder/d.wav"), {}, done); }).ok());
}

class AudioPlayerTest : public ::testing::Test {
protected:
  // sync=true makes the sink wait for each buffer's time, so a one-second file takes a second to
  // play; otherwise it would end before the test could pause it.
  plugins::GstAudioPlayerFactory factory_{"fakesink sync=true"};
  TempDir dir_;
};

TEST_F(AudioPlayerTest, LoadsPlaysPausesAndCompletes) {
  const std::string path = dir_.file("one-second.wav");
  writeFile(path, makeWav(1000));
  auto player = factory_.createPlayer();
  int completions = 0;
  AudioPlayer::Events events;
  events.completed = [&] { ++completions; };
  player->setEvents(events);

  auto loaded = await<std::optional<std::int64_t>>([&](auto done) { player->setSource(path, done); });
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_TRUE(loaded.value().has_value());
  EXPECT_NEAR(static_cast<double>(*loaded.value()), 1000, 20);
  EXPECT_EQ(player->state(), AudioPlayer::State::ready);

  player->play();
  runFor(300);
  player->pause();
  // Pausing may take effect a little later, so the position is read after a short wait and then
  // compared with one taken 300 ms on.
  runFor(100);
  const auto pausedAt = player->positionMs();
  EXPECT_GT(pausedAt, 150);
  EXPECT_LT(pausedAt, 600);
  runFor(300);
  EXPECT_NEAR(static_cast<double>(player->positionMs()), static_cast<double>(pausedAt), 30) << "paused time moved";

  player->play();
  // A position kept through the pause leaves about 700 ms to play, well inside the 3 s limit.
  ASSERT_TRUE(runUntil([&] { return completions == 1; }, 3000));
  EXPECT_EQ(player->state(), AudioPlayer::State::completed);
  EXPECT_EQ(player->positionMs(), *loaded.value());

  // Seeking to the start after the end does not start playback by itself.
  player->seek(0);
  runFor(200);
  EXPECT_NE(player->state(), AudioPlayer::State::playing);
  EXPECT_LT(player->positionMs(), 100);
  player->play();
  // The count reaches 2 only if the completion event is sent again for the replay.
  EXPECT_TRUE(runUntil([&] { return completions == 2; }, 3000));
}

TEST_F(AudioPlayerTest, BadSourcesFailInsteadOfHanging) {
  std::string noise(4096, '\0');
  // A fixed pattern, so each run sees the same bytes. It starts 00 DD, not RIFF, so no WAV header
  // can be recognised.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u) >> 3);
  writeFile(dir_.file("corrupt.wav"), noise);
  // 20 bytes end right after the fmt chunk's size field: the header announces a 16-byte body that
  // is missing.
  std::string truncated = makeWav(1000).substr(0, 20);
  writeFile(dir_.file("truncated.wav"), truncated);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir_.file("corrupt.wav"), "load_failed"},
      {dir_.file("truncated.wav"), "load_failed"},
      {dir_.file("absent.wav"), "not_found"},
  };
  for (const auto& [path, code] : cases) {
    SCOPED_TRACE(path);
    auto player = factory_.createPlayer();
    // Longer than the usual 8 s. If the player never answers, the code is test_timeout and the
    // comparison below fails.
    auto loaded = await<std::optional<std::int64_t>>([&](auto done) { player->setSource(path, done); }, 12000);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code, code);
    EXPECT_EQ(player->state(), AudioPlayer::State::failed);
    player->play(); // ignored without a loaded source
    EXPECT_EQ(player->state(), AudioPlayer::State::failed);
  }
}

} // namespace
} // namespace quarn::test
