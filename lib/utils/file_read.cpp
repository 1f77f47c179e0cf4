#include "lib/utils/file_read.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

std::optional<std::string> readFileCapped(const std::string& path, std::uint64_t cap, bool* overCap,
                                          std::string* error, std::uint64_t* size) {
  if (overCap) *overCap = false;
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  std::string out;
  const auto declared = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (size) *size = declared;
  if (declared > cap) {
    // Its size already refuses it: reading the cap's worth first only made
    // the refusal of a huge file slow.
    ::close(fd);
    if (overCap) *overCap = true;
    return out;
  }
  const std::uint64_t limit = cap + 1;
  // The size may still change while it is read; the loop's count decides.
  out.reserve(static_cast<std::size_t>(declared));
  char buf[65536];
  while (out.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, static_cast<size_t>(want));
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.size() > cap) {
    if (overCap) *overCap = true;
  }
  return out;
}

} // namespace quarn
