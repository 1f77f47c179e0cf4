// The Chats tab in the real shell: panes by window width, opening and
// closing conversations, the thread panel and the details sheet following
// a message live, and a long list.
#include "lib/screens/conversations/conversation_row_views.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "lib/widgets/logic/reach.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"

namespace quarn::test {
namespace {

TEST_F(CommsGuiTest, SeededListShowsRowsBadgesGroupAndRequests) {
  // Tall enough for every seeded row: rows far below the view are not made.
  showComms(1000, 900);
  for (const std::string& key : {std::string("conv_row_") + kChen, std::string("conv_row_") + kDara,
                                std::string("conv_row_") + kEli, std::string("group_row_") + kTrailGroup,
                                std::string("group_row_") + kQuietGroup}) {
    EXPECT_TRUE(shown(key)) << key;
  }
  EXPECT_TRUE(shown("quarantine_banner"));
  // One more request changes the banner's count where it stands: the row a
  // person is about to press is not made anew under the pointer.
  Gtk::Widget* banner = find("quarantine_banner");
  const std::int64_t before = store->quarantineCount();
  ASSERT_GE(before, 1);
  Json& held = server->state().section("contacts")["quarantined"];
  Json extra = held.at(0);
  extra["message_id"] = "req_extra_0000001";
  held.push_back(extra);
  server->state().save();
  spawn(store->loadQuarantine(), "reload requests");
  ASSERT_TRUE(runUntil([&] { return store->quarantineCount() == before + 1; }));
  pump(50);
  EXPECT_EQ(find("quarantine_banner"), banner);
  EXPECT_TRUE(shown("comms_welcome"));
  EXPECT_EQ(labelText("comms_summary_text"), "Contact routes available");
  // Chen's last message waits on the relay; Eli has no path and is dimmed.
  auto* chenRow = dynamic_cast<DirectRowView*>(find(std::string("conv_row_") + kChen));
  ASSERT_NE(chenRow, nullptr);
  EXPECT_EQ(chenRow->shows().statusIcon, "done");
  // The drawn mark is read out with the last message, and the ring's reach
  // with them.
  const Conversation& chenShown = chenRow->look()->row.conversation;
  for (const std::string& said :
       {Delivery::from(chenShown.status).label(), Reach::from(chenShown.hasPath, chenShown.hops).label()}) {
    EXPECT_NE(chenRow->accessibleDescription().find(said), std::string::npos)
        << said << " in " << chenRow->accessibleDescription();
  }
  EXPECT_NEAR(find(std::string("conv_row_") + kEli)->get_opacity(), 0.62, 0.01);
  EXPECT_DOUBLE_EQ(chenRow->get_opacity(), 1.0);
  auto* quiet = dynamic_cast<GroupRowView*>(find(std::string("group_row_") + kQuietGroup));
  ASSERT_NE(quiet, nullptr);
  EXPECT_TRUE(mapped(quiet));
  EXPECT_EQ(quiet->shows().preview, "No messages yet");
  EXPECT_TRUE(quiet->shows().previewItalic);
  EXPECT_EQ(quiet->shows().members, std::to_string(store->getGroup(kQuietGroup)->memberCount) + " here");
  shots("chats_list_wide");

  // Enter opens the focused row.
  gtk_widget_grab_focus(find(std::string("conv_row_") + kDara)->gobj());
  pressKey(*window, GDK_KEY_Return);
  settle();
  EXPECT_EQ(screen->state().selectedPeer(), std::string(kDara));
  EXPECT_TRUE(shown("direct_thread"));
}

TEST_F(CommsGuiTest, NarrowShowsOnePaneWithABackChevronAndWideShowsBoth) {
  showComms(699);
  tap(std::string("group_row_") + kTrailGroup);
  EXPECT_EQ(screen->state().selectedGroup(), std::string(kTrailGroup));
  EXPECT_TRUE(shown("group_thread"));
  EXPECT_FALSE(shown("comms_list")) << "699 is narrow: the thread alone";
  EXPECT_TRUE(shown("comms_back"));
  EXPECT_TRUE(shell->threadOpen()) << "the shell was told";
  shots("chats_group_narrow");

  resize(700);
  EXPECT_TRUE(shown("comms_list"));
  EXPECT_TRUE(shown("group_thread"));
  EXPECT_FALSE(shown("comms_back")) << "700 is wide: no chevron";
  shots("chats_group_wide");

  resize(600);
  click(*find("comms_back"));
  settle();
  EXPECT_FALSE(screen->state().threadOpen());
  EXPECT_TRUE(shown("comms_list"));
  EXPECT_FALSE(shell->threadOpen());
  shots("chats_list_narrow");

  // Escape is the shell's back once the search is empty.
  tap(std::string("group_row_") + kQuietGroup);
  ASSERT_TRUE(screen->state().threadOpen());
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_FALSE(screen->state().threadOpen());
  EXPECT_TRUE(shown("comms_list"));
}

TEST_F(CommsGuiTest, ThePanelHidesBelow1100AndComesBackWithTheSameMessage) {
  showComms(1200);
  click(*find(std::string("conv_row_") + kDara));
  ASSERT_TRUE(runUntil([&] { return !store->getMessages(kDara).empty(); }, 3000));
  settle();
  const MessagePtr first = store->getMessages(kDara).front();
  Gtk::Widget* line = find("msg_row_" + first->id);
  ASSERT_NE(line, nullptr);
  click(*line);
  settle();
  EXPECT_TRUE(shown("comms_thread_panel"));
  EXPECT_TRUE(shown("comms_thread_panel_card"));
  shots("chats_panel");

  resize(900);
  EXPECT_FALSE(shown("comms_thread_panel"));
  EXPECT_TRUE(screen->state().threadPanelOpen());
  resize(1100);
  EXPECT_TRUE(shown("comms_thread_panel"));
  EXPECT_EQ(screen->state().threadMessageId(), first->id);

  click(*find("comms_thread_panel_close"));
  settle();
  EXPECT_FALSE(shown("comms_thread_panel"));
  EXPECT_EQ(screen->state().threadMessageId(), first->id) << "closing keeps the message";
}

// The sent message's details move from sending to delivered as the mesh
// reports it, in the panel and in the sheet.
TEST_F(CommsGuiTest, PanelAndSheetFollowASentMessageToDelivered) {
  showComms(1200);
  click(*find(std::string("conv_row_") + kAna));
  ASSERT_TRUE(runUntil([&] { return !store->getMessages(kAna).empty(); }, 3000));
  auto sending = startTask(store->sendMessage(kAna, "Leaving the hut now", "priority"));
  ASSERT_TRUE(finish(sending));
  settle();
  const MessagePtr sent = store->getMessages(kAna).back();
  ASSERT_EQ(sent->content, "Leaving the hut now");
  click(*find("msg_row_" + sent->id));
  settle();
  EXPECT_EQ(labelText("message_detail_status"), "STATUS: " + std::string(sent->status == "sending" ? "SENDING" : "PENDING"));

  meshClock.advance(700);
  meshClock.advance(1800);
  ASSERT_TRUE(runUntil([&] { return labelText("message_detail_status") == "STATUS: DELIVERED"; }, 3000));
  EXPECT_TRUE(shown("message_detail_rtt"));
  shots("chats_panel_delivered");

  // The sheet in a narrower window.
  resize(900);
  auto again = startTask(store->sendMessage(kAna, "And the map", "priority"));
  ASSERT_TRUE(finish(again));
  settle();
  const MessagePtr second = store->getMessages(kAna).back();
  click(*find("msg_row_" + second->id));
  pump(300);
  ASSERT_TRUE(shown("message_detail_sheet"));
  meshClock.advance(700);
  meshClock.advance(1800);
  ASSERT_TRUE(runUntil([&] { return labelText("message_detail_status") == "STATUS: DELIVERED"; }, 3000));
  shots("chats_detail_sheet");
}

// More rows than one turn makes: the rest are made in the turns after.
TEST_F(CommsGuiTest, TheLastOfThousandsOfRowsDrawsAndOpens) {
  constexpr int kRows = 4500;
  Json rows = Json::array();
  for (int i = 0; i < kRows; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i + 1);
    rows.push_back(Json{{"peer_hash", hash},
                        {"display_name", "Person " + std::to_string(i)},
                        {"last_message", "Message " + std::to_string(i)},
                        {"timestamp", "2025-01-01T10:00:00Z"},
                        {"direction", "received"},
                        {"status", "delivered"},
                        {"unread_count", i % 7},
                        {"has_path", true}});
  }
  server->script("get_conversations", [rows](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "conversations"}, {"conversations", rows}});
  });
  auto fetching = startTask(store->fetchConversations());
  ASSERT_TRUE(finish(fetching, 30'000)); // thousands of rows, read on a worker under the sanitizers
  ASSERT_EQ(store->conversations().size(), static_cast<std::size_t>(kRows));
  showComms(1000, 720);
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find("comms_list_scroll"));
  ASSERT_NE(scroll, nullptr);
  auto adj = scroll->get_vadjustment();
  auto* list = dynamic_cast<LazyRows*>(find("comms_rows"));
  ASSERT_NE(list, nullptr);
  // Only the rows on screen, and a few beyond, exist: at the top and after
  // a jump into the middle.
  auto onScreen = [&] {
    int count = 0;
    for (Gtk::Widget* row : list->builtInOrder()) {
      int x = 0, y = 0;
      if (!row->translate_coordinates(*scroll, 0, 0, x, y)) continue;
      if (y + row->get_allocated_height() > 0 && y < scroll->get_allocated_height()) ++count;
    }
    return count;
  };
  for (double at : {0.0, 0.5}) {
    adj->set_value(at * (adj->get_upper() - adj->get_page_size()));
    settle(100);
    ASSERT_GT(onScreen(), 3);
    EXPECT_LE(list->builtCount(), 2u * static_cast<std::size_t>(onScreen())) << "at " << at;
  }
  char last[33];
  std::snprintf(last, sizeof last, "%032x", kRows);
  EXPECT_EQ(find(std::string("conv_row_") + last), nullptr) << "the last row is far from the view";
  // Rows are built as they come into view and may settle to other heights:
  // stay at the bottom until the last one is built and laid out.
  ASSERT_TRUE(runUntil(
      [&] {
        adj->set_value(adj->get_upper() - adj->get_page_size());
        pump(20);
        return find(std::string("conv_row_") + last) && mapped(find(std::string("conv_row_") + last)) &&
               adj->get_value() + adj->get_page_size() >= adj->get_upper() - 1;
      },
      5000));
  Gtk::Widget* row = find(std::string("conv_row_") + last);
  ASSERT_NE(row, nullptr);
  settle(100);
  EXPECT_GT(row->get_allocated_height(), 40);
  shots("chats_long_list_end");
  click(*row);
  settle();
  EXPECT_EQ(screen->state().selectedPeer(), std::string(last));
  EXPECT_TRUE(shown("direct_thread"));
}

} // namespace
} // namespace quarn::test
