#pragma once
// ComposerState: the composer bar of an open conversation without a
// display. The draft, sending text and what is staged, staging images
// (compressed to the route's tier), files and voice notes, and recording.
// The conversations state owns it; the composer view draws it and forwards
// input. Every wait is followed by a check that the screen still exists and
// that the staging generation (or the recording counter) has not moved.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/screens/conversations/logic/image_compress.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"
#include "quarn_engine/platform/audio_recorder.hpp"

namespace quarn {

class CommsScreenState;
class QuarnProvider;

struct StagedAttachment {
  ImageBytesPtr bytes; // what is sent
  std::string name;
  std::string kind; // "image", "file" or "voice"
  std::int64_t sourceSize = 0;
  ImageBytesPtr sourceBytes; // images: the picture before compression
  std::optional<ImageTier> tier;
  std::string subtitle;
  std::optional<std::string> voicePath;
  std::optional<double> durationSeconds;

  StagedAttachment copyWith(ImageBytesPtr newBytes, std::string newSubtitle, ImageTier newTier) const;
};

// A file the user chose.
struct ComposerPick {
  std::string name;
  std::string path;
  std::optional<std::uint64_t> size;
};

// What only the view can do: the file chooser and the confirmation dialog.
struct ComposerUi {
  // imagesOnly: one image file; else one file of any kind. Nothing: cancelled.
  std::function<Task<std::optional<ComposerPick>>(bool imagesOnly)> pick;
  // The "Large file warning" with this text; true: attach.
  std::function<Task<bool>(std::string text)> confirmLargeFile;
};

inline constexpr std::int64_t kImageSourceLimit = 33'554'432;
inline constexpr std::int64_t kFileLimit = 950'000;
// Recordings stop themselves a second before the codecs' 600 s limit.
inline constexpr std::int64_t kRecordingLimitMs = 599'000;
inline constexpr std::int64_t kShortestRecordingMs = 500;

inline constexpr const char* kDeliveryModes[] = {"standard", "priority", "critical"};

// "1:05": whole minutes and two-digit seconds.
std::string recordingLabel(std::int64_t elapsedMs);
// The file subtitle: size, airtime, and the link warning below the high tier.
std::string fileSubtitle(std::int64_t bytes, ImageTier tier);
// Bytes above which a file on this tier asks first.
std::int64_t largeFileThreshold(ImageTier tier);
std::string largeFileWarningText(std::int64_t bytes, ImageTier tier);
// The extension a staged voice note is sent with.
std::string voiceExtension(const std::string& name);

class ComposerState {
public:
  ComposerState(CommsScreenState& comms, Clock& clock);
  ~ComposerState();
  ComposerState(const ComposerState&) = delete;
  ComposerState& operator=(const ComposerState&) = delete;

  void setUi(ComposerUi ui) { _ui = std::move(ui); }
  // Tests count or stall compressions; unset: compressForTier.
  using Compressor = std::function<Task<CompressOutcome>(ImageBytesPtr, ImageTier)>;
  void setCompressor(Compressor compress) { _compress = std::move(compress); }

  // ---- the draft (the view's text follows draftSerial())
  void setDraft(std::string text);
  const std::string& draft() const { return _draft; }
  bool draftEmpty() const { return _draftEmpty; }
  std::uint64_t draftSerial() const { return _draftSerial; }

  // ---- sending
  Task<void> _send(bool isGroup);
  Task<void> _sendText(bool isGroup);
  Task<void> _sendStaged(StagedAttachment staged);
  void _clearStaged();
  // The remove control.
  void removeStaged();

  // ---- staging
  bool _canStageAttachment();
  ImageTier _autoImageTier() const;
  Task<void> _stageImageBytes(ImageBytesPtr bytes, std::string name, ImageTier tier);
  void _restageImageTier(ImageTier tier);
  Task<void> _pickAndStageImage(ImageTier tier);
  struct PickedFile {
    std::string name;
    std::string bytes;
  };
  // A picked file's bytes, or nothing once cancelled, overtaken by a newer
  // staging or refused with a notice (too large, unreadable).
  Task<std::optional<PickedFile>> _pickAndRead(bool image, std::uint64_t limit, const char* tooBig,
                                               const char* unreadable);
  Task<void> _pickAndStageFile();
  Task<void> _pasteImageFromClipboard(bool quiet);
  void _dropImage(std::vector<std::string> paths);
  void _explainGroupComposerLimits();
  void _attachmentNotice(const std::string& text);

  // ---- recording
  Task<void> _startRecording();
  Task<void> _stopRecording(bool keep);
  Task<void> _togglePauseRecording();
  void _abandonRecording();
  std::int64_t _recordedElapsed() const;

  // ---- read access for the view
  bool sending() const { return _sending; }
  bool compressing() const { return _compressing; }
  const std::optional<StagedAttachment>& staged() const { return _staged; }
  bool recording() const { return _recording; }
  bool recordingPaused() const { return _recordingPaused; }
  const std::string& recordLabel() const { return _recordLabel; }
  std::uint64_t stagingGeneration() const { return _stagingGeneration; }
  bool hasTrailingSend() const { return !_draftEmpty || _sending || _staged.has_value(); }
  Notifier& changed() { return _changed; }
  QuarnProvider& store() const;
  CommsScreenState& comms() const { return _comms; }

private:
  Task<void> _dropRead(std::string path);
  Task<void> _restageFire(std::uint64_t generation, ImageBytesPtr source, ImageTier tier);
  Task<void> _stopAndDelete();
  void _replaceStaged(StagedAttachment next);
  void _onTick();
  void _resetRecordingFields();
  engine::AudioRecorder* _ensureRecorder();
  void _notify() { _changed.notifyListeners(); }
  void _snack(const std::string& text, std::int64_t ms);

  CommsScreenState& _comms;
  Clock& _clock;
  ComposerUi _ui;
  Compressor _compress;

  std::string _draft;
  bool _draftEmpty = true;
  std::uint64_t _draftSerial = 0;
  bool _sending = false;
  bool _compressing = false;
  std::optional<StagedAttachment> _staged;
  std::uint64_t _stagingGeneration = 0;
  std::uint64_t _restageGeneration = 0;
  Timer _restageTimer;

  std::unique_ptr<engine::AudioRecorder> _recorder;
  bool _recording = false;
  bool _recordingPaused = false;
  bool _starting = false;
  bool _stopping = false;
  std::uint64_t _recordingCounter = 0;
  std::optional<std::int64_t> _recordStartedAt; // monotonic ms
  std::int64_t _recordedBefore = 0;
  Timer _recordTicker;
  std::string _recordLabel = "0:00";

  Notifier _changed;
  LifeToken _life;
};

} // namespace quarn
