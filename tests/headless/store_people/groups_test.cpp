// Groups with their per-member delivery, and the slow-stamp prompts.
#include "tests/headless/store_people/people_support.hpp"

namespace quarn::test {
namespace {

// Checks what the store keeps of groups and slow-stamp prompts by scripting the server's replies
// and pushing events. A test sets a reply with answer(), runs a store call with run(), and reads
// the result back through the store's getters, so the reply must be set before the call that asks
// for it. Where order of arrival matters, a reply is held back and released by advancing the
// clock, while startTask() keeps the call pending. The create-and-leave test scripts nothing and
// relies on the server's own group handling.
class GroupsTest : public PeopleFixture {
protected:
  // Ids come out in the store's own order, so one comparison checks both the sorting and which
  // groups are left out.
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const Group& g : store->groups()) out.push_back(g.groupId);
    return out;
  }
};

// The rows are not in time order, and each leaves something out or gives it oddly. An absent
// is_active and the number 1 both count as active, and only g3's false hides a group. g4 has no
// name and a fractional count.
const char* kGroups = R"({"event": "groups", "groups": [
    {"group_id": "g1", "name": "Hikers", "updated_at": "2023-11-14T20:00:00Z"},
    {"group_id": "g2", "name": "Radio", "updated_at": "2023-11-14T21:00:00Z", "is_active": 1},
    {"group_id": "g3", "name": "Old", "updated_at": "2023-11-14T21:30:00Z", "is_active": false},
    {"group_id": "g4", "member_count": 3.9, "updated_at": "2023-11-14T19:00:00Z"}]})";

TEST_F(GroupsTest, ActiveGroupsAreListedNewestFirstAndARenameMovesOneToTheTop) {
  answer("list_groups", parsed(kGroups));
  run(store->fetchGroups());
  // By time the order is g3 (21:30), g2 (21:00), g1 (20:00), g4 (19:00). g3 is inactive, so it
  // drops out of the list, yet getGroup still finds it.
  EXPECT_EQ(listed(), (std::vector<std::string>{"g2", "g1", "g4"}));
  ASSERT_NE(store->getGroup("g3"), nullptr);
  EXPECT_FALSE(store->getGroup("g3")->isActive);
  EXPECT_EQ(store->getGroup("g4")->name, "Unnamed Group");
  // The count 3.9 is cut to 3, not rounded to 4.
  EXPECT_EQ(store->getGroup("g4")->memberCount, 3);

  // Taken before the push, since the rename makes the store ask for the conversations again on its
  // own.
  const auto conversations = count("get_conversations");
  push(parsed(R"({"event": "group_renamed", "group_id": "g4", "name": "Summit team"})"));
  // The event carries no time, yet g4 goes from last place, at 19:00, to first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"g4", "g2", "g1"}));
  EXPECT_EQ(store->getGroup("g4")->name, "Summit team");
  EXPECT_TRUE(waitForRequests("get_conversations", conversations + 1));
}

TEST_F(GroupsTest, AMalformedRowKeepsTheGroupsThatWereThere) {
  answer("list_groups", parsed(kGroups));
  run(store->fetchGroups());
  ConsoleCapture console;
  // g9 is usable even without a time, but g10's time cannot be read. One such row fails the whole
  // answer, so g9 must not get in either: the rows replace the old list together or not at all.
  answer("list_groups", parsed(R"({"event": "groups", "groups": [
      {"group_id": "g9", "name": "New"}, {"group_id": "g10", "updated_at": "yesterday"}]})"));
  run(store->fetchGroups());
  EXPECT_TRUE(console.contains("fetchGroups failed: "));
  EXPECT_EQ(listed(), (std::vector<std::string>{"g2", "g1", "g4"}));
  EXPECT_EQ(store->getGroup("g9"), nullptr);

  answer("list_groups", parsed(R"({"event": "error", "error": "busy"})"));
  run(store->fetchGroups());
  EXPECT_EQ(listed().size(), 3u);
  // The right event without a "groups" field counts as an empty list and clears the groups, while
  // the error reply above left all three in place.
  answer("list_groups", parsed(R"({"event": "groups"})"));
  run(store->fetchGroups());
  EXPECT_TRUE(listed().empty());
}

TEST_F(GroupsTest, RecipientsOfAFetchReplaceTheirMapsAndForgetRoundTrips) {
  answer("get_group_members", parsed(R"({"event": "group_members", "members": [
      {"member_dest_hash": "abcdef0123", "display_name": "Unknown", "group_id": "g1"},
      {"member_dest_hash": "bb", "role": "owner"}]})"));
  run(store->fetchGroupMembers("g1"));
  const auto members = store->groupMembersOf("g1");
  ASSERT_EQ(members.size(), 2u);
  // The name "Unknown" counts as no name, so the label falls back to the first six characters of
  // the hash.
  EXPECT_EQ(members[0].displayLabel(), "Quarn user \u00b7 abcdef");
  EXPECT_EQ(members[0].role, "member");
  EXPECT_TRUE(members[1].isOwner());
  EXPECT_TRUE(store->groupMembersOf("g2").empty());

  // Both events arrive before any group message is cached, and the store keeps maps for them all
  // the same. The round trip of 1.5 has to be there first, or its disappearance after the fetch
  // would prove nothing.
  push(parsed(R"({"event": "group_recipient_status", "message_id": "gm1", "member": "aa", "status": "delivered",
                  "rtt": 1.5})"));
  push(parsed(R"({"event": "group_recipient_status", "message_id": "gm3", "member": "aa", "status": "delivered"})"));
  ASSERT_EQ(*store->groupRecipientRtt("gm1")->find("aa"), 1.5);

  answer("get_group_messages", parsed(R"({"event": "group_messages", "messages": [
      {"message_id": "gm1", "direction": "sent", "content": "hi", "group_id": "g1"},
      {"message_id": "gm2", "content": "yo", "group_id": "g1"}],
      "recipients": {"gm1": [{"member_dest_hash": "aa", "status": "delivered"}, {"member_dest_hash": "bb"},
                             {"member_dest_hash": "cc", "status": "delivered"}, {"status": "delivered"}],
                     "gm2": null}})"));
  run(store->fetchGroupMessages("g1"));
  ASSERT_EQ(store->groupMessagesOf("g1").size(), 2u);
  const auto* status = store->groupRecipientStatus("gm1");
  ASSERT_NE(status, nullptr);
  // Four rows were listed for gm1, but the one without a member hash is skipped, leaving aa, bb
  // and cc. bb came without a status and starts as "sending".
  EXPECT_EQ(status->size(), 3u);
  EXPECT_EQ(*status->find("bb"), "sending");
  // The pair is delivered members, then all members: aa and cc out of three.
  EXPECT_EQ(store->groupDeliverySummary("gm1"), std::make_pair(2, 3));
  // aa still has an entry, but an empty one. The fetched rows replace the map instead of merging
  // into it, so the 1.5 from the earlier event is gone.
  EXPECT_FALSE(store->groupRecipientRtt("gm1")->find("aa")->has_value());
  EXPECT_EQ(store->groupDeliverySummary("gm2"), std::make_pair(0, 0));
  EXPECT_EQ(store->groupDeliverySummary("unknown"), std::make_pair(0, 0));
  // A message no group cache holds loses its maps when a cache is replaced.
  EXPECT_EQ(store->groupRecipientStatus("gm3"), nullptr);
  EXPECT_EQ(store->groupDeliverySummary("gm3"), std::make_pair(0, 0));

  // A row of the wrong shape changes nothing.
  answer("get_group_messages", parsed(R"({"event": "group_messages", "messages": [],
      "recipients": {"gm1": ["aa"]}})"));
  run(store->fetchGroupMessages("g1"));
  // That answer's message list was empty, so storing the messages before checking the recipients
  // would leave 0 here.
  EXPECT_EQ(store->groupMessagesOf("g1").size(), 2u);
  EXPECT_EQ(store->groupRecipientStatus("gm1")->size(), 3u);
}

TEST_F(GroupsTest, SendingTellsWhetherTheBackEndQueuedTheMessage) {
  auto conversations = count("get_conversations");
  answer("send_group_message", parsed(R"({"event": "group_message_queued"})"));
  auto queued = run(store->sendGroupMessage("g1", "hello", "priority"));
  EXPECT_EQ(queued->value, true);
  // The reply named no message id, so the send succeeds but no entry is added to the thread.
  EXPECT_TRUE(store->groupMessagesOf("g1").empty());
  EXPECT_EQ(count("get_conversations"), conversations + 1);
  EXPECT_EQ(lastRequest("send_group_message")["delivery_mode"], "priority");

  ConsoleCapture console;
  answer("send_group_message", parsed(R"({"event": "error", "error": "not a member"})"));
  EXPECT_EQ(run(store->sendGroupMessage("g1", "hello", "standard"))->value, false);
  EXPECT_TRUE(console.contains("sendGroupMessage error: not a member"));

  // Events about the message may come before the reply that names it.
  server->delayAction("send_group_message", 500);
  answer("send_group_message", parsed(R"({"event": "group_message_queued", "message_id": "gm9"})"));
  // The reply is held for 500 ms, so the call is still pending when the two events below name gm9,
  // an id the store has not yet been given.
  auto sent = startTask(store->sendGroupMessage("g1", "late reply", "standard"));
  push(parsed(R"({"event": "group_message_sent", "group_id": "g1", "message_id": "gm9"})"));
  push(parsed(R"({"event": "group_recipient_status", "message_id": "gm9", "member": "aa", "status": "delivered",
                  "rtt": 0.75})"));
  clock.advance(500);
  ASSERT_TRUE(finish(sent));
  EXPECT_EQ(sent->value, true);
  const auto list = store->groupMessagesOf("g1");
  ASSERT_EQ(list.size(), 1u);
  // The early group_message_sent event found no entry to update and is not applied afterwards, so
  // the new entry starts at "sending". The recipient maps checked below did keep what came early.
  EXPECT_EQ(list[0]->status, "sending");
  EXPECT_EQ(list[0]->peerHash, *store->destinationHash());
  EXPECT_EQ(list[0]->groupId, "g1");
  EXPECT_EQ(*store->groupRecipientStatus("gm9")->find("aa"), "delivered");
  EXPECT_EQ(*store->groupRecipientRtt("gm9")->find("aa"), 0.75);

  // A status update of the group's copy changes its status only.
  push(parsed(R"({"event": "message_status_update", "message_id": "gm9", "status": "delivered", "group_id": "g1",
                  "rtt": 3})"));
  EXPECT_EQ(store->groupMessagesOf("g1")[0]->status, "delivered");
  EXPECT_FALSE(store->groupMessagesOf("g1")[0]->rtt.has_value());
}

TEST_F(GroupsTest, CreateAndLeaveAgainstTheStandIn) {
  auto created = run(store->createGroup("Night shift", {hashOf(1), hashOf(2)}));
  // The outer value says that the task finished with a result, the inner one that a group was
  // created.
  ASSERT_TRUE(created->value && *created->value);
  const std::string id = (**created->value)["group_id"].get<std::string>();
  ASSERT_NE(store->getGroup(id), nullptr);
  // Two members were passed in and the creator counts too, which makes three.
  EXPECT_EQ(store->getGroup(id)->memberCount, 3);
  run(store->fetchGroupMembers(id));
  EXPECT_EQ(store->groupMembersOf(id).size(), 3u);

  EXPECT_EQ(run(store->removeGroupMember(id, hashOf(2)))->value, true);
  // The member is already gone, so the same removal is now refused.
  EXPECT_EQ(run(store->removeGroupMember(id, hashOf(2)))->value, false);
  EXPECT_EQ(run(store->sendGroupMessage(id, "first", "standard"))->value, true);
  EXPECT_EQ(store->groupMessagesOf(id).size(), 1u);
  EXPECT_EQ(run(store->leaveGroup(id))->value, true);
  EXPECT_EQ(store->getGroup(id), nullptr);
  EXPECT_TRUE(store->groupMessagesOf(id).empty());
  EXPECT_EQ(run(store->leaveGroup(id))->value, false);

  ConsoleCapture console;
  EXPECT_EQ(answered(run(store->createGroup("", {}))), std::nullopt);
  EXPECT_TRUE(console.contains("createGroup error: "));
}

// The group list and a group's member list may count it differently; every
// place shows one count, and the list asked for later wins.
TEST_F(GroupsTest, AGroupIsCountedAlikeEverywhereFromItsFresherList) {
  // Builds a list holding only g1, so that nothing but its member count differs between answers.
  const auto groups = [](int count) {
    const std::string text = R"({"event": "groups", "groups": [{"group_id": "g1", "name": "Ridge patrol",
                                 "member_count": )" + std::to_string(count) + "}]}";
    return parsed(text.c_str());
  };
  const auto members = [](int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i) rows.push_back(Json{{"member_dest_hash", hashOf(i)}, {"role", "member"}});
    return reply("group_members", "members", std::move(rows));
  };
  // What New message counts, and what the thread's header counts.
  using Counts = std::pair<std::int64_t, std::int64_t>;
  const auto counts = [&] {
    return Counts{store->getGroup("g1")->memberCount, static_cast<std::int64_t>(store->groupMembersOf("g1").size())};
  };
  answer("list_groups", groups(4));
  run(store->fetchGroups());
  answer("get_group_members", members(5));
  run(store->fetchGroupMembers("g1"));
  // The list said 4, but the members were asked for later and number 5, so both places show 5.
  EXPECT_EQ(counts(), (Counts{5, 5}));

  // A list asked for before the members but answered after them is older.
  server->delayAction("list_groups", 500);
  // This list is asked for first and still says 4, but its answer is held for 500 ms. Only
  // list_groups is delayed, so the members fetched next are answered before it. What decides is
  // when a list was asked for, not when it arrived.
  auto late = startTask(store->fetchGroups());
  run(store->fetchGroupMembers("g1"));
  clock.advance(500);
  ASSERT_TRUE(finish(late));
  EXPECT_EQ(counts(), (Counts{5, 5}));
  EXPECT_EQ(count("get_group_members"), 2u) << "nothing to fetch again";

  // A list asked for after them that counts otherwise means the members
  // changed: they are fetched again, and the count follows them.
  server->clearControls();
  answer("list_groups", groups(6));
  answer("get_group_members", members(6));
  run(store->fetchGroups());
  // The store's own refetch may or may not have landed by now, so only the agreement of the two
  // counts is checked, not whether they are 5 or 6.
  const Counts now = counts();
  EXPECT_EQ(now.first, now.second);
  // The test itself fetched the members twice. The third request is the store's, made because 6
  // does not match the 5 it holds.
  ASSERT_TRUE(waitForRequests("get_group_members", 3));
  ASSERT_TRUE(runUntil([&] { return counts() == Counts{6, 6}; }));
}

TEST_F(GroupsTest, SlowStampPromptsAreOnePerMessage) {
  // Five rows, two prompts: an empty id, a missing id and a bare number are skipped without
  // spoiling the rest.
  answer("list_slow_stamps", parsed(R"({"event": "slow_stamps", "prompts": [
      {"message_id": "s1", "peer_hash": "abcdef99", "waiting_secs": 12.5, "peer_name": "  "},
      {"message_id": ""}, {"peer_hash": "x"}, 4,
      {"message_id": "s2", "peer_hash": "abcde", "via_relay": 1, "waiting_secs": 40, "peer_name": " Ana "}]})"));
  run(store->loadSlowStamps());
  auto prompts = store->slowStampPrompts();
  ASSERT_EQ(prompts.size(), 2u);
  // A waiting time that is not a whole number reads as 0, unlike the member count, which is cut.
  // In the same way via_relay has to be a real true, so the 1 of s2 does not count.
  EXPECT_EQ(prompts[0].waitingSecs, 0);
  EXPECT_EQ(prompts[0].recipientLabel(), "Quarn user \u00b7 abcdef");
  EXPECT_EQ(prompts[1].recipientLabel(), "Ana");
  EXPECT_FALSE(prompts[1].viaRelay);

  int heard = notified;
  // s1 is already listed, so its repeated event neither adds a prompt nor updates the waiting time
  // to 99.
  push(parsed(R"({"event": "stamp_slow", "message_id": "s1", "waiting_secs": 99})"));
  push(parsed(R"({"event": "stamp_slow", "message_id": "s3", "peer_hash": "abc"})"));
  push(parsed(R"({"event": "stamp_slow_resolved", "message_id": "unknown"})"));
  prompts = store->slowStampPrompts();
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[0].waitingSecs, 0);
  EXPECT_EQ(prompts[2].recipientLabel(), "This contact");
  // Only s3 changed the list. The repeated s1 and the unknown id notify nobody.
  EXPECT_EQ(notified, heard + 1);

  push(parsed(R"({"event": "stamp_slow_resolved", "message_id": "s3"})"));
  EXPECT_EQ(store->slowStampPrompts().size(), 2u);

  // Another answer than "slow_stamps" keeps the list.
  answer("list_slow_stamps", parsed(R"({"event": "error"})"));
  run(store->loadSlowStamps());
  EXPECT_EQ(store->slowStampPrompts().size(), 2u);

  answer("resolve_slow_stamp", parsed(R"({"event": "stamp_slow_resolved"})"));
  EXPECT_EQ(run(store->resolveSlowStamp("s1", true))->value, true);
  EXPECT_EQ(lastRequest("resolve_slow_stamp")["keep_going"], true);
  answer("resolve_slow_stamp", parsed(R"({"event": "error"})"));
  EXPECT_EQ(run(store->resolveSlowStamp("s2", false))->value, false);
  // The server refused the answer for s2 and the call returned false, but the prompt is gone all
  // the same.
  EXPECT_TRUE(store->slowStampPrompts().empty());
}

TEST_F(GroupsTest, WhileDisconnectedNothingIsSentAndAPromptStillGoes) {
  answer("list_groups", parsed(kGroups));
  run(store->fetchGroups());
  push(parsed(R"({"event": "stamp_slow", "message_id": "s1"})"));
  ASSERT_EQ(store->slowStampPrompts().size(), 1u);

  // The token is refused before the connections drop. In the other order the store could reconnect
  // and the calls below would reach the server.
  server->rejectToken(true);
  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }));
  const auto frames = server->receivedFrames().size();
  EXPECT_EQ(run(store->leaveGroup("g1"))->value, false);
  EXPECT_EQ(run(store->removeGroupMember("g1", "aa"))->value, false);
  EXPECT_EQ(run(store->sendGroupMessage("g1", "hi", "standard"))->value, false);
  EXPECT_EQ(answered(run(store->createGroup("x", {}))), std::nullopt);
  run(store->fetchGroups());
  run(store->fetchGroupMessages("g1"));
  run(store->markGroupRead("g1"));
  // An exact match over all the calls above: none of them, fetches included, put a frame on the
  // wire.
  EXPECT_EQ(server->receivedFrames().size(), frames);
  EXPECT_NE(store->getGroup("g1"), nullptr);

  EXPECT_EQ(run(store->resolveSlowStamp("s1", true))->value, false);
  // The answer could not be sent, hence false, but the prompt does not stay on screen waiting for
  // a connection.
  EXPECT_TRUE(store->slowStampPrompts().empty());
}

} // namespace
} // namespace quarn::test
