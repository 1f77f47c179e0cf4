// A list reply that comes late, comes twice or comes slowly. A late reply
// is the answer and one sent again is let go of, with the link kept: the
// link used to close on either as too large, and the reconnection asked
// for the list again, for ever. A list times out when its reply stalls,
// not while it is still coming.
#include <algorithm>
#include <cstdint>

#include "lib/services/link_socket.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

using S = WsConnectionState;

struct ListOutcome {
  bool done = false;
  bool timedOut = false;
  std::shared_ptr<RowsReply> reply; // on time or late
  bool lateDone = false;
  std::string error;
};

// Asks for a list and, when it times out, waits for its late reply.
Task<void> askList(WebSocketService& service, std::shared_ptr<ListOutcome> out) {
  std::optional<Completer<std::shared_ptr<RowsReply>>> late;
  try {
    RowsReply reply = co_await service.sendRequestRows("get_peers", nullptr, "peers");
    out->reply = std::make_shared<RowsReply>(std::move(reply));
  } catch (const ListTimeoutError& e) {
    out->timedOut = true;
    late = e.late();
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
  if (!late) co_return;
  out->reply = co_await *late;
  out->lateDone = true;
}

class LateListTest : public LinkFixture {
protected:
  std::vector<standin::StandinRequest> held;

  // Limits scaled down: a list of 3 MiB is over the ordinary limit and
  // within the one for lists.
  void SetUp() override {
    LinkFixture::SetUp();
    auto c = config();
    c.maxIncomingBytes = 1u << 20;
    c.maxRowsIncomingBytes = 4u << 20;
    makeService(c);
    server->script("get_peers", holdInto(held));
    connectLink();
  }

  std::string reply(std::size_t at, std::size_t bytes) const {
    const std::string head = R"({"event":"peers","request_id":")" +
                             held.at(at).frame["request_id"].get<std::string>() +
                             R"(","peers":[{"destination_hash":"ab"},{"pad":")";
    return head + std::string(bytes - head.size() - 4, 'p') + R"("}]})";
  }

  std::shared_ptr<ListOutcome> ask() {
    auto out = std::make_shared<ListOutcome>();
    spawn(askList(*service, out), "ask list");
    const std::size_t asked = held.size();
    EXPECT_TRUE(runUntil([&] { return held.size() == asked + 1; }));
    return out;
  }

  void writeSlowly(int piecesBeforeStall);

  bool stillConnected() const {
    return service->state() == S::connected &&
           std::count(states.begin(), states.end(), S::disconnected) == 0 && server->connectionCount() == 1;
  }
};

TEST_F(LateListTest, ALateReplyIsTheAnswerAndOneSentAgainIsLetGoWithTheLinkKept) {
  ConsoleCapture console;
  struct Case {
    const char* name;
    bool late;
  };
  for (const Case& c : {Case{"answered on time", false}, Case{"answered late", true}}) {
    SCOPED_TRACE(c.name);
    auto list = ask();
    const std::size_t at = held.size() - 1;
    if (c.late) {
      clock.advance(WebSocketService::timeoutFor("get_peers"));
      ASSERT_TRUE(runUntil([&] { return list->done; }));
      EXPECT_TRUE(list->timedOut);
      EXPECT_FALSE(list->reply);
    }
    server->sendRawText(reply(at, 3u << 20));
    ASSERT_TRUE(runUntil([&] { return list->reply != nullptr; }, 60'000));
    ASSERT_TRUE(list->reply->rows);
    EXPECT_EQ(list->reply->rows->size(), 2u);
    EXPECT_EQ(list->timedOut, c.late);

    // The same reply again: nothing to take, nothing to close.
    const std::size_t frames = server->receivedFrames().size();
    server->sendRawText(reply(at, 3u << 20));
    ASSERT_TRUE(runUntil([&] { return console.contains("A list reply came again or too late; let go of"); }, 60'000));
    EXPECT_TRUE(stillConnected());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(console.contains("larger than the link accepts")) << console.text();
    EXPECT_EQ(server->receivedFrames().size(), frames);
  }

  // A late reply's wait ends with the window: nothing more is taken then.
  auto list = ask();
  clock.advance(WebSocketService::timeoutFor("get_peers"));
  ASSERT_TRUE(runUntil([&] { return list->done; }));
  clock.advance(WebSocketService::kListReplyAfterMs);
  ASSERT_TRUE(runUntil([&] { return list->lateDone; }));
  EXPECT_FALSE(list->reply);
  EXPECT_EQ(service->pendingRequestCount(), 0u);
}

// A reply of 600 KB written a 100 KB piece at a time, raw under the
// WebSocket: a frame header announcing all of it, then one piece per
// time-out until `piecesBeforeStall`, then nothing for a time-out, then the
// rest. Each case on a fresh link: the clock's other timers stay put.
void LateListTest::writeSlowly(int piecesBeforeStall) {
  const std::int64_t timeout = WebSocketService::timeoutFor("get_peers");
  auto header = [](std::uint64_t n) {
    std::string h{'\x81', '\x7f'};
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((n >> shift) & 0xff));
    return h;
  };
  auto list = ask();
  // One stall check after another: the clock moves on once the link has
  // decided (re-armed its check, or failed the request).
  auto passTimeout = [&] {
    const std::size_t armed = clock.pendingTimers();
    clock.advance(timeout);
    return runUntil([&] { return list->done || clock.pendingTimers() == armed; });
  };
  const std::string text = reply(held.size() - 1, 600'000);
  const std::size_t piece = 100'000;
  server->writeRawBytes(header(text.size()));
  for (int i = 0; i < piecesBeforeStall; ++i) {
    server->writeRawBytes(text.substr(i * piece, piece));
    ASSERT_TRUE(passTimeout());
    ASSERT_FALSE(list->done) << "timed out after piece " << i << " while bytes still came";
  }
  if (piecesBeforeStall * piece >= text.size()) {
    // The last piece closes the frame: the reply, after more time than a
    // time-out, is the answer.
    ASSERT_TRUE(runUntil([&] { return list->done; }, 60'000));
    EXPECT_FALSE(list->timedOut);
  } else {
    // Nothing more comes: one time-out later the request gives up; the
    // rest of the frame then finishes it late, with the link kept.
    ASSERT_TRUE(passTimeout());
    ASSERT_TRUE(list->done);
    EXPECT_TRUE(list->timedOut);
    server->writeRawBytes(text.substr(piecesBeforeStall * piece));
    ASSERT_TRUE(runUntil([&] { return list->lateDone; }, 60'000));
  }
  ASSERT_TRUE(list->reply && list->reply->rows);
  EXPECT_EQ(list->reply->rows->size(), 2u);
  EXPECT_TRUE(stillConnected());
}

TEST_F(LateListTest, AListDoesNotTimeOutWhileItsReplyKeepsComing) { writeSlowly(6); }

TEST_F(LateListTest, AListTimesOutWhenItsReplyStallsAndTakesTheRestLate) { writeSlowly(3); }

// Events keep coming while a list is awaited: small whole messages are not
// its reply coming, and the list still times out.
TEST_F(LateListTest, EventsWhileAListIsAwaitedDoNotHoldOffItsTimeOut) {
  auto list = ask();
  for (int second = 0; second < 10 && !list->done; ++second) {
    for (int i = 0; i < 20; ++i) server->pushEvent(eventNamed("peer_presence_changed"));
    const std::size_t seen = events.size();
    ASSERT_TRUE(runUntil([&] { return events.size() >= seen + 20; }));
    const std::size_t armed = clock.pendingTimers();
    clock.advance(WebSocketService::timeoutFor("get_peers") / 2);
    ASSERT_TRUE(runUntil([&] { return list->done || clock.pendingTimers() >= armed; }));
  }
  ASSERT_TRUE(runUntil([&] { return list->done; }));
  EXPECT_TRUE(list->timedOut);
}

} // namespace
} // namespace quarn::test
