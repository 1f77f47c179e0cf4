#pragma once
// Playback of local audio files.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

class AudioPlayer {
public:
  enum class State { idle, loading, ready, playing, paused, completed, failed };

  struct Events {
    std::function<void(State)> stateChanged;
    // Playback reached the end of the file.
    std::function<void()> completed;
    // Playback failed after the source had loaded.
    std::function<void(PlatformError)> failed;
  };

  virtual ~AudioPlayer() = default;

  // Listeners for this player (replaces earlier ones). Called on the main loop.
  virtual void setEvents(Events events) = 0;

  // Loads a local file and answers its duration in milliseconds (nothing when
  // the file does not tell). A file that cannot be decoded fails.
  virtual void setSource(const std::string& path, Completion<std::optional<std::int64_t>> done) = 0;

  // Commands on a loaded source; ignored without one. play() after the end
  // starts again from the beginning.
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(std::int64_t positionMs) = 0;
  // Stops and rewinds; the source stays loaded.
  virtual void stop() = 0;

  virtual State state() const = 0;
  virtual std::int64_t positionMs() const = 0;
  virtual std::optional<std::int64_t> durationMs() const = 0;
};

class AudioPlayerFactory {
public:
  static constexpr const char* kInterfaceName = "quarn.AudioPlayerFactory";
  virtual ~AudioPlayerFactory() = default;
  // A new, independent player. Destroying it releases the audio device.
  virtual std::unique_ptr<AudioPlayer> createPlayer() = 0;
};

} // namespace quarn::engine
