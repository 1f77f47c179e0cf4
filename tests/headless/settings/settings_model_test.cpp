// The settings screen's pure decisions and formatting.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "lib/screens/settings/logic/settings_model.hpp"

namespace quarn {
namespace {

TEST(SettingsLayout, WideFromNineHundredThenDetailThenSectionThenHome) {
  struct Case {
    int width;
    bool detail;
    bool section;
    SettingsLayout expected;
  };
  // 900 is the first wide width, and from there an open detail or section makes no difference.
  // Below it the detail wins over the section, as {899, true, true} shows, and home is left when
  // neither is open.
  const Case cases[] = {
      {900, true, true, SettingsLayout::wide},         {1400, false, false, SettingsLayout::wide},
      {899, true, true, SettingsLayout::radioDetail},  {899, false, true, SettingsLayout::sectionPage},
      {899, false, false, SettingsLayout::home},       {360, true, false, SettingsLayout::radioDetail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsLayout(c.width, c.detail, c.section), c.expected) << c.width << c.detail << c.section;
  }
}

TEST(SettingsNavigation, SideNavigationLeavesOutSafetyAndKeepsTheOrder) {
  std::vector<std::string> labels;
  for (Section s : sideNavSections()) labels.emplace_back(sectionEntry(s).label);
  // Compares the labels in the order given, so a section that is moved, renamed or added shows up
  // here.
  EXPECT_EQ(labels, (std::vector<std::string>{"Appearance", "Connections", "Interface settings", "Network", "Security",
                                              "Identity", "Help & support"}));
}

TEST(SettingsFooter, ShowsADashUntilTheVersionAndOnlyTheBackEndPartsItHas) {
  // The app entry is there to be left out: only rns and lxmf reach the footer, each where present.
  // A null pointer or a value that is no map adds nothing.
  const Json both = {{"rns", "0.9.2"}, {"lxmf", "0.7.1"}, {"app", "x"}};
  const Json rnsOnly = {{"rns", "0.9.2"}};
  EXPECT_EQ(settingsFooterText("", nullptr), "Quarn \u00b7 v\u2014");
  EXPECT_EQ(settingsFooterText("1.1.0", &both), "Quarn \u00b7 v1.1.0 \u00b7 RNS 0.9.2 \u00b7 LXMF 0.7.1");
  EXPECT_EQ(settingsFooterText("", &rnsOnly), "Quarn \u00b7 v\u2014 \u00b7 RNS 0.9.2");
  const Json notAMap = Json::array();
  EXPECT_EQ(settingsFooterText("2", &notAMap), "Quarn \u00b7 v2");
}

TEST(SettingsFormat, BytesInDecimalUnitsRoundedToTheNearest) {
  // The unit is chosen before rounding, so 999'999 stays in KB and reads "1000 KB" instead of
  // moving up to "1.0 MB". Small megabyte values keep one decimal, so 9'999'999 gives "10.0 MB",
  // while 12'345'678 gives "12 MB".
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},           {999, "999 B"},          {1000, "1 KB"},         {999999, "1000 KB"},
      {1500000, "1.5 MB"},  {9999999, "10.0 MB"},    {12345678, "12 MB"},    {999999999, "1000 MB"},
      {1000000000, "1.0 GB"}, {500000000, "500 MB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(fmtBytes(n), text) << n;
}

TEST(SettingsFormat, ThisDeviceHashIsCutAfterSixteenCharacters) {
  EXPECT_EQ(thisDeviceText(std::nullopt), "\u2014");
  EXPECT_EQ(thisDeviceText(std::string()), "\u2014");
  EXPECT_EQ(thisDeviceText(std::string("0123456789abcdef")), "0123456789abcdef");
  // The ellipsis appears only when something was cut: sixteen characters fit as they are, and the
  // seventeenth brings it.
  EXPECT_EQ(thisDeviceText(std::string("0123456789abcdef0")), "0123456789abcdef\u2026");
}

TEST(SettingsFormat, MeshStatusReadsAllThreeCounts) {
  EXPECT_EQ(meshStatusText({}), "0 active \u00b7 0 idle \u00b7 0 offline");
  // Three different counts, so that two fields swapped in the text would be noticed.
  EXPECT_EQ(meshStatusText({3, 1, 7}), "3 active \u00b7 1 idle \u00b7 7 offline");
}

TEST(PropagationNode, CustomAddressIsTrimmedLowerCasedAndExactlyThirtyTwoHex) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(normalisedNodeAddress(hex32), hex32);
  EXPECT_EQ(normalisedNodeAddress("  0123456789ABCDEF0123456789abcDEF \t"), hex32);
  // One digit short, one too many, a letter beyond f, nothing, and 32 characters with a space
  // among them: trimming touches the ends only.
  const std::string refused[] = {hex32.substr(0, 31), hex32 + "0", "g" + hex32.substr(1), "", "0123456789abcdef 123456789abcdef"};
  for (const auto& text : refused) EXPECT_FALSE(normalisedNodeAddress(text)) << text;
}

TEST(PropagationNode, LocalNodeNumbersAreReadStrictly) {
  const auto n = readLocalNode(Json::parse(
      R"({"enabled": true, "address": "ab", "storage_used_bytes": 1500000.9, "storage_limit_bytes": 500000000,
          "message_count": 3})"));
  EXPECT_TRUE(n.enabled);
  EXPECT_EQ(n.address, "ab");
  // The fraction of 1500000.9 is cut, not rounded up.
  EXPECT_EQ(n.usedBytes, 1500000);
  EXPECT_EQ(n.limitBytes, 500000000);
  EXPECT_EQ(n.messageCount, 3);

  // Wrong types, negatives and numbers no integer holds read as missing.
  const auto bad = readLocalNode(Json::parse(
      R"({"enabled": 1, "address": 7, "storage_used_bytes": -5, "storage_limit_bytes": 1e300,
          "message_count": "4"})"));
  EXPECT_FALSE(bad.enabled);
  EXPECT_FALSE(bad.address);
  // Counts fall back to 0, but the limit becomes empty, since 0 would claim that the node may hold
  // nothing.
  EXPECT_EQ(bad.usedBytes, 0);
  EXPECT_FALSE(bad.limitBytes);
  EXPECT_EQ(bad.messageCount, 0);
  Json huge = Json::object();
  // More than a signed 64-bit integer can hold; a plain cast to one would turn it into -1.
  huge["storage_limit_bytes"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(readLocalNode(huge).limitBytes);
  EXPECT_FALSE(readLocalNode(Json("not a map")).enabled);
}

TEST(PropagationNode, StorageLineCountsMessagesAndShowsTheLimitWhenKnown) {
  LocalNodeInfo n;
  n.usedBytes = 1500000;
  n.limitBytes = 500000000;
  n.messageCount = 1;
  EXPECT_EQ(storageLine(n), "1.5 MB of 500 MB held \u00b7 1 message");
  n.messageCount = 0;
  // Without a limit the "of 500 MB" part goes. Only a count of 1 takes the singular, so 0 and 2
  // both read "messages".
  n.limitBytes.reset();
  n.usedBytes = 0;
  EXPECT_EQ(storageLine(n), "0 B held \u00b7 0 messages");
  n.messageCount = 2;
  EXPECT_EQ(storageLine(n), "0 B held \u00b7 2 messages");
}

TEST(IdentityColors, UnusableStoredColoursShowTheDefault) {
  EXPECT_EQ(usableAvatarColor("#3B82F6"), "#3B82F6");
  // Only # with exactly six hex digits is usable. The last entry has eight and is refused, not cut
  // to six.
  for (const char* bad : {"", "3B82F6", "#3B82F", "#GGGGGG", "#FF3B82F6"}) {
    EXPECT_EQ(usableAvatarColor(bad), "#F97316") << bad;
  }
  // Keeps the fallback colour among the swatches, where it comes first.
  EXPECT_EQ(avatarColorChoices().front(), kDefaultAvatarColor);
}

// A screen reader tells the swatches apart by these words alone.
TEST(IdentityColors, EveryChoiceHasAWordOfItsOwn) {
  std::set<std::string> words;
  for (std::string_view hex : avatarColorChoices()) {
    const std::string word = avatarColorName(hex);
    // A # would mean that the name is just the hex text, which is what a colour outside the
    // choices gets below.
    EXPECT_EQ(word.find('#'), std::string::npos) << hex;
    // insert reports false for a word already in the set, which is how two colours sharing a name
    // are caught.
    EXPECT_TRUE(words.insert(word).second) << word << " names two colours";
  }
  // The hex digits match in either case.
  EXPECT_EQ(avatarColorName("#f97316"), "Orange");
  EXPECT_EQ(avatarColorName("#123456"), "#123456");
}

} // namespace
} // namespace quarn
