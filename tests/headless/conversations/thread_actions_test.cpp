// What the open thread asks of the stand-in: older pages, cancelling,
// resending and reactions, with the notices each outcome shows.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "tests/headless/conversations/comms_state_fixture.hpp"

namespace quarn::test {
namespace {

class ThreadActionsTest : public CommsStateTest {
protected:
  // A timeout is recorded by EXPECT and the lookup still runs, so the result may be null. Callers
  // that use the message assert it first.
  MessagePtr open(const std::string& peer, const std::string& content) {
    state->selectPeer(peer);
    EXPECT_TRUE(runUntil([&] { return !store->getMessages(peer).empty(); }, 3000));
    return byContent(peer, content);
  }
  // Searches the store afresh on each call, so a caller sees the message's present status and
  // reactions, not those of a pointer it kept. The first match wins.
  MessagePtr byContent(const std::string& peer, const std::string& content) const {
    for (const MessagePtr& m : store->getMessages(peer)) {
      if (m->content == content) return m;
    }
    return nullptr;
  }
  std::size_t pagesAsked() const {
    std::size_t n = 0;
    // Requests without "before" are left out, so only requests for older pages are counted.
    for (const Json& f : server->receivedRequests("get_messages")) n += f.contains("before") ? 1 : 0;
    return n;
  }
};

TEST_F(ThreadActionsTest, TheOldestRowAsksForOnePageUntilTheListChangesOrTheLinkReturns) {
  open(kBen, "");
  ASSERT_EQ(store->getMessages(kBen).size(), 50u);
  server->clearReceived();
  state->_loadOlderHistory(kBen);
  state->_loadOlderHistory(kBen);
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kBen).size() == 100; }, 3000));
  // Gives a second request time to arrive; without the wait the count of one could be read too
  // early.
  runFor(20);
  EXPECT_EQ(pagesAsked(), 1u);
  EXPECT_EQ(lastRequest("get_messages").value("peer", ""), kBen);

  // The next oldest message is a new key.
  state->_loadOlderHistory(kBen);
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kBen).size() == 150; }, 3000));
  EXPECT_EQ(pagesAsked(), 2u);

  // A page asked and not answered keeps its key: the same oldest message
  // is not asked for again.
  const std::vector<MessagePtr>& cached = store->getMessages(kBen);
  // Sets by hand the key an unanswered request leaves behind: this peer, 150 messages and the
  // oldest id. The call below works out the same key and must send nothing.
  state->setOlderPageKey(OlderPageKey{kBen, cached.size(), cached.front()->id});
  state->_loadOlderHistory(kBen);
  runFor(50);
  EXPECT_EQ(pagesAsked(), 2u);
}

TEST_F(ThreadActionsTest, CancelTakesAWaitingMessageAndReportsARefusal) {
  MessagePtr waiting = open(kEli, "Ping me when you see this.");
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(_bubbleActions(*waiting, false)->cancel);
  auto cancelling = run(state->_cancelMessage(waiting->id));
  ASSERT_TRUE(runUntil([&] { return cancelling->done; }, 3000));
  // The task being done is not taken as proof of the new status, so the store's copy is awaited
  // separately.
  ASSERT_TRUE(runUntil([&] { return byContent(kEli, waiting->content)->status == "cancelled"; }, 3000));
  EXPECT_TRUE(notices.empty());

  // Cancelled is no longer waiting: a second try is refused.
  auto again = run(state->_cancelMessage(waiting->id));
  ASSERT_TRUE(runUntil([&] { return again->done; }, 3000));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kCancelRefused);
  EXPECT_EQ(notices[0].durationMs, 4000);
}

TEST_F(ThreadActionsTest, ResendRunsOnceAtATimeAndNamesWhatWentWrong) {
  MessagePtr failed = open(kEli, "Are you back in coverage?");
  ASSERT_TRUE(failed);
  server->clearReceived();
  auto first = startTask(state->_resend(failed));
  // Checked with no loop turn after the start, so the mark must be set before the task first
  // waits. It is what turns the second press away.
  EXPECT_TRUE(state->resending(failed->id));
  EXPECT_EQ(_bubbleActions(*failed, state->resending(failed->id))->resend, ResendButton::busy);
  auto second = startTask(state->_resend(failed));
  EXPECT_TRUE(second->done) << "a second press returns at once";
  ASSERT_TRUE(finish(first));
  runFor(20);
  EXPECT_EQ(count("send_message"), 1u);
  EXPECT_FALSE(state->resending(failed->id));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(failed->status, "failed") << "the old message stays as it was";

  struct Case {
    const char* name;
    std::string attachmentType;
    std::optional<std::string> groupId;
    const char* notice;
  } cases[] = {
      {"attachment gone", "file", std::nullopt, kResendMediaGone},
      {"group refused", "", std::string("no-such-group"), kResendFailed},
  };
  for (const Case& c : cases) {
    notices.clear();
    // A copy under its own id leaves the stored message unchanged and keeps each row's resending
    // mark apart from the others.
    auto m = std::make_shared<Message>(*failed);
    m->id = std::string("gone-") + c.name;
    if (!c.attachmentType.empty()) m->attachmentType = c.attachmentType;
    m->groupId = c.groupId;
    auto resending = run(state->_resend(m));
    ASSERT_TRUE(runUntil([&] { return resending->done; }, 3000)) << c.name;
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].text, c.notice) << c.name;
    EXPECT_FALSE(state->resending(m->id)) << c.name;
  }
}

TEST_F(ThreadActionsTest, AReactionComesBackAsAChipAndGroupsSendNone) {
  MessagePtr asked = open(kDara, "Are you at the hut?");
  ASSERT_TRUE(asked);
  server->clearReceived();
  state->_react(*asked, std::string(kReactionPalette[0]));
  ASSERT_TRUE(runUntil(
      [&] {
        MessagePtr now = byContent(kDara, asked->content);
        return now && now->reactions.size() == 1;
      },
      3000));
  const MessageReaction& chip = byContent(kDara, asked->content)->reactions[0];
  EXPECT_EQ(chip.emoji, kReactionPalette[0]);
  EXPECT_TRUE(chip.mine);
  EXPECT_FALSE(reactionCountText(chip));
  // Accepts the peer under "recipient" or, failing that, under "peer".
  EXPECT_EQ(lastRequest("send_reaction").value("recipient", lastRequest("send_reaction").value("peer", "")), kDara);

  Message group = *asked;
  group.groupId = kTrailGroup;
  state->_react(group, "x");
  runFor(50);
  // The one request counted is the earlier palette reaction; the group copy added none.
  EXPECT_EQ(count("send_reaction"), 1u);
}

} // namespace
} // namespace quarn::test
