#pragma once
// The link's WebSocket lives on a thread of its own: reading a reply of
// megabytes, putting its frames back together and parsing it cost the main
// loop nothing, and the main loop sees each message once, whole and parsed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>

#include "lib/services/link_checks.hpp"
#include "lib/utils/json.hpp"

namespace quarn::link {

// Above this many bytes a message counts as large: its value is let go of
// off the main loop too.
inline constexpr std::size_t kLargeFrameBytes = 65536;

// One incoming message: the map it holds, or why it was dropped (a text that
// never quotes the message: bodies carry passphrases, keys and attachments).
struct DecodedFrame {
  std::optional<Json> value;
  std::string problem;
  bool large = false;
};

// Parses one text message within the link's limits of depth and size.
DecodedFrame decodeFrame(std::string_view text);

// What a socket tells its owner, in the order it happened.
struct SocketNews {
  enum class Kind { opened, failed, frame, lost };
  Kind kind = Kind::lost;
  // opened: both ends of the TCP connection, when known.
  std::optional<Endpoint> localEnd;
  std::optional<Endpoint> remoteEnd;
  // failed: the handshake's error.
  GQuark errorDomain = 0;
  int errorCode = 0;
  std::string errorMessage;
  // frame
  DecodedFrame frame;
};

class SocketThread {
public:
  using Sink = std::function<void(SocketNews)>;

  // Starts the thread. News reaches its sink on the main context of the
  // thread that makes this object.
  SocketThread();
  // Drops every socket and ends the thread.
  ~SocketThread();
  SocketThread(const SocketThread&) = delete;
  SocketThread& operator=(const SocketThread&) = delete;

  // Opens a WebSocket to url; 0 when the address is not one. Nothing reaches
  // the sink after close().
  std::uint64_t open(const std::string& url, std::uint64_t maxIncomingBytes, Sink sink);
  // Text sent before the handshake has ended waits for it, in order; text
  // for a socket that is gone is dropped.
  void send(std::uint64_t socket, std::string text);
  // Closes our side (errors ignored) and forgets the socket.
  void close(std::uint64_t socket);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace quarn::link
