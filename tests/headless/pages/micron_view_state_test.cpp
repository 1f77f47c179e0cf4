// What a reader does on a page, without a display: form data sent with a
// link, checks and radio groups, folding, jumps that open sections, widths
// in cells, and the looks both layouts draw from.
#include <gtest/gtest.h>

#include "lib/pages/logic/micron_look.hpp"
#include "lib/pages/logic/micron_view_state.hpp"

namespace quarn::test {
namespace {

// Absent data prints as "none" and an empty set as "{}", because a link without a field list and a
// link whose list matches nothing are different results. Pairs are printed in the order they
// arrive, so the expected strings check the order too.
std::string show(const std::optional<MicronFormData>& data) {
  if (!data) return "none";
  std::string s;
  for (const auto& [k, v] : *data) s += (s.empty() ? "" : " ") + k + "=" + v;
  return "{" + s + "}";
}

// The data the first link of the page's last block would carry.
std::string submitted(const std::string& page, const std::map<std::string, std::string>& typed = {}) {
  // The source is set before the typed values, since a new source puts the fields back to the
  // page's own values. The page needs at least one block, and its link must be one that makes a
  // call, not a jump within the page, because the call is read without a check.
  MicronViewState state;
  state.setSource(page);
  for (const auto& [id, text] : typed) state.setValue(id, text);
  const MicronBlock& last = state.document().blocks.back();
  for (const MicronInline& r : last.inlines)
    if (r.link) return show(state.follow(r, 0).call->fields);
  return "no link";
}

TEST(MicronSubmission, FieldsTheLinkNames) {
  // Fields are numbered through the page from field0: user is field0, the two color radios are
  // field1 and field2, and the two opt boxes are field3 and field4. Blue, a and b start checked.
  const std::string form = "`<user`anon>\n`<^|color|red`>\n`<^|color|blue|*`>\n`<?|opt|a|*`>\n`<?|opt|b|*`>\n";
  struct Case {
    std::string page;
    std::map<std::string, std::string> typed;
    std::string data;
  };
  // Fields come out in page order whatever order the link names them in, and the var_ pairs
  // follow. Checked boxes of one name are joined as "a,b", while of two text fields with one name
  // the later wins, so typing into the first n changes nothing. Names are case-sensitive. A pair
  // splits at its first equals sign, so a=b=c gives b=c; one without a key is dropped, and a
  // repeated key keeps its last value.
  const Case cases[] = {
      {form + "`[Go`/p`user|opt|color|mode=fast]", {{"field0", "x1"}}, "{field_user=x1 field_color=blue field_opt=a,b var_mode=fast}"},
      {form + "`[Go`/p]", {}, "none"},
      {form + "`[Go`/p`nobody]", {}, "{}"},
      {form + "`[Go`/p`]", {}, "{}"},
      {form + "`[Go`/p`mode=fast|*]", {}, "{field_user=anon field_color=blue field_opt=a,b var_mode=fast}"},
      {"`<n`one>\n`<n`two>\n`<m`x>\n`[Go`/p`n|m]", {{"field0", "typed"}}, "{field_n=two field_m=x}"},
      {"`<?|c|a`>\n`<?|c|b`>\n`[Go`/p`*]", {}, "{}"},
      {"`[Go`/p`k=|=v|a=b=c|a2=1|a2=2]", {}, "{var_k= var_a=b=c var_a2=2}"},
      {"`<!|pw`secret>\n`[Go`/p`pw]", {{"field0", "hunter2"}}, "{field_pw=hunter2}"},
      {"`<Pw`x>\n`[Go`/p`pw]", {}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(submitted(c.page, c.typed), c.data);
  }
}

// The same text set twice must not undo the reader's work, while a text that differs by one
// character starts afresh.
TEST(MicronViewState, SameSourceKeepsWhatTheReaderDid) {
  MicronViewState s;
  EXPECT_TRUE(s.setSource("`->Sec\n`<?|a|1|*`>\n`<?|b|1`>\n`<t`v>"));
  EXPECT_TRUE(s.isChecked("field0"));
  EXPECT_FALSE(s.isChecked("field1"));
  EXPECT_TRUE(s.isCollapsed(0));
  const std::uint64_t key0 = s.key(0);
  // A key leads back to the block it was made for.
  EXPECT_EQ(s.blockOfKey(s.key(2)), 2);

  // One change of each kind: a typed value, a check and a fold. The next call must leave the three
  // alone.
  s.setValue("field2", "typed");
  s.toggle(s.document().fields[1]);
  s.toggleFold(0);
  EXPECT_FALSE(s.setSource("`->Sec\n`<?|a|1|*`>\n`<?|b|1`>\n`<t`v>"));
  EXPECT_EQ(s.valueOf(s.document().fields[2]), "typed");
  EXPECT_TRUE(s.isChecked("field1"));
  EXPECT_FALSE(s.isCollapsed(0));
  EXPECT_EQ(s.key(0), key0);

  // The added newline makes this a different source, so value, check and fold return to the page's
  // defaults. The first block also gets a new key although its index and text are the same.
  EXPECT_TRUE(s.setSource("`->Sec\n`<?|a|1|*`>\n`<?|b|1`>\n`<t`v>\n"));
  EXPECT_EQ(s.valueOf(s.document().fields[2]), "v");
  EXPECT_FALSE(s.isChecked("field1"));
  EXPECT_TRUE(s.isCollapsed(0));
  EXPECT_NE(s.key(0), key0);
}

TEST(MicronViewState, ChecksAndRadioGroups) {
  MicronViewState s;
  // The checkbox field2 has the same name, r, as the first two radios. Turning on field1 clears
  // field0 but must leave field2 alone, and the radio field3 belongs to another group, q.
  s.setSource("`<^|r|1|*`>`<^|r|2`>`<?|r|c|*`>`<^|q|x|*`>");
  const auto& f = s.document().fields;
  s.toggle(f[0]);
  EXPECT_EQ(s.checked(), (std::set<std::string>{"field0", "field2", "field3"})) << "a radio that is on stays on";
  s.toggle(f[1]);
  EXPECT_EQ(s.checked(), (std::set<std::string>{"field1", "field2", "field3"})) << "only its own group changes";
  s.toggle(f[2]);
  EXPECT_EQ(s.checked(), (std::set<std::string>{"field1", "field3"}));
}

TEST(MicronViewState, FoldingHidesSections) {
  struct Case {
    std::string page;
    // These blocks are toggled, not forced shut: in the second case the section starts closed and
    // the toggle opens it.
    std::set<int> collapse;
    std::vector<int> visible;
  };
  // A folded heading hides what follows up to the next heading of its own depth or a shallower
  // one. In the third case folding B (block 1) hides C and its text, and D (block 4) shows again.
  // A line with just "<" ends the section as well and makes no block, so "after" is block 3. A
  // table counts as one block.
  const Case cases[] = {
      {"`->Section\ntext\n>>Sub\nmore", {}, {0}},
      {"`->Section\ntext\n>>Sub\nmore", {0}, {0, 1, 2, 3}},
      {">A\n`+>>B\n>>>C\nc\n>>D\n>E", {1}, {0, 1, 4, 5}},
      {">A\n`+>>B\nb\n<\nafter", {1}, {0, 1, 3}},
      {"`+>A\n-\n`t\n|x|\n`t\n>B", {0}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    MicronViewState s;
    s.setSource(c.page);
    for (int i : c.collapse) s.toggleFold(i);
    EXPECT_EQ(s.visible(), c.visible);
  }
}

TEST(MicronViewState, JumpsOpenTheSectionsAroundTheTarget) {
  // 0 A (closed) 1 B (closed) 2 target 3 C (closed) 4 c 5 D (closed) 6 d
  const std::string page = "`->A\n`->>B\nt`:here\n`->C\nc\n`->>D\nd";
  MicronViewState s;
  s.setSource(page);
  // The search for a name is not limited to what follows the starting block: from block 6 it finds
  // the anchor at 2. A and B enclose it and open, while C stays closed.
  EXPECT_EQ(s.jump("here", 6), 2);
  EXPECT_EQ(s.visible(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(s.isCollapsed(3));

  // The extra newline makes the source new, which closes the sections the first jump opened.
  s.setSource(page + "\n");
  EXPECT_EQ(s.jump("", 2), 3) << "an empty name is the next heading";
  EXPECT_TRUE(s.isCollapsed(0)) << "sections that end before the target stay closed";
  EXPECT_TRUE(s.isCollapsed(1));
  // The heading jumped to is shown but its own section is not unfolded, so block 4 stays hidden.
  EXPECT_EQ(s.visible(), (std::vector<int>{0, 3}));
  EXPECT_EQ(s.jump("", 6), std::nullopt) << "no heading after the last section";
  EXPECT_EQ(s.jump("missing", 0), std::nullopt);

  // The run below holds a pointer to this link, so the link has to outlive it.
  const MicronLink here{.target = "#here", .fields = std::nullopt};
  const MicronInline hash{.text = "x", .style = {}, .link = &here, .field = nullptr};
  const auto f = s.follow(hash, 0);
  // A target that starts with # is settled within the page: it gives a block index and no call.
  EXPECT_EQ(f.jumpTo, 2);
  EXPECT_FALSE(f.call);
}

TEST(MicronViewState, FollowingAndPartials) {
  MicronViewState s;
  s.setSource("`<a`1>`<b`2>\n`[N`/page/next.mu]\n`{/page/p.mu`5`a}\n`{/page/q.mu}");
  const auto& blocks = s.document().blocks;
  const auto next = s.follow(blocks[1].inlines[0], 1);
  ASSERT_TRUE(next.call);
  EXPECT_EQ(next.call->target, "/page/next.mu");
  EXPECT_FALSE(next.call->fields);
  EXPECT_FALSE(next.jumpTo);
  // The first partial names field a, so b is left out of its data. The second names nothing and
  // carries no data at all, rather than an empty set.
  const MicronLinkCall p = s.openPartial(blocks[2]);
  EXPECT_EQ(p.target, "/page/p.mu");
  EXPECT_EQ(show(p.fields), "{field_a=1}");
  EXPECT_EQ(show(s.openPartial(blocks[3]).fields), "none");
}

TEST(MicronViewState, WidthsInCellsAndFieldLines) {
  MicronViewState s;
  s.setSource(">>>`<?|c`>日本`<8|t`>\n`+>x\n`{/p.mu}\n>>>>\n`t\n|" + std::string(50, 'w') + "|\n`t");
  const auto& b = s.document().blocks;
  // A heading is indented two cells for each level below the first, so depth 3 gives 4. Then come
  // 3 for the checkbox, 4 for two wide characters and 8 for the field, 19 in all. The empty
  // heading of depth 4 is its indent alone, 6.
  EXPECT_EQ(s.cells(b[0]), 4 + 3 + 4 + 8);
  EXPECT_EQ(s.cells(b[1]), 1 + 2);
  EXPECT_EQ(s.cells(b[2]), 5 + 10);
  EXPECT_EQ(s.cells(b[3]), 6);
  // The table's row of 50 letters does not count towards the widest block; otherwise this would be
  // at least 50.
  EXPECT_EQ(s.widest(), 19);

  s.setSource("`<!3x3|a`>`<40x3|b`>`<40x3|c`" + std::string(1100, 'z') + ">");
  const auto& f = s.document().fields;
  // The declared three rows hold only for the second field. A masked field has one row, and so
  // does a field with a value of 1100 characters.
  EXPECT_EQ(MicronViewState::rows(f[0]), 1);
  EXPECT_EQ(MicronViewState::rows(f[1]), 3);
  EXPECT_EQ(MicronViewState::rows(f[2]), 1);
  EXPECT_FALSE(s.nomadnet(std::nullopt));
  EXPECT_TRUE(s.nomadnet(true));
}

TEST(MicronLook, ContrastKeepsPageColoursReadable) {
  const Color white = kWhite, black(0xFF000000u);
  // 255 × 9/20 = 114.75, which rounds to 115, or 0x73. One twentieth less gives a grey of 128 with
  // a ratio of about 3.95, still under 4.5; this one gives about 4.74.
  EXPECT_EQ(micronContrast(white, white), Color(0xFF737373u)) << "11/20 of the way to black";
  EXPECT_NEAR(micronContrastRatio(Color(0xFF737373u), white), 4.76, 0.02);
  // A colour that already reads well enough comes back unchanged.
  EXPECT_EQ(micronContrast(Color(0xFF595959u), white), Color(0xFF595959u));
  EXPECT_GE(micronContrastRatio(micronContrast(black, black), black), 4.5);
  EXPECT_GE(micronContrastRatio(micronContrast(Color(0xFF777777u), Color(0xFF777777u)), Color(0xFF777777u)), 4.5);

  const QuarnTokens& light = kLightTokens;
  MicronInline run;
  // White text on a white background of its own, on the light theme: no reading is possible on
  // what the page asks for, so both colours have to change.
  run.style.fg = 0xFFFFFF;
  run.style.bg = 0xFFFFFF;
  const MicronAppText t = micronAppText(run, light, 0, false);
  EXPECT_GE(micronContrastRatio(t.paint.colour, light.surface), 4.5);
  EXPECT_EQ(t.paint.background, light.surface) << "a background the text cannot read on gives way to the surface";
  run.style.bg = 0x000000;
  // Without a text colour from the page, the dark theme's own text reads on black, so the page's
  // background is kept.
  run.style.fg = std::nullopt;
  EXPECT_EQ(micronAppText(run, kDarkTokens, 0, false).paint.background, Color(0xFF000000u));
}

TEST(MicronLook, AppStyleSizesWeightsAndInsets) {
  MicronInline plain;
  // The third argument is the heading depth, with 0 for body text, and the last one asks for a
  // monospaced face. Headings shrink from 22 to 17 and keep the heavier weight.
  EXPECT_EQ(micronAppText(plain, kDarkTokens, 1, false).fontSize, 22);
  EXPECT_EQ(micronAppText(plain, kDarkTokens, 6, false).fontSize, 17);
  EXPECT_EQ(micronAppText(plain, kDarkTokens, 1, false).paint.weight, 600);
  EXPECT_EQ(micronAppText(plain, kDarkTokens, 0, false).paint.weight, 400);
  EXPECT_TRUE(micronAppText(plain, kDarkTokens, 0, true).mono);
  const MicronLink target{.target = "/p", .fields = std::nullopt};
  MicronInline link;
  link.link = &target;
  link.style.fg = 0xFF0000;
  const MicronAppText l = micronAppText(link, kLightTokens, 0, false);
  EXPECT_TRUE(l.paint.underline);
  // In this style the app's link colour wins over the red the page set. The grid style below does
  // the opposite.
  EXPECT_EQ(l.paint.colour, micronAppLinkColour(kLightTokens));

  MicronBlock heading;
  heading.kind = MicronBlockKind::heading;
  heading.depth = 3;
  EXPECT_EQ(micronAppInsets(heading), (MicronInsets{16, 12, 0, 2}));
  MicronBlock text;
  EXPECT_EQ(micronAppInsets(text), (MicronInsets{0, 2, 0, 2}));
  MicronBlock divider;
  divider.kind = MicronBlockKind::divider;
  divider.depth = 4;
  // A divider ignores its depth and gets no insets.
  EXPECT_EQ(micronAppInsets(divider), MicronInsets{});

  MicronField wide, narrow;
  wide.width = 80;
  narrow.width = 10;
  // Eight times the declared width gives only about three times the space, so a wide field does
  // not grow in proportion.
  EXPECT_EQ(micronAppFieldWidth(wide), 280);
  EXPECT_EQ(micronAppFieldWidth(narrow), 90);
}

TEST(MicronLook, GridMeasures) {
  EXPECT_EQ(micronGridColumns(824, 10), 80);
  // A view too narrow for one column gives 0, never a negative count.
  EXPECT_EQ(micronGridColumns(10, 10), 0);
  // Content of 200 cells outgrows the 80 columns and gets one spare cell: 201 × 10. Content of 30
  // cells fits, so the width is the 80 columns exactly.
  EXPECT_EQ(micronGridWidth(80, 200, 10), 2010);
  EXPECT_EQ(micronGridWidth(80, 30, 10), 800);
  // The first width is limited to 400 - 40 = 360, then raised to the second if that is larger. So
  // 500 becomes 360, 300 stays, and a minimum of 420 wins even over the limit.
  EXPECT_EQ(micronRowBoxWidth(500, 100, 400, 40), 360);
  EXPECT_EQ(micronRowBoxWidth(300, 100, 400, 40), 300);
  EXPECT_EQ(micronRowBoxWidth(500, 420, 400, 40), 420);

  const auto cellOf = [](const std::string& ch) { return ch == "\u0301" ? 0.0 : ch == "=" ? 10.0 : 10.0; };
  // The text holds as many whole glyphs as fit: 35 / 10 gives 3. A character of zero width could
  // never fill the line, so the default rule replaces it. The count stops at 512, where each
  // default glyph takes three bytes, and a negative width gives an empty string.
  EXPECT_EQ(micronDividerText(std::nullopt, 10, 35, cellOf), "───");
  EXPECT_EQ(micronDividerText(std::string("="), 10, 35, cellOf), "===");
  EXPECT_EQ(micronDividerText(std::string("\u0301"), 10, 35, cellOf), "───");
  EXPECT_EQ(micronDividerText(std::nullopt, 10, 20000, cellOf).size(), 512u * 3u);
  EXPECT_EQ(micronDividerText(std::nullopt, 10, -5, cellOf), "");

  EXPECT_EQ(micronHeadingColours(1).bar, Color(0xFFBBBBBBu));
  EXPECT_EQ(micronHeadingColours(2).text, Color(0xFF111111u));
  EXPECT_EQ(micronHeadingColours(6).bar, Color(0xFF777777u));
  EXPECT_EQ(micronCheckGlyph(MicronFieldKind::checkbox, true), "[X]");
  EXPECT_EQ(micronCheckGlyph(MicronFieldKind::radio, false), "( )");

  const MicronPaint base{Color(0xFFDDDDDDu), std::nullopt, 400, false, false};
  const MicronLink target{.target = "/p", .fields = std::nullopt};
  MicronInline link;
  link.link = &target;
  // A link without a colour of its own takes the link colour and an underline. Once the page sets
  // one, that colour stays and the underline remains; the page's 24-bit colours gain a full alpha
  // byte.
  EXPECT_EQ(micronGridPaint(base, link), (MicronPaint{kMicronLinkColour, std::nullopt, 400, false, true}));
  link.style.fg = 0xFF0000;
  link.style.bold = true;
  link.style.bg = 0x000011;
  EXPECT_EQ(micronGridPaint(base, link), (MicronPaint{Color(0xFFFF0000u), Color(0xFF000011u), 600, false, true}));
}

TEST(MicronLook, ScrollEstimate) {
  // Laid out: positions 10..12, offsets 1000, 1100, 1200, each 100 high.
  const std::vector<MicronLaidOutBox> boxes{{10, 1000, 100}, {11, 1100, 100}, {12, 1200, 100}};
  // Before the laid-out boxes the estimate steps back by their average height: 1000 - 6 × 100 =
  // 400. Past them it steps on from the last: 1200 + 8 × 100 = 2000. With no boxes it takes a
  // share of the full extent: 9900 × 50 / 99 = 5000. A single item has no such share, as the
  // divisor would be zero, and gives 0.
  EXPECT_EQ(micronScrollEstimate(4, boxes, 9000, 100), 400);
  EXPECT_EQ(micronScrollEstimate(20, boxes, 9000, 100), 2000);
  EXPECT_EQ(micronScrollEstimate(50, {}, 9900, 100), 5000);
  EXPECT_EQ(micronScrollEstimate(0, {}, 9900, 1), 0);
}

TEST(MicronLook, TablesTakeTheLongestRow) {
  MicronViewState s;
  s.setSource("`t\n|a|b|c|\n|d|\n|e|f|\n|:-:|-:|\n`t");
  const MicronBlock& table = s.document().blocks.at(0);
  // The first row has three cells and sets the count, although the alignment row covers just two
  // columns. Columns beyond that row, or beyond the table, fall back to left.
  EXPECT_EQ(micronTableColumns(table), 3u);
  EXPECT_EQ(micronColumnAlign(table, 0), MicronAlign::center);
  EXPECT_EQ(micronColumnAlign(table, 1), MicronAlign::right);
  EXPECT_EQ(micronColumnAlign(table, 2), MicronAlign::left);
  EXPECT_EQ(micronColumnAlign(table, 3), MicronAlign::left);
  EXPECT_EQ(micronTableColumns(MicronBlock{}), 0u);
}

} // namespace
} // namespace quarn::test
