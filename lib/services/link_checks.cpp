#include "lib/services/link_checks.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

namespace quarn::link {
namespace {

// The kernel prints each 32-bit word of an address as the host-order integer
// of its network-order bytes; formatting the raw words the same way matches
// on any byte order.
std::string wordHex(const unsigned char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", word);
  return buf;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Scans one table. found/foreign are set when a matching LISTEN row is seen.
void scan(std::string_view text, const std::vector<std::string>& addresses, const std::string& portHex, unsigned uid,
          bool& found, bool& foreign) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto f = fields(text.substr(pos, end - pos));
    pos = end + 1;
    if (f.size() < 8 || f[3] != "0A") continue; // 0A: TCP_LISTEN
    auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsNoCase(f[1].substr(colon + 1), portHex)) continue;
    auto address = f[1].substr(0, colon);
    bool matches = false;
    for (const auto& a : addresses) matches = matches || equalsNoCase(address, a);
    if (!matches) continue;
    unsigned long rowUid = 0;
    try {
      std::size_t used = 0;
      rowUid = std::stoul(std::string(f[7]), &used, 10);
      if (used != f[7].size()) throw std::invalid_argument("uid");
    } catch (...) {
      foreign = true; // an unreadable owner is not ours
      found = true;
      continue;
    }
    found = true;
    if (rowUid != uid) foreign = true;
  }
}

} // namespace

ListenerOwner listenerOwner(std::string_view tcp4Text, std::string_view tcp6Text, const std::string& host, int port,
                            unsigned uid) {
  in_addr v4{};
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &v4) != 1) return ListenerOwner::notFound;
  char portBuf[8];
  std::snprintf(portBuf, sizeof portBuf, "%04X", static_cast<unsigned>(port));
  const std::string portHex = portBuf;

  const auto* v4bytes = reinterpret_cast<const unsigned char*>(&v4.s_addr);
  const unsigned char zero[4] = {0, 0, 0, 0};
  const std::string zero4 = wordHex(zero);
  std::vector<std::string> addresses4 = {wordHex(v4bytes), zero4};

  // IPv6 sockets that accept IPv4: the wildcard and the mapped address.
  const unsigned char mappedPrefix[4] = {0, 0, 0xff, 0xff};
  std::vector<std::string> addresses6 = {zero4 + zero4 + zero4 + zero4,
                                         zero4 + zero4 + wordHex(mappedPrefix) + wordHex(v4bytes)};

  bool found = false, foreign = false;
  scan(tcp4Text, addresses4, portHex, uid, found, foreign);
  scan(tcp6Text, addresses6, portHex, uid, found, foreign);
  if (foreign) return ListenerOwner::otherUser;
  return found ? ListenerOwner::user : ListenerOwner::notFound;
}

std::optional<std::string> defaultTokenPath(bool bundledBackend) {
  if (bundledBackend) {
    auto dir = paths::appSupportDir();
    if (!dir) return std::nullopt;
    return *dir + "/ws_token";
  }
  auto home = paths::homeDir();
  if (!home) return std::nullopt;
  return *home + "/.brelm/ws_token";
}

std::optional<std::string> readTokenFile(const std::string& path) {
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO planted at the path is
  // refused rather than followed or waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    consoleLog(std::string("Failed to read token: ") + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    consoleLog("Failed to read token: not a regular file owned by this user");
    return std::nullopt;
  }
  // A token is a short line; anything large is not one.
  constexpr std::size_t kLimit = 4096;
  std::string content;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      consoleLog(std::string("Failed to read token: ") + std::strerror(err));
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kLimit) {
      ::close(fd);
      consoleLog("Failed to read token: the file is too large");
      return std::nullopt;
    }
  }
  ::close(fd);
  const char* ws = " \t\r\n\v\f";
  auto first = content.find_first_not_of(ws);
  if (first == std::string::npos) return std::nullopt;
  auto last = content.find_last_not_of(ws);
  return content.substr(first, last - first + 1);
}

} // namespace quarn::link
