// Reach (hops and path to a level, its texts and the meter) and delivery
// (status words to stages, labels, colours and track nodes; message times).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/logic/reach.hpp"

namespace quarn::test {
namespace {

TEST(Reach, FromPathAndHops) {
  struct Case {
    bool hasPath;
    std::optional<std::int64_t> hops;
    ReachLevel level;
    std::int64_t relays;
    const char* label;
    const char* linkLine;
  };
  // Without a path the hop count is ignored, even when it is known. With a path, a missing, zero
  // or negative count is treated like 1 and means direct. Above that the relays are the hops less
  // one, since the last hop reaches the peer: 3 hops are 2 relays. The label switches to the
  // plural at 2, and only the single-relay line mentions a delay.
  const Case cases[] = {
      {false, std::nullopt, ReachLevel::finding, 0, "Finding…", "Finding a route…"},
      {false, 1, ReachLevel::finding, 0, "Finding…", "Finding a route…"},
      {false, 7, ReachLevel::finding, 0, "Finding…", "Finding a route…"},
      {true, std::nullopt, ReachLevel::direct, 0, "Direct", "Connected directly · strong link"},
      {true, 0, ReachLevel::direct, 0, "Direct", "Connected directly · strong link"},
      {true, -4, ReachLevel::direct, 0, "Direct", "Connected directly · strong link"},
      {true, 1, ReachLevel::direct, 0, "Direct", "Connected directly · strong link"},
      {true, 2, ReachLevel::relay, 1, "1 relay", "Through 1 relay · a short delay"},
      {true, 3, ReachLevel::relay, 2, "2 relays", "Through 2 relays"},
      {true, 5, ReachLevel::relay, 4, "4 relays", "Through 4 relays"},
  };
  for (const Case& c : cases) {
    const Reach r = Reach::from(c.hasPath, c.hops);
    // Names the row by its input, because the checks below share their lines across all rows. A
    // missing hop count prints as "none", which keeps it apart from 0.
    SCOPED_TRACE(testing::Message() << "path " << c.hasPath << " hops " << (c.hops ? std::to_string(*c.hops) : "none"));
    EXPECT_EQ(r.level(), c.level);
    EXPECT_EQ(r.relays(), c.relays);
    EXPECT_EQ(r.label(), c.label);
    EXPECT_EQ(r.linkLine(), c.linkLine);
  }
}

// The steps build on one peer and one conversation that are changed along the way, so their order
// matters: each expectation depends on the fields set before it.
TEST(Reach, OfPeerFallsBackFieldByField) {
  Peer peer;
  Conversation conv;
  conv.hops = 3;
  conv.hasPath = true;

  // A peer without hops: the conversation's hop count, the peer's path flag.
  peer.hasPath = true;
  // The peer has a path flag but no hops yet, so the two sources are mixed: true from the peer and
  // 3 from the conversation.
  EXPECT_EQ(Reach::ofPeer(&peer, &conv), Reach::from(true, 3));
  // The peer's own values win.
  peer.hops = 1;
  // One hop from the peer replaces the conversation's 3, which turns two relays into a direct
  // link.
  EXPECT_EQ(Reach::ofPeer(&peer, &conv).level(), ReachLevel::direct);
  // The peer's path flag wins over the conversation's, even when false.
  peer.hasPath = false;
  // The fallback asks whether the peer's field is set, not whether it is true. Joining the two
  // flags with "or" would take the conversation's true and report a direct link here.
  EXPECT_EQ(Reach::ofPeer(&peer, &conv).level(), ReachLevel::finding);
  // Only a conversation: its values.
  EXPECT_EQ(Reach::ofPeer(nullptr, &conv).relays(), 2);
  // Nothing known: no path.
  EXPECT_EQ(Reach::ofPeer(nullptr, nullptr).level(), ReachLevel::finding);
  Peer bare;
  // A peer with nothing set and no conversation to fall back on ends up like no peer at all.
  EXPECT_EQ(Reach::ofPeer(&bare, nullptr).level(), ReachLevel::finding);
}

TEST(Reach, LinkLineWithLiveness) {
  // Four hops, hence the 3 relays in the texts below.
  const Reach relay3 = Reach::from(true, 4);
  // Quiet puts its remark after the short label, where the other states keep the full sentence.
  // The last line shows the same for a direct link, which starts with "Direct" and not with
  // "Connected directly".
  EXPECT_EQ(relay3.linkLineFor(PeerLink::quiet), "3 relays · not heard recently");
  // A lost route overrides the known hop count, so the text is the one used when there is no path.
  EXPECT_EQ(relay3.linkLineFor(PeerLink::noRoute), "Finding a route…");
  EXPECT_EQ(relay3.linkLineFor(PeerLink::idle), "Through 3 relays");
  EXPECT_EQ(relay3.linkLineFor(PeerLink::online), "Through 3 relays");
  EXPECT_EQ(Reach::from(true, 1).linkLineFor(PeerLink::quiet), "Direct · not heard recently");
}

TEST(Reach, MeterAndRing) {
  const QuarnTokens& t = kLightTokens;
  struct Case {
    Reach reach;
    std::optional<PeerLink> link;
    ReachMeterLook want;
  };
  // The look holds a flag for searching, a colour and a number of bars. Without a liveness state
  // the reach alone decides: 4 for direct, 2 for relayed, none while finding. Quiet lowers both
  // direct and relayed links to one bar in warn, so the hop count stops mattering. Finding and
  // noRoute win over that and show the searching look, as the last two rows check.
  const Case cases[] = {
      {Reach::from(true, 1), std::nullopt, {false, t.ok, 4}},
      {Reach::from(true, 4), std::nullopt, {false, t.warn, 2}},
      {Reach::from(false, 1), std::nullopt, {true, t.inkFaint, 0}},
      {Reach::from(true, 1), PeerLink::online, {false, t.ok, 4}},
      {Reach::from(true, 1), PeerLink::quiet, {false, t.warn, 1}},
      {Reach::from(true, 3), PeerLink::quiet, {false, t.warn, 1}},
      {Reach::from(true, 1), PeerLink::noRoute, {true, t.inkFaint, 0}}, // whatever the hop count
      {Reach::from(false, 3), PeerLink::quiet, {true, t.inkFaint, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reachMeterLook(t, c.reach, c.link), c.want) << c.reach.label();
  }
  // Direct and relay differ only in the third colour. Finding changes the other two as well, so
  // the ring looks inactive as a whole.
  EXPECT_EQ(reachRingColors(t, ReachLevel::direct), (ReachRingColors{t.accentSoft, t.accent, t.ok}));
  EXPECT_EQ(reachRingColors(t, ReachLevel::relay), (ReachRingColors{t.accentSoft, t.accent, t.warn}));
  EXPECT_EQ(reachRingColors(t, ReachLevel::finding), (ReachRingColors{t.surfaceAlt, t.inkFaint, t.borderStrong}));
}

TEST(Delivery, StatusWordsToStageLabelColourAndNodes) {
  const QuarnTokens& t = kDarkTokens;
  struct Case {
    std::optional<std::string_view> word;
    DeliveryStage stage;
    const char* label;
    Color colour;
    int done;
  };
  // Several words share a stage: "retrying" and "queued" are one, and five different errors read
  // "Not delivered". Only "sending" stops at one node. "denied", "awaiting_review" and "partial"
  // fill three nodes just as "delivered" does, so label and colour must tell them apart.
  const Case cases[] = {
      {"sending", DeliveryStage::sending, "Sending…", t.inkFaint, 1},
      {"path_requested", DeliveryStage::findingPath, "Finding a path…", t.info, 2},
      {"propagated", DeliveryStage::relayed, "Held on relay", t.warn, 2},
      {"retrying", DeliveryStage::retrying, "Retrying…", t.info, 2},
      {"queued", DeliveryStage::retrying, "Retrying…", t.info, 2},
      {"delivered", DeliveryStage::delivered, "Delivered", t.ok, 3},
      {"failed", DeliveryStage::failed, "Not delivered", t.danger, 2},
      {"failed_permanent", DeliveryStage::failed, "Not delivered", t.danger, 2},
      {"timeout", DeliveryStage::failed, "Not delivered", t.danger, 2},
      {"path_timeout", DeliveryStage::failed, "Not delivered", t.danger, 2},
      {"too_large", DeliveryStage::failed, "Not delivered", t.danger, 2},
      {"denied", DeliveryStage::denied, "Not accepted", t.danger, 3},
      {"awaiting_review", DeliveryStage::awaitingReview, "Waiting to be accepted", t.warn, 3},
      {"cancelled", DeliveryStage::cancelled, "Cancelled", t.inkFaint, 2},
      {"partial", DeliveryStage::partial, "Delivered to some", t.warn, 3},
      {"unreachable", DeliveryStage::unreachable, "Couldn't reach them", t.warn, 2},
      // Anything else is in transit: unknown words, other capitals, nothing.
      {"held", DeliveryStage::inTransit, "In transit", t.info, 2},
      {"pending", DeliveryStage::inTransit, "In transit", t.info, 2},
      {"Delivered", DeliveryStage::inTransit, "In transit", t.info, 2},
      {"", DeliveryStage::inTransit, "In transit", t.info, 2},
      {std::nullopt, DeliveryStage::inTransit, "In transit", t.info, 2},
  };
  for (const Case& c : cases) {
    const Delivery d = Delivery::from(c.word);
    SCOPED_TRACE(c.word ? std::string(*c.word) : "(no status)");
    EXPECT_EQ(d.stage(), c.stage);
    EXPECT_EQ(d.label(), c.label);
    EXPECT_EQ(d.color(t).hex(), c.colour.hex());
    EXPECT_EQ(d.doneNodes(), c.done);
    const DeliveryTrackLook track = deliveryTrackLook(t, d);
    // The flags are bools and add up as 0 or 1, so the sum is the number of filled nodes and must
    // agree with doneNodes().
    EXPECT_EQ(track.nodeDone[0] + track.nodeDone[1] + track.nodeDone[2], c.done);
    // A connector is filled only when the node after it is: one node fills none, two fill the
    // first, three fill both.
    EXPECT_EQ(track.connectorDone[0], c.done >= 2);
    EXPECT_EQ(track.connectorDone[1], c.done >= 3);
  }
}

// The result is dereferenced without a check, so callers must pass a date and time that exist.
DateTime local(int y, int mo, int d, int h, int mi, int s = 0) { return *DateTime::fromCivil(y, mo, d, h, mi, s, 0, false); }

TEST(Delivery, DeliveredLabelCarriesTheTime) {
  const Delivery delivered(DeliveryStage::delivered);
  // Hour and minute are padded to two digits on a 24-hour clock, which the 9:05 and 23:59 cases
  // cover between them.
  EXPECT_EQ(delivered.label(local(2025, 1, 5, 9, 5)), "Delivered · 09:05");
  EXPECT_EQ(delivered.label(local(2025, 1, 5, 23, 59)), "Delivered · 23:59");
  // Other stages ignore a time.
  EXPECT_EQ(Delivery(DeliveryStage::failed).label(local(2025, 1, 5, 9, 5)), "Not delivered");
}

// Message times in English whatever the process locale says.
class MessageTimesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A null locale name only asks for the current setting and changes nothing.
    const char* old = std::setlocale(LC_TIME, nullptr);
    // The text is copied into a string at once, because the returned pointer may refer to storage
    // that the next setlocale call overwrites.
    saved_ = old ? old : "C";
    // Any installed locale whose month names differ from English makes the
    // test stronger; the C locale still checks the format.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "C.UTF-8"}) {
      // A locale that is not installed gives null and leaves the setting as it was, so the loop
      // can simply try the next name and stop at the first that works.
      if (std::setlocale(LC_TIME, name)) break;
    }
  }
  // The locale belongs to the whole process, so leaving it changed would leak into tests that run
  // later in the same program.
  void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

  // Sets only the two times that the text depends on; the other fields keep their defaults.
  static Message message(DateTime received, std::optional<DateTime> sent) {
    Message m;
    m.timestamp = received;
    m.sentAt = sent;
    return m;
  }

  std::string saved_;
};

TEST_F(MessageTimesTest, SkewDecidesBetweenOneLineAndTwo) {
  // The seconds are zero on purpose of the table: 59 seconds later is still 14:03, and 60 seconds
  // later is the first time that prints as 14:04.
  const DateTime received = local(2025, 1, 15, 14, 3, 0); // no daylight-saving change within 8 days
  using std::chrono::seconds;
  struct Case {
    std::optional<DateTime> sent;
    bool expanded;
    std::string want;
  };
  // Below 60 whole seconds of difference, either way, one time is enough. From 60 on both are
  // shown, and a sender ahead gets the remark about the clock. A sender behind gets none at 120
  // seconds but "(their clock)" at 8 days. The expanded view shows both lines even for 10 seconds,
  // without a remark, and leaves out the Sent line when no such time is known.
  const Case cases[] = {
      {std::nullopt, false, "14:03"},
      {received + seconds(59), false, "14:03"},
      {received - seconds(59), false, "14:03"},
      {received + seconds(60), false, "Sent Jan 15, 2025 14:04 — sender's clock is ahead\nReceived Jan 15, 2025 14:03"},
      // Fractions do not count toward the minute.
      {received + std::chrono::microseconds(59'999'999), false, "14:03"},
      {received - seconds(120), false, "Sent Jan 15, 2025 14:01\nReceived Jan 15, 2025 14:03"},
      {received - std::chrono::hours(24 * 8), false, "Sent Jan 7, 2025 14:03 (their clock)\nReceived Jan 15, 2025 14:03"},
      // Far ahead: "ahead" wins over "(their clock)".
      {received + std::chrono::hours(24 * 8), false, "Sent Jan 23, 2025 14:03 — sender's clock is ahead\nReceived Jan 15, 2025 14:03"},
      {received + seconds(10), true, "Sent Jan 15, 2025 14:03\nReceived Jan 15, 2025 14:03"},
      {std::nullopt, true, "Received Jan 15, 2025 14:03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageTimesText(message(received, c.sent), c.expanded), c.want);
  }
}

TEST_F(MessageTimesTest, DateFormatIsEnglishWithoutLeadingZeroDay) {
  // The day has no leading zero while the hour does, and midnight is written 00, not 12 or 24.
  EXPECT_EQ(formatDateAndTime(local(2024, 12, 1, 0, 7)), "Dec 1, 2024 00:07");
  EXPECT_EQ(formatDateAndTime(local(2025, 10, 31, 23, 0)), "Oct 31, 2025 23:00");
  EXPECT_EQ(formatHm(local(2025, 5, 1, 7, 9)), "07:09");
}

} // namespace
} // namespace quarn::test
