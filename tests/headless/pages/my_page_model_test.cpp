// The own-page model: Micron generation (escaping, line placement, colours,
// links and the contact line), the block JSON form, page names, link
// addresses, error sentences and row dates; and a property check that
// whatever is typed comes back out of the page parser as the same text,
// never as markup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/my_page_model.hpp"
#include "lib/utils/unicode_text.hpp"

namespace quarn::test {
namespace {

// Exactly 32 lower-case hex digits. Cases below drop or add one digit to get a wrong length.
const std::string kHash = "0123456789abcdef0123456789abcdef";

// The values are passed by position in the order of the block's fields, so a change to that order
// has to be followed here. A kind alone makes a block with no text in the default colour.
MyPageBlock blk(std::string t, std::string text = {}, std::string c = "Default", std::string label = {},
                std::string target = {}) {
  return MyPageBlock{std::move(t), std::move(text), std::move(c), std::move(label), std::move(target)};
}

// The whole string is compared, so blank lines and final newlines count as part of the result.
TEST(MyPageMicron, GeneratesEscapedLines) {
  struct Case {
    std::string title;
    std::vector<MyPageBlock> blocks;
    std::string micron;
  };
  // A backtick or backslash is escaped anywhere, but #, <, > and - only at the start of a typed
  // line, so "  >q" stays as it is. Titles and headings are trimmed and put on one line, while
  // text loses just its trailing space. An unknown colour gives plain text. In a link label the
  // characters that would end it are swapped, "]" for ")" and a backtick for an apostrophe; a
  // blank label shows the address. A target with a space, backtick or bracket inside drops the
  // whole link.
  const std::vector<Case> cases = {
      {"  Hello  ", {}, ">Hello\n"},
      {"", {}, ">\n"},
      {"a\n-b", {}, ">a \\-b\n"},
      {"a`b\\c", {}, ">a\\`b\\\\c\n"},
      {"T", {blk("heading", "   "), blk("text", "  \n ")}, ">T\n"},
      {"T", {blk("heading", "#tag")}, ">T\n\n>>\\#tag\n"},
      {"T", {blk("heading", " two\nlines ")}, ">T\n\n>>two lines\n"},
      {"T", {blk("text", "  one\n#two\n\n")}, ">T\n\n  one\n\\#two\n"},
      {"T", {blk("text", "  one\n#two\n\n", "Red")}, ">T\n\n`Ff55  one\n\\#two`f\n"},
      {"T", {blk("text", "x", "Purple")}, ">T\n\nx\n"},
      {"T", {blk("text", "  >q")}, ">T\n\n  >q\n"},
      {"T", {blk("text", "a\\b`c")}, ">T\n\na\\\\b\\`c\n"},
      {"T", {blk("text", "cr\r\nend")}, ">T\n\ncr\r\nend\n"},
      {"T", {blk("text", "<x\n>y\n-z")}, ">T\n\n\\<x\n\\>y\n\\-z\n"},
      // Links and dividers sit on the very next line.
      {"T",
       {blk("text", "a"), blk("link", {}, "Default", "Go", " https://x "), blk("text", "b"), blk("divider")},
       ">T\n\na\n`F79d`_`[Go`https://x]`_`f\n\nb\n-\n"},
      {"T", {blk("link", {}, "Default", "  ", ":/page/a.mu")}, ">T\n`F79d`_`[:/page/a.mu`:/page/a.mu]`_`f\n"},
      {"T", {blk("link", {}, "Default", "a]b`c\nd", "https://x")}, ">T\n`F79d`_`[a)b'c d`https://x]`_`f\n"},
      {"T",
       {blk("link", {}, "Default", "x", "https://a b"), blk("link", {}, "Default", "x", "a`b"),
        blk("link", {}, "Default", "x", "a]b"), blk("link", {}, "Default", "x", "  ")},
       ">T\n"},
      {"T", {blk("contact", {}, "Default", {}, kHash)}, ">T\n\n`F79d`_`[Message me`lxmf@" + kHash + "]`_`f\n"},
      {"T",
       {blk("contact", {}, "Default", {}, "0123456789ABCDEF0123456789abcdef"),
        blk("contact", {}, "Default", {}, kHash.substr(1)), blk("contact", {}, "Default", {}, kHash + "0"),
        blk("other", "x")},
       ">T\n"},
  };
  for (const Case& c : cases) {
    // The first block is read only when there is one, as some cases have a title alone.
    SCOPED_TRACE(c.title + " / " + (c.blocks.empty() ? "" : c.blocks[0].t + ":" + c.blocks[0].text));
    EXPECT_EQ(myPageMicron(c.title, c.blocks), c.micron);
  }
}

TEST(MyPageBlockJson, KeysInOrderAndLenientReading) {
  // The dumped text is compared as it stands, so the order of keys matters. Each kind writes its
  // own keys: a heading drops its colour, a divider drops its text, and a text block writes a
  // colour only when it is not Default. A contact writes its label even when empty.
  EXPECT_EQ(blk("text", " x ").toJson().dump(), R"({"t":"text","text":" x "})");
  EXPECT_EQ(blk("text", "x", "Red").toJson().dump(), R"({"t":"text","text":"x","c":"Red"})");
  EXPECT_EQ(blk("heading", "h", "Red").toJson().dump(), R"({"t":"heading","text":"h"})");
  EXPECT_EQ(blk("link", "", "Default", "L", "T").toJson().dump(), R"({"t":"link","label":"L","target":"T"})");
  EXPECT_EQ(blk("contact", "", "Default", "", kHash).toJson().dump(),
            R"({"t":"contact","label":"","target":")" + kHash + "\"}");
  EXPECT_EQ(blk("divider", "ignored").toJson().dump(), R"({"t":"divider"})");

  // Without a known kind there is no block at all.
  for (const Json& bad : {Json::parse(R"({"t":"table"})"), Json::parse("[1]"), Json("text"), Json::parse("{}")}) {
    EXPECT_FALSE(MyPageBlock::fromJson(bad)) << bad.dump();
  }
  // With a known kind, a bad value costs only that value: a number for the text reads as empty and
  // an unknown colour as Default.
  auto b = MyPageBlock::fromJson(Json::parse(R"({"t":"text","text":5,"c":"Purple","label":"L"})"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->t, "text");
  EXPECT_EQ(b->text, "");
  EXPECT_EQ(b->c, "Default");
  EXPECT_EQ(b->label, "L");
  auto g = MyPageBlock::fromJson(Json::parse(R"({"t":"text","text":"x","c":"Green"})"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->c, "Green");
  // Spaces round a label or target survive storage. They are trimmed when Micron is generated, not
  // here.
  auto roundTrip = MyPageBlock::fromJson(blk("link", "", "Default", " L ", " T ").toJson());
  ASSERT_TRUE(roundTrip);
  EXPECT_EQ(roundTrip->label, " L ");
  EXPECT_EQ(roundTrip->target, " T ");
}

TEST(MyPageNames, ProblemsAndNamesFromTitles) {
  const std::string a48(48, 'a');
  // The character rule is checked first, so the hex name with one capital F gets that sentence and
  // not the one about page ids. A lower-case hash passes it, being 32 characters long, and needs
  // the rule of its own. The length limit includes 48.
  const std::vector<std::pair<std::string, std::optional<std::string>>> problems = {
      {"notes", std::nullopt},
      {"a-b_c9", std::nullopt},
      {a48, std::nullopt},
      {"Index", "Use lowercase letters, numbers, _ and -, up to 48."},
      {"-a", "Use lowercase letters, numbers, _ and -, up to 48."},
      {a48 + "a", "Use lowercase letters, numbers, _ and -, up to 48."},
      {"", "Use lowercase letters, numbers, _ and -, up to 48."},
      {"index", "\"index\" is your node's page list."},
      {kHash, "That looks like a page id. Pick a word."},
      {"0123456789abcdeF0123456789abcdef", "Use lowercase letters, numbers, _ and -, up to 48."},
  };
  for (const auto& [name, problem] : problems) EXPECT_EQ(myPageNameProblem(name), problem) << name;

  // Letters are lowered, a run of other characters becomes one underscore, and the ends are
  // trimmed. Trimming also follows the cut at 48: 47 letters and " bcd" would end in an underscore
  // there, so 47 remain. "INDEX" would give the reserved name and falls back to "page", as does a
  // title with nothing usable. Accented letters are not turned into plain ones: "ÀB" gives "b".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Hello, World!", "hello_world"},
      {"INDEX", "page"},
      {"!!!", "page"},
      {"", "page"},
      {std::string(60, 'a'), a48},
      {std::string(47, 'a') + " bcd", std::string(47, 'a')},
      {"Über 2", "ber_2"},
      {"  --My Page--  ", "my_page"},
      {"ÀB", "b"},
  };
  for (const auto& [title, name] : names) {
    EXPECT_EQ(myPageNameFromTitle(title), name) << title;
    // Whatever the title, the name made from it has to pass the check for page names.
    EXPECT_TRUE(matchesMyPageName(myPageNameFromTitle(title))) << title;
  }
}

TEST(MyPageLinks, AddressForms) {
  // Hex digits may be in either case here, also after lxmf@, whereas a contact block's address
  // with capitals is left out of the Micron. A scheme has to be lower case. Outer spaces are
  // ignored, but a space, backtick or bracket inside is refused, and a page path needs something
  // after "/page/".
  const std::vector<std::pair<std::string, bool>> cases = {
      {":/page/a.mu", true},
      {kHash + ":/page/index.mu", true},
      {"0123456789ABCDEF0123456789abcdef:/file/x.bin", true},
      {kHash, true},
      {"https://example.org/a?b", true},
      {"http://x", true},
      {"lxmf@0123456789ABCDEF0123456789ABCDEF", true},
      {"  :/page/a.mu  ", true},
      {":/page/", false},
      {":/media/a", false},
      {kHash + "/page/x", false},
      {kHash + "0:/page/x", false},
      {"HTTPS://x", false},
      {"ftp://x", false},
      {"https://a b", false},
      {"https://a`b", false},
      {"https://a]b", false},
      {"lxmf@" + kHash.substr(1), false},
      {"", false},
  };
  for (const auto& [target, valid] : cases) EXPECT_EQ(myPageLinkValid(target), valid) << target;
}

TEST(MyPageSentences, ErrorsAndDates) {
  EXPECT_EQ(myPagesError(Json("page_name_taken")), "Another of your pages already has that name.");
  EXPECT_EQ(myPagesError(Json("too_many_pages")),
            "This computer serves at most 50 pages. Delete one to write another.");
  EXPECT_EQ(myPagesError(Json("not_found")), "This page was deleted.");
  // The reply's error may be any JSON value. Anything but a known string gives the general
  // sentence, even an array that holds a known code.
  for (const Json& other : {Json(), Json(7), Json("weird"), Json::array({"not_found"})}) {
    EXPECT_EQ(myPagesError(other), "Couldn't save. Try again.") << other.dump();
  }

  const char* before = std::getenv("TZ");
  // Copied at once, because setenv may invalidate what getenv returned. Afterwards the old pointer
  // serves only to tell whether the variable was set.
  const std::string saved = before ? before : "";
  // The date is written in local time, so a fixed zone is needed for the expected strings to hold
  // on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(myPageDate(1'700'000'000), "2023-11-14 22:13");
  EXPECT_EQ(myPageDate(0.5), "1970-01-01 00:00");
  // This is 2 to the power 40, the last accepted second count, which falls after the year 10000,
  // so the first dash comes at index 5. One second more is an unknown date, and so are zero and
  // negative times, while 0.5 still counts as a date.
  const std::string far = myPageDate(1099511627776.0);
  EXPECT_EQ(far.find('-'), 5u) << far << ": a five-digit year";
  for (double unknown : {1099511627777.0, 0.0, -5.0}) EXPECT_EQ(myPageDate(unknown), "unknown date") << unknown;
  // The zone belongs to the whole process, so it is put back for the tests that follow, or removed
  // if it was not set before.
  if (before) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---------------------------------------------------------------- property

std::string randomText(std::mt19937& rng, bool multiline) {
  // Pieces that open tables, partials, links, colours and styles are mixed with plain text, so a
  // missed escape would change what the parser returns.
  static const std::vector<std::string> pieces = {"a", "b", "Z", " ", "  ", "`", "\\", "#", "<", ">", "-", "`=",
                                                  "`t", "`{x}", "|", "]", "[", "*", "`!", "`F00f", "é", "😀", "`["};
  std::uniform_int_distribution<std::size_t> count(0, 8), pick(0, pieces.size() - 1), nl(0, 5);
  std::string out;
  const std::size_t n = count(rng);
  for (std::size_t i = 0; i < n; ++i) {
    // About one piece in six gets a newline before it, in multi-line text only.
    if (multiline && nl(rng) == 0) out += '\n';
    out += pieces[pick(rng)];
  }
  return out;
}

std::string runsText(const MicronBlock& b) {
  // Styles are ignored and only the characters are joined, so markup that the parser consumed
  // shows up as missing text.
  std::string s;
  for (const auto& r : b.inlines) s += r.text;
  return s;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    std::string lineText = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty lines are left out because the comparison skips empty text blocks as well. A line of
    // spaces is kept: "a\n\n  " gives "a" and "  ".
    if (!lineText.empty()) out.push_back(std::move(lineText));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(MyPageMicron, TypedTextNeverBecomesMarkup) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(20261214);
  const std::vector<std::string> kinds = {"heading", "text", "link", "divider", "contact"};
  // Both ends are included, so a page has 0 to 7 blocks and the coin shows 0 one time in three.
  std::uniform_int_distribution<std::size_t> kindPick(0, kinds.size() - 1), blockCount(0, 7), coin(0, 2);
  const std::vector<std::string> targets = {":/page/a.mu", "https://x.org/p", "a b", "", "lxmf@" + kHash,
                                            "x`y", kHash};
  std::uniform_int_distribution<std::size_t> targetPick(0, targets.size() - 1);
  for (int round = 0; round < 400; ++round) {
    const std::string title = randomText(rng, true);
    std::vector<MyPageBlock> blocks;
    const std::size_t n = blockCount(rng);
    for (std::size_t i = 0; i < n; ++i) {
      MyPageBlock b = blk(kinds[kindPick(rng)]);
      // Only text blocks get newlines here; labels and the title get them too, and those must end
      // up on one line.
      b.text = randomText(rng, b.t == "text");
      b.c = coin(rng) == 0 ? "Blue" : "Default";
      b.label = randomText(rng, true);
      b.target = b.t == "contact" ? (coin(rng) ? kHash : "nope") : targets[targetPick(rng)];
      blocks.push_back(std::move(b));
    }
    const std::string micron = myPageMicron(title, blocks);
    SCOPED_TRACE(micron);
    auto doc = MicronParser().parse(micron);
    // A field here would mean that typed text had turned into an input.
    EXPECT_TRUE(doc->fields.empty());

    // What the page should read as, block by block.
    std::vector<std::pair<std::string, std::string>> expected; // kind, text (or link target)
    std::string headTitle = trimWhiteSpace(title);
    for (char& ch : headTitle) ch = ch == '\n' ? ' ' : ch;
    // A blank title still writes a lone ">" line, but no heading is expected from it.
    if (!trimWhiteSpace(headTitle).empty()) expected.push_back({"h1", headTitle});
    for (const auto& b : blocks) {
      if (b.t == "heading" && !trimWhiteSpace(b.text).empty()) {
        std::string h = trimWhiteSpace(b.text);
        for (char& ch : h) ch = ch == '\n' ? ' ' : ch;
        expected.push_back({"h2", h});
      } else if (b.t == "text" && !trimWhiteSpace(b.text).empty()) {
        // Text is trimmed at the end only, so leading spaces have to come back from the parser.
        for (auto& l : nonEmptyLines(rightTrimWhiteSpace(b.text))) expected.push_back({"text", l});
      } else if (b.t == "link") {
        const std::string t = trimWhiteSpace(b.target);
        // A link with an unusable target is expected to vanish without leaving its label behind as
        // text.
        if (!t.empty() && t.find_first_of("` ]") == std::string::npos) expected.push_back({"link", t});
      } else if (b.t == "divider") {
        expected.push_back({"divider", ""});
      } else if (b.t == "contact" && b.target == kHash) {
        // A contact is written as a link, so it is expected as one.
        expected.push_back({"link", "lxmf@" + kHash});
      }
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const MicronBlock& b : doc->blocks) {
      switch (b.kind) {
      case MicronBlockKind::heading:
        // A depth other than 1 or 2 is recorded under its own name, which makes the comparison
        // fail and show it.
        got.push_back({b.depth == 1 ? "h1" : b.depth == 2 ? "h2" : "h" + std::to_string(b.depth), runsText(b)});
        break;
      case MicronBlockKind::divider:
        got.push_back({"divider", ""});
        break;
      case MicronBlockKind::text: {
        std::vector<std::string> links;
        for (const auto& r : b.inlines) {
          if (r.link) links.emplace_back(r.link->target);
        }
        if (!links.empty()) {
          // Just the target is compared, since labels have characters swapped. Exactly one link
          // means the label neither broke the link nor opened a second.
          ASSERT_EQ(links.size(), 1u);
          got.push_back({"link", links[0]});
        } else if (!runsText(b).empty()) {
          got.push_back({"text", runsText(b)});
        }
        break;
      }
      default:
        // A table or a partial would land here: typed pieces such as "`t" must not produce one.
        ADD_FAILURE() << "unexpected block kind " << static_cast<int>(b.kind);
      }
    }
    EXPECT_EQ(got, expected);
  }
}

} // namespace
} // namespace quarn::test
