#pragma once
// The link's WebSocket lives on a thread of its own: reading a reply of
// megabytes, putting its frames back together and parsing it cost the main
// loop nothing, and the main loop sees each message once, whole and parsed.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glib.h>

#include "lib/services/link_checks.hpp"
#include "lib/utils/json.hpp"

namespace quarn::link {

// Above this many bytes a message counts as large: its value is let go of
// off the main loop too.
inline constexpr std::size_t kLargeFrameBytes = 65536;

// The long list of a large reply, kept as the text it came in: whoever
// reads it parses one element at a time. Parsed whole, a list of 50,000
// contacts (23 MB of text) stood in memory as about 80 MB of values, while
// the answer before it was still being read and let go of.
class JsonRows {
public:
  using Span = std::pair<std::size_t, std::size_t>; // [begin, end) in the text
  // `text` stays valid while `keep` is held.
  JsonRows(std::string member, std::size_t place, std::shared_ptr<const void> keep, std::string_view text,
           std::vector<Span> spans)
      : member_(std::move(member)), place_(place), keep_(std::move(keep)), text_(text), spans_(std::move(spans)) {}

  std::size_t size() const { return spans_.size(); }
  // Element i, parsed (the frame was checked whole when it arrived).
  Json at(std::size_t i) const;
  // The reply as one value again: the list back in its place among the
  // other keys of `head`.
  Json restore(Json head) const;

private:
  std::string member_;
  std::size_t place_;
  std::shared_ptr<const void> keep_;
  std::string_view text_;
  std::vector<Span> spans_;
};

// Each element of a list, parsed or left as text, in order.
template <typename Fn>
void forEachRow(const Json& list, Fn&& fn) {
  for (const Json& row : list) fn(row);
}
template <typename Fn>
void forEachRow(const JsonRows& rows, Fn&& fn) {
  for (std::size_t i = 0; i < rows.size(); ++i) fn(rows.at(i));
}

// One incoming message: the map it holds, or why it was dropped (a text that
// never quotes the message: bodies carry passphrases, keys and attachments).
struct DecodedFrame {
  std::optional<Json> value;
  std::string problem;
  bool large = false;
  // A large reply whose request asked for its list as rows: the list, and
  // `value` holds the rest of the reply.
  std::shared_ptr<const JsonRows> rows;
  // A dropped frame that names the request it answers: that request, which
  // would otherwise wait for its time-out and be asked again.
  std::string refusedRequest;
  // About how many bytes the message holds until it is taken: a parsed
  // value costs several times the text it came from.
  std::size_t cost = 0;
};

// What a parsed value is reckoned to cost in memory (an empty text is about
// sixty bytes once parsed, from three in the frame).
inline constexpr std::size_t kBytesPerParsedValue = 64;

// The key of the list a request wants as rows, by the request's id; null
// for none.
using RowsWanted = std::function<const std::string*(const std::string& requestId)>;

// Parses one text message within the link's limits of depth and size: a
// reply read as rows may be longer than `maxWholeBytes` and hold more
// values than a message parsed whole. Rows keep `keep` to hold the text, or
// a copy of their part when it is null.
DecodedFrame decodeFrame(std::string_view text, const RowsWanted& rowsWanted = {},
                         std::shared_ptr<const void> keep = nullptr, std::size_t maxWholeBytes = SIZE_MAX);

// What a socket tells its owner, in the order it happened.
struct SocketNews {
  enum class Kind { opened, failed, frame, lost, progress };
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
  // lost: the far end sent a message over the socket's limit, which closes
  // it; the requests whose replies may have been that message (the ones
  // read as rows, the only ones allowed more than the ordinary limit).
  bool tooLarge = false;
  std::vector<std::string> refusedRequests;
  // progress: whether the message on its way grew since the request was
  // sent or last asked about (askProgress).
  std::string request;
  bool moved = false;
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
  // the sink after close(). A message may be `maxIncomingBytes` long, or
  // `maxRowsBytes` while a reply read as rows is awaited (any other message
  // over the first limit is then dropped when it arrives).
  std::uint64_t open(const std::string& url, std::uint64_t maxIncomingBytes, std::uint64_t maxRowsBytes, Sink sink);
  // Text sent before the handshake has ended waits for it, in order; text
  // for a socket that is gone is dropped. With `rowsId` set, a large reply
  // to that request id comes with its list `rowsMember` as rows.
  void send(std::uint64_t socket, std::string text, std::string rowsId = {}, std::string rowsMember = {});
  // Its reply is no longer read as rows: the ordinary limit holds again
  // once no such reply is wanted. Until then a reply may come more than
  // once, or late, and is still read as rows.
  void forgetRows(std::uint64_t socket, std::string rowsId);
  // Asks whether bytes of a message still on its way have come since the
  // request (one read as rows) was sent or last asked about; the answer
  // reaches the sink as `progress` news, after any message read before it.
  void askProgress(std::uint64_t socket, std::string rowsId);
  // Closes our side (errors ignored) and forgets the socket.
  void close(std::uint64_t socket);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace quarn::link
