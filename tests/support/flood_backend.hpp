#pragma once
// A back end that floods the link: it answers the WebSocket handshake and
// "authenticate", then sends one text frame again and again with blocking
// writes, so it waits whenever the client stops reading and is otherwise
// always ahead of it. The actions of the frames the client sends meanwhile
// are recorded. Plain sockets, so that nothing of it shares a main loop
// with the client it floods.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <glib.h>

namespace quarn::test {

class FloodBackend {
public:
  // `frame` is the text sent again and again once the client has
  // authenticated. Listens on a free loopback port.
  explicit FloodBackend(std::string frame) : frame_(std::move(frame)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listener_, 1) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~FloodBackend() {
    stop();
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  FloodBackend(const FloodBackend&) = delete;
  FloodBackend& operator=(const FloodBackend&) = delete;

  int port() const { return port_; }

  // Serves one client on another thread.
  void start() {
    server_ = std::thread([this] { serve(); });
  }

  // Serves one client on this thread until it goes (for a child process).
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    client_ = fd;
    if (handshake(fd)) {
      std::thread reader([this, fd] { readFrames(fd); });
      while (!stopping_ && sendText(fd, frame_)) {
      }
      ::shutdown(fd, SHUT_RDWR);
      reader.join();
    }
    ::close(fd);
  }

  // Ends the flood and the connection.
  void stop() {
    stopping_ = true;
    const int fd = client_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    ::shutdown(listener_, SHUT_RDWR);
  }

  bool heard(const std::string& action) const {
    std::lock_guard lock(mutex_);
    return heard_.contains(action);
  }

private:
  static bool writeAll(int fd, const char* data, std::size_t n) {
    while (n) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  static bool readExactly(int fd, unsigned char* out, std::size_t n) {
    while (n) {
      const ssize_t r = ::recv(fd, out, n, 0);
      if (r <= 0) return false;
      out += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  static bool sendText(int fd, const std::string& text) {
    std::string head(1, static_cast<char>(0x81)); // one final text frame
    const std::size_t n = text.size();
    if (n < 126) {
      head.push_back(static_cast<char>(n));
    } else if (n < 65536) {
      head.push_back(126);
      head.push_back(static_cast<char>(n >> 8));
      head.push_back(static_cast<char>(n & 0xff));
    } else {
      head.push_back(127);
      for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    return writeAll(fd, head.data(), head.size()) && writeAll(fd, text.data(), n);
  }

  // One frame from the client, unmasked.
  static bool readFrame(int fd, std::string& payload) {
    unsigned char head[2];
    if (!readExactly(fd, head, 2)) return false;
    std::uint64_t length = head[1] & 0x7f;
    if (length == 126 || length == 127) {
      unsigned char ext[8];
      const std::size_t n = length == 126 ? 2 : 8;
      if (!readExactly(fd, ext, n)) return false;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
    }
    if (length > (16u << 20)) return false;
    unsigned char mask[4] = {0, 0, 0, 0};
    if ((head[1] & 0x80) && !readExactly(fd, mask, 4)) return false;
    payload.assign(length, '\0');
    if (!readExactly(fd, reinterpret_cast<unsigned char*>(payload.data()), length)) return false;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return true;
  }

  static std::string field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
  }

  bool handshake(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) return false;
      request.append(buf, static_cast<std::size_t>(r));
    }
    const std::string name = "Sec-WebSocket-Key: ";
    const std::size_t at = request.find(name);
    if (at == std::string::npos) return false;
    const std::size_t from = at + name.size();
    const std::string joined = request.substr(from, request.find("\r\n", from) - from) +
                               "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    guint8 digest[20];
    gsize digestLength = sizeof digest;
    GChecksum* sha = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(sha, reinterpret_cast<const guchar*>(joined.data()), static_cast<gssize>(joined.size()));
    g_checksum_get_digest(sha, digest, &digestLength);
    g_checksum_free(sha);
    gchar* accept = g_base64_encode(digest, digestLength);
    const std::string reply = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                          "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                              accept + "\r\n\r\n";
    g_free(accept);
    std::string first;
    return writeAll(fd, reply.data(), reply.size()) && readFrame(fd, first) &&
           sendText(fd, "{\"event\":\"authenticated\",\"request_id\":\"" + field(first, "request_id") + "\"}");
  }

  void readFrames(int fd) {
    std::string payload;
    while (readFrame(fd, payload)) {
      const std::string action = field(payload, "action");
      std::lock_guard lock(mutex_);
      if (!action.empty()) heard_.insert(action);
    }
  }

  std::string frame_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> client_{-1};
  std::atomic<bool> stopping_{false};
  std::thread server_;
  mutable std::mutex mutex_;
  std::set<std::string> heard_;
};

} // namespace quarn::test
