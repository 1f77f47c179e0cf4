// The new-group dialog's candidates, selection order and checks.
#include <gtest/gtest.h>

#include "lib/screens/people/logic/create_group.hpp"

namespace quarn::test {
namespace {

// Feeds small peers to the candidate list, then drives one selection through repeated ticks and
// hands it to a table of refusals, ending with the test for a successful reply. The order of the
// ticks matters, since the table's picked rows borrow the selection they leave behind.
PeerPtr peer(std::string hash, std::string name) {
  auto p = std::make_shared<Peer>();
  p->destinationHash = std::move(hash);
  p->displayName = std::move(name);
  return p;
}

TEST(CreateGroup, CandidatesAreEveryoneButTheUserInPlainCodeOrder) {
  const std::vector<PeerPtr> peers = {peer("a", "bea"), peer("me", "Ada"), peer("b", "Zoe"), peer("c", "Ben"),
                                      peer("d", "\u00C9mile")};
  std::vector<std::string> labels;
  // "Ada" would sort first here, so her absence shows that the user's own hash was dropped.
  for (const auto& p : createGroupCandidates(peers, std::string("me"))) labels.push_back(p->label());
  // Upper case before lower case, and a letter beyond ASCII after both.
  EXPECT_EQ(labels, (std::vector<std::string>{"Ben", "Zoe", "bea", "\u00C9mile"}));
  EXPECT_TRUE(createGroupCandidates({peer("me", "Ada")}, std::string("me")).empty());
}

TEST(CreateGroup, SelectionKeepsTickOrderAndTheChecksComeFirst) {
  GroupSelection s;
  s.toggle("c");
  s.toggle("a");
  s.toggle("b");
  s.toggle("a");
  // "a" is ticked, unticked and ticked again, so it loses its place and returns last: c, a, b
  // becomes c, b and then c, b, a.
  s.toggle("a");
  EXPECT_EQ(s.ordered(), (std::vector<std::string>{"c", "b", "a"}));

  struct Case {
    const char* name;
    std::string text;
    bool picked;
    std::optional<std::string> refusal;
  } cases[] = {
      {"empty name", "", true, "Enter a group name"},
      {"spaces only", "   \t", true, "Enter a group name"},
      {"nobody picked", "Crew", false, "Select at least one member"},
      {"ready", " Crew ", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createGroupRefusal(c.text, c.picked ? s : GroupSelection{}), c.refusal) << c.name;
  }
  EXPECT_TRUE(createGroupSucceeded(Json{{"event", "group_created"}, {"group_id", "g9"}}));
  // The event name alone is not enough: without a group id the reply counts as failed.
  EXPECT_FALSE(createGroupSucceeded(Json{{"event", "group_created"}}));
  EXPECT_FALSE(createGroupSucceeded(std::nullopt));
}

} // namespace
} // namespace quarn::test
