#pragma once
// Backup staging: an identity backup picked for import reaches the back end
// whole and bounded, either as a private file in the back end's home
// ("import-incoming/import-<32 hex digits>.quarnbk", folder 0700, file 0600)
// or in memory. Neither path ever holds more than its byte limit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "lib/utils/async.hpp"

namespace quarn {

using ByteChunk = std::vector<std::uint8_t>;

// A pull stream of byte chunks.
class ByteChunkSource {
public:
  virtual ~ByteChunkSource() = default;
  // The next chunk, or nothing at the end.
  virtual Task<std::optional<ByteChunk>> next() = 0;
  // No further chunks are wanted; the source may release what it holds.
  virtual void cancel() {}
};

// Chunks read from a GIO input stream (a picked file); the source takes its
// own reference to the stream. Each chunk costs a read and a write handed to
// GIO's workers and back: a megabyte at a time, a large backup takes a
// sixteenth of the round trips it took at 64 KiB.
std::shared_ptr<ByteChunkSource> inputStreamChunkSource(GInputStream* stream, std::size_t chunkSize = 1024 * 1024);

// A backup that is not what an import can use ("Backup is empty").
class BackupFormatError : public std::runtime_error {
public:
  explicit BackupFormatError(const std::string& message) : std::runtime_error(message) {}
};

// More bytes than the limit arrived.
class BackupTooLargeException : public BackupFormatError {
public:
  explicit BackupTooLargeException(std::uint64_t limit) : BackupFormatError("Backup is too large"), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

private:
  std::uint64_t limit_;
};

// A file-system failure of the staging folder or file.
class BackupStagingError : public std::runtime_error {
public:
  BackupStagingError(const std::string& message, std::string path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

inline constexpr std::uint64_t kBackupStagingLimit = 134'217'728; // 128 MiB
inline constexpr std::uint64_t kBackupMemoryLimit = 8'388'608;    // 8 MiB

// Passes the chunks on while enforcing the limit (BackupTooLargeException as
// soon as the total passes it; the crossing chunk is not passed on) and that
// something arrives ("Backup is empty"). The source is cancelled when the
// bounded stream ends, fails or is cancelled.
std::shared_ptr<ByteChunkSource> boundedChunkSource(std::shared_ptr<ByteChunkSource> source, std::uint64_t limit);

// Streams the backup into a new private file under home/import-incoming and
// yields its path. Nothing is left behind on failure.
Task<std::string> stageBackupStream(std::shared_ptr<ByteChunkSource> source, std::string home);

// Collects the whole backup in memory, bounded by limit.
Task<ByteChunk> readBoundedBackup(std::shared_ptr<ByteChunkSource> source, std::uint64_t limit);

} // namespace quarn
