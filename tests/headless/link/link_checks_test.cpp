#include <gtest/gtest.h>

#include <optional>
#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "lib/services/link_checks.hpp"
#include "lib/utils/paths.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

using link::ListenerOwner;

const char* kHeader4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row4(const char* local, const char* state, unsigned uid) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "   1: %s 00000000:0000 %s 00000000:00000000 00:00000000 00000000 %5u        0 777 1 0000000000000000\n",
                local, state, uid);
  return buf;
}

std::string row6(const char* local, const char* state, unsigned uid) {
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "   1: %s 00000000000000000000000000000000:0000 %s 00000000:00000000 00:00000000 00000000 %5u "
                "       0 778 1\n",
                local, state, uid);
  return buf;
}

TEST(ListenerOwner, FindsTheOwnerOfTheLoopbackListener) {
  const unsigned me = 1000, other = 1001;
  // 127.0.0.1 as the kernel prints it on a little-endian machine; port 4848.
  const bool littleEndian = htonl(1) != 1;
  const std::string lo = littleEndian ? "0100007F:12F0" : "7F000001:12F0";
  const std::string any = "00000000:12F0";
  const std::string mapped6 = littleEndian ? "0000000000000000FFFF00000100007F:12F0"
                                           : "00000000000000000000FFFF7F000001:12F0";
  const std::string any6 = "00000000000000000000000000000000:12F0";
  struct Case {
    const char* name;
    std::string tcp4;
    std::string tcp6;
    ListenerOwner expected;
  };
  const Case cases[] = {
      {"ours on loopback", kHeader4 + row4(lo.c_str(), "0A", me), "", ListenerOwner::user},
      {"ours on the wildcard", kHeader4 + row4(any.c_str(), "0A", me), "", ListenerOwner::user},
      {"another user's on loopback", kHeader4 + row4(lo.c_str(), "0A", other), "", ListenerOwner::otherUser},
      {"another user's on the wildcard beside ours", kHeader4 + row4(lo.c_str(), "0A", me) + row4(any.c_str(), "0A", other),
       "", ListenerOwner::otherUser},
      {"another user's IPv6 wildcard", kHeader4, row6(any6.c_str(), "0A", other), ListenerOwner::otherUser},
      {"another user's mapped IPv6", kHeader4, row6(mapped6.c_str(), "0A", other), ListenerOwner::otherUser},
      {"connections of other users are not listeners",
       kHeader4 + row4(lo.c_str(), "0A", me) + row4(lo.c_str(), "01", other), "", ListenerOwner::user},
      {"other ports do not count", kHeader4 + row4("0100007F:12F1", "0A", other) + row4("7F000001:12F1", "0A", other),
       "", ListenerOwner::notFound},
      {"another loopback address does not count", kHeader4 + row4("0200007F:12F0", "0A", other), "",
       ListenerOwner::notFound},
      {"nothing listens", kHeader4, "", ListenerOwner::notFound},
      {"garbage", "nonsense\n\n  0: zz\n", "", ListenerOwner::notFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link::listenerOwner(c.tcp4, c.tcp6, "127.0.0.1", 4848, me), c.expected) << c.name;
  }
  EXPECT_EQ(link::listenerOwner(kHeader4 + row4(lo.c_str(), "0A", me), "", "localhost", 4848, me),
            ListenerOwner::notFound);
}

class EnvGuard {
public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = g_getenv(name);
    if (v) value_ = v;
  }
  ~EnvGuard() {
    if (value_) {
      g_setenv(name_, value_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(TokenPath, FollowsWhetherTheClientRunsItsOwnBackEnd) {
  EnvGuard home("HOME"), profile("USERPROFILE");
  g_setenv("HOME", "/home/someone", TRUE);
  g_setenv("USERPROFILE", "C:\\Users\\someone", TRUE);
  EXPECT_EQ(link::defaultTokenPath(false), "/home/someone/.brelm/ws_token");
  EXPECT_EQ(link::defaultTokenPath(true), *paths::appSupportDir() + "/ws_token");

  // Without HOME the password database names the home, never the root.
  g_unsetenv("HOME");
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(link::defaultTokenPath(false), std::string(pw->pw_dir) + "/.brelm/ws_token");
}

TEST(TokenFile, OnlyARegularFileOfTheUserCounts) {
  TempDir dir;
  writeFile(dir.file("good"), "  s3cret-token \r\n");
  writeFile(dir.file("blank"), " \n\t");
  writeFile(dir.file("huge"), std::string(5000, 'x'));
  ASSERT_EQ(symlink(dir.file("good").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);

  EXPECT_EQ(link::readTokenFile(dir.file("good")), "s3cret-token");
  ConsoleCapture console;
  for (const char* name : {"missing", "blank", "huge", "link", "folder", "fifo"}) {
    EXPECT_EQ(link::readTokenFile(dir.file(name)), std::nullopt) << name;
  }
  EXPECT_TRUE(console.contains("Failed to read token: "));
  // The token itself never reaches the console.
  EXPECT_FALSE(console.contains("s3cret"));
}

} // namespace
} // namespace quarn::test
