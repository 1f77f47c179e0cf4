// The message-request list under the person's hand: cards stay where they
// are while the pointer rests over the list, the focus moves to the card
// that took the place of the one that went, and the repeated buttons name
// their sender.
#include <gtest/gtest.h>

#include "lib/screens/people/logic/request_list.hpp"

namespace quarn::test {
namespace {

using people::StillRow;
using people::StillRows;

std::vector<StillRow> cards(std::initializer_list<const char*> ids) {
  std::vector<StillRow> out;
  for (const char* id : ids) out.push_back({id, false});
  return out;
}

TEST(RequestList, ACardThatGoesUnderTheStillPointerLeavesAGapUntilThePointerLeaves) {
  StillRows list(4000);
  EXPECT_TRUE(list.setRows({"a", "b", "c"}, 0));
  list.setPointerOver(true);
  // "a" accepted: the gap keeps "b" where it was.
  EXPECT_TRUE(list.setRows({"b", "c"}, 1000));
  EXPECT_EQ(list.rows(), (std::vector<StillRow>{{"a", true}, {"b", false}, {"c", false}}));
  EXPECT_EQ(list.closesAt(), 5000);
  // A card that arrives meanwhile joins at the end, whatever its place.
  EXPECT_TRUE(list.setRows({"d", "b", "c"}, 1500));
  EXPECT_EQ(list.rows(), (std::vector<StillRow>{{"a", true}, {"b", false}, {"c", false}, {"d", false}}));
  // The same list again changes nothing.
  EXPECT_FALSE(list.setRows({"d", "b", "c"}, 1600));
  EXPECT_TRUE(list.setPointerOver(false));
  EXPECT_EQ(list.rows(), cards({"d", "b", "c"}));
  EXPECT_FALSE(list.closesAt());
}

TEST(RequestList, GapsCloseAFewSecondsAfterTheLastCardWentEvenUnderThePointer) {
  StillRows list(4000);
  list.setPointerOver(true);
  list.setRows({"a", "b", "c"}, 0);
  list.setRows({"b", "c"}, 1000);
  // A second card goes: the hold starts again from then.
  list.setRows({"c"}, 3000);
  EXPECT_EQ(list.rows(), (std::vector<StillRow>{{"a", true}, {"b", true}, {"c", false}}));
  EXPECT_FALSE(list.tick(5000));
  EXPECT_TRUE(list.tick(7000));
  EXPECT_EQ(list.rows(), cards({"c"}));
  // A card that comes back before its gap closed takes its place again.
  StillRows back(4000);
  back.setPointerOver(true);
  back.setRows({"a", "b"}, 0);
  back.setRows({"b"}, 10);
  back.setRows({"a", "b"}, 20);
  EXPECT_EQ(back.rows(), cards({"a", "b"}));
  EXPECT_FALSE(back.closesAt());
}

TEST(RequestList, WithoutThePointerOverItTheListCloses) {
  StillRows list;
  list.setRows({"a", "b", "c"}, 0);
  EXPECT_TRUE(list.setRows({"a", "c"}, 10));
  EXPECT_EQ(list.rows(), cards({"a", "c"}));
  EXPECT_FALSE(list.closesAt());
}

TEST(RequestList, RepeatedButtonsNameTheSenderAndNumberTheirCards) {
  const people::RequestControlNames one = people::requestControlNames("Dara Nolan", 0, 1);
  EXPECT_EQ(one.trust, "Accept & trust Dara Nolan");
  EXPECT_EQ(one.once, "Accept once from Dara Nolan");
  EXPECT_EQ(one.more, "More options for the message from Dara Nolan");
  const people::RequestControlNames second = people::requestControlNames("Dara Nolan", 1, 2);
  EXPECT_EQ(second.once, "Accept once from Dara Nolan, message 2 of 2");
  EXPECT_NE(second.more, people::requestControlNames("Dara Nolan", 0, 2).more);
}

} // namespace
} // namespace quarn::test
