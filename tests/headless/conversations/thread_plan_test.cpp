// The open thread's list plan and message actions as pure functions:
// sender blocks, day labels, route banners, paging keys, the action row,
// voice resend names and the long-press sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "lib/screens/conversations/logic/thread_plan.hpp"

namespace quarn::test {
namespace {

// Checks the thread's display rules with plain values: messages and times go in, and labels,
// banners, page keys, arrivals and button sets come out, with no server or store. Stamps are built
// as local civil times because day labels follow the local calendar. Most rules are tables whose
// rows are named in the failure output. The shown-message tracker is the one part with memory:
// each refresh is compared with the list given before it, so the order of its calls matters.
DateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
  return *DateTime::fromCivil(y, mo, d, h, mi, s, 0, false);
}

// The fixed text matters: a received message with blank content and no reactions is hidden, so a
// message built here counts as shown unless a test blanks it.
MessagePtr msg(std::string id, std::string direction, DateTime at, std::optional<std::string> via = std::nullopt) {
  auto m = std::make_shared<Message>();
  m->id = std::move(id);
  m->direction = std::move(direction);
  m->content = "text";
  m->timestamp = at;
  m->viaInterface = std::move(via);
  return m;
}

// The gap is cut to whole minutes before it is compared: 359 seconds gives 5, which is not more
// than 5, while 360 gives 6 and starts a block. A stamp 600 seconds earlier gives a negative gap
// and starts none, so the distance is not taken as an absolute value.
TEST(ThreadPlan, SenderBlocksStartOnDirectionOrAGapOfMoreThanFiveMinutes) {
  const DateTime t0 = local(2025, 3, 3, 10, 0);
  struct Case {
    const char* name;
    std::string secondDirection;
    std::int64_t gapSeconds;
    bool starts;
  } cases[] = {
      {"5:59 later, same direction", "sent", 359, false},
      {"6:00 later, same direction", "sent", 360, true},
      {"received after sent", "received", 10, true},
      {"earlier stamp, same direction", "sent", -600, false},
  };
  for (const Case& c : cases) {
    std::vector<MessagePtr> shown = {msg("a", "sent", t0),
                                     msg("b", c.secondDirection, t0 + std::chrono::seconds(c.gapSeconds))};
    // The first row has nothing before it and therefore starts a block whatever the case.
    EXPECT_TRUE(_showHdr(shown, 0)) << c.name;
    EXPECT_EQ(_showHdr(shown, 1), c.starts) << c.name;
  }
  // A received message between two close sent ones starts a block and the
  // next sent message starts another.
  std::vector<MessagePtr> mixed = {msg("a", "sent", t0), msg("b", "received", t0 + std::chrono::seconds(30)),
                                   msg("c", "sent", t0 + std::chrono::seconds(60))};
  EXPECT_TRUE(_showHdr(mixed, 1));
  EXPECT_TRUE(_showHdr(mixed, 2));
}

TEST(ThreadPlan, DayLabels) {
  // "Yesterday" goes by date and weekday names by elapsed time. 9 March 00:01 is more than 33
  // hours back yet still yesterday; 4 March 09:31 is 6 days, 23 hours and 59 minutes back and gets
  // its weekday; one minute more makes 7 full days and gives the date.
  const DateTime now = local(2025, 3, 10, 9, 30);
  struct Case {
    DateTime at;
    const char* label;
  } cases[] = {
      {local(2025, 3, 10, 0, 0), "Today"},
      {local(2025, 3, 9, 23, 59), "Yesterday"},
      {local(2025, 3, 9, 0, 1), "Yesterday"},
      {local(2025, 3, 4, 9, 31), "Tuesday"},   // 6 days minus a minute
      {local(2025, 3, 3, 9, 30), "3 Mar 2025"}, // exactly 7 days
      {local(2024, 12, 25, 18, 0), "25 Dec 2024"},
  };
  for (const Case& c : cases) EXPECT_EQ(_dateSep(c.at, now), c.label);
}

TEST(ThreadPlan, YesterdayIsTheCalendarDayBeforeAcrossAClockChange) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv points to. Afterwards the old
  // pointer serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  // One hour ahead of UTC, with summer time from the last Sunday of March, which is 30 March in
  // 2025. That day has only 23 hours.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 31 March 00:30 is 23 hours after 30 March 00:30: now minus 24 hours
  // lands on the 29th.
  const DateTime now = local(2025, 3, 31, 0, 30);
  // Probes whether the new zone is in force. 00:30 on 30 March is still before the change, so the
  // offset must be 3600 seconds; with any other offset the dates below would prove nothing.
  const CivilTime check = local(2025, 3, 30, 0, 30).civil();
  const bool zoneTaken = check.utcOffsetSeconds == 3600;
  if (zoneTaken) {
    EXPECT_EQ(_dateSep(local(2025, 3, 30, 0, 10), now), "Yesterday");
    // Now minus 24 hours is 29 March 23:30, so 23:50 lies within the last 24 hours. A label worked
    // out from elapsed time would wrongly read "Yesterday".
    EXPECT_EQ(_dateSep(local(2025, 3, 29, 23, 50), now), "Saturday");
  }
  // The zone belongs to the whole process, so it is put back before the skip, which leaves the
  // test at once. The checks above use EXPECT for the same reason: an ASSERT that failed would
  // return with the zone still changed.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  if (!zoneTaken) GTEST_SKIP() << "the local zone is cached";
}

TEST(ThreadPlan, PlanPutsDayLabelsRouteBannersAndTheSpinner) {
  const DateTime now = local(2025, 3, 10, 12, 0);
  std::vector<MessagePtr> shown = {
      msg("r1", "received", local(2025, 3, 9, 10, 0), "TCP Client on hub"),
      msg("s1", "sent", local(2025, 3, 9, 10, 1)), // no route: no banner, and none for the next sent
      msg("r2", "received", local(2025, 3, 10, 8, 0), "RNode LoRa"),
      msg("s2", "sent", local(2025, 3, 10, 8, 1), "RNode LoRa"),
      msg("r3", "received", local(2025, 3, 10, 8, 2), "TCP Client on hub"),
      msg("r4", "received", local(2025, 3, 10, 8, 3), "Auto Interface"),
  };
  std::vector<ThreadItem> plan = threadPlan(shown, now, true);
  // Six messages plus the spinner, which takes index 0 and moves each message one place down:
  // shown[0] is plan[1].
  ASSERT_EQ(plan.size(), 7u);
  EXPECT_FALSE(plan[0].message);
  EXPECT_EQ(plan[1].dayLabel, "Yesterday");
  EXPECT_FALSE(plan[2].dayLabel);
  EXPECT_EQ(plan[3].dayLabel, "Today");
  // Routes are compared within one direction. The message just before r2 is s1, which has no
  // route, yet r2 gets a banner because the previous received one, r1, came over TCP.
  ASSERT_TRUE(plan[3].routeChange);
  EXPECT_EQ(plan[3].routeChange->text, "Back on LoRa");
  EXPECT_EQ(plan[3].routeChange->tone, RouteTone::success);
  EXPECT_FALSE(plan[4].routeChange); // the sent one before it had no route
  ASSERT_TRUE(plan[5].routeChange);
  EXPECT_EQ(plan[5].routeChange->text, "Now relaying over TCP");
  EXPECT_EQ(plan[5].routeChange->tone, RouteTone::warning);
  ASSERT_TRUE(plan[6].routeChange);
  // The banner names the kind of link, not the interface: "Auto Interface" counts as WiFi, and
  // coming from TCP makes it "Back on".
  EXPECT_EQ(plan[6].routeChange->text, "Back on WiFi");
  EXPECT_EQ(plan[6].routeChange->tone, RouteTone::success);
  EXPECT_EQ(threadPlan(shown, now, false).size(), 6u);
}

// Both ends decide the banner. Arriving on TCP is a warning, and leaving TCP for LoRa or WiFi is a
// success, but leaving TCP for Backbone is only information, as is moving from LoRa to WiFi.
TEST(ThreadPlan, RouteBannerTable) {
  const InterfaceVisual lora{"cell_tower", "LoRa"}, wifi{"wifi", "WiFi"}, tcp{"lan", "TCP"}, bb{"hub", "Backbone"};
  struct Case {
    InterfaceVisual from, to;
    const char* text;
    RouteTone tone;
  } cases[] = {
      {tcp, lora, "Back on LoRa", RouteTone::success},
      {lora, tcp, "Now relaying over TCP", RouteTone::warning},
      {lora, wifi, "Now connected over WiFi", RouteTone::info},
      {tcp, bb, "Now connected over Backbone", RouteTone::info},
  };
  for (const Case& c : cases) {
    RouteChange r = _routeChangeBanner(c.from, c.to);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.tone, c.tone) << c.text;
    EXPECT_EQ(r.icon, c.to.icon);
  }
  Message none;
  // An empty route name counts as no route, so it can neither cause a banner nor be compared with
  // the next message.
  none.viaInterface = "";
  EXPECT_FALSE(_routeKind(none));
}

TEST(ThreadPlan, AChangedMessageShowsOnlyInTheItemsUpToTheLastThatShowsIt) {
  // Mixed directions, routes, gaps and a day change; each message in turn
  // comes back with another route and a stamp a day later, and every item
  // after lastItemShowing must read the same as before.
  const DateTime t0 = local(2025, 3, 3, 23, 50);
  const std::int64_t minute = 60LL * 1'000'000LL;
  // Minutes are counted from 23:50, so the day changes between "c" at 23:52 and "d" at 00:10,
  // which are also 18 minutes apart.
  auto at = [&](int minutes) { return t0 + std::chrono::microseconds(minutes * minute); };
  const std::vector<MessagePtr> shown = {
      msg("a", "sent", at(0), "LoRa"),     msg("b", "received", at(1), "TCP"), msg("c", "received", at(2), "LoRa"),
      msg("d", "received", at(20), "TCP"), msg("e", "sent", at(21), "TCP"),    msg("f", "sent", at(22)),
      msg("g", "received", at(23), "LoRa")};
  const DateTime now = local(2025, 3, 5, 12, 0);
  // Compares only what an item derives from its neighbours; these three parts are what a changed
  // message can alter in another row.
  auto same = [](const ThreadItem& x, const ThreadItem& y) {
    return x.dayLabel == y.dayLabel && x.routeChange == y.routeChange && x.startsBlock == y.startsBlock;
  };
  for (std::size_t k = 0; k < shown.size(); ++k) {
    SCOPED_TRACE(shown[k]->id);
    std::vector<MessagePtr> changed = shown;
    auto m = std::make_shared<Message>(*shown[k]);
    m->viaInterface.reset();
    m->timestamp = m->timestamp + std::chrono::hours(24);
    changed[k] = m;
    // The reach can go well past the next row, because a route is compared with the previous
    // message of the same direction. Changing "a" affects "e", the next sent message four places
    // on: without the route of "a", the TCP banner of "e" disappears.
    const std::size_t last = lastItemShowing(shown, k);
    // The following item always depends on message k for its day label and block start. The
    // minimum keeps the bound inside the list when k is the last message.
    EXPECT_GE(last, std::min(k + 1, shown.size() - 1));
    for (std::size_t j = 0; j < shown.size(); ++j) {
      // Items before k are compared too, since an item may depend only on itself and earlier
      // messages.
      if (j >= k && j <= last) continue;
      EXPECT_TRUE(same(threadItemAt(shown, j, now), threadItemAt(changed, j, now))) << "item " << j;
    }
  }
}

TEST(ThreadPlan, OlderPageKey) {
  auto thread = [](int n, bool emptyReceived = false) {
    std::vector<MessagePtr> out;
    for (int i = 0; i < n; ++i) {
      auto m = std::make_shared<Message>();
      m->id = "m" + std::to_string(i);
      if (emptyReceived) m->content = "";
      else m->content = "x";
      out.push_back(m);
    }
    return out;
  };
  // 49 messages ask for nothing and 50 do, so a thread shorter than one page is never paged.
  EXPECT_FALSE(olderPageRequest("p", thread(49), false, false, std::nullopt));
  std::optional<OlderPageKey> first = olderPageRequest("p", thread(50), false, false, std::nullopt);
  ASSERT_TRUE(first);
  // The key joins peer, message count and oldest id. A page that arrives changes the last two,
  // which is what allows the next request.
  EXPECT_EQ(*first, (OlderPageKey{"p", 50, "m0"}));
  EXPECT_FALSE(olderPageRequest("p", thread(50), false, false, first)) << "asked twice";
  EXPECT_FALSE(olderPageRequest("p", thread(50), true, false, std::nullopt)) << "history complete";
  EXPECT_FALSE(olderPageRequest("p", thread(50), false, true, std::nullopt)) << "page loading";
  // Fifty empty received messages show nothing, yet still page.
  std::vector<MessagePtr> blank = thread(50, true);
  // The threshold counts the cached messages, not the visible ones. Otherwise a page of hidden
  // messages would leave the thread with no way to reach the older ones.
  EXPECT_TRUE(shownMessages(blank).empty());
  EXPECT_TRUE(olderPageRequest("p", blank, false, false, std::nullopt));
}

TEST(ShownMessages, ARefreshReplacesChangedCopiesInPlaceAndWorksAnyOtherChangeOutAgain) {
  const DateTime t0 = local(2025, 3, 3, 10, 0);
  auto blank = [&](std::string id) {
    auto m = std::make_shared<Message>(*msg(std::move(id), "received", t0));
    m->content = " ";
    return MessagePtr(m);
  };
  // Makes a new object under the same id and leaves the original alone, so the earlier list still
  // describes the earlier state.
  auto newer = [](const MessagePtr& m, const char* status) {
    return std::make_shared<const Message>(m->copyWith(status));
  };
  const std::vector<MessagePtr> start = {msg("a", "sent", t0), blank("b"), msg("c", "sent", t0)};
  ShownMessageTracker tracker;
  ShownMessageTracker::Update first = tracker.refresh(start);
  // With no earlier list to compare against, the first refresh returns the whole visible list.
  // Later ones return either a new list or a set of replacements.
  ASSERT_TRUE(first.shown);
  ASSERT_EQ(first.shown->size(), 2u);
  EXPECT_EQ((*first.shown)[1], start[2]);

  // Nothing changed: nothing to replace, nothing worked out again.
  ShownMessageTracker::Update same = tracker.refresh(start);
  EXPECT_FALSE(same.shown);
  EXPECT_TRUE(same.replacements.empty());

  // A status change: the third message is the second shown entry.
  std::vector<MessagePtr> now = start;
  now[2] = newer(start[2], "delivered");
  ShownMessageTracker::Update status = tracker.refresh(now);
  EXPECT_FALSE(status.shown);
  ASSERT_EQ(status.replacements.size(), 1u);
  // Replacement positions refer to the visible list: "c" is at index 2 of the messages but at 1 on
  // screen, because "b" is hidden.
  EXPECT_EQ(status.replacements[0].first, 1u);
  EXPECT_EQ(status.replacements[0].second, now[2]);
  // A hidden message changing while it stays hidden replaces nothing.
  now[1] = newer(now[1], "received");
  ShownMessageTracker::Update hidden = tracker.refresh(now);
  EXPECT_FALSE(hidden.shown);
  EXPECT_TRUE(hidden.replacements.empty());

  struct Case {
    const char* name;
    std::vector<MessagePtr> next;
    std::size_t shown;
  };
  // The id stays "b" while the reaction makes it visible. That shifts the rows after it, so
  // replacing in place would not do and a new list is expected.
  auto reacted = std::make_shared<Message>(*now[1]);
  reacted->reactions.push_back(MessageReaction{"x", 1, false});
  const Case cases[] = {
      {"the hidden one is shown once it has a reaction", {now[0], reacted, now[2]}, 3},
      {"a message arrives", {now[0], now[1], now[2], msg("d", "received", t0)}, 3},
      {"another id in a place", {now[0], now[1], msg("x", "sent", t0)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from its own tracker primed with the same list, so no row depends on what
    // an earlier one left behind.
    ShownMessageTracker fresh;
    fresh.refresh(now);
    ShownMessageTracker::Update u = fresh.refresh(c.next);
    ASSERT_TRUE(u.shown);
    EXPECT_EQ(u.shown->size(), c.shown);
    EXPECT_TRUE(u.replacements.empty());
  }
}

TEST(ShownMessages, ChangesAnywhereInALongHistoryAreEachReplacedOnce) {
  // The refresh passes over unchanged stretches a block at a time: a change
  // at either edge of a block, and in the last short block, is still found.
  const DateTime t0 = local(2025, 3, 3, 10, 0);
  std::vector<MessagePtr> history;
  for (int i = 0; i < 200; ++i) history.push_back(msg("m" + std::to_string(i), "sent", t0));
  ShownMessageTracker tracker;
  ASSERT_TRUE(tracker.refresh(history).shown);
  std::vector<MessagePtr> now = history;
  // Taking blocks of 64, indices 63 and 64 lie on either side of one edge, 127 ends the second
  // block, and 199 falls in the last one, which holds only 8 messages.
  const std::size_t changed[] = {0, 63, 64, 127, 199};
  for (std::size_t i : changed) now[i] = std::make_shared<const Message>(now[i]->copyWith("delivered"));
  ShownMessageTracker::Update u = tracker.refresh(now);
  EXPECT_FALSE(u.shown);
  ASSERT_EQ(u.replacements.size(), std::size(changed));
  for (std::size_t k = 0; k < std::size(changed); ++k) {
    // Replacements come in rising order, and since nothing here is hidden, the visible index
    // equals the index in the history.
    EXPECT_EQ(u.replacements[k].first, changed[k]);
    EXPECT_EQ(u.replacements[k].second, now[changed[k]]);
  }
  // Taken in: the same list again replaces nothing.
  EXPECT_TRUE(tracker.refresh(now).replacements.empty());
}

TEST(ThreadFollow, NewerMessagesAreTheOnesAfterTheNewestShown) {
  const DateTime t0 = local(2025, 3, 3, 10, 0);
  // All stamps are equal, so arrivals have to be told by position and identity; a comparison of
  // times would find none.
  const MessagePtr a = msg("a", "received", t0), b = msg("b", "sent", t0), c = msg("c", "received", t0),
                   d = msg("d", "sent", t0), older = msg("o", "sent", t0);
  struct Case {
    const char* name;
    std::vector<MessagePtr> before, after;
    NewestArrivals expected;
  } cases[] = {
      {"a reply", {a, b}, {a, b, c}, {1, false}},
      {"one's own send", {a, b}, {a, b, d}, {1, true}},
      {"a reply and a send together", {a}, {a, b, c}, {2, true}},
      {"an older page (sent ones among it)", {a, b}, {older, a, b}, {}},
      {"a status change", {a, b}, {a, b}, {}},
      {"the thread opening", {}, {a, b, d}, {}},
      {"the newest removed", {a, b}, {a, c}, {}},
  };
  // What counts is whatever follows the last message of the old list. An older page goes in front
  // and adds nothing. When that last message is gone, or there was none, the result is zero, even
  // though "c" is new in the last row. The flag is set if any of the arrivals was sent: "b" and
  // "c" give 2 and true.
  for (const Case& k : cases) EXPECT_EQ(newestArrivals(k.before, k.after), k.expected) << k.name;
  EXPECT_EQ(arrivalsOf({c}), (NewestArrivals{1, false}));
  EXPECT_EQ(arrivalsOf({c, d}), (NewestArrivals{2, true}));
}

TEST(ThreadFollow, TheNewestComesIntoViewAfterOnesOwnSendOrNearTheBottom) {
  // A 540 px view: a wheel notch scrolls about 66 px (the toolkit's
  // page^(2/3)), Tab to a row a few.
  const double view = 540;
  const NewestArrivals reply{1, false}, own{1, true}, none{};
  struct Case {
    const char* name;
    NewestArrivals arrivals;
    double fromBottom;
    bool follows;
  } cases[] = {
      {"reply, at the bottom", reply, 0, true},
      {"reply, a row focused by Tab", reply, 6, true},
      {"reply, one wheel notch up", reply, 66, true},
      {"reply, three notches up", reply, 198, false},
      {"reply, reading far up", reply, 4000, false},
      {"own send, one notch up", own, 66, true},
      {"own send, reading far up", own, 4000, true},
      {"nothing newer (a page, a status)", none, 0, false},
  };
  // One's own send is followed from any distance, a reply only near the bottom, and no arrival
  // never, not even at distance 0. One notch, 540^(2/3) or about 66 px, still counts as near;
  // three notches, 198 px, do not.
  for (const Case& k : cases) EXPECT_EQ(followsNewest(k.arrivals, k.fromBottom, view), k.follows) << k.name;
  // A tiny view still lets a notch count as the bottom.
  const double tiny = 80;
  // One notch here is about 18.6 px. A fixed share of the view that just admits 66 of 540 px would
  // allow only about 10 px, so the limit has to grow with the notch.
  EXPECT_TRUE(followsNewest(reply, std::pow(tiny, 2.0 / 3), tiny));
}

TEST(MessageActions, ActionRowByDirectionStatusModeAndRetries) {
  struct Case {
    const char* direction;
    const char* status;
    const char* mode;
    int retries;
    bool resending;
    // No value means the bubble has no action row at all, while a default BubbleActions is a row
    // with nothing to press, as for a queued standard message.
    std::optional<BubbleActions> expected;
  } cases[] = {
      {"received", "failed", "critical", 2, false, std::nullopt},
      {"sent", "delivered", "standard", 0, false, std::nullopt},
      {"sent", "queued", "standard", 0, false, BubbleActions{}},
      {"sent", "retrying", "standard", 3, false, BubbleActions{"#3", false, ResendButton::none}},
      {"sent", "queued", "priority", 0, false, BubbleActions{std::nullopt, true, ResendButton::none}},
      {"sent", "retrying", "critical", 2, false, BubbleActions{"#2", true, ResendButton::none}},
      {"sent", "failed", "standard", 4, false, BubbleActions{std::nullopt, false, ResendButton::ready}},
      {"sent", "timeout", "priority", 0, false, BubbleActions{std::nullopt, false, ResendButton::ready}},
      {"sent", "path_timeout", "standard", 0, false, BubbleActions{std::nullopt, false, ResendButton::ready}},
      {"sent", "too_large", "standard", 0, false, BubbleActions{std::nullopt, false, ResendButton::ready}},
      {"sent", "failed_permanent", "standard", 0, true, BubbleActions{std::nullopt, false, ResendButton::busy}},
  };
  for (const Case& c : cases) {
    Message m;
    m.direction = c.direction;
    m.status = c.status;
    m.deliveryMode = c.mode;
    m.retryCount = c.retries;
    // The retry label appears only while retrying, so a failed message with 4 retries has none.
    // Cancel needs a waiting message in priority or critical mode. Resend is offered for the
    // failed statuses in either mode and turns busy while it runs. A received message has no row,
    // whatever its status.
    EXPECT_EQ(_bubbleActions(m, c.resending), c.expected) << c.direction << " " << c.status << " " << c.mode;
  }
}

TEST(MessageActions, VoiceResendNames) {
  const unsigned char ogg[] = {'O', 'g', 'g', 'S', 0, 2};
  const unsigned char wav[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const unsigned char c2[] = {0xC0, 0xDE, 0xC2, 1};
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  struct Case {
    std::optional<std::string> name;
    const unsigned char* bytes;
    std::size_t size;
    // The extension in the name wins and is lowered: "note.OGG" gives "ogg" even with unknown
    // bytes. With no extension, or nothing after the dot, the bytes decide, and "m4a" is the
    // fallback. A given name is kept as it is; a missing or empty one becomes "voice_message" plus
    // the extension found.
    VoiceResendName expected;
  } cases[] = {
      {"note.OGG", junk, sizeof junk, {"note.OGG", "ogg"}},
      {"note", ogg, sizeof ogg, {"note", "ogg"}},
      {"note.", junk, sizeof junk, {"note.", "m4a"}},
      {std::nullopt, wav, sizeof wav, {"voice_message.wav", "wav"}},
      {"", c2, sizeof c2, {"voice_message.c2", "c2"}},
      {std::nullopt, junk, sizeof junk, {"voice_message.m4a", "m4a"}},
      {std::nullopt, junk, 0, {"voice_message.m4a", "m4a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voiceResendName(c.name, c.bytes, c.size), c.expected) << c.name.value_or("(none)");
  }
}

TEST(MessageActions, LongPressSheetAndChips) {
  struct Case {
    const char* content;
    bool group;
    bool opens, palette, notice;
    std::optional<std::string> copy;
  } cases[] = {
      {" hi \n", false, true, true, false, " hi \n"},
      {"  \t", false, true, true, false, std::nullopt},
      {"hello", true, true, false, true, "hello"},
      {"", true, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Message m;
    m.content = c.content;
    if (c.group) m.groupId = "g";
    // Outside a group the sheet always opens, since the palette is there even with nothing to
    // copy. In a group the palette gives way to a notice, so without text the sheet stays shut.
    // Copied text keeps its outer blanks, but text made only of blanks is not offered.
    MessageActionsPlan p = messageActionsPlan(m);
    EXPECT_EQ(p.opensSheet, c.opens) << c.content;
    EXPECT_EQ(p.palette, c.palette) << c.content;
    EXPECT_EQ(p.groupNotice, c.notice) << c.content;
    EXPECT_EQ(p.copyText, c.copy) << c.content;
  }
  // A single reaction shows no number; counting starts at two.
  EXPECT_FALSE(reactionCountText(MessageReaction{"\U0001F44D", 1, false}));
  EXPECT_EQ(reactionCountText(MessageReaction{"\U0001F44D", 2, true}), "2");
}

} // namespace
} // namespace quarn::test
