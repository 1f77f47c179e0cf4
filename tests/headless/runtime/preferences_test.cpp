/*
 * Writes preferences to a file, reopens the same path and reads them back, and tries damaged
 * files, a missing folder and the choice of the default path. Trouble has to show as an empty
 * store, false or nullopt, not as an exception.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <glib.h>

#include "lib/utils/paths.hpp"
#include "lib/utils/preferences.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

TEST(Preferences, ValuesSurviveARestartWithTheirTypes) {
  test::TempDir dir;
  const auto path = dir.file("prefs.json");
  {
    // The inner scope destroys this store, so the second one has to get its values from the file.
    FilePreferences p(path);
    EXPECT_TRUE(p.setBool("setup_complete", true));
    // Needs more than 32 bits, so a narrower integer on the way would show.
    EXPECT_TRUE(p.setInt("update_check_last_ms", 1'700'000'000'123));
    EXPECT_TRUE(p.setDouble("zoom", 1.5));
    EXPECT_TRUE(p.setString("theme_mode", "dark"));
    EXPECT_TRUE(p.setString("gone", "x"));
    EXPECT_TRUE(p.remove("gone"));
  }
  FilePreferences again(path);
  EXPECT_EQ(again.getBool("setup_complete"), true);
  EXPECT_EQ(again.getInt("update_check_last_ms"), 1'700'000'000'123);
  EXPECT_EQ(again.getDouble("zoom"), 1.5);
  EXPECT_EQ(again.getString("theme_mode"), "dark");
  EXPECT_FALSE(again.contains("gone"));
  // A value of another type reads as nothing, never as a converted value.
  EXPECT_FALSE(again.getBool("theme_mode"));
  EXPECT_FALSE(again.getInt("zoom"));
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"setup_complete", "update_check_last_ms", "zoom", "theme_mode"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Preferences, ACorruptFileReadsAsEmptyAndIsLogged) {
  test::TempDir dir;
  // A truncated object, valid JSON whose top level is not an object, and bytes that are not UTF-8.
  for (const char* content : {"{\"a\": tru", "[1,2]", "\xff\xfe"}) {
    test::writeFile(dir.file("prefs.json"), content);
    // Made anew for each input, so that output of an earlier one cannot satisfy the check.
    test::ConsoleCapture console;
    FilePreferences p(dir.file("prefs.json"));
    EXPECT_TRUE(p.keys().empty()) << content;
    EXPECT_TRUE(console.contains("preferences")) << content;
    EXPECT_TRUE(p.setBool("x", true)); // and it can be written again
  }
}

TEST(Preferences, AFailedWriteReportsFalseWithoutThrowing) {
  test::TempDir dir;
  test::ConsoleCapture console;
  FilePreferences p(dir.file("missing-folder/prefs.json"));
  EXPECT_FALSE(p.setBool("a", true));
  EXPECT_TRUE(console.contains("preferences write error"));
  MemoryPreferences m;
  m.failWrites = true;
  EXPECT_FALSE(m.setString("k", "v"));
}

TEST(Preferences, WithoutADataFolderNoSharedFolderIsUsedInstead) {
  test::TempDir dir;
  // Another user's file waiting in the temporary folder.
  test::writeFile(dir.file("preferences.json"), R"({"update_check_enabled": false})");
  const char* oldTmp = g_getenv("TMPDIR");
  // Copied before the variable changes, because the pointer from g_getenv may not survive that.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  // A fallback to the temporary folder would now find the planted file and return its path instead
  // of nullopt.
  g_setenv("TMPDIR", dir.path().c_str(), TRUE);
  test::writeFile(dir.file("file"), "x");
  paths::setAppSupportOverride(dir.file("file") + "/sub"); // cannot be created
  EXPECT_EQ(FilePreferences::defaultPath(), std::nullopt);
  paths::setAppSupportOverride(dir.file("data"));
  EXPECT_EQ(FilePreferences::defaultPath(), dir.file("data") + "/preferences.json");
  // The override and TMPDIR belong to the whole process, so this test must not leave its own
  // values to later ones.
  paths::setAppSupportOverride("");
  if (oldTmp) {
    g_setenv("TMPDIR", savedTmp.c_str(), TRUE);
  } else {
    g_unsetenv("TMPDIR");
  }
}

} // namespace
} // namespace quarn
