// Support links without a display: the report link's encoding, the pages'
// addresses, the download-link rule, the scheme rule, and how the opener's
// answers and failures come back (with the platform's URL opener as the
// default).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "lib/services/platform.hpp"
#include "lib/widgets/logic/support_links.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Only the host is set. The scheme keeps its default, which the expected addresses below show to
// be https.
MakerSite site() {
  MakerSite s;
  s.host = "quarn.example";
  return s;
}

// Bridges a coroutine to a test that waits on a flag. The result is stored before the flag is set,
// so a waiter that sees the flag also sees the value. If the task throws, the flag stays false.
template <typename T>
Task<void> collect(Task<T> task, std::shared_ptr<std::optional<T>> out, std::shared_ptr<bool> done) {
  *out = co_await std::move(task);
  *done = true;
}

// Runs a task to its end from ordinary test code by turning the main loop. When the wait runs out,
// the expectation fails and the result is empty, so a comparison with true or false fails as well.
template <typename T>
std::optional<T> finish(Task<T> task) {
  // Both results are shared, not locals taken by reference: after a timeout the coroutine may
  // still finish later and write to them when this function has already returned.
  auto out = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<bool>(false);
  spawn(collect<T>(std::move(task), out, done), "test task");
  EXPECT_TRUE(runUntil([&] { return *done; }, 2000));
  return *out;
}

TEST(ReportLink, EncodesTheTextAsOneComponent) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Letters and a small set of marks pass through, and the rest is escaped byte by byte in UTF-8,
  // so one character can give several escapes: the accented e gives two and the emoji four. A
  // space becomes %20, not a plus sign, and a real plus is escaped too.
  const Case cases[] = {
      {"plain", "plain"},
      {"two words", "two%20words"},
      {"line one\nline two", "line%20one%0Aline%20two"},
      {"crlf\r\n", "crlf%0D%0A"},
      {"-_.!~*'()", "-_.!~*'()"},                                     // left as they are
      {"a&b=c#d?e/f:g+h,i;j@k$l%m", "a%26b%3Dc%23d%3Fe%2Ff%3Ag%2Bh%2Ci%3Bj%40k%24l%25m"},
      {"caf\xC3\xA9", "caf%C3%A9"},                                  // UTF-8 bytes
      {"\xF0\x9F\x93\xA1", "%F0%9F%93%A1"},
      {"[x]<y>{z}|\"^`", "%5Bx%5D%3Cy%3E%7Bz%7D%7C%22%5E%60"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeUriComponent(c.text), c.encoded) << c.text;
    // The text travels in the fragment, which browsers do not send with the page request. Escaping
    // "#", "&" and "=" keeps it one value however it is written.
    EXPECT_EQ(quarnReportUri(c.text, site()), std::string("https://quarn.example/#report=") + c.encoded);
  }
}

TEST(SupportPages, AddressesAndWhatAFailureNames) {
  struct Case {
    SupportPageId id;
    const char* url;
  };
  const Case cases[] = {
      {SupportPageId::troubleshooting, "https://quarn.example/troubleshooting"},
      {SupportPageId::docs, "https://quarn.example/docs/"},
      {SupportPageId::terms, "https://quarn.example/terms"},
      {SupportPageId::privacy, "https://quarn.example/privacy"},
      {SupportPageId::diagnosticsHelp, "https://quarn.example/troubleshooting#diagnostics"},
  };
  for (const Case& c : cases) {
    // For these pages a failure names the full address, the same string as the one opened. The
    // download page below differs.
    EXPECT_EQ(supportPage(c.id, site()), (SupportPage{c.url, c.url}));
  }
}

TEST(SupportPages, OfferedDownloadLinkOrTheDownloadPage) {
  const std::string page = "https://quarn.example/download";
  struct Case {
    const char* offered;
    std::string opened;
  };
  // An accepted link is opened exactly as offered, so the capitals in "QUARN.example" stay even
  // though the host comparison ignores case. Anything else falls back to the fixed page. The
  // backslash row has two readings: the maker's host if a backslash counts as a slash, or
  // evil.test if the part before the "@" is user information; it is refused.
  const Case cases[] = {
      {"https://quarn.example/releases/quarn-1.4.deb", "https://quarn.example/releases/quarn-1.4.deb"},
      {"https://www.quarn.example/releases/quarn-1.4.deb", "https://www.quarn.example/releases/quarn-1.4.deb"},
      {"https://QUARN.example/get", "https://QUARN.example/get"},
      {"http://quarn.example/releases/quarn-1.4.deb", page},     // not https
      {"https://mirror.example/quarn-1.4.deb", page},            // another host
      {"https://quarn.example.evil.test/x", page},               // the maker host as a prefix
      {"https://www.www.quarn.example/x", page},                 // only one leading www
      {"https://user@quarn.example/x", page},                    // user information
      {"https://quarn.example\\@evil.test/x", page},
      {"not a link", page},
      {"", page},
      {"mailto:someone@quarn.example", page},
  };
  for (const Case& c : cases) {
    const SupportPage p = downloadPage(c.offered, site());
    EXPECT_EQ(p.url, c.opened) << c.offered;
    // A failure always names the host and /download, whatever was offered.
    EXPECT_EQ(p.failureName, "quarn.example/download") << c.offered;
  }
}

TEST(LinkSchemes, OnlyWebAndMailLinksMayBeOpened) {
  // The rule is a short list of permitted schemes, compared without regard to case, so an unknown
  // scheme is refused by default. Plain http passes here for any host, while the download rule
  // above insists on https and the maker's host.
  const std::pair<const char*, bool> cases[] = {
      {"https://quarn.example/", true},
      {"HTTPS://quarn.example/", true},
      {"http://node.local/page", true},
      {"mailto:help@quarn.example", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ssh://host", false},
      {"smb://share/x", false},
      {"x-custom-handler:run", false},
      {"quarn.example/docs", false}, // no scheme
      {"", false},
      {"/local/path", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(isOpenableLinkScheme(url), allowed) << url;
}

// A replaceable opener that records what it was asked and answers as told.
struct FakeOpener {
  // "no" is an ordinary answer, while "fail" throws. The tests need both because they are logged
  // differently.
  enum class Answer { yes, no, fail };
  Answer answer = Answer::yes;
  std::vector<std::string> asked;
};

// The parameters are taken by value so that they live in the coroutine's frame across the wait;
// references could outlast what they point to.
Task<bool> fakeOpen(std::shared_ptr<FakeOpener> fake, std::string url) {
  // Recorded before the wait and before any throw, so failed attempts are counted too.
  fake->asked.push_back(url);
  // Makes the answer arrive on a later turn, so callers are tested with an opener that really
  // suspends them.
  co_await delay(1);
  if (fake->answer == FakeOpener::Answer::fail) throw std::runtime_error("no browser");
  co_return fake->answer == FakeOpener::Answer::yes;
}

class OpenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake_ = std::make_shared<FakeOpener>();
    // The lambda gets its own share of the fake instead of the fixture, so a call still in flight
    // keeps it alive.
    auto fake = fake_;
    setDebugUrlOpener([fake](std::string url) { return fakeOpen(fake, std::move(url)); });
  }
  // Both the opener and the platform registry are global, so they are cleared here to keep one
  // test's fakes out of the next.
  void TearDown() override {
    setDebugUrlOpener(nullptr);
    platform::install(nullptr, nullptr);
  }
  std::shared_ptr<FakeOpener> fake_;
};

TEST_F(OpenerTest, ExternalLinkAnswersWhatTheOpenerSays) {
  ConsoleCapture log;
  fake_->answer = FakeOpener::Answer::yes;
  EXPECT_EQ(finish(openExternalUri("https://node.example/page")), true);
  fake_->answer = FakeOpener::Answer::no;
  EXPECT_EQ(finish(openExternalUri("https://node.example/page")), false);
  // Must come before the failing call below, because the capture keeps collecting and would then
  // contain this text.
  EXPECT_FALSE(log.contains("Could not open")); // a plain "no" is not an error
  fake_->answer = FakeOpener::Answer::fail;
  // The exception does not reach the caller: it turns into false and a log line with the
  // exception's message after the address.
  EXPECT_EQ(finish(openExternalUri("https://node.example/x")), false);
  EXPECT_TRUE(log.contains("Could not open https://node.example/x: no browser")) << log.text();
  // One request per call, so neither a "no" nor a failure is retried.
  EXPECT_EQ(fake_->asked.size(), 3u);
}

TEST_F(OpenerTest, OtherSchemesNeverReachTheOpener) {
  ConsoleCapture log;
  for (const char* url : {"file:///home/user/.ssh/id_ed25519", "javascript:alert(1)", "x-run:calc"}) {
    // Both entry points are tried, since each must apply the scheme rule by itself. The empty list
    // below shows that the refusal comes before the opener is asked.
    EXPECT_EQ(finish(openExternalUri(url)), false) << url;
    EXPECT_EQ(finish(openSupportLink(url)), false) << url;
  }
  EXPECT_TRUE(fake_->asked.empty());
  EXPECT_TRUE(log.contains("Not opening file:///home/user/.ssh/id_ed25519")) << log.text();
}

TEST_F(OpenerTest, SupportLinkLogsEachWayOfNotOpening) {
  {
    // Each block has its own capture, so the lines logged in one case cannot satisfy or spoil the
    // checks of the next.
    ConsoleCapture log;
    fake_->answer = FakeOpener::Answer::yes;
    EXPECT_EQ(finish(openSupportLink("https://quarn.example/docs/")), true);
    // Success logs nothing at all.
    EXPECT_EQ(log.text(), "");
  }
  {
    ConsoleCapture log;
    fake_->answer = FakeOpener::Answer::no;
    EXPECT_EQ(finish(openSupportLink("https://quarn.example/docs/")), false);
    EXPECT_FALSE(log.contains("Could not open"));
    EXPECT_TRUE(log.contains("No handler opened https://quarn.example/docs/"));
  }
  {
    ConsoleCapture log;
    fake_->answer = FakeOpener::Answer::fail;
    EXPECT_EQ(finish(openSupportLink("https://quarn.example/terms")), false);
    // A failure logs two lines, the cause and then the general outcome, while a plain "no" above
    // logs only the outcome.
    EXPECT_TRUE(log.contains("Could not open https://quarn.example/terms: no browser"));
    EXPECT_TRUE(log.contains("No handler opened https://quarn.example/terms"));
  }
}

TEST_F(OpenerTest, ReportTextStaysOutOfTheLog) {
  ConsoleCapture log;
  fake_->answer = FakeOpener::Answer::fail;
  // The text holds an identity as a stand-out word, so the last check can look for it in the log.
  const std::string link = quarnReportUri("my identity a1b2c3 and what went wrong", site());
  EXPECT_EQ(finish(openExternalUri(link)), false);
  ASSERT_EQ(fake_->asked.size(), 1u);
  EXPECT_EQ(fake_->asked[0], link); // the opener gets the whole link
  // The log keeps the address up to "#report=" and puts an ellipsis in place of the text, so the
  // line still tells which link failed.
  EXPECT_TRUE(log.contains("Could not open https://quarn.example/#report=…: no browser")) << log.text();
  EXPECT_FALSE(log.contains("a1b2c3"));
}

// The platform's URL opener as the default.
class FakeUrlOpener final : public engine::UrlOpener {
public:
  std::vector<std::string> opened;
  bool fail = false;
  void open(const std::string& url, engine::Completion<void> done) override {
    opened.push_back(url);
    // Copied now, so the posted answer keeps the setting from the time of the call and does not
    // touch this object later.
    const bool f = fail;
    // The completion runs after open() has returned, never inside it, which is the order a caller
    // meets with a real asynchronous opener.
    postMicrotask([done, f]() {
      done(f ? engine::Result<void>::failure("no_handler", "No application handles the link")
             : engine::Result<void>::success());
    });
  }
};

class FakeRegistry final : public engine::PlatformRegistry {
public:
  std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
  std::vector<std::string> pluginNames() const override { return {"url_opener"}; }
  std::shared_ptr<void> findImplementation(std::string_view name) const override {
    // The returned pointer has lost its type, so the name is the only thing that tells the caller
    // what to cast it to. Other names give null, meaning that the facility is absent.
    return name == engine::UrlOpener::kInterfaceName ? opener : nullptr;
  }
  void invokeMethod(const std::string&, engine::MethodCall, engine::MethodReply reply) override {
    // Every method call gets the missing-implementation reply, so a caller that waits for an
    // answer does not hang.
    postMicrotask([reply]() { reply(engine::MethodResponse::missingImplementation()); });
  }
};

TEST_F(OpenerTest, DefaultOpenerGoesThroughThePlatformUrlOpener) {
  // Removes the fake installed by SetUp, which would otherwise answer in place of the platform.
  setDebugUrlOpener(nullptr); // the default
  FakeRegistry registry;
  // The registry is a local passed by address, so it has to be uninstalled before this test
  // returns; the last step does that.
  platform::install(&registry, nullptr);
  EXPECT_EQ(finish(openExternalUri("https://quarn.example/privacy")), true);
  EXPECT_EQ(registry.opener->opened, (std::vector<std::string>{"https://quarn.example/privacy"}));

  ConsoleCapture log;
  registry.opener->fail = true;
  EXPECT_EQ(finish(openSupportLink("https://quarn.example/terms")), false);
  // The message from the failed platform result takes the place that the exception text has with
  // the fake opener.
  EXPECT_TRUE(log.contains("Could not open https://quarn.example/terms: No application handles the link")) << log.text();

  // Without the facility nothing opens, and nothing throws.
  platform::install(nullptr, nullptr);
  EXPECT_EQ(finish(openExternalUri("https://quarn.example/privacy")), false);
}

TEST(SupportSite, DefaultsToTheBuildsMakerHostOverHttps) {
  setQuarnSupportSite(std::nullopt);
  EXPECT_EQ(quarnSupportSite().scheme, "https");
  // Compared with the build's own value because the host differs between builds and cannot be
  // written out here.
  EXPECT_EQ(quarnSupportSite().host, MakerSite::fromBuild().host);
  setQuarnSupportSite(site());
  // Without a site argument the link uses the site set just above.
  EXPECT_EQ(quarnReportUri("x"), "https://quarn.example/#report=x");
  // Puts the default back, since the setting is global and would otherwise reach later tests.
  setQuarnSupportSite(std::nullopt);
}

} // namespace
} // namespace quarn::test
