// Standing down from SOS: the state ends at once, then every known peer is
// told once, in a priority message.
#include "tests/headless/store_netloc/netloc_fixture.hpp"

namespace quarn::test {
namespace {

class SosTest : public NetlocFixture {
protected:
  struct Sent {
    std::string destination;
    std::string content;
    std::string mode;
    bool sosStillActive;
  };
  std::vector<Sent> sent;

  // Records every message; kC2 refuses.
  void recordMessages() {
    server->script("send_message", [this](standin::StandinServer&, const standin::StandinRequest& r)
                                        -> std::optional<Json> {
      const std::string to = r.frame.value("destination", "");
      sent.push_back({to, r.frame.value("content", ""), r.frame.value("delivery_mode", ""), store->sosActive()});
      if (to == kC2) return Json{{"event", "error"}, {"error", "No path"}};
      return Json{{"event", "message_sent"}, {"message_id", "m" + std::to_string(sent.size())}};
    });
  }
};

TEST_F(SosTest, StandingDownTellsEveryPeerOnceAfterTheStateEnded) {
  // The same peer listed twice is told once.
  contacts({contactRow(kC1, "Ada"), contactRow(kC2, "Bo"), contactRow(kC1, "Ada")});
  connectStore();
  ASSERT_EQ(store->peers().size(), 3u);
  recordMessages();
  EXPECT_EQ(store->sosReachedCount(), 0u);
  QuarnProviderTestAccess::raiseSos(*store);
  ASSERT_TRUE(store->sosActive());
  EXPECT_EQ(store->sosReachedCount(), 2u);

  const int heard = notified;
  run(store->deactivateSos());
  EXPECT_FALSE(store->sosActive());
  EXPECT_FALSE(store->sosStartedAt().has_value());
  EXPECT_GT(notified, heard);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].destination, kC1);
  EXPECT_EQ(sent[1].destination, kC2);
  for (const auto& s : sent) {
    EXPECT_EQ(s.content, "SOS STAND-DOWN \u2014 Unit has cleared the emergency.");
    EXPECT_EQ(s.mode, "priority");
    EXPECT_FALSE(s.sosStillActive);
  }
  // What was sent shows in that conversation; the refusal left nothing.
  EXPECT_EQ(store->getMessages(kC1).size(), 1u);
  EXPECT_TRUE(store->getMessages(kC2).empty());

  // Already inactive: nothing more is sent.
  run(store->deactivateSos());
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(SosTest, TheStandDownCarriesTheDisplayNameAsItStands) {
  section("identity")["display_name"] = "Ranger 7";
  contacts({contactRow(kC1, "Ada")});
  connectStore();
  ASSERT_EQ(store->displayName(), "Ranger 7");
  recordMessages();
  QuarnProviderTestAccess::raiseSos(*store);
  run(store->deactivateSos());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content, "SOS STAND-DOWN \u2014 Ranger 7 has cleared the emergency.");
}

} // namespace
} // namespace quarn::test
