#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

#include <gio/gio.h>

#include "tests/headless/host/loopback_server.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

using S = WsConnectionState;

class WebSocketServiceTest : public LinkFixture {};

// ---------------------------------------------------------------- connecting

TEST_F(WebSocketServiceTest, ConnectsAuthenticatesAndSendsTheTokenInTheEnvelope) {
  connectLink();
  EXPECT_TRUE(service->hasAuthenticated());
  // The fixture records each state change, so this also checks the states passed through on the
  // way, which a look at state() after connecting would miss.
  EXPECT_EQ(states, (std::vector<S>{S::connecting, S::authenticating, S::connected}));

  auto auth = server->receivedRequests("authenticate");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(keysOf(auth[0]), (std::vector<std::string>{"action", "request_id", "token"}));
  EXPECT_EQ(auth[0]["token"], server->token());
  EXPECT_TRUE(std::regex_match(auth[0]["request_id"].get<std::string>(), std::regex("req_[0-9a-f]{8}")));

  // Connecting again while connected changes nothing.
  auto again = startTask(service->connect());
  // The run of the loop after this gives a second authentication or state change time to appear;
  // without it the unchanged counts below would prove little.
  ASSERT_TRUE(finish(again));
  runFor(20);
  EXPECT_EQ(count("authenticate"), 1u);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_NE(journalText().find("state -> WsConnectionState.connected"), std::string::npos);
}

TEST_F(WebSocketServiceTest, TokenFileThatAppearsLateIsPickedUpByTheFixedRetry) {
  // The journal may already hold text from before this test, so its length is noted here and the
  // counts at the end look only at what was added.
  const std::size_t journalBefore = journalText().size();
  const std::string late = dir.file("late_token");
  auto c = config();
  c.tokenPath = [late]() -> std::optional<std::string> { return late; };
  makeService(c);

  auto first = startTask(service->connect());
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(service->state(), S::error);
  EXPECT_EQ(server->connectionCount(), 0u); // no socket without a token
  EXPECT_NE(journalText().find("connect() failed: LinkError: Backend token unavailable"), std::string::npos);

  // The retry is due 3000 ms after the failure. At 2999 nothing may have been sent; the next
  // millisecond starts the second attempt.
  clock.advance(2999);
  runFor(20);
  EXPECT_EQ(count("authenticate"), 0u);
  clock.advance(1); // the fixed 3 s retry: still no file
  // A failed attempt adds two states, connecting and error, so four states mean that two attempts
  // are over.
  runUntil([&] { return states.size() >= 4; });
  EXPECT_EQ(states, (std::vector<S>{S::connecting, S::error, S::connecting, S::error}));
  for (int i = 0; i < 5; ++i) {
    clock.advance(3000);
    // The second attempt ended at four states. The wait is for 6 at i = 0 and for 14 at i = 4,
    // which is seven attempts. Waiting for an attempt to end before advancing again matters,
    // because the next retry is timed from its failure.
    runUntil([&] { return states.size() >= 6u + 2u * i; });
  }

  // The spaces and the newline around the token are deliberate: authentication succeeds only if
  // the link strips them before sending it.
  writeFile(late, "  " + server->token() + "\n");
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::connected; }));
  EXPECT_EQ(count("authenticate"), 1u);
  // Seven attempts failed alike: the journal tells of it once, then of the
  // connection (a waiting welcome screen wrote three lines every 3 s).
  const std::string journal = journalText().substr(journalBefore);
  const auto occurrences = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = journal.find(needle); at != std::string::npos; at = journal.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(occurrences("connect() failed: LinkError: Backend token unavailable"), 1u) << journal;
  EXPECT_EQ(occurrences("state -> WsConnectionState.error"), 1u) << journal;
  EXPECT_EQ(occurrences("state -> WsConnectionState.connected"), 1u) << journal;
}

TEST_F(WebSocketServiceTest, RejectedTokenGivesErrorAndRetriesEveryThreeSeconds) {
  // The back end answers but refuses the token. This must lead to the same fixed retry as a
  // missing token file, and hasAuthenticated() must stay false until a token has been accepted.
  server->rejectToken(true);
  makeService(config());
  auto first = startTask(service->connect());
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(service->state(), S::error);
  EXPECT_FALSE(service->hasAuthenticated());
  EXPECT_NE(journalText().find("connect() failed: LinkError: Backend authentication rejected"), std::string::npos);

  clock.advance(3000);
  ASSERT_TRUE(waitForRequests("authenticate", 2));
  // The second authenticate request shows that the state has already left the first error, so this
  // wait can be met only by the second refusal.
  ASSERT_TRUE(runUntil([&] { return service->state() == S::error; }));

  server->rejectToken(false);
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::connected; }));
  EXPECT_TRUE(service->hasAuthenticated());
}

// The real table with every row's owner replaced: the connection the link
// made is then listed as accepted by somebody else.
std::string ownedBy(const std::string& table, unsigned uid) {
  std::string out;
  std::size_t pos = 0;
  // The first line holds the column titles and is copied as it is.
  bool header = true;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    // A last line without a newline is still handled: its end is the end of the text. In the
    // output it gains a newline like the others.
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(pos, end - pos);
    pos = end + 1;
    if (!header) {
      // The owner is the eighth field.
      std::size_t at = 0;
      // Columns are padded with a varying number of spaces, so fields are counted by skipping a
      // run of spaces and then a run of text. After seven rounds the position is just behind the
      // seventh field, and the search below finds the start of the eighth.
      for (int field = 0; field < 7; ++field) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
      }
      at = line.find_first_not_of(' ', at);
      const std::size_t stop = line.find(' ', at);
      // A row with fewer than eight fields leaves the position at npos and passes through
      // unchanged. If the owner is the last thing on the line, stop is npos and replace() cuts the
      // length to what is there.
      if (at != std::string::npos) line.replace(at, stop - at, std::to_string(uid));
    }
    header = false;
    out += line + "\n";
  }
  return out;
}

TEST_F(WebSocketServiceTest, ConnectionAcceptedByAnotherUserNeverSeesTheToken) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> read;
    const char* journal;
  };
  // Any uid but our own will do, since the table is only rewritten as text and no such user has to
  // exist.
  const unsigned other = static_cast<unsigned>(::getuid()) + 1;
  const Case cases[] = {
      {"accepted by another user",
       [other](const std::string& path) { return ownedBy(readFile(path), other); },
       "Backend connection is held by another user"},
      {"not listed at all", [](const std::string&) { return std::string(); },
       "Backend connection could not be verified"},
      // A listener of ours on the port says nothing about who accepted.
      {"only our listener listed",
       [](const std::string& path) {
         std::string kept;
         std::istringstream lines(readFile(path));
         for (std::string line; std::getline(lines, line);) {
           // In the kernel's TCP table the state 0A marks a listening socket. Keeping those rows
           // and the title line removes the established connection itself, which is the only row
           // that tells who accepted it.
           if (line.find(" 0A ") != std::string::npos || line.find("local_address") != std::string::npos) {
             kept += line + "\n";
           }
         }
         return kept;
       },
       "Backend connection could not be verified"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server->clearReceived();
    auto c = config();
    c.readProcNet = tc.read;
    makeService(c);
    auto done = startTask(service->connect());
    ASSERT_TRUE(finish(done));
    EXPECT_EQ(service->state(), S::error);
    EXPECT_FALSE(service->hasAuthenticated());
    runFor(20);
    EXPECT_EQ(count("authenticate"), 0u);
    EXPECT_NE(journalText().find(tc.journal), std::string::npos);
    // The subscriptions belong to this case's service, so they are cancelled while it still
    // exists; the next case makes its own through makeService().
    stateSub.cancel();
    eventSub.cancel();
    service.reset();
  }
  // The same check against the real tables lets the stand-in (ours) in.
  connectLink();
  // The last case cleared the server's record, so this one request comes from the connection just
  // made.
  EXPECT_EQ(count("authenticate"), 1u);
}

// Holds the port as another user, accepts one client and lets the port go;
// once told to on its input, completes the WebSocket handshake and prints
// every frame the client sends ("frame <opcode> <text>").
const char* kImpostor = R"PY(
import base64, hashlib, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(1)
s.settimeout(20)
print("listening", flush=True)
c, _ = s.accept()
c.settimeout(20)
buf = b""
while b"\r\n\r\n" not in buf:
    d = c.recv(4096)
    if not d:
        sys.exit(0)
    buf += d
s.close()
print("accepted", flush=True)
sys.stdin.readline()
head, buf = buf.split(b"\r\n\r\n", 1)
key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
closed = False
try:
    while not closed:
        while len(buf) >= 6:
            op, n, i = buf[0] & 15, buf[1] & 127, 2
            if n == 126:
                n, i = int.from_bytes(buf[2:4], "big"), 4
            elif n == 127:
                n, i = int.from_bytes(buf[2:10], "big"), 10
            if len(buf) < i + 4 + n:
                break
            mask, body = buf[i:i + 4], buf[i + 4:i + 4 + n]
            buf = buf[i + 4 + n:]
            print("frame", op, bytes(b ^ mask[k % 4] for k, b in enumerate(body)).decode("utf-8", "replace"), flush=True)
            closed = closed or op == 8
        if not closed:
            d = c.recv(65536)
            if not d:
                break
            buf += d
except OSError:
    pass
print("end", flush=True)
)PY";

// A child's output, read line by line while the loop runs.
struct LineReader {
  // Borrowed by the reader: the test creates the stream and unrefs it once reading has ended.
  GDataInputStream* in = nullptr;
  std::string seen;
  // Set at the end of the output, on a read error, or by the line "end". No read is pending once
  // it is true.
  bool ended = false;

  bool has(const std::string& line) const { return seen.find(line + "\n") != std::string::npos; }
  // Asks for a single line; onLine() asks for the next, so there is never more than one read
  // outstanding, as the stream requires. The pending read carries a pointer to this reader, which
  // must therefore live until ended is true.
  void start() { g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, &LineReader::onLine, this); }
  static void onLine(GObject*, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<LineReader*>(data);
    // A null line means end of output or a failed read. Both end the reading, so a child that dies
    // early cannot leave a test waiting for more lines.
    gchar* line = g_data_input_stream_read_line_finish(r->in, res, nullptr, nullptr);
    if (line) r->seen += std::string(line) + "\n";
    r->ended = !line || std::string(line) == "end";
    g_free(line);
    if (!r->ended) r->start();
  }
};

// The attack on a start-up: another user holds the port, accepts the client
// and lets the port go; the user's back end listens there again before the
// handshake ends. The listener then is ours, the connection is not.
TEST_F(WebSocketServiceTest, APortHeldByAnotherUserNeverGetsTheToken) {
  if (!g_file_test("/usr/bin/setpriv", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "setpriv is not installed";
  // The port is chosen beforehand because three parties must agree on it: the impostor listens
  // there first, the link connects to it, and our own server takes it over afterwards.
  const int port = hosttest::LoopbackServer::unusedPort();
  ASSERT_GT(port, 0);
  const std::string portText = std::to_string(port);
  const gchar* argv[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         "/usr/bin/python3", "-c", kImpostor, portText.c_str(), nullptr};
  GError* error = nullptr;
  // Errors are merged into the output that is read, so when the child cannot switch user or bind,
  // its complaint ends up in the skip message below.
  GSubprocess* impostor =
      g_subprocess_newv(argv,
                        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                         G_SUBPROCESS_FLAGS_STDERR_MERGE),
                        &error);
  ASSERT_NE(impostor, nullptr) << (error ? error->message : "");
  LineReader reader;
  reader.in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(impostor));
  reader.start();
  const bool listening = runUntil([&] { return reader.has("listening") || reader.ended; }, 10000);
  if (!listening || !reader.has("listening")) {
    // Here the child may still be running, or have ended by itself. The loop is turned until the
    // reader has ended, because the pending read still points to the reader on this stack frame.
    g_subprocess_force_exit(impostor);
    runUntil([&] { return reader.ended; }, 5000);
    g_object_unref(reader.in);
    g_object_unref(impostor);
    GTEST_SKIP() << "this system cannot run a listener as another user: " << reader.seen;
  }

  auto c = config();
  c.port = port;
  makeService(c);
  auto done = startTask(service->connect());
  // The impostor closes its listener before it prints "accepted", so from here the port can be
  // bound again. It then waits on its input, which holds the handshake open while our own server
  // starts.
  ASSERT_TRUE(runUntil([&] { return reader.has("accepted"); }));
  standin::StandinOptions o;
  // A home of its own, because the fixture's server is still running on the other one and a second
  // server there would be refused.
  o.home = dir.path() + "/own";
  o.port = port;
  o.clock = &clock;
  standin::StandinServer own(o);
  ASSERT_EQ(own.start(), standin::StandinServer::StartResult::started);
  // Only now may the handshake finish. By this time the table shows a listener of ours on the
  // port, and a check of the listener alone would let the impostor's connection through.
  g_output_stream_write_all(g_subprocess_get_stdin_pipe(impostor), "go\n", 3, nullptr, nullptr, nullptr);

  EXPECT_TRUE(finish(done, 3000));
  EXPECT_EQ(service->state(), S::error);
  EXPECT_FALSE(service->hasAuthenticated());
  EXPECT_NE(journalText().find("Backend connection is held by another user"), std::string::npos);
  stateSub.cancel();
  eventSub.cancel();
  service.reset();

  // Longer than the 20 s the impostor waits on its socket, so even if it hears nothing more it
  // gives up, prints "end" and is seen to do so within this limit.
  ASSERT_TRUE(runUntil([&] { return reader.ended; }, 25000));
  g_subprocess_wait(impostor, nullptr, nullptr);
  g_object_unref(reader.in);
  g_object_unref(impostor);
  // The line "end" shows that the whole transcript was read. Without it, the two absences checked
  // next might only mean that the output was cut short.
  EXPECT_TRUE(reader.has("end")) << reader.seen;
  EXPECT_EQ(reader.seen.find(server->token()), std::string::npos) << reader.seen;
  EXPECT_EQ(reader.seen.find("authenticate"), std::string::npos) << reader.seen;
}

TEST_F(WebSocketServiceTest, SocketThatNeverBecomesReadyTimesOutAfterFiveSeconds) {
  // Something accepts TCP connections on the port but never answers the
  // WebSocket handshake (a wedged back end).
  GSocketService* wedged = g_socket_service_new();
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  // Port 0 lets the system choose a free port, and the address actually bound comes back here so
  // that the link can be told the number.
  GSocketAddress* bound = nullptr;
  ASSERT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(wedged), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error));
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  std::vector<GSocketConnection*> held;
  g_signal_connect(wedged, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* conn, GObject*, gpointer data) -> gboolean {
                     // The extra reference keeps the accepted connection open after the handler
                     // returns. Otherwise it would be closed, and the link would see a failed
                     // handshake at once instead of silence.
                     static_cast<std::vector<GSocketConnection*>*>(data)->push_back(
                         G_SOCKET_CONNECTION(g_object_ref(conn)));
                     return TRUE;
                   }),
                   &held);
  g_socket_service_start(wedged);

  auto c = config();
  c.port = port;
  makeService(c);
  auto done = startTask(service->connect());
  ASSERT_TRUE(runUntil([&] { return !held.empty(); }));
  // Lets the link get as far as waiting for the handshake's answer. Real time passes here but the
  // link's clock stands still, so the attempt must not have ended.
  runFor(50);
  EXPECT_FALSE(done->done);
  EXPECT_EQ(service->state(), S::connecting);
  clock.advance(5000);
  ASSERT_TRUE(finish(done));
  EXPECT_EQ(service->state(), S::error);
  EXPECT_NE(journalText().find("connect() failed: TimeoutError"), std::string::npos);

  // The service goes first, so that it has let go of its socket before the held connections are
  // released and the listener is closed.
  service.reset();
  runFor(20);
  for (auto* conn : held) g_object_unref(conn);
  g_socket_service_stop(wedged);
  g_socket_listener_close(G_SOCKET_LISTENER(wedged));
  g_object_unref(wedged);
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
}

// ---------------------------------------------------------------- requests

TEST_F(WebSocketServiceTest, EnvelopeKeepsThePayloadOrderAndTheReplyIsReturnedWhole) {
  // Echoes a payload value back, so the reply shows that the request's content arrived as well as
  // that the answer found its caller.
  server->script("set_thing", [](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
    Json reply = eventNamed("thing_set");
    reply["seen"] = r.frame["zeta"];
    return reply;
  });
  connectLink();
  // Removes the authentication exchange from the record, so that the single frame expected below
  // is the request itself.
  server->clearReceived();

  Json payload = Json::object();
  payload["zeta"] = 1;
  payload["alpha"] = nullptr;
  payload["mid"] = "x";
  payload["request_id"] = "req_forged"; // cannot redirect the reply
  auto reply = startTask(service->sendRequest("set_thing", payload));
  ASSERT_TRUE(finish(reply));
  ASSERT_TRUE(reply->value) << reply->error;
  EXPECT_EQ((*reply->value)["event"], "thing_set");
  EXPECT_EQ((*reply->value)["seen"], 1);

  auto frames = server->receivedFrames();
  ASSERT_EQ(frames.size(), 1u);
  auto sent = json::parse(frames[0]);
  ASSERT_TRUE(sent);
  // The envelope's own two keys come first and the payload follows in the order it was filled, not
  // sorted. The payload's request_id adds no further key, and a null value is sent rather than
  // left out.
  EXPECT_EQ(keysOf(*sent), (std::vector<std::string>{"action", "request_id", "zeta", "alpha", "mid"}));
  EXPECT_EQ((*sent)["action"], "set_thing");
  EXPECT_TRUE((*sent)["alpha"].is_null());
  EXPECT_EQ((*sent)["request_id"], (*reply->value)["request_id"]);

  // A request the back end does not model is answered with an error, which
  // the caller receives as a reply, not as a failure.
  auto unknown = startTask(service->sendRequest("frobnicate"));
  ASSERT_TRUE(finish(unknown));
  ASSERT_TRUE(unknown->value) << unknown->error;
  EXPECT_EQ((*unknown->value)["event"], "error");
  EXPECT_EQ((*unknown->value)["code"], "not_implemented");
  EXPECT_EQ((*unknown->value)["action"], "frobnicate");
}

TEST_F(WebSocketServiceTest, NotConnectedFailsAtOnceAndLeavesNothingRegistered) {
  makeService(config());
  auto r = startTask(service->sendRequest("get_peers"));
  // The loop has not been turned since the request was started, so the failure must come straight
  // from the call.
  ASSERT_TRUE(r->done);
  EXPECT_EQ(r->error, "Not connected");
  EXPECT_EQ(service->pendingRequestCount(), 0u);
}

TEST_F(WebSocketServiceTest, SocketDropFailsEveryOpenRequestAtOnceThenReconnects) {
  connectLink();
  // Silenced actions are received but not answered, which keeps all three requests open until the
  // connection is dropped.
  for (const char* a : {"get_peers", "get_groups", "get_conversations"}) server->silenceAction(a);
  auto a = startTask(service->sendRequest("get_peers"));
  auto b = startTask(service->sendRequest("get_groups"));
  auto c = startTask(service->sendRequest("get_conversations"));
  // The requests travel over one socket in the order they were sent, so once the last has arrived
  // the other two have as well.
  ASSERT_TRUE(waitForRequests("get_conversations", 1));
  EXPECT_EQ(service->pendingRequestCount(), 3u);

  server->dropAllConnections();
  // No time passes on the link's clock: these are not time-outs.
  ASSERT_TRUE(runUntil([&] { return a->done && b->done && c->done; }));
  for (auto* r : {a.get(), b.get(), c.get()}) EXPECT_EQ(r->error, "Connection lost");
  EXPECT_EQ(service->state(), S::disconnected);
  EXPECT_EQ(service->pendingRequestCount(), 0u);

  // The drop starts the same 3 s retry as a failed attempt: nothing at 2999 ms, a second
  // authentication at 3000.
  clock.advance(2999);
  runFor(20);
  EXPECT_EQ(count("authenticate"), 1u);
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::connected; }));
  EXPECT_EQ(count("authenticate"), 2u);
}

TEST_F(WebSocketServiceTest, TimedOutRequestFailsAndItsLateReplyBecomesAnEvent) {
  std::vector<standin::StandinRequest> held;
  server->script("get_peers", holdInto(held));
  connectLink();

  auto r = startTask(service->sendRequest("get_peers"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  // A request with no special limit gets 10'000 ms, so it must still be open at 9999 and fail with
  // the next millisecond.
  clock.advance(9999);
  runFor(20);
  EXPECT_FALSE(r->done);
  clock.advance(1);
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(r->errorType, "TimeoutError");
  EXPECT_EQ(service->pendingRequestCount(), 0u);

  // The request is no longer registered, so nothing claims its id and the reply goes to the event
  // listeners, with the request_id still in it. The link stays connected.
  server->reply(held[0], eventNamed("peers"));
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events[0]["event"], "peers");
  EXPECT_EQ(events[0]["request_id"], held[0].requestId);
  EXPECT_EQ(service->state(), S::connected);
}

// What a reply's caller does with it must come before any event the back end
// sent after the reply: a refetch's answer applied after a newer status
// update would put the older status back.
Task<void> noteEventsAtReply(Task<Json> request, const std::vector<Json>* events, std::optional<std::size_t>* seen) {
  (void)co_await std::move(request);
  *seen = events->size();
}

TEST_F(WebSocketServiceTest, AReplyReachesItsCallerBeforeTheEventsBehindIt) {
  std::vector<standin::StandinRequest> held;
  server->script("get_messages", holdInto(held));
  connectLink();
  std::optional<std::size_t> seen;
  spawn(noteEventsAtReply(service->sendRequest("get_messages"), &events, &seen));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  // Both frames are written before the loop runs again, so they are read
  // together, as on a busy machine.
  server->reply(held[0], eventNamed("messages"));
  server->pushEvent(eventNamed("message_status_update"));
  // Waits for both to have happened, in whichever order. The coroutine notes how many events had
  // been seen when its reply came, so 0 means it ran before the event was handed on.
  ASSERT_TRUE(runUntil([&] { return seen.has_value() && !events.empty(); }));
  EXPECT_EQ(*seen, 0u);
}

TEST_F(WebSocketServiceTest, LongRunningRequestIsNotCutAtTheDefaultTimeout) {
  std::vector<standin::StandinRequest> held;
  server->script("complete_setup", holdInto(held));
  connectLink();
  auto r = startTask(service->sendRequest("complete_setup"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  EXPECT_TRUE(service->hasLongRunningRequests());
  // complete_setup may take 600'000 ms, sixty times the ordinary limit; this stops one short of
  // it. The request counts as long-running for as long as it is open, and no longer.
  clock.advance(599'999);
  runFor(20);
  EXPECT_FALSE(r->done);
  clock.advance(1);
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(r->errorType, "TimeoutError");
  EXPECT_FALSE(service->hasLongRunningRequests());
}

// ---------------------------------------------------------------- resume and reconnect

TEST_F(WebSocketServiceTest, ResumeCheckWaitsForALongRunningRequestThenProbesOnce) {
  std::vector<standin::StandinRequest> held;
  server->script("import_identity_backup", holdInto(held));
  connectLink();
  auto import = startTask(service->sendRequest("import_identity_backup"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));

  // With a long-running request open, both checks return at once without sending anything. What
  // remains is a note that a probe is owed, and two checks leave only one.
  auto first = startTask(service->checkConnectionOnResume());
  auto second = startTask(service->checkConnectionOnResume());
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(second->done);
  runFor(30);
  EXPECT_EQ(count("get_identity"), 0u);

  server->reply(held[0], eventNamed("identity_backup_imported"));
  ASSERT_TRUE(finish(import));
  ASSERT_TRUE(waitForRequests("get_identity", 1));
  // Time for a second probe to arrive, were there one. The unchanged authenticate count also shows
  // that the live connection was kept.
  runFor(50);
  EXPECT_EQ(count("get_identity"), 1u);
  EXPECT_EQ(count("authenticate"), 1u);
}

TEST_F(WebSocketServiceTest, ConcurrentResumeChecksShareOneProbe) {
  // The delay holds the probe's answer back on the link's clock, so that the second check surely
  // comes while the first is still waiting.
  server->delayAction("get_identity", 200);
  connectLink();
  auto first = startTask(service->checkConnectionOnResume());
  auto second = startTask(service->checkConnectionOnResume());
  ASSERT_TRUE(waitForRequests("get_identity", 1));
  runFor(30);
  EXPECT_FALSE(first->done);
  EXPECT_FALSE(second->done);
  clock.advance(200);
  ASSERT_TRUE(runUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(count("get_identity"), 1u);
  EXPECT_EQ(count("authenticate"), 1u);

  // The finished probe is forgotten: the next check probes again.
  auto third = startTask(service->checkConnectionOnResume());
  ASSERT_TRUE(waitForRequests("get_identity", 2));
  clock.advance(200);
  ASSERT_TRUE(finish(third));
}

TEST_F(WebSocketServiceTest, FailedProbeReconnects) {
  server->silenceAction("get_identity");
  connectLink();
  auto check = startTask(service->checkConnectionOnResume());
  ASSERT_TRUE(waitForRequests("get_identity", 1));
  // The silenced probe runs into its 10 s time-out. The check then finishes connected without the
  // clock being advanced further, so the new connection is made at once and not by the 3 s retry.
  clock.advance(10'000);
  ASSERT_TRUE(finish(check));
  EXPECT_EQ(service->state(), S::connected);
  EXPECT_EQ(count("authenticate"), 2u);
}

TEST_F(WebSocketServiceTest, ResumeCheckWhileNotConnectedConnects) {
  makeService(config());
  auto check = startTask(service->checkConnectionOnResume());
  ASSERT_TRUE(finish(check));
  EXPECT_EQ(service->state(), S::connected);
  // A connection that has just been authenticated needs no probe to prove that it works.
  EXPECT_EQ(count("get_identity"), 0u);
}

TEST_F(WebSocketServiceTest, ReconnectNowKeepsAnOpenDownloadAndProbesAfterIt) {
  std::vector<standin::StandinRequest> held;
  server->script("nomadnet_download_file", holdInto(held));
  connectLink();
  auto download = startTask(service->sendRequest("nomadnet_download_file"));
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));

  auto reconnect = startTask(service->reconnectNow());
  // The call returns without replacing the connection, because doing so would fail the open
  // download with "Connection lost".
  ASSERT_TRUE(reconnect->done);
  runFor(30);
  EXPECT_FALSE(download->done);
  EXPECT_EQ(service->state(), S::connected);
  EXPECT_EQ(count("authenticate"), 1u);

  Json file = eventNamed("nomadnet_file");
  file["data"] = "aGk=";
  server->reply(held[0], file);
  ASSERT_TRUE(finish(download));
  ASSERT_TRUE(download->value) << download->error;
  EXPECT_EQ((*download->value)["data"], "aGk=");
  // The reconnect that was held back becomes one probe of the live link.
  ASSERT_TRUE(waitForRequests("get_identity", 1));
  EXPECT_EQ(count("authenticate"), 1u);
}

TEST_F(WebSocketServiceTest, ReconnectNowReplacesTheConnection) {
  connectLink();
  states.clear();
  auto reconnect = startTask(service->reconnectNow());
  ASSERT_TRUE(finish(reconnect));
  // The result is not checked here, because the comparison that follows shows which states came if
  // the wait runs out.
  runUntil([&] { return states.size() >= 4; }, 1000);
  EXPECT_EQ(states, (std::vector<S>{S::disconnected, S::connecting, S::authenticating, S::connected}));
  EXPECT_EQ(count("authenticate"), 2u);
  // The server may notice the old connection's close later than the new one's arrival, so the
  // count is waited for.
  ASSERT_TRUE(runUntil([&] { return server->connectionCount() == 1; }));
}

TEST_F(WebSocketServiceTest, AfterDisposeNothingReconnectsAndRequestsFail) {
  server->silenceAction("get_peers");
  connectLink();
  auto open = startTask(service->sendRequest("get_peers"));
  ASSERT_TRUE(waitForRequests("get_peers", 1));
  // Noted before dispose(), so the comparison at the end covers dispose() itself as well as all
  // that follows: neither may report a state change.
  const auto statesBefore = states.size();

  service->dispose();
  ASSERT_TRUE(finish(open));
  EXPECT_EQ(open->error, "Connection lost");
  EXPECT_TRUE(service->isDisposed());

  auto late = startTask(service->sendRequest("get_peers"));
  ASSERT_TRUE(late->done);
  EXPECT_EQ(late->error, "Not connected");
  auto connect = startTask(service->connect());
  auto reconnect = startTask(service->reconnectNow());
  auto resume = startTask(service->checkConnectionOnResume());
  // The calls must end rather than hang, although none of them may connect any more.
  ASSERT_TRUE(finish(connect) && finish(reconnect) && finish(resume));

  ASSERT_TRUE(runUntil([&] { return server->connectionCount() == 0; }));
  // Twenty times the retry interval, so a timer left running by dispose() would show up as another
  // authentication.
  clock.advance(60'000);
  runFor(50);
  EXPECT_EQ(count("authenticate"), 1u);
  EXPECT_EQ(states.size(), statesBefore);
}

TEST_F(WebSocketServiceTest, StandInRestartIsSurvived) {
  connectLink();
  auto restart = startTask(service->sendRequest("restart_backend"));
  ASSERT_TRUE(finish(restart));
  ASSERT_TRUE(restart->value) << restart->error;
  // The restart is reported twice, as the reply to this request and as an event to the listeners;
  // the event is checked next.
  EXPECT_EQ((*restart->value)["event"], "backend_restarting");
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events[0]["event"], "backend_restarting");
  EXPECT_EQ(server->lastExitCode(), 42);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::disconnected; }));

  // The drop caused by the restart is handled like any other, with the retry after 3 s. A request
  // then shows that the new connection really answers.
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return service->state() == S::connected; }));
  auto identity = startTask(service->sendRequest("get_identity"));
  ASSERT_TRUE(finish(identity));
  ASSERT_TRUE(identity->value) << identity->error;
  EXPECT_EQ((*identity->value)["event"], "identity");
}

TEST(WebSocketServiceStatic, TimeoutsByName) {
  struct Case {
    const char* action;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"restart_backend", 15'000},          {"apply_interface_config", 15'000},
      {"nomadnet_open_page", 3'600'000},    {"nomadnet_download_file", 3'600'000},
      {"complete_setup", 600'000},          {"export_identity_backup", 600'000},
      {"inspect_identity_backup", 600'000}, {"import_identity_backup", 600'000},
      {"restore_startup_identity", 600'000}, {"delete_profile_data", 600'000},
      {"cancel_identity_restore", 600'000}, {"rollback_identity_restore", 600'000},
      {"acknowledge_identity_restore", 600'000},
      {"get_identity", 10'000},             {"nomadnet_list_nodes", 10'000},
      {"authenticate", 10'000},             {"", 10'000},
  };
  int longRunning = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(WebSocketService::timeoutFor(c.action), c.ms) << c.action;
    longRunning += WebSocketService::isLongRunning(c.action) ? 1 : 0;
  }
  // The rows above the ordinary 10 s: two of 15 s, two of an hour and nine of ten minutes, 2 + 2 +
  // 9 = 13. The two short restarts thus count as long-running too, and the last four rows do not.
  EXPECT_EQ(longRunning, 13);
  EXPECT_EQ(toString(WsConnectionState::authenticating), "WsConnectionState.authenticating");
}

} // namespace
} // namespace quarn::test
