// Material icon names: the package's name table and the outlined aliases.
#include <gtest/gtest.h>

#include <glib.h>

#include "lib/theme/logic/assets.hpp"
#include "lib/theme/logic/material_icons.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

TEST(MaterialIcons, ParsesThePackageStylesheetForm) {
  const char* css = R"(.material-icons {
  font-family: 'Material Icons'; }
  .material-icons._10k:before {
    content: "\e951"; }
  .material-icons.cell_tower:before {
    content: "\ebba"; }
  .material-icons.done_all:before { content: "\e877"; }
  .material-icons.broken:before { color: red; }
  .material-icons.supplement:before {
    content: "\10ffff"; })";
  const auto table = parseMaterialIconCodepoints(css);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table.at("10k"), U'\ue951');
  EXPECT_EQ(table.at("cell_tower"), U'\uebba');
  EXPECT_EQ(table.at("done_all"), U'\ue877');
  EXPECT_EQ(table.at("supplement"), U'\U0010ffff');
  EXPECT_EQ(table.count("broken"), 0u);
  EXPECT_EQ(utf8(U'\ue877'), "\xee\xa1\xb7");
}

TEST(MaterialIcons, OutlinedNamesFallBackToTheirBase) {
  MaterialIconTable table({{"edit", 0xe3c9}, {"inbox", 0xe156}, {"info_outline", 0xe88f}});
  EXPECT_EQ(table.lookup("edit"), 0xe3c9u);
  EXPECT_EQ(table.lookup("edit_outlined"), 0xe3c9u);
  EXPECT_EQ(table.lookup("inbox_outlined"), 0xe156u);
  EXPECT_EQ(table.lookup("info_outline"), 0xe88fu); // a real glyph of its own, not an alias
  EXPECT_FALSE(table.lookup("nothing_outlined"));
  EXPECT_FALSE(table.lookup("_outlined"));
  EXPECT_FALSE(table.lookup(""));
}

TEST(MaterialIcons, PrivateUseCodePointsAreFoundAnywhereInText) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"Chats", false},
      {"Caf\u00e9 \u2014 \U0001F600", false}, // accents, dashes and emoji are text
      {utf8(0xE5D3), true},                   // an icon glyph alone
      {"More " + utf8(0xF8FF), true},         // at the end of a name
      {utf8(0xF0000) + "x", true},            // the supplementary private-use planes
      {utf8(0x10FFFD), true},
      {"\xE5\x93", false},                    // a cut sequence is not a glyph
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(containsPrivateUse(text), expected) << text;
}

// The alias table against the installed package: every outlined name the
// screens use must land on a glyph the font really has.
TEST(MaterialIcons, InstalledPackageHasEveryNameTheScreensUse) {
  const std::string path = assets::materialIconsFiles().names;
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) GTEST_SKIP() << "icon package not installed: " << path;
  const MaterialIconTable table(parseMaterialIconCodepoints(test::readFile(path)));
  EXPECT_GT(table.size(), 2000u);
  for (const char* name : {"campaign_outlined", "cloud_outlined", "edit_outlined", "inbox_outlined",
                           "mark_email_read_outlined", "mark_email_unread_outlined", "person_off_outlined",
                           "info_outline", "help_outline", "delete_outline", "cell_tower", "done_all", "10k"}) {
    EXPECT_TRUE(table.lookup(name)) << name;
  }
}

} // namespace
} // namespace quarn
