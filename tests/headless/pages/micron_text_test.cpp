// Cluster capping, cell counting and break insertion for page text, and the
// UTF-8/UTF-16 edges the parser relies on.
#include <gtest/gtest.h>

#include <thread>

#include "lib/pages/logic/micron_text.hpp"

namespace quarn::test {
namespace {

// The result grows by UTF-16 units, so one repeat of a joiner and a pictograph adds three. A count
// of zero or less gives an empty string.
std::u16string rep(std::u16string_view s, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MicronText, BoundCapsOverlongClusters) {
  const std::u16string family = u"👨" + rep(u"\u200D👨", 11); // 12 pictographs
  const std::u16string viramas = u"क" + rep(u"\u094Dक", 8);
  struct Case {
    const char* what;
    std::u16string in, out;
  };
  // The caps differ by kind of cluster: 16 marks after a base, 8 joined pictographs, 8 letters of
  // a conjunct, 3 leading jamo. The cut falls before the first piece over the cap, so the joiner
  // or virama behind the eighth piece stays. A mark that follows a dropped piece goes with it, and
  // a lone surrogate counts as a base.
  const Case cases[] = {
      {"accents", u"e" + rep(u"\u0301", 20) + u"x", u"e" + rep(u"\u0301", 16) + u"x"},
      {"family", family + u"a", u"👨" + rep(u"\u200D👨", 7) + u"\u200D" + u"a"},
      {"conjuncts", viramas, u"क" + rep(u"\u094Dक", 7) + u"\u094D"},
      {"leading jamo", rep(u"\u1100", 5), rep(u"\u1100", 3)},
      {"syllables", u"가각", u"가각"},
      {"marks after a dropped piece", family + u"\u0301b", u"👨" + rep(u"\u200D👨", 7) + u"\u200D" + u"b"},
      {"lone surrogate", u"a\xD800" + rep(u"\u0301", 17), u"a\xD800" + rep(u"\u0301", 16)},
  };
  for (const Case& c : cases) EXPECT_EQ(MicronText::bound(c.in), c.out) << c.what;

  const std::u16string ascii(5000, u'a');
  std::u16string same = ascii;
  // Taken before the move: 5000 units are too long for a string's inline buffer, so a move hands
  // over this same heap block while a copy would change the address.
  const char16_t* sameData = same.data();
  const std::u16string kept = MicronText::bound(std::move(same));
  EXPECT_EQ(kept.data(), sameData) << "nothing dropped: the text itself comes back";
  EXPECT_EQ(kept, ascii);
}

TEST(MicronText, KindsAreBuiltOncePerPageAcrossThreads) {
  // Many threads asking for the same fresh pages at once get the same answers.
  std::vector<std::thread> threads;
  // Each thread writes its own element and the joins come before the reads, so no lock is needed.
  // No expected answer is -1.
  std::vector<int> got(8, -1);
  // The shift binds tighter than the bar, so the second kind sits four bits above the first.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] { got[static_cast<std::size_t>(t)] = MicronText::kind(0x1F600) | MicronText::kind(0x0301) << 4; });
  for (auto& th : threads) th.join();
  for (int g : got) EXPECT_EQ(g, MicronText::pictographic | MicronText::attaches << 4);
  EXPECT_EQ(MicronText::kind(U'a'), 0);
  EXPECT_EQ(MicronText::kind(0x200D), MicronText::attaches);
  EXPECT_EQ(MicronText::kind(0x1F3FB), MicronText::attaches);
  EXPECT_EQ(MicronText::kind(0x2764), MicronText::pictographic);
  EXPECT_EQ(MicronText::kind(0x10FFFF), 0);
}

TEST(MicronText, CellCounts) {
  // A variation selector can change the width: U+FE0F widens ☺ from 1 to 2 and U+FE0E narrows ⌚
  // from 2 to 1, but 日 stays at 2.
  const std::pair<std::u16string, int> cases[] = {
      {u"", 0}, {u"abc", 3}, {u"日本", 4}, {u"👍", 2}, {u"👍🏽", 2}, {u"👨\u200D👩\u200D👧", 2},
      {u"☺", 1}, {u"☺\uFE0F", 2}, {u"⌚", 2}, {u"⌚\uFE0E", 1}, {u"日\uFE0E", 2}, {u"1\uFE0F\u20E3", 2},
      {u"e\u0301", 1}, {u"\t", 1}, {u"\u0915\u093F", 2}, {u"\xDC00", 1}, {u"ｱ\uFF9E", 2},
  };
  for (const auto& [text, cells] : cases) EXPECT_EQ(micronCells(text), cells) << micronUtf8(text);
}

TEST(MicronText, LongRunsGetBreaks) {
  EXPECT_FALSE(MicronText::longRunIn(std::u16string(1024, u'a')));
  EXPECT_TRUE(MicronText::longRunIn(std::u16string(1025, u'a')));
  std::u16string split(1000, u'a');
  split += u' ';
  split.append(1000, u'a');
  EXPECT_FALSE(MicronText::longRunIn(split));
  EXPECT_EQ(micronBreakable(split), split);
  EXPECT_FALSE(MicronText::longRunIn(rep(u"日", 3000)));

  const std::u16string broken = micronBreakable(std::u16string(1025, u'a'));
  // A break goes before each index that is a multiple of 8, from 8 to 1024: 1024 / 8 = 128 breaks.
  ASSERT_EQ(broken.size(), 1025u + 128u);
  std::u16string expected;
  for (int k = 0; k < 1025; ++k) {
    if (k > 0 && k % 8 == 0) expected += u'\u200B';
    expected += u'a';
  }
  EXPECT_EQ(broken, expected);

  // Breaks fall between clusters, never inside one.
  const std::u16string marked = micronBreakable(rep(u"e\u0301", 1100));
  for (std::size_t i = 0; i + 1 < marked.size(); ++i) {
    if (marked[i + 1] == u'\u200B') {
      EXPECT_EQ(marked[i], u'\u0301') << i;
    }
  }

  // In UTF-8 a break takes three bytes, and the indexes 8 to 1992 make 249 of them.
  EXPECT_EQ(micronBreakable(std::string(2000, 'x')).size(), 2000u + 249u * 3u);
}

TEST(MicronText, Utf8Edges) {
  // The four-byte sequence becomes a surrogate pair, and the stray last byte becomes one U+FFFD.
  EXPECT_EQ(micronUtf16("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), u"aé😀\uFFFD");
  EXPECT_EQ(micronUtf8(u"a\xD800z\xDC00"), "a\uFFFDz\uFFFD");
  EXPECT_EQ(micronUtf16("abcdef", 3), u"abc");
}

} // namespace
} // namespace quarn::test
