// The map screen's decisions: what is shown and how fresh it looks, which
// banner speaks, how the star is laid out and drawn, and when the tab's
// ticker runs.
#include <cmath>

#include <gtest/gtest.h>

#include "lib/map/logic/map_logic.hpp"

namespace quarn::map {
namespace {

// Runs the map screen's decisions as plain functions on hand-made peers, mostly through tables of
// inputs and expected answers. peer() gives by default a visible contact reached directly, one hop
// away, and each case changes only what it is about. The geographic tests go from positions to
// banners, line styles and the zoom note; the mesh tests pass the nodes from meshLayout on to the
// style, look and arrow-key functions. Time comes from a FakeClock, so nothing waits.
PeerPtr peer(const std::string& hash, bool contact = true, bool hidden = false, bool path = true,
             std::optional<std::int64_t> hops = 1, std::string via = "TCPInterface") {
  auto p = std::make_shared<Peer>();
  p->destinationHash = hash;
  p->isContact = contact;
  p->contactHidden = hidden;
  p->hasPath = path;
  p->hops = hops;
  p->viaInterfaceType = via;
  return p;
}

TEST(GeoLayer, OnlyFreshEnoughPositionsOfVisibleContactsAreShown) {
  FakeClock clock;
  const DateTime now = DateTime::now(clock);
  auto at = [&](std::int64_t ageSecs) {
    GpsPosition p;
    p.fixTime = now - std::chrono::seconds(ageSecs);
    return p;
  };
  const std::map<std::string, GpsPosition> positions{
      {"a", at(600)}, {"b", at(601)}, {"c", at(10)}, {"d", at(10)}, {"e", at(10)}};
  const std::map<std::string, PeerPtr> peers{{"a", peer("a")}, {"b", peer("b")}, {"c", peer("c", false)},
                                             {"d", peer("d", true, true)}};
  // The lookup answers null for a hash without a peer, as for "e", and shownPositions must leave
  // that position out. The age limit is inclusive: 600 s still shows.
  const auto shown = shownPositions(
      positions, [&](const std::string& h) { return peers.count(h) ? peers.at(h) : PeerPtr(); }, now);
  ASSERT_EQ(shown.size(), 1u); // 601 s old, not a contact, hidden, unknown: all left out
  EXPECT_EQ(shown[0].peer->destinationHash, "a");

  struct Case {
    std::int64_t age;
    Freshness freshness;
    std::string text;
  };
  // Fresh lasts to 59 s, ageing to 299 s, and stale starts at 300 s. The text rounds down to its
  // unit: 299 s is 4m and 7199 s is 1h.
  for (const Case& c : {Case{0, Freshness::fresh, "0s ago"}, Case{59, Freshness::fresh, "59s ago"},
                        Case{60, Freshness::ageing, "1m ago"}, Case{299, Freshness::ageing, "4m ago"},
                        Case{300, Freshness::stale, "5m ago"}, Case{7199, Freshness::stale, "1h ago"}}) {
    EXPECT_EQ(freshnessFor(c.age), c.freshness) << c.age;
    EXPECT_EQ(ageText(c.age), c.text);
  }
}

TEST(GeoLayer, TheFirstBannerThatAppliesSpeaks) {
  struct Case {
    GeoBannerInputs in;
    std::optional<std::string> text;
    bool tappable;
  };
  const std::vector<Case> cases{
      {{true, true, false, false, 0, 0}, "Offline basemap unavailable. Shared positions are still shown.", false},
      {{false, true, false, false, 3, 3}, "Location is off for Quarn — click to turn it on", true},
      {{false, false, false, false, 3, 3}, "No GPS fix yet — showing peer positions only", false},
      {{false, false, true, false, 0, 0}, "No peer positions yet — peers appear once they share GPS", false},
      {{false, false, true, true, 0, 2}, "Peer positions have gone stale — waiting for a fresh share", false},
      {{false, true, true, true, 1, 1}, std::nullopt, true}, // an own fix silences the location banner
  };
  // The first row meets the conditions of both the basemap and the location banner, and the
  // basemap's wins. Text and tappable are separate answers: the last row is tappable with no text.
  for (const Case& c : cases) {
    EXPECT_EQ(geoBannerText(c.in), c.text);
    EXPECT_EQ(geoBannerTappable(c.in), c.tappable);
  }
  // One hop counts as direct and three as a relay; "c" has no path and falls in neither, so the
  // two counts need not add up to the positions.
  const auto counts = countsText(3, reachCounts({peer("a"), peer("b", true, false, true, 3), peer("c", true, false, false)}));
  EXPECT_EQ(counts.before + counts.direct + counts.after, "3 positions · 1 direct · 1 relay");
}

TEST(GeoLayer, LinesShowLinkStateRadioPathsAndHops) {
  struct Case {
    PeerPtr p;
    PeerLink link;
    GeoLineStyle::Tone tone;
    bool dashed;
    double width;
  };
  // The tone follows the link state. "a" and "b" differ in their interface, which alone makes the
  // second line dashed; "d" is dashed without a radio. Two hops thin the line to 1.5, while an
  // unknown count keeps 2.5.
  for (const Case& c : {Case{peer("a"), PeerLink::online, GeoLineStyle::Tone::ok, false, 2.5},
                        Case{peer("b", true, false, true, 1, "RNodeInterface"), PeerLink::online, GeoLineStyle::Tone::ok, true, 2.5},
                        Case{peer("c", true, false, true, 2, "LoRa radio"), PeerLink::idle, GeoLineStyle::Tone::warn, true, 1.5},
                        Case{peer("d", true, false, true, std::nullopt), PeerLink::quiet, GeoLineStyle::Tone::faint, true, 2.5}}) {
    const GeoLineStyle s = geoLineStyle(*c.p, c.link);
    EXPECT_EQ(s.tone, c.tone) << c.p->destinationHash;
    EXPECT_EQ(s.dashed, c.dashed) << c.p->destinationHash;
    EXPECT_EQ(s.width, c.width) << c.p->destinationHash;
  }
  EXPECT_EQ(pageLocationZoom(detailLimit(7)), 10);
  // The notice starts strictly beyond the detail limit + 4: for 7, zoom 11 is not enough and 11.01
  // is.
  EXPECT_FALSE(showZoomNotice(11, 7));
  EXPECT_TRUE(showZoomNotice(11.01, 7));
}

// The note showed at once on opening at the own position (zoom 15 over a
// basemap of 7) and stayed while the person zoomed out: it answers only a
// zoom-in past the data.
TEST(GeoLayer, TheZoomNoteAnswersOnlyAZoomInPastTheData) {
  struct Step {
    const char* what;
    double to;
    bool byPerson;
    bool shown;
  };
  // From the opening camera at zoom 1, with the detail limit 7.
  const std::vector<Step> steps = {
      {"opening at the own position, zoom 15", 15, false, false},
      {"zooming out, still past the data", 14, true, false},
      {"zooming in past the data", 14.5, true, true},
      {"panning there", 14.5, true, true},
      {"deeper", 16, true, true},
      {"zooming out, still deep", 15, true, false},
      {"zooming out to the limit + 4 exactly", 11, true, false},
      {"then past it", 11.5, true, true},
      {"the app moves the camera deeper", 15, false, false},
      {"the app moves it out to 9", 9, false, false},
      {"zooming in from 9, not past", 10, true, false},
      {"panning there", 10, true, false},
  };
  bool shown = false;
  double zoom = 1;
  for (const Step& s : steps) {
    // The last answer is fed back in, so the order of the steps matters: a pan at 14.5 keeps the
    // note and one at 10 keeps it away. The move is worked out before zoom is updated; afterwards
    // each step would look like a pan.
    shown = zoomNoticeAfter(shown, cameraMoveBetween(zoom, s.to, s.byPerson), s.to, 7);
    zoom = s.to;
    EXPECT_EQ(shown, s.shown) << s.what;
  }
  // A basemap that opens with deeper data takes the note away at once.
  EXPECT_FALSE(zoomNoticeAfter(true, CameraMove::pan, 14, 14));
  EXPECT_TRUE(zoomNoticeAfter(true, CameraMove::pan, 14, 7));
}

TEST(MeshLayer, PeersStandOnOneRingStartingStraightAbove) {
  auto angleOf = [](const MeshNode& n) { return std::atan2(n.center.y - 300, n.center.x - 400) * 180 / M_PI; };
  struct Case {
    std::size_t n;
    std::vector<double> angles;
  };
  // Peers stand 360 / n degrees apart. One or three begin at -90°, straight above, while a pair
  // begins at -60°, which puts its second at 120°.
  for (const Case& c : {Case{1, {-90}}, Case{2, {-60, 120}}, Case{3, {-90, 30, 150}}}) {
    std::vector<MeshPeerInput> in;
    for (std::size_t i = 0; i < c.n; ++i) in.push_back({peer("p" + std::to_string(i)), "Peer", PeerLink::online});
    const auto nodes = meshLayout(800, 600, "", false, in);
    ASSERT_EQ(nodes.size(), c.n + 1);
    EXPECT_EQ(nodes[0].name, "You");
    for (std::size_t i = 0; i < c.n; ++i) {
      EXPECT_NEAR(angleOf(nodes[i + 1]), c.angles[i], 1e-9);
      // The radius is 0.32 of the height, the shorter side here: 0.32 * 600 = 192 px.
      EXPECT_NEAR(std::hypot(nodes[i + 1].center.x - 400, nodes[i + 1].center.y - 300), 0.32 * 600, 1e-9);
    }
  }
  EXPECT_TRUE(meshLayout(0, 600, "", false, {}).empty());
}

TEST(MeshLayer, EdgesAndNodesFollowReachAndLiveness) {
  struct Case {
    PeerPtr p;
    PeerLink link;
    MeshEdgeStyle::Tone tone;
    bool dashed;
    double opacity;
    bool badge;
    double fade;
    double radius;
  };
  // A known path without a hop count is drawn as direct, with no badge. A missing path outweighs
  // an online link: "lost" gets the border tone and fades to 0.55, just as the quiet peer does.
  for (const Case& c : {
           Case{peer("direct", true, false, true, std::nullopt), PeerLink::online, MeshEdgeStyle::Tone::ok, false, 0.85, false, 1, 23},
           Case{peer("relay", true, false, true, 3), PeerLink::online, MeshEdgeStyle::Tone::warn, true, 0.85, true, 1, 22},
           Case{peer("quiet", true, false, true, 1), PeerLink::quiet, MeshEdgeStyle::Tone::ok, false, 0.45, false, 0.55, 21},
           Case{peer("lost", true, false, false), PeerLink::online, MeshEdgeStyle::Tone::borderStrong, true, 0.55, false, 0.55, 22}}) {
    const auto nodes = meshLayout(800, 600, "Me", false, {{c.p, "Name", c.link}});
    const MeshEdgeStyle e = meshEdgeStyle(nodes[1]);
    const MeshNodeLook look = meshNodeLook(nodes[1]);
    SCOPED_TRACE(c.p->destinationHash);
    EXPECT_EQ(e.tone, c.tone);
    EXPECT_EQ(e.dash.has_value(), c.dashed);
    EXPECT_EQ(e.opacity, c.opacity);
    EXPECT_EQ(e.relayBadge, c.badge);
    EXPECT_EQ(look.fade, c.fade);
    EXPECT_EQ(look.radius, c.radius);
  }
  // A 4-on 3-off walk of 20 px: cut where the line ends.
  EXPECT_EQ(dashStretches(20, 4, 3), (std::vector<std::pair<double, double>>{{0, 4}, {7, 11}, {14, 18}}));
  // Dashes start every 6 + 4 = 10 px. The second ends exactly at 16, and no empty stretch follows
  // it.
  EXPECT_EQ(dashStretches(16, 6, 4), (std::vector<std::pair<double, double>>{{0, 6}, {10, 16}}));
  EXPECT_TRUE(dashStretches(0, 4, 4).empty());
}

TEST(MeshLayer, TheOwnCardFlipsBelowWhenThereIsNoRoomAbove) {
  struct Case {
    double x, y, left, top;
  };
  // The card stands 110 px left of the node and 210 px above it, at least 8 px from the edges. At
  // y 218 the top is 8 and fits; at 217 it would be 7, so the card moves to 217 + 40 = 257.
  for (const Case& c : {Case{400, 300, 290, 90}, Case{400, 217, 290, 257}, Case{400, 218, 290, 8},
                        Case{20, 300, 8, 90}, Case{790, 300, 572, 90}, Case{400, 580, 290, 370}}) {
    const ScreenPoint p = ownCardOrigin(c.x, c.y, 800, 600);
    EXPECT_EQ(p.x, c.left) << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.top) << c.x << "," << c.y;
  }
}

TEST(MeshLayer, ArrowKeysTravelToTheNearestNodeTheyPointAt) {
  // You in the middle, three peers at -90° (above), 30° and 150°.
  std::vector<MeshPeerInput> in;
  for (const char* h : {"a", "b", "c"}) in.push_back({peer(h), "Peer", PeerLink::online});
  const auto nodes = meshLayout(800, 600, "", false, in);
  struct Case {
    std::size_t from;
    MeshArrow arrow;
    std::size_t to;
  };
  // Plain distance does not decide alone. Peers 2 and 3 are about 333 px apart and each is 192 px
  // from you, yet left from 2 goes to 3: standing off the arrow's line counts against a node.
  for (const Case& c : {Case{0, MeshArrow::up, 1}, Case{0, MeshArrow::right, 2}, Case{0, MeshArrow::left, 3},
                        Case{1, MeshArrow::down, 0}, Case{2, MeshArrow::up, 0}, Case{3, MeshArrow::up, 0},
                        Case{2, MeshArrow::left, 3}, // the peer level with it is nearer than you
                        Case{3, MeshArrow::right, 2},
                        Case{1, MeshArrow::up, 1}}) { // nothing above the top one: it stays
    EXPECT_EQ(meshNodeTowards(nodes, c.from, c.arrow), c.to) << c.from << " " << static_cast<int>(c.arrow);
  }
  // There are four nodes, so index 9 names none and comes back unchanged.
  EXPECT_EQ(meshNodeTowards(nodes, 9, MeshArrow::up), 9u);
}

TEST(VisibleTicker, RunsOnlyWhileVisibleAndRefreshesOnEachReturnButTheFirst) {
  FakeClock clock;
  int ticks = 0, resumes = 0;
  ValueNotifier<bool> visible(false);
  VisibleTicker ticker(10000, [&] { ++ticks; }, [&] { ++resumes; }, clock);
  // Attaching while hidden neither starts the ticking nor counts as the first show. The notifier
  // is declared before the ticker, so it is destroyed after it.
  ticker.attach(&visible);
  clock.advance(30000);
  EXPECT_EQ(ticks, 0);
  visible.set(true);
  EXPECT_EQ(resumes, 0); // the first show adds nothing to the first refresh
  clock.advance(20000);
  EXPECT_EQ(ticks, 2);
  visible.set(false);
  clock.advance(60000);
  EXPECT_EQ(ticks, 2);
  visible.set(true);
  EXPECT_EQ(resumes, 1);
  ticker.attach(&visible); // the same notifier: nothing changes
  EXPECT_EQ(resumes, 1);
  // The notifier still says visible here, so only dispose() can be what stops the ticks.
  ticker.dispose();
  clock.advance(60000);
  EXPECT_EQ(ticks, 2);
}

} // namespace
} // namespace quarn::map
