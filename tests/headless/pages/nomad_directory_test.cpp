// The Pages tab's lists against the in-process stand-in: the directory load
// (merged reloads, forced loads superseding, failures keeping the last good
// lists, the link dropping), forgetting, the listing filter, bookmarks per
// identity; blocked nodes; the own pages load.
#include <gtest/gtest.h>

#include "lib/pages/logic/my_pages_state.hpp"
#include "lib/pages/logic/nomad_directory_state.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

// Drives the node directory, the blocked-node list and the own-pages list against an in-process
// server whose replies can be delayed, scripted, withheld or silenced. Each test connects the
// link, starts a load or change as a task, pumps until it finishes, then checks the lists, the
// notice or error, and how many requests the server saw. The directory starts loading by itself
// once it has a connected link, so tests wait on its node count or force a load of their own. A
// script stays in force until it is replaced or clearControls is called, so the order of those
// calls decides which reply a step gets.
const std::string kHarbourNode = "4f1c9a7be2d3405f8a61b7c2d9e0f312";
const std::string kQuiet = "e7a2b9c0d4f1468e9a3b5c6d7e8f9012";

class DirectoryTest : public LinkFixture {
protected:
  // Declared before dir, which is built on it, so that it outlives the directory when the members
  // are destroyed.
  MemoryPreferences prefs;
  std::unique_ptr<NomadDirectoryState> dir;

  void SetUp() override {
    LinkFixture::SetUp();
    standin::seedNomadnet(*server);
    dir = std::make_unique<NomadDirectoryState>(prefs, nullptr);
  }
  void TearDown() override {
    // The directory was handed a raw pointer to the fixture's service, so it goes before the base
    // class tears the link down.
    dir.reset();
    LinkFixture::TearDown();
  }
  std::size_t lists() const { return count("nomadnet_list_nodes"); }
  void discovered() { server->pushEvent(Json{{"event", "nomadnet_node_discovered"}, {"node", kHarbourNode}}); }
};

TEST_F(DirectoryTest, LoadsMergeAndForcedLoadsSupersede) {
  makeService(config());
  dir->setLink(service.get());
  runFor(20);
  EXPECT_EQ(lists(), 0u) << "nothing is sent while the link is not connected";
  // Keeps the first load in flight while the events below arrive; the reply is released by
  // advancing the clock.
  server->delayAction("nomadnet_list_nodes", 500);
  connectLink();
  ASSERT_TRUE(waitForRequests("nomadnet_list_nodes", 1));
  EXPECT_TRUE(dir->loading());
  discovered();
  discovered();
  discovered();
  // Gives a wrongly started second request time to show up. The three events must leave one
  // request out and a single pending flag.
  runFor(50);
  EXPECT_EQ(lists(), 1u);
  EXPECT_TRUE(dir->reloadPending());
  clock.advance(500);
  ASSERT_TRUE(waitForRequests("nomadnet_list_nodes", 2));
  // The merged reload is delayed by 500 as well, so it needs an advance of its own before loading
  // can end.
  clock.advance(500);
  ASSERT_TRUE(runUntil([&] { return !dir->loading(); }));
  runFor(50);
  EXPECT_EQ(lists(), 2u) << "three events during a load make exactly one more";
  EXPECT_EQ(dir->nodes().size(), 5u);
  EXPECT_EQ(dir->connections().size(), 3u);
  EXPECT_EQ(dir->blockedCount(), 0);

  // A forced load goes at once; the load it overtook changes nothing.
  std::vector<standin::StandinRequest> held;
  // The delay is lifted first, so that from here on the replies are timed by hand.
  server->clearControls();
  // An empty optional leaves the request unanswered. Keeping the requests lets the test answer
  // them later and in the wrong order.
  server->script("nomadnet_list_nodes", [&held](standin::StandinServer&, const standin::StandinRequest& r) {
    held.push_back(r);
    return std::optional<Json>();
  });
  spawn(dir->load(false), "load");
  spawn(dir->load(true), "forced");
  // Two held requests prove that the forced load did not wait for the first one, which still has
  // no answer.
  ASSERT_TRUE(runUntil([&] { return held.size() == 2; }));
  // The newer request is answered first: the list goes from five nodes to one, and loading ends
  // although the older request is still open.
  server->reply(held[1], Json{{"event", "nomadnet_nodes"}, {"nodes", Json::array({Json{{"node", "n1"}}})}});
  ASSERT_TRUE(runUntil([&] { return !dir->loading(); }));
  EXPECT_EQ(dir->nodes().size(), 1u);
  EXPECT_TRUE(dir->connections().empty()) << "absent connections mean none";
  // Had the overtaken load still counted, this error would have raised a notice.
  server->reply(held[0], Json{{"event", "error"}, {"error", "late"}});
  runFor(50);
  EXPECT_FALSE(dir->notice());
  EXPECT_EQ(dir->nodes().size(), 1u);

  // A reply without "nodes" is a failure: the last lists stay.
  server->script("nomadnet_list_nodes", [](standin::StandinServer&, const standin::StandinRequest&) {
    // The event name is right and a blocked count is present, yet without nodes nothing is taken
    // over: blockedCount stays 0 rather than becoming 3.
    return std::optional<Json>(Json{{"event", "nomadnet_nodes"}, {"blocked", 3}});
  });
  auto failing = startTask(dir->load(false));
  ASSERT_TRUE(finish(failing));
  EXPECT_EQ(dir->notice(), NomadDirectoryState::kLoadFailed);
  EXPECT_EQ(dir->nodes().size(), 1u);
  EXPECT_EQ(dir->blockedCount(), 0);
  server->clearControls();
  auto good = startTask(dir->load(false));
  ASSERT_TRUE(finish(good));
  EXPECT_FALSE(dir->notice());

  // Losing the link in flight: loading ends at once and the late answer is ignored.
  server->delayAction("nomadnet_list_nodes", 1000);
  // No clock.advance follows, so it is the dropped connection that has to end the loading, not the
  // delayed reply.
  spawn(dir->load(false), "load");
  ASSERT_TRUE(runUntil([&] { return dir->loading(); }));
  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return !dir->loading(); }));
}

TEST_F(DirectoryTest, ForgetListingAndBookmarks) {
  connectLink();
  dir->setLink(service.get());
  // No load is called here: setting an already connected link is enough to fetch the five seeded
  // nodes.
  ASSERT_TRUE(runUntil([&] { return dir->nodes().size() == 5; }));

  server->script("nomadnet_forget_node", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "no"}});
  });
  // A refusal comes back as false, with the node still listed, whereas setListing below reports a
  // refusal by throwing.
  auto refused = startTask(dir->forget(kQuiet));
  ASSERT_TRUE(finish(refused));
  EXPECT_EQ(refused->value, false);
  EXPECT_EQ(dir->nodes().size(), 5u);
  server->clearControls();
  auto forgot = startTask(dir->forget(kQuiet));
  ASSERT_TRUE(finish(forgot));
  EXPECT_EQ(forgot->value, true);
  EXPECT_EQ(dir->nodes().size(), 4u);

  // A refused listing change keeps the switch as it was.
  server->script("nomadnet_set_listing", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "no"}});
  });
  auto no = startTask(dir->setListing("RNode LoRa", false));
  ASSERT_TRUE(finish(no));
  EXPECT_FALSE(no->error.empty());
  EXPECT_EQ(dir->connections()[1]["listed"], true);
  server->clearControls();
  // Counted relative to this point, because the load made on connecting is already in the total.
  const auto before = lists();
  auto yes = startTask(dir->setListing("RNode LoRa", false));
  ASSERT_TRUE(finish(yes));
  EXPECT_EQ(lists(), before + 1) << "reloaded with force";
  EXPECT_EQ(dir->connections()[1]["listed"], false);
  // Four nodes were left after the forget; switching this connection off takes one more away.
  EXPECT_EQ(dir->nodes().size(), 3u) << "nodes heard only there are no longer listed";

  // Bookmarks follow the identity.
  prefs.setStringList("nomadnet_bookmarks_a", {kHarbourNode + ":/page/index.mu"});
  prefs.setStringList("nomadnet_bookmarks_b", {"b1", "b2"});
  dir->setIdentity(std::string("a"));
  EXPECT_EQ(dir->bookmarks().size(), 1u);
  dir->setIdentity(std::string("b"));
  EXPECT_EQ(dir->bookmarks(), (std::vector<std::string>{"b1", "b2"}));
  // Without an identity there is no list to show, so the bookmarks of b must not linger.
  dir->setIdentity(std::nullopt);
  EXPECT_TRUE(dir->bookmarks().empty());

  EXPECT_FALSE(dir->open("abc"));
  EXPECT_EQ(dir->notice(), NomadDirectoryState::kBadAddress);
  // A bare node hash is accepted and gets the index page as its path.
  EXPECT_EQ(dir->open(kHarbourNode)->path(), "/page/index.mu");
}

// Needs no link: a listing is worked out from whatever nodes and bookmarks the directory holds,
// here none and then one bookmark.
TEST(DirectoryListing, EmptySearchAndNoMatch) {
  MemoryPreferences prefs;
  NomadDirectoryState dir(prefs, nullptr);
  EXPECT_TRUE(dir.listing("").empty);
  prefs.setStringList("nomadnet_bookmarks_me", {"x"});
  dir.setIdentity(std::string("me"));
  auto l = dir.listing("");
  EXPECT_FALSE(l.empty);
  EXPECT_FALSE(l.noMatch) << "bookmarks without nodes: no 'No nodes match'";
}

TEST_F(DirectoryTest, SearchFieldAppearsAboveSixNodes) {
  std::vector<Json> nodes;
  // The vector is captured by reference, so nodes added later appear in the next load without a
  // new script.
  server->script("nomadnet_list_nodes", [&nodes](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "nomadnet_nodes"}, {"nodes", nodes}});
  });
  connectLink();
  dir->setLink(service.get());
  for (int i = 0; i < 6; ++i) nodes.push_back(Json{{"node", "n" + std::to_string(i)}, {"name", "Node " + std::to_string(i)}});
  // Forced, because the load begun by setLink may have been answered while the vector was still
  // empty.
  auto a = startTask(dir->load(true));
  ASSERT_TRUE(finish(a));
  EXPECT_FALSE(dir->listing("").search);
  nodes.push_back(Json{{"node", "n6"}, {"name", "Harbour"}});
  auto b = startTask(dir->load(true));
  ASSERT_TRUE(finish(b));
  // The query is trimmed and compared without regard to case, so it finds "Harbour" and none of
  // the "Node 0" to "Node 5" names. The seventh node is what turns the search field on.
  auto l = dir->listing("  HARB ");
  EXPECT_TRUE(l.search);
  ASSERT_EQ(l.heard.size(), 1u);
  EXPECT_EQ(l.heard[0], "n6");
  EXPECT_TRUE(dir->listing("zzz").noMatch);
}

// The directory keeps one entry per node, read once per load and found by
// its key: a node listed twice shows once, a record without a key not at
// all, and a forgotten node leaves the others where they are to be found.
TEST_F(DirectoryTest, NodesAreKeptOncePerKeyInTheDirectorysOrder) {
  // Seven records, of which four are kept. The second "far" has 0 hops and would lead the heard
  // list if it replaced the first; the record without a key and the plain string are dropped.
  Json nodes = Json::array({Json{{"node", "far"}, {"name", "Far"}, {"hops", 4}},
                            Json{{"node", "near"}, {"name", "Near"}, {"hops", 1}, {"last_seen", 5}},
                            Json{{"node", "far"}, {"name", "Far again"}, {"hops", 0}},
                            Json{{"name", "No key"}},
                            Json("not a node"),
                            Json{{"node", "nearer"}, {"name", "Nearer"}, {"hops", 1}, {"last_seen", 9}},
                            Json{{"node", "mine"}, {"name", std::string(5000, 'x')}, {"opened_at", 3}}});
  server->script("nomadnet_list_nodes", [&nodes](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "nomadnet_nodes"}, {"nodes", nodes}});
  });
  connectLink();
  dir->setLink(service.get());
  ASSERT_TRUE(runUntil([&] { return dir->nodes().size() == 4; }));
  auto l = dir->listing("");
  EXPECT_EQ(l.opened, (std::vector<std::string>{"mine"}));
  // Fewer hops come first, then the later last_seen: nearer (1 hop, 9), near (1 hop, 5), far (4
  // hops). The opened_at value puts "mine" in the other list.
  EXPECT_EQ(l.heard, (std::vector<std::string>{"nearer", "near", "far"}));
  ASSERT_NE(dir->node("far"), nullptr);
  EXPECT_EQ(dir->node("far")->title, "Far");
  EXPECT_EQ(dir->node("far")->subtitle, "far \u00B7 4 hops");
  EXPECT_LT(dir->node("mine")->title.size(), 5000u) << "a node's own name is bounded";

  // The list script still serves "nearer", so its absence afterwards comes from removing the entry
  // locally, not from a reload.
  server->script("nomadnet_forget_node", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "nomadnet_node_forgotten"}});
  });
  auto forgot = startTask(dir->forget("nearer"));
  ASSERT_TRUE(finish(forgot));
  ASSERT_TRUE(forgot->value);
  EXPECT_EQ(dir->node("nearer"), nullptr);
  for (const std::string key : {"mine", "near", "far"}) {
    ASSERT_NE(dir->node(key), nullptr) << key;
    // Comparing the entry's own key catches a lookup that still uses positions from before the
    // removal and returns a neighbour.
    EXPECT_EQ(dir->node(key)->key, key);
  }
  EXPECT_EQ(dir->listing("").heard, (std::vector<std::string>{"near", "far"}));
}

TEST_F(DirectoryTest, BlockedNodesAndOwnPages) {
  connectLink();
  BlockedNodesState blocked(*service, nullptr);
  server->script("nomadnet_blocked_nodes", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "no"}});
  });
  auto first = startTask(blocked.load());
  ASSERT_TRUE(finish(first));
  // A failed first load still yields rows, though empty ones, so the error is shown beside a list
  // and not in place of an unfinished load.
  ASSERT_TRUE(blocked.rows());
  EXPECT_TRUE(blocked.rows()->empty());
  EXPECT_EQ(blocked.error(), "Couldn't load blocked nodes.");
  server->clearControls();

  // Blocks through the service directly; the blocked list learns of it on its next load, which
  // also brings the node's name.
  auto block = startTask(service->sendRequest("nomadnet_block_node", Json{{"node", kHarbourNode}, {"blocked", true}}));
  ASSERT_TRUE(finish(block));
  auto again = startTask(blocked.load());
  ASSERT_TRUE(finish(again));
  ASSERT_EQ(blocked.rows()->size(), 1u);
  EXPECT_EQ((*blocked.rows())[0]["name"], "Harbour Commons");
  EXPECT_FALSE(blocked.error());

  server->silenceAction("nomadnet_block_node");
  auto stuck = startTask(blocked.unblock(kHarbourNode));
  // Nothing will answer, so the clock is moved past the request's time limit. The row has to stay,
  // as the unblock was not confirmed.
  clock.advance(10'001);
  ASSERT_TRUE(finish(stuck));
  EXPECT_EQ(blocked.rows()->size(), 1u);
  EXPECT_EQ(blocked.error(), "Couldn't unblock this node. Try again.");
  server->clearControls();
  auto ok = startTask(blocked.unblock(kHarbourNode));
  ASSERT_TRUE(finish(ok));
  EXPECT_TRUE(blocked.rows()->empty());
  EXPECT_FALSE(blocked.error());

  MyNomadPagesState mine(*service, nullptr);
  // Reports loading before load is called, so there is no moment that looks like an empty result.
  EXPECT_TRUE(mine.loading());
  server->script("pages_my_list", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "pages_my_list"},
                                    {"node", Json{{"name", "Mine"}}},
                                    {"pages", Json::array({Json{{"id", "p1"}}, 5})}});
  });
  // The pages array holds an object and the number 5; the number is skipped and one page remains.
  auto load = startTask(mine.load());
  ASSERT_TRUE(finish(load));
  EXPECT_FALSE(mine.loading());
  EXPECT_EQ(mine.pages().size(), 1u);
  // An answer with another event name counts as a failure even though it is not an error event.
  server->script("pages_my_list", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "something_else"}});
  });
  auto other = startTask(mine.load());
  ASSERT_TRUE(finish(other));
  EXPECT_EQ(mine.error(), "Couldn't load your pages.");
  EXPECT_EQ(mine.pages().size(), 1u) << "the pages held before stay";
}

} // namespace
} // namespace quarn::test
