#pragma once
// What a received file may be called on disk, whether the desktop may open
// it, and how it is saved otherwise. Neither the names nor the bytes that
// arrive over the mesh are trusted: a name is reduced to a safe base name
// with an allowed extension, and a file is handed to the desktop's opener
// only when its content carries the signature its extension promises and no
// executable signature. Everything else leaves only as a ".bin" file the
// user places through a save dialog.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/state_error.hpp"

namespace quarn {

using AttachmentBytes = std::span<const std::uint8_t>;
using OptName = std::optional<std::string>;

inline constexpr const char* kMustExportSentence = "This attachment must be exported as a binary file";
inline constexpr const char* kOpenFailedSentence = "The attachment could not be opened";
inline constexpr const char* kUseBinSentence = "Use a .bin extension to save this attachment";
inline constexpr const char* kUnknownExtensionLabel = "unknown or disguised";

// An allowed extension (".jpg" … ".bin") for the sender's name.
std::string attachmentExtension(const OptName& name);
// A local file name (never a path): the sender's base name cut to 64
// characters with its allowed extension, or "file_" + the cleaned fallback
// + ".bin".
std::string safeAttachmentFileName(const OptName& name, const std::string& fallbackId);
// The extension the sender claims, for display, or "unknown or disguised".
std::string attachmentExtensionLabel(const OptName& name);
// True when the desktop may open this content under this name.
bool canOpenAttachment(const OptName& name, AttachmentBytes content);
// Runs the desktop opener on a file already written at `path`. Throws
// StateError for content that must not be opened (the opener is not
// started) and for a non-zero exit status; a failure to start the opener
// propagates as it is.
Task<void> openDesktopAttachment(std::string path, std::vector<std::uint8_t> content);

// The voice container's extension for playback (".opus", ".wav", ".m4a" by
// content; else an allowed voice extension of the name; else ".audio").
std::string voiceExtension(const OptName& name, AttachmentBytes content);
// "voice_" + the cleaned message id (or "note") + the voice extension.
std::string safeVoiceFileName(const OptName& name, const std::string& messageId, AttachmentBytes content);

// Runs a program with exactly these arguments (argv[0] is looked up on
// PATH, no shell) and gives its exit status. Tests replace it; an empty
// function restores the real one.
using ProcessRunner = std::function<Task<int>(std::vector<std::string> argv)>;
void setAttachmentProcessRunner(ProcessRunner runner);

// Saving an attachment that is not opened: true when written, false when
// the user cancelled. Held as a value so that another implementation can
// take its place; the conversation thread and the page browser's downloads
// both call through it.
using AttachmentExporter = std::function<Task<bool>(std::vector<std::uint8_t> content, std::string suggestedName)>;
extern AttachmentExporter exportAttachmentFile;

// The save dialog the default exporter asks for a path (nothing: cancelled).
// The UI installs the desktop's chooser; without one the export fails.
struct AttachmentSaveRequest {
  std::string title;
  std::string suggestedName;
  std::vector<std::string> extensions; // without dots
};
using AttachmentSaveChooser = std::function<Task<std::optional<std::string>>(AttachmentSaveRequest request)>;
void setAttachmentSaveChooser(AttachmentSaveChooser chooser);
// The default exporter: the dialog, the ".bin" check, then the write.
Task<bool> exportAttachmentWithDialog(std::vector<std::uint8_t> content, std::string suggestedName);

// ---- writing hand-off files

inline constexpr std::int64_t kHandoffFolderLifeMs = 20'000;

// Writes the content under `fileName` into a fresh private "quarn_media"
// folder in the system temporary directory and opens it with
// openDesktopAttachment. The folder is deleted `kHandoffFolderLifeMs` after
// the attempt, whether it succeeded or not (the opener may read the file
// after it has exited). Failures propagate.
Task<void> openThroughHandoffFolder(std::string fileName, std::vector<std::uint8_t> content, Clock& clock);

// `folder` joined with `fileName` when the normalised result lies inside
// the folder; otherwise a StateError with `refusal`.
std::string joinInsideFolder(const std::string& folder, const std::string& fileName, const std::string& refusal);
// Creates the file (never an existing one, never through a link), mode
// 0600, writes everything and flushes it to disk. Blocking; throws
// std::system_error.
void writeNewFileFlushed(const std::string& path, AttachmentBytes content);
// Replaces or creates the file at a path the user chose, flushed to disk.
void writeChosenFileFlushed(const std::string& path, AttachmentBytes content);
// Deletes a folder with everything in it; links are removed, never
// followed. Failures are ignored.
void deleteTreeQuietly(const std::string& path);

namespace detail {
// The last piece of the sender's name after turning backslashes into
// slashes; empty for an absent name.
std::string _peerBaseName(const OptName& name);
bool _unusableBaseName(const std::string& base);
std::optional<std::string> _voiceContainerFromBytes(AttachmentBytes content);
// At most `maxChars` code points and `maxBytes` bytes of valid UTF-8 text,
// never splitting a code point.
std::string cutUtf8(const std::string& text, std::size_t maxChars, std::size_t maxBytes);
} // namespace detail

} // namespace quarn
