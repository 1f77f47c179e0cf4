// A back end that floods the store with events: refreshes are coalesced,
// group messages are appended in place and the per-message maps follow the
// caches, so neither requests nor memory grow with the number of events.
#include <malloc.h>

#include "tests/headless/store/store_fixture.hpp"

namespace quarn::test {
namespace {

// Whether the allocator's figures mean anything in this build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

std::size_t heapInUse() { return mallinfo2().uordblks; }

class FloodsTest : public StoreFixture {
protected:
  std::vector<standin::StandinRequest> held;
  int floods_ = 0;

  // Every refresh the flood may start is held until answer() sends it back.
  void holdRefreshes() {
    for (const char* action : {"get_messages", "get_conversations", "get_peers"}) {
      server->script(action, [this](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
        held.push_back(r);
        return std::nullopt;
      });
    }
  }

  void answerHeld() {
    auto requests = std::move(held);
    held.clear();
    for (const auto& r : requests) {
      Json body = Json::object();
      if (r.action == "get_messages") {
        body["event"] = "messages";
        body["messages"] = Json::array();
      } else if (r.action == "get_conversations") {
        body["event"] = "conversations";
        body["conversations"] = Json::array();
      } else {
        body["event"] = "peers";
        body["peers"] = Json::array();
      }
      server->reply(r, body);
    }
  }

  // Pushes the events back to back, then waits until the store has handled
  // the last of them.
  void flood(std::size_t n, const std::function<Json(std::size_t)>& make) {
    for (std::size_t i = 0; i < n; ++i) server->pushEvent(make(i));
    // A mark of its own each time: the last flood's would already be there.
    const std::string mark = "flood-handled-" + std::to_string(++floods_);
    Json health = parsed(R"({"event": "mesh_health"})");
    health["status"] = mark;
    server->pushEvent(health);
    ASSERT_TRUE(runUntil([&] { return store->meshHealthStatus() == mark; }, 60000));
  }

  std::map<std::string, std::size_t> counts() const {
    return {{"get_messages", count("get_messages")},
            {"get_conversations", count("get_conversations")},
            {"get_peers", count("get_peers")}};
  }
};

TEST_F(FloodsTest, TenThousandEventsSendAtMostTwoRequestsOfEachKind) {
  struct Case {
    const char* name;
    std::function<Json(std::size_t)> event;
    std::map<std::string, std::size_t> requests; // while the first ones are held
  };
  const Case cases[] = {
      {"direct messages from one peer",
       [](std::size_t i) {
         Json e = parsed(R"({"event": "message_received", "message": {"peer_hash": "abcdef123456",
                             "direction": "received", "content": "flood"}})");
         e["message"]["message_id"] = "m" + std::to_string(i);
         return e;
       },
       {{"get_messages", 1}, {"get_conversations", 1}, {"get_peers", 1}}},
      {"group messages",
       [](std::size_t i) {
         Json e = parsed(R"({"event": "group_message_received", "group_id": "g1", "sender": "aa",
                             "content": "flood"})");
         e["message_id"] = "gm" + std::to_string(i);
         return e;
       },
       {{"get_messages", 0}, {"get_conversations", 1}, {"get_peers", 0}}},
      {"status of messages nobody holds",
       [](std::size_t i) {
         Json e = parsed(R"({"event": "message_status_update", "status": "delivered"})");
         e["message_id"] = "x" + std::to_string(i);
         return e;
       },
       {{"get_messages", 0}, {"get_conversations", 1}, {"get_peers", 0}}},
      {"peers going offline", [](std::size_t) { return parsed(R"({"event": "peer_offline"})"); },
       {{"get_messages", 0}, {"get_conversations", 0}, {"get_peers", 1}}},
  };
  connectStore();
  holdRefreshes();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    runFor(20);
    server->clearReceived();
    const std::size_t heapBefore = heapInUse();
    flood(10'000, tc.event);
    // The requests reach the stand-in after the store has sent them.
    runUntil([&] { return counts() == tc.requests; });
    runFor(50);
    EXPECT_EQ(counts(), tc.requests);

    // Every event after the first asked while a run was out: one more run
    // of each kind, and then none.
    std::map<std::string, std::size_t> twice;
    for (const auto& [action, n] : tc.requests) twice[action] = 2 * n;
    answerHeld();
    ASSERT_TRUE(runUntil([&] { return counts() == twice; }));
    answerHeld();
    runFor(50);
    EXPECT_EQ(counts(), twice);
    EXPECT_TRUE(held.empty());
    if (kPlainAllocator) {
      // The group's ten thousand cached messages are what the store keeps.
      const std::size_t kept = store->groupMessagesOf("g1").size() * 1024;
      EXPECT_LT(heapInUse(), heapBefore + kept + 4 * 1024 * 1024);
    }
  }
  const auto group = store->groupMessagesOf("g1");
  ASSERT_EQ(group.size(), 10'000u);
  EXPECT_EQ(group.front()->id, "gm0");
  EXPECT_EQ(group.back()->id, "gm9999");
}

TEST_F(FloodsTest, DeliveryMapsOfMessagesNoCacheHoldsAreDropped) {
  connectStore();
  flood(10'000, [](std::size_t i) {
    Json e = parsed(R"({"event": "group_recipient_status", "member": "aa", "status": "delivered", "rtt": 0.5})");
    e["message_id"] = "gm" + std::to_string(i);
    return e;
  });
  ASSERT_NE(store->groupRecipientStatus("gm42"), nullptr);

  // Replacing a group's cache keeps the maps of what it holds.
  answer("get_group_messages", parsed(R"({"event": "group_messages", "messages": [
      {"message_id": "gm42", "direction": "sent", "content": "hi", "group_id": "g1"}]})"));
  run(store->fetchGroupMessages("g1"));
  EXPECT_EQ(store->groupRecipientStatus("gm41"), nullptr);
  EXPECT_EQ(store->groupRecipientRtt("gm9999"), nullptr);
  ASSERT_NE(store->groupRecipientStatus("gm42"), nullptr);
  EXPECT_EQ(*store->groupRecipientStatus("gm42")->find("aa"), "delivered");

  // Leaving the group empties its cache, and the maps go with it.
  push(parsed(R"({"event": "group_left", "group_id": "g1"})"));
  EXPECT_EQ(store->groupRecipientStatus("gm42"), nullptr);
  EXPECT_EQ(store->groupRecipientRtt("gm42"), nullptr);
}

} // namespace
} // namespace quarn::test
