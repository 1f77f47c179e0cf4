#pragma once
// Recording from the default input device into a 16-bit PCM WAV file.
#include <memory>
#include <optional>
#include <string>

#include "quarn_engine/result.hpp"

namespace quarn::engine {

struct RecordSettings {
  int sampleRate = 16000;
  int channels = 1;
};

class AudioRecorder {
public:
  enum class State { idle, starting, recording, paused, stopping };

  virtual ~AudioRecorder() = default;

  // Whether recording is possible here at all (an input source exists).
  virtual void hasPermission(Completion<bool> done) = 0;

  // Starts writing a new WAV file at path (replaced if it exists).
  virtual void start(const std::string& path, RecordSettings settings, Completion<void> done) = 0;
  // While paused nothing is written: paused time is not part of the file.
  virtual void pause(Completion<void> done) = 0;
  virtual void resume(Completion<void> done) = 0;
  // Ends the recording and completes the file's header; answers the file's
  // path, or nothing when no recording was under way.
  virtual void stop(Completion<std::optional<std::string>> done) = 0;

  virtual State state() const = 0;
};

class AudioRecorderFactory {
public:
  static constexpr const char* kInterfaceName = "quarn.AudioRecorderFactory";
  virtual ~AudioRecorderFactory() = default;
  // A new recorder. Destroying it abandons a recording under way (the file
  // is left as it is).
  virtual std::unique_ptr<AudioRecorder> createRecorder() = 0;
};

} // namespace quarn::engine
