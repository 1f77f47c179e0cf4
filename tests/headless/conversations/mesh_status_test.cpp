// The top of the conversation list: reach counts, the summary line, which
// banner shows and what it says, the message-requests row, the announce
// cooldown and the home menu.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/mesh_status.hpp"

namespace quarn {
namespace {

// Feeds small hand-made inputs to the functions behind the top of the conversation list and
// compares the exact results, wording included. Peers are first reduced to counts, and those
// counts with a health flag decide the summary, the sheet title and the kind of banner. A banner
// look then pairs that kind with an explanation built from reason codes, and comparing the shown
// look with the next one tells how much to redraw. The tests share no state, so they can run in
// any order.
PeerPtr pathPeer(bool hasPath, std::optional<std::int64_t> hops) {
  auto p = std::make_shared<Peer>();
  p->hasPath = hasPath;
  p->hops = hops;
  return p;
}

TEST(MeshStats, CountsByHowPeersAreReached) {
  struct Case {
    std::vector<PeerPtr> peers;
    MeshStats want;
  };
  // A path with one hop or an unknown hop count goes into the first number, two or more hops into
  // the second, and the third is their sum. Peers without a path add nothing: of the three in the
  // last case only the one at 3 hops counts, which gives {0, 1, 1}, although another has a hop
  // count of 1.
  const std::vector<Case> cases = {
      {{}, {0, 0, 0}},
      {{pathPeer(true, std::nullopt)}, {1, 0, 1}},
      {{pathPeer(true, 1)}, {1, 0, 1}},
      {{pathPeer(true, 2)}, {0, 1, 1}},
      {{pathPeer(true, 3), pathPeer(false, 1), pathPeer(false, std::nullopt)}, {0, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(meshStats(c.peers), c.want);
}

TEST(MeshStatus, SummaryAndBanner) {
  const MeshStats none{0, 0, 0};
  const MeshStats some{0, 1, 1};
  EXPECT_EQ(connectionSummary(true, some).text, "Contact routes available");
  EXPECT_TRUE(connectionSummary(true, some).routesAvailable);
  EXPECT_EQ(connectionSummary(true, none).text, "Looking for contact routes");
  EXPECT_FALSE(connectionSummary(true, none).routesAvailable);
  // The service flag outranks the counts: with one peer reachable the summary still reports no
  // routes, because nothing can be sent while the service is down.
  EXPECT_EQ(connectionSummary(false, some).text, "Messaging service unavailable");
  EXPECT_FALSE(connectionSummary(false, some).routesAvailable);

  // The first argument here means degraded, the opposite sense of the flag connectionSummary
  // takes, so false is the healthy case.
  EXPECT_EQ(statusBannerFor(false, some), StatusBanner::none);
  EXPECT_EQ(statusBannerFor(false, none), StatusBanner::noPaths);
  EXPECT_EQ(statusBannerFor(true, none), StatusBanner::degraded) << "degraded replaces the no-paths banner";
  EXPECT_EQ(statusBannerFor(true, some), StatusBanner::degraded);
  EXPECT_EQ(meshSheetTitle(none), "Finding people");
  EXPECT_EQ(meshSheetTitle(some), "You're on the mesh");
}

TEST(MeshStatus, DegradedMessage) {
  struct Case {
    std::vector<std::string> reasons;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "Some links are unhealthy, so messages may take longer. If this stays, close and reopen Quarn."},
      {{"tcp_announce_wedge", "foo_bar"},
       "An internet link stopped responding \u00B7 foo bar. Quarn is reconnecting. If this stays, check your "
       "internet connection or turn Wi-Fi off and on."},
      {{"autointerface_stale_bind", "tcp_announce_wedge"},
       "The local network changed \u00B7 an internet link stopped responding. Quarn is reconnecting to Wi-Fi. If "
       "this stays, turn Wi-Fi off and on, or close and reopen Quarn."},
      {{"tcp_wedge_protection_inactive"},
       "Link recovery is unavailable. Close and reopen Quarn. If this keeps appearing, update Quarn."},
      {{"\u00E9cho_lost"}, "\u00C9cho lost. If this stays, close and reopen Quarn."},
      {{""}, "Some links are unhealthy, so messages may take longer. If this stays, close and reopen Quarn."},
      {{"", "  ", "_"}, "Some links are unhealthy, so messages may take longer. If this stays, close and reopen Quarn."},
      {{"", "tcp_wedge_protection_inactive", ""},
       "Link recovery is unavailable. Close and reopen Quarn. If this keeps appearing, update Quarn."},
  };
  for (const Case& c : cases) EXPECT_EQ(meshDegradedMessage(c.reasons), c.want);
}

// A flood of health events, each with new reasons, must not build a banner
// each: a banner of the same kind only takes its new explanation, and the
// same look changes nothing.
TEST(MeshStatus, TheBannerIsRebuiltOnlyForAnotherKind) {
  const MeshStats none{0, 0, 0};
  const MeshStats some{0, 1, 1};
  const StatusBannerLook wedged = statusBannerLook(true, some, {"tcp_announce_wedge"});
  // Built from other counts than the look above, yet of the same kind, because degraded health
  // outranks the counts. The two differ only in their explanation, which the subtitle case below
  // relies on.
  const StatusBannerLook stale = statusBannerLook(true, none, {"autointerface_stale_bind"});
  // Reasons passed without the degraded flag are dropped, so this look and the next have an empty
  // subtitle and stale codes cannot make them differ.
  const StatusBannerLook noPaths = statusBannerLook(false, none, {"tcp_announce_wedge"});
  const StatusBannerLook clear = statusBannerLook(false, some, {"tcp_announce_wedge"});
  EXPECT_EQ(wedged.subtitle, meshDegradedMessage({"tcp_announce_wedge"}));
  EXPECT_EQ(noPaths, (StatusBannerLook{StatusBanner::noPaths, ""})) << "only degraded health explains itself";
  EXPECT_EQ(clear, (StatusBannerLook{StatusBanner::none, ""}));
  // Reasons that read the same change nothing, whatever their codes.
  EXPECT_EQ(statusBannerLook(true, some, {"", "tcp_announce_wedge"}), wedged);

  struct Case {
    const char* what;
    // Unset means that nothing has been shown yet, which is not the same as a look whose kind is
    // none. That is why a first clear look still gives rebuild, while clear after clear gives
    // none.
    std::optional<StatusBannerLook> shown;
    StatusBannerLook next;
    BannerChange want;
  };
  // A missing look or another kind means rebuild, equal looks mean none, and the same kind with
  // another explanation means subtitle.
  const std::vector<Case> cases = {
      {"the first look builds", std::nullopt, wedged, BannerChange::rebuild},
      {"the first look of no banner clears the slot", std::nullopt, clear, BannerChange::rebuild},
      {"the same look", wedged, wedged, BannerChange::none},
      {"new reasons: the explanation in place", wedged, stale, BannerChange::subtitle},
      {"no banner stays none", clear, clear, BannerChange::none},
      {"degraded to no paths", wedged, noPaths, BannerChange::rebuild},
      {"no paths to degraded", noPaths, stale, BannerChange::rebuild},
      {"degraded to healthy", wedged, clear, BannerChange::rebuild},
  };
  for (const Case& c : cases) EXPECT_EQ(bannerChange(c.shown, c.next), c.want) << c.what;
}

TEST(RequestsRow, TitleAndSubtitle) {
  const std::optional<std::string> failed = "timeout";
  // The first argument has three states: unset, known off and known on. An error turns both unset
  // and off into unknown, but a known on is still shown as strict.
  EXPECT_EQ(quarantineBadgeLabel(std::nullopt, std::nullopt), "Message requests");
  EXPECT_EQ(quarantineBadgeLabel(false, std::nullopt), "Message requests");
  EXPECT_EQ(quarantineBadgeLabel(true, failed), "Message requests \u00B7 Strict mode") << "known and on wins";
  EXPECT_EQ(quarantineBadgeLabel(std::nullopt, failed), "Message requests \u00B7 Strict mode unknown");
  EXPECT_EQ(quarantineBadgeLabel(false, failed), "Message requests \u00B7 Strict mode unknown");

  EXPECT_EQ(quarantineSubtitle(0),
            "Nothing is held right now. Open it to see why, and to let someone new reach you.");
  EXPECT_EQ(quarantineSubtitle(1), "1 message waiting for your review");
  EXPECT_EQ(quarantineSubtitle(2), "2 messages waiting for your review");
}

TEST(HomeMenu, CooldownSecondsAndEnabledEntries) {
  using std::chrono::milliseconds;
  // Seconds are rounded up, so 12,300 ms reads 13s and 400 ms reads 1s. Rounding down would show
  // 0s while the cooldown is still running.
  EXPECT_EQ(announceCooldownText(milliseconds(12'300)), "Already announced \u2014 you can announce again in 13s");
  EXPECT_EQ(announceCooldownText(milliseconds(400)), "Already announced \u2014 you can announce again in 1s");
  EXPECT_EQ(announceCooldownText(milliseconds(19'999)), "Already announced \u2014 you can announce again in 20s");

  // Keeps only the enabled flags in menu order, so the expectations below go by position. Adding
  // or moving a menu entry means changing all three vectors.
  auto enabled = [](bool connected, bool announcing) {
    std::vector<bool> out;
    for (const auto& e : homeMenuEntries(connected, announcing)) out.push_back(e.enabled);
    return out;
  };
  EXPECT_EQ(enabled(true, false), (std::vector<bool>{true, true, true, true, true}));
  // Being disconnected turns off the third and fifth entries, while a running announce turns off
  // only the third.
  EXPECT_EQ(enabled(false, false), (std::vector<bool>{true, true, false, true, false}));
  EXPECT_EQ(enabled(true, true), (std::vector<bool>{true, true, false, true, true}));
}

} // namespace
} // namespace quarn
