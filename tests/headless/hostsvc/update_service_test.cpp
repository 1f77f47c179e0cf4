/*
 * Tests the update check from feed text to network transfer: which entries count as an offer, when
 * a launch may ask, what is stored, and how failures end. The service hands out coroutine tasks,
 * so finish() spawns one and runs the loop until a shared slot is filled, while start() returns
 * that slot at once for tests that act during a check. The launch tests inject in-memory
 * preferences and a canned fetcher. The HTTP tests leave the fetcher unset and let the service
 * talk to a local FeedServer. Time comes from a fake clock that the tests advance by hand.
 */
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/services/update_service.hpp"
#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/preferences.hpp"
#include "tests/support/test_support.hpp"

using quarn::FakeClock;
using quarn::Json;
using quarn::MemoryPreferences;
using quarn::Task;
using quarn::UpdateInfo;
using quarn::UpdateService;
using quarn::test::ConsoleCapture;
using quarn::test::runFor;
using quarn::test::runUntil;

namespace {

using Result = std::optional<UpdateInfo>;

// Both parameters are taken by value, so they live in the coroutine frame until the result is
// stored. An empty Result still fills the outer optional, which is how "finished with no offer"
// differs from "not finished".
Task<void> storeInto(Task<Result> task, std::shared_ptr<std::optional<Result>> out) {
  *out = co_await std::move(task);
}

// Starts the check; the outer optional is set once it has finished.
std::shared_ptr<std::optional<Result>> start(Task<Result> task) {
  auto out = std::make_shared<std::optional<Result>>();
  quarn::spawn(storeInto(std::move(task), out));
  return out;
}

// A check that does not finish in time fails the expectation here and then yields an empty Result,
// so callers may read the return value either way.
Result finish(Task<Result> task) {
  auto out = start(std::move(task));
  EXPECT_TRUE(runUntil([&] { return out->has_value(); }));
  return out->value_or(std::nullopt);
}

// The entry is pasted in as raw JSON, so a case can pass an object, a string or anything else. The
// macos entry has a high build but no version or link; a parser that read it by mistake would
// refuse the cases that expect an offer.
std::string feed(const std::string& entry) { return R"({"platforms":{"macos":{"build":999},"linux":)" + entry + "}}"; }

// Everything but the build is valid here, so the comparison with the installed build alone
// decides: against 120, 121 is an offer while 120 and 119 are not.
std::string feedFor(std::int64_t build) {
  return feed(R"({"build":)" + std::to_string(build) +
              R"(,"version":"1.2.0","url":"https://example.org/dl/quarn-1.2.0.tar.gz","released":"2025-03-01"})");
}

// ---------------------------------------------------------------- feed rules

TEST(UpdateFeed, ValidatesThePlatformEntryFieldByField) {
  struct Case {
    const char* name;
    std::string body;
    bool offered;
  };
  const Case cases[] = {
      {"newer build", feedFor(121), true},
      {"equal build", feedFor(120), false},
      {"older build", feedFor(119), false},
      {"www host", feed(R"({"build":121,"version":"1.2","url":"https://www.example.org/x"})"), true},
      {"http link", feed(R"({"build":121,"version":"1.2","url":"http://example.org/x"})"), false},
      {"other host", feed(R"({"build":121,"version":"1.2","url":"https://evil.net/x"})"), false},
      {"sub-domain", feed(R"({"build":121,"version":"1.2","url":"https://dl.example.org/x"})"), false},
      {"look-alike host", feed(R"({"build":121,"version":"1.2","url":"https://example.org.evil.net/x"})"), false},
      {"user info trick", feed(R"({"build":121,"version":"1.2","url":"https://example.org@evil.net/x"})"), false},
      {"url not text", feed(R"({"build":121,"version":"1.2","url":7})"), false},
      {"url missing", feed(R"({"build":121,"version":"1.2"})"), false},
      {"empty version", feed(R"({"build":121,"version":"","url":"https://example.org/x"})"), false},
      {"version not text", feed(R"({"build":121,"version":1.2,"url":"https://example.org/x"})"), false},
      {"build as text", feed(R"({"build":"121","version":"1.2","url":"https://example.org/x"})"), false},
      {"build as real", feed(R"({"build":121.0,"version":"1.2","url":"https://example.org/x"})"), false},
      {"build too large", feed(R"({"build":18446744073709551615,"version":"1.2","url":"https://example.org/x"})"),
       false},
      {"build null", feed(R"({"build":null,"version":"1.2","url":"https://example.org/x"})"), false},
      {"linux not an object", feed(R"("soon")"), false},
      {"no linux", R"({"platforms":{"macos":{"build":121,"version":"1.2","url":"https://example.org/x"}}})", false},
      {"platforms a list", R"({"platforms":[]})", false},
      {"no platforms", R"({"linux":{"build":121,"version":"1.2","url":"https://example.org/x"}})", false},
      {"document a list", R"([1,2])", false},
  };
  for (const auto& c : cases) {
    const auto info = UpdateService::parseFeed(c.body, 120, "example.org");
    // A refused entry is an empty result, not an exception. The row name is printed because the
    // loop carries on after a mismatch.
    EXPECT_EQ(info.has_value(), c.offered) << c.name;
  }
}

TEST(UpdateFeed, CarriesTheOfferAndAReleaseDateOnlyWhenItIsText) {
  const auto info = UpdateService::parseFeed(feedFor(121), 120, "example.org");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "1.2.0");
  EXPECT_EQ(info->build, 121);
  EXPECT_EQ(info->url, "https://example.org/dl/quarn-1.2.0.tar.gz");
  EXPECT_EQ(info->released, "2025-03-01");

  // Each string is pasted in as raw JSON: empty text, a number, null and a list. None of them
  // spoils the offer; the date is just left unset, and empty text counts as no date too.
  for (const char* released : {R"("")", "20250301", "null", R"(["2025"])"}) {
    const auto other = UpdateService::parseFeed(
        feed(std::string(R"({"build":121,"version":"1.2","url":"https://example.org/x","released":)") + released +
             "}"),
        120, "example.org");
    ASSERT_TRUE(other) << released;
    EXPECT_FALSE(other->released) << released;
  }
  // Text that is not JSON throws, unlike well-formed JSON of the wrong shape, which gives an empty
  // result. fetchLatest() turns such an exception into a console line.
  EXPECT_THROW(UpdateService::parseFeed("{not json", 120, "example.org"), std::runtime_error);
}

TEST(UpdateInfoValue, EqualityHashAndDebugText) {
  const UpdateInfo a{"1.2.0", 121, "https://example.org/x", "2025-03-01"};
  UpdateInfo b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<UpdateInfo>{}(a), std::hash<UpdateInfo>{}(b));
  // Dropping the date alone must make the values differ, so released takes part in equality.
  b.released.reset();
  EXPECT_NE(a, b);
  // The second a is a duplicate and collapses, leaving a and b: two elements.
  std::unordered_set<UpdateInfo> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.toString(), "UpdateInfo(1.2.0+121, https://example.org/x)");
}

// ---------------------------------------------------------------- launch rules

struct FakeFeed {
  std::string body;
  bool fail = false;
  // Holds the address of each request in order, failed ones included, so its size tells whether a
  // check went out at all.
  std::vector<std::string> urls;
};

// The address is recorded before the failure is raised, so a failed fetch still counts as a
// request. Being a coroutine, it delivers the exception to whoever awaits the task. The feed is
// held by shared pointer so that it outlasts the running task.
Task<std::string> serveFake(std::shared_ptr<FakeFeed> feed, std::string url) {
  feed->urls.push_back(std::move(url));
  if (feed->fail) throw std::runtime_error("network is unreachable");
  co_return feed->body;
}

// The preferences and feed are shared with the service's callbacks, but the clock is passed as a
// plain pointer, so a harness must outlive the services made from it.
struct Harness {
  FakeClock clock;
  std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();

  // Each call builds a new service over the same clock, preferences and feed, so two calls act
  // like two launches of one installation.
  UpdateService service() {
    UpdateService::Options o;
    o.site.host = "example.org";
    o.clock = &clock;
    o.fetcher = [f = feed](std::string url) { return serveFake(f, std::move(url)); };
    o.openPreferences = [p = prefs]() -> std::shared_ptr<quarn::Preferences> { return p; };
    return UpdateService(std::move(o));
  }
};

TEST(UpdateLaunchCheck, DailyRuleSwitchAndDeclinedBuild) {
  // 24 * 60 * 60 * 1000 milliseconds.
  constexpr std::int64_t kDay = 86'400'000;
  struct Case {
    const char* name;
    // Kept as Json rather than bool so that a row can store a value of the wrong type under the
    // switch's key. Empty means the key is not written.
    std::optional<Json> enabled;
    std::optional<std::int64_t> lastAgoMs; // now - last; negative: in the future
    std::optional<std::int64_t> dismissed;
    std::int64_t feedBuild;
    bool fetchFails;
    bool fetched;
    bool offered;
    bool stampsTime;
  };
  // The daily limit ends at exactly one day: kDay - 1 is still too early, kDay is not. A last
  // check in the future does not block, so a clock that was set back cannot silence the check. The
  // time is stamped whenever a fetch was tried, even if it failed or offered nothing. A declined
  // build hides that build only: declining 119 leaves 121 on offer.
  const Case cases[] = {
      {"first launch", {}, {}, {}, 121, false, true, true, true},
      {"within a day", {}, kDay - 1, {}, 121, false, false, false, false},
      {"exactly a day", {}, kDay, {}, 121, false, true, true, true},
      {"last check in the future", {}, -1, {}, 121, false, true, true, true},
      {"switched off", Json(false), {}, {}, 121, false, false, false, false},
      {"switched on", Json(true), {}, {}, 121, false, true, true, true},
      {"unreadable switch is off", Json("yes"), {}, {}, 121, false, false, false, false},
      {"failed fetch still stamps", {}, {}, {}, 121, true, true, false, true},
      {"same build", {}, {}, {}, 120, false, true, false, true},
      {"declined build", {}, {}, 121, 121, false, true, false, true},
      {"older declined build", {}, {}, 119, 121, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const std::int64_t now = h.clock.wallMs();
    if (c.enabled) {
      // Only booleans and strings occur in the table; any other Json type would make
      // get<std::string>() throw.
      if (c.enabled->is_boolean()) h.prefs->setBool(UpdateService::kEnabledKey, c.enabled->get<bool>());
      else h.prefs->setString(UpdateService::kEnabledKey, c.enabled->get<std::string>());
    }
    // The row gives an age, so -1 is stored as now + 1, one millisecond ahead of the clock.
    if (c.lastAgoMs) h.prefs->setInt(UpdateService::kLastCheckKey, now - *c.lastAgoMs);
    if (c.dismissed) h.prefs->setInt(UpdateService::kDismissedBuildKey, *c.dismissed);
    h.feed->body = feedFor(c.feedBuild);
    h.feed->fail = c.fetchFails;
    // Read after the seeding above, so a skipped check is held to the row's own starting value,
    // which may be "not set".
    const auto before = h.prefs->getInt(UpdateService::kLastCheckKey);

    // finish() runs the loop inside this expression, so the temporary service lives until the
    // check is done.
    const Result r = finish(h.service().checkOnLaunch(120));

    EXPECT_EQ(r.has_value(), c.offered);
    EXPECT_EQ(h.feed->urls.size(), c.fetched ? 1u : 0u);
    if (c.fetched) {
      // The harness sets only the host; https and the missing port are the site's defaults.
      EXPECT_EQ(h.feed->urls[0], "https://example.org/latest.json");
    }
    if (c.stampsTime) {
      EXPECT_EQ(h.prefs->getInt(UpdateService::kLastCheckKey), now);
    } else {
      EXPECT_EQ(h.prefs->getInt(UpdateService::kLastCheckKey), before);
    }
  }
}

TEST(UpdateLaunchCheck, DeclinedBuildIsStillOfferedOnDemand) {
  Harness h;
  // Stores the declined build in the same preferences that the service opens later.
  UpdateService::dismiss(121, h.prefs.get());
  h.feed->body = feedFor(121);
  auto service = h.service();
  // This call also stamps the check time, so the on-demand call below would be turned away on two
  // counts if it followed the launch rules.
  EXPECT_FALSE(finish(service.checkOnLaunch(120)));
  // Within the day, past the switch and the declined build.
  const auto onDemand = finish(service.fetchLatest(120));
  ASSERT_TRUE(onDemand);
  EXPECT_EQ(onDemand->build, 121);
}

TEST(UpdateLaunchCheck, FailuresAreLinesNotExceptions) {
  ConsoleCapture console;
  Harness h;
  UpdateService::Options o;
  o.clock = &h.clock;
  // The return type has to be spelled out: a lambda that only throws would be deduced as returning
  // void and would not fit the callback.
  o.openPreferences = []() -> std::shared_ptr<quarn::Preferences> { throw std::runtime_error("disk gone"); };
  EXPECT_FALSE(finish(UpdateService(o).checkOnLaunch(120)));
  EXPECT_TRUE(console.contains("Update check skipped, preferences unavailable: disk gone"));

  // The JSON is cut off in the middle. Only the start of the console line is compared, because the
  // rest is the parser's own wording.
  h.feed->body = "{\"platforms\":";
  EXPECT_FALSE(finish(h.service().fetchLatest(120)));
  EXPECT_TRUE(console.contains("Update check did not complete: "));

  h.feed->fail = true;
  // The time stamp cannot be saved either, yet the check must still go on to the fetch: the
  // expected line carries the network error.
  h.prefs->failWrites = true;
  EXPECT_FALSE(finish(h.service().checkOnLaunch(120)));
  EXPECT_TRUE(console.contains("Update check did not complete: network is unreachable"));

  // The manual check tells an unreachable feed from one with nothing newer.
  auto reached = [&]() {
    auto out = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing and takes the task and slot as parameters. Captures would live
    // in the closure, which is destroyed at the end of this statement, while parameters are kept
    // in the coroutine frame.
    quarn::spawn([](Task<UpdateService::Check> t, std::shared_ptr<std::optional<bool>> o) -> Task<void> {
      *o = (co_await std::move(t)).reached;
    }(h.service().checkLatest(120), out));
    EXPECT_TRUE(runUntil([&] { return out->has_value(); }));
    return out->value_or(true);
  };
  // The feed is still set to fail from the step above.
  EXPECT_FALSE(reached());
  h.feed->fail = false;
  // The same build as the installed one: nothing to offer, but the feed did answer.
  h.feed->body = feedFor(120);
  EXPECT_TRUE(reached());
}

TEST(UpdatePreferences, SwitchAndDeclinedBuild) {
  ConsoleCapture console;
  MemoryPreferences prefs;
  // With nothing stored the check is on.
  EXPECT_TRUE(UpdateService::isEnabled(&prefs));
  EXPECT_TRUE(UpdateService::setEnabled(false, &prefs));
  EXPECT_FALSE(UpdateService::isEnabled(&prefs));
  UpdateService::setEnabled(true, &prefs);
  EXPECT_TRUE(UpdateService::isEnabled(&prefs));
  // A stored value that is not a boolean reads as off, even the number 1.
  prefs.setInt(UpdateService::kEnabledKey, 1);
  EXPECT_FALSE(UpdateService::isEnabled(&prefs));

  prefs.failWrites = true;
  // A failed write is reported through the return value, so the caller can keep showing the old
  // state.
  EXPECT_FALSE(UpdateService::setEnabled(false, &prefs)) << "the settings switch must not move";
  UpdateService::dismiss(7, &prefs);
  EXPECT_TRUE(console.contains("Could not save the update-check preference: "));
  EXPECT_TRUE(console.contains("Could not save the dismissed update build: "));
}

TEST(UpdatePreferences, WithoutPreferencesTheFileIsUsed) {
  // The path is optional, and the test stops here if there is none.
  const auto folderPath = quarn::FilePreferences::defaultPath();
  ASSERT_TRUE(folderPath);
  const std::string path = *folderPath;
  UpdateService::setEnabled(false);
  UpdateService::dismiss(130);
  EXPECT_FALSE(UpdateService::isEnabled());
  // A second instance opened after the writes, so the values must have reached the file and not
  // just the memory of the first one.
  quarn::FilePreferences reread(path);
  EXPECT_EQ(reread.getBool(UpdateService::kEnabledKey), false);
  EXPECT_EQ(reread.getInt(UpdateService::kDismissedBuildKey), 130);
  // The file is the default one, so the keys are removed to keep later users of the same path from
  // finding the check switched off. The last expectation shows that the removal was saved too.
  reread.remove(UpdateService::kEnabledKey);
  reread.remove(UpdateService::kDismissedBuildKey);
  EXPECT_TRUE(UpdateService::isEnabled());
}

// ---------------------------------------------------------------- over HTTP

// A feed server on 127.0.0.1. `respond` decides each answer; messages it
// keeps (paused) are answered later by the test.
class FeedServer {
public:
  std::function<void(SoupServerMessage*)> respond;
  // One "METHOD path" entry per request, in order of arrival.
  std::vector<std::string> paths;
  // Each entry owns a reference taken in hold() and given back in the destructor.
  std::vector<SoupServerMessage*> held;

  FeedServer() {
    server_ = soup_server_new(nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, so test runs do not collide. If listening fails,
    // port() stays 0 and no handler is installed.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // The chosen port is known only now and is read back from the server's address. The list and
    // its entries belong to the caller and are freed together.
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // A null path makes this the handler for every path. It receives a plain this pointer, so the
    // object must stay where it was built.
    soup_server_add_handler(server_, nullptr, &FeedServer::handle, this, nullptr);
  }

  ~FeedServer() {
    soup_server_disconnect(server_);
    for (auto* m : held) g_object_unref(m);
    g_object_unref(server_);
  }

  int port() const { return port_; }

  // The body is copied because callers pass strings that may be gone before libsoup has sent the
  // answer.
  static void reply(SoupServerMessage* msg, unsigned status, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  // Keeps the request unanswered until the test releases it.
  void hold(SoupServerMessage* msg) {
    // Without the pause libsoup would send the response as soon as the handler returns. The extra
    // reference keeps the message valid until the test comes back to it.
    soup_server_message_pause(msg);
    held.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
  }

private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    auto* s = static_cast<FeedServer*>(self);
    // Recorded before any answer is chosen, so requests that get an error count as well.
    s->paths.emplace_back(std::string(soup_server_message_get_method(msg)) + " " + path);
    if (s->respond) s->respond(msg);
    else reply(msg, 404, "");
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
};

class UpdateOverHttp : public ::testing::Test {
protected:
  FakeClock clock;
  FeedServer server;

  UpdateService service() {
    UpdateService::Options o;
    // Plain http is accepted here because the host is this machine. With no fetcher set, the
    // service uses its own HTTP transfer.
    o.site = quarn::MakerSite{"http", "127.0.0.1", server.port()};
    o.clock = &clock;
    return UpdateService(std::move(o));
  }
  std::string feedOnThisHost(std::int64_t build) {
    // The link must be https on the site's host to pass the feed rules, although the feed itself
    // arrives over http. The link is only compared, not downloaded.
    return feed(R"({"build":)" + std::to_string(build) + R"(,"version":"1.2.0","url":"https://127.0.0.1/dl/q.tgz"})");
  }
};

TEST_F(UpdateOverHttp, FetchesTheFeedAndOffersANewerBuild) {
  const std::string body = feedOnThisHost(121);
  server.respond = [body](SoupServerMessage* m) { FeedServer::reply(m, 200, body); };
  const auto info = finish(service().fetchLatest(120));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->build, 121);
  EXPECT_EQ(info->url, "https://127.0.0.1/dl/q.tgz");
  ASSERT_EQ(server.paths.size(), 1u);
  EXPECT_EQ(server.paths[0], "GET /latest.json");
}

TEST_F(UpdateOverHttp, BadAnswersDoNotComplete) {
  const std::string good = feedOnThisHost(121);
  std::string badUtf8 = good;
  // The byte 0xFF cannot occur in UTF-8. It sits inside the version text, so the JSON structure
  // stays intact and the encoding is the only fault.
  badUtf8.replace(badUtf8.find("1.2.0"), 5, "1.2\xff");
  // A valid offer apart from its size: 300 * 1024 = 307,200 bytes of padding in an extra field.
  const std::string oversize = feed(R"({"build":121,"version":"1.2.0","url":"https://127.0.0.1/x","pad":")" +
                                    std::string(300 * 1024, 'a') + "\"}");
  struct Case {
    const char* name;
    std::function<void(SoupServerMessage*)> respond;
    const char* line;
  };
  const std::string redirectTo = "http://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere.json";
  const Case cases[] = {
      {"404", [](SoupServerMessage* m) { FeedServer::reply(m, 404, "missing"); }, "HTTP 404"},
      {"redirect not followed",
       [&](SoupServerMessage* m) {
         // The redirect target serves a valid offer, so following the redirect would produce a
         // result and fail the case.
         if (std::string(g_uri_get_path(soup_server_message_get_uri(m))) == "/elsewhere.json") {
           FeedServer::reply(m, 200, good);
         } else {
           soup_server_message_set_redirect(m, 302, redirectTo.c_str());
         }
       },
       "HTTP 302"},
      {"invalid UTF-8", [&](SoupServerMessage* m) { FeedServer::reply(m, 200, badUtf8); }, "not valid UTF-8"},
      {"oversize with length", [&](SoupServerMessage* m) { FeedServer::reply(m, 200, oversize); }, "larger than"},
      {"oversize chunked",
       [&](SoupServerMessage* m) {
         soup_server_message_set_status(m, 200, nullptr);
         auto* headers = soup_server_message_get_response_headers(m);
         // Chunked encoding announces no length, so the limit has to be enforced by counting bytes
         // as they arrive. The row before this one sends the same body with its length known.
         soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
         auto* body = soup_server_message_get_response_body(m);
         for (std::size_t at = 0; at < oversize.size(); at += 8192) {
           const std::string part = oversize.substr(at, 8192);
           soup_message_body_append(body, SOUP_MEMORY_COPY, part.data(), part.size());
         }
         // Marks the end of the body; without it libsoup would wait for more chunks.
         soup_message_body_complete(body);
       },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per row, so that a line from an earlier case cannot satisfy this one.
    ConsoleCapture console;
    server.respond = c.respond;
    EXPECT_FALSE(finish(service().fetchLatest(120)));
    EXPECT_TRUE(console.contains(std::string("Update check did not complete: ")));
    EXPECT_TRUE(console.contains(c.line)) << console.text();
  }
  // A body just under the cap is read whole.
  server.respond = [&](SoupServerMessage* m) {
    // 255 * 1024 = 261,120 bytes of padding plus the feed around it. The offer must come through,
    // which also shows that the unknown pad field is ignored.
    std::string big = feed(R"({"build":121,"version":"1.2.0","url":"https://127.0.0.1/x","pad":")" +
                           std::string(255 * 1024, 'a') + "\"}");
    FeedServer::reply(m, 200, big);
  };
  EXPECT_TRUE(finish(service().fetchLatest(120)));
}

TEST_F(UpdateOverHttp, ResponseAndBodyEachHaveTenSeconds) {
  ConsoleCapture console;
  server.respond = [this](SoupServerMessage* m) { server.hold(m); };
  auto out = start(service().fetchLatest(120));
  // The clock may move only once the request has reached the server; otherwise the advance could
  // come before the wait being measured.
  ASSERT_TRUE(runUntil([&] { return server.held.size() == 1; }));

  clock.advance(9'000);
  runFor(50);
  ASSERT_FALSE(out->has_value());

  // Headers and the start of the body arrive, then the server stalls: the
  // body gets ten seconds of its own, counted from the headers.
  SoupServerMessage* m = server.held[0];
  soup_server_message_set_status(m, 200, nullptr);
  soup_message_headers_set_encoding(soup_server_message_get_response_headers(m), SOUP_ENCODING_CHUNKED);
  // Exactly the 12 bytes of {"platforms" are sent and the body is not completed, so the client
  // goes on waiting for the rest.
  soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC, "{\"platforms\"", 12);
  soup_server_message_unpause(m);
  // Gives the headers time to reach the client before the clock moves. If they were still on their
  // way, the next advance would count against the response limit: 9,000 + 9,999 is past 10,000.
  runFor(200);
  // Now 18,999 ms after the request but 9,999 ms after the headers, so a single limit for both
  // phases would already have ended the check.
  clock.advance(9'999);
  runFor(50);
  ASSERT_FALSE(out->has_value());
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return out->has_value(); }));
  EXPECT_FALSE(**out);
  EXPECT_TRUE(console.contains("Update check did not complete: Timed out after 10000 ms"));
}

TEST_F(UpdateOverHttp, NoResponseWithinTenSeconds) {
  ConsoleCapture console;
  server.respond = [this](SoupServerMessage* m) { server.hold(m); };
  auto out = start(service().fetchLatest(120));
  ASSERT_TRUE(runUntil([&] { return server.held.size() == 1; }));
  // The limit falls at exactly 10,000 ms: at 9,999 the check is still waiting, and one more
  // millisecond ends it.
  clock.advance(9'999);
  runFor(50);
  ASSERT_FALSE(out->has_value());
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return out->has_value(); }, 2000));
  EXPECT_FALSE(**out);
  EXPECT_TRUE(console.contains("Update check did not complete: Timed out after 10000 ms"));
}

TEST_F(UpdateOverHttp, LaunchCheckStampsTheTimeWhenTheServerFails) {
  auto prefs = std::make_shared<MemoryPreferences>();
  UpdateService::Options o;
  o.site = quarn::MakerSite{"http", "127.0.0.1", server.port()};
  o.clock = &clock;
  o.openPreferences = [prefs]() -> std::shared_ptr<quarn::Preferences> { return prefs; };
  server.respond = [](SoupServerMessage* m) { FeedServer::reply(m, 500, ""); };
  // The options are copied into each service, so the second launch below starts from the same
  // clock and preferences.
  EXPECT_FALSE(finish(UpdateService(o).checkOnLaunch(120)));
  EXPECT_EQ(prefs->getInt(UpdateService::kLastCheckKey), clock.wallMs());
  // The next launch on the same day does not ask again.
  clock.advance(60'000);
  EXPECT_FALSE(finish(UpdateService(o).checkOnLaunch(120)));
  // One minute later is well within the day, so the count stays at the first launch's single
  // request.
  EXPECT_EQ(server.paths.size(), 1u);
}

TEST(UpdateFetch, PlainHttpOnlyToThisMachine) {
  ConsoleCapture console;
  FakeClock clock;
  UpdateService::Options o;
  o.site = quarn::MakerSite{"http", "example.org", -1};
  o.clock = &clock;
  EXPECT_FALSE(finish(UpdateService(o).fetchLatest(120)));
  EXPECT_TRUE(console.contains("Update check did not complete: refusing to fetch without https"));
}

} // namespace
