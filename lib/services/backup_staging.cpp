/*
 * Turns an incoming byte stream into a private file under the home folder, or into one buffer in
 * memory, with a size limit on both paths. Chunks are pulled from a source, counted by a wrapper
 * that rejects empty and oversized input, and then written or appended. Staging prepares its
 * folder first, then creates and removes its file relative to that folder's descriptor, so
 * swapping the path later does not redirect it. A failure cancels the source, and staging also
 * deletes its partial file before the error reaches the caller.
 */
#include "lib/services/backup_staging.hpp"

#include "lib/services/backend_gio.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixoutputstream.h>
#include <glib.h>

namespace quarn {

namespace {

// Holds its own reference to the stream but closes it on destruction, so other holders cannot go
// on reading from it afterwards.
class InputStreamSource final : public ByteChunkSource {
public:
  InputStreamSource(GInputStream* stream, std::size_t chunkSize)
      : stream_(G_INPUT_STREAM(g_object_ref(stream))), cancellable_(g_cancellable_new()), chunkSize_(chunkSize) {}
  ~InputStreamSource() override {
    g_input_stream_close(stream_, nullptr, nullptr);
    g_object_unref(stream_);
    g_object_unref(cancellable_);
  }
  InputStreamSource(const InputStreamSource&) = delete;
  InputStreamSource& operator=(const InputStreamSource&) = delete;

  Task<std::optional<ByteChunk>> next() override {
    if (cancelled_) co_return std::nullopt;
    GInputStream* in = stream_;
    GCancellable* cancel = cancellable_;
    // Read straight into the chunk: the frame keeps it where it is until
    // the read is finished.
    ByteChunk chunk(chunkSize_);
    std::uint8_t* buffer = chunk.data();
    const std::size_t size = chunk.size();
    auto reading = gioAsync(
        [in, buffer, size, cancel](GAsyncReadyCallback cb, gpointer data) {
          g_input_stream_read_async(in, buffer, size, G_PRIORITY_DEFAULT, cancel, cb, data);
        },
        [in](GAsyncResult* r) {
          GError* error = nullptr;
          const gssize n = g_input_stream_read_finish(in, r, &error);
          throwIfError(error);
          return n;
        });
    const gssize n = co_await std::move(reading);
    // Zero is the end of the stream. A short read is normal: 300 bytes into a 4096-byte chunk
    // shrinks the chunk to 300.
    if (n <= 0) co_return std::nullopt;
    chunk.resize(static_cast<std::size_t>(n));
    co_return chunk;
  }

  void cancel() override {
    // The flag makes later next() calls report the end; the cancellable interrupts a read that is
    // already waiting.
    cancelled_ = true;
    g_cancellable_cancel(cancellable_);
  }

private:
  GInputStream* stream_;
  GCancellable* cancellable_;
  std::size_t chunkSize_;
  bool cancelled_ = false;
};

// Passes chunks through until the end, an error, the limit or cancel(); each of these finishes it
// for good, and next() then yields nothing.
class BoundedSource final : public ByteChunkSource {
public:
  BoundedSource(std::shared_ptr<ByteChunkSource> inner, std::uint64_t limit) : inner_(std::move(inner)), limit_(limit) {}

  Task<std::optional<ByteChunk>> next() override {
    if (finished_) co_return std::nullopt;
    std::optional<ByteChunk> chunk;
    std::exception_ptr failure;
    try {
      chunk = co_await inner_->next();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      finish();
      std::rethrow_exception(failure);
    }
    if (!chunk) {
      finish();
      // Counts bytes, not chunks, so a source that yielded only zero-length chunks is empty too.
      if (total_ == 0) throw BackupFormatError("Backup is empty");
      co_return std::nullopt;
    }
    total_ += chunk->size();
    // The limit itself is allowed: with a limit of 10, chunks of 6 and 4 pass, and one more byte
    // makes 11 and throws. The chunk that crosses the limit is never handed on.
    if (total_ > limit_) {
      finish();
      throw BackupTooLargeException(limit_);
    }
    co_return chunk;
  }

  void cancel() override { finish(); }

private:
  void finish() {
    if (finished_) return;
    // Set before the inner call, so the inner source is cancelled at most once from here, even
    // after a normal end.
    finished_ = true;
    inner_->cancel();
  }

  std::shared_ptr<ByteChunkSource> inner_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  bool finished_ = false;
};

// 16 random bytes become 32 hex digits, high half first: 0xA7 gives "a7". getrandom may be
// interrupted or return fewer bytes than asked, hence the loop.
std::string randomStagingName() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No secure random source: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string name = "import-";
  for (unsigned char b : raw) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 0xF]);
  }
  return name + ".quarnbk";
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it; a missing path counts as no link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens the staging folder, creating it when missing, and makes sure it is
// a real folder of this user that only this user can enter.
int openStagingFolder(const std::string& home, const std::string& folder) {
  if (isSymlink(folder)) throw BackupStagingError("Backup staging cannot be a symbolic link", folder);
  if (g_mkdir_with_parents(home.c_str(), 0700) != 0) {
    throw BackupStagingError(std::string("Could not create backup staging: ") + std::strerror(errno), home);
  }
  // An existing entry is accepted here, whatever it is; the open and the checks on the descriptor
  // decide whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw BackupStagingError(std::string("Could not create backup staging: ") + std::strerror(errno), folder);
  }
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    const int err = errno;
    // With O_DIRECTORY, Linux can report a link as ENOTDIR instead of ELOOP, so the path is looked
    // at again. That call may overwrite errno, hence the copy.
    if (err == ELOOP || isSymlink(folder)) throw BackupStagingError("Backup staging cannot be a symbolic link", folder);
    throw BackupStagingError(std::string("Could not open backup staging: ") + std::strerror(err), folder);
  }
  struct stat st {};
  // Checked on the descriptor, so the folder examined is the one used later. The mode is changed
  // only once the owner matches, which also tightens a folder left with wider rights.
  if (::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(dirFd, 0700) != 0) {
    ::close(dirFd);
    throw BackupStagingError("Could not secure backup staging", folder);
  }
  return dirFd;
}

// Takes the chunk by value so that its bytes live in this coroutine's frame until the write ends.
Task<void> writeChunk(GOutputStream* out, ByteChunk chunk) {
  auto writing = backend_gio::writeAll(out, reinterpret_cast<const char*>(chunk.data()), chunk.size(), nullptr);
  co_await std::move(writing);
}

} // namespace

std::shared_ptr<ByteChunkSource> inputStreamChunkSource(GInputStream* stream, std::size_t chunkSize) {
  return std::make_shared<InputStreamSource>(stream, chunkSize);
}

std::shared_ptr<ByteChunkSource> boundedChunkSource(std::shared_ptr<ByteChunkSource> source, std::uint64_t limit) {
  return std::make_shared<BoundedSource>(std::move(source), limit);
}

// On success the file stays on disk and belongs to the caller, who gets its path.
Task<std::string> stageBackupStream(std::shared_ptr<ByteChunkSource> source, std::string home) {
  const std::string folder = home + "/import-incoming";
  int dirFd = -1;
  try {
    dirFd = openStagingFolder(home, folder);
  } catch (...) {
    // The bounded wrapper does not exist yet, so the source is cancelled directly.
    source->cancel();
    throw;
  }

  std::string name;
  int fd = -1;
  GOutputStream* out = nullptr;
  std::exception_ptr failure;
  auto bounded = boundedChunkSource(source, kBackupStagingLimit);
  try {
    name = randomStagingName();
    // Created here and nowhere else: no existing file or link is ever
    // opened, and the mode is fixed before the first byte.
    fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      name.clear(); // nothing of ours to delete
      throw BackupStagingError(std::string("Could not create the staged backup: ") + std::strerror(err), folder);
    }
    if (::fchmod(fd, 0600) != 0) throw BackupStagingError("Could not secure backup staging", folder + "/" + name);
    // FALSE leaves the descriptor's ownership here, so that the result of close() can be checked
    // below.
    out = g_unix_output_stream_new(fd, FALSE);
    // The next chunk is read while the one before it is written.
    std::optional<Completer<void>> writing;
    while (true) {
      auto reading = bounded->next();
      std::optional<ByteChunk> chunk;
      std::exception_ptr readFailure;
      try {
        chunk = co_await std::move(reading);
      } catch (...) {
        readFailure = std::current_exception();
      }
      // Waiting here, before the read's result is acted on, keeps one write at a time and the
      // chunks in order. It also means no write still uses the stream when the loop ends or
      // throws. If both failed, the write's error is the one reported.
      if (writing) {
        Completer<void> previous = std::move(*writing);
        writing.reset();
        co_await previous;
      }
      if (readFailure) std::rethrow_exception(readFailure);
      if (!chunk) break;
      writing = startShared(writeChunk(out, std::move(*chunk)));
    }
    g_object_unref(out);
    out = nullptr;
    const int closing = fd;
    // Cleared before closing, so the cleanup below does not close the same number twice when
    // close() fails.
    fd = -1;
    if (::close(closing) != 0) {
      throw BackupStagingError(std::string("Could not write the staged backup: ") + std::strerror(errno),
                               folder + "/" + name);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (out) g_object_unref(out);
  if (failure) {
    bounded->cancel();
    if (fd >= 0) ::close(fd);
    // The name is empty when no file was created, so only this call's own file is deleted.
    if (!name.empty()) ::unlinkat(dirFd, name.c_str(), 0);
    ::close(dirFd);
    std::rethrow_exception(failure);
  }
  ::close(dirFd);
  co_return folder + "/" + name;
}

// Throws on empty input as well, through the bounded source. The buffer never grows past the
// limit, because an oversized chunk throws before it is appended.
Task<ByteChunk> readBoundedBackup(std::shared_ptr<ByteChunkSource> source, std::uint64_t limit) {
  auto bounded = boundedChunkSource(std::move(source), limit);
  ByteChunk all;
  while (auto chunk = co_await bounded->next()) all.insert(all.end(), chunk->begin(), chunk->end());
  co_return all;
}

} // namespace quarn
