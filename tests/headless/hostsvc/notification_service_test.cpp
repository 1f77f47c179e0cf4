#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/services/notification_service.hpp"
#include "tests/support/test_support.hpp"

using quarn::NotificationService;
using quarn::RecordingNotificationFacility;
using quarn::test::ConsoleCapture;

namespace {

struct Fixture {
  RecordingNotificationFacility* facility;
  std::unique_ptr<NotificationService> service;
  Fixture() {
    auto f = std::make_unique<RecordingNotificationFacility>();
    facility = f.get();
    service = std::make_unique<NotificationService>(std::move(f));
    service->init();
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NotificationBody, CutAt140CodePointsNeverInsideACharacter) {
  const std::string emoji = "\xF0\x9F\x9A\x80"; // U+1F680, four bytes
  const std::string ell = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {"140 ascii", repeat("a", 140), repeat("a", 140)},
      {"141 ascii", repeat("a", 141), repeat("a", 140) + ell},
      {"emoji is the 140th", repeat("a", 139) + emoji, repeat("a", 139) + emoji},
      {"emoji is the 141st", repeat("a", 140) + emoji, repeat("a", 140) + ell},
      {"emoji at 140 of 141", repeat("a", 139) + emoji + "b", repeat("a", 139) + emoji + ell},
      {"140 emoji", repeat(emoji, 140), repeat(emoji, 140)},
      {"141 emoji", repeat(emoji, 141), repeat(emoji, 140) + ell},
      {"short", "hi", "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    fx.service->showMessage(c.body, "peer:ab", "Ana");
    ASSERT_EQ(fx.facility->shown.size(), 1u);
    const std::string& shown = fx.facility->shown[0].body;
    EXPECT_EQ(shown, c.shown);
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
  }
}

TEST(NotificationText, OnlyTheFirstBytesAreReadAndTitlesAreCutToo) {
  const std::string ell = "\xE2\x80\xA6";
  const std::string emoji = "\xF0\x9F\x9A\x80";
  const std::size_t readBytes = 64 * 1024;
  // `n` invisible bytes, then `tail`.
  const auto controlsThen = [](std::size_t n, const std::string& tail) {
    std::string s(n, '\x01');
    s += tail;
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string body;
    std::string title;
  };
  const Case cases[] = {
      {"sixty mebibytes", std::string(60u * 1024 * 1024, 'a'), repeat("a", 140) + ell, repeat("a", 140) + ell},
      {"141 code points", repeat("t", 141), repeat("t", 140) + ell, repeat("t", 140) + ell},
      {"140 code points", repeat("t", 140), repeat("t", 140), repeat("t", 140)},
      // What lies beyond the bytes read is cut, even after nothing visible.
      {"text only after the bytes read", controlsThen(readBytes, "late"), ell, ell},
      {"text ending exactly where reading stops", controlsThen(readBytes - 4, "last"), "last", "last"},
      // A character across the boundary is left out whole, never broken.
      {"a character across the boundary", controlsThen(readBytes - 2, emoji + "z"), ell, ell},
      // Direction controls never reach the notification.
      {"a direction override", "\u202Eevil.exe\u202C \u2067x\u2069", "evil.exe x", "evil.exe x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotificationService::notificationBody(c.text), c.body);
    EXPECT_EQ(NotificationService::notificationTitle(c.text), c.title);
  }
}

TEST(NotificationBody, PeerTextIsEscapedAndCleaned) {
  Fixture fx;
  fx.service->showMessage("<b>hi</b> & <a href=\"x\">co</a>", "peer:ab", "<i>Eve</i>");
  fx.service->showMessage(repeat("a", 139) + "&b", "peer:cd", "Line\none\x07\x1b[31m\xC2\x85");
  fx.service->showMessage("one\ntwo\x01\x7f\xff", "peer:ef", "x");
  ASSERT_EQ(fx.facility->shown.size(), 3u);
  EXPECT_EQ(fx.facility->shown[0].body, "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;a href=&quot;x&quot;&gt;co&lt;/a&gt;");
  // Titles are plain text for the server, so they are not escaped.
  EXPECT_EQ(fx.facility->shown[0].title, "<i>Eve</i>");
  // "&" counts as one character and is never cut apart from its escape.
  EXPECT_EQ(fx.facility->shown[1].body, repeat("a", 139) + "&amp;\xE2\x80\xA6");
  EXPECT_EQ(fx.facility->shown[1].title, "Line one[31m");
  // Line breaks stay in a body; control characters and broken bytes do not.
  EXPECT_EQ(fx.facility->shown[2].body, "one\ntwo\xEF\xBF\xBD");
}

TEST(NotificationIds, CountFromZeroEvenWhenAShowFails) {
  ConsoleCapture console;
  quarn::FakeClock clock;
  auto f = std::make_unique<RecordingNotificationFacility>();
  auto* facility = f.get();
  NotificationService service(std::move(f), &clock);
  service.init();
  facility->failingShows = {1};
  service.showMessage("m", "peer:0", "t");
  service.showMessage("m", "peer:1", "t");
  EXPECT_TRUE(console.contains("NotificationService.showMessage failed: the notification server refused"));
  // The failed one is shown when the server is tried again.
  clock.advance(NotificationService::kRetryMs);
  service.showMessage("m", "peer:2", "t");
  std::vector<int> ids;
  for (const auto& n : facility->shown) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
}

// A conversation's messages replace its notification, and those that come
// close together are told of as one.
TEST(NotificationBursts, AConversationsBurstIsOneNotificationThatSaysHowMany) {
  quarn::FakeClock clock;
  auto f = std::make_unique<RecordingNotificationFacility>();
  auto* facility = f.get();
  NotificationService service(std::move(f), &clock);
  service.init();
  using Shown = std::vector<std::pair<int, std::string>>;
  auto shown = [&] {
    Shown out;
    for (const auto& n : facility->shown) out.emplace_back(n.id, n.body);
    return out;
  };

  service.showMessage("Are you there?", "peer:dara", "Dara Nolan");
  EXPECT_EQ(shown(), (Shown{{0, "Are you there?"}}));
  for (int i = 0; i < 11; ++i) {
    clock.advance(200);
    service.showMessage("more " + std::to_string(i), "peer:dara", "Dara Nolan");
  }
  service.showMessage("<hi>", "group:g1", "Hikers & co");
  service.showMessage("again", "group:g1", "Hikers & co");
  EXPECT_EQ(shown().size(), 2u) << "nothing more until the quiet time is up";
  clock.advance(NotificationService::kQuietMs);
  EXPECT_EQ(shown(), (Shown{{0, "Are you there?"},
                            {1, "&lt;hi&gt;"},
                            {0, "12 new messages from Dara Nolan"},
                            {1, "2 new messages in Hikers &amp; co"}}));
  EXPECT_EQ(facility->shown[2].title, "Dara Nolan");
  EXPECT_EQ(facility->shown[2].payload, "peer:dara");

  // Once the user has closed it, the next message is told of by itself.
  facility->close(0);
  clock.advance(NotificationService::kQuietMs);
  service.showMessage("Here now", "peer:dara", "Dara Nolan");
  EXPECT_EQ(shown().back(), (std::pair<int, std::string>{0, "Here now"}));
  service.showMessage("still", "group:g1", "Hikers & co");
  EXPECT_EQ(shown().back(), (std::pair<int, std::string>{1, "3 new messages in Hikers &amp; co"}));

  // Senders that come slowly enough for the budget each have their own
  // notification, of a bounded number of conversations.
  const auto slowly = NotificationService::kBudgetWindowMs / (NotificationService::kBudgetShows - 1);
  clock.advance(NotificationService::kBudgetWindowMs);
  for (int i = 0; i < 100; ++i) {
    clock.advance(slowly);
    service.showMessage("x", "peer:" + std::to_string(i), "Sender");
  }
  EXPECT_EQ(facility->shown.back().id, 101);
  // Each one let go of is handed back, so the desktop keeps nothing for it.
  EXPECT_EQ(facility->forgotten.size(), 102 - NotificationService::kConversationsKept);
  EXPECT_EQ(facility->forgotten.front(), 0);
  clock.advance(NotificationService::kBudgetWindowMs);
  service.showMessage("back", "peer:0", "Sender");
  EXPECT_EQ(shown().back(), (std::pair<int, std::string>{102, "back"})) << "forgotten, it starts afresh";
}

// However many conversations a flood comes from, a few notifications a
// window are shown; past them one summary takes their place.
TEST(NotificationBudget, AFloodOfSendersIsOneSummary) {
  quarn::FakeClock clock;
  auto f = std::make_unique<RecordingNotificationFacility>();
  auto* facility = f.get();
  NotificationService service(std::move(f), &clock);
  service.init();
  const int budget = static_cast<int>(NotificationService::kBudgetShows);
  // 1,000 messages from 600 senders, 400 of them writing twice.
  for (int i = 0; i < 1000; ++i) {
    service.showMessage("m", "peer:" + std::to_string(i % 600), "Sender " + std::to_string(i % 600));
    clock.advance(1);
  }
  ASSERT_EQ(facility->shown.size(), static_cast<std::size_t>(budget + 1));
  const auto& summary = facility->shown.back();
  EXPECT_EQ(summary.body, std::to_string(budget + 1) + " new messages from " + std::to_string(budget + 1) + " people");
  EXPECT_EQ(summary.payload, "");
  // The conversations' own notifications make way for it.
  std::vector<int> own;
  for (int i = 0; i < budget; ++i) own.push_back(facility->shown[static_cast<std::size_t>(i)].id);
  EXPECT_EQ(facility->forgotten, own);

  clock.advance(NotificationService::kQuietMs);
  ASSERT_EQ(facility->shown.size(), static_cast<std::size_t>(budget + 2));
  EXPECT_EQ(facility->shown.back().id, summary.id) << "it replaces itself";
  EXPECT_EQ(facility->shown.back().body, "1000 new messages from 600 people");

  // Closed with messages it has not told of yet: those are told of by
  // themselves.
  service.showMessage("m", "peer:1", "Sender 1");
  service.showMessage("m", "peer:1", "Sender 1");
  service.showMessage("m", "peer:700", "Sender 700");
  facility->close(summary.id);
  clock.advance(NotificationService::kQuietMs);
  EXPECT_EQ(facility->shown.back().body, "3 new messages from 2 people");
  EXPECT_NE(facility->shown.back().id, summary.id);

  // Once it is closed and the flood is over, a conversation has its own
  // again.
  facility->close(facility->shown.back().id);
  clock.advance(NotificationService::kBudgetWindowMs);
  service.showMessage("quiet now", "peer:5", "Sender 5");
  EXPECT_EQ(facility->shown.back().body, "quiet now");
  EXPECT_EQ(facility->shown.back().title, "Sender 5");
  EXPECT_LE(facility->calls(), budget + 5);
}

// A server that fails is told of once, asked again after a while and less
// often while it keeps failing; what came meanwhile is then one notification.
TEST(NotificationBudget, AnAbsentServerIsLoggedOnceAndTriedAgainLater) {
  ConsoleCapture console;
  quarn::FakeClock clock;
  auto f = std::make_unique<RecordingNotificationFacility>();
  auto* facility = f.get();
  NotificationService service(std::move(f), &clock);
  service.init();
  facility->absent = true;
  for (int i = 0; i < 300; ++i) {
    service.showMessage("m", "peer:" + std::to_string(i % 200), "Sender");
    clock.advance(10);
  }
  EXPECT_EQ(facility->calls(), 1);
  const auto failures = [&] {
    const std::string& text = console.text();
    std::size_t n = 0;
    for (auto at = text.find("showMessage failed"); at != std::string::npos; at = text.find("showMessage failed", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(failures(), 1u);
  EXPECT_TRUE(console.contains("NotificationService.showMessage failed: nobody serves notifications"));

  // Tried again after kRetryMs, then twice as long each time.
  const std::int64_t retry = NotificationService::kRetryMs;
  clock.advance(retry - 300 * 10 - 1);
  EXPECT_EQ(facility->calls(), 1);
  clock.advance(1);
  EXPECT_EQ(facility->calls(), 2);
  clock.advance(2 * retry - 1);
  EXPECT_EQ(facility->calls(), 2);
  clock.advance(1);
  EXPECT_EQ(facility->calls(), 3);
  EXPECT_EQ(failures(), 1u);

  facility->absent = false;
  clock.advance(4 * retry);
  EXPECT_EQ(facility->calls(), 4);
  ASSERT_EQ(facility->shown.size(), 1u);
  EXPECT_EQ(facility->shown[0].body, "300 new messages from 200 people");
  // Back to the ordinary way once the summary is gone.
  facility->close(facility->shown[0].id);
  clock.advance(NotificationService::kBudgetWindowMs);
  service.showMessage("hello", "peer:9", "Nine");
  EXPECT_EQ(facility->shown.back().body, "hello");
}

TEST(NotificationPayload, ParsesPeerAndGroupOnly) {
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* payload;
    P expected;
  };
  const Case cases[] = {
      {"peer:x", P({"peer", "x"})},
      {"peer:0a1b2c", P({"peer", "0a1b2c"})},
      {"group:a:b", P({"group", "a:b"})},
      {"group:", std::nullopt},
      {":x", std::nullopt},
      {"foo:x", std::nullopt},
      {"Peer:x", std::nullopt},
      {"peerx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NotificationService::parsePayload(c.payload), c.expected) << c.payload;
}

TEST(NotificationTap, ReachesTheHandlerWithThePayload) {
  ConsoleCapture console;
  Fixture fx;
  EXPECT_EQ(fx.facility->defaultActionLabel, "Open Quarn");
  EXPECT_FALSE(fx.service->launchPayload());

  fx.facility->activate("peer:ab"); // no shell yet: nothing
  std::vector<std::string> taps;
  fx.service->setTapHandler([&](const std::string& p) { taps.push_back(p); });
  fx.service->showMessage("m", "group:g1", "t");
  fx.facility->activate(fx.facility->shown[0].payload);
  fx.facility->activate("");
  EXPECT_EQ(taps, std::vector<std::string>{"group:g1"});

  fx.service->setTapHandler([](const std::string&) { throw std::runtime_error("shell went away"); });
  fx.facility->activate("peer:ab");
  EXPECT_TRUE(console.contains("shell went away"));

  fx.service->setTapHandler(nullptr);
  fx.facility->activate("peer:ab");
  EXPECT_EQ(taps.size(), 1u);

  // A click that arrives after the service is gone does nothing.
  fx.service.reset();
  fx.facility = nullptr;
}

TEST(NotificationInit, FailureLeavesAQuietService) {
  ConsoleCapture console;
  auto f = std::make_unique<RecordingNotificationFacility>();
  f->failInit = true;
  f->failingShows = {0};
  NotificationService service(std::move(f));
  service.init();
  service.showMessage("m", "peer:ab", "t");
  EXPECT_TRUE(console.contains("NotificationService.init unavailable: no notification server"));
  EXPECT_TRUE(console.contains("NotificationService.showMessage failed: "));
}

} // namespace
