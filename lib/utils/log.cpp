/*
 * Sends console lines to standard error or an installed sink, and appends text to a file that is
 * rolled over by size. consoleLog and setConsoleSink share the sink under one mutex; guarded
 * reports through consoleLog, while appendToLogFile uses neither.
 */
#include "lib/utils/log.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exception>
#include <mutex>
#include <string>

namespace quarn {
namespace {
std::mutex sinkMutex;
// Touch the returned function only with sinkMutex held.
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}
} // namespace

void consoleLog(std::string_view line) {
  std::lock_guard lock(sinkMutex);
  if (sink()) {
    // Runs with the mutex held, so a sink must not call consoleLog or setConsoleSink itself.
    sink()(line);
    return;
  }
  std::fprintf(stderr, "quarn: %.*s\n", static_cast<int>(line.size()), line.data());
}

void setConsoleSink(std::function<void(std::string_view)> s) {
  std::lock_guard lock(sinkMutex);
  sink() = std::move(s);
}

std::string describeError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

void guarded(std::string_view what, const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    // Building the message or running the sink can throw too, and an exception leaving a noexcept
    // function ends the process.
    try {
      consoleLog(std::string("uncaught error in ") + std::string(what) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      consoleLog(std::string("uncaught error in ") + std::string(what));
    } catch (...) {
    }
  }
}

void appendToLogFile(const std::string& path, std::string_view text, std::uint64_t rolloverBytes) {
  struct stat st {};
  // The limit is tested before the append, so one write can take the file past it; the next call
  // then rolls it over.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > rolloverBytes) {
    const std::string old = path + ".1";
    ::unlink(old.c_str());
    ::rename(path.c_str(), old.c_str());
  }
  // The mode applies only on creation. O_NONBLOCK keeps a FIFO without a reader from blocking the
  // open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  // Whatever was planted at the path, only a regular file is written to.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  // write may take only part of the text, so the loop resumes after the bytes it accepted.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

} // namespace quarn
