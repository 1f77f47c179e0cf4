// The guided tour's arithmetic and moves, and the permissions page's state
// on a fake facility and a fake clock.
#include <gtest/gtest.h>

#include "lib/screens/setup/logic/permissions_state.hpp"
#include "lib/screens/setup/logic/tour_logic.hpp"
#include "tests/headless/setup/setup_flow_fakes.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::setup::test {
namespace {

using quarn::test::runFor;
using quarn::test::runUntil;

// A pulse of 0 lies midway between the extremes: (1.5 + 3.0) / 2 = 2.25 for the width, and (140 +
// 255) / 2 = 197.5 for the alpha, expected as 198. The peak falls at a quarter of the pulse and
// the trough at three quarters.
TEST(TourLogic, RingPulsesBetweenThinFaintAndThickBright) {
  struct Case {
    double pulse;
    double width;
    int alpha;
  };
  for (const Case& c : std::vector<Case>{{0, 2.25, 198}, {0.25, 3.0, 255}, {0.75, 1.5, 140}}) {
    SCOPED_TRACE(c.pulse);
    const TourRing ring = tourRing(c.pulse);
    EXPECT_NEAR(ring.width, c.width, 1e-9);
    EXPECT_EQ(ring.alpha, c.alpha);
  }
  // The pulse repeats from 0 rather than running back.
  EXPECT_DOUBLE_EQ(tourPulseAt(0), 0);
  // One pulse lasts 1500 ms, so 1875 is 375 into the second one, and 375 / 1500 = 0.25.
  EXPECT_DOUBLE_EQ(tourPulseAt(750), 0.5);
  EXPECT_DOUBLE_EQ(tourPulseAt(1500), 0);
  EXPECT_DOUBLE_EQ(tourPulseAt(1875), 0.25);
}

TEST(TourLogic, CardPointerAndPlacement) {
  const TourStop& chats = tourStops()[0];
  const TourStop& map = tourStops()[1];
  const Rect item{100, 600, 60, 40};
  EXPECT_EQ(tourPointerPosition(chats, item), std::optional<double>(116)); // centre 130, card edge 14
  EXPECT_EQ(tourPointerPosition(chats, std::nullopt), std::nullopt) << "no target measured yet";
  EXPECT_EQ(tourPointerPosition(map, item), std::nullopt) << "the map stop has no pointer";

  struct Clamp {
    double at, width, expected;
  };
  // The pointer stays 20 away from either card edge, so a width of 300 allows 20 to 280. The rows
  // try both limits, a point beyond each, and one in between.
  for (const Clamp& c : std::vector<Clamp>{{5, 300, 20}, {20, 300, 20}, {150, 300, 150}, {295, 300, 280}, {280, 300, 280}}) {
    SCOPED_TRACE(c.at);
    EXPECT_DOUBLE_EQ(clampTourPointer(c.at, c.width), c.expected);
  }

  // From 900 wide the offset is a fixed 84. Below that it is the bar's height, which grows with
  // the text scale, plus 14. At scale 1 both come to 84, so only the calls at scale 2 tell the two
  // rules apart; there the wide window gives 84 plus the extra 10.
  EXPECT_DOUBLE_EQ(tourCardBottomOffset(900, 1.0), 84);
  EXPECT_DOUBLE_EQ(tourCardBottomOffset(899, 1.0), 70 + 14) << "the bottom bar at text scale 1 is 70 high";
  EXPECT_DOUBLE_EQ(tourCardBottomOffset(899, 2.0), 100 + 14);
  EXPECT_DOUBLE_EQ(tourCardBottomOffset(1200, 2.0, 10), 94);

  // From 900 px the items stand in a rail at the left: the card stands beside
  // the item, its pointer at the item's middle; near the bottom it stays in
  // the window and the pointer still meets the item.
  const Rect railItem{8, 300, 64, 56};
  // The window is 1280 by 720 and the card 200 high. The item's middle is 300 + 28 = 328, so the
  // card starts 100 above it and the pointer sits halfway down.
  const auto beside = tourCardBeside(chats, railItem, 1280, 720, 200);
  ASSERT_TRUE(beside);
  EXPECT_DOUBLE_EQ(beside->x, 8 + 64 + 6 + 4);
  EXPECT_DOUBLE_EQ(beside->y, 328 - 100);
  EXPECT_DOUBLE_EQ(beside->pointerY, 100);
  EXPECT_DOUBLE_EQ(beside->width, 440);
  // This item's middle is 708, and a centred card would reach down to 808. The card is held at 506
  // instead, which would put the pointer at 708 - 506 = 202, so it is limited to 200 - 20 = 180.
  const auto low = tourCardBeside(chats, Rect{8, 680, 64, 56}, 1280, 720, 200);
  ASSERT_TRUE(low);
  EXPECT_DOUBLE_EQ(low->y, 720 - 14 - 200);
  EXPECT_DOUBLE_EQ(low->pointerY, 180) << "clamped 20 inside the card";
  EXPECT_FALSE(tourCardBeside(chats, railItem, 899, 720, 200)) << "a narrow window keeps the bottom bar's card";
  EXPECT_FALSE(tourCardBeside(map, railItem, 1280, 720, 200)) << "the map stop has no pointer";
  EXPECT_FALSE(tourCardBeside(chats, std::nullopt, 1280, 720, 200)) << "not laid out yet";

  // The hole leaves 6 free on each side of the item: the origin moves by 6 and both sizes grow by
  // 12.
  EXPECT_EQ(tourHole(item), (Rect{94, 594, 72, 52}));
  // The stop index counts from 0, while the text counts from 1 and pads to two digits.
  EXPECT_EQ(tourCounter(0), "TOUR \u00b7 01 / 04");
  EXPECT_EQ(tourCounter(3), "TOUR \u00b7 04 / 04");
  std::vector<int> tabs;
  // Stop index and tab number are not interchangeable: no stop uses tab 3, so the last stop, index
  // 3, selects tab 4.
  for (const TourStop& s : tourStops()) tabs.push_back(s.tab);
  EXPECT_EQ(tabs, (std::vector<int>{0, 1, 2, 4}));
}

TEST(TourLogic, MovesThroughTheStopsAndBackIntoSetup) {
  Rig r(false, std::string("identity"));
  r.flow->startTour();
  ASSERT_EQ(r.flow->stepKey(), "tour");
  ValueNotifier<int> tab{0};
  // moves works on the flow and on this notifier, so both are declared first and outlive it. Each
  // move has to keep the stop index and the selected tab in step.
  TourMoves moves(*r.flow, tab);

  moves.goTo(9);
  EXPECT_EQ(moves.idx(), 3) << "clamped to the last stop";
  EXPECT_EQ(tab.value(), 4);
  moves.goTo(-2);
  EXPECT_EQ(moves.idx(), 0);
  EXPECT_EQ(tab.value(), 0);
  moves.next();
  EXPECT_EQ(moves.idx(), 1);
  EXPECT_EQ(tab.value(), 1);
  moves.back();
  EXPECT_EQ(moves.idx(), 0);

  // Back on the first stop is the step before the tour.
  moves.back();
  // The tour was started from "identity", yet going back leads to "notifications": the target is
  // the step before the tour in the flow's order, not the one the user came from.
  EXPECT_EQ(r.flow->stepKey(), "notifications");
  EXPECT_EQ(r.flow->tourIdx(), 0);

  // A later tour resumes where this one was left; the last Next finishes.
  r.flow->startTour();
  // The index lives in the flow and not in moves, which is why it survives leaving for "support"
  // and starting the tour again.
  moves.goTo(3);
  r.flow->gotoKey("support");
  r.flow->startTour();
  EXPECT_EQ(moves.idx(), 3);
  moves.next();
  EXPECT_EQ(r.flow->stepKey(), "support");
  r.flow->startTour();
  // finish() is called from a middle stop here, to show that ending early does not depend on
  // having reached the last one.
  moves.goTo(1);
  moves.finish();
  EXPECT_EQ(r.flow->stepKey(), "support") << "skip ends on the Ready step too";
}

TEST(PermissionsLabels, EveryStatusHasItsLabel) {
  struct Case {
    std::optional<PermissionStatus> status;
    const char* label;
  };
  // Only a full grant reads "Allowed". Limited and provisional count as not allowed on this page,
  // although the setup flow accepts limited notifications as granted.
  for (const Case& c : std::vector<Case>{{std::nullopt, "Status unavailable"},
                                         {PermissionStatus::granted, "Allowed"},
                                         {PermissionStatus::permanentlyDenied, "Review in device settings"},
                                         {PermissionStatus::restricted, "Review in device settings"},
                                         {PermissionStatus::denied, "Not allowed"},
                                         {PermissionStatus::limited, "Not allowed"},
                                         {PermissionStatus::provisional, "Not allowed"}}) {
    EXPECT_EQ(permissionLabel(c.status), c.label);
  }
  // A status that cannot be determined becomes nullopt, which the table above labels "Status
  // unavailable", and so is never mistaken for a refusal.
  EXPECT_EQ(permissionStatusOf(LocationPermission::unableToDetermine), std::nullopt);
  EXPECT_EQ(permissionStatusOf(LocationPermission::deniedForever), PermissionStatus::permanentlyDenied);
  EXPECT_EQ(permissionStatusOf(LocationPermission::whileInUse), PermissionStatus::granted);
  EXPECT_EQ(permissionStatusOf(NotificationPermission::limited), PermissionStatus::limited);
}

// A recording host: each outward call is logged before its result is given, so a call that fails
// or is still waiting shows up in the log too.
struct PageHost final : PermissionsHost {
  std::vector<std::string> log;
  // The result that openSystemSettings() reports; false stands for settings that could not be
  // opened.
  bool settingsOpen = false;
  // Without a gate the location grant returns at once. With one it waits until the test completes
  // it, which keeps the page busy for that long.
  std::optional<Completer<void>> grantGate;
  int changes = 0;
  void changed() override { ++changes; }
  void snack(std::string text, int ms) override { log.push_back("snack " + std::to_string(ms) + ": " + text); }
  Task<bool> openSystemSettings() override {
    log.push_back("open settings");
    co_return settingsOpen;
  }
  Task<void> requestLocationGrant() override {
    log.push_back("location grant");
    if (grantGate) {
      auto waiting = awaitCompleter(*grantGate);
      co_await std::move(waiting);
    }
  }
};

// Holds the location read open until released.
struct SlowPermissions final : PermissionFacility {
  // The gate stays open once completed, so later location reads go straight through.
  Completer<void> gate;
  LocationPermission answer = LocationPermission::always;
  // Everything except checkLocation() answers immediately, so the location read alone holds up the
  // pair.
  Task<bool> locationServicesEnabled() override { co_return true; }
  Task<LocationPermission> checkLocation() override {
    co_await gate;
    co_return answer;
  }
  Task<LocationPermission> requestLocation() override { co_return answer; }
  Task<NotificationPermission> checkNotifications() override { co_return NotificationPermission::granted; }
  Task<NotificationPermission> requestNotifications() override { co_return NotificationPermission::granted; }
};

TEST(PermissionsState, ReadsAreCappedAndALateAnswerIsIgnored) {
  SlowPermissions perms;
  PageHost host;
  FakeClock clock;
  PermissionsState state(perms, host, clock);
  bool done = false;
  // The pointers are passed as parameters because a coroutine frame keeps its own copies of those.
  // Captures would belong to the lambda object and be lost if it went away before the coroutine
  // finished.
  auto run = [](PermissionsState* s, bool* done) -> Task<void> {
    auto reading = s->refresh();
    co_await std::move(reading);
    *done = true;
  };
  spawn(run(&state, &done));
  // The read has to start and set its time limit before the fake clock moves, or the advance would
  // not count towards it. After that, 4999 must not end it and one more must.
  runFor(5);
  clock.advance(4999);
  runFor(5);
  EXPECT_FALSE(done);
  clock.advance(1);
  ASSERT_TRUE(runUntil([&] { return done; }));
  // The location answer arrives only now, after refresh() has given up, and must not be written
  // into the state.
  perms.gate.complete();
  runFor(10);
  EXPECT_EQ(state.location(), std::nullopt) << "the pair came after 5 s";
  // Notifications had answered at once, yet they stay empty too: the two results are taken over
  // together or not at all.
  EXPECT_EQ(state.notifications(), std::nullopt);

  // In time, both land together.
  done = false;
  // The gate is already open, so this read finishes without the fake clock moving.
  spawn(run(&state, &done));
  ASSERT_TRUE(runUntil([&] { return done; }));
  EXPECT_EQ(state.location(), PermissionStatus::granted);
  EXPECT_EQ(state.notificationsSubtitle(), "Allowed");
  EXPECT_EQ(state.locationSubtitle(), "Allowed \u00b7 needed for your position and supported nearby connections");
}

TEST(PermissionsState, TapsFollowTheStatus) {
  struct Case {
    const char* name;
    LocationPermission location;
    Fails fails;
    bool settingsOpen;
    bool tapLocation;
    std::vector<std::string> log;
  };
  const std::string failed = std::string("snack 4000: ") + kPermissionActionFailed;
  // A tap acts on the status read before it. Refused for good leads to the system settings, with a
  // message only if they do not open. An unknown location status still asks through the host,
  // while alerts without a facility can only report the failure.
  for (const Case& c : std::vector<Case>{
           {"no facility: alerts fail with the message", LocationPermission::unableToDetermine, Fails::notImplemented,
            false, false, {failed}},
           {"no facility: location asks without a message", LocationPermission::unableToDetermine,
            Fails::notImplemented, false, true, {"location grant"}},
           {"refused for good: settings, which do not open", LocationPermission::deniedForever, Fails::no, false, true,
            {"open settings", failed}},
           {"refused for good: settings that open", LocationPermission::deniedForever, Fails::no, true, true,
            {"open settings"}},
           {"alerts allowed already: asked again quietly", LocationPermission::denied, Fails::no, false, false, {}},
       }) {
    SCOPED_TRACE(c.name);
    FakePermissions perms;
    perms.locationNow = c.location;
    perms.notificationsNow = NotificationPermission::granted;
    perms.fails = c.fails;
    PageHost host;
    host.settingsOpen = c.settingsOpen;
    PermissionsState state(perms, host);
    bool done = false;
    // The read comes first, so that the tap finds the status its row describes.
    auto tap = [](PermissionsState* s, bool location, bool* done) -> Task<void> {
      auto reading = s->refresh();
      co_await std::move(reading);
      auto tapping = location ? s->tapLocation() : s->tapNotifications();
      co_await std::move(tapping);
      *done = true;
    };
    spawn(tap(&state, c.tapLocation, &done));
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(host.log, c.log);
    // The busy mark has to be cleared after failures as well, or the page would ignore later taps.
    EXPECT_FALSE(state.busy());
    if (c.fails == Fails::notImplemented) {
      EXPECT_EQ(state.notificationsSubtitle(), "Status unavailable");
      // The location subtitle continues with an explanation after the label, so only its beginning
      // is compared.
      EXPECT_EQ(state.locationSubtitle().rfind("Status unavailable", 0), 0u);
    }
  }
}

TEST(PermissionsState, TapsWhileBusyDoNothing) {
  FakePermissions perms;
  PageHost host;
  host.grantGate = Completer<void>();
  PermissionsState state(perms, host);
  // There was no read before this tap, so the location status is unknown and the tap goes to the
  // host's grant request, which the gate holds open.
  spawn(state.tapLocation());
  ASSERT_TRUE(runUntil([&] { return state.busy(); }));
  spawn(state.tapLocation());
  // Both rows share one busy state, so a pending location request blocks the notifications tap
  // too.
  spawn(state.tapNotifications());
  runFor(10);
  // The host logs a request before waiting at the gate, so a second one would be visible here even
  // though nothing has been released.
  EXPECT_EQ(host.log, std::vector<std::string>{"location grant"});
  host.grantGate->complete();
  ASSERT_TRUE(runUntil([&] { return !state.busy(); }));
  // The host's grant call returns no result, so the page has to read the status again afterwards
  // to learn what the user chose.
  EXPECT_EQ(state.location(), PermissionStatus::denied) << "the outcome shows through the next read";
}

} // namespace
} // namespace quarn::setup::test
