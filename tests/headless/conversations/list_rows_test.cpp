// The conversation list's rows: filters, the name-only search, one row per
// peer, the empty states, the time label and the status icon of a row.
#include <algorithm>
#include <clocale>
#include <functional>
#include <map>
#include <set>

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

  ConversationListModel model;
  ListClock clock{DateTime::fromMicros(0)};

  std::size_t update(const RowContext& context = {}) {
    return model.update(
        conversations, groups,
        [this](const Conversation& c) { return names.count(c.peerHash) ? names[c.peerHash] : c.peerHash; }, context,
        clock);
  }
  Picked pick(HomeFilter filter, std::string_view query) {
    update();
    Picked p;
    for (const ListEntry* e : model.choose(filter, query)) {
      if (e->direct) p.direct.push_back(e->direct->row.name);
      if (e->group) p.groups.push_back(e->group->row.group.name);
    }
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
  update();
  const std::vector<const ListEntry*> rows = model.choose(HomeFilter::all, "");
  ASSERT_EQ(rows.size(), 5u);
  ASSERT_TRUE(rows[0]->direct && rows[2]->direct && rows[3]->group && rows[4]->group);
  EXPECT_EQ(rows[0]->direct->row.conversation.unreadCount, 2) << "the first row of a peer is kept";
  EXPECT_EQ(rows[3]->group->row.unread, 2);
  EXPECT_FALSE(rows[4]->group->row.conversation.has_value());
  EXPECT_EQ(rows[4]->group->row.unread, 0);
  // A group without a conversation is never unread.
  EXPECT_EQ(pick(HomeFilter::unread, "").groups, std::vector<std::string>{"Salinas"});

  // The peer spelled otherwise in the list now: its row is made anew under
  // that spelling's key, the old one dropped.
  const std::uint64_t serial = rows[0]->serial;
  conversations.erase(conversations.begin());
  update();
  std::vector<std::string> keys;
  for (const ListEntry* e : model.rows()) keys.push_back(e->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"conv_row_bb22", "conv_row_a1ce0000", "conv_row_AA11", "group_row_g1",
                                            "group_row_g2"}));
  EXPECT_NE(model.rows()[2]->serial, serial);
  EXPECT_EQ(model.rows()[2]->direct->row.conversation.unreadCount, 5);
}

// A change of the store rewrites only the rows it touched: with thousands of
// conversations a rebuild of every row on every change held the main loop
// for most of a second.
TEST_F(ListRowsTest, AChangeRewritesOnlyTheRowsItTouches) {
  for (int i = 0; i < 2000; ++i) conversations.push_back(direct("peer" + std::to_string(i)));
  EXPECT_EQ(update(), 2005u) << "every row is made once";
  std::map<std::string, std::pair<const ListEntry*, std::uint64_t>> before;
  for (const ListEntry* e : model.rows()) before[e->key] = {e, e->serial};
  auto kept = [&]() {
    std::size_t same = 0;
    for (const ListEntry* e : model.rows()) {
      auto it = before.find(e->key);
      if (it != before.end() && it->second.first == e && it->second.second == e->serial) ++same;
    }
    return same;
  };

  conversations[700].lastMessage = "see you at the ford";
  conversations[700].unreadCount = 1;
  EXPECT_EQ(update(), 1u);
  EXPECT_EQ(kept(), 2005u) << "rows stay the same entries, the changed one rewritten in place";
  EXPECT_EQ(before["conv_row_peer696"].first->direct->row.conversation.lastMessage, "see you at the ford");
  EXPECT_EQ(model.choose(HomeFilter::unread, "").size(), 4u);

  EXPECT_EQ(update({.selectedPeer = "PEER5"}), 1u) << "selecting marks one row";
  EXPECT_EQ(update({.selectedPeer = "peer6"}), 2u) << "and unmarks the one before";
  EXPECT_EQ(update({.selectedPeer = "peer6", .trusted = [](const std::string& h) { return h == "bb22"; }}), 1u);

  // A new minute moves every row's clock without rewriting a row.
  clock = ListClock(DateTime::fromMicros(120'000'000));
  EXPECT_EQ(update({.selectedPeer = "peer6", .trusted = [](const std::string& h) { return h == "bb22"; }}), 0u);
  EXPECT_EQ(before["conv_row_peer1"].first->direct->clock.minute, 2);

  // A new name is searched at once; a row that goes is freed and made anew
  // when it comes back.
  names["peer9"] = "Marguerite";
  EXPECT_EQ(update(), 3u) << "the renamed row, and the selection and trust dropped";
  ASSERT_EQ(model.choose(HomeFilter::all, "margue").size(), 1u);
  const Conversation gone = conversations[12];
  conversations.erase(conversations.begin() + 12);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(model.rows().size(), 2004u);
  conversations.push_back(gone);
  EXPECT_EQ(update(), 1u);
  const ListEntry* back = model.rows()[2002];
  EXPECT_EQ(back->key, "conv_row_" + gone.peerHash);
  EXPECT_NE(back->serial, before[back->key].second) << "a row that came back is a new row";
}

// With the store's names version, a row looks its name up again only when
// its conversation changed or the version moved: twenty thousand lookups
// on every notification held the main loop for a tenth of a second.
TEST_F(ListRowsTest, NamesAreAskedAgainOnlyWhenTheConversationOrTheNamesVersionMoved) {
  int asked = 0;
  auto updateAt = [&](std::optional<std::uint64_t> version) {
    return model.update(
        conversations, groups,
        [&](const Conversation& c) {
          ++asked;
          return names.count(c.peerHash) ? names[c.peerHash] : c.peerHash;
        },
        {.namesVersion = version}, clock);
  };
  auto askedBy = [&](std::optional<std::uint64_t> version) {
    asked = 0;
    updateAt(version);
    return asked;
  };
  EXPECT_EQ(askedBy(1), 3);
  std::vector<std::pair<const ListEntry*, std::uint64_t>> before;
  for (const ListEntry* e : model.rows()) before.emplace_back(e, e->serial);

  // Nothing changed: no name asked, no row rewritten, the same entries.
  asked = 0;
  EXPECT_EQ(updateAt(1), 0u);
  EXPECT_EQ(asked, 0);
  std::vector<std::pair<const ListEntry*, std::uint64_t>> after;
  for (const ListEntry* e : model.rows()) after.emplace_back(e, e->serial);
  EXPECT_EQ(after, before);

  conversations[1].unreadCount = 4;
  EXPECT_EQ(askedBy(1), 1) << "only the changed conversation";
  names["aa11"] = "Alicia";
  EXPECT_EQ(askedBy(2), 3) << "every row once the names moved";
  ASSERT_EQ(model.choose(HomeFilter::all, "alicia").size(), 1u);
  EXPECT_EQ(model.choose(HomeFilter::all, "alicia")[0]->direct->row.name, "Alicia");
  EXPECT_EQ(askedBy(std::nullopt), 3) << "without a version every row asks";
  EXPECT_EQ(askedBy(std::nullopt), 3);
}

// Twenty thousand conversations arriving at once are made into rows over
// several turns; the rows made before stay listed, in the store's order.
TEST_F(ListRowsTest, ALongListIsMadeInSlicesWhileTheRowsMadeBeforeStayListed) {
  update();
  std::vector<Conversation> arriving;
  for (int i = 0; i < 5000; ++i) arriving.push_back(direct("new" + std::to_string(i)));
  conversations.insert(conversations.begin(), arriving.begin(), arriving.end());
  auto slice = [&]() {
    return model.update(
        conversations, groups,
        [this](const Conversation& c) { return names.count(c.peerHash) ? names[c.peerHash] : c.peerHash; }, {},
        clock, 2000);
  };
  auto keys = [&]() {
    std::vector<std::string> out;
    for (const ListEntry* e : model.rows()) out.push_back(e->key);
    return out;
  };

  EXPECT_EQ(slice(), 2000u);
  EXPECT_FALSE(model.complete());
  std::vector<std::string> listed = keys();
  ASSERT_EQ(listed.size(), 2005u) << "2,000 made, the three made before, the two groups";
  EXPECT_EQ(listed[1999], "conv_row_new1999");
  EXPECT_EQ(listed[2000], "conv_row_aa11") << "a row made before keeps its place after the rows made";
  ASSERT_EQ(model.choose(HomeFilter::all, "bob").size(), 1u);

  // A change between two slices: a row made goes, one not yet made goes.
  conversations.erase(conversations.begin() + 4000);
  conversations.erase(conversations.begin() + 10);
  EXPECT_EQ(slice(), 2000u);
  EXPECT_EQ(keys().size(), 4004u);
  EXPECT_EQ(slice(), 999u);
  EXPECT_TRUE(model.complete());
  listed = keys();
  ASSERT_EQ(listed.size(), 5003u);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "conv_row_new10"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "conv_row_new4000"), 0);
  EXPECT_EQ(listed[4998], "conv_row_aa11") << "the store's order once every row is made";
  EXPECT_EQ(slice(), 0u);
  EXPECT_TRUE(model.complete());
}

// A long list filled over several turns, each turn going on where the last
// stopped while the store stands still, ends as one update of the same
// store would have made it, whatever moved between two turns: the order,
// one row per peer, and each row's name, selection, trust and clock. So
// does a list made whole, updated after the same change.
TEST_F(ListRowsTest, AFillGoingOnWhereItStoppedEndsAsOneUpdateWould) {
  struct Inputs {
    std::vector<Conversation> conversations;
    std::vector<Group> groups;
    std::map<std::string, std::string> names;
    std::set<std::string> trusted;
    std::optional<std::string> selected;
    std::int64_t at = 0; // micros
    std::uint64_t conversationsVersion = 1, namesVersion = 1, trustVersion = 1;
  };
  Inputs base;
  for (int i = 0; i < 5000; ++i) {
    base.conversations.push_back(direct("peer" + std::to_string(i), i % 3));
    if (i % 700 == 0) base.conversations.push_back(groupConversation("g" + std::to_string(i / 700), 1));
  }
  // Later conversations of peers listed earlier, in another case.
  base.conversations.push_back(direct("PEER10"));
  base.conversations.insert(base.conversations.begin() + 2600, direct("Peer2"));
  base.groups = {group("g0", "Salinas"), group("g3", "Hikers")};
  base.names = {{"peer1", "Alice"}, {"peer3000", "Bob"}};
  base.trusted = {"peer2", "peer4100"};
  base.selected = "PEER7";

  // Each row as one line, so that a difference reads at once.
  auto looks = [](const ConversationListModel& m) {
    std::vector<std::string> out;
    for (const ListEntry* e : m.rows()) {
      std::string line = e->key + " '";
      if (e->direct) {
        const DirectRowLook& d = *e->direct;
        line += d.row.name + "' " + d.row.conversation.lastMessage + (d.selected ? " selected" : "") +
                (d.trusted ? " trusted" : "") + " minute " + std::to_string(d.clock.minute);
      } else {
        line += e->group->row.group.name + "' minute " + std::to_string(e->group->clock.minute);
      }
      out.push_back(line + (e->unread ? " unread" : ""));
    }
    return out;
  };
  int trustAsked = 0;
  auto update = [&](ConversationListModel& m, const Inputs& in, std::size_t atMost) {
    return m.update(
        in.conversations, in.groups,
        [&in](const Conversation& c) { return in.names.count(c.peerHash) ? in.names.at(c.peerHash) : c.peerHash; },
        {.selectedPeer = in.selected,
         .trusted =
             [&in, &trustAsked](const std::string& h) {
               ++trustAsked;
               return in.trusted.contains(h);
             },
         .namesVersion = in.namesVersion,
         .conversationsVersion = in.conversationsVersion,
         .trustVersion = in.trustVersion},
        ListClock(DateTime::fromMicros(in.at)), atMost);
  };

  struct Case {
    const char* what;
    std::function<void(Inputs&)> change;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Inputs&) {}},
      {"a message moves a peer not made yet to the top",
       [](Inputs& in) {
         Conversation c = in.conversations[4000];
         c.lastMessage = "at the ford";
         in.conversations.erase(in.conversations.begin() + 4000);
         in.conversations.insert(in.conversations.begin(), c);
         ++in.conversationsVersion;
       }},
      {"a message moves a made peer down past where the fill stopped",
       [](Inputs& in) {
         Conversation c = in.conversations[5];
         c.lastMessage = "later";
         in.conversations.erase(in.conversations.begin() + 5);
         in.conversations.insert(in.conversations.begin() + 3000, c);
         ++in.conversationsVersion;
       }},
      {"a made conversation goes and one comes spelled otherwise",
       [](Inputs& in) {
         in.conversations.erase(in.conversations.begin() + 20);
         for (Conversation& c : in.conversations) {
           if (c.peerHash == "peer31") c.peerHash = "PEER31";
         }
         ++in.conversationsVersion;
       }},
      {"a made peer's name",
       [](Inputs& in) {
         in.names["peer1"] = "Alicia";
         ++in.namesVersion;
       }},
      {"trust",
       [](Inputs& in) {
         in.trusted = {"peer3", "peer4200"};
         ++in.trustVersion;
       }},
      {"the selected peer", [](Inputs& in) { in.selected = "peer9"; }},
      {"the minute", [](Inputs& in) { in.at = 120'000'000; }},
      {"a group comes", [](Inputs& in) { in.groups.push_back(group("g5", "Ferry")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConversationListModel filled;
    Inputs in = base;
    update(filled, in, 1000);
    ASSERT_FALSE(filled.complete());
    c.change(in);
    int slices = 1;
    do {
      trustAsked = 0;
      const std::size_t listed = filled.rows().size();
      const std::size_t made = update(filled, in, 1000);
      ++slices;
      if (std::string_view(c.what) == "nothing") {
        EXPECT_EQ(trustAsked, static_cast<int>(made)) << "a slice going on asks only of the rows it makes";
        EXPECT_GE(filled.rows().size(), listed);
      }
    } while (!filled.complete() && slices < 20);
    ASSERT_TRUE(filled.complete());
    ConversationListModel once;
    update(once, in, SIZE_MAX);
    const std::vector<std::string> got = looks(filled), want = looks(once);
    EXPECT_EQ(got.size(), want.size());
    const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (differ.first != got.end() && differ.second != want.end()) {
      ADD_FAILURE() << "row " << differ.first - got.begin() << ": " << *differ.first << " instead of "
                    << *differ.second;
    }
    EXPECT_EQ(update(filled, in, 1000), 0u) << "nothing left to make or rewrite";

    // A list made whole goes on from its end: the change is taken in all
    // the same, and with nothing moved no row is looked at again.
    ConversationListModel whole;
    update(whole, base, SIZE_MAX);
    ASSERT_TRUE(whole.complete());
    trustAsked = 0;
    update(whole, in, SIZE_MAX);
    if (std::string_view(c.what) == "nothing") {
      EXPECT_EQ(trustAsked, 0);
    }
    EXPECT_EQ(looks(whole), want);
  }
}

// The whole list sent again for one change: when the store says which run of
// rows changed (the same conversations, changed or in another order), a
// list that showed the list before looks at that run alone, names only the
// rows that changed, and ends as an update of the whole list would have.
TEST_F(ListRowsTest, AChangedRunIsTakenAloneAndEndsAsAWholeUpdateWould) {
  std::vector<Conversation> before;
  for (int i = 0; i < 2000; ++i) {
    Conversation c = direct("peer" + std::to_string(i), i % 4 == 0 ? 1 : 0);
    c.lastMessage = "m" + std::to_string(i);
    before.push_back(c);
    if (i % 400 == 0) before.push_back(groupConversation("g" + std::to_string(i / 400), 0));
  }
  before.push_back(direct("peer20")); // a later conversation of a peer listed
  const std::vector<Group> groupList = {group("g0", "Salinas"), group("g2", "Hikers")};

  auto looks = [](const ConversationListModel& m) {
    std::vector<std::string> out;
    for (const ListEntry* e : m.rows()) {
      std::string line = e->key;
      if (e->direct) line += " " + e->direct->row.name + " " + e->direct->row.conversation.lastMessage;
      if (e->group) line += " " + std::to_string(e->group->row.unread);
      out.push_back(line + (e->unread ? " unread" : ""));
    }
    return out;
  };
  int named = 0, trustAsked = 0;
  auto update = [&](ConversationListModel& m, const std::vector<Conversation>& list, std::uint64_t version,
                    std::optional<ConversationsChange> change) {
    return m.update(
        list, groupList,
        [&named](const Conversation& c) {
          ++named;
          return "Name of " + c.peerHash;
        },
        {.trusted =
             [&trustAsked](const std::string&) {
               ++trustAsked;
               return false;
             },
         .namesVersion = 1,
         .conversationsVersion = version,
         .trustVersion = 1,
         .change = change},
        clock);
  };
  // The run the store reports: the rows equal at either end left out.
  auto runOf = [](const std::vector<Conversation>& a, const std::vector<Conversation>& b) {
    std::size_t begin = 0, end = b.size();
    while (begin < end && a[begin] == b[begin]) ++begin;
    while (end > begin && a[end - 1] == b[end - 1]) --end;
    return ConversationsChange{.from = 1, .to = 2, .begin = begin, .end = end};
  };

  struct Case {
    const char* what;
    std::function<void(std::vector<Conversation>&)> change;
    std::size_t rewritten; // rows made or rewritten
    bool choiceMoves;      // the rows shown, their order or marks
  };
  const std::vector<Case> cases = {
      {"a last message changes in place", [](auto& l) { l[700].lastMessage = "at the ford"; }, 1, false},
      {"a message is read", [](auto& l) { l[0].unreadCount = 0; }, 1, true},
      {"a message moves a peer to the top",
       [](auto& l) {
         Conversation c = l[1500];
         c.lastMessage = "new";
         l.erase(l.begin() + 1500);
         l.insert(l.begin(), c);
       },
       1, true},
      {"the later conversation of a peer moves before the first",
       [](auto& l) {
         Conversation c = l.back();
         c.lastMessage = "new";
         l.pop_back();
         l.insert(l.begin() + 3, c);
       },
       1, true},
      {"a group conversation is unread and moves",
       [](auto& l) {
         auto at = std::find_if(l.begin(), l.end(), [](const Conversation& c) { return c.groupId == "g2"; });
         Conversation c = *at;
         c.unreadCount = 3;
         l.erase(at);
         l.insert(l.begin(), c);
       },
       1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Conversation> after = before;
    c.change(after);
    const ConversationsChange run = runOf(before, after);

    ConversationListModel shown;
    update(shown, before, 1, std::nullopt);
    const std::uint64_t choice = shown.choiceVersion();
    named = trustAsked = 0;
    EXPECT_EQ(update(shown, after, 2, run), c.rewritten);
    EXPECT_EQ(shown.touched().size(), c.rewritten);
    EXPECT_LE(named, static_cast<int>(c.rewritten)) << "names asked of the changed rows alone";
    EXPECT_EQ(trustAsked, 0) << "no row walked again";
    EXPECT_EQ(shown.choiceVersion() != choice, c.choiceMoves);

    ConversationListModel whole;
    update(whole, after, 2, std::nullopt);
    EXPECT_EQ(looks(shown), looks(whole));

    // A change the list did not show is not taken as a run.
    ConversationListModel behind;
    update(behind, before, 1, std::nullopt);
    ConversationsChange later = run;
    later.from = 5;
    later.to = 6;
    trustAsked = 0;
    update(behind, after, 6, later);
    EXPECT_GT(trustAsked, 1000) << "looked at every row";
    EXPECT_EQ(looks(behind), looks(whole));
  }
}

TEST(ListEmptyStates, ARefusedListThenSearchThenByFilter) {
  EXPECT_EQ(listEmptyState(HomeFilter::all, "", false), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::channels, "", false), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::people, " ", false), ListEmptyState::noConversations);
  EXPECT_EQ(listEmptyState(HomeFilter::unread, "", false), ListEmptyState::caughtUp);
  for (HomeFilter f : homeFilters()) {
    EXPECT_EQ(listEmptyState(f, "x", false), ListEmptyState::noMatches);
    EXPECT_EQ(listEmptyState(f, "x", true), ListEmptyState::tooLarge);
    EXPECT_EQ(listEmptyState(f, "", true), ListEmptyState::tooLarge);
  }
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
