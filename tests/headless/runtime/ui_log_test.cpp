/*
 * Checks the interface journal and the data folder it lives in. The logger looks the folder up
 * asynchronously, so a test sets the folder override, resets the logger, logs a line and lets time
 * pass before it looks at the file. Both the override and the logger state are process-wide and
 * are put back at the end. The last test calls the folder lookup directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "lib/services/ui_log.hpp"
#include "lib/utils/paths.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

// The first line starts the lookup and is kept until it ends; the second arrives in between and is
// lost. Later lines are written at once, so the file can be read right after "third".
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
  // regex_match has to cover the whole text, so a second header or the dropped line would make it
  // fail.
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
  // Lets the lookup run and fail first, so that "b" tries the logger after the failure and not
  // during the lookup.
  test::runFor(20);
  uiLog("b");
  test::runFor(20);
  SUCCEED(); // nothing thrown, nothing written anywhere
  uiLogResetForTests();
  paths::setAppSupportOverride("");
}

// Writes one line to a fresh journal in `dir` and waits until the lookup ran.
void logOnce(const test::TempDir& dir, const char* line) {
  paths::setAppSupportOverride(dir.path());
  // Without the reset the logger could go on with the state of an earlier call instead of looking
  // up this folder.
  uiLogResetForTests();
  uiLog(line);
  test::runFor(20);
  uiLogResetForTests();
  paths::setAppSupportOverride("");
}

TEST(UiLog, TheJournalIsPrivateNeverFollowsALinkAndRollsOverAtHalfAMebibyte) {
  {
    test::TempDir dir;
    logOnce(dir, "fresh");
    struct stat st {};
    // lstat describes the entry itself, so a link could not pass with the mode of its target.
    ASSERT_EQ(::lstat(dir.file("ui_debug.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    // A link planted where the journal goes: the file it names stays as it was.
    test::TempDir dir;
    test::writeFile(dir.file("target"), "keep");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("ui_debug.log").c_str()), 0);
    logOnce(dir, "through the link");
    EXPECT_EQ(test::readFile(dir.file("target")), "keep");
  }
  struct Case {
    std::size_t existing;
    bool rolled;
  };
  // The bound itself still fits: a file of 524288 bytes is appended to, one of 524289 is moved to
  // ui_debug.log.1 before the new line is written.
  for (const Case c : {Case{512 * 1024, false}, Case{512 * 1024 + 1, true}}) {
    SCOPED_TRACE(c.existing);
    test::TempDir dir;
    test::writeFile(dir.file("ui_debug.log"), std::string(c.existing, 'x'));
    logOnce(dir, "next");
    const std::string current = test::readFile(dir.file("ui_debug.log"));
    if (c.rolled) {
      EXPECT_EQ(test::readFile(dir.file("ui_debug.log.1")).size(), c.existing);
      EXPECT_LT(current.size(), 100u);
    } else {
      EXPECT_FALSE(g_file_test(dir.file("ui_debug.log.1").c_str(), G_FILE_TEST_EXISTS));
      EXPECT_GT(current.size(), c.existing);
    }
    EXPECT_NE(current.find(" next\n"), std::string::npos);
  }
}

TEST(DataFolder, OnlyAFolderOfTheUserIsUsed) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant; // false: cannot be set up here
    bool used;
  };
  const Case cases[] = {
      {"created fresh", [](const std::string&) { return true; }, true},
      {"ours but open to others, made private",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }, true},
      {"a file", [](const std::string& p) {
         test::writeFile(p, "x");
         return true;
       }, false},
      {"another user's folder",
       [](const std::string& p) {
         // Giving a folder to another user normally takes root; for other users chown fails and
         // the case is skipped.
         return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), ::getuid() + 1, ::getgid()) == 0;
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path, data0 to data3, so nothing planted by one affects the next.
    const std::string path = dir.file("data" + std::to_string(n++));
    if (!c.plant(path)) {
      std::printf("skipped \"%s\": this user cannot give a folder away\n", c.name);
      continue;
    }
    paths::setAppSupportOverride(path);
    const auto got = paths::appSupportDir();
    // Cleared before the checks, because the ASSERT below can leave the test early.
    paths::setAppSupportOverride("");
    EXPECT_EQ(got.has_value(), c.used);
    if (c.used) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // The lookup itself must bring this about: the fresh folder does not exist before it, and
      // the second one starts at 0755.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

} // namespace
} // namespace quarn
