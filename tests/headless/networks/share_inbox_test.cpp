// The share-invitation export, the saved file, the invitation inbox's
// drains, the entry block's variants and the invite text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>

#include <glib.h>

#include "lib/screens/networks/logic/invitation_inbox.hpp"
#include "lib/screens/networks/logic/network_entry.hpp"
#include "lib/screens/networks/logic/share_invitation.hpp"
#include "lib/services/platform.hpp"
#include "lib/utils/base64.hpp"
#include "tests/headless/link/link_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

// Exports are compared with this text byte for byte, so it must reach the file and the clipboard
// without being parsed and written out again.
const std::string kSharedBytes = R"({"network_id":"n1","secret":"s"})";

// Takes its argument by value so that it lives in the coroutine frame. A reference could be gone
// by the time the task runs.
template <typename T>
Task<T> value(T v) {
  co_return v;
}
Task<void> nothing() { co_return; }

// Stands in for the link, the clipboard, the share sheet, the save dialog and the disk, and
// records what reaches each. The functions from deps() hold a pointer to this object, so it must
// stay in place and outlive any flow or task that uses them.
struct ShareFakes {
  std::function<Json()> reply = [] { return Json{{"event", "network_invitation"}, {"data_b64", base64Encode(kSharedBytes)}}; };
  // Requests left unanswered while hold is set. A deque keeps references to its elements valid
  // when another is added at the end, which a vector would not do for requests still being
  // awaited.
  std::deque<Completer<Json>> held;
  bool hold = false;
  std::vector<Json> sent;
  std::vector<std::string> clipboard;
  std::vector<InvitationShareRequest> shared;
  std::vector<std::pair<std::string, std::string>> saveAsked;
  // nullopt plays a cancelled save dialog.
  std::optional<std::string> savePath;
  std::vector<std::pair<std::string, std::string>> written;
  bool writeFails = false;

  ShareInvitationDeps deps() {
    ShareInvitationDeps d;
    d.send = [this](std::string, Json payload) -> Task<Json> {
      // Recorded before the hold check, so the count includes requests that have not been answered
      // yet.
      sent.push_back(payload);
      if (hold) {
        held.emplace_back();
        return awaitCompleter(held.back());
      }
      // The reply is copied and handed to the coroutine as a parameter, which keeps it alive in
      // the frame. A captured copy would die with the temporary lambda. Because fn runs inside the
      // coroutine, a reply that throws becomes a failed task instead of an exception out of send.
      auto r = reply;
      return [](std::function<Json()> fn) -> Task<Json> { co_return fn(); }(r);
    };
    d.setClipboardText = [this](std::string text) {
      clipboard.push_back(text);
      return nothing();
    };
    d.share = [this](InvitationShareRequest request) {
      shared.push_back(request);
      return nothing();
    };
    d.origin = [] { return ShareRect{10, 20, 300, 200}; };
    d.pickSavePath = [this](std::string title, std::string name) {
      saveAsked.emplace_back(title, name);
      return value(savePath);
    };
    d.writeFile = [this](std::string path, std::string bytes) -> Task<void> {
      // Thrown inside a coroutine, so the caller meets it when awaiting the task, as it would a
      // real write error.
      if (writeFails) throw std::runtime_error("disk full");
      written.emplace_back(path, bytes);
      co_return;
    };
    return d;
  }
};

// fakes is declared before flow, so it is built first and destroyed last. The flow's dependencies
// point into it.
class ShareFlowTest : public ::testing::Test {
protected:
  ShareFakes fakes;
  std::unique_ptr<ShareInvitationFlow> flow = std::make_unique<ShareInvitationFlow>(fakes.deps(), "n1", "Ops Team!");
  // Runs a task to its end and requires that no error escapes. A failed export must therefore show
  // up in flow->error() and not as an exception.
  void run(Task<void> t) {
    auto out = startTask(std::move(t));
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, "");
  }
};

TEST_F(ShareFlowTest, EachButtonExportsAnew) {
  EXPECT_EQ(flow->title(), "Invite people to Ops Team!");
  run(flow->exportInvitation(false, true));
  EXPECT_EQ(fakes.sent.back(), (Json{{"org_id", "n1"}}));
  // The copied form is a text prefix followed by the bytes in base64, unlike the file, which holds
  // the raw bytes.
  EXPECT_EQ(fakes.clipboard, std::vector<std::string>{"quarn-invite:" + base64Encode(kSharedBytes)});
  EXPECT_EQ(flow->notice(), share_text::kCopied);

  // A second press clears the notice while it is busy.
  fakes.hold = true;
  auto out = startTask(flow->exportInvitation(false, true));
  // Waits until the request has reached the fake, so busy and the cleared notice are checked in
  // the middle of an export.
  ASSERT_TRUE(runUntil([&] { return fakes.held.size() == 1; }));
  EXPECT_TRUE(flow->busy());
  EXPECT_FALSE(flow->notice());
  fakes.held.front().complete(fakes.reply());
  ASSERT_TRUE(finish(out));
  EXPECT_EQ(fakes.sent.size(), 2u);
  fakes.hold = false;

  run(flow->exportInvitation(true));
  ASSERT_EQ(fakes.shared.size(), 1u);
  const auto& request = fakes.shared[0];
  ASSERT_EQ(request.files.size(), 1u);
  EXPECT_EQ(request.files[0].bytes, kSharedBytes);
  // The file name loses the "!" of "Ops Team!", while the titles below keep the name as it is.
  EXPECT_EQ(request.files[0].name, "Ops Team.quarnnet");
  EXPECT_EQ(request.files[0].mimeType, "application/vnd.quarn.network");
  EXPECT_EQ(request.title, "Join Ops Team!");
  EXPECT_EQ(request.subject, "Join Ops Team! on Quarn");
  ASSERT_TRUE(request.origin);

  // Save: a cancelled dialog shows nothing; a chosen path gets the bytes.
  run(flow->exportInvitation(false));
  // The dialog was asked even though it was then cancelled, so the suggested name can be checked
  // here.
  EXPECT_EQ(fakes.saveAsked.back(), (std::pair<std::string, std::string>{"Save network invitation", "Ops Team.quarnnet"}));
  EXPECT_TRUE(fakes.written.empty());
  EXPECT_FALSE(flow->error());
  EXPECT_EQ(flow->saves(), 0) << "nothing saved, nothing to confirm";
  fakes.savePath = "/tmp/x.quarnnet";
  run(flow->exportInvitation(false));
  ASSERT_EQ(fakes.written.size(), 1u);
  EXPECT_EQ(fakes.written[0].second, kSharedBytes);
  // Two copies, one share and two saves make five requests. The cancelled save counts too, since
  // the invitation is fetched before the dialog's answer matters and is not reused.
  EXPECT_EQ(fakes.sent.size(), 5u);
  EXPECT_EQ(flow->saves(), 1);
  EXPECT_EQ(flow->savedPath(), "/tmp/x.quarnnet");
  // A failed write is no save.
  fakes.writeFails = true;
  run(flow->exportInvitation(false));
  EXPECT_EQ(flow->saves(), 1);
}

TEST(InvitationFile, TheConfirmationSaysWhereItWent) {
  const std::string home = g_get_home_dir();
  // The home folder is shortened to "~" only on a whole path component: home plus "er" merely
  // starts with the same characters and keeps its full path.
  const std::pair<std::string, std::string> cases[] = {
      {home + "/Documents/Ops Team.quarnnet", "Invitation saved as Ops Team.quarnnet in ~/Documents"},
      {home + "/x.quarnnet", "Invitation saved as x.quarnnet in ~"},
      {home + "er/x.quarnnet", "Invitation saved as x.quarnnet in " + home + "er"},
      {"/media/stick/x.quarnnet", "Invitation saved as x.quarnnet in /media/stick"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(invitationSavedText(path), text) << path;
}

TEST_F(ShareFlowTest, FailuresReadAsExportFailures) {
  struct Case {
    std::string name;
    std::function<Json()> reply;
    bool writeFails;
    std::string error;
  };
  // Only a refusal passes on a reason: the gateway's own text, or a fixed sentence when it gave
  // none. A reply without usable bytes and a link that throws both end in "Try again."
  const Case cases[] = {
      {"refused with a text", [] { return Json{{"event", "error"}, {"error", "No keyset for this network"}}; }, false,
       "Could not export invitation. No keyset for this network"},
      {"refused without", [] { return Json{{"event", "error"}}; }, false,
       "Could not export invitation. Could not create invitation"},
      {"no bytes", [] { return Json{{"event", "network_invitation"}}; }, false, "Could not export invitation. Try again."},
      {"bad bytes", [] { return Json{{"event", "network_invitation"}, {"data_b64", "e3=0"}}; }, false,
       "Could not export invitation. Try again."},
      {"link down", []() -> Json { throw std::runtime_error("Not connected"); }, false,
       "Could not export invitation. Try again."},
      {"file system", nullptr, true, "Could not export invitation. Try again."},
  };
  fakes.savePath = "/tmp/y.quarnnet";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) fakes.reply = c.reply;
    fakes.writeFails = c.writeFails;
    run(flow->exportInvitation(false));
    EXPECT_EQ(flow->error(), c.error);
    // A failure must release the busy state too, or the buttons would stay blocked after the first
    // error.
    EXPECT_FALSE(flow->busy());
  }
}

TEST_F(ShareFlowTest, ClosingBeforeTheReplyLeavesNothing) {
  fakes.hold = true;
  // Set so that a save which wrongly carried on would find a path and leave a trace in written.
  fakes.savePath = "/tmp/z.quarnnet";
  std::vector<std::shared_ptr<Outcome<bool>>> outs;
  // The three pairs are copy, share and save, the three ways an export can end.
  for (auto [share, copy] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    flow = std::make_unique<ShareInvitationFlow>(fakes.deps(), "n1", "Ops");
    outs.push_back(startTask(flow->exportInvitation(share, copy)));
    // Each flow is destroyed only once its request is waiting. Destroyed earlier, it would not
    // test a reply that arrives after closing.
    ASSERT_TRUE(runUntil([&] { return fakes.held.size() == outs.size(); }));
    flow.reset();
  }
  // The replies arrive when all three flows are gone. The tasks must still finish, but without
  // touching the flow or any of its targets.
  for (auto& h : fakes.held) h.complete(fakes.reply());
  for (auto& o : outs) ASSERT_TRUE(finish(o));
  EXPECT_TRUE(fakes.clipboard.empty());
  EXPECT_TRUE(fakes.shared.empty());
  EXPECT_TRUE(fakes.saveAsked.empty());
  EXPECT_TRUE(fakes.written.empty());
}

TEST(InvitationFile, ReplacesTheFileOwnerOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/Ops.quarnnet";
  // Longer than the new content, so any bytes left over from the old file would show up in the
  // comparison.
  writeFile(path, "old and longer content that must go");
  ::chmod(path.c_str(), 0644);
  auto out = startTask(writeInvitationFile(path, kSharedBytes));
  ASSERT_TRUE(finish(out));
  EXPECT_EQ(out->error, "");
  EXPECT_EQ(readFile(path), kSharedBytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves only the permission bits, as st_mode also carries the file type. Starting from
  // 0644 shows that an existing file is narrowed to its owner, not just a new one.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that does not exist makes the write fail, and the failure must arrive through the
  // task.
  auto failing = startTask(writeInvitationFile(dir.path() + "/missing/dir/x.quarnnet", kSharedBytes));
  ASSERT_TRUE(finish(failing));
  EXPECT_NE(failing->error, "");
}

// ---------------------------------------------------------------- inbox

struct InboxFakes {
  bool connected = false;
  std::function<void()> storeListener;
  std::function<void()> available;
  std::deque<std::function<void()>> frames;
  std::deque<Completer<Json>> takes;
  bool missing = false;
  int takeCalls = 0;
  std::vector<std::string> joins;
  int alerts = 0;
  // A join dialog stays open until its completer is completed, which is how a test makes
  // invitations arrive behind it.
  std::deque<Completer<bool>> openDialogs;

  InvitationInboxDeps deps() {
    InvitationInboxDeps d;
    d.take = [this]() -> Task<Json> {
      ++takeCalls;
      if (missing) {
        return []() -> Task<Json> {
          throw platform::MissingImplementationException();
          // Not reached, but a co_return in the body is what makes this lambda a coroutine.
          // Without it the exception would leave the call itself instead of failing the returned
          // task.
          co_return Json();
        }();
      }
      takes.emplace_back();
      return awaitCompleter(takes.back());
    };
    d.onAvailable = [this](std::function<void()> fn) {
      available = fn;
      return Subscription();
    };
    d.afterFrame = [this](std::function<void()> fn) { frames.push_back(std::move(fn)); };
    d.canShow = [] { return true; };
    d.showJoin = [this](std::string bytes) -> Task<void> {
      joins.push_back(bytes);
      openDialogs.emplace_back();
      auto closing = awaitCompleter(openDialogs.back());
      co_await std::move(closing);
    };
    d.showUnopenable = [this]() -> Task<void> {
      ++alerts;
      co_return;
    };
    return d;
  }
  // The inbox reads the connection through a function, so it sees later changes. The listener it
  // registers is kept for setConnected to call.
  void follow(InvitationInbox& inbox) {
    inbox.follow([this] { return connected; },
                 [this](std::function<void()> fn) {
                   storeListener = fn;
                   return Subscription();
                 });
  }
  // Needs follow() to have run first, since calling an empty storeListener would throw. The value
  // changes before the listener runs, so the inbox reads the new state.
  void setConnected(bool c) {
    connected = c;
    storeListener();
  }
  void frame() {
    ASSERT_FALSE(frames.empty());
    auto fn = frames.front();
    // Removed before it is called, because the callback may queue another frame. The short run
    // afterwards lets the started drain move forward.
    frames.pop_front();
    fn();
    runFor(5);
  }
};

TEST(InvitationInbox, WithoutTheChannelOneTakeInItsLifetime) {
  InboxFakes f;
  f.missing = true;
  InvitationInbox inbox(f.deps());
  f.follow(inbox);
  EXPECT_TRUE(f.frames.empty()); // not connected: nothing
  // Each round offers two reasons to drain, a connection and an availability signal. After the
  // first take finds no channel, none of them may lead to another.
  for (int i = 0; i < 5; ++i) {
    f.setConnected(true);
    while (!f.frames.empty()) f.frame();
    f.available();
    f.setConnected(false);
  }
  EXPECT_EQ(f.takeCalls, 1);
  EXPECT_FALSE(inbox.supported());
}

TEST(InvitationInbox, DrainsOnConnectionAndAvailableOneAtATime) {
  InboxFakes f;
  InvitationInbox inbox(f.deps());
  f.follow(inbox);
  // Available while disconnected waits for the connection.
  f.available();
  EXPECT_TRUE(f.frames.empty());
  // The signal is remembered and not lost, and connecting then schedules the frame that drains it.
  EXPECT_TRUE(inbox.pending());
  f.setConnected(true);
  f.frame();
  ASSERT_EQ(f.takes.size(), 1u);
  // The bytes arrive as binary and reach the join dialog unchanged, as the text "{}".
  f.takes.back().complete(Json{{"bytes", Json::binary({'{', '}'})}});
  runFor(5);
  ASSERT_EQ(f.joins, std::vector<std::string>{"{}"});
  // Two more asks while the join dialog is open give exactly one more drain.
  f.available();
  f.available();
  // Closing the dialog ends the first drain. The asks made meanwhile have merged into one, so a
  // single frame is queued.
  f.openDialogs.front().complete(true);
  runFor(5);
  ASSERT_EQ(f.frames.size(), 1u);
  f.frame();
  ASSERT_EQ(f.takes.size(), 2u);
  // Neither bytes nor error: nothing shows; an error: the alert.
  f.takes.back().complete(Json::object());
  runFor(5);
  EXPECT_EQ(f.joins.size(), 1u);
  EXPECT_EQ(f.alerts, 0);
  EXPECT_TRUE(f.frames.empty());
  f.available();
  f.frame();
  f.takes.back().complete(Json{{"error", "too_large"}});
  runFor(5);
  EXPECT_EQ(f.alerts, 1);
  // A platform error is ignored; the inbox stays on.
  f.available();
  f.frame();
  // Unlike a missing implementation, which turns the inbox off for good, this error ends only the
  // current drain.
  f.takes.back().completeError(platform::PlatformException("io", "busy"));
  runFor(5);
  EXPECT_TRUE(inbox.supported());
  EXPECT_FALSE(inbox.draining());
  // Nothing waits: an answer of nothing shows nothing.
  f.available();
  f.frame();
  f.takes.back().complete(nullptr);
  runFor(5);
  // Five takes in all: the bytes, the empty object, the error, the platform failure and the null
  // answer.
  EXPECT_EQ(f.takeCalls, 5);
  EXPECT_EQ(f.alerts, 1);
}

// ---------------------------------------------------------------- entry block and invite text

Org net(bool keyset) {
  Org o;
  o.orgId = "n1";
  o.displayName = "Ridge Watch";
  if (keyset) o.identityFilePath = "/keys/n1";
  return o;
}

// Puts the buttons into one line so that order and state are compared together: an enabled Join
// network and a disabled Invite people give "Join network,Invite people(off)".
std::string labels(const NetworkEntryView& v) {
  std::string out;
  for (const auto& b : v.buttons) out += (out.empty() ? "" : ",") + b.label + (b.enabled ? "" : "(off)");
  return out;
}

TEST(NetworkEntry, VariantsAndStates) {
  const Json pending = {{"managed", true}, {"share_ready", false}};
  const Json ready = {{"managed", true}, {"share_ready", true}};
  // The variants decide which buttons exist and in what order: roster adds Your networks, firstRun
  // puts Create network first, and compact has no title. Neither firstRun nor compact offers
  // Invite people, even with a keyset.
  const NetworkEntryVariant card{}, roster{false, true, false}, firstRun{true, true, false}, compact{false, false, true};
  struct Case {
    std::string name;
    NetworkEntryVariant variant;
    std::optional<Org> selected;
    Json roster;
    bool activating;
    std::optional<std::string> title;
    bool pending;
    std::string buttons;
  };
  // The two reasons to disable act on different buttons: activating turns off joining and creating
  // but leaves inviting on, and a pending setup turns off only the invitation. Without a keyset
  // the invitation button is absent, not disabled, even when the roster is share-ready.
  const Case cases[] = {
      {"no network", roster, std::nullopt, Json::object(), false, "Connect your network", false,
       "Join network,Create network,Your networks"},
      {"network without keyset", roster, net(false), ready, false, "Ridge Watch", false,
       "Join network,Create network,Your networks"},
      {"network with keyset", roster, net(true), ready, false, "Ridge Watch", false,
       "Join network,Create network,Your networks,Invite people"},
      {"setup pending", roster, net(true), pending, false, "Ridge Watch", true,
       "Join network,Create network,Your networks,Invite people(off)"},
      {"activating", card, net(true), ready, true, "Ridge Watch", false,
       "Join network(off),Create network(off),Invite people"},
      {"first run", firstRun, net(true), pending, true, "Ridge Watch", true, "Create network(off),Join network(off)"},
      {"compact", compact, net(true), pending, false, std::nullopt, true, "Join network,Create network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = networkEntryView(c.variant, c.selected, c.roster, c.activating);
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.setupPending, c.pending);
    EXPECT_EQ(labels(v), c.buttons);
  }
  EXPECT_EQ(networkEntryView(roster, std::nullopt, Json::object(), false).hint,
            "Create a network or join with an invitation to sync contacts automatically.");
}

TEST(ShareQuarnText, WithAndWithoutAnId) {
  MakerSite site;
  site.host = "quarn.example";
  const std::string first =
      "I'm on Quarn \u2014 messaging that keeps working when internet and cell service don't. Get it: "
      "https://quarn.example";
  EXPECT_EQ(buildQuarnInviteText(std::nullopt, site), first);
  // An empty id is treated like no id, so the text never ends in a link with nothing to add.
  EXPECT_EQ(buildQuarnInviteText(std::string(), site), first);
  // The link carries the id in lower case, while the line below it shows the id exactly as it was
  // given.
  EXPECT_EQ(buildQuarnInviteText(std::string("ABCDEF0123456789abcdef0123456789"), site),
            first + "\n\nAdd me on Quarn: https://quarn.example/?add=abcdef0123456789abcdef0123456789"
                    "\n\nMy Quarn ID:\nABCDEF0123456789abcdef0123456789");
}

} // namespace
} // namespace quarn::test
