// Random and mutated pages, weighted to the page syntax and to the Unicode
// that stresses clusters (marks, joiners, viramas, jamo, surrogate pairs and
// broken bytes), must keep every promise of the parser. The seed is fixed
// and logged so a failure can be replayed.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/micron_harness.hpp"

namespace quarn::test {
namespace {

constexpr std::uint32_t kSeed = 0x5EED28u;

// Whole codes stand beside their separate halves, so random picks build complete, nested and
// unclosed forms. Among the broken bytes, "\xF0\x9F" is a four-byte character cut short, and
// "\xED\xA0\x80" encodes a lone surrogate, which UTF-8 forbids.
const char* const kTokens[] = {
    "`", "`!", "`*", "`_", "``", "`c", "`r", "`a", "`f", "`b", "`F", "`Ff00", "`FT00ff00", "`B", "`B#123456", "`[",
    "]", "`[L`/page/x.mu`a|*|k=v]", "`<", ">", "`<?|c|v|*`>", "`<^|r|1`>", "`<!8x3|pw`>", "|", "`{", "}", "`{/p`12`a}",
    "`t\n", "`=\n", "#!fg=", "#!bg=abc\n", "\n", "\r\n", "\r", ">", ">>>", "`+>", "`->", "<\n", "-", "`:", "`:a-1",
    "`(", ")", "\\", "a", "Z", "_", " ", "   ", "\t", "\u0301", "\u200D", "\U0001F468", "\u094D", "\u0915", "\u1100",
    "\u1161", "\U0001F600", "\U0001F3FD", "\uFE0F", "\u2500", "\u2588", "=", "*", "?", "^", "!", "x", "3", "0",
    "\xF0\x9F", "\xFF", "\xED\xA0\x80", "\u200B", "\u00E9", "|:-:|--:|\n",
};

const char* const kSeeds[] = {
    ">Intro`:top\n`c`!Hello`!\n-\n`t\n| a | b |\n|:--|--:|\n| c | d |\n`t\n`[Home`:/page/index.mu]\n",
    "`<name`Ann>`<?|agree|yes|*`>I agree\n`[Send`/page/x.mu`name|agree|k=v]\n`{/page/part.mu`30`user|*}\n",
    "#!bg=004\n#!fg=ff0\n`->Section\ntext\n>>Sub\n`=\nliteral `! text\n`=\n│ menu │\n",
};

// Tokens are added whole, so the page may run past targetBytes by part of the last one; a target
// of 0 gives an empty page.
std::string randomPage(std::mt19937& rng, std::size_t targetBytes) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kTokens) - 1);
  std::string page;
  while (page.size() < targetBytes) page += kTokens[pick(rng)];
  return page;
}

std::string mutate(std::mt19937& rng, std::string page) {
  std::uniform_int_distribution<int> ops(1, 12);
  const int n = ops(rng);
  for (int k = 0; k < n; ++k) {
    // Rebuilt each round because the page changes size. Positions count bytes, so an edit can
    // split a character, and p may equal the size, which insert, erase and substr all accept.
    // Lengths that reach past the end are clamped.
    std::uniform_int_distribution<std::size_t> at(0, page.size());
    const std::size_t p = at(rng);
    switch (rng() % 3) {
    case 0: page.insert(p, kTokens[rng() % std::size(kTokens)]); break;
    case 1: page.erase(p, rng() % 8); break;
    default: page.insert(p, page.substr(p, rng() % 64)); break;
    }
  }
  return page;
}

TEST(MicronRobustness, RandomAndMutatedPagesKeepEveryPromise) {
  std::cout << "Micron robustness seed " << std::hex << kSeed << std::dec << "\n";
  std::mt19937 rng(kSeed);
  std::uniform_int_distribution<std::size_t> small(0, 4096);
  std::uniform_int_distribution<std::size_t> large(50000, 300000);
  for (int i = 0; i < 2000; ++i) {
    std::string page;
    // Tested first, so page 99 is large although it also divides by 3. That makes 20 large pages
    // in 2000, with the others split between mutated seeds and small random pages.
    if (i % 100 == 99) {
      page = randomPage(rng, large(rng));
    } else if (i % 3 == 0) {
      page = mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    } else {
      page = randomPage(rng, small(rng));
    }
    const std::string broken = micronBrokenPromise(page);
    // All pages draw from one generator, so replaying page i means running the loop from the start
    // with the same seed.
    ASSERT_EQ(broken, "") << "page " << i << " of seed " << std::hex << kSeed;
  }
}

TEST(MicronRobustness, AdversarialLinesStayWithinLimits) {
  // Each page repeats one costly shape: unclosed links, style resets, marks on one letter, 3600
  // fields in a table, a single row of open links, and thousands of short tables.
  const std::string cases[] = {
      [] { std::string s; for (int i = 0; i < 131072; ++i) s += "`["; return s; }(),
      [] { std::string s; for (int i = 0; i < 131072; ++i) s += "``"; return s; }(),
      "a" + [] { std::string s; for (int i = 0; i < 131000; ++i) s += "\u0301"; return s; }(),
      [] { std::string s = "`t\n"; for (int i = 0; i < 300; ++i) { s += "|"; for (int k = 0; k < 12; ++k) s += "`<n" + std::to_string(k) + "`v>|"; s += "\n"; } return s; }(),
      [] { std::string s = "`t\n"; for (int i = 0; i < 20000; ++i) s += "|`[a|"; return s; }(),
      [] { std::string s; for (int i = 0; i < 9000; ++i) s += "`t\n|x|\n"; return s; }(),
  };
  for (const std::string& page : cases) EXPECT_EQ(micronBrokenPromise(page), "") << page.substr(0, 40);
  // The combining marks were capped before the page was read.
  const auto marks = MicronParser().parse(cases[2]);
  // One byte for "a" and 16 marks of two bytes each in UTF-8 make 33, out of the 131,000 marks
  // given.
  EXPECT_EQ(marks->blocks.at(0).inlines.at(0).text.size(), 1u + 16u * 2u);
}

} // namespace
} // namespace quarn::test
