/*
 * Tests who owns the far end of a local TCP connection, where the token file is looked for, and
 * which files are accepted as one. The ownership test opens no socket: row4 and row6 build text in
 * the form of the kernel's connection tables, and peerOwner gets it with both ends and a user id.
 * The token tests do use the real environment and file system, so EnvGuard puts changed variables
 * back and the files are made in a TempDir.
 */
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

using link::Endpoint;
using link::PeerOwner;

const char* kHeader4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row4(const std::string& local, const std::string& remote, const char* state, unsigned uid) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "   1: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 777 1 0000000000000000\n",
                local.c_str(), remote.c_str(), state, uid);
  return buf;
}

std::string row6(const std::string& local, const std::string& remote, const char* state, unsigned uid) {
  char buf[320];
  std::snprintf(buf, sizeof buf, "   1: %s %s %s 00000000:00000000 00:00000000 00000000 %5u        0 778 1\n",
                local.c_str(), remote.c_str(), state, uid);
  return buf;
}

TEST(PeerOwner, OnlyTheRowOfThisConnectionsFarEndCounts) {
  const unsigned me = 1000, other = 1001;
  // The back end at 127.0.0.1:4848, this side at 127.0.0.1:50000, as the
  // kernel prints them on this machine's byte order.
  const bool littleEndian = htonl(1) != 1;
  // The kernel prints an IPv4 address as a 32-bit word in host order: the bytes 7F 00 00 01 read
  // as 0100007F on a little-endian machine. Ports are plain numbers on either, 12F0 for 4848 and
  // C350 for 50000.
  const std::string lo = littleEndian ? "0100007F" : "7F000001";
  const std::string server = lo + ":12F0", client = lo + ":C350", otherClient = lo + ":C351";
  const std::string any = "00000000:12F0", none = "00000000:0000";
  const std::string mapped = littleEndian ? "0000000000000000FFFF0000" + lo : "00000000000000000000FFFF" + lo;
  const std::string server6 = mapped + ":12F0", client6 = mapped + ":C350";
  const std::string none6 = "00000000000000000000000000000000:0000";
  std::string unreadableOwner = row4(server, client, "01", 54321);
  // The odd user id is there to be found; its replacement is as wide, so the columns stay in place
  // and only the owner cannot be read as a number.
  unreadableOwner.replace(unreadableOwner.find("54321"), 5, "  x1z");
  struct Case {
    const char* name;
    std::string tcp4;
    std::string tcp6;
    PeerOwner expected;
  };
  // The row that counts has the back end as its local end, this side as its remote end and state
  // 01, established; 0A is a listener and 06 a closed connection waiting out its time. An owner
  // that cannot be read counts as another user, while a missing row is notFound.
  const Case cases[] = {
      {"our back end accepted it", kHeader4 + row4(server, client, "01", me), "", PeerOwner::user},
      {"another user accepted it", kHeader4 + row4(server, client, "01", other), "", PeerOwner::otherUser},
      // The attack: another user accepted, then our back end listens again.
      {"our listener does not vouch for another user's connection",
       kHeader4 + row4(server, none, "0A", me) + row4(server, client, "01", other), "", PeerOwner::otherUser},
      {"a listener alone is no connection", kHeader4 + row4(any, none, "0A", me), "", PeerOwner::notFound},
      {"our own end of the connection is not the far end", kHeader4 + row4(client, server, "01", me), "",
       PeerOwner::notFound},
      {"connections of other clients do not count",
       kHeader4 + row4(server, otherClient, "01", other) + row4(server, client, "01", me), "", PeerOwner::user},
      {"a closing connection is not this one", kHeader4 + row4(server, client, "06", me), "", PeerOwner::notFound},
      {"accepted over IPv6 by another user", kHeader4, row6(server6, client6, "01", other), PeerOwner::otherUser},
      {"accepted over IPv6 by our back end", kHeader4, row6(server6, client6, "01", me), PeerOwner::user},
      {"an IPv6 listener alone is no connection", kHeader4, row6(server6, none6, "0A", me), PeerOwner::notFound},
      {"an unreadable owner is not ours", kHeader4 + unreadableOwner, "",
       PeerOwner::otherUser},
      {"nothing listed", kHeader4, "", PeerOwner::notFound},
      {"garbage", "nonsense\n\n  0: zz\n", "", PeerOwner::notFound},
  };
  const Endpoint backEnd{"127.0.0.1", 4848}, us{"127.0.0.1", 50000};
  for (const auto& c : cases) {
    EXPECT_EQ(link::peerOwner(c.tcp4, c.tcp6, backEnd, us, me), c.expected) << c.name;
  }

  // Ends given as IPv6 text, and ends that are no address at all.
  const std::string loop6 = littleEndian ? "00000000000000000000000001000000" : "00000000000000000000000000000001";
  EXPECT_EQ(link::peerOwner("", row6(loop6 + ":12F0", loop6 + ":C350", "01", other), {"::1", 4848}, {"::1", 50000}, me),
            PeerOwner::otherUser);
  EXPECT_EQ(link::peerOwner(kHeader4 + row4(server, client, "01", other), "", {"::ffff:127.0.0.1", 4848},
                            {"::ffff:127.0.0.1", 50000}, me),
            PeerOwner::otherUser);
  // Our own row is in the table, yet a host name is not looked up and so matches nothing.
  EXPECT_EQ(link::peerOwner(kHeader4 + row4(server, client, "01", me), "", {"localhost", 4848}, us, me),
            PeerOwner::notFound);
  EXPECT_EQ(link::peerOwner(kHeader4 + row4(server, client, "01", me), "", backEnd, {"127.0.0.1", 0}, me),
            PeerOwner::notFound);
}

class EnvGuard {
public:
  // The value is copied because the pointer from g_getenv may not outlive a later g_setenv. An
  // empty optional means the variable was unset, so the destructor removes it instead of setting
  // it to an empty text.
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
  // USERPROFILE is still set here and must not be used. Taking the expected home from the same
  // database keeps the test free of a fixed account name.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(link::defaultTokenPath(false), std::string(pw->pw_dir) + "/.brelm/ws_token");
}

TEST(TokenFile, OnlyARegularFileOfTheUserCounts) {
  TempDir dir;
  writeFile(dir.file("good"), "  s3cret-token \r\n");
  writeFile(dir.file("blank"), " \n\t");
  writeFile(dir.file("huge"), std::string(5000, 'x'));
  // Points at the good file, so it can only be refused for being a link, not for its content.
  ASSERT_EQ(symlink(dir.file("good").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  // Nobody writes to this pipe: a plain blocking open for reading would wait for ever.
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
