/*
 * Decides what an attachment may be called on disk and whether it may be opened, then writes it
 * and hands it to the desktop or to a file the user chose. Opening requires a listed extension,
 * content that fits it and no sign of a program. openThroughHandoffFolder creates a temporary
 * folder, writes the file, opens it and schedules the folder's removal; exportAttachmentWithDialog
 * writes a .bin file instead. Two process-wide slots hold the program runner and the save dialog;
 * a dialog must be set before exporting, while an empty runner falls back to GIO.
 */
#include "lib/services/attachment_opening.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/services/temp_dirs.hpp"

namespace quarn {
namespace {

// ".bin" doubles as the answer for names that fit nothing else; contentMatches has no case for it,
// so such files can be exported but not opened.
constexpr std::array<std::string_view, 11> kAllowedExtensions = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp",
                                                                 ".pdf", ".txt",  ".opus", ".ogg",  ".bin"};
constexpr std::array<std::string_view, 7> kVoiceExtensions = {".opus", ".ogg", ".m4a", ".aac", ".mp4", ".wav", ".c2"};
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxFileNameBytes = 255;

// Content shorter than the offset plus the pattern is a mismatch, not an error. The cast makes
// pattern bytes such as 0xFF compare equal where char is signed.
bool matchesAt(AttachmentBytes content, std::size_t at, std::string_view pattern) {
  if (content.size() < at + pattern.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

std::uint32_t le32(AttachmentBytes content, std::size_t at) {
  return static_cast<std::uint32_t>(content[at]) | static_cast<std::uint32_t>(content[at + 1]) << 8 |
         static_cast<std::uint32_t>(content[at + 2]) << 16 | static_cast<std::uint32_t>(content[at + 3]) << 24;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// The extension of a base name, dot included, lower-cased; empty without a dot.
std::string extensionOf(const std::string& base) {
  const auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : asciiLower(std::string_view(base).substr(dot));
}

// Decodes one code point at `i`; nullopt for a malformed sequence (i then
// moves one byte on).
std::optional<gunichar> nextCodePoint(const std::string& text, std::size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const gchar* start = text.data() + i;
  const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - i));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    ++i;
    return std::nullopt;
  }
  i = static_cast<std::size_t>(g_utf8_next_char(start) - text.data());
  return c;
}

bool forbiddenCodePoint(gunichar c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  // The limit of 0x80 matters because strchr narrows its argument to char: U+013C would otherwise
  // be taken for 0x3C, "<".
  if (c < 0x80 && std::strchr("<>:|?*\"", static_cast<int>(c)) != nullptr) return true;
  // Zero-width characters, direction marks and overrides, which can make a name look different
  // from what it is.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF;
}

// Device names on Windows, with or without an extension. Only the part before the first dot
// counts, so "COM1.tar.gz" is reserved, while "com0" and "com10" are not.
bool reservedDeviceName(const std::string& base) {
  const std::string stem = asciiLower(std::string_view(base).substr(0, base.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Every character that is not an ASCII letter, digit, "_" or "-" becomes
// "_"; at most 64 characters are kept.
std::string cleanIdentifier(const std::string& id) {
  std::string out;
  std::size_t i = 0;
  while (i < id.size() && out.size() < kMaxNameChars) {
    const unsigned char b = static_cast<unsigned char>(id[i]);
    if (b < 0x80) {
      out += (g_ascii_isalnum(static_cast<char>(b)) || b == '_' || b == '-') ? static_cast<char>(b) : '_';
      ++i;
    } else {
      nextCodePoint(id, i);
      out += '_';
    }
  }
  return out;
}

bool plainTextContent(AttachmentBytes content) {
  if (content.empty()) return true;
  const auto* data = reinterpret_cast<const gchar*>(content.data());
  // With an explicit length, a NUL byte also fails validation.
  if (!g_utf8_validate(data, static_cast<gssize>(content.size()), nullptr)) return false;
  // In valid UTF-8 every control character below U+0080 is its own byte.
  return std::none_of(content.begin(), content.end(), [](std::uint8_t b) {
    // Tab (0x09), line feed (0x0A) and carriage return (0x0D) are the control characters let
    // through here.
    return b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x7F;
  });
}

// A 14-byte file header comes first, with the pixel offset at byte 10, then an info header that
// begins with its own size. The smallest case is 14 + 12 = 26 bytes. With a 40-byte info header
// the pixels cannot start before byte 54, nor after the end of the content.
bool bmpContent(AttachmentBytes content) {
  if (!matchesAt(content, 0, "BM") || content.size() < 26) return false;
  const std::uint32_t header = le32(content, 14);
  static constexpr std::array<std::uint32_t, 7> kHeaders = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(kHeaders.begin(), kHeaders.end(), header) == kHeaders.end()) return false;
  const std::uint64_t offset = le32(content, 10);
  return offset >= 14 + static_cast<std::uint64_t>(header) && offset <= content.size();
}

// Checks the leading signature, not that the whole file decodes; text and BMP get a closer look.
// Extensions without a case here, ".bin" among them, never match.
bool contentMatches(const std::string& extension, AttachmentBytes content) {
  if (extension == ".jpg" || extension == ".jpeg") return matchesAt(content, 0, "\xFF\xD8\xFF");
  if (extension == ".png") return matchesAt(content, 0, "\x89PNG\r\n\x1A\n");
  if (extension == ".webp") return matchesAt(content, 0, "RIFF") && matchesAt(content, 8, "WEBP");
  if (extension == ".gif") return matchesAt(content, 0, "GIF87a") || matchesAt(content, 0, "GIF89a");
  if (extension == ".bmp") return bmpContent(content);
  if (extension == ".pdf") return matchesAt(content, 0, "%PDF-");
  if (extension == ".opus" || extension == ".ogg") return matchesAt(content, 0, "OggS");
  if (extension == ".txt") return plainTextContent(content);
  return false;
}

// A desktop entry names a command to run; the desktop recognises one by
// its content in the first bytes whatever the file is called, so a ".txt"
// holding one would be launched rather than read.
bool desktopEntryContent(AttachmentBytes content) {
  constexpr std::size_t kSniffed = 256;
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  if (text.starts_with("# Config File") || text.starts_with("# KDE Config File")) return true;
  for (std::string_view group : {"[Desktop Entry]", "[Desktop Action", "[KDE Desktop Entry]"}) {
    const std::size_t at = text.find(group);
    if (at != std::string_view::npos && at <= kSniffed) return true;
  }
  return false;
}

// Programs, scripts and desktop entries are refused by what they hold,
// whatever name they came with.
bool executableContent(AttachmentBytes content) {
  // The ELF literal is split after its escape because E is a hexadecimal digit and would be read
  // as part of it.
  return matchesAt(content, 0, "MZ") || matchesAt(content, 0, "\x7F" "ELF") || matchesAt(content, 0, "#!") ||
         desktopEntryContent(content);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

Task<int> runWithGio(std::vector<std::string> argv) {
  std::vector<const gchar*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  throwIfError(error);
  // The lambdas share the one reference to the process; the finishing one releases it on success
  // and also before throwing.
  auto waiting = gioAsync([process](GAsyncReadyCallback cb,
                                    gpointer data) { g_subprocess_wait_async(process, nullptr, cb, data); },
                          [process](GAsyncResult* result) {
                            GError* e = nullptr;
                            const bool ok = g_subprocess_wait_finish(process, result, &e);
                            if (!ok) {
                              g_object_unref(process);
                              throwIfError(e);
                            }
                            // The exit status exists only after a normal exit; a process ended by
                            // a signal reports -1, which openDesktopAttachment treats as a
                            // failure.
                            const int status = g_subprocess_get_if_exited(process)
                                                   ? g_subprocess_get_exit_status(process)
                                                   : -1;
                            g_object_unref(process);
                            return status;
                          });
  co_return co_await std::move(waiting);
}

ProcessRunner& runnerSlot() {
  static ProcessRunner runner;
  return runner;
}

AttachmentSaveChooser& chooserSlot() {
  static AttachmentSaveChooser chooser;
  return chooser;
}

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Takes over fd and closes it on success and on failure, so callers must not close it again.
void writeAllAndSync(int fd, AttachmentBytes content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
    // at 4096. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may change errno, so the cause of the failure is put back before it is thrown.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throwErrno("Could not write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("Could not flush " + path);
  }
  if (::close(fd) != 0) throwErrno("Could not close " + path);
}

} // namespace

namespace detail {

// Both separators count, so "C:\docs\a.pdf" gives "a.pdf"; "docs/" and a missing name give an
// empty string.
std::string _peerBaseName(const OptName& name) {
  std::string text = name.value_or("");
  std::replace(text.begin(), text.end(), '\\', '/');
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

bool _unusableBaseName(const std::string& base) {
  if (base.empty() || base.front() == '.' || base.back() == '.' || base.back() == ' ') return true;
  std::size_t i = 0;
  while (i < base.size()) {
    const std::optional<gunichar> c = nextCodePoint(base, i);
    if (!c || forbiddenCodePoint(*c)) return true;
  }
  return reservedDeviceName(base);
}

// Judges by signature alone. "ftyp" stands at byte 4 because an MP4-type file starts with the
// four-byte size of its first box.
std::optional<std::string> _voiceContainerFromBytes(AttachmentBytes content) {
  if (matchesAt(content, 0, "OggS")) return ".opus";
  if (matchesAt(content, 0, "RIFF") && matchesAt(content, 8, "WAVE")) return ".wav";
  if (matchesAt(content, 4, "ftyp")) return ".m4a";
  return std::nullopt;
}

// Stops at whichever limit comes first and never splits a character: with maxBytes 5, two
// three-byte characters are cut to one, since the second would end at 6.
std::string cutUtf8(const std::string& text, std::size_t maxChars, std::size_t maxBytes) {
  std::size_t i = 0, chars = 0, end = 0;
  while (i < text.size() && chars < maxChars) {
    std::size_t next = i;
    nextCodePoint(text, next);
    if (next > maxBytes) break;
    i = end = next;
    ++chars;
  }
  return text.substr(0, end);
}

} // namespace detail

AttachmentExporter exportAttachmentFile = exportAttachmentWithDialog;

std::string attachmentExtension(const OptName& name) {
  const std::string base = detail::_peerBaseName(name);
  if (detail::_unusableBaseName(base)) return ".bin";
  const std::string extension = extensionOf(base);
  return listed(kAllowedExtensions, extension) ? extension : ".bin";
}

std::string safeAttachmentFileName(const OptName& name, const std::string& fallbackId) {
  const std::string extension = attachmentExtension(name);
  if (extension == ".bin") return "file_" + cleanIdentifier(fallbackId) + ".bin";
  const std::string base = detail::_peerBaseName(name);
  const std::string stem = base.substr(0, base.rfind('.'));
  // The byte limit can matter before the 64 characters do: with ".pdf", 251 bytes remain, room for
  // 62 characters of four bytes each.
  return detail::cutUtf8(stem, kMaxNameChars, kMaxFileNameBytes - extension.size()) + extension;
}

std::string attachmentExtensionLabel(const OptName& name) {
  const std::string extension = extensionOf(detail::_peerBaseName(name));
  // A dot and 1 to 16 letters or digits. Unlike attachmentExtension this needs no listed type, so
  // "setup.exe" is labelled ".exe".
  const bool shaped = extension.size() >= 2 && extension.size() <= 17 &&
                      std::all_of(extension.begin() + 1, extension.end(),
                                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  return shaped ? extension : kUnknownExtensionLabel;
}

bool canOpenAttachment(const OptName& name, AttachmentBytes content) {
  // Runs first because a script starting with "#!" is also valid plain text and would pass as
  // ".txt".
  if (executableContent(content)) return false;
  return contentMatches(attachmentExtension(name), content);
}

Task<void> openDesktopAttachment(std::string path, std::vector<std::uint8_t> content) {
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // Checked here on the name actually being opened, so callers need no check of their own before
  // it.
  if (!canOpenAttachment(base, content)) throw StateError(kMustExportSentence);
  ProcessRunner runner = runnerSlot() ? runnerSlot() : ProcessRunner(runWithGio);
  auto running = runner({"xdg-open", path});
  const int status = co_await std::move(running);
  if (status != 0) throw StateError(kOpenFailedSentence);
}

std::string voiceExtension(const OptName& name, AttachmentBytes content) {
  if (auto container = detail::_voiceContainerFromBytes(content)) return *container;
  const std::string base = detail::_peerBaseName(name);
  if (detail::_unusableBaseName(base)) return ".audio";
  const std::string extension = extensionOf(base);
  return listed(kVoiceExtensions, extension) ? extension : ".audio";
}

std::string safeVoiceFileName(const OptName& name, const std::string& messageId, AttachmentBytes content) {
  std::string id = cleanIdentifier(messageId);
  if (id.empty()) id = "note";
  return "voice_" + id + voiceExtension(name, content);
}

void setAttachmentProcessRunner(ProcessRunner runner) { runnerSlot() = std::move(runner); }

void setAttachmentSaveChooser(AttachmentSaveChooser chooser) { chooserSlot() = std::move(chooser); }

Task<bool> exportAttachmentWithDialog(std::vector<std::uint8_t> content, std::string suggestedName) {
  AttachmentSaveChooser chooser = chooserSlot();
  if (!chooser) throw StateError("No save dialog is available");
  auto choosing = chooser(AttachmentSaveRequest{
      .title = "Save attachment as binary file", .suggestedName = suggestedName, .extensions = {"bin"}});
  const std::optional<std::string> path = co_await std::move(choosing);
  if (!path) co_return false;
  // extensionOf lower-cases, so a path ending in ".BIN" is accepted too.
  if (extensionOf(*path) != ".bin") throw StateError(kUseBinSentence);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(content));
  const std::string target = *path;
  auto writing = runOnWorker([bytes, target]() { writeChosenFileFlushed(target, *bytes); });
  co_await std::move(writing);
  co_return true;
}

// Returns the path only if it names a direct child of the folder. With "/tmp/q", "a.pdf" passes;
// "../a", "b/a.pdf", "/etc/a" and "." are refused. The paths are resolved as text, without
// following links on disk.
std::string joinInsideFolder(const std::string& folder, const std::string& fileName, const std::string& refusal) {
  gchar* root = g_canonicalize_filename(folder.c_str(), "/");
  gchar* joined = g_canonicalize_filename(fileName.c_str(), root);
  const std::string rootText(root), path(joined);
  g_free(root);
  g_free(joined);
  const std::string prefix = rootText == "/" ? rootText : rootText + "/";
  if (path.size() <= prefix.size() || !path.starts_with(prefix) ||
      path.find('/', prefix.size()) != std::string::npos) {
    throw StateError(refusal);
  }
  return path;
}

void writeNewFileFlushed(const std::string& path, AttachmentBytes content) {
  // O_EXCL fails if the name is already taken, even by a symbolic link; mode 0600 leaves the file
  // to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("Could not create " + path);
  writeAllAndSync(fd, content, path);
}

void writeChosenFileFlushed(const std::string& path, AttachmentBytes content) {
  // Unlike writeNewFileFlushed this replaces the content of an existing file, since the path was
  // chosen; the mode applies only to a file newly created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno("Could not create " + path);
  writeAllAndSync(fd, content, path);
}

Task<void> openThroughHandoffFolder(std::string fileName, std::vector<std::uint8_t> content, Clock& clock) {
  auto making = openHandoffTempDir(tempRoot(), kMediaTempPrefix);
  const std::string folder = co_await std::move(making);
  // The removal is scheduled whether or not opening worked, so an error is held back until then
  // and rethrown. The folder outlives the call because the viewer may still be reading after
  // xdg-open returns.
  std::exception_ptr failure;
  try {
    const std::string path = joinInsideFolder(folder, fileName, "Refusing to write attachment outside media dir");
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(content));
    auto writing = runOnWorker([path, bytes]() { writeNewFileFlushed(path, *bytes); });
    co_await std::move(writing);
    auto opening = openDesktopAttachment(path, *bytes);
    co_await std::move(opening);
  } catch (...) {
    failure = std::current_exception();
  }
  clock.schedule(kHandoffFolderLifeMs, [folder]() { deleteTreeQuietly(folder); });
  if (failure) std::rethrow_exception(failure);
}

void deleteTreeQuietly(const std::string& path) {
  // lstat looks at a link itself, so a link to a directory is unlinked rather than followed.
  // Errors are ignored, and a directory is removed only after its entries.
  GStatBuf st;
  if (g_lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
      while (const gchar* entry = g_dir_read_name(dir)) deleteTreeQuietly(path + "/" + entry);
      g_dir_close(dir);
    }
    g_rmdir(path.c_str());
  } else {
    g_unlink(path.c_str());
  }
}

} // namespace quarn
