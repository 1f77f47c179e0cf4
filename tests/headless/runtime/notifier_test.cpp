/*
 * Exercises the plain notifier, the value holder that notifies on a change, and the broadcast that
 * delivers only later, while the test waits. A callback stays registered only as long as its
 * subscription lives, so the tests keep the returned object in a local variable.
 */
#include <gtest/gtest.h>

#include "lib/utils/notifier.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

TEST(Notifier, RemovalAndAdditionDuringNotification) {
  Notifier n;
  std::vector<std::string> calls;
  Subscription second, late;
  auto first = n.addListener([&] {
    calls.push_back("first");
    second.cancel(); // removed before its turn: not called
    // A listener added in the middle of a round waits for the next one, so the first round records
    // only "first". The active() check keeps the second round from replacing it.
    if (!late.active()) late = n.addListener([&] { calls.push_back("late"); });
  });
  second = n.addListener([&] { calls.push_back("second"); });
  n.notifyListeners();
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  calls.clear();
  n.notifyListeners();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "late"}));
}

TEST(Notifier, NothingIsCalledAfterDisposeOrAfterTheSubscriptionDies) {
  Notifier n;
  int calls = 0;
  {
    // The subscription dies at the closing brace and takes its listener along, so the next round
    // counts 1, not 2.
    auto gone = n.addListener([&] { ++calls; });
  }
  auto kept = n.addListener([&] { ++calls; });
  n.notifyListeners();
  EXPECT_EQ(calls, 1);
  n.dispose();
  n.notifyListeners();
  auto after = n.addListener([&] { ++calls; });
  n.notifyListeners();
  EXPECT_EQ(calls, 1);
}

TEST(ValueNotifier, NotifiesOnlyRealChangesButIncrementAlways) {
  ValueNotifier<std::string> text("a");
  ValueNotifier<int> tick(0);
  int textCalls = 0, tickCalls = 0;
  auto s1 = text.addListener([&] { ++textCalls; });
  auto s2 = tick.addListener([&] { ++tickCalls; });
  // Setting the value already held is silent: of these three calls only the change from "a" to "b"
  // counts.
  text.set("a");
  text.set("b");
  text.set("b");
  tick.increment();
  tick.increment();
  EXPECT_EQ(textCalls, 1);
  EXPECT_EQ(tickCalls, 2);
  EXPECT_EQ(tick.value(), 2);
}

TEST(Broadcast, DeliversInOrderLaterAndDropsEventsNobodyHears) {
  Broadcast<int> b;
  b.add(1); // nobody listens: dropped
  std::vector<int> got;
  auto sub = b.listen([&](const int& v) { got.push_back(v); });
  b.add(2);
  b.add(3);
  EXPECT_TRUE(got.empty()) << "delivery must not be synchronous";
  ASSERT_TRUE(test::runUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<int>{2, 3}));

  b.add(4);
  b.close(); // queued events are not delivered after close
  b.add(5);
  // Gives a late delivery time to show itself; without the wait the check would pass even if 4
  // were still queued.
  test::runFor(10);
  EXPECT_EQ(got, (std::vector<int>{2, 3}));
}

TEST(Broadcast, AListenerCancelledBeforeDeliveryHearsNothing) {
  Broadcast<std::string> b;
  int calls = 0;
  auto sub = b.listen([&](const std::string&) { ++calls; });
  b.add("x");
  sub.cancel();
  test::runFor(10);
  EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace quarn
