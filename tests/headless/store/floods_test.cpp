// A back end that floods the store with events: every refresh an event asks
// for is coalesced by kind and key, messages are fetched only for the
// threads the store keeps, and the caches that events fill stay bounded,
// so neither requests nor memory grow with the number of events.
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

// Every request an event can lead to.
const char* const kRefreshActions[] = {"get_messages",     "get_conversations", "get_peers",
                                       "list_groups",      "get_group_members", "list_quarantined",
                                       "list_orgs",        "get_reticulum_config", "get_network_activation",
                                       "get_network_status", "get_identity"};

const std::string kCachedPeer = "abcdef123456";
const std::string kOpenPeer = "0000aaaa0000";

// A page of a peer's messages, as the back end would answer "get_messages".
Json pageOf(const std::string& peer, std::size_t n) {
  Json reply = parsed(R"({"event": "messages", "messages": []})");
  for (std::size_t k = 0; k < n; ++k) {
    Json m = parsed(R"({"direction": "received", "content": "hello", "timestamp": "2024-05-01T10:00:00Z"})");
    m["message_id"] = peer + "-" + std::to_string(k);
    m["peer_hash"] = peer;
    m["lxmf_hash"] = "lx-" + peer + "-" + std::to_string(k);
    reply["messages"].push_back(std::move(m));
  }
  return reply;
}

class FloodsTest : public StoreFixture {
protected:
  std::vector<standin::StandinRequest> held;
  int floods_ = 0;

  // Every refresh is held until answerHeld() answers it.
  void holdRefreshes() {
    for (const char* action : kRefreshActions) server->script(action, holdInto(held));
  }

  // Answers what is held as the stand-in would (a peer's messages as a
  // page of them), and returns whether anything was.
  bool answerHeld() {
    auto requests = std::move(held);
    held.clear();
    for (const auto& r : requests) {
      std::optional<Json> body;
      if (r.action == "get_messages") {
        body = pageOf(r.frame.value("peer", ""), 3);
      } else if (auto handler = server->handlerOf(r.action)) {
        body = handler(*server, r);
      }
      server->reply(r, body.value_or(parsed(R"({"event": "error", "error": "held"})")));
    }
    return !requests.empty();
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
    std::map<std::string, std::size_t> out;
    for (const char* action : kRefreshActions) {
      if (const std::size_t n = count(action)) out[action] = n;
    }
    return out;
  }

  // A connected store that keeps one peer's thread and knows one group.
  void connectWithThreadAndGroup() {
    connectStore();
    answer("get_messages", pageOf(kCachedPeer, 3));
    run(store->fetchMessages(kCachedPeer));
    ASSERT_EQ(store->getMessages(kCachedPeer).size(), 3u);
    answer("list_groups", parsed(R"({"event": "groups", "groups": [{"group_id": "g1", "name": "Hikers"}]})"));
    run(store->fetchGroups());
    ASSERT_NE(store->getGroup("g1"), nullptr);
  }
};

Json event(const char* text) { return parsed(text); }

TEST_F(FloodsTest, EveryEventKindKeepsOneRequestOutAndOneOwed) {
  using Counts = std::map<std::string, std::size_t>;
  struct Case {
    const char* name;
    std::function<Json(std::size_t)> event;
    Counts inFlight; // while the first ones are held
  };
  const Case cases[] = {
      {"direct messages in a kept thread",
       [](std::size_t i) {
         Json e = event(R"({"event": "message_received", "message": {"direction": "received", "content": "x"}})");
         e["message"]["peer_hash"] = kCachedPeer;
         e["message"]["message_id"] = "m" + std::to_string(i);
         return e;
       },
       {{"get_messages", 1}, {"get_conversations", 1}, {"get_peers", 1}}},
      {"direct messages from as many senders",
       [](std::size_t i) {
         Json e = event(R"({"event": "message_received", "message": {"direction": "received", "content": "x"}})");
         e["message"]["peer_hash"] = "5e4d" + std::to_string(i);
         return e;
       },
       {{"get_conversations", 1}, {"get_peers", 1}}},
      {"reactions to one cached message",
       [](std::size_t) {
         Json e = event(R"({"event": "reaction_update", "emoji": "+"})");
         e["target_message_id"] = kCachedPeer + "-1";
         return e;
       },
       {{"get_messages", 1}}},
      {"group messages",
       [](std::size_t i) {
         Json e = event(R"({"event": "group_message_received", "group_id": "g1", "sender": "aa", "content": "x"})");
         e["message_id"] = "gm" + std::to_string(i);
         return e;
       },
       {{"get_conversations", 1}}},
      {"status of messages nobody holds",
       [](std::size_t i) {
         Json e = event(R"({"event": "message_status_update", "status": "delivered"})");
         e["message_id"] = "x" + std::to_string(i);
         return e;
       },
       {{"get_conversations", 1}}},
      {"peers going offline", [](std::size_t) { return event(R"({"event": "peer_offline"})"); }, {{"get_peers", 1}}},
      {"peers changing", [](std::size_t) { return event(R"({"event": "peers_changed", "reason": "x"})"); },
       {{"get_peers", 1}}},
      {"contacts announcing",
       [](std::size_t i) {
         Json e = event(R"({"event": "peer_discovered"})");
         e["peer"] = contactRow("c0ffee" + std::to_string(i % 50), "Announcer");
         return e;
       },
       {{"get_peers", 1}, {"get_conversations", 1}}},
      {"message requests", [](std::size_t) { return event(R"({"event": "quarantine_added"})"); },
       {{"list_quarantined", 1}}},
      {"message requests purged",
       [](std::size_t i) { return event(i % 2 ? R"({"event": "quarantine_purged"})" : R"({"event": "quarantine_updated"})"); },
       {{"list_quarantined", 1}}},
      {"members coming and going",
       [](std::size_t i) {
         return event(i % 2 ? R"({"event": "group_member_added", "group_id": "g1"})"
                            : R"({"event": "group_member_left", "group_id": "g1"})");
       },
       {{"get_group_members", 1}}},
      {"another member removed",
       [](std::size_t) { return event(R"({"event": "group_member_removed", "group_id": "g1", "member": "bb"})"); },
       {{"get_group_members", 1}}},
      {"invitations", [](std::size_t) { return event(R"({"event": "group_invite_received", "group_id": "g2"})"); },
       {{"list_groups", 1}, {"get_conversations", 1}}},
      {"groups created", [](std::size_t) { return event(R"({"event": "group_created", "group_id": "g3"})"); },
       {{"list_groups", 1}}},
      {"groups renamed",
       [](std::size_t i) {
         Json e = event(R"({"event": "group_renamed", "group_id": "g1"})");
         e["name"] = "Hikers " + std::to_string(i);
         return e;
       },
       {{"get_conversations", 1}}},
      {"network selections", [](std::size_t) { return event(R"({"event": "network_selection_changed"})"); },
       {{"list_orgs", 1}, {"get_reticulum_config", 1}, {"get_network_activation", 1}}},
      {"configuration reapplied", [](std::size_t) { return event(R"({"event": "configuration_reapplied"})"); },
       {{"get_network_activation", 1}}},
      {"restores staged", [](std::size_t) { return event(R"({"event": "restore_staged"})"); },
       {{"get_network_status", 1}}},
      {"identities restored", [](std::size_t) { return event(R"({"event": "identity_restored"})"); },
       {{"get_identity", 1}}},
  };
  connectWithThreadAndGroup();
  holdRefreshes();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    runFor(20);
    server->clearReceived();
    const std::size_t heapBefore = heapInUse();
    flood(1'000, tc.event);
    // The requests reach the stand-in after the store has sent them.
    runUntil([&] { return counts() == tc.inFlight; });
    runFor(50);
    EXPECT_EQ(counts(), tc.inFlight);

    // Every event after the first asked while a run was out: one more run
    // of each, a pause after the answer, and then none. Each answer is
    // followed until the store has sent what it owes or has nothing out,
    // however slow the machine.
    const auto settled = [&] {
      return !held.empty() || (store->ws().pendingRequestCount() == 0 && !g_main_context_pending(nullptr));
    };
    for (int round = 0; round < 10 && answerHeld(); ++round) {
      ASSERT_TRUE(runUntil(settled, 30000));
      if (!held.empty()) continue;
      clock.advance(QuarnProvider::kRefreshPauseMs);
      ASSERT_TRUE(runUntil(settled, 30000));
    }
    runFor(50);
    EXPECT_TRUE(held.empty());
    for (const auto& [action, n] : counts()) {
      SCOPED_TRACE(action);
      ASSERT_TRUE(tc.inFlight.contains(action));
      EXPECT_EQ(n, 2 * tc.inFlight.at(action));
    }
    if (kPlainAllocator) {
      EXPECT_LT(heapInUse(), heapBefore + 4 * 1024 * 1024);
    }
  }
}

TEST_F(FloodsTest, MessagesFromManySendersFetchOnlyTheThreadsKept) {
  connectStore();
  server->script("get_messages", [](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
    return pageOf(r.frame.value("peer", ""), 60);
  });
  const auto peer = [](int i) { return "feed" + std::to_string(1000 + i); };
  // The user opens forty conversations one after the other, then one more
  // that stays open; a picture of the first was fetched.
  answer("get_media", parsed(R"({"event": "media", "data": "AAAA"})"));
  for (int i = 0; i < 40; ++i) {
    store->setOpenThread(peer(i), std::nullopt);
    run(store->fetchMessages(peer(i)));
    if (i == 0) {
      run(store->fetchMedia(peer(0) + "-55"));
      ASSERT_NE(store->getCachedMedia(peer(0) + "-55"), nullptr);
    }
  }
  store->setOpenThread(kOpenPeer, std::nullopt);
  run(store->fetchMessages(kOpenPeer));

  // The least recently used ones beyond the few kept are gone, with their
  // pictures; the others keep their newest page, the open one everything.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(peer(i));
    EXPECT_EQ(store->getMessages(peer(i)).size(), i < 40 - static_cast<int>(QuarnProvider::kRecentThreads) ? 0u : 50u);
  }
  EXPECT_EQ(store->getCachedMedia(peer(0) + "-55"), nullptr);
  EXPECT_EQ(store->getMessages(kOpenPeer).size(), 60u);

  // Messages from ten thousand senders nobody keeps fetch no thread; one
  // in the open thread does.
  const std::size_t before = count("get_messages");
  const std::size_t heapBefore = heapInUse();
  for (int i = 0; i < 10'000; ++i) {
    Json e = parsed(R"({"event": "message_received", "message": {"direction": "received", "content": "x"}})");
    e["message"]["peer_hash"] = "5e4d" + std::to_string(i);
    e["message"]["message_id"] = "n" + std::to_string(i);
    server->pushEvent(std::move(e));
  }
  Json mine = parsed(R"({"event": "message_received", "message": {"direction": "received", "content": "x"}})");
  mine["message"]["peer_hash"] = kOpenPeer;
  push(mine);
  ASSERT_TRUE(waitForRequests("get_messages", before + 1, 60000));
  settle();
  EXPECT_EQ(count("get_messages"), before + 1);
  EXPECT_EQ(lastRequest("get_messages")["peer"], kOpenPeer);
  if (kPlainAllocator) {
    EXPECT_LT(heapInUse(), heapBefore + 4 * 1024 * 1024);
  }

  // A conversation left behind keeps its newest page.
  store->setOpenThread(std::nullopt, std::nullopt);
  EXPECT_EQ(store->getMessages(kOpenPeer).size(), 50u);
}

TEST_F(FloodsTest, DeliveryMapsOfMessagesNoCacheHoldsStayFew) {
  connectStore();
  // A status can come before the reply of the send it is about: its maps
  // are made, and kept when the message then arrives.
  push(parsed(R"({"event": "group_recipient_status", "message_id": "mine", "member": "aa", "status": "delivered"})"));
  answer("send_group_message", parsed(R"({"event": "group_message_queued", "message_id": "mine"})"));
  run(store->sendGroupMessage("g1", "hi", "standard"));
  ASSERT_EQ(store->groupMessagesOf("g1").size(), 1u);

  flood(10'000, [](std::size_t i) {
    Json e = parsed(R"({"event": "group_recipient_status", "member": "aa", "status": "delivered", "rtt": 0.5})");
    e["message_id"] = "gm" + std::to_string(i);
    return e;
  });
  // Of the ids no cache holds only the newest few keep their maps.
  for (const char* gone : {"gm0", "gm42", "gm9000"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(store->groupRecipientStatus(gone), nullptr);
    EXPECT_EQ(store->groupRecipientRtt(gone), nullptr);
  }
  ASSERT_NE(store->groupRecipientStatus("gm9999"), nullptr);
  ASSERT_NE(store->groupRecipientStatus("mine"), nullptr);
  EXPECT_EQ(*store->groupRecipientStatus("mine")->find("aa"), "delivered");

  // Replacing a group's cache keeps the maps of what it holds.
  answer("get_group_messages", parsed(R"({"event": "group_messages", "messages": [
      {"message_id": "mine", "direction": "sent", "content": "hi", "group_id": "g1"}]})"));
  run(store->fetchGroupMessages("g1"));
  EXPECT_EQ(store->groupRecipientStatus("gm9999"), nullptr);
  ASSERT_NE(store->groupRecipientStatus("mine"), nullptr);

  // Leaving the group empties its cache, and the maps go with it.
  push(parsed(R"({"event": "group_left", "group_id": "g1"})"));
  EXPECT_EQ(store->groupRecipientStatus("mine"), nullptr);
  EXPECT_EQ(store->groupRecipientRtt("mine"), nullptr);
}

} // namespace
} // namespace quarn::test
