// Typed and followed NomadNet addresses: what parses, to which node and
// path, and what is refused before it could reach the back end.
#include <gtest/gtest.h>

#include "lib/pages/logic/nomad_address.hpp"

namespace quarn::test {
namespace {

// The first half is in lower case and the second in upper case, so the cases below pass only if
// parse folds the hash to kLower.
const std::string kMixedCaseHash = "0123456789abcdef0123456789ABCDEF";
const std::string kLower = "0123456789abcdef0123456789abcdef";
// This is no 32-digit hash, yet the cases expect it back unchanged: the current node goes in front
// of the path as given, without a hash check or lower-casing.
const std::string kCurrent = "Current-Node";

TEST(NomadAddress, ParsesToNodeAndPath) {
  struct Case {
    std::string text;
    std::optional<std::string> current;
    // Empty means that parse must refuse the text.
    std::optional<std::string> result; // text() of the address
  };
  // The two hash cases near the middle miss the length by one, at 31 and 33 digits. Among the
  // control characters, C2 85 and C2 9F are U+0085 and U+009F and are refused, while C2 A0,
  // U+00A0, is accepted. Literals such as "\x7F" "b.mu" are split because a hex escape would
  // otherwise swallow the b. The lone FF byte is not valid UTF-8 and comes back as U+FFFD, written
  // EF BF BD.
  const Case cases[] = {
      {kMixedCaseHash + ":/page/index.mu", std::nullopt, kLower + ":/page/index.mu"},
      {kMixedCaseHash + "/page/index.mu", std::nullopt, kLower + ":/page/index.mu"},
      {kMixedCaseHash, std::nullopt, kLower + ":/page/index.mu"},
      {"  " + kMixedCaseHash + ":  ", std::nullopt, kLower + ":/page/index.mu"},
      {":/page/about.mu", kCurrent, kCurrent + ":/page/about.mu"},
      {"/page/about.mu", kCurrent, kCurrent + ":/page/about.mu"},
      {"/page/about.mu", std::nullopt, std::nullopt},
      {":", kCurrent, kCurrent + ":/page/index.mu"},
      {"", kCurrent, std::nullopt},
      {"   ", kCurrent, std::nullopt},
      {kMixedCaseHash.substr(1), std::nullopt, std::nullopt},
      {kMixedCaseHash + "a", std::nullopt, std::nullopt},
      {"/pages/x.mu", kCurrent, std::nullopt},
      {"/PAGE/x.mu", kCurrent, std::nullopt},
      {"page/x.mu", kCurrent, std::nullopt},
      {"/page/a\tb.mu", kCurrent, std::nullopt},
      {"/page/a\nb.mu", kCurrent, std::nullopt},
      {"/page/a\x7F" "b.mu", kCurrent, std::nullopt},
      {"/page/a\xC2\x85" "b.mu", kCurrent, std::nullopt},
      {"/page/a\xC2\x9F" "b.mu", kCurrent, std::nullopt},
      {"/page/a\xC2\xA0" "b.mu", kCurrent, kCurrent + ":/page/a\xC2\xA0" "b.mu"},
      {"/page/../x.mu", kCurrent, std::nullopt},
      {"/page/./x.mu", kCurrent, std::nullopt},
      {"/page/x/..", kCurrent, std::nullopt},
      {"/file/a\\b", kCurrent, std::nullopt},
      {"/page/a..b.mu", kCurrent, kCurrent + ":/page/a..b.mu"},
      {"/page/", kCurrent, kCurrent + ":/page/"},
      {"/media/song.ogg", kCurrent, kCurrent + ":/media/song.ogg"},
      {"/page/caf\xC3\xA9.mu", kCurrent, kCurrent + ":/page/caf\xC3\xA9.mu"},
      {"/page/\xFF.mu", kCurrent, kCurrent + ":/page/\xEF\xBF\xBD.mu"},
      {kMixedCaseHash + "::/page/x.mu", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = NomadAddress::parse(c.text, c.current);
    // ASSERT ends the test at the first mismatch, which also keeps the dereference of c.result
    // below from reaching an empty value.
    ASSERT_EQ(a.has_value(), c.result.has_value());
    if (a) {
      EXPECT_EQ(a->text(), *c.result);
    }
  }
}

TEST(NomadAddress, LengthIsMeasuredAfterTrimming) {
  // "/page/" has 6 characters, so the path is exactly 2,100 long. The six spaces around it in the
  // next line must not count, and one more letter, 2,101, is refused.
  const std::string path = "/page/" + std::string(2100 - 6, 'a');
  EXPECT_TRUE(NomadAddress::parse("   " + path + "   ", kCurrent));
  EXPECT_FALSE(NomadAddress::parse(path + "a", kCurrent));
  // Counted in UTF-16 units: 2,094 "é" are 2,094 units, within the limit.
  std::string accents = "/page/";
  // Each "é" takes two bytes, so the text has 6 + 4,188 = 4,194 bytes but only 2,100 units; a
  // limit on bytes would refuse it.
  for (int i = 0; i < 2094; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(NomadAddress::parse(accents, kCurrent));
}

TEST(NomadAddress, FilesAreDownloads) {
  EXPECT_TRUE(NomadAddress::parse("/file/x.zip", kCurrent)->isFile());
  EXPECT_TRUE(NomadAddress::parse("/media/song.ogg", kCurrent)->isFile());
  // A bare hash stands for /page/index.mu, which is a page.
  EXPECT_FALSE(NomadAddress::parse(kMixedCaseHash, std::nullopt)->isFile());
  // The constructor takes its parts as they are: "n" would not pass as a hash in parse.
  const NomadAddress built("n", "/file/x");
  EXPECT_EQ(built.text(), "n:/file/x");
  EXPECT_TRUE(built.isFile());
}

} // namespace
} // namespace quarn::test
