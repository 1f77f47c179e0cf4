// The first-run flow on a fake host: the step lists and labels, every way of
// moving, finishing setup (strict mode, failures, a flow that disappears).
#include <gtest/gtest.h>

#include "tests/headless/setup/setup_flow_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::setup::test {
namespace {

using quarn::test::runUntil;

std::vector<std::string> keys(const SetupFlow& f) {
  std::vector<std::string> out;
  for (const StepDef& s : f.steps()) out.push_back(s.key);
  return out;
}

TEST(SetupFlow, StepListsAndStartStep) {
  Rig preview(true, std::nullopt);
  EXPECT_EQ(keys(*preview.flow), std::vector<std::string>{"welcome"});
  EXPECT_TRUE(preview.flow->isPreviewGateStep());
  EXPECT_FALSE(preview.flow->canSkip()) << "the gate step is skippable yet offers no skip";

  const std::vector<std::string> post{"identity", "network", "permissions", "notifications", "support"};
  struct Case {
    std::optional<std::string> initial;
    std::string current;
    bool tour;
  };
  // No start key and an unknown one both land on the first step. Starting at the tour is the one
  // case that adds the tour to the list.
  for (const Case& c : std::vector<Case>{{std::string("identity"), "identity", false},
                                         {std::nullopt, "identity", false},
                                         {std::string("nowhere"), "identity", false},
                                         {std::string("support"), "support", false},
                                         {std::string("tour"), "tour", true}}) {
    SCOPED_TRACE(c.initial.value_or("(none)"));
    Rig r(false, c.initial);
    EXPECT_EQ(r.flow->stepKey(), c.current);
    EXPECT_EQ(r.flow->tourEnabled(), c.tour);
    auto expected = post;
    // Inserting before the last element puts the tour between notifications and support, so
    // support stays the final step.
    if (c.tour) expected.insert(expected.end() - 1, "tour");
    EXPECT_EQ(keys(*r.flow), expected);
  }

  // Only a real phase or start-step change starts over.
  Rig r;
  r.flow->gotoKey("network");
  // Same phase and start step as the rig was made with, so the flow keeps its place on network.
  // The next call changes both and starts over.
  r.flow->reconfigure(false, std::string("identity"), {});
  EXPECT_EQ(r.flow->stepKey(), "network");
  r.flow->reconfigure(true, std::nullopt, {});
  EXPECT_EQ(r.flow->stepKey(), "welcome");
}

TEST(SetupFlow, SeedsIdentityFromTheStore) {
  // A name or colour of blanks counts as none, giving an empty name and the default colour.
  Rig blank(false, std::string("identity"), "   ", " ");
  EXPECT_EQ(blank.flow->name(), "");
  EXPECT_EQ(blank.flow->avatarColor(), "#F97316");
  Rig held(false, std::string("identity"), " Ada ", "#22C55E");
  EXPECT_EQ(held.flow->name(), " Ada ") << "seeded untrimmed";
  EXPECT_EQ(held.flow->avatarColor(), "#22C55E");
}

TEST(SetupFlow, LabelsStagesAndSkipLabelsByStep) {
  struct Case {
    std::string key;
    std::string cta;
    int stage;
    std::string skip;
    bool canSkip;
  };
  // Starting at the tour puts it in the step list, so gotoKey can reach every row of the table,
  // including that one.
  Rig r(false, std::string("tour"));
  r.flow->setName("Ada");
  // Stages are coarser than steps: permissions and notifications share stage 2, and tour and
  // support share stage 3.
  for (const Case& c : std::vector<Case>{{"identity", "Continue", 0, "", false},
                                         {"network", "Continue", 1, "Decide later", true},
                                         {"permissions", "Enable location", 2, "Set up later", true},
                                         {"notifications", "Allow notifications", 2, "Not now", true},
                                         {"tour", "Continue", 3, "", false},
                                         {"support", "Start using Quarn", 3, "", false}}) {
    SCOPED_TRACE(c.key);
    r.flow->gotoKey(c.key);
    ASSERT_EQ(r.flow->stepKey(), c.key);
    EXPECT_EQ(r.flow->primaryCtaLabel(), c.cta);
    EXPECT_EQ(r.flow->previewStage(), c.stage);
    EXPECT_EQ(r.flow->skipLabel(), c.skip);
    EXPECT_EQ(r.flow->canSkip(), c.canSkip);
  }
  Rig p(true, std::nullopt);
  EXPECT_EQ(p.flow->primaryCtaLabel(), "Get started");
  EXPECT_EQ(p.flow->previewStage(), 0);
}

TEST(SetupFlow, NextOnGateIdentityPermissionAndOtherSteps) {
  Rig preview(true, std::nullopt);
  // On the gate step the press calls the gate callback and leaves the step alone. Leaving the
  // preview is up to whoever supplied the callback.
  preview.flow->next();
  EXPECT_EQ(preview.gateCalls, 1);
  EXPECT_EQ(preview.flow->stepKey(), "welcome");
  preview.flow->skipFromChrome();
  EXPECT_EQ(preview.gateCalls, 2) << "the chrome's Skip leaves the preview like Get started";

  Rig r;
  r.flow->setName("   ");
  EXPECT_FALSE(r.flow->canAdvance());
  EXPECT_EQ(r.flow->validationHint(), "⚠ ENTER A NAME TO CONTINUE");
  // The refused press does not move, but it turns the hint on. The hint's text is available before
  // that, as the check above shows.
  r.flow->next();
  EXPECT_EQ(r.flow->stepKey(), "identity");
  EXPECT_TRUE(r.flow->blockedShown());
  r.flow->railTap(3);
  EXPECT_EQ(r.flow->stepKey(), "identity") << "a later rail row is refused while the name is invalid";

  // Only a missing name asks for one; any other refusal says why.
  r.flow->setName("Brelm  User");
  EXPECT_EQ(r.flow->validationHint(), "⚠ Choose a personal display name.");
  // A name of 49 plain letters is already refused for its length, with a different sentence from
  // the one for a missing name.
  r.flow->setName(std::string(49, 'a'));
  EXPECT_EQ(r.flow->validationHint(), "⚠ Name is too long. Use fewer letters or emoji.");

  r.flow->setName("Ada");
  EXPECT_EQ(r.flow->validationHint(), "");
  r.flow->next();
  EXPECT_EQ(r.flow->stepKey(), "network");
  EXPECT_FALSE(r.flow->blockedShown()) << "every move hides the hint";
  r.flow->next();
  ASSERT_EQ(r.flow->stepKey(), "permissions");

  // Not granted: the press asks and stays; once granted the label turns and the next press moves.
  r.perms.locationAnswer = LocationPermission::whileInUse;
  r.flow->next();
  // The request runs as a task, so its outcome can be checked only after it ends. The fake's
  // locationNow is still denied, so the new label comes from the answer to the request.
  ASSERT_TRUE(runUntil([&] { return !r.flow->requestingPermission(); }));
  EXPECT_EQ(r.flow->stepKey(), "permissions");
  EXPECT_EQ(r.flow->primaryCtaLabel(), "Continue");
  r.flow->next();
  EXPECT_EQ(r.flow->stepKey(), "notifications");
}

TEST(SetupFlow, GotoClampsAndOnlyMovesOnChange) {
  Rig r;
  r.flow->gotoStep(-1);
  EXPECT_EQ(r.flow->stepKey(), "identity");
  // The default rig has five steps, 0 to 4. An index of 99 becomes 4 and -1 becomes 0, which is
  // why going to step 4 afterwards is no move.
  r.flow->gotoStep(99);
  EXPECT_EQ(r.flow->stepKey(), "support");
  const int before = r.host.rebuilds;
  r.flow->gotoStep(4);
  EXPECT_EQ(r.host.rebuilds, before) << "the same step is no move";
  r.flow->editReview("not-a-step");
  EXPECT_EQ(r.flow->stepKey(), "identity") << "an unknown review target lands on the first step";
}

TEST(SetupFlow, SkipsBacksAndReviewEdits) {
  Rig r;
  r.flow->setName("Ada");
  r.flow->gotoKey("permissions");
  // No edit from Ready is open here, so skipping just goes to the following step.
  r.flow->skipStep();
  EXPECT_EQ(r.flow->stepKey(), "notifications");

  // An edit from Ready ended by "Set up later" returns to Ready, even after a rail jump meanwhile.
  r.flow->gotoKey("support");
  r.flow->editReview("permissions");
  EXPECT_EQ(r.flow->stepKey(), "permissions");
  // The rail jump moves to index 1 but keeps the return key. Skipping from network therefore goes
  // to support, not to permissions, which would be next in order.
  r.flow->railTap(1);
  EXPECT_EQ(r.flow->stepKey(), "network");
  r.flow->skipStep();
  EXPECT_EQ(r.flow->stepKey(), "support");
  EXPECT_FALSE(r.flow->reviewReturnKey());
  // With the return key used up, skipping on the last step has nowhere to go and stays there.
  r.flow->skipStep();
  EXPECT_EQ(r.flow->stepKey(), "support") << "the key was consumed";

  // Back from the footer during an edit returns to Ready too.
  r.flow->editReview("network");
  r.flow->backFromFooter();
  EXPECT_EQ(r.flow->stepKey(), "support");

  // Back on Ready: the previous step with a valid name, the identity step without one.
  r.flow->backFromFooter();
  EXPECT_EQ(r.flow->stepKey(), "notifications");
  r.flow->gotoKey("support");
  r.flow->setName("");
  r.flow->backFromFooter();
  EXPECT_EQ(r.flow->stepKey(), "identity");

  // Once the tour was taken, back from Ready lands on it again.
  r.flow->setName("Ada");
  r.flow->gotoKey("support");
  // Adds the tour just before support and moves onto it in one call, so the next press leads back
  // to Ready.
  r.flow->startTour();
  EXPECT_EQ(r.flow->stepKey(), "tour");
  r.flow->next();
  EXPECT_EQ(r.flow->stepKey(), "support");
  EXPECT_TRUE(r.flow->tourEnabled()) << "the tour flag is never cleared";
  r.flow->backFromFooter();
  EXPECT_EQ(r.flow->stepKey(), "tour");
}

// After activation the chrome's Skip goes to Ready from any of these steps, even though no name
// was entered. The name is checked only when the person finishes.
TEST(SetupFlow, ChromeSkipAfterActivationOpensReady) {
  for (const char* from : {"identity", "network", "notifications", "support"}) {
    SCOPED_TRACE(from);
    Rig r(false, std::string(from));
    r.flow->skipFromChrome();
    EXPECT_EQ(r.flow->stepKey(), "support");
  }
  Rig invalid;
  invalid.flow->skipFromChrome();
  // On Ready the press tries to finish. With no name it stays on the step, shows the hint and
  // never reaches completeSetup.
  invalid.flow->next();
  EXPECT_EQ(invalid.flow->stepKey(), "support");
  EXPECT_TRUE(invalid.flow->blockedShown()) << "finishing still needs a valid name";
  EXPECT_TRUE(invalid.host.completed.empty());
}

// The fake host logs a snack bar and a hand-over notice in the same form, so this line fixes the
// text and the duration but not which call delivered them.
const std::string kStrictSnack =
    "snack 10000: Your privacy choice could not be applied. Review Strict mode in Settings.";

TEST(SetupFlow, LaunchAppliesStrictModeAtMostTwice) {
  struct Case {
    std::optional<bool> choice;
    std::deque<bool> answers;
    int calls;
    bool snack;
  };
  // No choice makes no call. A refusal is tried once more: false then true ends after two calls
  // without a notice, while false twice adds the notice. Setup completes in every row.
  for (const Case& c : std::vector<Case>{{std::nullopt, {}, 0, false},
                                         {true, {true}, 1, false},
                                         {false, {false, true}, 2, false},
                                         {true, {false, false}, 2, true}}) {
    SCOPED_TRACE(c.calls);
    Rig r(false, std::string("support"));
    r.flow->setName("  Ada  ");
    r.flow->setAvatarColor("#22C55E");
    r.flow->setStrictChoice(c.choice);
    r.host.strictAnswers = c.answers;
    r.flow->next();
    // The "whats new seen" line comes first, so the wait goes on until something is logged after
    // it.
    ASSERT_TRUE(runUntil([&] { return !r.host.log.empty() && r.host.log.back() != "whats new seen"; }));
    EXPECT_EQ(r.host.strictCalls, c.calls);
    // The name is trimmed on its way out, although the flow keeps it untrimmed, and the role is
    // left empty.
    EXPECT_EQ(r.host.completed, std::vector<std::string>{"#22C55E|Ada|"});
    std::vector<std::string> expected{"whats new seen", "hand over"};
    if (c.snack) {
      expected.push_back(kStrictSnack);
    }
    EXPECT_EQ(r.host.log, expected) << "the snack bar comes after the hand-over";
  }
}

TEST(SetupFlow, FailedCompletionKeepsReadyWithTheStoreSentence) {
  for (const std::optional<std::string>& storeError :
       {std::optional<std::string>("Display name is taken."), std::optional<std::string>()}) {
    Rig r(false, std::string("support"));
    r.flow->setName("Ada");
    r.host.completeAnswer = false;
    r.host.storeError = storeError;
    r.flow->next();
    // The log holds "whats new seen" and then the snack bar. There is no hand-over, and the flow
    // stays on Ready, able to try again.
    ASSERT_TRUE(runUntil([&] { return r.host.log.size() == 2; }));
    // The store's own sentence is shown when it has one, and the general sentence otherwise.
    EXPECT_EQ(r.host.log[1], "snack 0: " + storeError.value_or("Setup failed — check backend connection"));
    EXPECT_EQ(r.flow->stepKey(), "support");
    EXPECT_FALSE(r.flow->launching());
    EXPECT_TRUE(r.flow->canAdvance());
  }
}

TEST(SetupFlow, LaunchIgnoresRepeatsAndStopsWhenTheFlowGoes) {
  Rig r(false, std::string("support"));
  r.flow->setName("Ada");
  r.host.completeGate = Completer<bool>();
  r.flow->next();
  // Waits until the setup call has reached the host. Its gate is still closed, so the flow is now
  // in the middle of launching.
  ASSERT_TRUE(runUntil([&] { return r.host.completed.size() == 1; }));
  EXPECT_TRUE(r.flow->busy());
  r.flow->next();
  // Going back is ignored as well while launching, so the step stays on Ready.
  r.flow->backFromFooter();
  EXPECT_EQ(r.flow->stepKey(), "support");
  // Destroys the flow while its setup call is open. The gate belongs to the host, so it can still
  // be completed afterwards.
  r.flow.reset();
  r.host.completeGate->complete(true);
  // Gives a late continuation time to run, so that a wrong hand-over or second setup call would
  // appear in the checks below.
  quarn::test::runFor(20);
  EXPECT_EQ(r.host.completed.size(), 1u) << "a second press while launching is ignored";
  EXPECT_EQ(r.host.log, std::vector<std::string>{"whats new seen"}) << "no hand-over once the screen is gone";
}

// "Start using Quarn" pressed while the link to the back end is still being
// made (a quick person, a slow start) sends nothing until the link is up,
// then finishes; a flow that goes meanwhile finishes nothing.
TEST(SetupFlow, AFinishPressedBeforeTheLinkIsUpWaitsForIt) {
  for (const bool linkComesUp : {true, false}) {
    SCOPED_TRACE(linkComesUp);
    Rig r(false, std::string("support"));
    r.flow->setName("Ada");
    r.flow->setAvatarColor("#22C55E");
    r.host.linkConnected = false;
    r.flow->next();
    quarn::test::runFor(20);
    // The notification itself says nothing about the link, so being told of a change must not be
    // taken for a connection.
    r.flow->onLinkChanged(); // a store change that leaves the link down
    quarn::test::runFor(20);
    EXPECT_TRUE(r.host.completed.empty()) << "nothing is sent before the link is up";
    EXPECT_TRUE(r.flow->busy()) << "the way on shows it is under way";
    // A second press during the wait must not queue a second finish. The single completed entry at
    // the end shows that.
    r.flow->next();
    if (!linkComesUp) {
      // The flow goes away while its finish is still waiting, so no setup call may follow.
      r.flow.reset();
      quarn::test::runFor(20);
      EXPECT_TRUE(r.host.completed.empty());
      EXPECT_EQ(r.host.log, std::vector<std::string>{"whats new seen"});
      continue;
    }
    // Set before the notification, because onLinkChanged carries no state and the new value has to
    // be readable by then.
    r.host.linkConnected = true;
    r.flow->onLinkChanged();
    ASSERT_TRUE(runUntil([&] { return r.host.log.size() == 2; }));
    EXPECT_EQ(r.host.completed, std::vector<std::string>{"#22C55E|Ada|"}) << "sent once, the second press ignored";
    EXPECT_EQ(r.host.log, (std::vector<std::string>{"whats new seen", "hand over"}));
  }
}

TEST(SetupFlow, ReadyTitleAndAvatarColourChecks) {
  // Only the first word is used, after leading blanks are dropped. A name of blanks alone gives
  // the question instead.
  EXPECT_EQ(readyTitle(" Ada  Lovelace"), "You’re ready,\nAda.");
  EXPECT_EQ(readyTitle(" \t "), "Ready to start?");
  EXPECT_EQ(readyTitle(""), "Ready to start?");
  // A name longer than any the field takes is cut before it reaches layout.
  EXPECT_EQ(readyTitle(std::string(200'000, 'x') + " Lovelace"), "You’re ready,\n" + std::string(48, 'x') + "….");
  // Accepts a hash sign and exactly six hex digits in either case. The refused rows lack the hash,
  // have five or eight digits, use a letter past F, or are empty.
  for (const auto& [color, ok] : std::vector<std::pair<std::string, bool>>{
           {"#F97316", true}, {"#f97316", true}, {"F97316", false}, {"#F9731", false}, {"#F97316FF", false},
           {"#G97316", false}, {"", false}}) {
    EXPECT_EQ(isAvatarHex(color), ok) << color;
  }
}

} // namespace
} // namespace quarn::setup::test
