// The setup flow's two outward jobs on fakes: permission checks and requests
// (answers, missing services, failures, their messages) and the restore from
// a backup (the preview's request across the phase change, the send wrapper,
// settling after the import page closes).
#include <gtest/gtest.h>

#include "tests/headless/setup/setup_flow_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::setup::test {
namespace {

using quarn::test::runUntil;

// One row pairs what the fake facility answers with what the flow must show once the request has
// settled. Rows for one step leave the other step's answer at {}, since it plays no part there.
struct PermCase {
  const char* what;
  // The step name and the permission key differ: the "permissions" step records its result under
  // "location", while "notifications" uses one word for both.
  std::string step; // "permissions" (location) or "notifications"
  bool servicesOn;
  LocationPermission locationAnswer;
  NotificationPermission notificationsAnswer;
  Fails fails;
  // Three outcomes are kept apart here: true for a grant, false for a refusal or a failed request,
  // and nullopt where the facility has no such service, which goes together with unavailable being
  // true.
  std::optional<bool> granted;
  bool unavailable;
  std::string snack; // empty: none
  std::string label;
};

TEST(SetupPermissions, RequestsSettleGrantedUnavailableOrDenied) {
  const std::string refusedLocation =
      "snack 5000: location permission denied — you can turn it on later in the Settings app.";
  const std::vector<PermCase> cases{
      {"while in use", "permissions", true, LocationPermission::whileInUse, {}, Fails::no, true, false, "",
       "Continue"},
      {"always", "permissions", true, LocationPermission::always, {}, Fails::no, true, false, "", "Continue"},
      {"denied", "permissions", true, LocationPermission::denied, {}, Fails::no, false, false, refusedLocation,
       "Enable location"},
      {"denied for good", "permissions", true, LocationPermission::deniedForever, {}, Fails::no, false, false,
       "snack 5000: Location was refused earlier and the system will not ask again. Turn it on for Quarn in your "
       "device settings.",
       "Enable location"},
      {"services off", "permissions", false, LocationPermission::always, {}, Fails::no, false, false,
       "snack 5000: Location services are turned off on this device. Turn them on in your system settings, then "
       "try again.",
       "Enable location"},
      {"no location service", "permissions", true, {}, {}, Fails::notImplemented, std::nullopt, true, "", "Continue"},
      {"location failure", "permissions", true, {}, {}, Fails::other, false, false,
       "snack 5000: Couldn't ask for location permission. Try again, or turn it on in the Settings app.",
       "Enable location"},
      {"notifications granted", "notifications", true, {}, NotificationPermission::granted, Fails::no, true, false,
       "", "Continue"},
      {"notifications limited", "notifications", true, {}, NotificationPermission::limited, Fails::no, true, false,
       "", "Continue"},
      {"notifications denied", "notifications", true, {}, NotificationPermission::denied, Fails::no, false, false,
       "snack 5000: notifications permission denied — you can turn it on later in the Settings app.",
       "Allow notifications"},
      {"desktop notifications", "notifications", true, {}, {}, Fails::notImplemented, std::nullopt, true, "",
       "Continue"},
  };
  // Each row gets a rig of its own, because the host log and the recorded answers would otherwise
  // carry over and break the exact comparisons below.
  for (const PermCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(false, c.step);
    r.perms.servicesOn = c.servicesOn;
    r.perms.locationAnswer = c.locationAnswer;
    r.perms.notificationsAnswer = c.notificationsAnswer;
    r.perms.fails = c.fails;
    // An open completer keeps the request in flight, so the busy state can be observed and the
    // footer actions tried against it before any answer arrives.
    r.perms.hold = Completer<void>();
    r.flow->next();
    EXPECT_TRUE(r.flow->busy());
    r.flow->next(); // ignored while asking
    r.flow->skipStep();
    r.flow->backFromFooter();
    EXPECT_EQ(r.flow->stepKey(), c.step) << "back is refused while busy";
    // Releasing the hold lets the answer through. The flow works it in on later turns of the loop,
    // so the checks wait for requestingPermission() to fall.
    r.perms.hold->complete();
    ASSERT_TRUE(runUntil([&] { return !r.flow->requestingPermission(); }));
    const std::string key = c.step == "permissions" ? "location" : "notifications";
    EXPECT_EQ(r.flow->permGranted(key), c.granted);
    EXPECT_EQ(r.flow->permUnavailable(key), c.unavailable);
    // The whole log is compared, so an extra message fails the row just as a missing one does.
    EXPECT_EQ(r.host.log, c.snack.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.snack});
    // A grant and a missing service both turn the button into "Continue". Any refusal or failure
    // keeps the asking label, so the user can try again or skip.
    EXPECT_EQ(r.flow->primaryCtaLabel(), c.label);
    EXPECT_EQ(r.flow->stepKey(), c.step) << "a request never moves";
    // The table serves both steps, so this is an upper bound and not an exact count. A second
    // next() that got through while asking would push it to 2.
    EXPECT_LE(r.perms.locationRequests, 1);
  }
}

// A check only reads the current status, held in the fake's "Now" fields, while a request uses its
// "Answer" fields. A check may add a grant or mark a service as missing, but it must neither
// prompt nor take a shown grant away.
TEST(SetupPermissions, ChecksNeverWriteFalseAndAskNobody) {
  Rig r(false, std::string("permissions"));
  r.perms.locationNow = LocationPermission::always;
  r.perms.notificationsNow = NotificationPermission::limited;
  auto sync = r.flow->syncPermissionStatuses();
  spawn(std::move(sync));
  // The two statuses may arrive on different turns, so each has its own wait. has_value() ends the
  // wait on any answer, and the comparisons below then reject a false one.
  ASSERT_TRUE(runUntil([&] { return r.flow->permGranted("notifications").has_value(); }));
  ASSERT_TRUE(runUntil([&] { return r.flow->permGranted("location").has_value(); }));
  EXPECT_EQ(r.flow->permGranted("location"), true);
  EXPECT_EQ(r.flow->permGranted("notifications"), true);
  // On an optional, EXPECT_FALSE asks whether it is empty. This says that no answer is held for an
  // unchecked key, not that the permission was refused.
  EXPECT_FALSE(r.flow->permGranted("bluetooth"));

  // Revoked meanwhile: a re-check on resume keeps the grant shown.
  r.perms.locationNow = LocationPermission::denied;
  r.perms.servicesOn = false;
  r.flow->onResumed();
  // The expected outcome is that nothing changes, so there is no condition to wait for. The loop
  // simply runs for a while to give an unwanted write time to appear.
  quarn::test::runFor(20);
  EXPECT_EQ(r.flow->permGranted("location"), true);
  EXPECT_EQ(r.perms.locationRequests, 0);

  // Granted outside while the step was open shows after resuming; no service marks it not required.
  Rig s(false, std::string("permissions"));
  s.perms.locationNow = LocationPermission::whileInUse;
  s.flow->onResumed();
  ASSERT_TRUE(runUntil([&] { return s.flow->permGranted("location") == true; }));
  Rig u(false, std::string("notifications"));
  u.perms.fails = Fails::notImplemented;
  // This checks a single key. A service that does not exist leaves the grant empty and marks the
  // key unavailable, which is enough for the step to offer "Continue".
  spawn(u.flow->syncOnePermissionStatus("notifications"));
  ASSERT_TRUE(runUntil([&] { return u.flow->permUnavailable("notifications"); }));
  EXPECT_EQ(u.flow->primaryCtaLabel(), "Continue");
  EXPECT_FALSE(u.flow->permGranted("notifications").has_value());

  // Preview never re-checks.
  Rig p(true, std::nullopt);
  // The fake holds a grant ready, so a check made by mistake would show up as true below.
  p.perms.locationNow = LocationPermission::always;
  p.flow->onResumed();
  quarn::test::runFor(20);
  EXPECT_FALSE(p.flow->permGranted("location").has_value());
}

TEST(SetupRestore, PreviewRequestSurvivesThePhaseChangeAndWaitsForTheLink) {
  Rig r(true, std::nullopt);
  // Both effects are checked straight after spawn, without running the loop, so the request has to
  // be stored before the flow first waits for anything.
  spawn(r.flow->restoreFromWelcome());
  EXPECT_EQ(r.gateCalls, 1);
  EXPECT_EQ(r.prefs.getBool("onboarding_restore_requested"), true);

  // The router replaces the preview by the post-activation screen; the link is not up yet.
  r.host.linkConnected = false;
  // A new flow takes the place of the preview's. The flag in r.prefs outlives the old one, and
  // resumeRequestedRestore() picks the request up from there.
  r.make(false, std::string("identity"));
  r.flow->resumeRequestedRestore();
  EXPECT_TRUE(r.flow->restoreRequested());
  r.flow->onRestoreConnection();
  quarn::test::runFor(20);
  EXPECT_EQ(r.host.pagesOpened, 0) << "the waiting page holds until connected";

  r.host.linkConnected = true;
  // The fake page sends these commands through the flow's send wrapper while it is open, then
  // closes with pageAnswer.
  r.host.pageSends = {"inspect_identity_backup", "import_identity_backup"};
  r.host.pageAnswer = RestoredBackup{"a2V5", "txn-1"};
  r.flow->onRestoreConnection();
  r.flow->onRestoreConnection(); // a second store change while opening opens nothing more
  ASSERT_TRUE(runUntil([&] { return !r.host.log.empty() && r.host.log.back() == "hand over"; }));
  EXPECT_EQ(r.host.pagesOpened, 1);
  // The key is removed, not set to false, and the flow's own request is cleared as well, so a
  // later connection change does not open the restore again.
  EXPECT_FALSE(r.prefs.contains("onboarding_restore_requested"));
  EXPECT_FALSE(r.flow->restoreRequested());
  // The order matters. Inspecting passes straight through, but the status is marked unknown before
  // the import goes out, so a lost reply cannot leave an old status standing. The key is applied
  // next, and the hand-over comes last.
  EXPECT_EQ(r.host.log, (std::vector<std::string>{"send inspect_identity_backup", "restore status unknown",
                                                  "send import_identity_backup", "apply key", "retry restore key",
                                                  "fetch network status", "hand over"}));
  EXPECT_EQ(r.prefs.getBool("restore_setup_pending"), true);
  EXPECT_EQ(r.prefs.getBool("explainer_seen"), true);
}

TEST(SetupRestore, SetUpAsANewUserForgetsTheRequest) {
  Rig r(false, std::string("identity"));
  // This puts the preference in the state a preview leaves behind when the user asked for a
  // restore there.
  r.prefs.setBool("onboarding_restore_requested", true);
  r.host.linkConnected = false;
  r.flow->resumeRequestedRestore();
  ASSERT_TRUE(r.flow->restoreRequested());
  // Cancelling has to clear both the flow's request and the stored flag. The reconnect below shows
  // that nothing is left to open the page.
  r.flow->cancelWelcomeRestore();
  EXPECT_FALSE(r.flow->restoreRequested());
  EXPECT_EQ(r.flow->stepKey(), "identity");
  EXPECT_FALSE(r.prefs.contains("onboarding_restore_requested"));
  r.host.linkConnected = true;
  r.flow->onRestoreConnection();
  quarn::test::runFor(20);
  EXPECT_EQ(r.host.pagesOpened, 0);
}

// What decides is whether the import passed the send wrapper, not whether the page returned a
// backup. No row sets pageAnswer, so "apply key" never appears, yet a sent import is still settled
// and handed over.
TEST(SetupRestore, ClosingThePageSettlesOnlyWhenTheImportWasSent) {
  struct Case {
    const char* what;
    std::vector<std::string> sends;
    bool failWrites;
    std::vector<std::string> log;
  };
  // In the last row the recovery flag cannot be written, so the import is refused before it is
  // sent. The log stays empty because there is nothing to settle.
  const std::vector<Case> cases{
      {"closed before importing", {"inspect_identity_backup"}, false, {"send inspect_identity_backup"}},
      {"closed after the import was sent",
       {"import_identity_backup"},
       false,
       {"restore status unknown", "send import_identity_backup", "retry restore key", "fetch network status",
        "hand over"}},
      {"pending flag cannot be stored", {"import_identity_backup"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(false, std::string("identity"));
    r.prefs.failWrites = c.failWrites;
    r.host.pageSends = c.sends;
    auto restoring = r.flow->restoreFromBackup();
    spawn(std::move(restoring));
    // Both conditions are needed: the page count alone is already 1 while the page is open, and
    // restoring() alone could be false before the work has begun.
    ASSERT_TRUE(runUntil([&] { return r.host.pagesOpened == 1 && !r.flow->restoring(); }));
    quarn::test::runFor(20);
    EXPECT_EQ(r.host.log, c.log);
    EXPECT_EQ(r.flow->stepKey(), "identity");
    if (c.failWrites) {
      // The error goes back to the page that tried to send, so it shows there and not as a snack
      // in the host log.
      EXPECT_EQ(r.host.pageSendError, "Could not save restore recovery state. Try again.");
    }
  }

  Rig offline(false, std::string("identity"));
  offline.host.linkConnected = false;
  spawn(offline.flow->restoreFromBackup());
  // The log is read straight after spawn, so the refusal for a missing link must come before the
  // flow first waits.
  EXPECT_EQ(offline.host.log, std::vector<std::string>{"snack 4000: Still starting up — try again in a moment."});
  EXPECT_EQ(offline.host.pagesOpened, 0);
}

TEST(SetupRestore, KeySentenceIsShownBeforeTheHandOver) {
  Rig r(false, std::string("identity"));
  // This page sends nothing and only returns a backup, which is enough by itself to start the
  // settling.
  r.host.pageAnswer = RestoredBackup{"a2V5", "txn-1"};
  // A key problem is shown as a notice but does not stop the restore: the retry, the status fetch
  // and the hand-over still follow.
  r.host.keySentence = "The restored key could not be confirmed.";
  spawn(r.flow->restoreFromBackup());
  ASSERT_TRUE(runUntil([&] { return !r.host.log.empty() && r.host.log.back() == "hand over"; }));
  EXPECT_EQ(r.host.log, (std::vector<std::string>{"apply key", "notice: The restored key could not be confirmed.",
                                                  "retry restore key", "fetch network status", "hand over"}));
}

// Once the import was sent the restore is settled even if the screen went
// during the key step: the store still settles it and the preview is not
// shown again; only the hand-over needs the screen.
TEST(SetupRestore, SettlingOutlivesTheScreen) {
  Rig r(false, std::string("identity"));
  r.host.pageAnswer = RestoredBackup{"a2V5", "txn-1"};
  // The gate holds the key step open, so the screen can be removed at a known point in the middle
  // of settling.
  r.host.keyGate.emplace();
  spawn(r.flow->restoreFromBackup());
  ASSERT_TRUE(runUntil([&] { return !r.host.log.empty() && r.host.log.back() == "apply key"; }));
  // The flow is destroyed while its coroutine is still waiting at the gate. Everything that runs
  // after the release must therefore do without the flow object.
  r.flow.reset();
  r.host.keyGate->complete();
  quarn::test::runFor(20);
  EXPECT_EQ(r.host.log, (std::vector<std::string>{"apply key", "retry restore key", "fetch network status"}));
  EXPECT_EQ(r.prefs.getBool("explainer_seen"), true);
}

} // namespace
} // namespace quarn::setup::test
