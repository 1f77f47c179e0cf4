// What a screen reader is told of a page, without a display: the text of
// each kind of block, link names, and the label a person sees beside each
// form field (before a text field, after a box or a radio choice).
#include <gtest/gtest.h>

#include "lib/pages/logic/micron_access.hpp"
#include "lib/pages/logic/micron_view_state.hpp"

namespace quarn::test {
namespace {

// The labels of the fields of a page's first block, in order.
std::vector<std::string> fieldLabels(const std::string& page) {
  MicronViewState state;
  state.setSource(page);
  const MicronRuns runs = state.document().blocks.at(0).inlines;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (runs[i].field) out.push_back(micronFieldLabel(runs, i));
  return out;
}

TEST(MicronAccess, FieldsAreNamedByTheWordsBesideThem) {
  struct Case {
    std::string page;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"Name:    `<16|name`>", {"Name"}},
      {"`<16|name`> (your name)", {"(your name)"}},
      {"`<16|name`>", {"name"}},
      {"`<?|notify|yes`> Tell me about replies", {"Tell me about replies"}},
      {"Mood: `<^|mood|calm|*`> Calm  `<^|mood|stormy`> Stormy", {"Calm", "Stormy"}},
      {"Agree `<?|ok|yes`>", {"Agree"}},
      {"`<?|ok|yes`>", {"ok: yes"}},
      // A link between ends the words: the field is not named by the link.
      {"`[Help`/h] `<8|city`Oslo>", {"city"}},
      {"City: `!here`! `<8|city`Oslo>", {"City: here"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(fieldLabels(c.page), c.labels);
  }
  // Long words are cut. Built in place: g++ 12 at -O2 takes the sum of a
  // long string and a literal for a write past the inline buffer.
  std::string page(300, 'w');
  page += " `<8|city`>";
  std::string cut(120, 'w');
  cut += "…";
  EXPECT_EQ(fieldLabels(page), std::vector<std::string>{cut});
}

TEST(MicronAccess, BlocksReadTheirWordsAndLinksTheirText) {
  MicronViewState state;
  state.setSource(">Harbour\nRead the `[tide table`/t] now\n-\n`{/page/s.mu}\n`[`/page/x.mu]\n`<8|a`>\n`=\n  ~~ |\n`=");
  const auto& blocks = state.document().blocks;
  ASSERT_GE(blocks.size(), 7u);
  EXPECT_EQ(micronBlockText(blocks[0]), "Harbour");
  EXPECT_EQ(micronBlockText(blocks[1]), "Read the tide table now");
  EXPECT_EQ(micronLinkName(blocks[1].inlines[1]), "tide table");
  EXPECT_EQ(micronBlockText(blocks[2]), ""); // a divider reads no characters
  EXPECT_EQ(micronBlockText(blocks[3]), "Open section /page/s.mu");
  EXPECT_EQ(micronLinkName(blocks[4].inlines[0]), "/page/x.mu");
  EXPECT_EQ(micronBlockText(blocks[5]), ""); // only a field, read as the field
  EXPECT_EQ(micronBlockText(blocks[6]), "  ~~ |");
}

} // namespace
} // namespace quarn::test
