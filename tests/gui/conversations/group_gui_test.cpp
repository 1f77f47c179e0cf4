// The group thread, its sheets, the new-message page, the new-group dialog
// and the slow-stamp question, on the real shell over the stand-in.
#include <gtest/gtest.h>

#include "lib/screens/conversations/slow_stamp_prompt_host.hpp"
#include "lib/screens/store_scope.hpp"
#include "standin/standin_state.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

class GroupGuiTest : public CommsGuiTest {
protected:
  // Selects the group, then waits until the store holds its members, since the subtitle and the
  // member sheet are checked against that list. The group must have at least one member, or the
  // wait fails.
  void openGroup(const std::string& id) {
    screen->selectGroup(id);
    ASSERT_TRUE(runUntil([&] { return !store->groupMembersOf(id).empty(); }, 3000));
    settle(200);
  }

  // Lets the stand-in's mesh move on, a little at a time.
  void advanceMesh(std::int64_t ms) {
    // Goes in steps of 250 with a short settle after each, so the window can handle what one step
    // caused before the next. The total is rounded up to a whole step: 7000 makes 28 steps, while
    // 300 would advance 500. Zero does nothing.
    for (std::int64_t done = 0; done < ms; done += 250) {
      meshClock.advance(250);
      settle(20);
    }
  }

  bool popupOpen() { return nav->hasPopup(); }
};

TEST_F(GroupGuiTest, TheOwnerFollowsDeliveryAndManagesMembers) {
  showComms(1000);
  openGroup(kTrailGroup);
  EXPECT_TRUE(shown("group_thread"));
  EXPECT_TRUE(find("composer_slot") != nullptr);
  // rfind with position 0 tests for a prefix: it matches only at the very start. What follows the
  // dot is left open, and the label is printed on failure.
  EXPECT_EQ(labelText("group_subtitle").rfind("4 members \u00B7 ", 0), 0u) << labelText("group_subtitle");

  auto sending = startTask(store->sendGroupMessage(kTrailGroup, "Leaving at nine", "standard"));
  ASSERT_TRUE(finish(sending));
  // The message just sent is the last in the group's list. Its id is part of the key of its
  // delivery line, so it has to be read after the sending task has finished.
  const std::string id = store->groupMessagesOf(kTrailGroup).back()->id;
  ASSERT_TRUE(runUntil([&] { return mapped(find("group_delivery_" + id)); }, 3000));
  shots("group_thread");

  // Enter on the focused delivery line opens the sheet; it follows the mesh.
  gtk_widget_grab_focus(find("group_delivery_" + id)->gobj());
  pressKey(*window, GDK_KEY_Return);
  settle(300);
  ASSERT_TRUE(shown("group_delivery_sheet"));
  EXPECT_EQ(labelText("group_delivery_summary"), "Sending\u2026");
  advanceMesh(7'000);
  // How many members the mesh has reached by now is not fixed, so the label is compared with the
  // store's own count. The total is 3 in a group of 4 because the sender is not counted.
  const auto [delivered, total] = store->groupDeliverySummary(id);
  EXPECT_EQ(total, 3);
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(labelText("group_delivery_summary"),
            "Delivered to " + std::to_string(delivered) + " of 3 members") << "the open sheet followed the events";
  shots("group_delivery_sheet");
  pressKey(*window, GDK_KEY_Escape);
  settle(300);
  EXPECT_FALSE(popupOpen());

  // Kept until the end of the test, where the same pointer must still be found under this key. A
  // rebuilt header would show the right text but fail that comparison.
  Gtk::Widget* const membersButton = find("group_members");
  click(*membersButton);
  settle(300);
  ASSERT_TRUE(shown("group_members_sheet"));
  EXPECT_TRUE(shown(std::string("group_remove_") + kBen));
  EXPECT_EQ(find("group_remove_" + store->destinationHash().value_or("")), nullptr) << "never on the own row";
  EXPECT_TRUE(shown("group_add_member"));
  shots("group_members_sheet");

  // Removal needs no confirmation; the sheet shows the refetched list.
  click(*find(std::string("group_remove_") + kBen));
  // Waits for the store to drop from 4 members to 3, and only then settles, so the sheet and the
  // header have had time to redraw from the new list.
  ASSERT_TRUE(runUntil([&] { return store->groupMembersOf(kTrailGroup).size() == 3; }, 3000));
  settle(200);
  EXPECT_EQ(find(std::string("group_remove_") + kBen), nullptr);
  EXPECT_EQ(labelText("group_members_count"), "3 members");
  // The header says so in place: its buttons are the ones a press was aimed at.
  EXPECT_EQ(labelText("group_subtitle").rfind("3 members \u00B7 ", 0), 0u) << labelText("group_subtitle");
  EXPECT_EQ(find("group_members"), membersButton);
}

TEST_F(GroupGuiTest, AMemberSeesNoOwnerControlsAndLeavingClosesThePane) {
  showComms(1000);
  openGroup(kRidgeGroup);
  click(*find("group_members"));
  settle(300);
  ASSERT_TRUE(shown("group_members_sheet"));
  EXPECT_TRUE(findAllByName(*window, "group_remove_" + std::string(kChen)).empty());
  EXPECT_EQ(find("group_add_member"), nullptr);
  pressKey(*window, GDK_KEY_Escape);
  settle(300);

  click(*find("group_more"));
  settle(300);
  ASSERT_TRUE(shown("group_menu_leave"));
  // Leaving takes two presses, one in the menu and one on the confirmation, unlike removing a
  // member.
  click(*find("group_menu_leave"));
  settle(300);
  ASSERT_TRUE(shown("group_leave_confirm"));
  click(*find("group_leave_confirm"));
  // The selection is cleared as a result of leaving, so it is waited for. After that the store
  // must no longer know the group either.
  ASSERT_TRUE(runUntil([&] { return !screen->state().selectedGroup().has_value(); }, 3000));
  EXPECT_EQ(store->getGroup(kRidgeGroup), nullptr);
}

TEST_F(GroupGuiTest, NewMessageListsGroupsAndPeopleAndOpensWhatIsChosen) {
  showComms(1000);
  click(*find("comms_new_message"));
  settle(300);
  ASSERT_TRUE(shown("start_conversation"));
  EXPECT_TRUE(shown("start_section_groups"));
  EXPECT_TRUE(shown("start_section_direct"));
  shots("new_message");

  // Escape closes it while it is the current page.
  pressKey(*window, GDK_KEY_Escape);
  settle(300);
  EXPECT_FALSE(shown("start_conversation"));

  click(*find("comms_new_message"));
  settle(300);
  click(*find(std::string("start_group_") + kRidgeGroup));
  settle(300);
  EXPECT_FALSE(shown("start_conversation"));
  EXPECT_EQ(screen->state().selectedGroup(), std::string(kRidgeGroup));
  EXPECT_TRUE(shown("group_thread"));
}

// What is typed after choosing whom to write to goes into the new
// conversation's composer, in one pane or two.
TEST_F(GroupGuiTest, ChoosingWhomToWriteToPutsTheFocusInTheComposer) {
  showComms(1000);
  struct Case {
    int width;
    std::string row;
  } cases[] = {
      {1000, std::string("start_person_") + kBen},
      {1000, std::string("start_group_") + kTrailGroup},
      {600, std::string("start_person_") + kBen},
  };
  for (const Case& c : cases) {
    resize(c.width);
    // In the narrow case the thread opened by the case before can cover the list, and the
    // new-message button with it. Going back uncovers it; where no back button is shown, the step
    // is skipped.
    if (shown("comms_back")) {
      tap("comms_back");
      settle(200);
    }
    click(*find("comms_new_message"));
    ASSERT_TRUE(runUntil([&] { return shown("start_search"); }, 3000));
    settle(200);
    // The person's row first, by name.
    if (c.row.starts_with("start_person_")) type(*find("start_search"), store->getPeerName(kBen));
    ASSERT_TRUE(runUntil([&] { return shown(c.row); }, 3000)) << c.row;
    settle(300);
    click(*find(c.row));
    ASSERT_TRUE(runUntil([&] { return window->get_focus() && quarn::widgetKey(*window->get_focus()) == "composer_field"; }, 3000))
        << c.row << " at " << c.width << ": the focus is on "
        << (window->get_focus() ? quarn::widgetKey(*window->get_focus()) : std::string("nothing"));
    // The keys go to the window and not to a chosen field, so the text arrives only where the
    // focus really is.
    typeKeys(*window, "hi");
    settle(100);
    auto* field = dynamic_cast<Gtk::TextView*>(window->get_focus());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::string(field->get_buffer()->get_text()), "hi") << c.row;
    // Leave the draft behind for the next case.
    for (int i = 0; i < 2; ++i) pressKey(*window, GDK_KEY_BackSpace);
    settle(100);
  }
}

// Hundreds of contacts: a row far down is made once it comes into view, a
// query filters rows and sections, and clearing it brings all of them back
// in their places.
TEST_F(GroupGuiTest, NewMessageSearchFiltersAndMakesRowsAsTheyComeIntoView) {
  // Pads to 32 hex digits, with one more byte for the terminator. Number 0 ends in abc000 and 399
  // in abc18f, so each peer has its own hash.
  auto hashOf = [](int i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", 0xabc000 + i);
    return std::string(hash);
  };
  // All heard at the same moment, so the list sorts them by name.
  GDateTime* now = g_date_time_new_now_utc();
  gchar* heard = g_date_time_format_iso8601(now);
  Json peers = Json::array();
  for (int i = 0; i < 400; ++i) {
    peers.push_back(Json{{"destination_hash", hashOf(i)}, {"display_name", "Walker " + std::to_string(i)},
                         {"is_contact", true}, {"has_path", true}, {"hops", 1}, {"presence", 2},
                         {"last_seen", heard}});
  }
  g_free(heard);
  g_date_time_unref(now);
  // The handler takes its own copy of the list, as it answers requests that come later. The reply
  // holds just these 400 peers, which is the count waited for below.
  server->script("get_peers", [peers](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "peers"}, {"peers", peers}});
  });
  showComms(1000);
  auto fetching = store->fetchPeers();
  spawn(std::move(fetching), "test peers");
  ASSERT_TRUE(runUntil([&] { return store->peers().size() == 400; }, 5000));
  click(*find("comms_new_message"));
  settle(300);
  ASSERT_TRUE(shown("start_conversation"));

  // "Walker 99" sorts last.
  const std::string first = "start_person_" + hashOf(0), last = "start_person_" + hashOf(99);
  ASSERT_TRUE(runUntil([&] { return shown(first); }, 3000));
  EXPECT_EQ(find(last), nullptr);
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find("start_list"));
  ASSERT_NE(scroll, nullptr);
  Glib::RefPtr<Gtk::Adjustment> adj = scroll->get_vadjustment();
  ASSERT_TRUE(runUntil(
      [&] {
        // Set again on each try, because the end of the list can move while rows are being made.
        adj->set_value(adj->get_upper() - adj->get_page_size());
        return shown(last);
      },
      5000));

  auto* search = dynamic_cast<Gtk::Entry*>(find("start_search"));
  ASSERT_NE(search, nullptr);
  // Matches 39 and 390 to 399, eleven rows, whatever the case of the letters. 139 does not match,
  // since the digits must follow the name directly.
  type(*search, "walker 39");
  settle(200);
  EXPECT_TRUE(shown("start_person_" + hashOf(399)));
  EXPECT_FALSE(shown(first));
  EXPECT_FALSE(shown(last));
  EXPECT_FALSE(shown("start_section_groups"));
  EXPECT_TRUE(shown("start_section_direct"));
  // Tab goes from row to row past the header and the rows filtered out.
  auto focused = [&] {
    Gtk::Widget* f = window->get_focus();
    return f ? quarn::widgetKey(*f) : std::string();
  };
  // Starts from the button above the list. In text order 39 comes straight before 390, so those
  // two are the first stops.
  find("start_new_group")->grab_focus();
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_EQ(focused(), "start_person_" + hashOf(39));
  pressKey(*window, GDK_KEY_Tab);
  EXPECT_EQ(focused(), "start_person_" + hashOf(390));
  pressKey(*window, GDK_KEY_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(focused(), "start_person_" + hashOf(39));
  pressKey(*window, GDK_KEY_Down);
  EXPECT_EQ(focused(), "start_person_" + hashOf(390));

  search->set_text("nobody by this name");
  settle(200);
  EXPECT_TRUE(shown("start_empty"));
  EXPECT_FALSE(shown("start_section_direct"));
  EXPECT_FALSE(shown(last));

  search->set_text("");
  settle(200);
  EXPECT_FALSE(shown("start_empty"));
  EXPECT_TRUE(shown(first));
  EXPECT_TRUE(shown(last));
  // Measures from the scrolled window's top, so a row above the visible part gives a negative
  // number. Only the order of the values matters. The key must belong to a widget that has been
  // built.
  auto yOf = [&](const std::string& key) {
    int x = 0, y = 0;
    find(key)->translate_coordinates(*scroll, 0, 0, x, y);
    return y;
  };
  ASSERT_TRUE(shown("start_section_groups"));
  EXPECT_LT(yOf("start_section_groups"), yOf("start_section_direct"));
  EXPECT_LT(yOf("start_section_direct"), yOf(first));
  EXPECT_LT(yOf(first), yOf(last));
}

TEST_F(GroupGuiTest, TheNewGroupDialogCreatesWithTheTickedMembers) {
  showComms(1000);
  click(*find("comms_new_message"));
  settle(300);
  click(*find("start_new_group"));
  settle(400);
  ASSERT_TRUE(shown("create_group_dialog"));
  click(*find("create_group_create"));
  settle(200);
  EXPECT_TRUE(shown("create_group_dialog")) << "no name: refused, still open";

  type(*find("create_group_name"), "Hut crew");
  click(*find(std::string("create_group_peer_") + kDara));
  settle(100);
  click(*find(std::string("create_group_peer_") + kChen));
  settle(100);
  EXPECT_EQ(labelText("create_group_count"), "2 SELECTED");
  shots("new_group_dialog");
  click(*find("create_group_create"));
  ASSERT_TRUE(runUntil([&] { return !shown("create_group_dialog"); }, 3000));
  const auto members = server->receivedRequests("create_group").back()["members"];
  // Arrays compare in order, so this also checks that members are sent as they were ticked, Dara
  // before Chen.
  EXPECT_EQ(members, (Json{kDara, kChen}));
}

TEST_F(GroupGuiTest, TheStampQuestionSurvivesEscapeAndTheBarrierAndAnswersOnce) {
  // The application's own arrangement: the store above the host, the host
  // around the root navigator.
  // Pending in the back end, so the new store's first load lists it.
  Json prompt{{"message_id", "m-stamp"}, {"peer_hash", kDara}, {"peer_name", "Dara Nolan"}, {"via_relay", true},
              {"waiting_secs", 150}};
  server->state().section("slow_stamps")["prompts"] = Json::array({prompt});
  // Static, so that the address handed to the navigator outlives the test body, while the fixture
  // still holds the widgets.
  static NavigatorKey key;
  window = &makeWindow(900, 700);
  auto* scope = Gtk::make_managed<StoreScope>([this] { return std::make_unique<QuarnProvider>(storeDeps()); });
  nav = Gtk::make_managed<Navigator>(&key);
  nav->pushPage(Gtk::make_managed<Gtk::Label>("page"));
  scope->pack_start(*Gtk::make_managed<SlowStampPromptHost>(nav, key), Gtk::PACK_EXPAND_WIDGET);
  window->add(*scope);
  window->show_all();
  QuarnProvider& own = scope->store();
  ASSERT_TRUE(runUntil([&] { return own.connectionState() == WsConnectionState::connected; }, 5000));

  ASSERT_NE(waitMapped("slow_stamp_dialog"), nullptr);
  EXPECT_TRUE(runUntil([&] { return find("slow_stamp_keep")->is_focus(); }, 2000))
      << "focus starts on Keep going, not on " << (window->get_focus() ? quarn::widgetKey(*window->get_focus()) : std::string("nothing"));
  shots("slow_stamp_dialog");

  pressKey(*window, GDK_KEY_Escape);
  settle(300);
  // Presses near the corner of the 900 by 700 window, away from the dialog, so the click meets the
  // barrier.
  click(*nav, 8, 8);
  settle(300);
  EXPECT_TRUE(shown("slow_stamp_dialog"));

  click(*find("slow_stamp_keep"));
  settle(300);
  ASSERT_TRUE(runUntil([&] { return !server->receivedRequests("resolve_slow_stamp").empty(); }, 3000));
  EXPECT_EQ(server->receivedRequests("resolve_slow_stamp").back()["keep_going"], true);
  // The settle after the click leaves time for a second answer to arrive; exactly one is allowed.
  EXPECT_EQ(server->receivedRequests("resolve_slow_stamp").size(), 1u);
  ASSERT_TRUE(runUntil([&] { return !shown("slow_stamp_dialog"); }, 3000));
}

} // namespace
} // namespace quarn::test
