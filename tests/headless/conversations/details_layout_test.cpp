// The message detail lines and the panes a window width gives.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/comms_layout.hpp"
#include "lib/screens/conversations/logic/message_detail.hpp"
#include "tests/support/test_support.hpp"

namespace quarn {
namespace {

// The direction decides whose name is shown. A sent message takes the user's own name, or "You"
// when that is empty, and never looks at the peer hash; a received one asks the name function.
TEST(MessageDetail, SenderStatusAndRoundTrip) {
  Message sent;
  sent.direction = "sent";
  sent.peerHash = "aa";
  Message received;
  received.direction = "received";
  received.peerHash = "aa";
  const PeerNameFn names = [](const std::string& h) { return h == "aa" ? "Alice" : "?"; };
  EXPECT_EQ(detailSenderName(sent, "", names), "You");
  EXPECT_EQ(detailSenderName(sent, "Ada", names), "Ada");
  EXPECT_EQ(detailSenderName(received, "Ada", names), "Alice");

  EXPECT_EQ(detailStatusLine("delivered"), "STATUS: DELIVERED");
  // Rounded to two decimals, with zeros kept: 0.456 gives 0.46 and 1.5 gives 1.50. A missing time
  // gives no line at all, not an empty one.
  EXPECT_EQ(detailRttLine(0.456), "RTT: 0.46s");
  EXPECT_EQ(detailRttLine(1.5), "RTT: 1.50s");
  EXPECT_EQ(detailRttLine(std::nullopt), std::nullopt);
  EXPECT_EQ(formatHms(*DateTime::fromCivil(2025, 1, 2, 14, 3, 27, 0, false)), "14:03:27");
}

TEST(MessageDetail, MemberLinesInMapOrder) {
  InsertionOrderedMap<std::string> statuses;
  // Inserted out of alphabetical order on purpose, so a sorted result would fail the checks below.
  statuses["m2"] = "delivered";
  statuses["m1"] = "awaiting_review";
  statuses["m3"] = "unreachable";
  InsertionOrderedMap<std::optional<double>> rtts;
  rtts["m2"] = 2.0;
  // A null time here and no entry at all for m3 are the two ways a member can lack a round trip.
  rtts["m1"] = std::nullopt;
  const auto lines = memberStatusLines(&statuses, &rtts, [](const std::string& h) { return "name " + h; });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "name m2");
  EXPECT_EQ(lines[0].label, "Delivered");
  EXPECT_EQ(lines[0].rtt, "2.00s");
  // An unknown status is still shown, with its first letter raised, the underscore kept and a
  // neutral icon.
  EXPECT_EQ(lines[1].label, "Awaiting_review");
  EXPECT_EQ(lines[1].visual.icon, "help_outline");
  EXPECT_EQ(lines[1].visual.color, &QuarnTokens::inkFaint);
  EXPECT_EQ(lines[1].rtt, std::nullopt);
  EXPECT_EQ(lines[2].label, "Unreachable");
  EXPECT_EQ(lines[2].visual.color, &QuarnTokens::warn);
  // Null maps give no lines, and the empty name function is then not called.
  EXPECT_TRUE(memberStatusLines(nullptr, nullptr, nullptr).empty());

  struct Case {
    const char* status;
    const char* label;
    const char* icon;
  };
  for (const Case& c : {Case{"propagated", "Propagated", "cloud_done"}, Case{"failed", "Failed", "error"},
                        Case{"queued", "Queued", "schedule"}, Case{"retrying", "Retrying", "schedule"}}) {
    EXPECT_EQ(sentenceCase(perMemberStatusVisual(c.status).label), c.label);
    EXPECT_EQ(perMemberStatusVisual(c.status).icon, c.icon);
  }
  EXPECT_EQ(sentenceCase(""), "");
  // The last letter is lowered although it lies outside ASCII, so the case change must work on
  // characters, not bytes.
  EXPECT_EQ(sentenceCase("\u00C9T\u00C9"), "\u00C9t\u00E9");
}

TEST(CommsLayout, WidthsDecidePanes) {
  struct Case {
    int width;
    bool peer, group, panel;
    CommsLayout want;
  };
  // The rows sit on both sides of the two bounds. At 700 the first flag turns true, and with
  // nothing open the main pane changes from the list to the welcome page. The third flag is true
  // just below 700 with a conversation open. The last needs both 1100 and a wanted panel: 1099
  // with the panel wanted still gives false.
  const Case cases[] = {
      {699, false, true, false, {false, CommsMainPane::group, true, false}},
      {699, false, false, false, {false, CommsMainPane::list, false, false}},
      {700, false, true, false, {true, CommsMainPane::group, false, false}},
      {700, true, false, false, {true, CommsMainPane::direct, false, false}},
      {900, false, false, false, {true, CommsMainPane::welcome, false, false}},
      {1099, true, false, true, {true, CommsMainPane::direct, false, false}},
      {1100, true, false, true, {true, CommsMainPane::direct, false, true}},
      {1100, true, false, false, {true, CommsMainPane::direct, false, false}},
      {500, true, false, true, {false, CommsMainPane::direct, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(commsLayout(c.width, c.peer, c.group, c.panel), c.want) << c.width;
}

} // namespace
} // namespace quarn
