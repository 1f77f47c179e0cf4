#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include <libsoup/soup.h>

#include "standin/standin_state.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// A bare WebSocket client that follows no protocol: it sends what it is told
// and keeps what it receives.
class RawClient {
public:
  // Turns the main loop until onConnected() has set conn_ or failed_, so the client can be used
  // straight away. A failed connection leaves conn_ null: check connected() before calling send().
  explicit RawClient(int port) {
    session_ = soup_session_new();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                         &RawClient::onConnected, this);
    g_object_unref(msg);
    runUntil([this] { return conn_ != nullptr || failed_; });
  }
  // The unref drops only this client's reference. Were the connection to outlive it, a handler
  // left in place would be called with a dead client. The short run of the loop lets the close
  // frame leave first.
  ~RawClient() {
    if (conn_) {
      g_signal_handlers_disconnect_by_data(conn_, this);
      if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      }
      runFor(20);
      g_object_unref(conn_);
    }
    g_object_unref(session_);
  }
  bool connected() const { return conn_ != nullptr; }
  void send(const std::string& text) { soup_websocket_connection_send_text(conn_, text.c_str()); }
  std::vector<Json> received;

private:
  static void onConnected(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<RawClient*>(data);
    self->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), res, nullptr);
    if (!self->conn_) {
      self->failed_ = true;
      return;
    }
    g_signal_connect(self->conn_, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d) {
                       gsize n = 0;
                       const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
                       // Text that is not JSON is dropped silently, so a test's count covers
                       // parsed frames only.
                       if (auto j = json::parse(std::string_view(p, n))) static_cast<RawClient*>(d)->received.push_back(*j);
                     }),
                     self);
  }
  SoupSession* session_;
  SoupWebsocketConnection* conn_ = nullptr;
  bool failed_ = false;
};

class StandinTest : public LinkFixture {};

TEST_F(StandinTest, WritesAFreshOwnerOnlyTokenAndKeepsItsIdentity) {
  struct stat st {};
  ASSERT_EQ(stat(server->tokenFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string firstToken = readFile(server->tokenFile());
  EXPECT_TRUE(std::regex_match(firstToken, std::regex("[0-9a-f]{64}")));
  const Json identity = server->state().section("identity");
  EXPECT_TRUE(std::regex_match(identity["identity_hash"].get<std::string>(), std::regex("[0-9a-f]{32}")));

  // A second back end on the same home is refused while the first runs.
  standin::StandinOptions o;
  o.home = backendHome();
  o.port = 0;
  standin::StandinServer rival(o);
  EXPECT_EQ(rival.start(), standin::StandinServer::StartResult::homeInUse);

  // The running server has to go before startServer() makes another, because a home in use is
  // refused, as just shown. Across the restart the token must change and the identity must not.
  server.reset();
  startServer();
  EXPECT_NE(readFile(server->tokenFile()), firstToken);
  EXPECT_EQ(server->state().section("identity"), identity);
}

TEST_F(StandinTest, AnswersTheWatchdogProbe) {
  EXPECT_TRUE(probeStatusLine(server->port()).starts_with("HTTP/1.1 200"));
}

TEST_F(StandinTest, RefusesRequestsBeforeAuthenticationAndTellsThePeerNothingElse) {
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  // Pushed while the only client is unauthenticated: if it were delivered, it would arrive as an
  // extra frame and upset the count of three below.
  server->pushEvent(Json{{"event", "peer_discovered"}});
  client.send(R"({"action":"get_identity","request_id":"req_1"})");
  client.send(R"({"action":"authenticate","request_id":"req_2","token":"wrong"})");
  client.send(R"({"request_id":"req_3"})");
  // This wait ends as soon as three frames are there; the run after it gives an unwanted fourth
  // the chance to show up before the exact count is checked.
  ASSERT_TRUE(runUntil([&] { return client.received.size() >= 3; }));
  runFor(20);
  ASSERT_EQ(client.received.size(), 3u); // the pushed event went to nobody
  EXPECT_EQ(client.received[0]["request_id"], "req_1");
  EXPECT_EQ(client.received[0]["code"], "not_authenticated");
  EXPECT_EQ(client.received[1]["code"], "invalid_token");
  EXPECT_EQ(client.received[2]["code"], "bad_request");
  EXPECT_EQ(server->authenticatedCount(), 0u);
}

TEST_F(StandinTest, IdentityReplyHasWhatTheStoreReads) {
  connectLink();
  auto r = startTask(service->sendRequest("get_identity"));
  ASSERT_TRUE(finish(r));
  ASSERT_TRUE(r->value) << r->error;
  const Json& reply = *r->value;
  EXPECT_EQ(reply["event"], "identity");
  for (const char* key : {"identity_hash", "destination_hash", "display_name", "team", "role", "avatar_color"}) {
    EXPECT_TRUE(reply[key].is_string()) << key;
  }
  EXPECT_EQ(reply["is_setup_complete"], false);
}

TEST_F(StandinTest, ControlsDelaySilenceScriptAndPush) {
  server->delayAction("get_identity", 500);
  server->silenceAction("get_peers");
  server->script("get_groups", [](standin::StandinServer& s, const standin::StandinRequest&) -> std::optional<Json> {
    s.pushEvent(Json{{"event", "group_updated"}});
    return Json{{"event", "groups"}, {"groups", Json::array()}};
  });
  connectLink();

  auto delayed = startTask(service->sendRequest("get_identity"));
  auto silent = startTask(service->sendRequest("get_peers"));
  auto scripted = startTask(service->sendRequest("get_groups"));
  ASSERT_TRUE(finish(scripted));
  EXPECT_EQ((*scripted->value)["event"], "groups");
  ASSERT_TRUE(runUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0]["event"], "group_updated");

  // 499 ms is one short of the delay set above and 1 more makes exactly 500, so the reply is
  // tested on both sides of the boundary.
  clock.advance(499);
  runFor(30);
  EXPECT_FALSE(delayed->done);
  clock.advance(1);
  ASSERT_TRUE(finish(delayed));
  EXPECT_EQ((*delayed->value)["event"], "identity");

  // 500 ms have already passed since the requests were sent, and 500 + 9500 is the 10 s that a
  // plain request such as get_peers may take.
  clock.advance(9500);
  ASSERT_TRUE(finish(silent));
  EXPECT_EQ(silent->errorType, "TimeoutError");
  EXPECT_EQ(count("get_peers"), 1u);

  server->clearControls();
  auto normal = startTask(service->sendRequest("get_peers"));
  ASSERT_TRUE(finish(normal));
  EXPECT_EQ((*normal->value)["event"], "peers");
}

TEST_F(StandinTest, ShutdownIsAcknowledgedBeforeTheExit) {
  std::vector<int> exits;
  server->onExit = [&](int code) { exits.push_back(code); };
  connectLink();
  auto r = startTask(service->sendRequest("shutdown"));
  // A link lost before the acknowledgement would leave an error and no value here. The exit code
  // comes separately through onExit, so it is waited for on its own.
  ASSERT_TRUE(finish(r));
  ASSERT_TRUE(r->value) << r->error;
  EXPECT_EQ((*r->value)["event"], "shutdown_ack");
  ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<int>{0});
}

} // namespace
} // namespace quarn::test
