// A voice message played end to end: the stand-in's Ogg Opus note fetched
// through the store, decoded by our codec and played by the real audio
// plug-in into a fake sink that keeps real time.
#include <gtest/gtest.h>

#include "lib/services/temp_dirs.hpp"
#include "lib/widgets/logic/voice_note_playback.hpp"
#include "plugins/audio_player/audio_player_plugin.hpp"
#include "standin/handlers/mesh_media.hpp"
#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

class VoiceNoteAudioTest : public StoreFixture {
protected:
  TempDir tmp;
  void SetUp() override {
    StoreFixture::SetUp();
    setTempRootOverride(tmp.path());
    Json reply = Json::object();
    reply["event"] = "media";
    reply["data"] = standin::mesh_media::opusNote();
    answer("get_media", reply);
    connectStore();
  }
  void TearDown() override {
    setTempRootOverride("");
    StoreFixture::TearDown();
  }
};

TEST_F(VoiceNoteAudioTest, AnOpusNotePlaysToItsEndAndLetsGoOfTheStore) {
  Message m;
  m.id = "opus-1";
  m.attachmentType = "audio";
  m.attachmentName = "voice_message.opus";
  m.attachmentDuration = standin::mesh_media::noteSeconds();
  std::vector<std::string> notices;
  VoicePlaybackEnv env;
  env.players = std::make_shared<plugins::GstAudioPlayerFactory>("fakesink sync=true");
  env.notice = [&](const std::string& text) { notices.push_back(text); };
  VoiceNotePlayback note(m, *store, env);

  auto tapped = startTask(note.togglePlayback());
  ASSERT_TRUE(finish(tapped, 10000));
  ASSERT_TRUE(note.playing()) << (notices.empty() ? "" : notices[0]);
  EXPECT_TRUE(note.filePath()->ends_with("/voice_opus-1.wav"));
  EXPECT_NEAR(static_cast<double>(note.displayedTotalMs()), standin::mesh_media::noteSeconds() * 1000, 150);
  EXPECT_EQ(store->playingMessageId(), "opus-1");

  ASSERT_TRUE(runUntil([&] { return !note.playing(); }, 8000));
  EXPECT_EQ(note.positionMs(), 0);
  EXPECT_EQ(store->playingMessageId(), std::nullopt);
  EXPECT_TRUE(notices.empty());
}

} // namespace
} // namespace quarn::test
