// The refreshes after a store change: one loop turn, in rank order, and
// never a loop that holds the main loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/widgets/logic/refresh_turn.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Runs the main loop until `log` has something, then returns what the turn
// that wrote it wrote.
std::vector<std::string> oneTurn(std::vector<std::string>& log) {
  while (log.empty()) g_main_context_iteration(nullptr, TRUE);
  return log;
}

TEST(RefreshTurn, RunsEveryRankInOneTurnInRankOrder) {
  std::vector<std::string> log;
  LifeToken life;
  int a = 0, b = 0, c = 0, d = 0;
  // Queued in the wrong order: the turn sorts them, ties by arrival.
  queueRefresh(&a, RefreshRank::list, life.weak(), [&] { log.push_back("list"); });
  queueRefresh(&b, RefreshRank::composer, life.weak(), [&] { log.push_back("composer"); });
  queueRefresh(&c, RefreshRank::screen, life.weak(), [&] {
    log.push_back("screen");
    // What the screen asks for joins this turn in its place.
    queueRefresh(&d, RefreshRank::thread, life.weak(), [&] { log.push_back("thread"); });
  });
  EXPECT_EQ(oneTurn(log), (std::vector<std::string>{"screen", "thread", "composer", "list"}));
}

TEST(RefreshTurn, WorkAskedForAgainAfterItRanWaitsForTheNextTurn) {
  std::vector<std::string> log;
  LifeToken life;
  int self = 0, other = 0;
  int runs = 0;
  std::function<void()> again = [&] {
    log.push_back("self " + std::to_string(++runs));
    if (runs < 3) queueRefresh(&self, RefreshRank::screen, life.weak(), again);
  };
  queueRefresh(&self, RefreshRank::screen, life.weak(), again);
  queueRefresh(&other, RefreshRank::composer, life.weak(), [&] { log.push_back("other"); });
  EXPECT_EQ(oneTurn(log), (std::vector<std::string>{"self 1", "other"}));
  ASSERT_TRUE(runUntil([&] { return runs == 3; }));
  EXPECT_EQ(log, (std::vector<std::string>{"self 1", "other", "self 2", "self 3"}));
}

TEST(RefreshTurn, WorkWhoseOwnerIsGoneDoesNotRun) {
  std::vector<std::string> log;
  LifeToken kept;
  int gone = 0, stays = 0;
  {
    LifeToken ended;
    queueRefresh(&gone, RefreshRank::screen, ended.weak(), [&] { log.push_back("gone"); });
  }
  queueRefresh(&stays, RefreshRank::thread, kept.weak(), [&] { log.push_back("stays"); });
  EXPECT_EQ(oneTurn(log), (std::vector<std::string>{"stays"}));
}

} // namespace
} // namespace quarn::test
