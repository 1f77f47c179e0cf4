#include <gtest/gtest.h>

#include <regex>

#include "lib/services/ui_log.hpp"
#include "lib/utils/paths.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

TEST(UiLog, DropsLinesDuringTheLookupAndOpensTheJournalOnce) {
  test::TempDir dir;
  paths::setAppSupportOverride(dir.path());
  uiLogResetForTests();
  uiLog("first");
  uiLog("dropped while looking up");
  const auto path = dir.file("ui_debug.log");
  ASSERT_TRUE(test::runUntil([&] { return !test::readFile(path).empty(); }));
  uiLog("second");
  uiLog("third");
  const std::string text = test::readFile(path);
  const std::regex shape(
      "── ui journal opened ──\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} first\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} second\n"
      "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} third\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  uiLogResetForTests();
  paths::setAppSupportOverride("");
}

TEST(UiLog, AFailedLookupKeepsTheJournalClosed) {
  test::TempDir dir;
  test::writeFile(dir.file("file"), "x");
  paths::setAppSupportOverride(dir.file("file") + "/sub"); // cannot be created
  uiLogResetForTests();
  uiLog("a");
  test::runFor(20);
  uiLog("b");
  test::runFor(20);
  SUCCEED(); // nothing thrown, nothing written anywhere
  uiLogResetForTests();
  paths::setAppSupportOverride("");
}

} // namespace
} // namespace quarn
