// The conversation list's rows: filters, the name-only search, one row per
// peer, the empty states, the time label and the status icon of a row.
#include <clocale>
#include <map>

#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/conversation_rows.hpp"

namespace quarn {
namespace {

Conversation direct(const std::string& hash, std::int64_t unread = 0) {
  Conversation c;
  c.peerHash = hash;
  c.unreadCount = unread;
  return c;
}

Conversation groupConversation(const std::string& id, std::int64_t unread) {
  Conversation c;
  c.groupId = id;
  c.unreadCount = unread;
  return c;
}

Group group(const std::string& id, const std::string& name) {
  Group g;
  g.groupId = id;
  g.name = name;
  return g;
}

struct Picked {
  std::vector<std::string> direct;
  std::vector<std::string> groups;
  bool operator==(const Picked&) const = default;
};

class ListRowsTest : public ::testing::Test {
protected:
  std::map<std::string, std::string> names{{"aa11", "Alice"}, {"bb22", "Bob"}, {"a1ce0000", "Zed"}};
  std::vector<Conversation> conversations{direct("aa11", 2), direct("bb22"), direct("a1ce0000", 1),
                                          groupConversation("g1", 2)};
  std::vector<Group> groups{group("g1", "Salinas"), group("g2", "Hikers")};

  Picked pick(HomeFilter filter, std::string_view query) {
    const ListRows rows = chooseRows(
        conversations, groups, [this](const Conversation& c) { return names.count(c.peerHash) ? names[c.peerHash] : c.peerHash; }, filter, query);
    Picked p;
    for (const auto& r : rows.direct) p.direct.push_back(r.name);
    for (const auto& r : rows.groups) p.groups.push_back(r.group.name);
    return p;
  }
};

TEST_F(ListRowsTest, FiltersAndSearchPickRowsDirectFirst) {
  struct Case {
    HomeFilter filter;
    std::string query;
    Picked want;
  };
  const std::vector<Case> cases = {
      {HomeFilter::all, "", {{"Alice", "Bob", "Zed"}, {"Salinas", "Hikers"}}},
      // Names only: "a1ce" in a hash matches nothing; ALI finds Alice and Salinas.
      {HomeFilter::all, "  ALI ", {{"Alice"}, {"Salinas"}}},
      {HomeFilter::all, "a1ce", {{}, {}}},
      // Unread: direct rows with a count, groups whose conversation has one.
      {HomeFilter::unread, "", {{"Alice", "Zed"}, {"Salinas"}}},
      {HomeFilter::people, "", {{"Alice", "Bob", "Zed"}, {}}},
      {HomeFilter::channels, "", {{}, {"Salinas", "Hikers"}}},
      {HomeFilter::channels, "hik", {{}, {"Hikers"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick(c.filter, c.query), c.want) << homeFilterLabel(c.filter) << " '" << c.query << "'";
  }
}

TEST_F(ListRowsTest, OneRowPerPeerWhateverTheCaseAndGroupsWithoutConversation) {
  conversations.push_back(direct("AA11", 5));
  const ListRows rows = chooseRows(conversations, groups, nullptr, HomeFilter::all, "");
  ASSERT_EQ(rows.direct.size(), 3u);
  EXPECT_EQ(rows.direct[0].conversation.unreadCount, 2) << "the first row of a peer is kept";
  ASSERT_EQ(rows.groups.size(), 2u);
  EXPECT_EQ(rows.groups[0].unread, 2);
  EXPECT_FALSE(rows.groups[1].conversation.has_value());
  EXPECT_EQ(rows.groups[1].unread, 0);
  // A group without a conversation is never unread.
  EXPECT_EQ(pick(HomeFilter::unread, "").groups, std::vector<std::string>{"Salinas"});
}

TEST(ListEmptyStates, SearchFirstThenByFilter) {
  EXPECT_EQ(listEmptyState(HomeFilter::all, ""), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::channels, ""), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::people, " "), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::unread, ""), ListEmptyState::caughtUp);
  for (HomeFilter f : homeFilters()) EXPECT_EQ(listEmptyState(f, "x"), ListEmptyState::noMatches);
}

DateTime local(int y, int mo, int d, int h, int mi) { return *DateTime::fromCivil(y, mo, d, h, mi, 0, 0, false); }

TEST(ListTime, SameDayWeekdayOrDate) {
  const DateTime now = local(2025, 3, 12, 0, 30); // a Wednesday
  struct Case {
    DateTime time;
    const char* want;
  };
  const Case cases[] = {
      {local(2025, 3, 12, 0, 5), "00:05"},
      {local(2025, 3, 11, 23, 59), "TUE"}, // yesterday, less than a day ago
      {local(2025, 3, 6, 0, 31), "THU"},   // six days and a bit
      {local(2025, 3, 5, 0, 30), "05 Mar"}, // exactly seven days
      {local(2024, 12, 24, 9, 0), "24 Dec"},
  };
  for (const Case& c : cases) EXPECT_EQ(listTime(c.time, now), c.want);
}

TEST(ListTime, EnglishWhateverTheTimeLocale) {
  const char* before = std::setlocale(LC_TIME, nullptr);
  const std::string saved = before ? before : "C";
  if (!std::setlocale(LC_TIME, "de_DE.UTF-8") && !std::setlocale(LC_TIME, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no other time locale installed";
  }
  const DateTime now = local(2025, 5, 20, 12, 0);
  EXPECT_EQ(listTime(local(2025, 5, 2, 8, 0), now), "02 May");
  EXPECT_EQ(listTime(local(2025, 5, 18, 8, 0), now), "SUN");
  std::setlocale(LC_TIME, saved.c_str());
}

TEST(MiniStatusIcon, KnownWordsOnly) {
  struct Case {
    const char* status;
    const char* icon;
    ColorSlot color;
  };
  const Case cases[] = {
      {"delivered", "done_all", &QuarnTokens::ok},   {"propagated", "done", &QuarnTokens::warn},
      {"denied", "block", &QuarnTokens::danger},     {"awaiting_review", "hourglass_empty", &QuarnTokens::warn},
      {"sent", "done", &QuarnTokens::inkFaint},      {"pending", "access_time", &QuarnTokens::inkFaint},
      {"unconfirmed", "schedule", &QuarnTokens::warn}, {"retrying", "sync", &QuarnTokens::info},
      {"failed_permanent", "close", &QuarnTokens::danger}, {"cancelled", "close", &QuarnTokens::inkFaint},
  };
  for (const Case& c : cases) {
    auto icon = miniStatusIcon(c.status);
    ASSERT_TRUE(icon) << c.status;
    EXPECT_EQ(icon->icon, c.icon) << c.status;
    EXPECT_EQ(icon->color, c.color) << c.status;
  }
  EXPECT_FALSE(miniStatusIcon(""));
  EXPECT_FALSE(miniStatusIcon("received"));
  EXPECT_FALSE(miniStatusIcon("DELIVERED"));
}

TEST(Trust, HashesCompareWithoutCase) {
  std::vector<TrustedPeer> trusted(1);
  trusted[0].sourceHash = "ABCdef01";
  EXPECT_TRUE(isTrusted(trusted, "abcdef01"));
  EXPECT_FALSE(isTrusted(trusted, "abcdef0"));
  EXPECT_FALSE(isTrusted({}, "abcdef01"));
}

} // namespace
} // namespace quarn
