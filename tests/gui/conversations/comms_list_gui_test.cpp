// The list's search, filters and empty states, the mesh banner, the home
// menu, and deleting a conversation, in the real shell over the stand-in.
#include <functional>

#include "lib/screens/conversations/logic/mesh_status.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

// Drives the conversation list through the real widget tree: a test opens the screen with
// showComms, acts by click, key press or a changed server reply, and reads back what is mapped.
// The fixture's helpers turn the screen into plain strings, so expectations compare widget keys
// and texts. Tests about an empty or refused list bring the store into that state before the
// screen opens; tests about updates change the server while it is open. Widgets follow the state
// in later main-loop turns, so settle, pump or runUntil must come between an action and the check
// on it.
class CommsListGui : public CommsGuiTest {
protected:
  void search(const std::string& text) {
    auto* entry = dynamic_cast<Gtk::Entry*>(find("comms_search"));
    // In a void helper this returns from the helper only: a missing field is recorded as a
    // failure, but the calling test runs on.
    ASSERT_NE(entry, nullptr);
    entry->set_text(text);
    settle();
  }
  // Keys of the mapped rows, in the order builtInOrder gives them. A missing or unmapped list also
  // gives an empty vector, so an empty result does not tell "no rows" from "no list"; pair it with
  // a check on an empty-state widget.
  std::vector<std::string> visibleRows() {
    std::vector<std::string> out;
    auto* rows = dynamic_cast<LazyRows*>(find("comms_rows"));
    if (!rows || !rows->get_mapped()) return out;
    for (Gtk::Widget* row : rows->builtInOrder()) {
      if (row->get_mapped()) out.push_back(quarn::widgetKey(*row));
    }
    return out;
  }
  // Picks a segment by its zero-based position. The name is looked up inside the filter bar
  // because other controls, such as the composer's delivery mode, name their segments the same
  // way.
  void filter(int index) {
    Gtk::Widget* bar = find("comms_filter");
    ASSERT_NE(bar, nullptr);
    click(*findByName(*bar, "quarn_segment_" + std::to_string(index)));
    settle();
  }
  // Text of the first label directly inside the snack bar. No bar, an unmapped bar and a bar
  // without a label all give an empty string, so callers can poll it until some text appears.
  std::string snackText() {
    Gtk::Widget* bar = find("quarn_snack_bar");
    if (!bar || !bar->get_mapped()) return "";
    for (Gtk::Widget* child : dynamic_cast<Gtk::Box*>(bar)->get_children()) {
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) return label->get_text();
    }
    return "";
  }
};

std::string row(const char* hash) { return std::string("conv_row_") + hash; }
std::string group(const char* id) { return std::string("group_row_") + id; }

TEST_F(CommsListGui, SearchMatchesNamesAndFiltersNarrowTheRows) {
  showComms(1000);
  // The outer spaces and the capitals are part of the test: the query must still match three rows,
  // so neither may count.
  search("  RA ");
  EXPECT_EQ(visibleRows(), (std::vector<std::string>{row(kDara), group(kTrailGroup), group(kQuietGroup)}));
  EXPECT_TRUE(shown("comms_search_clear"));
  shots("chats_search");

  search(kChen);
  EXPECT_TRUE(visibleRows().empty()) << "hashes are never searched";
  EXPECT_TRUE(shown("comms_empty_no_matches"));
  shots("chats_no_matches");

  // Escape empties the search; Ctrl+F puts the focus back in it.
  pressKey(*window, GDK_KEY_Escape);
  settle();
  EXPECT_EQ(screen->state().searchQuery(), "");
  EXPECT_FALSE(shown("comms_search_clear"));
  pressKey(*window, GDK_KEY_f, GDK_CONTROL_MASK);
  settle();
  EXPECT_TRUE(find("comms_search")->has_focus());

  // Escape has emptied the search by now, so each filter works on the full list; a leftover query
  // would narrow these rows further.
  filter(1); // Unread
  EXPECT_EQ(visibleRows(), (std::vector<std::string>{row(kDara), row(kAna), group(kTrailGroup)}));
  filter(2); // People
  EXPECT_EQ(visibleRows().size(), 5u);
  filter(3); // Groups
  EXPECT_EQ(visibleRows(), (std::vector<std::string>{group(kTrailGroup), group(kRidgeGroup), group(kGearGroup),
                                                     group(kQuietGroup)}));
  shots("chats_filter_groups");
}

TEST_F(CommsListGui, EmptyStatesByFilter) {
  // Both replies are replaced before the fetches below, which run to their end before the screen
  // opens. The first draw therefore already sees an empty store.
  server->script("get_conversations", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "conversations"}, {"conversations", Json::array()}});
  });
  server->script("list_groups", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "groups"}, {"groups", Json::array()}});
  });
  auto groups = startTask(store->fetchGroups());
  ASSERT_TRUE(finish(groups));
  auto conversations = startTask(store->fetchConversations());
  ASSERT_TRUE(finish(conversations));
  ASSERT_TRUE(store->conversations().empty());
  showComms(1000);
  EXPECT_TRUE(shown("comms_empty_contacts"));
  EXPECT_FALSE(shown("comms_rows_card"));
  shots("chats_empty");
  // With nothing stored, Groups shows the same empty state as the unfiltered list, while Unread
  // has one of its own.
  filter(3);
  EXPECT_TRUE(shown("comms_empty_contacts"));
  filter(1);
  EXPECT_TRUE(shown("comms_empty_caught_up"));
  shots("chats_caught_up");
}

// A conversation list longer than the link takes for one reply is refused;
// the list says so under every filter and search instead of "No
// conversations yet" or "No matches".
TEST_F(CommsListGui, AConversationListTooLargeToTakeSaysSo) {
  makeStoreRefusing("get_conversations", "conversations", "peer_hash");
  // Waiting for the store's flag before opening the screen keeps a slow refusal apart from a
  // screen that fails to show one.
  ASSERT_TRUE(runUntil([&] { return store->conversationsTooLarge(); }, 8000));
  showComms(1000);
  // The list is drawn on the idle after the store's news.
  EXPECT_TRUE(runUntil([&] { return shown("comms_empty_too_large"); }, 3000));
  EXPECT_FALSE(shown("comms_empty_contacts"));
  shots("chats_too_large");
  filter(1);
  // The state goes to "Unread" on the click, the list follows in the next
  // refresh turn: read it only after both, or the old empty state passes.
  ASSERT_TRUE(runUntil([&] { return screen->state().homeFilter() == HomeFilter::unread; }, 3000));
  settle();
  EXPECT_TRUE(shown("comms_empty_too_large"));
  EXPECT_FALSE(shown("comms_empty_caught_up"));
}

TEST_F(CommsListGui, MeshHealthBringsTheDegradedBannerAndTakesItAway) {
  showComms(1000);
  // Without this baseline, a banner that was there from the start would satisfy the wait below.
  EXPECT_FALSE(shown("mesh_degraded_banner"));
  standin::setMeshHealth(*server, "degraded", {"tcp_announce_wedge", "rnode_airtime_saturated"});
  ASSERT_TRUE(runUntil([&] { return shown("mesh_degraded_banner"); }, 3000));
  shots("chats_degraded");
  // New reasons change the explanation of the banner on screen, not the
  // banner: a back end sending them every millisecond made one a turn.
  Gtk::Widget* banner = find("mesh_degraded_banner");
  // Computed by the library's function rather than written out, so the test checks that the new
  // reason reaches the banner, not how it is worded.
  const std::string next = meshDegradedMessage({"autointerface_stale_bind"});
  const auto showsText = [](Gtk::Widget& root, const std::string& text) {
    bool found = false;
    // A std::function, because a lambda held by auto cannot call itself by name. The walk goes on
    // after a match, but found only ever turns true, so the result stands.
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w); label && label->get_mapped() && label->get_text() == text) {
        found = true;
      }
      if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
        for (Gtk::Widget* child : container->get_children()) walk(*child);
      }
    };
    walk(root);
    return found;
  };
  standin::setMeshHealth(*server, "degraded", {"autointerface_stale_bind"});
  ASSERT_TRUE(runUntil([&] { return showsText(*find("mesh_degraded_banner"), next); }, 3000));
  EXPECT_EQ(find("mesh_degraded_banner"), banner);
  // The poll agrees with the event.
  auto polling = startTask(store->fetchNetworkStatus());
  ASSERT_TRUE(finish(polling));
  settle();
  EXPECT_TRUE(shown("mesh_degraded_banner"));
  standin::setMeshHealth(*server, "ok", {});
  ASSERT_TRUE(runUntil([&] { return !shown("mesh_degraded_banner"); }, 3000));
}

TEST_F(CommsListGui, HomeMenuTakesItsEnabledStatesFromTheLink) {
  showComms(1000);
  click(*find("comms_more"));
  pump(250);
  ASSERT_TRUE(shown("home_menu"));
  EXPECT_TRUE(find("home_menu_announce")->get_sensitive());
  EXPECT_TRUE(find("home_menu_restart")->get_sensitive());
  shots("chats_home_menu");
  click(*find("home_menu_mesh"));
  pump(300);
  EXPECT_TRUE(shown("mesh_status_sheet"));
  EXPECT_EQ(labelText("mesh_status_title"), "You're on the mesh");
  shots("chats_mesh_sheet");
  pressKey(*window, GDK_KEY_Escape);
  pump(300);

  // The link goes down and stays down.
  server->rejectToken(true);
  server->dropAllConnections();
  ASSERT_TRUE(runUntil([&] { return store->connectionState() != WsConnectionState::connected; }, 3000));
  settle();
  EXPECT_EQ(labelText("comms_summary_text"), "Messaging service unavailable");
  click(*find("comms_more"));
  pump(250);
  ASSERT_TRUE(shown("home_menu"));
  EXPECT_FALSE(find("home_menu_announce")->get_sensitive());
  EXPECT_FALSE(find("home_menu_restart")->get_sensitive());
  // Share stays usable offline, which shows that the entries are judged one by one and the menu is
  // not greyed out as a whole.
  EXPECT_TRUE(find("home_menu_share")->get_sensitive());
  shots("chats_home_menu_offline");
  click(*find("home_menu_restart"));
  // Gives a wrongly opened dialog time to appear; checked at once, its absence would prove
  // nothing.
  pump(200);
  EXPECT_FALSE(shown("restart_networking_confirm")) << "a disabled entry cannot be chosen";
}

TEST_F(CommsListGui, RestartAsksFirstAndShowsTheOutcome) {
  showComms(1000);
  click(*find("comms_more"));
  pump(250);
  click(*find("home_menu_restart"));
  pump(300);
  ASSERT_TRUE(shown("restart_networking_confirm"));
  shots("chats_restart_dialog");
  click(*find("restart_networking_confirm"));
  // Any text will do: the test asks that an outcome is told, not which one.
  ASSERT_TRUE(runUntil([&] { return !snackText().empty(); }, 5000));
  EXPECT_GE(server->receivedRequests("restart_backend").size(), 1u);
}

TEST_F(CommsListGui, DeletingTheOpenConversationClosesItAndARefusalShowsDanger) {
  showComms(1000);
  tap(row(kChen));
  ASSERT_EQ(screen->state().selectedPeer(), std::string(kChen));
  // Right-click opens the conversation's actions.
  Gtk::Widget* chen = find(row(kChen));
  // A hand-built right click: the fields not set below stay zero, and gtk_widget_event hands it
  // straight to the row, wherever the pointer is. The window is only borrowed, as the event lives
  // on the stack and is not freed through GDK.
  GdkEventButton press{};
  press.type = GDK_BUTTON_PRESS;
  press.button = 3;
  press.window = chen->get_window()->gobj();
  gtk_widget_event(chen->gobj(), reinterpret_cast<GdkEvent*>(&press));
  ASSERT_TRUE(runUntil([&] { return shown("delete_conversation"); }, 3000));
  shots("chats_actions_sheet");
  click(*find("delete_conversation"));
  ASSERT_TRUE(runUntil([&] { return shown("delete_conversation_confirm"); }, 3000));
  shots("chats_delete_dialog");
  click(*find("delete_conversation_confirm"));
  // Thread, row and welcome pane are awaited one by one, since they need not change in the same
  // turn.
  ASSERT_TRUE(runUntil([&] { return !screen->state().threadOpen(); }, 3000));
  ASSERT_TRUE(runUntil([&] { return find(row(kChen)) == nullptr; }, 3000));
  EXPECT_TRUE(runUntil([&] { return shown("comms_welcome"); }, 3000));
  EXPECT_TRUE(runUntil([&] { return snackText() == "Conversation with Chen Wei deleted"; }, 3000)) << snackText();

  // A refusal keeps the row and says so on the danger colour.
  server->script("delete_conversation", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "locked"}});
  });
  // Clears the first deletion's notice, so the text read below belongs to the second.
  Navigator::of(*screen).snackBars().clear();
  // Shift+F10 is the keyboard's way to a context menu and acts on the focused widget, so the row
  // takes the focus first.
  gtk_widget_grab_focus(find(row(kDara))->gobj());
  pressKey(*window, GDK_KEY_F10, GDK_SHIFT_MASK);
  ASSERT_TRUE(runUntil([&] { return shown("delete_conversation"); }, 3000));
  click(*find("delete_conversation"));
  ASSERT_TRUE(runUntil([&] { return shown("delete_conversation_confirm"); }, 3000));
  click(*find("delete_conversation_confirm"));
  ASSERT_TRUE(runUntil([&] { return snackText() == "Couldn't delete conversation \u2014 try again"; }, 3000));
  EXPECT_NE(find(row(kDara)), nullptr);
  shots("chats_delete_refused");
}

} // namespace
} // namespace quarn::test
