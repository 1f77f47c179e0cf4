// Which item of a list takes the focus when the one holding it leaves, and
// which of its controls: by the list's order, whatever is drawn.
#include <gtest/gtest.h>

#include "lib/widgets/logic/focus_heir.hpp"

namespace quarn::test {
namespace {

TEST(FocusHeir, TheNextItemStillListedElseTheOneBefore) {
  struct Case {
    std::vector<std::string> before, now;
    std::string gone;
    std::optional<std::string> heir;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "c"}, "b", "c"},
      {{"a", "b", "c"}, {"a", "b"}, "c", "b"},
      {{"a", "b", "c"}, {"a"}, "b", "a"},
      // Moved, not gone: the order before says who followed it.
      {{"a", "b", "c", "d"}, {"d", "a", "c"}, "b", "c"},
      {{"a", "b", "c", "d"}, {"a", "d"}, "b", "d"},
      {{"a"}, {}, "a", std::nullopt},
      {{"a", "b"}, {"a", "b"}, "x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(focusHeir(c.before, c.now, c.gone), c.heir) << c.gone;
}

TEST(FocusHeir, TheSameControlOfTheHeir) {
  struct Case {
    const char *control, *item, *heir, *expected;
  } cases[] = {
      {"quarantine_once_m1", "m1", "m2", "quarantine_once_m2"},
      {"m1", "m1", "m2", "m2"},
      // Keyed otherwise: the item itself stands for it.
      {"node_row", "m1", "m2", "m2"},
      {"", "m1", "m2", "m2"},
  };
  for (const Case& c : cases) EXPECT_EQ(heirControlKey(c.control, c.item, c.heir), c.expected) << c.control;
}

} // namespace
} // namespace quarn::test
