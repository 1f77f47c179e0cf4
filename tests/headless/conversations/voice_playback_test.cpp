// The voice-note player without a display, over the store and a fake audio
// player: preparing, one note at a time, completion, failures and clean-up.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/services/temp_dirs.hpp"
#include "lib/services/voice_codec.hpp"
#include "lib/services/voice_errors.hpp"
#include "lib/services/voice_wav.hpp"
#include "lib/utils/base64.hpp"
#include "lib/widgets/logic/voice_note_playback.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Runs the voice-note player against a scripted media reply and a fake audio engine. A tap fetches
// the note's bytes, writes them to a file under the test's temporary root and passes the path to a
// player, which reports readiness from a later microtask. Each fake player shares a log with the
// test, which reads the calls made and also uses it to set the position and raise completion or
// failure. Position changes are noticed only when the test advances the clock. The store names the
// one note that is playing, and starting another pauses it.
class FakePlayer final : public engine::AudioPlayer {
public:
  // Shared between player and test, so it outlives the player: the count of living players can
  // still be read after the note has been destroyed.
  struct Log {
    std::vector<std::string> calls;
    std::vector<std::string> sources;
    std::string sourceBytes;
    std::optional<engine::PlatformError> loadError;
    std::int64_t length = 1500;
    std::int64_t position = 0;
    Events events;
    int alive = 0;
  };
  explicit FakePlayer(std::shared_ptr<Log> log) : log_(std::move(log)) { ++log_->alive; }
  ~FakePlayer() override { --log_->alive; }
  void setEvents(Events events) override { log_->events = std::move(events); }
  void setSource(const std::string& path, engine::Completion<std::optional<std::int64_t>> done) override {
    log_->sources.push_back(path);
    // Read while the file is sure to exist, because the note deletes its folder when it goes away.
    log_->sourceBytes = readFile(path);
    using R = engine::Result<std::optional<std::int64_t>>;
    R result = log_->loadError ? R::failure(*log_->loadError) : R::success(log_->length);
    // Never before setSource has returned.
    postMicrotask([done, result]() { done(result); });
  }
  void play() override { log_->calls.push_back("play"); }
  void pause() override { log_->calls.push_back("pause"); }
  void seek(std::int64_t ms) override { log_->calls.push_back("seek " + std::to_string(ms)); }
  void stop() override { log_->calls.push_back("stop"); }
  State state() const override { return State::ready; }
  std::int64_t positionMs() const override { return log_->position; }
  std::optional<std::int64_t> durationMs() const override { return log_->length; }

private:
  std::shared_ptr<Log> log_;
};

// Logs are numbered from 0 in order of creation, so a test can pick the log of a given note. The
// count also shows when a note failed before any player was made.
class FakePlayers final : public engine::AudioPlayerFactory {
public:
  std::map<int, std::shared_ptr<FakePlayer::Log>> logs;
  int made = 0;
  std::unique_ptr<engine::AudioPlayer> createPlayer() override {
    auto log = std::make_shared<FakePlayer::Log>();
    logs[made++] = log;
    return std::make_unique<FakePlayer>(log);
  }
};

std::string wavOf(int ms) {
  // 16 samples per millisecond at 16 kHz, two bytes each: 1500 ms gives 24000 samples, or 48000
  // bytes of silence.
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(16 * ms) * 2, 0);
  VoiceBytes wav = writeWav(samples, 16000, 1);
  return std::string(wav.begin(), wav.end());
}

class VoicePlaybackTest : public StoreFixture {
protected:
  TempDir tmp;
  std::shared_ptr<FakePlayers> players = std::make_shared<FakePlayers>();
  std::map<std::string, std::string> media;
  std::vector<std::string> notices;

  void SetUp() override {
    StoreFixture::SetUp();
    setTempRootOverride(tmp.path());
    server->script("get_media", [this](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
      const std::string id = r.frame.value("message_id", "");
      Json reply = Json::object();
      // Looked up when the request comes in, so a test can add the bytes after a failed tap and
      // tap again.
      if (!media.count(id)) {
        reply["event"] = "error";
        reply["error"] = "No attachment for this message";
        return reply;
      }
      reply["event"] = "media";
      reply["message_id"] = id;
      reply["data"] = base64Encode(media[id]);
      return reply;
    });
    // Connects last, when the temporary root and the media reply are already in place.
    connectStore();
  }
  void TearDown() override {
    setTempRootOverride("");
    StoreFixture::TearDown();
  }

  Message note(const std::string& id, std::optional<double> seconds = 4.6, const char* direction = "received") {
    Message m;
    m.id = id;
    m.direction = direction;
    m.attachmentType = "audio";
    m.attachmentName = "voice_message.wav";
    m.attachmentDuration = seconds;
    return m;
  }
  // The notice callback and the store reference both point into the fixture, so the returned note
  // must be destroyed before the fixture is.
  std::unique_ptr<VoiceNotePlayback> player(const Message& m) {
    VoicePlaybackEnv env;
    env.players = players;
    env.clock = &clock;
    env.notice = [this](const std::string& text) { notices.push_back(text); };
    return std::make_unique<VoiceNotePlayback>(m, *store, env);
  }
  // Drives the tap's task to its end. A failed ASSERT leaves only this helper, so the test itself
  // carries on.
  void tap(VoiceNotePlayback& p) { ASSERT_TRUE(finish(startTask(p.togglePlayback()))); }
};

TEST_F(VoicePlaybackTest, TheFirstTapPreparesAndPlaysAndOneNotePlaysAtATime) {
  media["n1"] = wavOf(1500);
  media["n2"] = wavOf(800);
  auto first = player(note("n1"));
  auto second = player(note("n2"));
  EXPECT_EQ(first->timeLabel(), "0:04");

  std::vector<std::string> states;
  Subscription sub = first->changed().addListener([&] {
    // Loading is asked first and playing before prepared, so "prepared" is recorded only for a
    // change that comes when the note is ready but not yet playing.
    states.push_back(first->loading() ? "loading" : first->playing() ? "playing" : first->prepared() ? "prepared" : "idle");
  });
  tap(*first);
  ASSERT_TRUE(first->playing());
  EXPECT_EQ(states.front(), "loading");
  EXPECT_NE(std::find(states.begin(), states.end(), "prepared"), states.end());
  EXPECT_EQ(states.back(), "playing");
  EXPECT_EQ(store->playingMessageId(), "n1");

  // Written as "voice_<id>.wav" in a private "quarn_voice" folder.
  auto log1 = players->logs.at(0);
  ASSERT_EQ(log1->sources.size(), 1u);
  EXPECT_EQ(log1->sources[0], *first->folderPath() + "/voice_n1.wav");
  // A find from position 0 that returns 0 is a prefix check; the rest of the folder's name is left
  // open.
  EXPECT_EQ(first->folderPath()->rfind(tmp.path() + "/quarn_voice-", 0), 0u);
  EXPECT_EQ(log1->sourceBytes, media["n1"]);
  // The length reported by the player replaces the 4.6 seconds given in the message.
  EXPECT_EQ(first->displayedTotalMs(), 1500);

  // The position is polled while playing.
  log1->position = 700;
  clock.advance(kVoicePositionPollMs);
  EXPECT_EQ(first->positionMs(), 700);
  EXPECT_EQ(first->timeLabel(), "0:00");
  EXPECT_NEAR(first->progress(), 700.0 / 1500, 1e-9);

  // Starting the second pauses the first, which keeps its place.
  tap(*second);
  EXPECT_TRUE(second->playing());
  EXPECT_FALSE(first->playing());
  EXPECT_EQ(log1->calls, (std::vector<std::string>{"play", "pause"}));
  EXPECT_EQ(first->positionMs(), 700);
  // A paused note shows its total again, 1500 ms cut to "0:01", although its position stays at 700
  // for resuming.
  EXPECT_EQ(first->timeLabel(), "0:01");
  EXPECT_EQ(store->playingMessageId(), "n2");

  // Tapping the first again resumes it without preparing again.
  tap(*first);
  EXPECT_TRUE(first->playing());
  EXPECT_FALSE(second->playing());
  EXPECT_EQ(log1->sources.size(), 1u);
  EXPECT_EQ(players->made, 2);

  // Completion: back to the start, the store names nobody.
  log1->events.completed();
  EXPECT_FALSE(first->playing());
  EXPECT_EQ(first->positionMs(), 0);
  EXPECT_EQ(first->progress(), 0);
  EXPECT_EQ(first->timeLabel(), "0:01");
  EXPECT_EQ(log1->calls.back(), "seek 0");
  EXPECT_EQ(store->playingMessageId(), std::nullopt);

  // A pause by the user also clears the store's id.
  tap(*second);
  tap(*second);
  EXPECT_FALSE(second->playing());
  EXPECT_EQ(store->playingMessageId(), std::nullopt);

  // Leaving the screen releases the player and deletes the folder.
  const std::string folder = *first->folderPath();
  ASSERT_TRUE(g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR));
  first.reset();
  EXPECT_EQ(log1->alive, 0);
  EXPECT_TRUE(runUntil([&] { return !g_file_test(folder.c_str(), G_FILE_TEST_EXISTS); }, 3000));
}

TEST_F(VoicePlaybackTest, MissingOrUnplayableNotesLeaveTheBubbleReadyForAnotherTap) {
  // No media: the spinner stops and nothing is said.
  auto missing = player(note("gone"));
  tap(*missing);
  EXPECT_FALSE(missing->loading());
  EXPECT_FALSE(missing->prepared());
  EXPECT_TRUE(notices.empty());
  // No player is made until media has arrived, and the failed attempt is not remembered: the same
  // note plays once the bytes exist.
  EXPECT_EQ(players->made, 0);
  media["gone"] = wavOf(300);
  tap(*missing);
  EXPECT_TRUE(missing->playing());

  // A damaged Ogg Opus note shows the codec's own sentence.
  const std::string damaged = std::string("OggS", 4) + std::string(60, '\x07');
  media["ogg"] = damaged;
  std::string sentence;
  try {
    // Takes the expected sentence from the codec itself, so the test does not depend on its
    // wording. The assertion below makes sure that decoding did fail.
    VoiceCodec::load()->decodeOggNow(std::vector<std::uint8_t>(damaged.begin(), damaged.end()));
  } catch (const VoiceFormatError& e) {
    sentence = e.what();
  }
  ASSERT_FALSE(sentence.empty());
  auto ogg = player(note("ogg"));
  tap(*ogg);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Voice playback failed: " + sentence);
  EXPECT_FALSE(ogg->loading());
  EXPECT_FALSE(ogg->playing());

  // Content that is neither Ogg, Codec2, WAV nor M4A never reaches the player.
  media["mp3"] = "ID3\x04 not a voice note";
  auto mp3 = player(note("mp3"));
  tap(*mp3);
  EXPECT_EQ(notices.back(), "Voice playback failed: Unsupported voice note format");
  // The one player belongs to the note that played above; the damaged and the unsupported note
  // both failed before one was created.
  EXPECT_EQ(players->made, 1);

  // A player that fails clears "prepared": the next tap writes afresh.
  media["bad"] = wavOf(300);
  auto bad = player(note("bad"));
  tap(*bad);
  ASSERT_TRUE(bad->playing());
  auto log = players->logs.at(1);
  log->events.failed(engine::PlatformError{"playback_failed", "the sink went away"});
  EXPECT_FALSE(bad->playing());
  EXPECT_FALSE(bad->prepared());
  EXPECT_EQ(notices.back(), "Voice playback failed: the sink went away");
  EXPECT_EQ(store->playingMessageId(), std::nullopt);
  tap(*bad);
  EXPECT_TRUE(bad->playing());
  // The same log has both sources, so the retry writes the file again but keeps its player.
  EXPECT_EQ(log->sources.size(), 2u);
}

TEST_F(VoicePlaybackTest, LabelsShowTheTotalUntilPlayingAndCutSeconds) {
  EXPECT_EQ(VoiceNotePlayback::fmt(65'000), "1:05");
  EXPECT_EQ(VoiceNotePlayback::fmt(605'000), "10:05");
  EXPECT_EQ(VoiceNotePlayback::fmt(999), "0:00");
  // Seconds are cut, not rounded: 4.6 gives "0:04" as a label while the total keeps all 4600 ms.
  EXPECT_EQ(player(note("a", 4.6))->timeLabel(), "0:04");
  EXPECT_EQ(player(note("a", 4.6))->displayedTotalMs(), 4600);
  EXPECT_EQ(player(note("b", std::nullopt))->timeLabel(), "0:00");
  // A length of zero must give a progress of 0, not the result of dividing by zero.
  EXPECT_EQ(player(note("c", 0.0))->progress(), 0);
}

} // namespace
} // namespace quarn::test
