/*
 * Checks that a posted microtask runs later from the loop, not inside the posting call.
 */
#include <gtest/gtest.h>

#include "lib/utils/async.hpp"
#include "tests/support/test_support.hpp"

TEST(Smoke, MicrotaskRuns) {
  bool ran = false;
  quarn::postMicrotask([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(quarn::test::runUntil([&] { return ran; }));
}
