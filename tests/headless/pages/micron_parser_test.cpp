// Micron pages read into blocks, runs, fields, anchors, colours and the
// laid-out flag: source → expected document, line steps in their order,
// inline codes, links, fields, tables, anchors and every limit.
#include <gtest/gtest.h>

#include "lib/pages/logic/micron_parser.hpp"
#include "lib/pages/logic/micron_text.hpp"
#include "tests/headless/pages/micron_describe.hpp"

namespace quarn::test {
namespace {

// Each source gets a fresh parser. The returned pointer owns the document, so a test that keeps a
// reference into it must keep the pointer too.
std::shared_ptr<const MicronDocument> parse(const std::string& s) { return MicronParser().parse(s); }

struct Case {
  std::string source;
  std::string blocks;
};

// The trace names the source, since a mismatch alone shows just the two descriptions.
void expectBlocks(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("source: " + c.source);
    EXPECT_EQ(describe(*parse(c.source)), c.blocks);
  }
}

// Some cases pin what a line leaves behind rather than the block it makes: ">>" alone makes no
// block but sets depth 2 for the next line, "<" puts it back to 0, and bold carries over to the
// following line. A lone carriage return stays in the text; only "\n" or "\r\n" ends a line. A
// refresh number too large for an int reads as 0.
TEST(MicronParser, LineKinds) {
  expectBlocks({
      {"", "text@0"},
      {"a\r\nb\nc", "text@0 'a'\ntext@0 'b'\ntext@0 'c'"},
      {"a\rb", "text@0 'a\rb'"},
      {"a\r", "text@0 'a\r'"},
      {">>>>>>>> Deep", "heading@6 ' Deep'"},
      {">>\nx\n<\ny", "text@2 'x'\ntext@0 'y'"},
      {">   ", ""},
      {"`+>Menu", "heading@1+open 'Menu'"},
      {"`->Menu\nbody", "heading@1-closed 'Menu'\ntext@1 'body'"},
      {"-", "divider@0"},
      {"-=x", "divider@0 '='"},
      {"-😀", "divider@0 '😀'"},
      {"`Ff00\n-", "divider@0{fg=ff0000}"},
      {"`{/page/part.mu`30`user|*}", "partial@0 /page/part.mu 30 [user|*]"},
      {"`{/page/part.mu}", "partial@0 /page/part.mu 0 []"},
      {"  `{ /p.mu }  ", "partial@0 /p.mu 0 []"},
      {"`{/p`abc}", "partial@0 /p 0 [abc]"},
      {"`{/p`12`}", "partial@0 /p 12 []"},
      {"`{/p`123456789012345678901234567890}", "partial@0 /p 0 []"},
      {"`{/p}x", "text@0 '/p}x'"},
      {">`(a`b)", "text@1 'a'->b"},
      {"`(a`x`/p)", "text@0 'a'->/p"},
      {"`(a)", "text@0 'a)'"},
      {"`+>`(a`b)", "text@1 'a'->b"},
      {"`!`*", ""},
      {">`!", "heading@1"},
      {"`!x\ny", "text@0 'x'{b}\ntext@0 'y'{b}"},
      {"`=\n#!fg=fff\n`t\n> x\n`=\n>h", "literal@0 '#!fg=fff'\nliteral@0 '`t'\nliteral@0 '> x'\nheading@1 'h'"},
      {"#comment\n# more", ""},
  });
}

// A short colour takes three digits and doubles each one, so `Fabcdef gives aabbcc and leaves
// "def" as text. A colour that cannot be read loses its code but keeps its characters. Alignment
// lasts over line ends until `a or ``, and `` also clears bold and colour.
TEST(MicronParser, InlineCodes) {
  expectBlocks({
      {"a\\", "text@0 'a'"},
      {"\\`!x", "text@0 '`!x'"},
      {"ends`", "text@0 'ends`'"},
      {"`!b`!n", "text@0 'b'{b} 'n'"},
      {"`*i`_u", "text@0 'i'{i} 'u'{i,u}"},
      {"`Ff00red", "text@0 'red'{fg=ff0000}"},
      {"`FT00ff00green", "text@0 'green'{fg=00ff00}"},
      {"`F#00ff00g", "text@0 'g'{fg=00ff00}"},
      {"`Fabcdef", "text@0 'def'{fg=aabbcc}"},
      {"`Fzzzhi", "text@0 'zzzhi'"},
      {"`B123x`by`fz", "text@0 'x'{bg=112233} 'y' 'z'"},
      {"`!`Ff00a``b", "text@0 'a'{b,fg=ff0000} 'b'"},
      {"`cmid", "text@0:center 'mid'{c}"},
      {"`cx\ny\n`a\nz", "text@0:center 'x'{c}\ntext@0:center 'y'{c}\ntext@0 'z'"},
      {"`rx\n``y", "text@0:right 'x'{r}\ntext@0 'y'"},
      {"a`qb`😀c", "text@0 'abc'"},
  });
}

// Sizes are read apart and then clamped: 2x99 becomes width 4 and 8 lines, and a width that
// overflows falls back to 24 while its x2 still counts. A malformed link or field is not lost: its
// content stays as plain text without the opening code, and without the closing bracket if there
// was one.
TEST(MicronParser, LinksAndFields) {
  expectBlocks({
      {"`[Home`:/page/index.mu]", "text@0 'Home'->:/page/index.mu"},
      {"`[/page/a.mu]", "text@0 '/page/a.mu'->/page/a.mu"},
      {"`[`/page/a.mu]", "text@0 '/page/a.mu'->/page/a.mu"},
      {"`[a`b`c`d]", "text@0 'a`b`c`d'"},
      {"x`[]y", "text@0 'xy'"},
      {"`[unclosed`!", "text@0 'unclosed`!'"},
      {"`[S`/p`*]", "text@0 'S'->/p[*]"},
      {"`[G`/p`a|b=1]", "text@0 'G'->/p[a|b=1]"},
      {"`[G`/p`]", "text@0 'G'->/p[]"},
      {"`<name`Ann>", "text@0 <field0 text name=Ann w24 x1>"},
      {"`<name>", "text@0 'name'"},
      {"`<?|agree|yes|*`>I agree", "text@0 <field0 checkbox agree=yes w24 x1 *> 'I agree'"},
      {"`<^|colour|red`>", "text@0 <field0 radio colour=red w24 x1>"},
      {"`<?|c`>", "text@0 <field0 checkbox c= w24 x1>"},
      {"`<2x99|code`>", "text@0 <field0 text code= w4 x8>"},
      {"`<abcx|code`>", "text@0 <field0 text code= w24 x1>"},
      {"`<|n`>", "text@0 <field0 text n= w24 x1>"},
      {"`<!|pw`>", "text@0 <field0 masked pw= w24 x1>"},
      {"`<!16|a`>", "text@0 <field0 masked a= w16 x1>"},
      {"`<-5x3|n`>", "text@0 <field0 text n= w4 x3>"},
      {"`<40x3|note`hi>", "text@0 <field0 text note=hi w40 x3>"},
      {"`<99999999999999999999x2|n`>", "text@0 <field0 text n= w24 x2>"},
      {"`<a b`v>", "text@0 'a b`v'"},
      {"`<a`b`c>", "text@0 'a`b`c'"},
      {"`<unclosed", "text@0 'unclosed'"},
  });
}

// A bar inside a link or after a backslash does not split a cell. A comment line leaves the table
// open, while an ordinary line ends it and is read as text. The row of 13 cells is dropped whole,
// yet the row after it is kept.
TEST(MicronParser, Tables) {
  expectBlocks({
      {"`t\n| a | b |\n|:--|--:|\n| c | d |\n`t", "table@0 [left,right] | 'a' | 'b' | | 'c' | 'd' |"},
      {"`t\n|:-:|-:|---|\n|x|", "table@0 [center,right,left] | 'x' |"},
      {"`t\n|:-:|\n|\n|x|", "table@0 [] | 'x' |"},
      {"`t\n|`[a|b`x]|", "table@0 [] | 'a|b'->x |"},
      {"`t\n| a\\|b |", "table@0 [] | 'a|b' |"},
      // A cell after a wider character still gets its own text.
      {"`t\n| é | b |\n| c | d |", "table@0 [] | 'é' | 'b' | | 'c' | 'd' |"},
      {"`tc40\n|x|", "table@0 [] | 'x' |"},
      {"`t\n`t", ""},
      {"`t\n|a|\n# note\n|b|\nafter", "table@0 [] | 'a' | | 'b' |\ntext@0 'after'"},
      {"`t\n|a|b|c|d|e|f|g|h|i|j|k|l|m|\n|ok|", "table@0 [] | 'ok' |"},
      {"`tx\n|a|", "text@0 'x'\ntext@0 '|a|'"},
      {">>\n`t\n|a|", "table@2 [] | 'a' |"},
  });
}

TEST(MicronParser, PageColoursAndAnchors) {
  struct AnchorCase {
    std::string source;
    std::map<std::string, int> anchors;
  };
  // The number is the index of a block. An anchor on a line of its own after the last block points
  // back to that block, and on a page with no blocks it is dropped. The first of two equal names
  // wins. In a heading's name, letters turn lower case, a space becomes a hyphen and é is left
  // out, giving "caf-menu".
  const AnchorCase cases[] = {
      {"`:top\na\nb", {{"top", 0}}},
      {"a\nb`:mid\nc", {{"mid", 1}}},
      {"a\n`:end", {{"end", 0}}},
      {"`:lonely", {}},
      {">Intro\n>Intro\n>!!!", {{"intro", 0}}},
      {">Getting Started!", {{"getting-started", 0}}},
      {">Café Menu", {{"caf-menu", 0}}},
      {"x\n`t\n|`:cell a|\n`t", {{"cell", 1}}},
      {"`:-x_1 y", {{"-x_1", 0}}},
      {"`:", {}},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(parse(c.source)->anchors, c.anchors);
  }

  struct ColourCase {
    std::string source;
    std::optional<std::uint32_t> fg, bg;
    bool laidOut;
  };
  // Three digits are doubled, or T is followed by six; another count leaves the colour unset and
  // the page not laid out. When a colour is set twice the later line wins, so a3f then 004 gives
  // 0x000044.
  const ColourCase colours[] = {
      {"#!bg=222", std::nullopt, 0x222222, true},
      {"#!bg=22", std::nullopt, std::nullopt, false},
      {"#!fg=Tabcdef", 0xabcdef, std::nullopt, true},
      {"#!fg=a3f  \n#!fg=004", 0x000044, std::nullopt, true},
      {"#!fg=abcd", std::nullopt, std::nullopt, false},
      {"#!fg=Tabc", std::nullopt, std::nullopt, false},
  };
  for (const ColourCase& c : colours) {
    SCOPED_TRACE(c.source);
    const auto d = parse(c.source);
    EXPECT_EQ(d->fg, c.fg);
    EXPECT_EQ(d->bg, c.bg);
    EXPECT_EQ(d->laidOut, c.laidOut);
  }
}

TEST(MicronParser, LaidOutRule) {
  // The pairs sit on either side of each threshold: three spaces between words count and two do
  // not, six "=" count and five do not. A tab beside the spaces cancels them, and a background
  // code counts once text or a line end follows it.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"a   b", true},
      {"a  b", false},
      {"a\t   b", false},
      {"a   \tb", false},
      {"==  ====", false},
      {"a    b", true},
      {" ------", true},
      {"______", false},
      {"======", true},
      {"=====", false},
      {"│ menu │", true},
      {">───", false},
      {"`[───`/p]", true},
      {"`(───`/p)", false},
      {"`B333x", true},
      {"`B333\n", true},
      {"`B333", false},
      {"`=\nplain\n`=", true},
  };
  for (const auto& [source, laidOut] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(parse(source)->laidOut, laidOut);
  }
}

TEST(MicronParser, FieldLimitsAndIds) {
  std::string page;
  for (int i = 0; i < 130; ++i) page += "`<f" + std::to_string(i) + "`v>\n";
  // These two lines become blocks 130 and 131, after the 130 short fields in blocks 0 to 129.
  page += "`<" + std::string(129, 'n') + "`v>\n`<" + std::string(128, 'n') + "`v>";
  const auto d = parse(page);
  ASSERT_EQ(d->fields.size(), 128u);
  for (std::size_t i = 0; i < d->fields.size(); ++i) EXPECT_EQ(d->fields[i].id, "field" + std::to_string(i));
  // f0 to f127 have used up all 128 fields, so from here on each field line is plain text.
  EXPECT_EQ(describeBlock(d->blocks[128]), "text@0 'f128`v'");
  EXPECT_EQ(describeBlock(d->blocks[130]), "text@0 '" + std::string(129, 'n') + "`v'");
  EXPECT_EQ(describeBlock(d->blocks[131]), "text@0 '" + std::string(128, 'n') + "`v'");
}

TEST(MicronParser, LinkLimitsPerLineAndPage) {
  std::string line;
  for (int i = 0; i < 201; ++i) line += "`[L`/p]";
  auto d = parse(line);
  ASSERT_EQ(d->blocks.size(), 1u);
  const auto& runs = d->blocks[0].inlines;
  ASSERT_EQ(runs.size(), 201u);
  EXPECT_TRUE(runs[199].link);
  // Past the limit the label still gets its own run and only the link is missing.
  EXPECT_FALSE(runs[200].link);
  EXPECT_EQ(runs[200].text, "L");

  // One table shares one line count: its 201st link is plain.
  std::string table = "`t\n";
  // 21 rows of 10 links make 210. Row 19, cell 9 holds number 200 and row 20, cell 0 holds number
  // 201.
  for (int i = 0; i < 21; ++i) {
    table += "|";
    for (int k = 0; k < 10; ++k) table += "`[L`/p]|";
    table += "\n";
  }
  // This lets go of the document that runs refers to, so runs must not be used from here on.
  d = parse(table);
  ASSERT_EQ(d->blocks.at(0).kind, MicronBlockKind::table);
  EXPECT_TRUE(d->blocks[0].rows[19][9][0].link);
  EXPECT_FALSE(d->blocks[0].rows[20][0][0].link);

  std::string page;
  // 180 links a line stays under the line limit of 200, so only the page total can stop them. Five
  // lines give 900, and the sixth reaches 1000 after 100 more.
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 180; ++k) page += "`[L`/p]";
    page += "\n";
  }
  page += "`(w`/p)";
  d = parse(page);
  int links = 0;
  for (const MicronBlock& b : d->blocks)
    for (const MicronInline& r : b.inlines) links += r.link ? 1 : 0;
  EXPECT_EQ(links, 1000);
  EXPECT_EQ(describeBlock(d->blocks.back()), "text@0 'w'");
}

TEST(MicronParser, BlockAndInlineLimits) {
  std::string page;
  for (int i = 0; i < 10000; ++i) page += "l\n";
  auto d = parse(page);
  // 8192 lines are kept and the notice is added after them.
  ASSERT_EQ(d->blocks.size(), 8193u);
  EXPECT_EQ(describeBlock(d->blocks.back()), "text@0 'Page display limit reached.'");

  // A table still open at the limit is closed by the next line, which may
  // make its own block before the notice ends the page.
  std::string tableAtLimit;
  // 8191 lines leave room for one block. The table takes index 8191, "after" goes one past the
  // limit, and the notice stands where "never" would have been.
  for (int i = 0; i < 8191; ++i) tableAtLimit += "l\n";
  d = parse(tableAtLimit + "`t\n|x|\nafter\nnever");
  ASSERT_EQ(d->blocks.size(), 8194u);
  EXPECT_EQ(d->blocks[8191].kind, MicronBlockKind::table);
  EXPECT_EQ(describeBlock(d->blocks[8192]), "text@0 'after'");
  EXPECT_EQ(describeBlock(d->blocks[8193]), "text@0 'Page display limit reached.'");

  std::string codes;
  // Each `! flips bold, so neighbouring letters differ in style and every x becomes a run of its
  // own.
  for (int i = 0; i < 5000; ++i) codes += "`!x";
  d = parse(codes);
  const auto& runs = d->blocks.at(0).inlines;
  ASSERT_EQ(runs.size(), 4097u);
  EXPECT_EQ(runs[4095].text, "x");
  // 4096 groups of three characters are used up, and so is the next `!, hence the extra 2. The
  // rest stays raw in one run, bold because 4097 flips is an odd number.
  EXPECT_EQ(runs[4096].text, codes.substr(4096 * 3 + 2));
  EXPECT_TRUE(runs[4096].style.bold);

  // Past 65,536 runs in all, the line in progress turns plain and the next
  // line ends the page.
  std::string many;
  // 4000 runs a line keeps clear of the limit for one line. Sixteen lines make 64,000, so the
  // seventeenth crosses 65,536 after about 1,536 more.
  for (int l = 0; l < 17; ++l) {
    for (int i = 0; i < 4000; ++i) many += "`!x";
    many += "\n";
  }
  many += "never";
  d = parse(many);
  ASSERT_EQ(d->blocks.size(), 18u);
  EXPECT_EQ(describeBlock(d->blocks.back()), "text@0 'Page display limit reached.'");
  EXPECT_LT(d->blocks[16].inlines.size(), 4000u);
}

TEST(MicronParser, SourceIsCutAtTheLimitWithoutSplittingAPair) {
  std::string page(MicronParser::kMaxSource - 1, 'a');
  // One unit of room is left and the emoji needs two in UTF-16, so it is dropped whole, along with
  // the tail.
  page += "😀tail";
  const auto d = parse(page);
  ASSERT_EQ(d->blocks.size(), 1u);
  EXPECT_EQ(d->blocks[0].inlines[0].text, std::string(MicronParser::kMaxSource - 1, 'a'));

  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xfe escape. Each bad byte becomes its own replacement character.
  const auto bad = parse("a\xff\xfe" "b");
  EXPECT_EQ(bad->blocks[0].inlines[0].text, "a\uFFFD\uFFFDb");
}

TEST(MicronParser, IntegersReadStrictly) {
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  const std::pair<std::u16string, std::optional<int>> cases[] = {
      {u"12", 12}, {u"-5", -5}, {u"+7", 7}, {u"", std::nullopt}, {u"-", std::nullopt},
      {u"1a", std::nullopt}, {u" 1", std::nullopt}, {u"2147483647", 2147483647}, {u"2147483648", std::nullopt},
      {u"-2147483648", -2147483647 - 1}, {u"٣", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(micronReadInt(text), value) << micronUtf8(text);
}

} // namespace
} // namespace quarn::test
