#pragma once
// The one link to the mesh back end: a WebSocket to its loopback port,
// authenticated with the token the back end writes into a file. Requests are
// matched to replies by "request_id"; every other frame is a pushed event.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

namespace link {
class JsonRows;
}

// A reply to sendRequestRows.
struct RowsReply {
  // The reply; without its list when `rows` holds it.
  Json head;
  // The list of a large reply, its elements parsed as they are read.
  std::shared_ptr<const link::JsonRows> rows;
};

enum class WsConnectionState { disconnected, connecting, authenticating, connected, error };

// "WsConnectionState." and the value's name (the form used in logs).
std::string toString(WsConnectionState state);

// The failures callers see by their text: "Not connected", "Connection lost",
// "Connection changed while preparing the request", and the failures of a
// connection attempt.
class LinkError : public std::runtime_error {
public:
  explicit LinkError(const std::string& message) : std::runtime_error(message) {}
};

// A reply the link refused: larger than it accepts, nested too deep or
// holding more values. Asking again brings the same answer, so callers do
// not ask again at once.
class ReplyRefusedError : public LinkError {
public:
  explicit ReplyRefusedError(std::string reason)
      : LinkError("The reply was refused: " + reason), reason_(std::move(reason)) {}
  // Why, as the link's log line says it ("frame dropped: nested too deep").
  const std::string& reason() const { return reason_; }
  bool tooLarge() const { return reason_.find("larger than the link accepts") != std::string::npos; }

private:
  std::string reason_;
};

// A list request (sendRequestRows) whose reply stalled for its time-out:
// nothing of it came for that long. Its reply is still taken for a while
// after: `late` completes with it, or with null once the wait is over or
// the link has gone.
class ListTimeoutError : public TimeoutError {
public:
  ListTimeoutError(std::int64_t ms, Completer<std::shared_ptr<RowsReply>> late)
      : TimeoutError(ms), late_(std::move(late)) {}
  Completer<std::shared_ptr<RowsReply>> late() const { return late_; }

private:
  Completer<std::shared_ptr<RowsReply>> late_;
};

struct WebSocketServiceConfig {
  std::string host = "127.0.0.1";
  int port = 4848;
  // Whether the client runs its own back end (the supervisor's answer); it
  // decides where the token file lies. Unset means no.
  std::function<bool()> hasBundledBackend;
  // Where the token file lies. Unset: link::defaultTokenPath.
  std::function<std::optional<std::string>()> tokenPath;
  std::int64_t reconnectDelayMs = 3000;
  std::int64_t tokenReadTimeoutMs = 5000;
  std::int64_t socketReadyTimeoutMs = 5000;
  Clock* clock = nullptr; // unset: Clock::system()
  // Before the token is sent, the far end of the connection must belong to
  // this user. The reader returns the text of /proc/net/tcp or
  // /proc/net/tcp6 (given the path); unset reads the real files.
  std::function<std::string(const std::string& path)> readProcNet;
  // The largest frame the protocol needs is a page download of 16 MiB in
  // Base64 (about 22 MB); libsoup's default of 128 KiB is far too small.
  std::uint64_t maxIncomingBytes = 24ull * 1024 * 1024;
  // The contact and conversation lists of a large mesh (read as rows, see
  // sendRequestRows) may be longer: 80,000 contacts are about 29 MB.
  std::uint64_t maxRowsIncomingBytes = 256ull * 1024 * 1024;
  // Takes the last share of a large event's value once its listeners have
  // run (a frame parsed off the main loop is released off it too). Unset:
  // a worker destroys it.
  std::function<void(std::shared_ptr<const Json>)> releaseLargeEvent;
};

class WebSocketService {
public:
  explicit WebSocketService(WebSocketServiceConfig config = {});
  ~WebSocketService();
  WebSocketService(const WebSocketService&) = delete;
  WebSocketService& operator=(const WebSocketService&) = delete;

  // Opens and authenticates the link; ends when the attempt has ended. Never
  // throws. Does nothing after dispose() or while connecting or connected.
  Task<void> connect();

  // Sends one request and yields the whole reply map, whatever its "event".
  // payload must be a JSON object (or null for none).
  Task<Json> sendRequest(std::string action, Json payload = nullptr);
  // The same, for a reply whose list under `member` may be long: a large
  // reply keeps that list as text until it is read (link::JsonRows).
  Task<RowsReply> sendRequestRows(std::string action, Json payload, std::string member);

  // Reply time-out of a request name, in milliseconds. A list request
  // times out when its reply stalls that long, not while bytes of it come.
  static std::int64_t timeoutFor(std::string_view action);
  // How long after a list request ended its reply is still read as rows: a
  // late reply is then the answer and one sent again is let go of, where
  // either used to close the link as too large.
  static constexpr std::int64_t kListReplyAfterMs = 120'000;
  // The thirteen names that are allowed minutes or hours to answer.
  static bool isLongRunning(std::string_view action);

  // Probes the link after the application came back to the foreground;
  // concurrent callers share one probe. Never throws.
  Task<void> checkConnectionOnResume();
  // Tears the link down and connects again, unless long-running requests
  // are open. Never throws.
  Task<void> reconnectNow();

  bool hasLongRunningRequests() const;
  WsConnectionState state() const;
  // True once an "authenticate" reply said "authenticated"; never reset.
  bool hasAuthenticated() const;
  Broadcast<WsConnectionState>& stateStream();
  Broadcast<Json>& eventStream();

  // Ends the service for good: open requests fail with "Connection lost",
  // both streams close, nothing reconnects.
  void dispose();
  bool isDisposed() const;

  // Appends a line to the UI journal "ui_debug.log". Never throws.
  static void uiLog(std::string_view text);

  // Requests registered and waiting for their reply.
  std::size_t pendingRequestCount() const;
  // The back end's loopback port and host this link connects to.
  int port() const;
  const std::string& host() const;

  struct Impl;

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace quarn
