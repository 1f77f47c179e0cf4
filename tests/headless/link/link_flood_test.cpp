// A back end that writes faster than the link reads: libsoup then keeps
// reading in one dispatch of the link's thread for as long as the flood
// lasts. What the main loop asks of that thread meanwhile (requests to
// send) must still be done between messages, and closing the link must end.
#include <gtest/gtest.h>

#include <string>

#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/flood_backend.hpp"

namespace quarn::test {
namespace {

// Frames of a few hundred thousand values: parsing each takes the link's
// thread far longer than writing it takes the back end.
std::string floodFrame() {
  std::string frame = "{\"event\":\"flood\",\"data\":[";
  for (int i = 0; i < 300'000; ++i) frame += i ? ",0" : "0";
  return frame + "]}";
}

TEST(LinkUnderAFlood, RequestsStillGoOutAndClosingEnds) {
  FloodBackend backend(floodFrame());
  ASSERT_NE(backend.port(), 0);
  backend.start();
  TempDir dir;
  const std::string tokenFile = dir.path() + "/ws_token";
  writeFile(tokenFile, "token");
  WebSocketServiceConfig c;
  c.port = backend.port();
  c.tokenPath = [tokenFile]() -> std::optional<std::string> { return tokenFile; };
  auto service = std::make_unique<WebSocketService>(c);
  std::size_t events = 0;
  auto sub = service->eventStream().listen([&events](const Json&) { ++events; });
  auto connected = startTask(service->connect());
  ASSERT_TRUE(finish(connected));
  ASSERT_EQ(service->state(), WsConnectionState::connected);
  ASSERT_TRUE(runUntil([&] { return events >= 2; }, 20'000));

  // Each request goes out while the frames that wait for the main loop
  // (a few, by their parsed size) are handed on, not once the flood
  // pauses. None is answered: it is enough that it was sent.
  std::vector<std::shared_ptr<Outcome<Json>>> asked;
  for (int i = 0; i < 4; ++i) {
    const std::string action = "probe_" + std::to_string(i);
    const std::size_t before = events;
    asked.push_back(startTask(service->sendRequest(action)));
    ASSERT_TRUE(runUntil([&] { return backend.heard(action) || events > before + 10; }, 60'000));
    EXPECT_TRUE(backend.heard(action)) << action << " was not sent in " << events - before << " messages";
  }

  // Destroying the link joins its thread, which must leave the flood.
  service.reset();
  for (auto& request : asked) {
    EXPECT_TRUE(finish(request));
    EXPECT_EQ(request->error, "Connection lost");
  }
  backend.stop();
}

} // namespace
} // namespace quarn::test
