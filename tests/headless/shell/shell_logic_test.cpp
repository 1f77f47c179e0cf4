// The shell's decisions without a display: layout by width, notification
// routing, the offer gate, tab visibility, the connection banner, the SOS
// overlay's lines and the onboarding controls' rules.
#include <gtest/gtest.h>

#include "lib/screens/logic/shell_logic.hpp"
#include "lib/widgets/logic/onboarding.hpp"

namespace quarn::test {
namespace {

// Checks free functions that turn plain values into layout, routing, text and colour choices, so
// no window, widget or running clock takes part. The tests share no state and can run in any
// order. Where inputs combine, a test walks a table and labels each row with its input or name, so
// a failure points to the row. Limits are probed on both sides, such as widths 900 and 899, and
// elapsed time is computed from a fixed start instant.
TEST(ShellLogic, LayoutByWidth) {
  struct Case {
    int width;
    int tab;
    bool thread;
    bool wide, bar, back;
  };
  // Rows pair up around the limits: 900 against 899 for the rail, 700 against 699 for keeping the
  // bar beside an open conversation. Back closes the conversation only when the layout is narrow,
  // tab 0 is selected and a thread is open; the 699 row with tab 2 has an open thread and still
  // expects false.
  const std::vector<Case> cases = {
      {900, 0, true, true, false, false},  // rail; back leaves
      {899, 0, true, false, true, true},   // bottom bar; back closes the conversation
      {700, 0, true, false, true, true},
      {699, 0, true, false, false, true},  // the conversation takes the full height
      {699, 0, false, false, true, false}, // nothing open
      {699, 2, true, false, true, false},  // another tab keeps its bar
      {1280, 3, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " tab " << c.tab << " thread " << c.thread);
    const ShellLayout l = shellLayout(c.width, c.tab, c.thread);
    EXPECT_EQ(l.wide, c.wide);
    EXPECT_EQ(l.showBottomBar, c.bar);
    EXPECT_EQ(l.backClosesThread, c.back);
  }
}

TEST(ShellLogic, NotificationPayloads) {
  // Only the first colon separates kind from id, so "group:a:b" keeps "a:b" as its id. An empty
  // id, an unknown kind and a missing colon each give no target.
  const std::vector<std::pair<std::string, std::optional<ChatTarget>>> cases = {
      {"peer:x", ChatTarget{ChatKind::peer, "x"}},
      {"group:x", ChatTarget{ChatKind::group, "x"}},
      {"group:a:b", ChatTarget{ChatKind::group, "a:b"}},
      {"group:", std::nullopt},
      {":x", std::nullopt},
      {"foo:x", std::nullopt},
      {"peer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [payload, target] : cases) EXPECT_EQ(notificationTarget(payload), target) << payload;
}

TEST(ShellLogic, OfferGate) {
  const OfferGateInputs open{.inTour = false,
                             .connected = true,
                             .setupComplete = true,
                             .lifecycle = AppLifecycleState::resumed,
                             .shellIsCurrentPage = true};
  EXPECT_TRUE(offerGateOpen(open));
  auto noState = open;
  noState.lifecycle.reset();
  EXPECT_TRUE(offerGateOpen(noState)) << "no life-cycle state yet counts as resumed";

  struct Case {
    const char* name;
    std::function<void(OfferGateInputs&)> change;
  };
  // Each row spoils a single field of the open gate, so a failure names the condition that was
  // ignored. An unknown setup state closes the gate just as false does, while an unknown
  // life-cycle state, checked above, leaves it open.
  const std::vector<Case> closed = {
      {"a dialog covers the shell", [](OfferGateInputs& i) { i.shellIsCurrentPage = false; }},
      {"inactive", [](OfferGateInputs& i) { i.lifecycle = AppLifecycleState::inactive; }},
      {"paused", [](OfferGateInputs& i) { i.lifecycle = AppLifecycleState::paused; }},
      {"not connected", [](OfferGateInputs& i) { i.connected = false; }},
      {"setup not known", [](OfferGateInputs& i) { i.setupComplete.reset(); }},
      {"setup not complete", [](OfferGateInputs& i) { i.setupComplete = false; }},
      {"in the tour", [](OfferGateInputs& i) { i.inTour = true; }},
  };
  for (const auto& c : closed) {
    OfferGateInputs in = open;
    c.change(in);
    EXPECT_FALSE(offerGateOpen(in)) << c.name;
  }
}

TEST(ShellLogic, TabVisibilityFollowsTheSelectedTabAndTheWindow) {
  EXPECT_EQ(tabVisibility(true, 2), (std::array<bool, 5>{false, false, true, false, false}));
  // The empty braces give five times false: a hidden window hides even the selected tab.
  EXPECT_EQ(tabVisibility(false, 2), (std::array<bool, 5>{}));
  for (auto s : {AppLifecycleState::paused, AppLifecycleState::hidden, AppLifecycleState::detached}) {
    EXPECT_FALSE(appVisibleIn(s)) << toString(s);
  }
  // Inactive still counts as visible here although it closes the offer gate, so the two rules must
  // not be merged.
  for (auto s : {AppLifecycleState::resumed, AppLifecycleState::inactive}) EXPECT_TRUE(appVisibleIn(s)) << toString(s);
  EXPECT_TRUE(appVisibleIn(std::nullopt));
}

TEST(ShellLogic, ConnectionBanner) {
  const ConnectionBannerContent connecting{QuarnBannerTone::warn, "sync", "Connecting\u2026", std::nullopt};
  const ConnectionBannerContent lost{QuarnBannerTone::danger, "error", "Cannot connect to Quarn backend", "RETRY"};
  // The retry banner needs both an error and an earlier authentication; dropping either one gives
  // the connecting banner.
  EXPECT_EQ(connectionBanner(WsConnectionState::error, true), lost);
  EXPECT_EQ(connectionBanner(WsConnectionState::error, false), connecting) << "never authenticated yet";
  EXPECT_EQ(connectionBanner(WsConnectionState::connecting, true), connecting) << "a reconnect attempt runs";
  EXPECT_EQ(connectionBanner(WsConnectionState::disconnected, true), connecting);
}

TEST(ShellLogic, BuildNumbersAndBarHeight) {
  EXPECT_EQ(parseBuildNumber("121"), 121);
  // Parsing takes the whole string or nothing, and the long run of nines exceeds 64 bits, so
  // overflow has to give no value, not a wrapped number.
  for (const char* bad : {"", "1.1", "12a", " 1", "99999999999999999999"}) EXPECT_FALSE(parseBuildNumber(bad)) << bad;
  EXPECT_DOUBLE_EQ(bottomNavigationHeight(1.0), 70);
  // The height grows less than in proportion: 1.5 times 70 would be 105, but 85 is expected.
  EXPECT_DOUBLE_EQ(bottomNavigationHeight(1.5), 85);
}

TEST(SosOverlayText, Lines) {
  EXPECT_EQ(sosLocationText(std::nullopt), "acquiring\u2026");
  GpsPosition p;
  p.latitude = 52.1;
  p.longitude = -1.25;
  // Coordinates are padded to four decimals and keep their sign.
  EXPECT_EQ(sosLocationText(p), "52.1000, -1.2500");

  EXPECT_EQ(sosRelayedText(0), "no confirmation yet");
  EXPECT_EQ(sosRelayedText(1), "1 node");
  EXPECT_EQ(sosRelayedText(3), "3 nodes");

  const DateTime start = DateTime::fromMillis(1'700'000'000'000);
  auto after = [&](std::int64_t secs) { return start + std::chrono::seconds(secs); };
  EXPECT_EQ(sosElapsedText(std::nullopt, after(10)), "00:00");
  EXPECT_EQ(sosElapsedText(start, after(9)), "00:09");
  // 75 * 60 + 3 is 4503 seconds, which is 75 minutes and 3 seconds; there is no hour field.
  EXPECT_EQ(sosElapsedText(start, after(75 * 60 + 3)), "75:03");
  EXPECT_EQ(sosElapsedText(start, after(100 * 60)), "100:00") << "minutes are not capped";
  EXPECT_EQ(sosElapsedText(start, start - std::chrono::seconds(30)), "00:00") << "a clock set back";
}

TEST(SosOverlayText, PulseRingsRunHalfAPeriodApart) {
  const auto [scale0, opacity0] = sosRing(0, 0);
  EXPECT_DOUBLE_EQ(scale0, 1);
  EXPECT_DOUBLE_EQ(opacity0, 0.25);
  // 0.75 + 0.5 is 1.25, which wraps to 0.25. The expected values fit a linear pulse: 1 + 0.25 *
  // 1.4 = 1.35 and 0.25 * (1 - 0.25) = 0.1875.
  const auto [scale1, opacity1] = sosRing(0.75, 0.5); // wraps to 0.25
  EXPECT_DOUBLE_EQ(scale1, 1.35);
  EXPECT_DOUBLE_EQ(opacity1, 0.1875);
}

TEST(OnboardingLogic, ProgressAndButtonTaps) {
  EXPECT_EQ(onboardingStageLabel(0), "Setup stage 1 of 4");
  EXPECT_EQ(onboardingSegments(0), (std::array<bool, 4>{true, false, false, false}));
  // Segments fill up to and including the current stage. Stages count from 0 here and from 1 in
  // the label.
  EXPECT_EQ(onboardingSegments(3), (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(onboardingStageLabel(3), "Setup stage 4 of 4");

  // The third argument is the busy flag and overrides the others. When the first is false, the
  // second decides between a blocked tap and no reaction.
  EXPECT_EQ(onboardingButtonTap(true, true, false), OnboardingTap::press);
  EXPECT_EQ(onboardingButtonTap(false, true, false), OnboardingTap::blocked);
  EXPECT_EQ(onboardingButtonTap(false, true, true), OnboardingTap::nothing) << "busy ignores taps";
  EXPECT_EQ(onboardingButtonTap(true, true, true), OnboardingTap::nothing);
  EXPECT_EQ(onboardingButtonTap(false, false, false), OnboardingTap::nothing);

  EXPECT_EQ(onboardingEyebrowColor(kLightTokens), Color(0xFF0A5768));
  EXPECT_EQ(onboardingEyebrowColor(kDarkTokens), kDarkTokens.ink);
}

} // namespace
} // namespace quarn::test
