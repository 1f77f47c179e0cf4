// Recording a voice note into a private folder of its own, pausing, and
// stopping into a staged note the user reviews before sending. The
// recorder's waits compare the recording counter, which leaving the
// conversation raises: an answer that arrives after that deletes the file
// instead of staging it somewhere else.
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/logic/comms_state.hpp"
#include "lib/screens/conversations/logic/composer_state.hpp"
#include "lib/services/platform.hpp"
#include "lib/services/temp_dirs.hpp"
#include "lib/utils/file_read.hpp"
#include "lib/utils/log.hpp"

namespace quarn {
namespace {

// A 600 s mono 16 kHz WAV is 19.2 MB; anything far beyond is not ours.
constexpr std::uint64_t kRecordingReadCap = 64ull * 1024 * 1024;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pattern of the recorder helpers here: a starter passes the completion to the recorder, and
// platform::call makes of it a task to await. The recorder is a plain pointer owned by the
// composer's _recorder.
Task<bool> recorderPermission(engine::AudioRecorder* r) {
  std::function<void(engine::Completion<bool>)> start = [r](engine::Completion<bool> done) {
    r->hasPermission(std::move(done));
  };
  auto asking = platform::call<bool>(start);
  co_return co_await std::move(asking);
}

Task<void> recorderStart(engine::AudioRecorder* r, std::string path) {
  std::function<void(engine::Completion<void>)> start = [r, path](engine::Completion<void> done) {
    r->start(path, engine::RecordSettings{16000, 1}, std::move(done));
  };
  auto starting = platform::call<void>(start);
  co_await std::move(starting);
}

Task<void> recorderPause(engine::AudioRecorder* r, bool pause) {
  std::function<void(engine::Completion<void>)> start = [r, pause](engine::Completion<void> done) {
    if (pause) {
      r->pause(std::move(done));
    } else {
      r->resume(std::move(done));
    }
  };
  auto call = platform::call<void>(start);
  co_await std::move(call);
}

// The answer may hold no path, so callers must check it before they read or delete a file.
Task<std::optional<std::string>> recorderStop(engine::AudioRecorder* r) {
  std::function<void(engine::Completion<std::optional<std::string>>)> start =
      [r](engine::Completion<std::optional<std::string>> done) { r->stop(std::move(done)); };
  auto stopping = platform::call<std::optional<std::string>>(start);
  co_return co_await std::move(stopping);
}

// Reads on a worker. A failed read or a file over the cap throws, and _stopRecording shows that
// text to the user.
Task<std::string> readRecording(std::string path) {
  auto work = runOnWorker([path]() {
    bool over = false;
    std::string error;
    std::optional<std::string> bytes = readFileCapped(path, kRecordingReadCap, &over, &error);
    if (!bytes) throw std::runtime_error(error.empty() ? "could not read the recording" : error);
    if (over) throw std::runtime_error("the recording is too large");
    return *bytes;
  });
  co_return co_await std::move(work);
}

} // namespace

// Created at first use and then kept. Without a factory the result is null, and the next call
// tries again.
engine::AudioRecorder* ComposerState::_ensureRecorder() {
  if (!_recorder) {
    if (auto factory = platform::find<engine::AudioRecorderFactory>()) _recorder = factory->createRecorder();
  }
  return _recorder.get();
}

// Finished stretches plus the running one: 4000 ms before a pause and 1500 ms since resuming give
// 5500. While paused only the finished stretches count.
std::int64_t ComposerState::_recordedElapsed() const {
  std::int64_t total = _recordedBefore;
  if (_recordStartedAt && !_recordingPaused) total += _clock.monotonicMs() - *_recordStartedAt;
  return total;
}

// Leaves _starting, _stopping and the counter alone; callers handle those themselves.
void ComposerState::_resetRecordingFields() {
  _recordTicker.cancel();
  _recording = false;
  _recordingPaused = false;
  _recordLabel = "0:00";
  _recordStartedAt.reset();
  _recordedBefore = 0;
}

Task<void> ComposerState::_startRecording() {
  if (_recording || _starting || !_comms.selectedPeer()) co_return;
  // Set before the first wait, so a second press during the permission or start-up wait returns at
  // once.
  _starting = true;
  const std::uint64_t counter = _recordingCounter;
  WeakLife life = _life.weak();
  engine::AudioRecorder* recorder = _ensureRecorder();
  // Declared outside the try so that the handler can delete a file whose recording failed to
  // start.
  std::optional<std::string> path;
  try {
    // The desktop has no permission to grant: the recorder answers whether
    // an input source exists. A refusal is the platform's own answer.
    bool usable = false;
    bool refused = false;
    if (recorder) {
      try {
        auto asking = recorderPermission(recorder);
        usable = co_await std::move(asking);
      } catch (const platform::PlatformException& e) {
        // Only a refusal gets its own message; other platform errors go to the outer handler and
        // are reported as a failed recording.
        if (e.code() != "permission_denied") throw;
        refused = true;
      }
    }
    // After each wait the life is tested first, because no member may be touched once the composer
    // is gone; the counter comes second.
    if (!life.alive()) co_return;
    // _starting is not cleared here: _abandonRecording did that when it raised the counter, and a
    // newer start may have set it again.
    if (counter != _recordingCounter) co_return;
    // A missing recorder also ends here, as "No microphone found".
    if (!usable) {
      _starting = false;
      _snack(refused ? "Microphone permission denied" : "No microphone found", 4000);
      co_return;
    }
    auto making = outboundVoiceTempPath();
    path = co_await std::move(making);
    if (!life.alive()) {
      deleteOutboundRecordingNow(*path);
      co_return;
    }
    if (counter != _recordingCounter) {
      spawn(deleteOutboundRecording(*path), "delete recording");
      co_return;
    }
    auto starting = recorderStart(recorder, *path);
    co_await std::move(starting);
    if (!life.alive()) co_return;
    if (counter != _recordingCounter) {
      // Left the conversation while the recorder was starting.
      spawn(_stopAndDelete(), "stop abandoned recording");
      co_return;
    }
    // The clock starts once the recorder has answered, so its start-up time is not counted as
    // recorded.
    _recordStartedAt = _clock.monotonicMs();
    _recordedBefore = 0;
    _recordTicker.cancel();
    _recordTicker = Timer::periodic(100, [this, life]() {
      if (life.alive()) _onTick();
    }, _clock);
    _starting = false;
    _recording = true;
    _recordingPaused = false;
    _recordLabel = "0:00";
    _notify();
  } catch (const std::exception& e) {
    consoleLog(std::string("Recording start failed: ") + e.what());
    if (path) spawn(deleteOutboundRecording(*path), "delete recording");
    if (!life.alive()) co_return;
    if (counter != _recordingCounter) co_return;
    _starting = false;
    _resetRecordingFields();
    _notify();
    _snack(std::string("Recording failed: ") + e.what(), 4000);
  }
}

// Runs every 100 ms while the ticker is on, but notifies only when the label text changes.
void ComposerState::_onTick() {
  if (!_recording) return;
  const std::int64_t elapsed = _recordedElapsed();
  // _stopRecording cancels the ticker and sets _stopping, so the limit triggers one stop, not one
  // per tick.
  if (elapsed >= kRecordingLimitMs && !_stopping) {
    // The file must stay within what the codecs accept; keep what was said.
    spawn(
        [](ComposerState* self, WeakLife life) -> Task<void> {
          // The composer and its life come in as parameters, not captures: parameters are kept in
          // the coroutine's own frame, while captures would vanish with the temporary lambda at
          // the first wait.
          auto stopping = self->_stopRecording(true);
          co_await std::move(stopping);
          // The stop may have failed or been overtaken by a conversation switch, so the notice
          // needs a staged voice note to refer to.
          if (life.alive() && self->_staged && self->_staged->kind == "voice") {
            self->_attachmentNotice("Voice notes can be up to 10 minutes. Recording stopped; review it, then Send.");
          }
        }(this, _life.weak()),
        "auto-stop recording");
    return;
  }
  const std::string label = recordingLabel(elapsed);
  if (label == _recordLabel) return;
  _recordLabel = label;
  _notify();
}

Task<void> ComposerState::_togglePauseRecording() {
  if (!_recording || _stopping) co_return;
  const std::uint64_t counter = _recordingCounter;
  // The direction is fixed before the wait, and the fields change only after the recorder has
  // answered; if it fails, label and clock go on as before.
  const bool pausing = !_recordingPaused;
  WeakLife life = _life.weak();
  try {
    auto call = recorderPause(_recorder.get(), pausing);
    co_await std::move(call);
  } catch (const std::exception& e) {
    consoleLog(std::string("Recording pause/resume failed: ") + e.what());
    co_return;
  }
  // _recording is tested as well because a normal stop that finished during the wait clears it
  // without raising the counter.
  if (!life.alive() || counter != _recordingCounter || !_recording) co_return;
  if (pausing) {
    // Adds the finished stretch to the total and drops its start, so the pause itself is not
    // counted. Resuming sets a new start and leaves the total alone.
    if (_recordStartedAt) _recordedBefore += _clock.monotonicMs() - *_recordStartedAt;
    _recordStartedAt.reset();
    _recordingPaused = true;
  } else {
    _recordStartedAt = _clock.monotonicMs();
    _recordingPaused = false;
  }
  _notify();
}

Task<void> ComposerState::_stopRecording(bool keep) {
  if (!_recording || _stopping) co_return;
  _stopping = true;
  _recordTicker.cancel();
  // Taken before the wait and before the fields are reset, so the recorder's stopping time is not
  // counted and the length is still there for staging.
  const std::int64_t elapsed = _recordedElapsed();
  const std::optional<std::string> peer = _comms.selectedPeer();
  const std::uint64_t counter = _recordingCounter;
  WeakLife life = _life.weak();
  std::optional<std::string> path;
  try {
    auto stopping = recorderStop(_recorder.get());
    path = co_await std::move(stopping);
  } catch (const std::exception& e) {
    // A failed stop leaves the path empty; the recording then ends below without a staged note,
    // and only the log tells of it.
    consoleLog(std::string("Recording stop failed: ") + e.what());
  }
  if (!life.alive()) {
    if (path) deleteOutboundRecordingNow(*path);
    co_return;
  }
  _stopping = false;
  if (counter != _recordingCounter) {
    // The conversation changed while the recorder stopped.
    if (path) spawn(deleteOutboundRecording(*path), "delete recording");
    co_return;
  }
  _resetRecordingFields();
  _notify();
  // A discarded or too short recording goes no further, and its file, if there is one, is deleted.
  if (!keep || !path || elapsed < kShortestRecordingMs || !peer) {
    if (path) spawn(deleteOutboundRecording(*path), "delete recording");
    co_return;
  }
  std::string bytes;
  try {
    auto reading = readRecording(*path);
    bytes = co_await std::move(reading);
  } catch (const std::exception& e) {
    consoleLog(std::string("Voice staging failed: ") + e.what());
    spawn(deleteOutboundRecording(*path), "delete recording");
    if (life.alive()) _snack(std::string("Voice note failed: ") + e.what(), 4000);
    co_return;
  }
  if (!life.alive()) co_return;
  // By now _recording is false, so _abandonRecording returns early and does not raise the counter.
  // Comparing the peer is what notices a conversation switch during the read.
  if (counter != _recordingCounter || _comms.selectedPeer() != peer) {
    spawn(deleteOutboundRecording(*path), "delete recording");
    co_return;
  }
  // The earlier attachment is cleared only now that the new bytes are in hand; a failed read
  // leaves it staged.
  _clearStaged();
  StagedAttachment staged;
  staged.bytes = std::make_shared<const ImageBytes>(bytes.begin(), bytes.end());
  staged.name = baseName(*path);
  staged.kind = "voice";
  staged.sourceSize = static_cast<std::int64_t>(bytes.size());
  staged.subtitle = recordingLabel(elapsed) + " \u2014 play to review, then Send";
  // The file is not deleted on this path: the staged note refers to it from here on.
  staged.voicePath = *path;
  // Milliseconds to seconds: 65000 becomes 65.0.
  staged.durationSeconds = static_cast<double>(elapsed) / 1000.0;
  _staged = std::move(staged);
  _notify();
}

// Raising the counter makes the waits in progress give up their result. With neither a recording
// nor a start under way there is nothing to abandon, and the counter stays.
void ComposerState::_abandonRecording() {
  if (!_recording && !_starting) return;
  ++_recordingCounter;
  _starting = false;
  _stopping = false;
  // During a start the recorder may not be running yet, so nothing is stopped here;
  // _startRecording sees the new counter after its wait and cleans up itself.
  if (!_recording) return;
  _resetRecordingFields();
  spawn(_stopAndDelete(), "stop abandoned recording");
}

// Uses only locals after the first wait, so it needs no life check. If stopping fails there is no
// path, and nothing is deleted.
Task<void> ComposerState::_stopAndDelete() {
  engine::AudioRecorder* recorder = _recorder.get();
  if (!recorder) co_return;
  std::optional<std::string> path;
  try {
    auto stopping = recorderStop(recorder);
    path = co_await std::move(stopping);
  } catch (const std::exception& e) {
    consoleLog(std::string("Recording stop on conversation switch failed: ") + e.what());
  }
  if (path) {
    auto deleting = deleteOutboundRecording(*path);
    co_await std::move(deleting);
  }
}

} // namespace quarn
