// Recording voice notes with a fake recorder on the fake clock: the shortest
// note, paused time, the automatic stop, and recorder answers that arrive
// after the conversation changed. A real note goes out through the codecs.
#include "lib/utils/base64.hpp"
#include "tests/headless/conversations/composer_fixture.hpp"

namespace quarn::test {
namespace {

// A 400 ms tap is discarded, while a longer note is staged with the time spent recording. The same
// composer goes through both, so the second half also shows that a discarded tap does not block a
// new start.
TEST_F(ComposerTest, AShortTapLeavesNothingAndPausedTimeDoesNotCount) {
  state->selectPeer(kDara);
  run(c()._startRecording());
  ASSERT_TRUE(c().recording());
  ASSERT_NE(platformFakes.recorder, nullptr);
  EXPECT_EQ(recordingFolders(), 1u);
  clock.advance(400);
  run(c()._stopRecording(true));
  EXPECT_FALSE(c().recording());
  EXPECT_FALSE(c().staged());
  // The folder is deleted in the background after the stop returns, so the test polls instead of
  // checking once.
  EXPECT_TRUE(runUntil([&] { return recordingFolders() == 0; })) << "the file and its folder go";

  run(c()._startRecording());
  std::vector<std::string> labels;
  Subscription sub = c().changed().addListener([&] { labels.push_back(c().recordLabel()); });
  // Thirty steps of 100 ms make 3 s. Small steps let the ticks fire one after another, as they
  // would in use, so the listener could catch a label that is published too often.
  for (int i = 0; i < 30; ++i) clock.advance(100);
  EXPECT_EQ(c().recordLabel(), "0:03");
  run(c()._togglePauseRecording());
  EXPECT_TRUE(c().recordingPaused());
  // Ten seconds pass while paused and must not be counted: 3 s before the pause plus 2 s after it
  // gives the 0:05 and the 5.0 seconds expected below.
  clock.advance(10000);
  EXPECT_EQ(c().recordLabel(), "0:03");
  run(c()._togglePauseRecording());
  for (int i = 0; i < 20; ++i) clock.advance(100);
  EXPECT_EQ(c().recordLabel(), "0:05");
  // The label changes once a second, not on every tick.
  EXPECT_LE(std::count(labels.begin(), labels.end(), "0:04"), 1);
  run(c()._stopRecording(true));
  ASSERT_TRUE(c().staged());
  EXPECT_EQ(c().staged()->kind, "voice");
  EXPECT_EQ(c().staged()->subtitle, "0:05 \u2014 play to review, then Send");
  EXPECT_DOUBLE_EQ(*c().staged()->durationSeconds, 5.0);
  EXPECT_EQ(c().staged()->name.rfind("voice_", 0), 0u);
  ASSERT_TRUE(c().staged()->voicePath);
  EXPECT_TRUE(std::filesystem::exists(*c().staged()->voicePath));

  // Removing it deletes the recording.
  const std::string path = *c().staged()->voicePath;
  // The path was copied first because removing the note empties the staged value that held it.
  c().removeStaged();
  ASSERT_TRUE(runUntil([&] { return recordingFolders() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The recording jumps to 598 s, then eleven ticks of 100 ms carry it to 599.1 s. That passes 599
// s, where it stops by itself, one second short of the ten minutes named in the notice. The note
// is staged as 9:59, not dropped.
TEST_F(ComposerTest, RecordingStopsItselfBeforeTheLengthLimit) {
  state->selectPeer(kDara);
  run(c()._startRecording());
  clock.advance(598'000);
  EXPECT_TRUE(c().recording());
  for (int i = 0; i < 11; ++i) clock.advance(100);
  ASSERT_TRUE(runUntil([&] { return c().staged().has_value(); }));
  EXPECT_FALSE(c().recording());
  EXPECT_EQ(c().staged()->subtitle, "9:59 \u2014 play to review, then Send");
  EXPECT_EQ(notices.back().text, "Voice notes can be up to 10 minutes. Recording stopped; review it, then Send.");
}

// Three moments of leaving are tried: while recording, while a stop is pending and while a start
// is pending. In all three the folder must go and nothing may be staged or still recording
// afterwards.
TEST_F(ComposerTest, LeavingTheConversationDeletesTheRecordingWhateverTheRecorderIsDoing) {
  state->selectPeer(kDara);
  // While recording.
  run(c()._startRecording());
  clock.advance(2000);
  state->selectPeer(kChen);
  EXPECT_FALSE(c().recording());
  ASSERT_TRUE(runUntil([&] { return recordingFolders() == 0; }));
  EXPECT_EQ(platformFakes.recorder->stops, 1);
  EXPECT_FALSE(c().staged());

  // While the recorder stops.
  state->selectPeer(kDara);
  run(c()._startRecording());
  clock.advance(2000);
  platformFakes.recorder->holdStop = true;
  auto stopping = startTask(c()._stopRecording(true));
  // Lets the stop reach the recorder and hang there before the conversation changes; otherwise the
  // change could come first and this would repeat the first part.
  runFor(10);
  state->selectPeer(kChen);
  platformFakes.recorder->holdStop = false;
  platformFakes.recorder->releaseStops();
  ASSERT_TRUE(finish(stopping));
  ASSERT_TRUE(runUntil([&] { return recordingFolders() == 0; }));
  EXPECT_FALSE(c().staged()) << "nothing lands in the other conversation";

  // While the recorder starts; a second tap meanwhile is ignored.
  state->selectPeer(kDara);
  platformFakes.recorder->holdStart = true;
  const int starts = platformFakes.recorder->starts;
  auto starting = startTask(c()._startRecording());
  // Waits until the recorder has been asked to start, so the second tap falls into the pending
  // start. The counter is compared with its earlier value because it also holds the starts from
  // the parts above.
  runUntil([&] { return platformFakes.recorder->starts > starts; });
  run(c()._startRecording());
  EXPECT_EQ(platformFakes.recorder->starts, starts + 1);
  state->_backToList();
  platformFakes.recorder->releaseStart();
  ASSERT_TRUE(finish(starting));
  ASSERT_TRUE(runUntil([&] { return recordingFolders() == 0; }));
  EXPECT_FALSE(c().recording());
  // This count runs on through all three parts of the test; it is not the number for the late
  // start alone.
  EXPECT_EQ(platformFakes.recorder->stops, 4) << "the late start is stopped again";
}

// No input device is no refusal: there is nothing to grant on the desktop.
TEST_F(ComposerTest, AMissingOrRefusedMicrophoneSaysWhich) {
  state->selectPeer(kDara);
  run(c()._startRecording());
  // Passing false drops the recording instead of staging it.
  run(c()._stopRecording(false));
  // The dropped recording's folder goes on a worker: gone before the refused
  // starts, so that the count below is theirs alone.
  ASSERT_TRUE(runUntil([&] { return recordingFolders() == 0; }));
  // The two causes are set separately: granted false with no refusal code gives the
  // missing-microphone notice, and the permission_denied code gives the permission notice even
  // with granted true.
  struct Case {
    bool granted;
    std::optional<std::string> refusal;
    const char* notice;
  } cases[] = {
      {false, std::nullopt, "No microphone found"},
      {true, "permission_denied", "Microphone permission denied"},
  };
  for (const Case& k : cases) {
    platformFakes.recorder->granted = k.granted;
    platformFakes.recorder->refusal = k.refusal;
    run(c()._startRecording());
    EXPECT_FALSE(c().recording()) << k.notice;
    EXPECT_EQ(notices.back().text, k.notice);
    EXPECT_EQ(recordingFolders(), 0u) << k.notice;
  }
}

TEST_F(ComposerTest, AVoiceNoteGoesOutThroughTheCodecsWithoutTheCaption) {
  state->selectPeer(kDara);
  run(c()._startRecording());
  clock.advance(3000);
  run(c()._stopRecording(true));
  ASSERT_TRUE(c().staged());
  const std::string path = *c().staged()->voicePath;
  // The draft is typed while the note is staged. The request must carry empty content, and the
  // text must still be in the composer afterwards.
  c().setDraft("not sent with a voice note");
  run(c()._send(false));
  ASSERT_TRUE(runUntil([&] { return count("send_message") == 1; }));
  const Json sent = lastRequest("send_message");
  EXPECT_EQ(sent["attachment_type"], "audio");
  EXPECT_EQ(sent["content"], "");
  EXPECT_EQ(sent["attachment_duration"], 3.0);
  // Data that does not decode becomes an empty string, so the next check fails with its message
  // instead of throwing. An Ogg stream begins with OggS, whereas a WAV file begins with RIFF.
  const std::string note = base64Decode(sent["attachment_data"].get<std::string>()).value_or("");
  EXPECT_EQ(note.rfind("OggS", 0), 0u) << "encoded, not the WAV";
  EXPECT_FALSE(c().staged());
  EXPECT_EQ(c().draft(), "not sent with a voice note");
  ASSERT_TRUE(runUntil([&] { return !std::filesystem::exists(path); }));
}

} // namespace
} // namespace quarn::test
