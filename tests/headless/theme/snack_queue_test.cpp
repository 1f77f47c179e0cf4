// One snack bar at a time; replacing ones do not wait.
#include <gtest/gtest.h>

#include "lib/widgets/logic/snack_queue.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

class SnackQueueTest : public ::testing::Test {
protected:
  FakeClock clock;
  // Members are built in this order and destroyed in reverse: the queue needs the clock first, and
  // the listener needs both the queue and the counter.
  SnackBarQueue queue{clock};
  int changes = 0;
  Subscription sub = queue.changed().addListener([this] { ++changes; });

  std::string showing() const { return queue.current() ? queue.current()->text : "<none>"; }
};

TEST_F(SnackQueueTest, OrdinarySnackBarsWaitTheirTurn) {
  queue.show({.text = "one", .durationMs = 4000});
  queue.show({.text = "two", .durationMs = 2000});
  EXPECT_EQ(showing(), "one");
  EXPECT_EQ(queue.waiting(), 1u);
  clock.advance(3999);
  EXPECT_EQ(showing(), "one");
  clock.advance(1);
  EXPECT_EQ(showing(), "two");
  // The second bar's 2000 ms run from when it appears at 4000, not from when it was queued.
  clock.advance(2000);
  EXPECT_EQ(showing(), "<none>");
  // One change each for "one" appearing, "two" taking over and the queue running empty; queuing
  // "two" behind a showing bar adds none.
  EXPECT_EQ(changes, 3);
}

TEST_F(SnackQueueTest, ReplacingOneRemovesTheShowingOneAtOnce) {
  queue.show({.text = "queued notice", .durationMs = 4000});
  queue.show({.text = "notice", .durationMs = 3000}, SnackMode::replace);
  EXPECT_EQ(showing(), "notice");
  EXPECT_EQ(queue.waiting(), 0u);
  // Its own duration counts from now; the removed one's timer is gone.
  clock.advance(2999);
  EXPECT_EQ(showing(), "notice");
  clock.advance(1);
  EXPECT_EQ(showing(), "<none>");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SnackQueueTest, ReplacingKeepsTheTurnOfOnesAlreadyWaiting) {
  queue.show({.text = "a"});
  queue.show({.text = "b"});
  // The replacing bar removes "a" but goes behind "b", which was already waiting; it shows at once
  // only when nothing waits.
  queue.show({.text = "c"}, SnackMode::replace);
  EXPECT_EQ(showing(), "b");
  clock.advance(4000);
  EXPECT_EQ(showing(), "c");
}

TEST_F(SnackQueueTest, ActionRemovesTheBarThenRunsAndItsErrorIsLogged) {
  int ran = 0;
  queue.show({.text = "a", .actionLabel = "Undo", .onAction = [&] { ++ran; }});
  queue.show({.text = "b", .actionLabel = "Boom", .onAction = [] { throw std::runtime_error("action failed"); }});
  queue.pressAction();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(showing(), "b");
  // The capture must exist before the press, since the error is logged during it. The exception
  // must not leave pressAction, and the bar goes even though its action failed.
  test::ConsoleCapture log;
  queue.pressAction();
  EXPECT_TRUE(log.contains("action failed"));
  EXPECT_EQ(showing(), "<none>");
}

TEST_F(SnackQueueTest, ClearDropsEverything) {
  queue.show({.text = "a"});
  queue.show({.text = "b"});
  queue.clear();
  EXPECT_EQ(showing(), "<none>");
  EXPECT_EQ(queue.waiting(), 0u);
  // Runs well past the bars' durations to show that no leftover timer brings one back.
  clock.advance(10000);
  EXPECT_EQ(showing(), "<none>");
}

} // namespace
} // namespace quarn
