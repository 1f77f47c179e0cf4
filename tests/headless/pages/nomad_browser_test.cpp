// The page browser's state against the in-process stand-in's simulated
// NomadNet on a FakeClock: loads with their phases, saved copies, history,
// cancelling and closing, identifying, Keep waiting, downloads, links,
// bookmarks, layouts and blocking.
#include <gtest/gtest.h>

#include <deque>

#include "lib/pages/logic/nomad_browser_state.hpp"
#include "standin/handlers.hpp"
#include "tests/headless/link/link_test_support.hpp"

namespace quarn::test {
namespace {

const std::string kHarbour = "4f1c9a7be2d3405f8a61b7c2d9e0f312";
const std::string kGazette = "9b27e0c4d1a8436fb5e2c7d8a9f01b24";
const std::string kSlow = "c3d8a1f0e9b2475c86d4a0b1c2e3f456";
const std::string kFar = "15b4c7d0e3f2498a8b1c2d3e4f5a6b7c";
const std::string kKey = "nomadnet_bookmarks_me";

// Fixture that owns one browser at a time and records what its hooks are asked to do. A test sets
// the answers in advance, calls open, drives the load with settle or go, and then compares the
// browser's state with the requests the server received.
class BrowserTest : public LinkFixture {
protected:
  MemoryPreferences prefs;
  std::unique_ptr<NomadBrowserState> browser;
  // Gathered on each change while the ticker runs, so short-lived phases can still be checked
  // after the load has ended.
  std::vector<std::string> statusLines;
  // Answers to the identify question, used from the front. An empty queue answers nullopt, which
  // stands for a dismissed question.
  std::deque<std::optional<bool>> identifyAnswers;
  // Questions in the order they came: a plain node for identifying, "form:" and the node for
  // sending a form elsewhere.
  std::vector<std::string> asked;
  std::vector<Json> downloads;
  std::vector<std::string> opened; // what links asked the view to open
  bool confirmAnswer = true;

  void SetUp() override {
    LinkFixture::SetUp();
    standin::seedNomadnet(*server);
    connectLink();
  }

  void TearDown() override {
    // The browser was built on the fixture's service, so it must go before the base class takes
    // the link down.
    browser.reset();
    LinkFixture::TearDown();
  }

  // The hooks have to return tasks; these finish at once. The parameter is taken by value so that
  // it lives in the coroutine's frame.
  static Task<std::optional<bool>> answer(std::optional<bool> v) { co_return v; }
  static Task<bool> answerBool(bool v) { co_return v; }
  static Task<void> none() { co_return; }

  // Builds a browser with recording hooks and starts it, replacing an earlier one. It returns
  // while the first load may still be running, so callers follow it with settle or wait for a
  // condition.
  void open(const std::string& node, const std::string& path, std::optional<std::string> key = kKey) {
    NomadBrowserHooks h;
    h.changed = [this] {
      // The pointer is tested because the hook may run while no browser is assigned yet.
      if (browser && browser->tickerRunning()) statusLines.push_back(browser->statusLine());
    };
    h.askIdentify = [this](std::string n) {
      asked.push_back(n);
      auto v = identifyAnswers.empty() ? std::optional<bool>() : identifyAnswers.front();
      if (!identifyAnswers.empty()) identifyAnswers.pop_front();
      return answer(v);
    };
    h.confirmForm = [this](std::string n) {
      asked.push_back("form:" + n);
      return answerBool(confirmAnswer);
    };
    h.download = [this](Json reply) {
      downloads.push_back(reply);
      return none();
    };
    h.openChatLink = [this](std::string hash) { opened.push_back("chat:" + hash); };
    h.openContactLink = [this](std::string hash) { opened.push_back("contact:" + hash); };
    h.openMapLink = [this](double la, double lo) { opened.push_back("map:" + std::to_string(la) + "," + std::to_string(lo)); };
    h.openWebLink = [this](std::string link, std::string scheme) { opened.push_back("web:" + scheme + ":" + link); };
    // The same address appears in upper case in the links test, where it must be recognised as the
    // user's own.
    h.ownDestination = [] { return std::optional<std::string>("00112233445566778899aabbccddeeff"); };
    browser = std::make_unique<NomadBrowserState>(*service, clock, prefs, NomadAddress(node, path), key, std::move(h));
    // Started only after the assignment, so that hooks called from start find the new browser
    // through the member.
    browser->start();
  }

  // Moves the server's clock in steps until the load ends.
  bool settle(int maxMs = 30'000) {
    // Steps of 100 ms let each timed phase be seen instead of being jumped over. Pending work gets
    // its turn before each step. With the default limit the clock moves at most 30.1 s.
    for (int t = 0; t <= maxMs; t += 100) {
      runFor(5);
      if (!browser->loading()) return true;
      clock.advance(100);
    }
    return !browser->loading();
  }

  // Follows a link from the shown page and waits until its load has ended, whether it succeeded or
  // failed.
  void go(const std::string& text, std::optional<MicronFormData> fields = std::nullopt) {
    spawn(browser->link(text, std::move(fields), false), "link");
    // settle returns true at once when nothing is loading, so the start has to be awaited first.
    // The result is not asserted, so a load that is never seen running does not fail here.
    runUntil([&] { return browser->loading(); }, 1000);
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(settle());
  }

  // Empty when no page is shown, so a comparison fails plainly instead of dereferencing nothing.
  std::string shownPath() const { return browser->shown() ? browser->shown()->path() : ""; }
};

TEST_F(BrowserTest, PageLoadsThroughItsPhasesAndPostsAForm) {
  open(kHarbour, "/page/index.mu");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(browser->shown());
  EXPECT_EQ(shownPath(), "/page/index.mu");
  EXPECT_NE(browser->shown()->micron().find("Harbour Commons"), std::string::npos);
  EXPECT_FALSE(browser->errorText());
  auto seen = [&](const std::string& s) {
    return std::find(statusLines.begin(), statusLines.end(), s) != statusLines.end();
  };
  EXPECT_TRUE(seen("Opening · 0 s"));
  EXPECT_TRUE(seen("Connecting · 0 s"));
  // The counter may turn over close to this event, so both seconds are accepted.
  EXPECT_TRUE(seen("Receiving · 40 % · 1 s") || seen("Receiving · 40 % · 0 s"));
  EXPECT_FALSE(browser->tickerRunning());
  EXPECT_EQ(browser->addressText(), kHarbour + ":/page/index.mu");

  // A form on the same node goes without a question; the entry is on the next page.
  MicronFormData fields;
  fields["field_name"] = "Mira";
  fields["field_message"] = "Boat for hire";
  go(":/page/board.mu", fields);
  EXPECT_TRUE(asked.empty());
  ASSERT_EQ(browser->history().size(), 2u);
  EXPECT_NE(browser->shown()->micron().find("Boat for hire"), std::string::npos);
  auto sent = server->receivedRequests("nomadnet_open_page");
  // The field names travel with their "field_" prefix, just as the form data holds them.
  EXPECT_EQ(sent.back()["fields"], (Json{{"field_name", "Mira"}, {"field_message", "Boat for hire"}}));

  // Reload replaces the shown entry; typing another address and reloading appends.
  browser->reload();
  // The reload may not have begun when the call returns; without this wait settle could report the
  // old, finished state.
  runUntil([&] { return browser->loading(); }, 1000);
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser->history().size(), 2u);
  // The refresh flag marks the request as a reload.
  EXPECT_EQ(server->receivedRequests("nomadnet_open_page").back()["refresh"], true);
  browser->addressField() = kHarbour + ":/page/files.mu";
  browser->reload();
  runUntil([&] { return browser->loading(); }, 1000);
  ASSERT_TRUE(settle());
  EXPECT_EQ(browser->history().size(), 3u);
  // Text without a hash does nothing.
  browser->addressField() = "/page/index.mu";
  browser->reload();
  runFor(20);
  EXPECT_FALSE(browser->loading());

  // Back and forward; a navigation after going back drops what followed.
  browser->backForward(-1);
  // Three entries are held and the last is shown, so two steps back lead from index 2 to 0.
  browser->backForward(-1);
  EXPECT_EQ(browser->index(), 0);
  EXPECT_FALSE(browser->canGoBack());
  EXPECT_TRUE(browser->canGoForward());
  // No identify answer is queued, so the question counts as dismissed and the refusal stands. The
  // error detail names the refused address, while the address field returns to the page still
  // shown.
  go(":/page/members.mu");
  EXPECT_EQ(browser->history().size(), 3u) << "dismissed identify: the page was refused, nothing moved";
  EXPECT_EQ(browser->errorText(), "This node has not granted access.");
  EXPECT_EQ(browser->errorDetail(), kHarbour + ":/page/members.mu");
  EXPECT_EQ(browser->addressText(), kHarbour + ":/page/index.mu");
  // From index 0 the two later entries are dropped and the new page is added: 1 + 1 = 2.
  go(":/page/files.mu");
  EXPECT_EQ(browser->history().size(), 2u);
  EXPECT_FALSE(browser->canGoForward());
}

TEST_F(BrowserTest, IdentifyingOpensTheMembersPageAndStoppingEmptiesHistory) {
  open(kHarbour, "/page/members.mu");
  // Queued before settle moves the load on, so the answer is there when the refused page raises
  // the question.
  identifyAnswers = {false};
  ASSERT_TRUE(settle());
  EXPECT_EQ(asked, std::vector<std::string>{kHarbour});
  auto sets = server->receivedRequests("nomadnet_set_identify");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["allow"], false) << "staying anonymous is sent too";
  EXPECT_EQ(browser->errorText(), "This node has not granted access.");

  identifyAnswers = {true};
  browser->addressField() = kHarbour + ":/page/members.mu";
  browser->reload();
  runUntil([&] { return browser->loading(); }, 1000);
  ASSERT_TRUE(settle());
  EXPECT_EQ(server->receivedRequests("nomadnet_set_identify").back()["allow"], true);
  // The first visit asked once, as staying anonymous brings no second try. The second visit asked
  // twice, before and after identifying: 1 + 2 = 3.
  EXPECT_EQ(server->receivedRequests("nomadnet_open_page").size(), 3u) << "asked again once identified";
  ASSERT_TRUE(browser->shown());
  EXPECT_NE(browser->shown()->micron().find("boat shed"), std::string::npos);
  EXPECT_TRUE(browser->identified());

  spawn(browser->toggleIdentify(), "stop identifying");
  // Going back to anonymous drops all entries, and index -1 then means that there is no current
  // one.
  runUntil([&] { return browser->history().empty(); });
  EXPECT_EQ(browser->index(), -1);
  EXPECT_FALSE(browser->identified());
  EXPECT_EQ(server->receivedRequests("nomadnet_set_identify").back()["allow"], false);

  // A dismissed question sends nothing.
  identifyAnswers = {std::nullopt};
  // Counted beforehand because the steps above have already sent both answers, true and false.
  const auto before = server->receivedRequests("nomadnet_set_identify").size();
  go(kHarbour + ":/page/members.mu");
  EXPECT_EQ(server->receivedRequests("nomadnet_set_identify").size(), before);
}

TEST_F(BrowserTest, SavedCopyStandsInAndGivesWay) {
  open(kHarbour, "/page/index.mu");
  ASSERT_TRUE(settle());
  go(":/page/files.mu");
  ASSERT_EQ(browser->history().size(), 2u);

  // The index was opened before: its copy shows at once, then the live page takes its place.
  spawn(browser->link(":/page/index.mu", std::nullopt, false), "link");
  // The clock is not advanced here, so the load stays open while the copy is examined.
  ASSERT_TRUE(runUntil([&] { return browser->shown() && browser->shown()->cached(); }));
  EXPECT_EQ(browser->history().size(), 3u);
  EXPECT_TRUE(browser->savedSnapshot());
  EXPECT_TRUE(browser->interactive()) << "a saved copy stays usable while loading";
  EXPECT_EQ(browser->savedDetail(), "Checking for a newer version…");
  EXPECT_EQ(browser->savedTitle(), "Saved 0 min ago");
  ASSERT_TRUE(settle());
  // The live page took over the copy's entry instead of adding a fourth.
  EXPECT_EQ(browser->history().size(), 3u);
  EXPECT_FALSE(browser->shown()->cached());

  // A failing load withdraws the copy it showed.
  server->script("nomadnet_open_page", [](standin::StandinServer& s, const standin::StandinRequest& r) {
    Json e{{"node", r.frame["node"]}, {"path", r.frame["path"]}};
    // Node and path repeat those of the request, which ties the event to the running load.
    e["event"] = "nomadnet_saved_page";
    e["micron"] = "old";
    e["cached"] = true;
    e["saved_at"] = 1'699'990'000;
    s.pushEvent(e);
    Json second = e; // a second copy for the same load is not shown
    second["micron"] = "older";
    s.pushEvent(second);
    return std::optional<Json>(Json{{"event", "error"}, {"error", "transfer_failed"}});
  });
  go(":/page/board.mu");
  // The copy had added an entry; the failure removes it again, and the index page shown before
  // returns.
  EXPECT_EQ(browser->history().size(), 3u);
  EXPECT_EQ(shownPath(), "/page/index.mu");
  // The error code transfer_failed reaches the reader as this sentence.
  EXPECT_EQ(browser->errorText(), "The transfer stopped before it finished.");

  // The unreachable node answers with its copy, noted as such.
  server->clearControls();
  go(kFar + ":/page/index.mu");
  // Here the load has ended and the entry is still a copy, unlike the index page above, whose copy
  // was replaced.
  ASSERT_TRUE(browser->shown()->cached());
  EXPECT_EQ(browser->savedTitle(), "Saved 3 h ago, node unreachable");
  EXPECT_EQ(browser->savedDetail(), "Reload to check for changes.");
}

// A handler that answers nothing and keeps the request for the test.
standin::StandinHandler holding(std::vector<standin::StandinRequest>* held, bool savedCopy) {
  // The handler keeps the bare pointer, so the vector must outlive the script that uses it.
  // Returning nullopt sends no reply; a test may send one later with server->reply and the stored
  // request.
  return [held, savedCopy](standin::StandinServer& s, const standin::StandinRequest& r) -> std::optional<Json> {
    if (savedCopy) {
      Json e{{"node", r.frame["node"]}, {"path", r.frame["path"]}};
      e["event"] = "nomadnet_saved_page";
      e["cached"] = true;
      e["micron"] = "copy";
      s.pushEvent(e);
    }
    held->push_back(r);
    return std::nullopt;
  };
}

Json pageFor(const standin::StandinRequest& r, const std::string& micron) {
  // Builds a page reply that echoes the request's node and path, so it fits the load that asked
  // for it.
  return Json{{"event", "nomadnet_page"}, {"node", r.frame["node"]}, {"path", r.frame["path"]}, {"micron", micron}};
}

TEST_F(BrowserTest, CancelKeepsTheCopyAndClosingCancelsOnce) {
  open(kHarbour, "/page/index.mu");
  ASSERT_TRUE(settle());
  std::vector<standin::StandinRequest> held;
  // Set only after the index page has loaded, which leaves the held requests to the links that
  // follow.
  server->script("nomadnet_open_page", holding(&held, true));
  spawn(browser->link(":/page/board.mu", std::nullopt, false), "link");
  ASSERT_TRUE(runUntil([&] { return browser->shown() && browser->shown()->cached(); }));
  // There is an entry to go back to, so only the running load can make this false.
  EXPECT_FALSE(browser->canGoBack()) << "no moving while loading";
  spawn(browser->cancel(), "cancel");
  // Started before the first cancellation has finished, so the second caller has to join it.
  spawn(browser->cancel(), "cancel again");
  ASSERT_TRUE(runUntil([&] { return !browser->loading(); }));
  runFor(30);
  auto cancels = server->receivedRequests("nomadnet_cancel");
  ASSERT_EQ(cancels.size(), 1u) << "one cancellation shared by both callers";
  EXPECT_EQ(cancels[0]["node"], kHarbour);
  EXPECT_EQ(browser->shown()->micron(), "copy") << "a cancelled load keeps its saved copy";
  // The index page and the copy that stayed.
  EXPECT_EQ(browser->history().size(), 2u);

  server->reply(held.at(0), pageFor(held.at(0), "late"));
  runFor(50);
  EXPECT_EQ(browser->shown()->micron(), "copy") << "a late reply of a cancelled load changes nothing";

  spawn(browser->link(":/page/files.mu", std::nullopt, false), "link");
  // Waits for the request to reach the server as well, because held.at(1) is answered further
  // down.
  ASSERT_TRUE(runUntil([&] { return browser->loading() && held.size() == 2; }));
  browser->close();
  // Closing during a load cancels it at the node, which makes two with the earlier cancellation.
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("nomadnet_cancel").size() == 2; }));
  runFor(30);
  // The extra time above would let a repeated cancellation show up; the count must stay at two.
  EXPECT_EQ(server->receivedRequests("nomadnet_cancel").size(), 2u);
  server->reply(held.at(1), pageFor(held.at(1), "after close"));
  runFor(30);

  server->clearControls();
  // Replaces the closed browser with a new one, which loads normally because the script is gone.
  open(kGazette, "/page/index.mu");
  ASSERT_TRUE(settle());
  browser->close();
  runFor(50);
  EXPECT_EQ(server->receivedRequests("nomadnet_cancel").size(), 2u) << "closing while idle sends nothing";
}

TEST_F(BrowserTest, StatusEventsDeadlineKeepWaitingAndResume) {
  std::vector<standin::StandinRequest> held;
  // Set before open, so that even the browser's first request is held and only the pushed events
  // change its status.
  server->script("nomadnet_open_page", holding(&held, false));
  open(kSlow, "/page/index.mu");
  ASSERT_TRUE(runUntil([&] { return held.size() == 1; }));
  // Pushes a status event for the index page, with the given keys laid over the basic ones. The
  // node can be changed to imitate an event meant for another load.
  auto status = [&](Json extra, const std::string& node = kSlow) {
    Json e{{"event", "nomadnet_status"}, {"node", node}, {"path", "/page/index.mu"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = *it;
    server->pushEvent(e);
    runFor(30);
  };
  EXPECT_EQ(browser->statusLine(), "Opening · 0 s");
  status({{"phase", "receiving"}, {"progress", 0.25}});
  // The fraction is shown in percent: 0.25 becomes 25 %.
  EXPECT_EQ(browser->statusLine(), "Receiving · 25 % · 0 s");
  status({{"phase", "receiving"}, {"progress", 0.5}}, kHarbour);
  EXPECT_EQ(browser->statusLine(), "Receiving · 25 % · 0 s") << "another node's event is ignored";
  status({{"phase", "receiving"}});
  EXPECT_EQ(browser->progress(), std::nullopt) << "no progress clears it";
  // Gives the deadline in seconds from now. Ten is just low enough for the banner.
  status({{"phase", "waiting"}, {"answer_in", 10}});
  EXPECT_TRUE(browser->noAnswerYet()) << "10 s left shows the banner at once";
  EXPECT_EQ(browser->noAnswerDetail(), "The page may not exist, or the node is still building it.");
  status({{"phase", "waiting"}, {"answer_in", "soon"}});
  EXPECT_DOUBLE_EQ(*browser->answerLeft(), 10.0) << "a non-numeric answer_in leaves the deadline";

  // Coming back to the app asks for more time only when less than 10 s are left. At exactly 10.0 s
  // nothing is sent; after the 100 ms step below, 9.9 s are left and the request goes out.
  browser->resumed();
  runFor(30);
  EXPECT_TRUE(server->receivedRequests("nomadnet_keep_waiting").empty()) << "10.0 s left is enough";
  clock.advance(100);
  browser->resumed();
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("nomadnet_keep_waiting").empty(); }));
  // Comparing the whole object also rules out extra keys. The request id differs from run to run,
  // so it is copied from the request itself.
  EXPECT_EQ(server->receivedRequests("nomadnet_keep_waiting")[0], (Json{{"action", "nomadnet_keep_waiting"},
                                                                         {"request_id", server->receivedRequests("nomadnet_keep_waiting")[0]["request_id"]},
                                                                         {"node", kSlow},
                                                                         {"seconds", 10}}));
  // The stand-in knows no load of this node (the script holds it): a refusal
  // is not shown and the busy flag ends.
  ASSERT_TRUE(runUntil([&] { return !browser->keepWaitingBusy(); }));
  EXPECT_FALSE(browser->errorText());

  // With the 100 ms from before, 20.1 s have passed: the deadline of 10 s lies about 10.1 s back,
  // and the elapsed time counts 20 whole seconds.
  clock.advance(20'000);
  runFor(20);
  EXPECT_LT(*browser->answerLeft(), 0);
  EXPECT_TRUE(browser->noAnswerYet()) << "a past deadline keeps the banner";
  EXPECT_EQ(browser->elapsed(), 20);

  // The link's time-out stops the load and cancels it at the node.
  clock.advance(3'600'000);
  ASSERT_TRUE(runUntil([&] { return !browser->loading(); }));
  EXPECT_EQ(browser->errorText(), "This took too long and was stopped.");
  ASSERT_TRUE(runUntil([&] { return server->receivedRequests("nomadnet_cancel").size() == 1; }));
  // No page and no copy ever arrived, so there is nothing to show.
  EXPECT_FALSE(browser->shown());
}

TEST_F(BrowserTest, SlowNodeAnswersOnlyAfterKeepWaiting) {
  open(kSlow, "/page/index.mu");
  // Steps the clock by hand for at most 3 s and stops as soon as the banner appears; settle would
  // run on, as it looks only at the end of the load.
  for (int i = 0; i < 30 && !browser->noAnswerYet(); ++i) {
    clock.advance(100);
    runFor(5);
  }
  ASSERT_TRUE(browser->noAnswerYet());
  spawn(browser->keepWaiting(), "keep waiting");
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("nomadnet_keep_waiting").empty(); }));
  // Asking by hand leaves out the seconds, whereas the request sent on resuming names 10.
  EXPECT_FALSE(server->receivedRequests("nomadnet_keep_waiting")[0].contains("seconds"));
  ASSERT_TRUE(settle());
  ASSERT_TRUE(browser->shown());
  EXPECT_NE(browser->shown()->micron().find("Slow Library"), std::string::npos);
}

TEST_F(BrowserTest, HistoryHoldsThirtyEntries) {
  // Answers any path, so the test can open numbered pages that the simulated node does not have.
  server->script("nomadnet_open_page", [](standin::StandinServer&, const standin::StandinRequest& r) {
    return std::optional<Json>(pageFor(r, "page " + r.frame["path"].get<std::string>()));
  });
  open(kHarbour, "/page/0.mu");
  ASSERT_TRUE(settle());
  // With the first page that makes 31 visits, numbered 0 to 30. The limit of 30 drops page 0, so
  // page 1 comes first and the last index is 29.
  for (int i = 1; i <= 30; ++i) go(":/page/" + std::to_string(i) + ".mu");
  ASSERT_EQ(browser->history().size(), 30u);
  EXPECT_EQ(browser->history().front()->path(), "/page/1.mu");
  EXPECT_EQ(browser->index(), 29);
}

TEST_F(BrowserTest, DownloadsLeaveTheHistoryAlone) {
  open(kHarbour, "/page/files.mu");
  ASSERT_TRUE(settle());
  // The reply goes to the download hook, not into the history, so the page with the link stays on
  // show.
  go(":/file/harbour.png");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0]["name"], "harbour.png");
  EXPECT_FALSE(downloads[0]["data"].get<std::string>().empty());
  EXPECT_EQ(browser->history().size(), 1u);
  EXPECT_EQ(shownPath(), "/page/files.mu");
  go(":/file/archive.bin");
  // The file over the limit never reaches the hook; only the error tells of it.
  EXPECT_EQ(downloads.size(), 1u);
  EXPECT_EQ(browser->errorText(), "This file is larger than the 16 MB download limit.");
  EXPECT_EQ(browser->history().size(), 1u);
}

TEST_F(BrowserTest, LinksGoWhereTheyShould) {
  open(kHarbour, "/page/index.mu");
  ASSERT_TRUE(settle());
  // Given in upper case; the chat and contact hooks must receive it in lower case.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  spawn(browser->link("quarn:chat/" + upper, std::nullopt, false), "link");
  spawn(browser->link("quarn:contact/" + upper, std::nullopt, false), "link");
  // Coordinates are written in millionths of a degree: 90000000 is 90.0 and -180000000 is -180.0,
  // both still allowed as limits.
  spawn(browser->link("quarn:map/90000000,-180000000", std::nullopt, false), "link");
  spawn(browser->link("gopher://example.org/x", std::nullopt, false), "link");
  runFor(30);
  // The order matters as well: the hooks must have been called in the order of the links.
  EXPECT_EQ(opened, (std::vector<std::string>{"chat:abcdef0123456789abcdef0123456789",
                                              "contact:abcdef0123456789abcdef0123456789", "map:90.000000,-180.000000",
                                              "web:gopher:gopher://example.org/x"}));
  // The hook gives the own address in lower case, so the match must not depend on case.
  spawn(browser->link("lxmf@00112233445566778899AABBCCDDEEFF", std::nullopt, false), "link");
  runFor(20);
  EXPECT_EQ(browser->errorText(), "That link is your own address.");
  // One millionth above the limit, 90.000001 degrees, is no latitude, so the link is refused and
  // the map hook is not called.
  spawn(browser->link("quarn:map/90000001,0", std::nullopt, false), "link");
  runFor(20);
  EXPECT_EQ(browser->errorText(), "This link is not supported by this browser.");
  EXPECT_FALSE(browser->errorDetail());

  // A form for another node asks first; Cancel sends nothing.
  MicronFormData fields;
  fields["field_name"] = "Mira";
  confirmAnswer = false;
  const auto before = server->receivedRequests("nomadnet_open_page").size();
  // Uses spawn instead of go, since a declined question starts no load to wait for.
  spawn(browser->link(kGazette + ":/page/index.mu", fields, false), "link");
  runFor(30);
  EXPECT_EQ(asked, std::vector<std::string>{"form:" + kGazette});
  EXPECT_EQ(server->receivedRequests("nomadnet_open_page").size(), before);
  confirmAnswer = true;
  go(kGazette + ":/page/index.mu", fields);
  EXPECT_NE(browser->shown()->micron().find("Letter received from Mira"), std::string::npos);
}

TEST_F(BrowserTest, BookmarksLayoutsAndBlocking) {
  // The second bookmark's node is the Harbour hash with an "x" added. Blocking must compare the
  // whole node, as a mere prefix match would remove this entry too.
  prefs.setStringList(kKey, {kGazette + ":/page/index.mu", kHarbour + "x:/page/a.mu"});
  open(kHarbour, "/page/index.mu");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(browser->canBookmark());
  EXPECT_FALSE(browser->bookmarked());
  browser->bookmark();
  EXPECT_TRUE(browser->bookmarked());
  browser->bookmark();
  EXPECT_FALSE(browser->bookmarked());
  // The third call sets the bookmark again, so that blocking further down has something to remove.
  browser->bookmark();

  // Read from the page, so the checks hold whichever layout it asks for by default.
  const bool laidOut = browser->shown()->laidOut();
  EXPECT_EQ(browser->effectiveLayout(), laidOut);
  browser->toggleLayout();
  EXPECT_EQ(browser->effectiveLayout(), !laidOut);
  // A choice is stored per node as "hash=layout" while it differs from the page's own. Toggling
  // back removes the entry instead of storing the default.
  EXPECT_EQ(prefs.getStringList(kKey + "_layout"),
            (std::vector<std::string>{kHarbour + "=" + (laidOut ? "quarn" : "nomadnet")}));
  browser->toggleLayout();
  EXPECT_EQ(prefs.getStringList(kKey + "_layout"), std::vector<std::string>{});

  auto name = startTask(browser->nodeName(kHarbour));
  ASSERT_TRUE(finish(name));
  EXPECT_EQ(name->value, std::optional<std::string>("Harbour Commons"));

  auto blocked = startTask(browser->block());
  ASSERT_TRUE(finish(blocked));
  EXPECT_EQ(blocked->value, true);
  // Only the blocked node's bookmark is gone; the two from the start remain in their order.
  EXPECT_EQ(prefs.getStringList(kKey),
            (std::vector<std::string>{kGazette + ":/page/index.mu", kHarbour + "x:/page/a.mu"}));
  go(kHarbour + ":/page/index.mu");
  EXPECT_EQ(browser->errorText(), "You blocked this node. Unblock it in Pages > Blocked nodes.");

  // Without a key the browser opens pages but cannot bookmark.
  open(kGazette, "/page/index.mu", std::nullopt);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(browser->shown());
  EXPECT_FALSE(browser->canBookmark());
}

TEST_F(BrowserTest, MessageTrustFollowsContactsStrictModeAndBlocking) {
  open(kGazette, "/page/index.mu");
  ASSERT_TRUE(settle());
  // In neither the contacts nor the blocked list at first, so each later change to the server's
  // state shows its own effect.
  const std::string stranger = "b49e3be926194e3e8c600303d507c17b";
  // Asks afresh each time, so a change to the server's state counts from the next call. Without a
  // result it returns an empty trust, which the checks then fail on.
  auto ask = [&] {
    auto t = startTask(browser->messageTrust(stranger));
    EXPECT_TRUE(finish(t));
    return t->value.value_or(NomadMessageTrust{});
  };
  auto t = ask();
  EXPECT_EQ(t.decision, "quarantine");
  EXPECT_EQ(nomadMessageText(t, "x").title, "Message this address?");
  // Strict mode turns quarantine into drop for a stranger. It stays on for the rest of the test.
  server->state().section("orgs")["strict_mode"] = true;
  EXPECT_EQ(ask().decision, "drop");
  server->state().section("contacts")["blocked"] = Json::array({Json{{"source_hash", stranger}}});
  t = ask();
  EXPECT_TRUE(t.blocked);
  EXPECT_NE(nomadMessageText(t, "x").body.find("You blocked this address"), std::string::npos);
  // Unblocked before being made a contact, so the result below comes from the contact entry alone.
  // Strict mode is still on, and yet a contact's messages are delivered.
  server->state().section("contacts")["blocked"] = Json::array();
  server->state().section("contacts")["peers"] = Json::array({Json{{"destination_hash", stranger}, {"is_contact", true}}});
  t = ask();
  EXPECT_EQ(t.decision, "deliver");
  auto text = nomadMessageText(t, "Ana");
  EXPECT_EQ(text.title, "Message Ana?");
  EXPECT_EQ(text.body, "This link on a NomadNet page is the address of Ana, who you already trust. Nothing is sent "
                       "until you write a message. Their replies come straight to your chats.");
  // From here the server leaves the question unanswered, so only the clock can end it.
  server->silenceAction("message_trust");
  auto late = startTask(browser->messageTrust(stranger));
  // Just over ten seconds, moved after the task has started so that its waiting time counts from
  // before the jump.
  clock.advance(10'001);
  ASSERT_TRUE(finish(late));
  // The task still returns a value, but without a decision, and the text then says that the check
  // was not possible instead of naming an outcome.
  EXPECT_EQ(late->value->decision, std::nullopt);
  EXPECT_NE(nomadMessageText(*late->value, "x").body.find("couldn't check just now"), std::string::npos);
}

} // namespace
} // namespace quarn::test
