// People: the contact list with its order and index, names, presence and
// discovery, and the requests on contacts, trust, blocking and message
// requests with their result codes.
#include <algorithm>

#include "lib/screens/conversations/logic/conversation_rows.hpp"
#include "lib/utils/wire_timestamp.hpp"
#include "tests/headless/store_people/people_support.hpp"

namespace quarn::test {
namespace {

// Checks how the store builds its contact list and keeps it in step with the back end. Most tests
// script a server answer, run one store call to its end, then compare the list, the names, the
// logged text or the request counts. Rows travel from a scripted answer through a fetch into one
// list and an index by hash, from which names are looked up. Time is a fake clock that moves only
// when told, so ages and timeouts are exact. Baseline counts have to be read after earlier traffic
// has ended, or late answers would be counted with the step under test.
class PeopleTest : public PeopleFixture {};

// The fake clock's wall time, 2023-11-14T22:13:20Z, minus seconds.
std::string secondsAgo(int s) {
  // The LL suffix makes the product 64-bit before it is taken from the millisecond time.
  // secondsAgo(600), for example, gives 2023-11-14T22:03:20Z.
  const auto t = DateTime::fromMillis(1'700'000'000'000 - s * 1000LL, true).civil();
  char buf[32];
  // The fields are zero-padded to a fixed width, giving 20 characters for a four-digit year, which
  // fits the buffer with its terminator. The year is cast because %lld needs a long long whatever
  // type the civil time uses.
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

// Builds a contact with a known presence and sighting age. In these tests presence 2 stands for
// online, 1 for idle and 0 for quiet. The age counts back from the clock's starting time, so it
// does not follow later clock moves.
Json heardPeer(int n, const std::string& name, int presence, int secondsSinceHeard) {
  Json p = contactRow(hashOf(n), name);
  p["presence"] = presence;
  p["last_live_seen"] = secondsAgo(secondsSinceHeard);
  return p;
}

// The flag is the number 1 rather than true, so rows made here also exercise the reading of
// numeric flags.
Json handAdded(int n, const std::string& name) {
  Json p = contactRow(hashOf(n), name);
  p["manually_added"] = 1;
  return p;
}

// Six rows go in and two come out. Being no contact or being hidden drops a row silently, while a
// field of the wrong type makes it malformed and is logged.
TEST_F(PeopleTest, OnlyVisibleReadableContactsAreKept) {
  ConsoleCapture console;
  Json stranger = contactRow(hashOf(2), "Stranger");
  stranger["is_contact"] = false;
  Json hidden = contactRow(hashOf(3), "Hidden");
  hidden["contact_hidden"] = true;
  Json unreadable = contactRow(hashOf(4), "Unreadable");
  // The text "3" is not accepted as a number, so the whole row is dropped instead of being kept
  // without its hops.
  unreadable["hops"] = "3";
  Json byOne = contactRow(hashOf(5), "By one");
  byOne["is_contact"] = 1;
  // The bare 5 is no object at all. It is left out without being counted, which is why the log
  // speaks of one malformed row and not two.
  showPeers({contactRow(hashOf(1), "Ana"), stranger, hidden, unreadable, Json(5), byOne});
  EXPECT_EQ(peerHashes(), (std::vector<std::string>{hashOf(1), hashOf(5)}));
  EXPECT_TRUE(console.contains("fetchPeers: skipped 1 malformed row (e.g. ")) << console.text();
  EXPECT_NE(store->peerByHash(hashOf(5)), nullptr);
  EXPECT_EQ(store->peerByHash(hashOf(3)), nullptr);

  // An answer without a list changes nothing.
  answer("get_peers", parsed(R"({"event": "error", "error": "busy"})"));
  run(store->fetchPeers());
  EXPECT_EQ(peerHashes().size(), 2u);
  EXPECT_TRUE(console.contains("fetchPeers: busy"));
}

// However many rows are bad, and whether the list is read on the main loop
// or as rows on a worker, they cost one line.
TEST_F(PeopleTest, MalformedRowsAreCountedAndToldOnceWithAFewExamples) {
  // The two sizes stand for the two ways of reading, a short list on the main loop and a long one
  // on a worker. Both must give the same single line.
  for (const int bad : {3, 5000}) {
    SCOPED_TRACE(bad);
    std::vector<Json> rows{contactRow(hashOf(1), "Ana")};
    for (int i = 0; i < bad; ++i) {
      Json row = contactRow(hashOf(100 + i), "Bad");
      row["hops"] = "many";
      rows.push_back(std::move(row));
    }
    ConsoleCapture console;
    showPeers(rows);
    EXPECT_EQ(peerHashes(), std::vector<std::string>{hashOf(1)});
    const std::string& text = console.text();
    // The count is part of the text searched for, so a summary that told only the number of
    // examples would not match.
    const std::string told = "fetchPeers: skipped " + std::to_string(bad) + " malformed rows (e.g. ";
    ASSERT_NE(text.find(told), std::string::npos) << text.substr(0, 2000);
    // Searching again from one character past the first hit finds a second copy if there is one;
    // npos proves the line was written once.
    EXPECT_EQ(text.find(told, text.find(told) + 1), std::string::npos);
    // Bounds the whole log and not just the summary, so 5000 bad rows cannot each add a line of
    // their own in other words.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 5) << text.substr(0, 2000);
  }
}

// Refused for its shape, not its length: the log says so, and the list is
// asked for once more later as any refused list is.
TEST_F(PeopleTest, AContactListNestedTooDeepIsReportedAsSuch) {
  // Starts with an empty array and wraps it 70 times, giving 71 levels inside the list. The frame
  // stays small, so only its depth can be the reason for the refusal.
  Json deep = Json::array();
  for (int i = 0; i < 70; ++i) deep = Json::array({deep});
  answer("get_peers", reply("peers", "peers", Json::array({contactRow(hashOf(1), "Ana"), deep})));
  ConsoleCapture console;
  run(store->fetchPeers());
  EXPECT_TRUE(console.contains("The contact list was refused (frame dropped: nested too deep); asking again in 60 s"))
      << console.text();
  EXPECT_FALSE(console.contains("larger than the link accepts")) << console.text();
  // Refusing the frame must not cost the connection: the link stays up, and only this one answer
  // is lost, the readable contact in it included.
  EXPECT_EQ(store->connectionState(), WsConnectionState::connected);
  // What People shows in place of the list says the same.
  ASSERT_TRUE(store->peersTooLarge());
  // peersTooLarge is set for a list refused for its depth as well, so it cannot choose the wording
  // alone. peersRefusedForSize tells the two reasons apart for the notice.
  const RefusedListNotice notice =
      refusedListNotice(store->peersRefusedForSize(), "contacts", "contact list", "contacts change");
  EXPECT_EQ(notice.title, "The contact list could not be read");
  EXPECT_NE(notice.body.find("nested deeper"), std::string::npos) << notice.body;
  EXPECT_EQ(notice.body.find("larger"), std::string::npos) << notice.body;
}

// The hashes are numbered in the expected order except for 5 and 6, which are swapped so that
// label order and hash order disagree.
TEST_F(PeopleTest, OrderIsLinkThenSightingThenLabelIgnoringCaseThenHash) {
  Json noPath = contactRow(hashOf(9), "No route");
  noPath["has_path"] = false;
  // Idle was heard 0 s ago and Online 10 s ago, yet Online comes first because the link outranks
  // the sighting. The two quiet peers are split by 60 s against 600 s, Alpha goes before beta by
  // label, and zed and Zed tie without case, so hash 7 precedes 8. The peer without a path comes
  // last.
  showPeers({handAdded(5, "beta"), noPath, heardPeer(4, "Quiet older", 0, 600), handAdded(7, "zed"),
             heardPeer(2, "Idle", 1, 0), handAdded(6, "Alpha"), handAdded(8, "Zed"), heardPeer(1, "Online", 2, 10),
             heardPeer(3, "Quiet recent", 0, 60)});
  EXPECT_EQ(peerHashes(), (std::vector<std::string>{hashOf(1), hashOf(2), hashOf(3), hashOf(4), hashOf(6), hashOf(5),
                                                    hashOf(7), hashOf(8), hashOf(9)}));

  // The same list again is no change, so nobody redraws. What the
  // connection still had in flight is answered first: on a busy machine a
  // late answer's notification landed in the count.
  settle();
  // Taken only after settling, so the difference below belongs to the repeated fetch alone.
  const int heard = notified;
  run(store->fetchPeers());
  EXPECT_EQ(notified, heard);
}

// One step of a poll sequence: how far the clock moves first, and how many notifications the poll
// after it must cause.
struct Poll {
  std::int64_t advanceMs;
  int notifications;
};

// Tests what a network status poll reports when nothing but time has changed. The store is paused
// first, so that its own polls do not report an aged peer before the counted poll can.
class LinkPollTest : public PeopleFixture {
protected:
  // Only the polls this test makes.
  void pauseOwnPolls() {
    store->didChangeAppLifecycleState(AppLifecycleState::paused);
    // The jump also sets the age: a peer heard at the clock's starting time is now 720 s old, the
    // last second at which it still counts as live.
    clock.advance(720'000);
    runFor(50);
  }

  // Runs the polls in order, each on the state the one before left. A change may be reported once
  // only, so a {0, 0} step after a {1'000, 1} step checks that it is not told again.
  void expectPolls(std::initializer_list<Poll> polls) {
    for (const Poll& poll : polls) {
      clock.advance(poll.advanceMs);
      runFor(20);
      // Read after the clock move has been worked off, so notifications from timers that the move
      // fired are not charged to the poll.
      const int before = notified;
      const auto tick = store->pollTick().value();
      run(store->fetchNetworkStatus());
      EXPECT_EQ(notified - before, poll.notifications) << "after " << poll.advanceMs;
      // The tick moves by exactly one for each poll, also when the poll notifies nobody. A
      // listener on the tick can thus follow time without the whole store being redrawn.
      EXPECT_EQ(store->pollTick().value(), tick + 1);
    }
  }
};

// Pins the edge of the live window: at 720 s nothing is told, at 721 s one notification comes, and
// neither a repeat at once nor one 5 s later adds another.
TEST_F(LinkPollTest, APeerAgeingOutOfTheLiveWindowNotifiesOnTheNextPollOnly) {
  answer("get_network_status", parsed(R"({"event": "network_status"})"));
  showPeers({heardPeer(1, "Ana", 2, 0)});
  run(store->fetchNetworkStatus());
  pauseOwnPolls();
  // 720 s after the sighting the peer is still online; one more second
  // makes it quiet, which the next poll reports once.
  expectPolls({{0, 0}, {1'000, 1}, {0, 0}, {5'000, 0}});
}

// The second list reverses the order of the first, so a contact's place no longer says who it is.
// Each link has to be matched by contact when the polls look for a change.
TEST_F(LinkPollTest, AListInAnotherOrderIsComparedContactByContact) {
  answer("get_network_status", parsed(R"({"event": "network_status"})"));
  showPeers({heardPeer(1, "Ana", 2, 0), heardPeer(2, "Ben", 2, 100)});
  run(store->fetchNetworkStatus());
  // Ben heard since Ana: the list turns round, and no link differs.
  showPeers({heardPeer(1, "Ana", 2, 100), heardPeer(2, "Ben", 2, 0)});
  ASSERT_EQ(peerHashes(), (std::vector<std::string>{hashOf(2), hashOf(1)}));
  // Paused without the 720 s jump of pauseOwnPolls, which would put Ana at 820 s before the first
  // counted poll. As it is she starts at 100 s: 621 s later she is at 721 s and Ben at 621 s, and
  // another 100 s takes Ben to 721 s.
  store->didChangeAppLifecycleState(AppLifecycleState::paused);
  runFor(50);
  // Ana ages out of the live window first, then Ben.
  expectPolls({{0, 0}, {621'000, 1}, {0, 0}, {100'000, 1}, {0, 0}});
}

// Sets up one peer for each source a name can come from, then looks them all up. The order shown
// is local name, announced name, name given by the caller or held by a conversation or group, and
// last the general label with a piece of the hash.
TEST_F(PeopleTest, NamesComeFromTheBestSourceAndSharedLabelsGetAHashSuffix) {
  Json boss = contactRow(hashOf(3), "Announced");
  // The spaces check that a local name is trimmed before use, and that it wins over the announced
  // name of the same row.
  boss["local_name"] = "  Boss ";
  showPeers({contactRow(hashOf(1), "Sam"), contactRow(hashOf(2), "sam"), boss, contactRow(hashOf(4), "Ana")});
  // The second row carries a group_id, so its display name belongs to the group. It must not
  // become the name of the peer in that row.
  answer("get_conversations", reply("conversations", "conversations", Json::array({
                                        parsed(R"({"peer_hash": "00000000000000000000000000000a01",
                                                   "display_name": "From the list",
                                                   "timestamp": "2024-05-01T10:00:00Z"})"),
                                        parsed(R"({"peer_hash": "00000000000000000000000000000a02",
                                                   "display_name": "A group", "group_id": "g1",
                                                   "timestamp": "2024-05-01T10:00:00Z"})")})));
  run(store->fetchConversations());
  // Both members are the same hash in different case. "Unknown" is no real name, so it must
  // neither be shown nor keep the second row's name out.
  answer("get_group_members", parsed(R"({"event": "group_members", "members": [
      {"member_dest_hash": "00000000000000000000000000000B03", "display_name": "Unknown"},
      {"member_dest_hash": "00000000000000000000000000000b03", "display_name": "Member name"}]})"));
  run(store->fetchGroupMembers("g1"));

  // given is the name the caller has at hand, such as a conversation's own; without one the store
  // relies on what it holds itself.
  struct Case {
    std::string hash;
    std::optional<std::string> given;
    std::string expected;
  };
  // The suffix is the start of the hash, up to six digits: hashOf(1) ends in 1 yet shows 000000,
  // and the short ab12 is shown whole. A given name is checked against the contacts too, so SAM
  // gets a suffix beside Sam and sam while Visitor needs none.
  const std::vector<Case> cases = {
      {hashOf(1), std::nullopt, "Sam \u00b7 000000"},
      {"0000000000000000000000000000000" "2", std::nullopt, "sam \u00b7 000000"},
      {hashOf(3), std::nullopt, "Boss"},
      {"000000000000000000000000000000AB", std::string("Visitor"), "Visitor"},
      {"000000000000000000000000000000ab", std::string("SAM"), "SAM \u00b7 000000"},
      {"000000000000000000000000000000ab", std::string("Unknown"), "Quarn user \u00b7 000000"},
      {"00000000000000000000000000000a01", std::nullopt, "From the list"},
      {"00000000000000000000000000000a02", std::nullopt, "Quarn user \u00b7 000000"},
      {"00000000000000000000000000000b03", std::nullopt, "Member name"},
      {"ab12", std::nullopt, "Quarn user \u00b7 ab12"},
  };
  for (const auto& c : cases) EXPECT_EQ(store->getPeerName(c.hash, c.given), c.expected) << c.hash;

  // Names looked up above are not kept past a change of the lists they came from.
  answer("get_conversations", reply("conversations", "conversations", Json::array({
                                        parsed(R"({"peer_hash": "00000000000000000000000000000a01",
                                                   "display_name": "Renamed",
                                                   "timestamp": "2024-05-01T10:00:00Z"})")})));
  run(store->fetchConversations());
  EXPECT_EQ(store->getPeerName("00000000000000000000000000000a01"), "Renamed");
  // An empty member list is a real answer and takes the group's names away, so the lookup falls
  // back to the general label.
  answer("get_group_members", parsed(R"({"event": "group_members", "members": []})"));
  run(store->fetchGroupMembers("g1"));
  EXPECT_EQ(store->getPeerName("00000000000000000000000000000b03"), "Quarn user \u00b7 000000");

  // A local name cleared to an empty text gives the announced name back.
  answer("set_peer_local_name", parsed(R"({"event": "peer_local_name_set", "local_name": ""})"));
  auto cleared = run(store->setPeerLocalName(hashOf(3), ""));
  EXPECT_EQ(cleared->value, true);
  EXPECT_EQ(store->getPeerName(hashOf(3)), "Announced");
  // A refusal is reported as false and is not a failed call: the outcome still holds a value.
  answer("set_peer_local_name", parsed(R"({"event": "error", "error": "no"})"));
  EXPECT_EQ(run(store->setPeerLocalName(hashOf(3), "x"))->value, false);
}

// The conversation list keeps each row's name until the store's names
// version moves. Every change a name rests on must reach the row; a
// presence change or a new message must leave the names alone, or each
// notification looks every name up again.
TEST_F(PeopleTest, ConversationRowsTakeEveryNameChangeAndNothingElseMovesTheNames) {
  // These two lists are the test's copy of what the back end holds. They are edited and sent again
  // in full, so a change made here must stay in them or the next answer would undo it.
  std::vector<Json> contacts = {contactRow(hashOf(1), "Sam"), heardPeer(2, "Ana", 1, 100)};
  std::vector<Json> conversations;
  // Leaves display_name out when there is no name, so that the row's name has to come from a
  // contact or a group member.
  auto talk = [&](int n, std::optional<std::string> name, const std::string& last) {
    Json c = Json::object();
    c["peer_hash"] = hashOf(n);
    if (name) c["display_name"] = *name;
    c["last_message"] = last;
    c["timestamp"] = "2024-05-01T10:00:00Z";
    return c;
  };
  // 1 and 2 are contacts; 7 is known only by its conversation's own name, 8
  // only as a member of g1.
  conversations = {talk(1, std::nullopt, "hi"), talk(2, std::nullopt, "yo"), talk(7, "Drifter", "hey"),
                   talk(8, std::nullopt, "oi")};
  Json groupTalk = talk(9, "The group", "all");
  groupTalk["group_id"] = "g1";
  conversations.push_back(groupTalk);
  auto showConversations = [&]() {
    answer("get_conversations", reply("conversations", "conversations", Json(conversations)));
    run(store->fetchConversations());
  };
  auto showMembers = [&](const std::string& name) {
    Json member = Json::object();
    member["member_dest_hash"] = hashOf(8);
    member["display_name"] = name;
    answer("get_group_members", reply("group_members", "members", Json::array({member})));
    run(store->fetchGroupMembers("g1"));
  };
  showPeers(contacts);
  showConversations();
  showMembers("Mel");

  ConversationListModel model;
  // Returns how many rows the model had to make again. The clock value is the same at each call,
  // so a count above zero comes from the conversations or from the names version, not from passing
  // time.
  auto update = [&]() {
    return model.update(
        store->conversations(), {}, [this](const Conversation& c) { return store->getPeerName(c.peerHash, c.displayName); },
        {.namesVersion = store->namesVersion()}, ListClock(DateTime::fromMicros(0)));
  };
  // Finds the row by its key, since a new message can move it. A missing row gives a text that
  // matches no expected name, so the check fails readably.
  auto nameOf = [&](int n) {
    for (const ListEntry* e : model.rows()) {
      if (e->key == "conv_row_" + hashOf(n)) return e->direct->row.name;
    }
    return std::string("(no row)");
  };
  update();
  ASSERT_EQ(nameOf(1), "Sam");
  ASSERT_EQ(nameOf(8), "Mel");

  // make changes the back end's data and lets the store take it in; afterwards the row of peer
  // must read shown.
  struct Change {
    const char* what;
    std::function<void()> make;
    int peer;
    std::string shown;
  };
  // The steps build on each other and their order counts. The third needs contact 1 to be Samuel
  // already, and the last gives peer 7 a contact name over the Wanderer set just before.
  const std::vector<Change> changes = {
      {"a contact renamed by a new peer list",
       [&]() {
         contacts[0] = contactRow(hashOf(1), "Samuel");
         showPeers(contacts);
       },
       1, "Samuel"},
      {"a local name set",
       [&]() {
         answer("set_peer_local_name", parsed(R"({"event": "peer_local_name_set", "local_name": "Annie"})"));
         run(store->setPeerLocalName(hashOf(2), "Annie"));
         // Keeps the test's list in step with the local name just set. Without it the next
         // showPeers would send Ana's row without that name.
         contacts[1]["local_name"] = "Annie";
       },
       2, "Annie"},
      {"a second contact taking the same label",
       [&]() {
         contacts.push_back(contactRow(hashOf(3), "samuel"));
         showPeers(contacts);
       },
       1, "Samuel \u00b7 000000"},
      {"a group member's name", [&]() { showMembers("Melody"); }, 8, "Melody"},
      {"the conversation's own name",
       [&]() {
         conversations[2]["display_name"] = "Wanderer";
         showConversations();
       },
       7, "Wanderer"},
      {"a contact's name over the conversation's own",
       [&]() {
         contacts.push_back(contactRow(hashOf(7), "Known now"));
         showPeers(contacts);
       },
       7, "Known now"},
  };
  for (const Change& change : changes) {
    change.make();
    update();
    EXPECT_EQ(nameOf(change.peer), change.shown) << change.what;
    // Looks at all rows and not just the one changed, because a new contact can alter another's
    // label: a second samuel gives the first one a suffix.
    for (const ListEntry* e : model.rows()) {
      const Conversation& c = e->direct->row.conversation;
      EXPECT_EQ(e->direct->row.name, store->getPeerName(c.peerHash, c.displayName)) << change.what << ": " << e->key;
    }
  }

  // Presence, a new message that reorders the list and a peer list that
  // only moves presence leave every name as it was.
  const std::uint64_t names = store->namesVersion();
  Json offline = parsed(R"({"event": "peer_presence_changed", "presence": null})");
  offline["destination_hash"] = hashOf(2);
  push(offline);
  EXPECT_EQ(update(), 0u);
  conversations.insert(conversations.begin(), talk(8, std::nullopt, "a new message"));
  // With the new row in front the order is 8, 1, 2, 7, the old 8, then the group, so index 4 is
  // the old row of peer 8. Removing it leaves one row for that peer.
  conversations.erase(conversations.begin() + 4);
  showConversations();
  // The other rows changed place at most, and the model keeps them as they were.
  EXPECT_EQ(update(), 1u) << "only the row with the new message";
  // Changes the contact's row without touching anything a name is made of, so the list differs
  // while the names version must stand still.
  contacts[1]["presence"] = 2;
  contacts[1]["last_live_seen"] = secondsAgo(50);
  showPeers(contacts);
  EXPECT_EQ(store->namesVersion(), names);
  EXPECT_EQ(update(), 0u);
}

// A long answer is read and indexed off the main loop. The same answer again
// keeps the very contacts it had; the name counts follow
// a rename made between answers and the next answer that changes a name.
TEST_F(PeopleTest, TheIndexFollowsLongAnswersAndRenamesBetweenThem) {
  // 2500 numbered contacts make the answer long, and the two added ones have hashes far above that
  // range, so none collide.
  std::vector<Json> rows;
  for (int i = 1; i <= 2500; ++i) rows.push_back(contactRow(hashOf(i), "Person " + std::to_string(i)));
  rows.push_back(contactRow(hashOf(0x5a01), "Sam"));
  rows.push_back(contactRow(hashOf(0x5a02), "Ana"));
  showPeers(rows);
  ASSERT_EQ(store->peers().size(), 2502u);
  // 0x9c4 is 2500, the last numbered contact. Its hash contains a letter, so the upper-case form
  // tests that the index ignores case.
  std::string upper = hashOf(0x9c4);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(store->peerByHash(upper), nullptr);
  EXPECT_EQ(store->peerByHash(upper)->displayName, "Person 2500");
  EXPECT_EQ(store->getPeerName(hashOf(0x5a01)), "Sam");

  const std::vector<PeerPtr> before = store->peers();
  showPeers(rows);
  // The elements are shared pointers, so this compares identity and not content: an equal answer
  // must leave the same objects in place.
  EXPECT_EQ(store->peers(), before);

  // Renames Ana between two answers, so the count of the label sam has to go from one to two at
  // once, and both contacts need a suffix. Clearing the name brings the count back and the
  // suffixes go.
  answer("set_peer_local_name", parsed(R"({"event": "peer_local_name_set", "local_name": "sam"})"));
  run(store->setPeerLocalName(hashOf(0x5a02), "sam"));
  EXPECT_EQ(store->getPeerName(hashOf(0x5a01)), "Sam \u00b7 000000");
  EXPECT_EQ(store->getPeerName(hashOf(0x5a02)), "sam \u00b7 000000");
  answer("set_peer_local_name", parsed(R"({"event": "peer_local_name_set", "local_name": ""})"));
  run(store->setPeerLocalName(hashOf(0x5a02), ""));
  EXPECT_EQ(store->getPeerName(hashOf(0x5a01)), "Sam");
  EXPECT_EQ(store->getPeerName(hashOf(0x5a02)), "Ana");

  // Only one of the 2502 rows differs. The label count has to follow it, while the index must
  // still lead to the right contact for the others.
  rows[0]["display_name"] = "Sam";
  notified = 0;
  showPeers(rows);
  EXPECT_GE(notified, 1);
  EXPECT_EQ(store->getPeerName(hashOf(1)), "Sam \u00b7 000000");
  EXPECT_EQ(store->getPeerName(hashOf(0x5a01)), "Sam \u00b7 000000");
  EXPECT_EQ(store->peerByHash(hashOf(2))->displayName, "Person 2");
}

// A long answer is compared with the list held on the worker that reads it.
// A rename that lands meanwhile makes that comparison stale: the name it
// shows must not change without the names version moving.
TEST_F(PeopleTest, ARenameWhileALongAnswerIsReadStillMovesTheNamesVersion) {
  std::vector<Json> rows;
  for (int i = 1; i <= 2500; ++i) rows.push_back(contactRow(hashOf(i), "Person " + std::to_string(i)));
  rows.push_back(contactRow(hashOf(0x5a02), "Ana"));
  showPeers(rows);
  // The answer moves presence only; the rename is answered right after it.
  rows.back()["presence"] = 2;
  answer("get_peers", reply("peers", "peers", Json(rows)));
  answer("set_peer_local_name", parsed(R"({"event": "peer_local_name_set", "local_name": "sam"})"));
  // Starts with the state before either request, then the listener adds a pair at each
  // notification. Comparing neighbours shows what a listener would see from one redraw to the
  // next.
  std::vector<std::pair<std::string, std::uint64_t>> seen = {{store->getPeerName(hashOf(0x5a02)), store->namesVersion()}};
  // seen is declared before the subscription and so outlives it, which matters because the
  // listener writes into it by reference.
  Subscription watching =
      store->addListener([&] { seen.emplace_back(store->getPeerName(hashOf(0x5a02)), store->namesVersion()); });
  // Both tasks are started before either is waited for, so the rename can land while the worker
  // still reads the list.
  auto fetched = startTask(store->fetchPeers());
  auto renamed = startTask(store->setPeerLocalName(hashOf(0x5a02), "sam"));
  ASSERT_TRUE(finish(fetched));
  ASSERT_TRUE(finish(renamed));
  runFor(10);
  // The starting pair and at least two notifications; with fewer, the loop below would have too
  // little to compare.
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // Only this direction is checked. The version may move without this name changing, but a
    // changed name under the same version would leave cached rows with the old one.
    if (seen[i].first != seen[i - 1].first) {
      EXPECT_NE(seen[i].second, seen[i - 1].second) << seen[i - 1].first << " -> " << seen[i].first;
    }
  }
}

// The worker's comparison of a long answer with the list held when reading
// began still says what the answer changes when presence alone replaced
// contacts meanwhile; any other move of the list makes it stale.
TEST(PeerListChangeTest, AComparisonStandsOnlyWhileContactsAreReplacedInPlaceUnderTheirNames) {
  auto peer = [](std::string hash, std::string name) {
    Peer p;
    p.destinationHash = std::move(hash);
    p.displayName = std::move(name);
    return p;
  };
  const std::vector<PeerPtr> held = {std::make_shared<const Peer>(peer("a", "Ana")),
                                     std::make_shared<const Peer>(peer("b", "Ben")),
                                     std::make_shared<const Peer>(peer("c", "Cy"))};
  struct Case {
    const char* what;
    void (*change)(std::vector<PeerPtr>&);
    bool stands;
  };
  // Presence and names change by replacing the contact, as the store does.
  static const auto replaceAt = [](std::vector<PeerPtr>& list, std::size_t i, void (*edit)(Peer&)) {
    // Contacts are const and shared with the held list, so an edit works on a copy and swaps the
    // pointer. The held list keeps its old contact, as the comparison needs.
    Peer p = *list[i];
    edit(p);
    list[i] = std::make_shared<const Peer>(std::move(p));
  };
  // The cases hold plain function pointers, so their lambdas may capture nothing; they can still
  // use replaceAt because it is static.
  const Case cases[] = {
      {"nothing", [](std::vector<PeerPtr>&) {}, true},
      {"presence", [](std::vector<PeerPtr>& l) { replaceAt(l, 1, [](Peer& p) { p.presence = PeerPresence::active; }); }, true},
      {"an equal copy", [](std::vector<PeerPtr>& l) { replaceAt(l, 2, [](Peer&) {}); }, true},
      {"local name", [](std::vector<PeerPtr>& l) { replaceAt(l, 1, [](Peer& p) { p.localName = "Bo"; }); }, false},
      {"announced name", [](std::vector<PeerPtr>& l) { replaceAt(l, 0, [](Peer& p) { p.displayName = "Al"; }); }, false},
      {"another contact in a place",
       [](std::vector<PeerPtr>& l) { replaceAt(l, 2, [](Peer& p) { p.destinationHash = "d"; }); }, false},
      {"one more", [](std::vector<PeerPtr>& l) { l.push_back(l.front()); }, false},
      {"one fewer", [](std::vector<PeerPtr>& l) { l.pop_back(); }, false},
      {"reordered", [](std::vector<PeerPtr>& l) { std::swap(l[0], l[1]); }, false},
  };
  for (const Case& c : cases) {
    // Runs each case with a worker that found a difference and with one that found none, so a
    // result that ignored the worker's findings would show.
    for (const bool changed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (changed ? " / answer changed" : " / answer the same"));
      std::vector<PeerPtr> now = held;
      c.change(now);
      const PeerListChange worked{.changed = changed, .namesDiffer = changed, .someoneNew = changed};
      const std::optional<PeerListChange> got = changeAgainst(held, now, worked);
      ASSERT_EQ(got.has_value(), c.stands);
      if (!got) continue;
      // The lists are compared by pointer, so an equal copy counts as a move too. With changed
      // false and presence replaced meanwhile, the answer equals the old list but not the present
      // one, and the result must be true.
      EXPECT_EQ(got->changed, changed || now != held) << "the answer differs from what is held now";
      EXPECT_EQ(got->namesDiffer, worked.namesDiffer);
      EXPECT_EQ(got->someoneNew, worked.someoneNew);
    }
  }
}

// Follows one contact from a hash refused before sending, through the back end's question, to the
// confirmed contact, and ends with the codes for refusals.
TEST_F(PeopleTest, AddContactChecksTheHashAndSendsItAsTyped) {
  const auto before = count("add_contact");
  EXPECT_EQ(run(store->addContact(std::string(31, 'a'), "Ana", false))->value,
            std::optional<std::string>("invalid_identity_hash"));
  EXPECT_EQ(run(store->addContact("<" + std::string(32, 'g') + ">", "Ana", false))->value,
            std::optional<std::string>("invalid_identity_hash"));
  // Both were turned down by the store itself, the first for its length and the second for its
  // digits, so no request went out.
  EXPECT_EQ(count("add_contact"), before);

  // The simulated mesh knows this hash as an address, not as an identity:
  // it asks to confirm.
  Json known = Json::object();
  known["destination_hash"] = std::string(32, 'a');
  known["display_name"] = "";
  server->state().section("contacts")["peers"] = Json::array({known});
  const std::string typed = "<" + std::string(32, 'A') + ">";
  // The spaces around hash and name are cut off, while the brackets and the capitals of the hash
  // go out as typed.
  auto first = run(store->addContact("  " + typed + " ", "  New friend ", false));
  EXPECT_EQ(first->value, std::optional<std::string>("address_confirmation_required"));
  const Json sent = lastRequest("add_contact");
  EXPECT_EQ(sent["identity_hash"], typed);
  EXPECT_EQ(sent["display_name"], "New friend");
  // The field is left out when not confirmed, instead of being sent as false.
  EXPECT_FALSE(sent.contains("confirm_address"));

  const auto trustLoads = count("list_trusted_peers");
  auto second = run(store->addContact(typed, "New friend", true));
  // Success is an outcome holding an empty optional. Comparing value itself with nullopt would
  // also be met by a call that failed, so answered checks for that first.
  EXPECT_EQ(answered(second), std::nullopt);
  EXPECT_EQ(lastRequest("add_contact")["confirm_address"], true);
  ASSERT_EQ(store->peers().size(), 1u);
  EXPECT_EQ(store->peers()[0]->label(), "New friend");
  EXPECT_TRUE(waitForRequests("list_trusted_peers", trustLoads + 1));

  answer("add_contact", parsed(R"({"event": "error", "error": "contact_limit"})"));
  EXPECT_EQ(run(store->addContact(typed, "", false))->value, std::optional<std::string>("contact_limit"));
  answer("add_contact", parsed(R"({"event": "error"})"));
  // An error without a code of its own becomes add_failed, so the caller gets a code either way.
  EXPECT_EQ(run(store->addContact(typed, "", false))->value, std::optional<std::string>("add_failed"));
}

TEST_F(PeopleTest, ARemovedContactDoesNotComeBackWithAnOlderPeerAnswer) {
  // Both scripts share this list, so a removal changes what later get_peers answers contain, while
  // an answer already made keeps its rows.
  auto rows = std::make_shared<std::vector<Json>>(std::vector<Json>{contactRow(hashOf(1), "Ana"),
                                                                    contactRow(hashOf(2), "Ben")});
  server->script("get_peers", [rows](standin::StandinServer&, const standin::StandinRequest&) -> std::optional<Json> {
    return reply("peers", "peers", Json(*rows));
  });
  server->script("remove_contact",
                 [rows](standin::StandinServer&, const standin::StandinRequest& r) -> std::optional<Json> {
                   std::erase_if(*rows, [&](const Json& p) { return p["destination_hash"] == r.frame["destination_hash"]; });
                   return parsed(R"({"event": "contact_removed"})");
                 });
  run(store->fetchPeers());
  ASSERT_EQ(store->peers().size(), 2u);

  // The answer to this fetch is made now, with Ben, and arrives last.
  server->delayAction("get_peers", 1'000);
  const auto fetches = count("get_peers");
  auto older = startTask(store->fetchPeers());
  ASSERT_TRUE(waitForRequests("get_peers", fetches + 1));
  // Lifts the delay for later requests only; the first fetch still waits for the clock. The fetch
  // that follows the removal can therefore overtake it.
  server->delayAction("get_peers", 0);
  auto removed = run(store->removeContact(hashOf(2)));
  EXPECT_EQ(removed->value, true);
  // Two fetches in all: the delayed one and the one the removal makes before it returns.
  EXPECT_EQ(count("get_peers"), fetches + 2);
  EXPECT_EQ(peerHashes(), std::vector<std::string>{hashOf(1)});
  // Releases the old answer, which still lists Ben. The store must recognise it as older than the
  // list it has and leave that list alone.
  clock.advance(1'000);
  ASSERT_TRUE(finish(older));
  runFor(20);
  EXPECT_EQ(peerHashes(), std::vector<std::string>{hashOf(1)});
  EXPECT_EQ(store->peerByHash(hashOf(2)), nullptr);

  answer("remove_contact", parsed(R"({"event": "error", "error": "no such contact"})"));
  EXPECT_EQ(run(store->removeContact(hashOf(1)))->value, false);
}

TEST_F(PeopleTest, DiscoveriesInTheBackgroundAreFoldedIntoOneFetchOnResume) {
  showPeers({contactRow(hashOf(1), "Ana"), contactRow(hashOf(2), "Ben")});
  store->didChangeAppLifecycleState(AppLifecycleState::inactive);
  store->didChangeAppLifecycleState(AppLifecycleState::hidden);
  store->didChangeAppLifecycleState(AppLifecycleState::paused);
  runFor(30);
  // Both baselines are read after the move to the background has been worked off, so requests it
  // may have caused are not counted.
  const auto peers = count("get_peers");
  const auto conversations = count("get_conversations");

  Json found = parsed(R"({"event": "peer_discovered"})");
  found["peer"] = contactRow(hashOf(3), "Cleo");
  // Three events arrive that would each call for a fresh list. In the background they only leave a
  // note that a fetch is due.
  push(found);
  push(found);
  push(parsed(R"({"event": "peer_offline"})"));
  EXPECT_EQ(count("get_peers"), peers);
  EXPECT_EQ(count("get_conversations"), conversations);

  // A peer that is no visible contact leaves the view at once, even now.
  Json gone = parsed(R"({"event": "peer_discovered"})");
  gone["peer"] = contactRow(hashOf(2), "Ben");
  gone["peer"]["contact_hidden"] = true;
  push(gone);
  // Ben is gone without a fetch, and Cleo is not there yet: removal acts at once, while a new
  // contact waits for the list.
  EXPECT_EQ(peerHashes(), std::vector<std::string>{hashOf(1)});

  store->didChangeAppLifecycleState(AppLifecycleState::inactive);
  store->didChangeAppLifecycleState(AppLifecycleState::resumed);
  ASSERT_TRUE(waitForRequests("get_conversations", conversations + 1));
  // Waiting for one request proves there was at least one; this extra time lets a second show
  // itself before the counts are checked.
  runFor(50);
  EXPECT_EQ(count("get_peers"), peers + 1);
  EXPECT_EQ(count("get_conversations"), conversations + 1);
}

TEST_F(PeopleTest, PresenceEventsUpdateOnePeerInPlace) {
  showPeers({heardPeer(1, "Ana", 1, 100), contactRow(hashOf(2), "Ben")});
  const auto seen = store->peerByHash(hashOf(1))->lastLiveSeen;
  ASSERT_TRUE(seen.has_value());

  // A path response says a route was found, not that the peer is active, so the presence of 2 in
  // it is not taken and the peer stays idle.
  Json path = parsed(R"({"event": "peer_presence_changed", "presence": 2, "is_path_response": true})");
  path["destination_hash"] = hashOf(1);
  push(path);
  EXPECT_EQ(store->peerByHash(hashOf(1))->presence, PeerPresence::idle);

  // Null presence means offline. The sighting in the event is older than the one held, and a
  // sighting never moves back here.
  Json offline = parsed(R"({"event": "peer_presence_changed", "presence": null,
                            "last_live_seen": "2024-01-01T00:00:00Z"})");
  offline["destination_hash"] = hashOf(1);
  push(offline);
  EXPECT_EQ(store->peerByHash(hashOf(1))->presence, PeerPresence::offline);
  EXPECT_EQ(store->peerByHash(hashOf(1))->lastLiveSeen, seen);

  // A presence above the known 2 still reads as active, and last_seen serves where last_live_seen
  // is absent. Its 22:13:00 is later than the held 22:11:40, so it is taken.
  Json active = parsed(R"({"event": "peer_presence_changed", "presence": 9, "last_seen": "2023-11-14T22:13:00Z"})");
  active["destination_hash"] = hashOf(1);
  push(active);
  const auto peer = store->peerByHash(hashOf(1));
  EXPECT_EQ(peer->presence, PeerPresence::active);
  EXPECT_TRUE(peer->lastLiveSeen->isAtSameMomentAs(*parseIso8601("2023-11-14T22:13:00Z")));
  // The list keeps its order until the next fetch, with the new value in it.
  EXPECT_EQ(store->peers()[0], peer);

  Json vendor = parsed(R"({"event": "peer_vendor_verified"})");
  vendor["destination_hash"] = hashOf(2);
  push(vendor);
  EXPECT_TRUE(store->peerForHash(hashOf(2))->vendorVerified);
}

TEST_F(PeopleTest, MessageRequestsAnswerWithTheirResultCodes) {
  // The 7 is no row and is skipped, leaving three. The count is taken from the answer and not
  // worked out from the rows, so it is 0 beside them.
  answer("list_quarantined", parsed(R"({"event": "quarantined", "count": 0,
      "messages": [{"message_id": "q1", "source_hash": "s1"}, {"message_id": "q2"}, {"message_id": "q3"}, 7]})"));
  run(store->loadQuarantine());
  ASSERT_EQ(store->quarantined().size(), 3u);
  EXPECT_EQ(store->quarantineCount(), 0);
  EXPECT_TRUE(store->quarantineLoaded());
  EXPECT_FALSE(store->quarantineError().has_value());
  // The reloads each answer starts would bring the first rows back.
  server->silenceAction("list_quarantined");

  // A count of 0 stays at 0 when a row goes.
  answer("deny_from_quarantine", parsed(R"({"event": "quarantine_denied"})"));
  EXPECT_EQ(run(store->denyQuarantined("q1"))->value, true);
  EXPECT_EQ(store->quarantineCount(), 0);
  ASSERT_EQ(store->quarantined().size(), 2u);

  struct Accept {
    const char* reply;
    std::optional<std::string> target;
    std::optional<std::string> result;
    std::size_t rowsAfter;
  };
  // The first three leave q2 in place: one accepted with its row kept, one refused with a code,
  // and one without, which becomes failed. Only the plain acceptance removes the row, and as it
  // names a trust target it also reloads the trusted peers.
  const std::vector<Accept> accepts = {
      {R"({"event": "quarantine_accepted", "row_kept": true})", std::nullopt, "row_kept", 2},
      {R"({"event": "error", "error": "expired"})", std::nullopt, "expired", 2},
      {R"({"event": "error"})", std::nullopt, "failed", 2},
      {R"({"event": "quarantine_accepted"})", "sender", std::nullopt, 1},
  };
  for (const auto& a : accepts) {
    answer("accept_from_quarantine", parsed(a.reply));
    const auto trustLoads = count("list_trusted_peers");
    EXPECT_EQ(answered(run(store->acceptQuarantined("q2", a.target))), a.result) << a.reply;
    EXPECT_EQ(store->quarantined().size(), a.rowsAfter) << a.reply;
    if (a.target) {
      EXPECT_TRUE(waitForRequests("list_trusted_peers", trustLoads + 1));
    }
  }
  EXPECT_EQ(lastRequest("accept_from_quarantine")["trust_target"], "sender");

  const auto blockedLoads = count("list_blocked");
  answer("deny_and_block_from_quarantine", parsed(R"({"event": "quarantine_denied"})"));
  // The back end confirmed the denial but not the block, which the caller learns from the code.
  // The row goes all the same, and the blocked list is not asked for since nothing in it changed.
  EXPECT_EQ(run(store->denyAndBlock("q3", 3600))->value, std::optional<std::string>("denied_only"));
  EXPECT_EQ(lastRequest("deny_and_block_from_quarantine")["duration_seconds"], 3600);
  EXPECT_TRUE(store->quarantined().empty());
  // Gives a wrong reload time to appear, as its absence cannot be waited for.
  runFor(30);
  EXPECT_EQ(count("list_blocked"), blockedLoads);
  answer("deny_and_block_from_quarantine", parsed(R"({"event": "quarantine_denied_and_blocked"})"));
  EXPECT_EQ(answered(run(store->denyAndBlock("q4", std::nullopt))), std::nullopt);
  // No duration means the field is left out of the request, not sent as null or 0.
  EXPECT_FALSE(lastRequest("deny_and_block_from_quarantine").contains("duration_seconds"));
  EXPECT_TRUE(waitForRequests("list_blocked", blockedLoads + 1));

  // A load that fails keeps the rows, says why, and still counts as loaded.
  server->clearControls();
  answer("list_quarantined", parsed(R"({"event": "quarantined", "count": "many", "messages": []})"));
  run(store->loadQuarantine());
  EXPECT_TRUE(store->quarantineError().has_value());
  EXPECT_TRUE(store->quarantineLoaded());
}

TEST_F(PeopleTest, BlockingAndTrustFollowTheBackEnd) {
  struct Block {
    const char* reply;
    std::optional<std::string> result;
  };
  for (const Block& b : {Block{R"({"event": "error", "error": "cannot_block_self"})", "cannot_block_self"},
                         Block{R"({"event": "error"})", "block_failed"}}) {
    answer("block_peer", parsed(b.reply));
    EXPECT_EQ(run(store->blockPeer("s1", std::nullopt))->value, b.result) << b.reply;
  }
  server->silenceAction("block_peer");
  auto timedOut = startTask(store->blockPeer("s1", 86'400));
  // The loop above made two requests, so the silenced one is the third.
  ASSERT_TRUE(waitForRequests("block_peer", 3));
  // Ten seconds without an answer end the wait, and the caller gets the same code as for a refusal
  // without a reason.
  clock.advance(10'000);
  ASSERT_TRUE(finish(timedOut));
  EXPECT_EQ(timedOut->value, std::optional<std::string>("block_failed"));
  server->clearControls();

  // Blocked against the simulated mesh: the rows are there when it returns.
  auto blocked = run(store->blockPeer("ab", 3'600));
  EXPECT_EQ(answered(blocked), std::nullopt);
  ASSERT_EQ(store->blocked().size(), 1u);
  EXPECT_EQ(store->blockedSourceHashes(), std::set<std::string>{"ab"});
  // Blocking is asked for by source hash but lifted by identity, so the identity has to be looked
  // up from the blocked rows while they are still held.
  const auto identity = store->blockedIdentityForSource("ab");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(run(store->unblockPeer(*identity))->value, true);
  EXPECT_TRUE(store->blocked().empty());
  // Lifting the block a second time finds nothing to remove and gives false.
  EXPECT_EQ(run(store->unblockPeer(*identity))->value, false);

  answer("list_trusted_peers", parsed(R"({"event": "trusted_peers_list", "trusted_peers": [
      {"source_hash": "t1", "trusted_at": 1700000000}, {"source_hash": "t2", "trusted_at": 1700000001}]})"));
  run(store->loadTrustedPeers());
  ASSERT_EQ(store->trustedPeers().size(), 2u);
  // One unreadable row keeps the list that was there.
  answer("list_trusted_peers", parsed(R"({"event": "trusted_peers_list", "trusted_peers": [
      {"source_hash": "t3", "trusted_at": 1.5}]})"));
  run(store->loadTrustedPeers());
  // Here one bad row refuses the whole answer, unlike the contact list, which drops the bad row
  // and keeps the rest. The fraction 1.5 is not readable as a time.
  EXPECT_EQ(store->trustedPeers().size(), 2u);
  answer("remove_trusted_peer", parsed(R"({"event": "trusted_peer_removed"})"));
  EXPECT_EQ(run(store->removeTrustedPeer("t1"))->value, true);
  ASSERT_EQ(store->trustedPeers().size(), 1u);
  EXPECT_EQ(store->trustedPeers()[0].sourceHash, "t2");
}

TEST_F(PeopleTest, IdentityHashesAreThirtyTwoHexDigitsWithOptionalBrackets) {
  const std::string hex(32, 'b');
  // Each bracket is optional by itself, so a lone one on either side passes, and white space
  // outside is ignored.
  for (const std::string& ok : {hex, "<" + hex + ">", "<" + hex, hex + ">", "  " + std::string(32, 'F') + "\t"}) {
    EXPECT_TRUE(QuarnProvider::isIdentityHash(ok)) << ok;
  }
  // The fourth has the right length, 31 digits and a g, so only the digit check can refuse it. The
  // last shows that a space inside the brackets is not trimmed.
  for (const std::string& bad : {std::string(31, 'b'), std::string(33, 'b'), "<<" + hex, hex.substr(1) + "g", "< " + hex + ">"}) {
    EXPECT_FALSE(QuarnProvider::isIdentityHash(bad)) << bad;
  }
}

} // namespace
} // namespace quarn::test
