// The link's frames: what it drops unread, how large they may be, that the
// large ones, parsed or encoded aside, keep their order, that receiving
// them costs the main loop nothing, and that the memory they held is handed
// back.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lib/services/link_socket.hpp"
#include "lib/services/memory_release.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

using S = WsConnectionState;

class WebSocketFramesTest : public LinkFixture {};

TEST_F(WebSocketFramesTest, MalformedFramesAreDroppedAndEventsKeepFlowing) {
  connectLink();
  ConsoleCapture console;
  server->sendRawText("not json at all");
  server->sendRawText("[1, 2, 3]");
  server->sendRawText(R"({"event":"numbered","request_id":7})");
  server->sendRawText(R"({"event":"nulled","request_id":null})");
  server->sendRawBinary("\x01\x02");
  server->sendRawText(R"({"event":"peer_discovered","destination_hash":"ab"})");
  server->sendRawText(R"({"event":"orphan","request_id":"req_00000000"})");
  ASSERT_TRUE(runUntil([&] { return events.size() >= 2; }));
  runFor(20);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "peer_discovered");
  EXPECT_EQ(events[1]["event"], "orphan");

  std::size_t logged = 0;
  for (std::size_t at = 0; (at = console.text().find("Failed to parse message: ", at)) != std::string::npos; ++at) {
    ++logged;
  }
  EXPECT_EQ(logged, 5u);
  EXPECT_EQ(service->state(), S::connected);
}

std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST_F(WebSocketFramesTest, FramesNestedDeeperThanSixtyFourLevelsAreDroppedUnread) {
  connectLink();
  ConsoleCapture console;
  struct Case {
    std::size_t levels; // the event's own map is the first level
    bool kept;
  };
  const Case cases[] = {{64, true}, {65, false}, {100'000, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.levels);
    events.clear();
    // Brackets inside text do not count as levels.
    server->sendRawText(R"({"event":"deep","v":)" + nested(tc.levels - 1, R"("secret [[[[ {{{{")") + "}");
    server->sendRawText(R"({"event":"after"})");
    ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back()["event"] == "after"; }));
    ASSERT_EQ(events.size(), tc.kept ? 2u : 1u);
  }
  EXPECT_EQ(service->state(), S::connected);
  std::size_t dropped = 0;
  for (std::size_t at = 0; (at = console.text().find("frame dropped: nested too deep", at)) != std::string::npos;
       ++at) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(console.text().find("secret"), std::string::npos);
}

// {"event":"many","v":[0,0,...]}: its map, its list and each element are
// values, n + 3 of them.
std::string manyValues(const char* name, std::size_t elements, const std::string& element) {
  std::string text = std::string(R"({"event":")") + name + R"(","v":[)";
  text.reserve(text.size() + elements * (element.size() + 1) + 2);
  for (std::size_t i = 0; i < elements; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]}";
}

TEST_F(WebSocketFramesTest, FramesOfMoreThanHalfAMillionValuesAreDroppedUnread) {
  connectLink();
  ConsoleCapture console;
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"at the limit", manyValues("many", 499'997, "0"), true},
      {"one past it", manyValues("many", 499'998, "0"), false},
      // Six megabytes of frame, over a hundred parsed.
      {"two million empty texts", manyValues("many", 2'000'000, R"("")"), false},
      // Within the size limit, but parsed it would be a gigabyte.
      {"24 MB of empty maps", manyValues("many", (24'000'000 - 40) / 3, "{}"), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    events.clear();
    server->sendRawText(tc.text);
    server->sendRawText(R"({"event":"after"})");
    ASSERT_TRUE(runUntil([&] { return !events.empty() && events.back()["event"] == "after"; }, 60'000));
    ASSERT_EQ(events.size(), tc.kept ? 2u : 1u);
    if (tc.kept) {
      EXPECT_EQ(events[0]["v"].size(), 499'997u);
    }
  }
  EXPECT_EQ(service->state(), S::connected);
  std::size_t dropped = 0;
  for (std::size_t at = 0; (at = console.text().find("frame dropped: too many values", at)) != std::string::npos;
       ++at) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 3u);
}

// The contacts of a large mesh are longer than any other message: their
// reply has a limit of its own, and a list over it fails its request once
// instead of closing the link into a reconnection that asks again.
TEST_F(WebSocketFramesTest, AListReplyMayBeLongerThanOtherFramesAndOneOverItsLimitIsRefused) {
  auto c = config();
  c.maxIncomingBytes = 1u << 20;
  c.maxRowsIncomingBytes = 4u << 20;
  makeService(c);
  std::vector<standin::StandinRequest> held;
  server->script("get_peers", holdInto(held));
  connectLink();
  ConsoleCapture console;
  auto reply = [&](const standin::StandinRequest& r, std::size_t bytes) {
    const std::string head = R"({"event":"peers","request_id":")" + r.frame["request_id"].get<std::string>() +
                             R"(","peers":[{"destination_hash":"ab"}],"pad":")";
    return head + std::string(bytes - head.size() - 2, 'p') + R"("})";
  };
  const std::string big = R"({"event":"page","data":")" + std::string(2u << 20, 'p') + R"("})";

  // While a list is awaited, another message between the two limits is
  // dropped with the link kept, and the list comes whole.
  auto answered = startTask(service->sendRequestRows("get_peers", nullptr, "peers"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  server->sendRawText(big);
  server->sendRawText(reply(held[0], 3u << 20));
  ASSERT_TRUE(finish(answered, 60'000));
  ASSERT_TRUE(answered->value) << answered->error;
  ASSERT_TRUE(answered->value->rows);
  EXPECT_EQ(answered->value->rows->size(), 1u);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(console.contains("frame dropped: larger than the link accepts"));
  EXPECT_EQ(service->state(), S::connected);

  // Over its own limit, the list fails its request as refused.
  auto refused = startTask(service->sendRequestRows("get_peers", nullptr, "peers"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 2; }));
  server->sendRawText(reply(held[1], (4u << 20) + 1024));
  ASSERT_TRUE(finish(refused, 60'000));
  EXPECT_FALSE(refused->value);
  EXPECT_EQ(refused->error, "The reply was refused: larger than the link accepts");
  EXPECT_TRUE(console.contains("frame refused: larger than the link accepts (4 MiB)"));
  ASSERT_TRUE(runUntil([&] { return service->state() != S::connected; }, 60'000));

  // With no list awaited, the ordinary limit holds.
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::connected; }, 60'000));
  server->sendRawText(big);
  ASSERT_TRUE(runUntil([&] { return service->state() != S::connected; }, 60'000));
  EXPECT_TRUE(console.contains("frame refused: larger than the link accepts (1 MiB)"));
  EXPECT_TRUE(events.empty());
}

TEST_F(WebSocketFramesTest, ADroppedReplyFailsItsRequestAtOnce) {
  std::vector<standin::StandinRequest> held;
  server->script("get_identity", holdInto(held));
  connectLink();
  auto asked = startTask(service->sendRequest("get_identity"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  server->sendRawText(R"({"request_id":")" + held[0].frame["request_id"].get<std::string>() + R"(","v":)" +
                      std::string(70, '[') + std::string(70, ']') + "}");
  // No time passes: the request does not wait for its time-out.
  ASSERT_TRUE(finish(asked));
  EXPECT_EQ(asked->error, "The reply was refused: frame dropped: nested too deep");
  EXPECT_EQ(service->state(), S::connected);
  EXPECT_EQ(service->pendingRequestCount(), 0u);
}

TEST_F(WebSocketFramesTest, ALargeEventIsLetGoOfAfterItsListenersBySomeoneElse) {
  struct Release {
    std::string event;
    long owners;
    std::size_t eventsSeen;
  };
  std::vector<Release> released;
  WebSocketServiceConfig c = config();
  c.releaseLargeEvent = [&](std::shared_ptr<const Json> value) {
    released.push_back({(*value)["event"].get<std::string>(), value.use_count(), events.size()});
  };
  makeService(std::move(c));
  connectLink();
  Json big = eventNamed("big");
  big["data"] = std::string(300'000, 'b');
  server->pushEvent(big);
  server->pushEvent(eventNamed("small"));
  ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
  runFor(20);
  // Only the frame parsed aside is handed over, once every listener has
  // seen it, and nothing else holds it then.
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].event, "big");
  EXPECT_EQ(released[0].owners, 1);
  EXPECT_EQ(released[0].eventsSeen, 1u);
}

TEST(MemoryReleaseTest, ABurstOfLargeFramesIsReleasedAfterTheLastAndSweptOnceMore) {
  FakeClock clock;
  int releases = 0;
  MemoryRelease release(clock, [&] { ++releases; });
  clock.advance(60'000);
  EXPECT_EQ(releases, 0);
  // Each frame moves the release later, so it comes after the last has had
  // time to be read and let go of.
  release.soon();
  clock.advance(MemoryRelease::kAfterMs - 100);
  release.soon();
  clock.advance(MemoryRelease::kAfterMs - 1);
  EXPECT_EQ(releases, 0);
  clock.advance(1);
  EXPECT_EQ(releases, 1);
  // One more for reads that took longer, and then nothing.
  clock.advance(MemoryRelease::kSweepMs - 1);
  EXPECT_EQ(releases, 1);
  clock.advance(1);
  EXPECT_EQ(releases, 2);
  clock.advance(60'000);
  EXPECT_EQ(releases, 2);
  release.soon();
  clock.advance(MemoryRelease::kAfterMs);
  EXPECT_EQ(releases, 3);
}

TEST(MemoryReleaseTest, FramesThatKeepComingDoNotHoldTheReleaseOff) {
  FakeClock clock;
  std::vector<std::int64_t> releasedAt;
  MemoryRelease release(clock, [&] { releasedAt.push_back(clock.monotonicMs()); });
  const std::int64_t start = clock.monotonicMs();
  // A large list refetched every half second for twenty seconds.
  for (int i = 0; i < 40; ++i) {
    release.soon();
    clock.advance(500);
  }
  const std::int64_t lastFrame = start + 39 * 500;
  clock.advance(60'000);
  ASSERT_GE(releasedAt.size(), 5u);
  std::int64_t previous = start;
  for (std::int64_t at : releasedAt) {
    if (at > lastFrame) break;
    EXPECT_LE(at - previous, MemoryRelease::kAtMostMs);
    previous = at;
  }
  // The stream's last frame is still followed by a release after its reads,
  // and the sweep after that ends it.
  const std::size_t n = releasedAt.size();
  EXPECT_EQ(releasedAt[n - 2], lastFrame + MemoryRelease::kAfterMs);
  EXPECT_EQ(releasedAt[n - 1], lastFrame + MemoryRelease::kAfterMs + MemoryRelease::kSweepMs);
}

TEST_F(WebSocketFramesTest, LargeFramesParsedAsideAreStillHandedOnInArrivalOrder) {
  std::vector<standin::StandinRequest> held;
  server->script("get_media", holdInto(held));
  connectLink();
  auto r = startTask(service->sendRequest("get_media", nullptr));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  const std::string big(300'000, 'b');
  auto event = [&](const char* name, bool large) {
    Json e = eventNamed(name);
    if (large) e["data"] = big;
    return e;
  };
  server->pushEvent(event("big-1", true));
  server->pushEvent(event("small-1", false));
  Json reply = event("media", true);
  reply["request_id"] = held[0].frame["request_id"];
  server->sendRawText(reply.dump());
  server->sendRawText(R"({"event":"small-2"})");
  server->pushEvent(event("big-2", true));
  server->sendRawText("not json");
  server->pushEvent(event("small-3", false));
  ASSERT_TRUE(runUntil([&] { return events.size() >= 5; }));
  ASSERT_TRUE(finish(r));
  ASSERT_TRUE(r->value) << r->error;
  EXPECT_EQ((*r->value)["data"].get<std::string>().size(), big.size());
  std::vector<std::string> order;
  for (const auto& e : events) order.push_back(e["event"]);
  EXPECT_EQ(order, (std::vector<std::string>{"big-1", "small-1", "small-2", "big-2", "small-3"}));
}

// A back end of its own: it accepts one client, authenticates it, and once
// told to on its input answers the next request with a reply of the given
// size in blocking writes. It says "written" when the last byte has left
// it, or "stalled" when that took over a minute.
const char* kBulkServer = R"PY(
import base64, hashlib, json, socket, sys
size = int(sys.argv[1])
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print("port", s.getsockname()[1], flush=True)
c, _ = s.accept()
buf = b""
while b"\r\n\r\n" not in buf:
    buf += c.recv(4096)
head, buf = buf.split(b"\r\n\r\n", 1)
key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
def receive():
    global buf
    while True:
        if len(buf) >= 6:
            n, i = buf[1] & 127, 2
            if n == 126:
                n, i = int.from_bytes(buf[2:4], "big"), 4
            elif n == 127:
                n, i = int.from_bytes(buf[2:10], "big"), 10
            if len(buf) >= i + 4 + n:
                mask, body = buf[i:i + 4], buf[i + 4:i + 4 + n]
                buf = buf[i + 4 + n:]
                return json.loads(bytes(b ^ mask[k % 4] for k, b in enumerate(body)))
        d = c.recv(65536)
        if not d:
            sys.exit(0)
        buf += d
def send(value):
    body = json.dumps(value).encode()
    n = len(body)
    if n < 126:
        head = bytes([0x81, n])
    elif n < 65536:
        head = bytes([0x81, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x81, 127]) + n.to_bytes(8, "big")
    c.sendall(head + body)
send({"event": "authenticated", "request_id": receive()["request_id"]})
sys.stdin.readline()
c.settimeout(60)
try:
    send({"event": "bulk", "request_id": receive()["request_id"], "data": "b" * size})
    print("written", flush=True)
except OSError:
    print("stalled", flush=True)
sys.stdin.readline()
)PY";

// Far more than the socket buffers hold while nobody reads.
TEST_F(WebSocketFramesTest, AReplyOfMegabytesIsReceivedWhileTheMainLoopIsBusyAndHandedOnWhole) {
  const std::size_t size = 16u * 1024 * 1024;
  const std::string sizeText = std::to_string(size);
  const gchar* argv[] = {"/usr/bin/python3", "-c", kBulkServer, sizeText.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* bulk = g_subprocess_newv(
      argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
  ASSERT_NE(bulk, nullptr) << (error ? error->message : "");
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bulk));
  GOutputStream* in = g_subprocess_get_stdin_pipe(bulk);
  // Read without running the loop: the main thread is busy meanwhile.
  auto nextLine = [&]() {
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    std::string text = line ? line : "";
    g_free(line);
    return text;
  };
  const std::string portLine = nextLine();
  ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;

  auto c = config();
  c.port = std::stoi(portLine.substr(5));
  makeService(c);
  connectLink();
  auto r = startTask(service->sendRequest("get_bulk", nullptr));
  g_output_stream_write_all(in, "go\n", 3, nullptr, nullptr, nullptr);
  ASSERT_EQ(nextLine(), "written");

  // Once here, the loop is woken for the whole reply, not for each piece.
  bool guardFired = false;
  const guint guard = g_timeout_add(
      30'000, +[](gpointer fired) -> gboolean { return *static_cast<bool*>(fired) = true, G_SOURCE_REMOVE; },
      &guardFired);
  int turns = 0;
  while (!r->done && !guardFired) {
    g_main_context_iteration(nullptr, TRUE);
    ++turns;
  }
  if (!guardFired) g_source_remove(guard);
  ASSERT_TRUE(r->done);
  ASSERT_TRUE(r->value) << r->error;
  EXPECT_EQ((*r->value)["data"].get<std::string>().size(), size);
  EXPECT_LE(turns, 8);
  EXPECT_EQ(service->state(), S::connected);

  g_output_stream_write_all(in, "end\n", 4, nullptr, nullptr, nullptr);
  service.reset();
  g_subprocess_wait(bulk, nullptr, nullptr);
  g_object_unref(out);
  g_object_unref(bulk);
}

TEST_F(WebSocketFramesTest, FrameLimitIsTwentyFourMebibytes) {
  connectLink();
  const std::size_t limit = 24u * 1024 * 1024;
  const std::string head = R"({"event":"page","data":")", tail = R"("})";
  server->sendRawText(head + std::string(limit - head.size() - tail.size(), 'p') + tail);
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }, 60'000));
  EXPECT_EQ(events[0]["data"].get<std::string>().size(), limit - head.size() - tail.size());
  EXPECT_EQ(service->state(), S::connected);

  server->sendRawText(head + std::string(limit + 1 - head.size() - tail.size(), 'p') + tail);
  ASSERT_TRUE(runUntil([&] { return service->state() != S::connected; }, 60'000));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(WebSocketFramesTest, LargeAttachmentIsEncodedOnAWorkerAboveTheLimit) {
  connectLink();
  struct Case {
    std::size_t length;
    bool inlineEncode;
  };
  for (Case tc : {Case{65536, true}, Case{65537, false}}) {
    SCOPED_TRACE(tc.length);
    server->clearReceived();
    Json payload = Json::object();
    payload["peer"] = "ab";
    payload["attachment_data"] = std::string(tc.length, 'Q');
    auto r = startTask(service->sendRequest("send_attachment", payload));
    // An inline encoding registers the request before the first wait; the
    // worker's does not until the text comes back.
    EXPECT_EQ(service->pendingRequestCount(), tc.inlineEncode ? 1u : 0u);
    ASSERT_TRUE(finish(r));
    ASSERT_TRUE(r->value) << r->error;
    auto sent = server->receivedRequests("send_attachment");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["attachment_data"].get<std::string>().size(), tc.length);
    EXPECT_EQ(keysOf(sent[0]), (std::vector<std::string>{"action", "request_id", "peer", "attachment_data"}));
  }
}

TEST_F(WebSocketFramesTest, ConnectionChangeWhileEncodingFailsTheRequest) {
  connectLink();
  Json payload = Json::object();
  payload["attachment_data"] = std::string(65537, 'Q');
  auto r = startTask(service->sendRequest("send_attachment", payload));
  auto reconnect = startTask(service->reconnectNow());
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(r->error, "Connection changed while preparing the request");
  ASSERT_TRUE(finish(reconnect));
  EXPECT_EQ(service->state(), S::connected);
  EXPECT_EQ(count("send_attachment"), 0u);
}

TEST_F(WebSocketFramesTest, FramesOfAboutOneAndAHalfMegabytesArriveBothWays) {
  const std::size_t big = 1'500'000;
  server->script("get_media", [big](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
    Json reply = eventNamed("media");
    reply["received"] = r.frame.contains("attachment_data") ? r.frame["attachment_data"].get<std::string>().size() : 0;
    reply["data"] = std::string(big, 'm');
    return reply;
  });
  connectLink();
  Json payload = Json::object();
  payload["attachment_data"] = std::string(big, 'a');
  auto r = startTask(service->sendRequest("get_media", payload));
  // Three megabytes encoded, sent, parsed and answered under the sanitizers.
  ASSERT_TRUE(finish(r, 30'000));
  ASSERT_TRUE(r->value) << r->error;
  EXPECT_EQ((*r->value)["received"], big);
  EXPECT_EQ((*r->value)["data"].get<std::string>().size(), big);
  EXPECT_EQ(service->state(), S::connected);
}

} // namespace
} // namespace quarn::test
