// The URL-opener plug-in hands links to the desktop's default handler. The
// desktop here is a private set of XDG folders holding one handler for the
// scheme "x-quarn-test", a script that records the argument it was given.
// The environment must be in place before GIO first reads it, so this suite
// has a single test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "plugins/url_opener/url_opener_plugin.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using engine::Result;

Result<void> open(plugins::DesktopUrlOpener& opener, const std::string& url) {
  std::optional<Result<void>> out;
  opener.open(url, [&](Result<void> r) { out = std::move(r); });
  EXPECT_FALSE(out.has_value()) << "completion ran inside the call";
  if (!runUntil([&] { return out.has_value(); }, 10000)) return Result<void>::failure("test_timeout", "no answer");
  return std::move(*out);
}

TEST(DesktopUrlOpener, HandsTheLinkVerbatimToTheDefaultHandlerWithoutAShell) {
  TempDir xdg;
  const std::string data = xdg.file("data"), config = xdg.file("config");
  g_mkdir_with_parents((data + "/applications").c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", xdg.file("no-system-data").c_str(), TRUE);

  const std::string record = xdg.file("opened.txt");
  const std::string script = xdg.file("record-link.sh");
  writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
  chmod(script.c_str(), 0700);
  writeFile(data + "/applications/quarn-test-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Quarn test link handler\nExec=" + script +
                " %u\nMimeType=x-scheme-handler/x-quarn-test;\nNoDisplay=true\n");
  writeFile(config + "/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/x-quarn-test=quarn-test-handler.desktop\n");

  plugins::DesktopUrlOpener opener;
  // Shell syntax in a link must arrive as text, never run.
  const std::string link = "x-quarn-test://open/page?q=a;b&c=$(touch%20" + xdg.file("ran") + ")#frag";
  auto opened = open(opener, link);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_TRUE(runUntil([&] { return !readFile(record).empty(); }, 5000)) << "the handler never ran";
  EXPECT_EQ(readFile(record), link);
  EXPECT_FALSE(g_file_test(xdg.file("ran").c_str(), G_FILE_TEST_EXISTS));

  const std::vector<std::pair<std::string, std::string>> failures = {
      {"not a link", "invalid_argument"},
      {"", "invalid_argument"},
      {"/etc/passwd", "invalid_argument"},
      {"x-quarn-unhandled:thing", "launch_failed"},
  };
  for (const auto& [url, code] : failures) {
    SCOPED_TRACE(url);
    auto r = open(opener, url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, code);
  }
}

} // namespace
} // namespace quarn::test
