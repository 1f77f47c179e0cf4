// The group requests of the members sheet, creating a group, and the
// slow-stamp host with a fake dialog, against the stand-in's simulated mesh.
#include <gtest/gtest.h>

#include <deque>

#include "lib/screens/conversations/logic/group_actions.hpp"
#include "lib/screens/conversations/logic/group_plan.hpp"
#include "lib/screens/conversations/logic/start_conversation_plan.hpp"
#include "lib/screens/people/logic/create_group.hpp"
#include "lib/services/ui_log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/logic/slow_stamp.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/conversations/comms_state_fixture.hpp"

namespace quarn::test {
namespace {

// The test calls below only work while both ids match groups made by standin::seedMesh. In the
// first the user may change the members; the second has another owner, so adds and removals asked
// for by the user are refused there.
const std::string kTrail = "3f6c1a9e2b7d40c8a5e1d2f3b4c5a6e7";
const std::string kRidge = "7a1e5c3b9d2f4e6a8c0b1d3f5a7c9e2b";

class GroupStandinTest : public StoreFixture {
protected:
  // The order matters: the base SetUp provides the server that is seeded here, and the mesh has to
  // exist before the store connects and asks for its groups. Tests can then call getGroup without
  // a fetch of their own.
  void SetUp() override {
    StoreFixture::SetUp();
    standin::seedMesh(*server);
    connectStore();
    run(store->fetchGroups());
  }

  // Moves the fixture's clock in small steps and runs the event loop after each one, so work that
  // falls due on the way is handled in order instead of in one jump. std::min keeps the total
  // exact: advance(2'600) makes ten steps of 250 and one of 100. A step of zero would loop
  // forever.
  void advance(std::int64_t ms, std::int64_t step = 250) {
    for (std::int64_t done = 0; done < ms; done += step) {
      clock.advance(std::min(step, ms - done));
      runFor(15);
    }
  }

  // Runs the add to its end and returns the sentence meant for the user. The placeholder keeps a
  // task that ended without a sentence apart from a real text.
  std::string add(const std::string& group, const std::string& hash) {
    auto out = run(addGroupMember(*store, group, store->peerByHash(hash)));
    return out->value ? *out->value : std::string("<none>");
  }

  std::vector<std::string> memberHashes(const std::string& group) {
    std::vector<std::string> out;
    for (const auto& m : store->groupMembersOf(group)) out.push_back(m.memberDestHash);
    return out;
  }
};

TEST_F(GroupStandinTest, AddingSendsTheThreeKeysAndSaysHowItWent) {
  run(store->fetchGroupMembers(kTrail));
  ASSERT_EQ(store->groupMembersOf(kTrail).size(), 4u);

  EXPECT_EQ(add(kTrail, kDara), "Dara Nolan added to the group");
  // The request id belongs to the single request, so it is taken out first. Comparing the whole
  // object then also fails on an extra key, which checks key by key would miss.
  Json sent = lastRequest("add_group_member");
  sent.erase("request_id");
  EXPECT_EQ(sent, (Json{{"action", "add_group_member"}, {"group_id", kTrail}, {"member", kDara},
                        {"display_name", "Dara Nolan"}}));
  EXPECT_EQ(store->groupMembersOf(kTrail).size(), 5u) << "the members are fetched again";

  // The first case relies on the add above: Dara is in the group by now, so the same request is
  // refused.
  struct Case {
    const char* name;
    std::string group;
    std::optional<Json> scripted;
    std::string text;
  } cases[] = {
      {"already in", kTrail, std::nullopt, "Couldn't add Dara Nolan \u2014 Already a member"},
      {"not the owner", kRidge, std::nullopt, "Couldn't add Dara Nolan \u2014 Only the owner can add members"},
      {"refused without a reason", kTrail, Json{{"event", "error"}},
       "Couldn't add Dara Nolan \u2014 the backend refused it"},
  };
  for (const Case& c : cases) {
    if (c.scripted) answer("add_group_member", *c.scripted);
    EXPECT_EQ(add(c.group, kDara), c.text) << c.name;
  }
}

TEST_F(GroupStandinTest, NewMessageAndTheGroupHeaderCountTheSameMembers) {
  run(store->fetchGroupMembers(kTrail));
  ASSERT_EQ(add(kTrail, kDara), "Dara Nolan added to the group");
  // The user is counted in both: the header counts the member list, the
  // group list its "member_count".
  const std::string header =
      groupHeaderPlan(store->getGroup(kTrail), store->groupMembersOf(kTrail), "", nullptr).subtitle;
  // The count has to reach memberCount through what the add sets off, since the test does not
  // fetch the groups again. Pinning "5 members" matters because two equal but outdated counts
  // would pass the comparison; the header is compared by its beginning, as more text may follow
  // the count.
  const std::string listed = groupMemberCountLine(store->getGroup(kTrail)->memberCount);
  EXPECT_EQ(listed, "5 members");
  EXPECT_EQ(header.substr(0, listed.size()), listed);
}

TEST_F(GroupStandinTest, AnAddWithoutAnAnswerIsJournalled) {
  const std::string before = paths::appSupportDir().value_or("");
  // The override comes before the reset and the first uiLog call, so that the journal is opened in
  // the test's own directory. The wait below makes sure the file is really being written before
  // the request under test starts.
  paths::setAppSupportOverride(dir.path());
  uiLogResetForTests();
  uiLog("open");
  const std::string journal = dir.path() + "/ui_debug.log";
  ASSERT_TRUE(runUntil([&] { return !readFile(journal).empty(); }));

  server->silenceAction("add_group_member");
  // Started rather than run to its end, because the silenced request ends by time and the clock
  // has to move while the task waits. The 10.5 seconds pass in 21 steps and must be enough for the
  // request to give up.
  auto out = startTask(addGroupMember(*store, kTrail, store->peerByHash(kEli)));
  advance(10'500, 500);
  ASSERT_TRUE(finish(out));
  EXPECT_EQ(*out->value, "Couldn't add Eli Haddad \u2014 no answer from the mesh service");
  EXPECT_NE(readFile(journal).find("add_group_member failed: "), std::string::npos) << readFile(journal);
  // The journal is reset before the path goes back, so the next log line is not tied to this
  // test's directory.
  uiLogResetForTests();
  paths::setAppSupportOverride(before);
}

TEST_F(GroupStandinTest, RemovingRefetchesAndOnlyTheOwnerMay) {
  run(store->fetchGroupMembers(kTrail));
  auto out = run(removeGroupMember(*store, kTrail, kBen, "Ben Okafor"));
  EXPECT_EQ(*out->value, "Ben Okafor removed from the group");
  EXPECT_EQ(lastRequest("remove_group_member")["member"], kBen);
  // Read without a fetch by the test, so Ben can only be gone if the removal refreshed the list
  // itself.
  const auto hashes = memberHashes(kTrail);
  EXPECT_EQ(std::count(hashes.begin(), hashes.end(), kBen), 0);

  out = run(removeGroupMember(*store, kRidge, kEli, "Eli Haddad"));
  EXPECT_EQ(*out->value, "Couldn't remove Eli Haddad \u2014 try again");
}

// The group was made before the user chose a name: the members sheet still
// shows the user by the name chosen since.
TEST_F(GroupStandinTest, TheOwnMemberGoesByTheCurrentName) {
  // Set after the mesh was seeded, so the name stored with the group's member row is the older
  // one.
  run(store->setDisplayName("Ada Field"));
  run(store->fetchGroupMembers(kRidge));
  const auto rows = memberRows(store->groupMembersOf(kRidge), store->destinationHash(), false,
                               [&](const std::string& hash, const std::optional<std::string>& name) {
                                 // The row builder gets its names through this lookup, which
                                 // receives the hash along with the name from the member row. That
                                 // lets the store put the current name ahead of the stored one.
                                 return store->getPeerName(hash, name);
                               });
  // Collects the matching rows instead of stopping at the first, so a user listed twice fails as
  // well as one under the old name.
  std::vector<std::string> own;
  for (const auto& row : rows) {
    if (row.hash == store->destinationHash()) own.push_back(row.shownName);
  }
  EXPECT_EQ(own, std::vector<std::string>{"Ada Field (you)"});
}

TEST_F(GroupStandinTest, LeavingRefusedKeepsTheGroupAndAcceptedDropsIt) {
  answer("leave_group", Json{{"event", "error"}, {"error", "busy"}});
  EXPECT_FALSE(*run(store->leaveGroup(kRidge))->value);
  EXPECT_NE(store->getGroup(kRidge), nullptr);
  server->clearControls();
  EXPECT_TRUE(*run(store->leaveGroup(kRidge))->value);
  EXPECT_EQ(store->getGroup(kRidge), nullptr);
}

TEST_F(GroupStandinTest, CreatingSendsMembersInTickOrderAndClosesOnTheNewId) {
  GroupSelection picked;
  // The second toggle of Ana takes her out again. What remains is Eli, then Ben: the order of
  // ticking, which the request must keep.
  picked.toggle(kEli);
  picked.toggle(kAna);
  picked.toggle(kBen);
  picked.toggle(kAna);
  // Spaces around the name are no reason to refuse it; the create call below is given the trimmed
  // form.
  ASSERT_EQ(createGroupRefusal("  Hut crew ", picked), std::nullopt);
  auto reply = run(store->createGroup("Hut crew", picked.ordered()));
  EXPECT_TRUE(createGroupSucceeded(*reply->value));
  EXPECT_EQ(lastRequest("create_group")["members"], (Json{kEli, kBen}));
  // The new group must show up in the store's list without a fetch by the test.
  bool listed = false;
  for (const Group& g : store->groups()) listed = listed || g.name == "Hut crew";
  EXPECT_TRUE(listed);

  answer("create_group", Json{{"event", "error"}, {"error", "no"}});
  EXPECT_FALSE(createGroupSucceeded(*run(store->createGroup("Other", {kAna}))->value));
}

TEST_F(GroupStandinTest, TheOtherGroupHoldsAndLosesCopiesAndItsOwnerChangesMembers) {
  run(store->fetchGroupMembers(kRidge));
  // The relay holds Eli's copy; nobody knows a way to the member without a
  // peer row.
  ASSERT_TRUE(*run(store->sendGroupMessage(kRidge, "Roster looks good", "standard"))->value);
  const MessagePtr message = store->groupMessagesOf(kRidge).back();
  // One second in, the copies are still under way; after eight more the outcomes for the single
  // members are settled. Checking the later state too early would still find the message in
  // transit.
  advance(1'000);
  EXPECT_EQ(groupIndicator(store->groupDeliverySummary(message->id)).stage, DeliveryStage::inTransit);
  advance(8'000);
  const auto* status = store->groupRecipientStatus(message->id);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status->find(kEli), "propagated");
  EXPECT_EQ(*status->find("e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0"), "unreachable");
  // The sheet is built from the member list, the status per member and the summary together. Eli's
  // "propagated" status is what puts him under held, while the unreachable member must not appear
  // there.
  const auto plan = deliverySheetPlan(*message, store->groupMembersOf(kRidge), status,
                                      store->groupDeliverySummary(message->id), store->destinationHash().value_or(""));
  EXPECT_EQ(plan.held, std::vector<std::string>{kEli});
  EXPECT_EQ(plan.summary, "Delivered to 1 of 3 members");

  const std::size_t before = store->groupMembersOf(kRidge).size();
  // The ticks are called directly, without moving the clock. Within these 16 the group's owner
  // adds one member, and the store has to pick that up with no fetch from the test.
  for (int i = 0; i < 16; ++i) standin::meshTick(*server);
  ASSERT_TRUE(runUntil([&] { return store->groupMembersOf(kRidge).size() == before + 1; }));
}

// ---------------------------------------------------------------- slow stamps

class StampHostTest : public GroupStandinTest {
protected:
  // One completer for each dialog shown, the newest at the back. Adding to a deque leaves its
  // earlier elements where they are, so references to older completers stay valid.
  std::deque<Completer<std::optional<bool>>> open;
  std::vector<SlowStampPrompt> shownPrompts;
  std::vector<std::string> notices;
  std::unique_ptr<SlowStampHostCore> host;
  std::unique_ptr<SlowStampDialogCore> dialog;
  Subscription dialogSub;

  void SetUp() override {
    GroupStandinTest::SetUp();
    SlowStampHostHooks hooks;
    hooks.ready = [] { return true; };
    // The fake dialog follows the store the way the real one does.
    hooks.showDialog = [this](SlowStampPrompt p) -> Task<std::optional<bool>> {
      shownPrompts.push_back(p);
      dialog = std::make_unique<SlowStampDialogCore>(p);
      open.emplace_back();
      dialogSub = store->addListener([this] {
        // Asked again whenever the store reports a change. Once the prompt has gone from the
        // store's list the dialog ends with nullopt, which the host takes as no answer, so it
        // sends nothing.
        if (dialog && dialog->closesItself(store->slowStampPrompts())) open.back().complete(std::nullopt);
      });
      return awaitCompleter(open.back());
    };
    hooks.notice = [this](std::string text, std::int64_t) { notices.push_back(text); };
    host = std::make_unique<SlowStampHostCore>(std::move(hooks));
    // Comes last, since the host may show a dialog as soon as it has a store and the hooks must be
    // in place by then.
    host->setStore(store.get());
  }
  void TearDown() override {
    // The listener and the host both work on the base fixture's store, so they go before the base
    // TearDown.
    dialogSub.cancel();
    host.reset();
    GroupStandinTest::TearDown();
  }

  // Completes the dialog's task only if the dialog still accepts an answer, then runs the loop so
  // the host can send it. A dialog must have been shown before.
  void press(bool keepGoing) {
    if (auto v = dialog->answer(keepGoing)) open.back().complete(*v);
    runFor(40);
  }

  std::string writeTo(const std::string& peer) {
    EXPECT_TRUE(*run(store->sendMessage(peer, "hello", "standard"))->value);
    // The message just sent is the last one of the conversation; its id lets a test match it to a
    // prompt.
    return store->getMessages(peer).back()->id;
  }
};

TEST_F(StampHostTest, TwoPromptsAreAskedInTurnAndEachAnswerSentOnce) {
  const std::string toDara = writeTo(kDara);
  const std::string toEli = writeTo(kEli);
  advance(2'600);
  ASSERT_EQ(store->slowStampPrompts().size(), 2u);
  // Extra loop time gives a second dialog the chance to appear, so the count of one means the host
  // is holding it back.
  runFor(40);
  ASSERT_EQ(shownPrompts.size(), 1u) << "one at a time";
  EXPECT_EQ(shownPrompts[0].messageId, toDara);

  // Two presses before anything moves on: one answer.
  SlowStampDialogCore* first = dialog.get();
  // The loop does not run between the presses, so this is still the first dialog. Its second
  // answer comes back empty, which keeps the completer from being filled twice.
  for (int i = 0; i < 2; ++i) {
    if (auto v = first->answer(true)) open.back().complete(*v);
  }
  ASSERT_TRUE(waitForRequests("resolve_slow_stamp", 1));
  // Waiting for the first request is not enough; a duplicate would arrive a moment later, and this
  // gives it time to show.
  runFor(60);
  EXPECT_EQ(count("resolve_slow_stamp"), 1u);
  EXPECT_EQ(lastRequest("resolve_slow_stamp")["keep_going"], true);

  ASSERT_TRUE(runUntil([&] { return shownPrompts.size() == 2; }));
  EXPECT_EQ(shownPrompts[1].messageId, toEli);
  EXPECT_TRUE(shownPrompts[1].viaRelay);
  EXPECT_EQ(slowStampDuration(shownPrompts[1].waitingSecs), "about 3 minutes");
  press(false);
  ASSERT_TRUE(waitForRequests("resolve_slow_stamp", 2));
  EXPECT_EQ(lastRequest("resolve_slow_stamp")["message_id"], toEli);
  EXPECT_EQ(lastRequest("resolve_slow_stamp")["keep_going"], false);
  runFor(60);
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(host->showing());
}

TEST_F(StampHostTest, APromptThatGoesElsewhereClosesItsDialogAndSendsNothing) {
  writeTo(kDara);
  advance(2'600);
  ASSERT_TRUE(runUntil([&] { return shownPrompts.size() == 1; }));
  // Unanswered, the nearby stamp gets done by itself.
  advance(40'000, 1'000);
  ASSERT_TRUE(runUntil([&] { return !host->showing(); }));
  EXPECT_TRUE(store->slowStampPrompts().empty());
  EXPECT_EQ(count("resolve_slow_stamp"), 0u);
  EXPECT_FALSE(dialog->answer(true).has_value()) << "a closed dialog answers nothing";
}

TEST_F(StampHostTest, AStopTheBackEndDidNotConfirmIsReportedAndAFailedKeepGoingIsNot) {
  // Set once, this error has to serve both requests: the keep-going answer first and the stop
  // after it.
  answer("resolve_slow_stamp", Json{{"event", "error"}, {"error", "gone"}});
  writeTo(kDara);
  advance(2'600);
  ASSERT_TRUE(runUntil([&] { return shownPrompts.size() == 1; }));
  press(true);
  ASSERT_TRUE(waitForRequests("resolve_slow_stamp", 1));
  runFor(60);
  // A keep-going that failed needs no word to the user. The pause before this check gives a wrong
  // notice time to arrive.
  EXPECT_TRUE(notices.empty());

  writeTo(kEli);
  advance(2'600);
  ASSERT_TRUE(runUntil([&] { return shownPrompts.size() == 2; }));
  press(false);
  ASSERT_TRUE(runUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<std::string>{kStopSendingFailed});
}

} // namespace
} // namespace quarn::test
