// The join flow's state over fakes of the link, the picker, the clipboard
// and the invitation channel.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "lib/screens/networks/logic/join_network_flow.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/base64.hpp"
#include "lib/utils/network_invite_code.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

const std::string kInvite = R"({"network_id":"n1","name":"Ridge Watch"})";

// The reply is the same whatever bytes were sent, so the network name the tests expect comes from
// here and not from decoding kInvite.
Json previewReply(const std::string& id = "n1", bool changesService = false) {
  return Json{{"event", "network_invitation_preview"}, {"name", "Ridge Watch"}, {"network_id", id},
              {"changes_service", changesService}, {"service_identity", "svc-1234"},
              {"changes_allocation", false}, {"keeps_sync_off", false}};
}

struct Fakes {
  // Replies by action; a held action waits for the test to answer.
  std::map<std::string, std::function<Json(const Json&)>> replies;
  // An action is held as soon as its key exists, even with an empty queue, and this takes
  // precedence over replies. A deque keeps references to earlier completers valid when another
  // request is appended.
  std::map<std::string, std::deque<Completer<Json>>> held;
  // Filled before a request is answered, held or failed, so it also lists requests that got no
  // reply.
  std::vector<std::pair<std::string, Json>> sent;
  std::function<std::optional<InvitationFilePick>()> pick = [] { return std::nullopt; };
  // Has no default: a test whose picker returns a file must set this first, or the call throws
  // std::bad_function_call.
  std::function<InvitationFileRead(const std::string&, std::uint64_t)> read;
  std::function<std::optional<std::string>()> clipboard = [] { return std::nullopt; };
  std::function<Json()> pasteboard = []() -> Json { throw platform::MissingImplementationException(); };
  std::optional<Org> selected;
  int activations = 0;
  std::vector<std::uint64_t> readCaps;

  // Turns a plain function into a finished-looking async call. The function is taken by value so
  // that the coroutine frame owns it, and a throw happens inside the coroutine, where the flow
  // meets it as it awaits the task.
  template <typename T>
  static Task<T> now(std::function<T()> fn) {
    co_return fn();
  }

  // The callbacks hold a pointer to this object, so it must stay in place and outlive the flow.
  // They look up the members when called, which lets a test change a reply after the flow has been
  // built.
  JoinNetworkDeps deps() {
    JoinNetworkDeps d;
    d.send = [this](std::string action, Json payload) -> Task<Json> {
      sent.emplace_back(action, payload);
      // The task returned here stays pending until the test completes the newest completer in the
      // queue.
      if (held.count(action)) {
        held[action].emplace_back();
        return awaitCompleter(held[action].back());
      }
      auto it = replies.find(action);
      // An action without a reply stands for a broken link, so tests erase an entry to make a
      // request fail.
      if (it == replies.end()) return now<Json>([]() -> Json { throw std::runtime_error("Not connected"); });
      auto fn = it->second;
      return now<Json>([fn, payload] { return fn(payload); });
    };
    d.pickFile = [this] { return now<std::optional<InvitationFilePick>>(pick); };
    d.readFile = [this](std::string path, std::uint64_t cap) {
      readCaps.push_back(cap);
      auto r = read;
      return now<InvitationFileRead>([r, path, cap] { return r(path, cap); });
    };
    d.clipboardText = [this] { return now<std::optional<std::string>>(clipboard); };
    d.pasteboard = [this] { return now<Json>(pasteboard); };
    d.selectedNetwork = [this] { return selected; };
    // Counts calls instead of setting a flag, so that a second activation after one join would be
    // noticed.
    d.activateSelectedNetwork = [this]() -> Task<void> {
      ++activations;
      co_return;
    };
    return d;
  }
  std::size_t count(const std::string& action) const {
    std::size_t n = 0;
    for (auto& [a, p] : sent) n += a == action;
    return n;
  }
};

Org namedOrg(const std::string& id, const std::string& name) {
  Org o;
  o.orgId = id;
  o.displayName = name;
  return o;
}

class JoinFlowTest : public ::testing::Test {
protected:
  // Declared before flow and therefore destroyed after it, which the pointers inside the flow's
  // callbacks need.
  Fakes fakes;
  std::unique_ptr<JoinNetworkFlow> flow;
  std::vector<std::string> joined;

  // Starts each test with a back end that accepts both requests; tests replace or erase these
  // replies to get other outcomes.
  void SetUp() override {
    fakes.replies["preview_network_invitation"] = [](const Json&) { return previewReply(); };
    fakes.replies["join_network_invitation"] = [](const Json&) { return Json{{"event", "org_created"}}; };
    makeFlow();
  }
  // Gives a fresh flow without error or preview, while everything in fakes and joined carries
  // over. Loops over cases therefore clear fakes.sent themselves when they count requests.
  void makeFlow() {
    flow = std::make_unique<JoinNetworkFlow>(fakes.deps());
    flow->setOnJoined([this](std::string name) { joined.push_back(name); });
  }
  // Drives the task to its end and expects no error to escape from it, even when a fake throws:
  // failures have to appear in flow->error(). A failed ASSERT leaves this helper but not the
  // calling test.
  void run(Task<void> task) {
    auto out = startTask(std::move(task));
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, "");
  }
  void previewOk() {
    run(flow->previewBytes(kInvite));
    ASSERT_TRUE(flow->preview());
  }
};

TEST_F(JoinFlowTest, ChosenFilesAreBoundedBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> reported;
    std::string bytes; // what reading gives
    int readOutcome;   // 0: the bytes, 1: the bytes over the cap, 2: unreadable
    bool picked = true;
    bool throws = false;
    std::optional<std::string> error;
    bool previews;
  };
  const std::string most = "{" + std::string(8190, 'a') + "}";
  // The reported size and the bytes are checked separately. A report of 8193 is refused although
  // the bytes would fit, and with no report the limit is found while reading. Cancelling the
  // picker is no error and leaves the message unset.
  const Case cases[] = {
      {"exactly 8 KB", 8192, most, 0, true, false, std::nullopt, true},
      {"reported too large", 8193, most, 0, true, false, join_text::kTooLargeChooseSmaller, false},
      {"stream passes 8 KB", std::nullopt, most + "x", 1, true, false, join_text::kTooLarge, false},
      {"unreadable", 10, "", 2, true, false, join_text::kUnreadable, false},
      {"picker fails", 10, "", 2, true, true, join_text::kReadTryAgain, false},
      {"cancelled", 10, "", 2, false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.sent.clear();
    makeFlow();
    fakes.pick = [&c]() -> std::optional<InvitationFilePick> {
      if (c.throws) throw std::runtime_error("portal gone");
      if (!c.picked) return std::nullopt;
      return InvitationFilePick{"/tmp/x.quarnnet", c.reported};
    };
    fakes.read = [&c](const std::string&, std::uint64_t) {
      InvitationFileRead r;
      // An outcome of 1 sets both the bytes and overCap, so the flow has to heed the flag and not
      // just the presence of bytes.
      if (c.readOutcome != 2) r.bytes = c.bytes;
      r.overCap = c.readOutcome == 1;
      return r;
    };
    run(flow->pick());
    EXPECT_EQ(flow->error(), c.error);
    EXPECT_EQ(fakes.count("preview_network_invitation"), c.previews ? 1u : 0u);
    EXPECT_EQ(flow->preview().has_value(), c.previews);
    EXPECT_FALSE(flow->busy());
  }
  // readCaps is not cleared between cases, so the front entry belongs to the first one, "exactly 8
  // KB". The reader is told the limit and can stop there.
  EXPECT_EQ(fakes.readCaps.front(), 8192u);
  // The exact bytes travel as base64.
  EXPECT_EQ(fakes.sent.size(), 0u);
  makeFlow();
  // The reported size of 5 is wrong on purpose, as kInvite has 40 bytes. A small report must
  // neither cut the content nor have it refused.
  fakes.pick = [] { return std::optional<InvitationFilePick>(InvitationFilePick{"/f", 5}); };
  fakes.read = [](const std::string&, std::uint64_t) { return InvitationFileRead{kInvite, false}; };
  run(flow->pick());
  ASSERT_EQ(fakes.sent.size(), 1u);
  EXPECT_EQ(fakes.sent[0].second, (Json{{"data_b64", base64Encode(kInvite)}}));
  EXPECT_EQ(flow->invitationText(), base64Encode(kInvite));
}

TEST_F(JoinFlowTest, PasteTakesACodeFromProseThenThePasteboard) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>()> clipboard;
    std::function<Json()> pasteboard;
    std::optional<std::string> error;
    std::optional<std::string> previewed;
  };
  const std::string code = encodeInvitationCode(kInvite);
  // The pasteboard comes second, when the clipboard yields no code. A missing implementation or a
  // PlatformException there counts as nothing to paste, while other exceptions ask the user to try
  // again. In the first case the pasteboard throws, so asking it needlessly would leave an error.
  const Case cases[] = {
      {"code inside prose", [&] { return std::optional<std::string>("Hi! " + code + ". Bye"); },
       []() -> Json { throw std::logic_error("pasteboard must not be asked"); }, std::nullopt, kInvite},
      {"prose without a code, no pasteboard", [] { return std::optional<std::string>("see you at nine"); },
       []() -> Json { throw platform::MissingImplementationException(); }, join_text::kNothingToPaste, std::nullopt},
      {"empty clipboard, platform error", [] { return std::nullopt; },
       []() -> Json { throw platform::PlatformException("io", "busy"); }, join_text::kNothingToPaste, std::nullopt},
      {"pasteboard file", [] { return std::nullopt; },
       []() -> Json { return Json{{"bytes", Json::binary({'{', '}'})}}; }, std::nullopt, std::string("{}")},
      {"pasteboard too large", [] { return std::nullopt; }, []() -> Json { return Json{{"error", "too_large"}}; },
       join_text::kTooLargeChooseSmaller, std::nullopt},
      {"pasteboard answers nonsense", [] { return std::nullopt; }, []() -> Json { return Json::array(); },
       join_text::kNothingToPaste, std::nullopt},
      {"clipboard fails", []() -> std::optional<std::string> { throw std::runtime_error("x"); },
       []() -> Json { return nullptr; }, join_text::kCodeTryAgain, std::nullopt},
      {"pasteboard fails otherwise", [] { return std::nullopt; },
       []() -> Json { throw std::runtime_error("codec"); }, join_text::kCodeTryAgain, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.sent.clear();
    makeFlow();
    fakes.clipboard = c.clipboard;
    fakes.pasteboard = c.pasteboard;
    run(flow->pasteCode());
    EXPECT_EQ(flow->error(), c.error);
    if (c.previewed) {
      ASSERT_EQ(fakes.sent.size(), 1u);
      EXPECT_EQ(fakes.sent[0].second["data_b64"], base64Encode(*c.previewed));
    } else {
      EXPECT_TRUE(fakes.sent.empty());
    }
  }
}

TEST_F(JoinFlowTest, PreviewOutcomes) {
  // Over 8 KB never leaves the client.
  run(flow->previewBytes("{" + std::string(8191, 'a') + "}"));
  EXPECT_EQ(flow->error(), join_text::kTooLarge);
  EXPECT_EQ(fakes.count("preview_network_invitation"), 0u);

  struct Case {
    std::string name;
    std::function<Json(const Json&)> reply;
    std::string error;
  };
  // The back end's own text is shown unchanged when there is one. An error without text and an
  // unexpected event both fall back to the same general message.
  const Case cases[] = {
      {"refused with a text", [](const Json&) { return Json{{"event", "error"}, {"error", "Invitation expired \u2014 ask again"}}; },
       "Invitation expired \u2014 ask again"},
      {"refused without one", [](const Json&) { return Json{{"event", "error"}, {"code", "x"}}; }, "Invalid invitation"},
      {"another event", [](const Json&) { return Json{{"event", "org_created"}}; }, "Invalid invitation"},
      {"link fails", nullptr, join_text::kReadTryAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeFlow();
    // The previous case has replaced or erased this reply. It is put back so that each case begins
    // with a successful preview, which the failing one must then clear.
    fakes.replies["preview_network_invitation"] = [](const Json&) { return previewReply(); };
    previewOk();
    // An empty function marks the link failure: with the reply erased, send throws.
    if (c.reply) {
      fakes.replies["preview_network_invitation"] = c.reply;
    } else {
      fakes.replies.erase("preview_network_invitation");
    }
    run(flow->previewBytes(kInvite));
    EXPECT_EQ(flow->error(), c.error);
    // A failed preview clears the earlier review.
    EXPECT_FALSE(flow->preview());
    EXPECT_FALSE(flow->invitationText());
    EXPECT_EQ(flow->title(), "Join network");
  }
}

TEST_F(JoinFlowTest, ServiceChangeGatesJoinAndANewPreviewUnticksIt) {
  fakes.replies["preview_network_invitation"] = [](const Json&) { return previewReply("n1", true); };
  // A disabled "Join network" always has its reason beside it.
  EXPECT_EQ(flow->joinBlockedReason(), "Choose or paste an invitation first.");
  previewOk();
  EXPECT_TRUE(flow->changesService());
  EXPECT_FALSE(flow->canJoin());
  EXPECT_EQ(flow->joinBlockedReason(), "To join, accept \u201cUse the contact service in this invitation\u201d.");
  EXPECT_EQ(flow->serviceIdentity(), "svc-1234");
  // join() checks the gate itself, so calling it without an enabled button still sends nothing.
  run(flow->join()); // refused by the gate: nothing sent
  EXPECT_EQ(fakes.count("join_network_invitation"), 0u);
  flow->setAcceptServiceChange(true);
  EXPECT_TRUE(flow->canJoin());
  EXPECT_EQ(flow->joinBlockedReason(), std::nullopt);
  // Even the same invitation resets the acceptance, so consent given for one preview does not
  // carry over to the next.
  previewOk();
  EXPECT_FALSE(flow->acceptServiceChange());
  EXPECT_FALSE(flow->canJoin());
  flow->setAcceptServiceChange(true);
  run(flow->join());
  ASSERT_EQ(fakes.count("join_network_invitation"), 1u);
  EXPECT_EQ(fakes.sent.back().second,
            (Json{{"data_b64", base64Encode(kInvite)}, {"accept_service_change", true}}));
}

TEST_F(JoinFlowTest, SwitchSentenceOnlyForAnotherSelectedNetwork) {
  struct Case {
    std::optional<Org> selected;
    bool switches;
  };
  // "n1" is the id in the fake preview, so the second case joins the network that is already
  // selected and has nothing to switch. The third has another id, and the sentence names that
  // network as the one the user stays joined to.
  const Case cases[] = {{std::nullopt, false}, {namedOrg("n1", "Ridge Watch"), false}, {namedOrg("n9", "Harbor Crew"), true}};
  for (const auto& c : cases) {
    fakes.selected = c.selected;
    makeFlow();
    previewOk();
    const std::string sentence = "This becomes your selected network. You stay joined to Harbor Crew.";
    const auto lines = flow->dialogReview();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), sentence) != lines.end(), c.switches);
    const auto page = flow->onboardingReview();
    EXPECT_EQ(std::find(page.begin(), page.end(), sentence) != page.end(), c.switches);
    EXPECT_EQ(flow->title(), "Join Ridge Watch?");
  }
  fakes.replies["preview_network_invitation"] = [](const Json&) {
    Json r = previewReply();
    r["changes_allocation"] = true;
    r["keeps_sync_off"] = true;
    return r;
  };
  fakes.selected.reset();
  makeFlow();
  previewOk();
  // Checks the number of lines and not their wording, with both flags set and no selected network
  // that could add the switch sentence.
  EXPECT_EQ(flow->dialogReview().size(), 3u);
  EXPECT_EQ(flow->onboardingReview().size(), 3u);
}

TEST_F(JoinFlowTest, JoinOutcomes) {
  // Refused: the back end's text, the review stays, Join can be pressed again.
  previewOk();
  fakes.replies["join_network_invitation"] = [](const Json&) {
    return Json{{"event", "error"}, {"error", "Network is full"}};
  };
  run(flow->join());
  EXPECT_EQ(flow->error(), "Network is full");
  EXPECT_TRUE(flow->preview());
  EXPECT_TRUE(flow->canJoin());
  // Without a reply the link fails. That gives a different message from a refusal, but the preview
  // stays for another attempt.
  fakes.replies.erase("join_network_invitation");
  run(flow->join());
  EXPECT_EQ(flow->error(), join_text::kJoinTryAgain);
  EXPECT_TRUE(flow->preview());
  fakes.replies["join_network_invitation"] = [](const Json&) { return Json{{"event", "error"}}; };
  run(flow->join());
  EXPECT_EQ(flow->error(), join_text::kCouldNotJoin);
  // Covers all three failed attempts above: none may activate a network or report a join.
  EXPECT_EQ(fakes.activations, 0);
  EXPECT_TRUE(joined.empty());

  // Accepted: activation, then the flow closes with the name.
  fakes.replies["join_network_invitation"] = [](const Json&) { return Json{{"event", "org_created"}}; };
  run(flow->join());
  EXPECT_EQ(fakes.activations, 1);
  // The reply to the join holds just the event, so this name was kept from the preview.
  EXPECT_EQ(joined, std::vector<std::string>{"Ridge Watch"});
}

TEST_F(JoinFlowTest, AnAcceptedJoinActivatesOnceEvenAfterTheFlowHasGone) {
  previewOk();
  // The lookup alone creates the empty queue, and that is enough to hold the join request.
  fakes.held["join_network_invitation"];
  auto out = startTask(flow->join());
  // The flow may be destroyed once the request is out. Earlier, the test would not reach the case
  // where a suspended join outlives its flow.
  ASSERT_TRUE(runUntil([&] { return fakes.held["join_network_invitation"].size() == 1; }));
  EXPECT_TRUE(flow->busy());
  EXPECT_FALSE(flow->canJoin());
  flow.reset();
  // The back end has accepted by now, so activation must still happen, without the resumed
  // coroutine touching the destroyed flow.
  fakes.held["join_network_invitation"].front().complete(Json{{"event", "org_created"}});
  ASSERT_TRUE(finish(out));
  // Keeps things running a little longer, so that a second activation would have time to show.
  runFor(20);
  EXPECT_EQ(fakes.activations, 1);
  // The callback belonged to the flow, so nobody is told of the join once the flow is gone.
  EXPECT_TRUE(joined.empty());

  // A late preview reply changes nothing once the flow is gone.
  makeFlow();
  fakes.held["preview_network_invitation"];
  auto late = startTask(flow->previewBytes(kInvite));
  ASSERT_TRUE(runUntil([&] { return fakes.held["preview_network_invitation"].size() == 1; }));
  flow.reset();
  fakes.held["preview_network_invitation"].front().complete(previewReply());
  // The check is that the resumed task comes to its end after its flow was destroyed.
  ASSERT_TRUE(finish(late));
}

TEST(InvitationText, TakesCodesAndObjectTextOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> out;
  };
  const std::string code = encodeInvitationCode(kInvite);
  // Text that starts with a brace after trimming is taken as it is, without parsing or a closing
  // brace, unlike the content of a code. The limit includes the brace: 1 + 8191 bytes pass, 1 +
  // 8192 do not.
  const Case cases[] = {
      {"  " + code + "\n", kInvite},
      {"Here you go: " + code, kInvite},
      {"\n {\"network_id\": \"n1\"} \n", std::string("{\"network_id\": \"n1\"}")},
      {"{ not json but starts right", std::string("{ not json but starts right")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://example.org/join/abc", std::nullopt},
      {"0123456789abcdef0123456789abcdef", std::nullopt},
      {"{" + std::string(8192, 'a'), std::nullopt},
      {"{" + std::string(8191, 'a'), "{" + std::string(8191, 'a')},
  };
  for (const auto& c : cases) {
    // Shortened so that a failure in the 8 KB cases does not flood the output.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(invitationFromText(c.text), c.out);
  }
}

} // namespace
} // namespace quarn::test
