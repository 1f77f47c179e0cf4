#pragma once
// One voice message's player without a display. The first tap fetches the
// note, decodes Ogg Opus and Codec2 notes to WAV with our own codecs (WAV
// and M4A notes are played as they are, anything else is refused before the
// audio player sees it), writes it to a private folder and plays it. Only
// one note plays at a time: the store names the playing message, and a
// player that is not the one named pauses itself. The view draws the state
// and redraws on changed().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/models/message.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"
#include "quarn_engine/platform/audio_player.hpp"

namespace quarn {

inline constexpr std::int64_t kVoicePositionPollMs = 100;

struct VoicePlaybackEnv {
  // Unset: the platform's audio player.
  std::shared_ptr<engine::AudioPlayerFactory> players;
  Clock* clock = nullptr; // unset: the system clock
  // A snack bar ("Voice playback failed: " …); unset: dropped.
  std::function<void(const std::string&)> notice;
};

class VoiceNotePlayback {
public:
  VoiceNotePlayback(Message message, QuarnProvider& store, VoicePlaybackEnv env = {});
  // Releases the player, the store listener and the written file and folder.
  ~VoiceNotePlayback();
  VoiceNotePlayback(const VoiceNotePlayback&) = delete;
  VoiceNotePlayback& operator=(const VoiceNotePlayback&) = delete;

  // The button: prepares on the first tap, then plays or pauses. Ignored
  // while loading. Never throws.
  Task<void> togglePlayback();

  bool prepared() const { return prepared_; }
  bool playing() const { return playing_; }
  bool loading() const { return loading_; }
  std::int64_t positionMs() const { return positionMs_; }
  std::int64_t durationMs() const { return durationMs_; }
  const std::optional<std::string>& filePath() const { return filePath_; }
  const std::optional<std::string>& folderPath() const { return folderPath_; }
  const Message& message() const { return message_; }

  // The player's length when known, else the message's duration.
  std::int64_t displayedTotalMs() const;
  // Position over total within 0 … 1.
  double progress() const;
  // The position while playing, else the total, as m:ss.
  std::string timeLabel() const;
  static std::string fmt(std::int64_t ms);

  Notifier& changed() { return changed_; }

private:
  Task<void> prepare(WeakLife life);
  void ensurePlayer();
  void onProviderChange();
  void onCompleted();
  void onFailed(const std::string& error);
  void fail(const std::string& error);
  void startPolling();
  void poll();
  void setChanged();

  Message message_;
  QuarnProvider& store_;
  VoicePlaybackEnv env_;
  Clock& clock_;
  std::unique_ptr<engine::AudioPlayer> player_;
  bool subscribed_ = false;
  bool prepared_ = false;
  bool playing_ = false;
  bool loading_ = false;
  std::int64_t positionMs_ = 0;
  std::int64_t durationMs_ = 0;
  std::optional<std::string> filePath_;
  std::optional<std::string> folderPath_;
  Timer poll_;
  Subscription storeSub_;
  Notifier changed_;
  LifeToken life_;
};

} // namespace quarn
