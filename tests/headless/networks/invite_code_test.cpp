// Invitation codes as chats mangle them, the strict base64 under them, and
// invitation file names.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"

namespace quarn {
namespace {

const std::string kInviteBytes = R"({"network_id":"ab12","name":"Ops Team","secret":"x"})";
// The 52 bytes make 17 groups of three and one byte over, so this text has 72 characters and ends
// in "==". The three constants are initialized in the order they stand here, and each one needs
// the one before it.
const std::string kB64 = base64Encode(kInviteBytes);
const std::string kCode = "quarn-invite:" + kB64;

// Removes the whole fill, however long. For kB64 that leaves 70 characters, two short of a full
// group.
std::string stripFill(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// A JSON-object-shaped byte string of exactly n bytes.
std::string objectOf(std::size_t n) { return "{" + std::string(n - 2, 'a') + "}"; }

TEST(Base64, EncodesAndDecodesStrictly) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("{}"), "e30=");
  EXPECT_EQ(base64Encode("f"), "Zg==");
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // Lengths 0 to 39 cover each remainder modulo three, and so no fill, one "=" and two. From the
  // fifth byte on (4 * 37 + 11 = 159) there are also values above 127, which would show up a
  // mistake with signed chars.
  for (int n = 0; n < 40; ++n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += char(i * 37 + 11);
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
  }
  struct Case {
    const char* text;
    // Passed as the second argument of base64Decode; true also accepts text whose fill is missing
    // altogether.
    bool fill;
    std::optional<std::string> out;
  };
  // Even with the flag, fill is either complete or absent: "Zg=" lacks one of its two "=" and is
  // refused. "Zm9vY" leaves a single character over, which is six bits and too few for a byte.
  const Case cases[] = {
      {"e30=", false, "{}"},     {"e30", false, std::nullopt}, {"e30", true, "{}"},  {"Zg", true, "f"},
      {"e3=0", true, std::nullopt}, {"e30==", true, std::nullopt}, {"Z===", true, std::nullopt},
      {"Zg=", true, std::nullopt},  {"Zm9vY", true, std::nullopt}, {"Zm9v YmFy", false, std::nullopt},
      {"Zm9v\nYmFy", false, std::nullopt}, {"Zm9-YmFy", false, std::nullopt}, {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Decode(c.text, c.fill), c.out);
  }
}

TEST(InvitationCode, EncodesTheBytesBehindThePrefix) {
  EXPECT_EQ(encodeInvitationCode("{}"), "quarn-invite:e30=");
  EXPECT_EQ(decodeInvitationCode("quarn-invite:e30="), "{}");
  EXPECT_EQ(decodeInvitationCode(encodeInvitationCode(kInviteBytes)), kInviteBytes);
}

TEST(InvitationCode, ToleratesWhatChatsDoAndRefusesWhatIsNotACode) {
  // Despite the names these are three pieces, of 20, 30 and 22 characters. The second break falls
  // inside a group of four, so the pieces must be joined before they are decoded.
  const std::string half1 = kB64.substr(0, 20), half2 = kB64.substr(20, 30), half3 = kB64.substr(50);
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> out;
  };
  // In "fill removed" the 70 characters and the six of "cheers" add up to 76, a whole number of
  // groups. Joining across the space would give well-formed base64 with wrong bytes at the end, so
  // the expected result has to come from the shorter run.
  const Case cases[] = {
      {"alone", kCode, kInviteBytes},
      {"inside a sentence with a full stop", "Join us: " + kCode + ". See you!", kInviteBytes},
      {"broken over lines", "quarn-invite:" + half1 + "\n" + half2 + "\r\n" + half3, kInviteBytes},
      {"tabs and spaces inside", "quarn-invite:  " + half1 + "\t" + half2 + " " + half3 + "  ", kInviteBytes},
      {"unicode spaces inside", "quarn-invite:" + half1 + "\u00a0" + half2 + "\u2003" + half3, kInviteBytes},
      {"words after it", kCode + " thanks see you there", kInviteBytes},
      {"fill removed", "quarn-invite:" + stripFill(kB64) + " cheers", kInviteBytes},
      {"non-ASCII ends the run", kCode + "\u00e9t\u00e9", kInviteBytes},
      {"two bytes", "quarn-invite:e30", "{}"},
      {"upper-case prefix", "QUARN-INVITE:" + kB64, std::nullopt},
      {"no prefix", kB64, std::nullopt},
      {"empty text", "", std::nullopt},
      {"prefix only", "quarn-invite:", std::nullopt},
      {"prefix then punctuation", "quarn-invite: (see attachment) " + kCode, std::nullopt},
      {"first prefix wins even when broken", "quarn-invite:zzzz and " + kCode, std::nullopt},
      {"misplaced fill", "quarn-invite:e3=0", std::nullopt},
      {"fill inside a join", "quarn-invite:e30= e30=", "{}"},
      {"length one mod four", "quarn-invite:" + stripFill(kB64) + "A", std::nullopt},
      {"one byte", "quarn-invite:" + base64Encode("{"), std::nullopt},
      {"not an object", "quarn-invite:" + base64Encode("[1,2]"), std::nullopt},
      {"no closing brace", "quarn-invite:" + base64Encode("{\"a\":1"), std::nullopt},
      {"a web link", "quarn-invite:https://example.org/join", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeInvitationCode(c.text), c.out);
  }
}

TEST(InvitationCode, AcceptsEightKilobytesAndNotOneByteMore) {
  // objectOf needs a size of at least 2, since n - 2 is unsigned. Its result is not valid JSON,
  // just braces around filler, so decoding must not depend on parsing.
  const std::string most = objectOf(8192), over = objectOf(8193);
  EXPECT_EQ(decodeInvitationCode(encodeInvitationCode(most)), most);
  EXPECT_EQ(decodeInvitationCode(encodeInvitationCode(most) + " hello"), most);
  EXPECT_EQ(decodeInvitationCode("quarn-invite:" + stripFill(base64Encode(most))), most);
  // Both sizes encode to 10924 characters: 8192 bytes need one "=", 8193 divide evenly by three.
  // The length of the text cannot tell them apart, so the limit has to hold for the decoded bytes.
  EXPECT_EQ(decodeInvitationCode(encodeInvitationCode(over)), std::nullopt);
  // A short code followed by a long run of junk still decodes.
  std::string junk;
  for (int i = 0; i < 20'000; ++i) junk += " a";
  EXPECT_EQ(decodeInvitationCode("quarn-invite:e30=" + junk), "{}");
}

TEST(InvitationCode, RandomPastesNeverCrashAndStayBounded) {
  // A fixed seed and plain remainders give the same pastes on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(12345);
  // The last two bytes form one UTF-8 letter but are drawn singly, so broken sequences turn up as
  // well.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \n\t{}.\xc3\xa9";
  const std::string seeds[] = {"quarn-invite:", "quarn-invite:e30", "quarn-invite:" + kB64};
  for (int round = 0; round < 2000; ++round) {
    std::string text = seeds[rng() % 3];
    const int extra = int(rng() % 200);
    for (int i = 0; i < extra; ++i) text += alphabet[rng() % alphabet.size()];
    if (rng() % 2) text = text.substr(0, rng() % (text.size() + 1));
    auto out = decodeInvitationCode(text);
    if (out) {
      ASSERT_GE(out->size(), 2u);
      ASSERT_LE(out->size(), 8192u);
      ASSERT_EQ(out->front(), '{');
      ASSERT_EQ(out->back(), '}');
    }
  }
}

TEST(InvitationFileName, KeepsAShortSafeBaseName) {
  struct Case {
    const char* name;
    const char* file;
  };
  // A run of characters that are not kept becomes one space, and spaces at the ends go. The long
  // name is cut at 40 characters, just after "Harbor ", and losing that last space leaves 39.
  const Case cases[] = {
      {"Ops Team!", "Ops Team.quarnnet"},
      {"Field Unit #4 / North", "Field Unit 4 North.quarnnet"},
      {"  Ridge   Watch  ", "Ridge Watch.quarnnet"},
      {"!!! ???", "network.quarnnet"},
      {"", "network.quarnnet"},
      {"Town Watch Volunteers of the Old Harbor Area", "Town Watch Volunteers of the Old Harbor.quarnnet"},
      {"\u00dcn\u00efcode", "n code.quarnnet"},
      {"tab\there_and-dash", "tab here_and-dash.quarnnet"},
      {"../../etc/passwd", "etc passwd.quarnnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invitationFileName(c.name), c.file);
  }
  std::string cut(40, 'x');
  cut += ".quarnnet";
  EXPECT_EQ(invitationFileName(std::string(60, 'x')), cut);
}

} // namespace
} // namespace quarn
