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

// An end as the kernel lists it in one table ("ADDRESS:PORT"); nothing when
// the address cannot appear in that table.
struct TableForms {
  std::optional<std::string> tcp4;
  std::optional<std::string> tcp6;
};

std::optional<TableForms> tableForms(const Endpoint& end) {
  if (end.port <= 0 || end.port > 65535) return std::nullopt;
  char portBuf[8];
  std::snprintf(portBuf, sizeof portBuf, "%04X", static_cast<unsigned>(end.port));
  unsigned char v6[16] = {};
  in_addr v4{};
  bool isV4 = false;
  if (inet_pton(AF_INET, end.address.c_str(), &v4) == 1) {
    isV4 = true;
    v6[10] = 0xff;
    v6[11] = 0xff;
    std::memcpy(v6 + 12, &v4.s_addr, 4);
  } else if (inet_pton(AF_INET6, end.address.c_str(), v6) == 1) {
    // A mapped IPv4 address may also be listed in the IPv4 table.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, kMapped, 12) == 0) {
      isV4 = true;
      std::memcpy(&v4.s_addr, v6 + 12, 4);
    }
  } else {
    return std::nullopt;
  }
  TableForms forms;
  if (isV4) forms.tcp4 = wordHex(reinterpret_cast<const unsigned char*>(&v4.s_addr)) + ":" + portBuf;
  forms.tcp6 = wordHex(v6) + wordHex(v6 + 4) + wordHex(v6 + 8) + wordHex(v6 + 12) + ":" + portBuf;
  return forms;
}

// Scans one table for established rows from `local` to `remote`; found and
// foreign are set by what matches.
void scan(std::string_view text, const std::string& local, const std::string& remote, unsigned uid, bool& found,
          bool& foreign) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto f = fields(text.substr(pos, end - pos));
    pos = end + 1;
    if (f.size() < 8 || f[3] != "01") continue; // 01: TCP_ESTABLISHED
    if (!equalsNoCase(f[1], local) || !equalsNoCase(f[2], remote)) continue;
    found = true;
    try {
      std::size_t used = 0;
      const unsigned long rowUid = std::stoul(std::string(f[7]), &used, 10);
      if (used != f[7].size() || rowUid != uid) foreign = true;
    } catch (...) {
      foreign = true; // an unreadable owner is not ours
    }
  }
}

} // namespace

PeerOwner peerOwner(std::string_view tcp4Text, std::string_view tcp6Text, const Endpoint& server,
                    const Endpoint& client, unsigned uid) {
  const auto serverForms = tableForms(server);
  const auto clientForms = tableForms(client);
  if (!serverForms || !clientForms) return PeerOwner::notFound;
  bool found = false, foreign = false;
  if (serverForms->tcp4 && clientForms->tcp4) scan(tcp4Text, *serverForms->tcp4, *clientForms->tcp4, uid, found, foreign);
  scan(tcp6Text, *serverForms->tcp6, *clientForms->tcp6, uid, found, foreign);
  if (foreign) return PeerOwner::otherUser;
  return found ? PeerOwner::user : PeerOwner::notFound;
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
