// The direct thread on the real shell over the stand-in: rows of each kind,
// the actions sheet and reactions, Cancel and Resend, the detail sheet and
// panel, and the list: rows built near the view only, keeping to the bottom
// when a message arrives.
#include <gtest/gtest.h>

#include "lib/screens/conversations/logic/thread_plan.hpp"
#include "lib/screens/people/logic/peer_sheet.hpp"
#include "lib/widgets/delivery_display.hpp"
#include "lib/widgets/logic/delivery.hpp"
#include "tests/gui/conversations/comms_fixture.hpp"
#include "lib/services/platform.hpp"
#include "quarn_engine/platform/file_drop.hpp"
#include "tests/support/fake_file_drops.hpp"
#include "tests/support/standin_messages.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

class ThreadGuiTest : public CommsGuiTest {
protected:
  void openPeer(const std::string& peer) {
    tap(std::string("conv_row_") + peer);
    ASSERT_TRUE(runUntil([&] { return !store->getMessages(peer).empty(); }, 3000));
    settle(200);
  }
  MessagePtr byContent(const std::string& peer, const std::string& content) const {
    for (const MessagePtr& m : store->getMessages(peer)) {
      if (m->content == content) return m;
    }
    return nullptr;
  }
  Glib::RefPtr<Gtk::Adjustment> listAdjustment(const std::string& peer) {
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(find("comms_message_list_" + peer));
    return scroll ? scroll->get_vadjustment() : Glib::RefPtr<Gtk::Adjustment>();
  }
  bool atBottom(const std::string& peer) {
    auto adj = listAdjustment(peer);
    return adj && adj->get_value() >= adj->get_upper() - adj->get_page_size() - 1;
  }
  // Message rows that exist now (rows waiting for reuse are hidden and nameless).
  int builtRows() { return countRows(*window); }
  static int countRows(Gtk::Widget& w) {
    int n = w.get_visible() && quarn::widgetKey(w).starts_with("msg_row_") ? 1 : 0;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : c->get_children()) n += countRows(*child);
    }
    return n;
  }
  // The status line of the open "Message details" sheet (not the panel's).
  std::string sheetStatus() {
    Gtk::Widget* header = find("message_detail_sheet");
    Gtk::Widget* sheet = header ? header->get_parent() : nullptr;
    auto* label = sheet ? dynamic_cast<Gtk::Label*>(findByName(*sheet, "message_detail_status")) : nullptr;
    return label ? std::string(label->get_text()) : std::string("<none>");
  }
};

TEST_F(ThreadGuiTest, RowsOfEachKindInABusyThread) {
  showComms(1200);
  // A long history: blocks, day labels, newest at the bottom.
  openPeer(kBen);
  EXPECT_TRUE(shown("thread_header"));
  EXPECT_TRUE(runUntil([&] { return atBottom(kBen); }, 2000));
  EXPECT_TRUE(shown("msg_row_" + store->getMessages(kBen).back()->id));
  shots("thread_busy");

  // Ana: route changes and an attachment line.
  openPeer(kAna);
  EXPECT_TRUE(shown("route_change"));
  shots("thread_routes");

  // Chen shares an approximate location; his last message waits on a relay.
  openPeer(kChen);
  EXPECT_TRUE(shown("location-sharing-banner"));
  shots("thread_location_relay");

  // Eli: a failed message offers Resend, a waiting priority one Cancel.
  openPeer(kEli);
  MessagePtr failed = byContent(kEli, "Are you back in coverage?");
  MessagePtr waiting = byContent(kEli, "Ping me when you see this.");
  ASSERT_TRUE(failed && waiting);
  Gtk::Widget* resend = find("resend_" + failed->id);
  ASSERT_NE(resend, nullptr);
  EXPECT_TRUE(resend->is_sensitive());
  EXPECT_TRUE(find("cancel_" + waiting->id));
  shots("thread_failed_waiting");

  // Cancel: the waiting message turns cancelled and loses its button.
  tap("cancel_" + waiting->id);
  ASSERT_TRUE(runUntil([&] { return byContent(kEli, waiting->content)->status == "cancelled"; }, 3000));
  settle();
  EXPECT_FALSE(find("cancel_" + waiting->id));

  // Resend makes a new message and leaves the failed one with its button.
  const std::size_t before = store->getMessages(kEli).size();
  tap("resend_" + failed->id);
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kEli).size() == before + 1; }, 3000));
  settle();
  ASSERT_TRUE(find("resend_" + failed->id));
  EXPECT_TRUE(find("resend_" + failed->id)->is_sensitive());
}

TEST_F(ThreadGuiTest, RightClickAndShiftF10OpenTheActionsAndAReactionComesBack) {
  showComms(1000);
  openPeer(kDara);
  MessagePtr asked = byContent(kDara, "Are you at the hut?");
  ASSERT_TRUE(asked);
  Gtk::Widget* row = find("msg_row_" + asked->id);
  ASSERT_NE(row, nullptr);
  click(*row, 20, 20);
  settle();
  ASSERT_TRUE(shown("message_detail_sheet")) << "narrower than 1100: the sheet";
  pressKey(*window, GDK_KEY_Escape);
  settle(300);

  // Right click: the palette and Copy text.
  GdkEventButton* e = reinterpret_cast<GdkEventButton*>(gdk_event_new(GDK_BUTTON_PRESS));
  e->window = GDK_WINDOW(g_object_ref(row->get_window()->gobj()));
  e->button = 3;
  e->send_event = TRUE;
  gtk_widget_event(row->gobj(), reinterpret_cast<GdkEvent*>(e));
  gdk_event_free(reinterpret_cast<GdkEvent*>(e));
  settle(300);
  ASSERT_TRUE(shown("message_actions_sheet"));
  EXPECT_TRUE(shown("copy_text"));
  shots("thread_actions_sheet");
  tap("reaction_palette_0");
  settle(300);
  EXPECT_FALSE(shown("message_actions_sheet"));
  ASSERT_TRUE(runUntil([&] { return byContent(kDara, asked->content)->reactions.size() == 1; }, 3000));
  settle();
  EXPECT_TRUE(shown("reaction_chip"));
  shots("thread_reaction");

  // Shift+F10 on the focused row opens the same sheet.
  row = find("msg_row_" + asked->id);
  row->grab_focus();
  pressKey(*window, GDK_KEY_F10, GDK_SHIFT_MASK);
  settle(300);
  EXPECT_TRUE(shown("message_actions_sheet"));
}

TEST_F(ThreadGuiTest, ARowTakingTheKeyboardFocusIsScrolledIntoView) {
  showComms(1200, 600);
  openPeer(kBen);
  ASSERT_TRUE(runUntil([&] { return atBottom(kBen); }, 2000));
  settle();
  auto adj = listAdjustment(kBen);
  ASSERT_TRUE(adj);
  const double bottom = adj->get_value();
  // The newest row leaves the view downwards but stays built.
  adj->set_value(bottom - 120);
  settle(200);
  Gtk::Widget* row = find("msg_row_" + store->getMessages(kBen).back()->id);
  ASSERT_TRUE(row);
  row->grab_focus();
  settle(200);
  // Wholly in view: the padding under the newest row may stay out of it.
  auto* scroll = find(std::string("comms_message_list_") + kBen);
  int x = 0, y = 0;
  ASSERT_TRUE(row->translate_coordinates(*scroll, 0, 0, x, y));
  EXPECT_GE(y, 0);
  EXPECT_LE(y + row->get_allocated_height(), scroll->get_allocated_height());
  EXPECT_GT(adj->get_value(), bottom - 120);
}

TEST_F(ThreadGuiTest, AnArrivingMessageKeepsABottomViewAtTheBottom) {
  showComms(1200, 520);
  openPeer(kBen);
  ASSERT_TRUE(runUntil([&] { return atBottom(kBen); }, 2000));
  const std::size_t before = store->getMessages(kBen).size();
  peerWrites(*server, kBen, "arrived-1",
             "A long message that arrives while the thread is open and makes the list taller than before.");
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kBen).size() > before; }, 3000));
  settle(300);
  EXPECT_TRUE(shown("msg_row_arrived-1"));
  EXPECT_TRUE(atBottom(kBen));
}

TEST_F(ThreadGuiTest, TheTopOfTheListAsksForAPageShowsTheSpinnerAndKeepsTheRowsStill) {
  ASSERT_NO_FATAL_FAILURE(makeStoreOnMeshClock());
  showComms(1200, 600);
  openPeer(kBen);
  ASSERT_EQ(store->getMessages(kBen).size(), 50u);
  // Rows measured after the first frame keep the view at the bottom; the
  // scroll to the top comes once the list has settled there.
  ASSERT_TRUE(runUntil([&] { return atBottom(kBen); }, 2000));
  settle();
  const MessagePtr oldest = store->getMessages(kBen).front();
  server->delayAction("get_messages", 5000);
  server->clearReceived();
  auto adj = listAdjustment(kBen);
  ASSERT_TRUE(adj);
  for (int i = 0; i < 10 && !store->isLoadingHistory(kBen); ++i) {
    adj->set_value(0);
    settle(150);
  }
  ASSERT_TRUE(store->isLoadingHistory(kBen));
  settle();
  EXPECT_TRUE(shown("older_spinner"));
  EXPECT_EQ(server->receivedRequests("get_messages").size(), 1u);
  EXPECT_EQ(server->receivedRequests("get_messages")[0].value("before", ""), oldest->id);
  shots("thread_loading_older");

  Gtk::Widget* row = find("msg_row_" + oldest->id);
  ASSERT_NE(row, nullptr);
  int x = 0, yBefore = 0, yAfter = 0;
  row->translate_coordinates(*window, 0, 0, x, yBefore);
  meshClock.advance(5000);
  ASSERT_TRUE(runUntil([&] { return store->getMessages(kBen).size() == 100; }, 3000));
  settle(300);
  EXPECT_FALSE(shown("older_spinner"));
  row->translate_coordinates(*window, 0, 0, x, yAfter);
  EXPECT_NEAR(yAfter, yBefore, 40) << "the rows in view stay where they were";
  EXPECT_EQ(server->receivedRequests("get_messages").size(), 1u) << "no second page by itself";
}

// Only rows near the view exist: a long history opens at its newest rows,
// the oldest ones are built once the view gets there (and the newest go),
// and the way back down ends at the newest message again.
TEST_F(ThreadGuiTest, ALongHistoryBuildsOnlyTheRowsNearTheView) {
  showComms(1200, 600);
  openPeer(kBen);
  auto fetching = startTask(store->fetchMessages(kBen, 300));
  ASSERT_TRUE(finish(fetching));
  const std::vector<MessagePtr> messages = store->getMessages(kBen);
  ASSERT_GE(messages.size(), 200u);
  const std::string newest = messages.back()->id;
  const std::string oldest = messages.front()->id;
  // The rows are measured over a few frames; a loaded machine draws late.
  EXPECT_TRUE(runUntil([&] { return atBottom(kBen) && shown("msg_row_" + newest); }, 3000));
  EXPECT_FALSE(find("msg_row_" + oldest));
  EXPECT_LT(builtRows(), 40) << "of " << messages.size();

  auto adj = listAdjustment(kBen);
  ASSERT_TRUE(adj);
  for (int i = 0; i < 10 && !find("msg_row_" + oldest); ++i) {
    adj->set_value(0);
    settle(150);
  }
  EXPECT_TRUE(shown("msg_row_" + oldest));
  EXPECT_FALSE(find("msg_row_" + newest));
  EXPECT_LT(builtRows(), 40);
  shots("thread_long_history_top");

  for (int i = 0; i < 10 && !atBottom(kBen); ++i) {
    adj->set_value(adj->get_upper());
    settle(150);
  }
  EXPECT_TRUE(atBottom(kBen));
  EXPECT_TRUE(shown("msg_row_" + newest));
  EXPECT_FALSE(find("msg_row_" + oldest));
}

// The side panel needs a window of at least 1100 pixels; one pixel less
// opens the sheet instead.
TEST_F(ThreadGuiTest, ATapOpensTheSheetAt1099AndThePanelAt1100) {
  showComms(1099);
  ASSERT_EQ(screen->layoutWidth(), 1099);
  openPeer(kDara);
  const MessagePtr first = store->getMessages(kDara).front();
  click(*find("msg_row_" + first->id), 20, 20);
  settle(300);
  EXPECT_TRUE(shown("message_detail_sheet"));
  EXPECT_FALSE(shown("comms_thread_panel"));
  EXPECT_FALSE(screen->state().threadPanelOpen());
  pressKey(*window, GDK_KEY_Escape);
  settle(300);
  ASSERT_FALSE(shown("message_detail_sheet"));

  resize(1100);
  click(*find("msg_row_" + first->id), 20, 20);
  settle(300);
  EXPECT_FALSE(shown("message_detail_sheet"));
  EXPECT_TRUE(shown("comms_thread_panel"));
  EXPECT_EQ(screen->state().threadMessageId(), first->id);
}

// The header's (i) opens the peer's own connection sheet: her reach, her
// actions and the thread's delete action, which asks before deleting.
TEST_F(ThreadGuiTest, TheHeadersDetailActionOpensThePeersConnectionSheet) {
  showComms(1200);
  openPeer(kAna);
  tap("connection_detail");
  ASSERT_TRUE(runUntil([&] { return shown("connection-sheet"); }, 3000));
  settle(350);
  EXPECT_FALSE(find("connection_detail_placeholder"));
  auto* sentence = dynamic_cast<Gtk::Label*>(find("connection-reach-sentence"));
  ASSERT_NE(sentence, nullptr);
  const auto facts = people::PeerSheetFacts::take(*store, kAna);
  EXPECT_EQ(std::string(sentence->get_text()), people::reachSentence(facts.reach, facts.name));
  EXPECT_TRUE(shown("connection-block"));
  EXPECT_TRUE(shown("connection-sheet-rename"));
  shots("thread_connection_sheet");

  tap("delete_conversation");
  ASSERT_TRUE(runUntil([&] { return shown("delete_conversation_confirm"); }, 3000));
}

// While a resend waits for the back end its button reads "Resending…" and
// takes no press; the answer gives the button back.
TEST_F(ThreadGuiTest, ResendIsDisabledWhileInFlight) {
  ASSERT_NO_FATAL_FAILURE(makeStoreOnMeshClock());
  showComms(1200);
  openPeer(kEli);
  MessagePtr failed = byContent(kEli, "Are you back in coverage?");
  ASSERT_TRUE(failed);
  server->delayAction("send_message", 5000);
  server->clearReceived();
  const std::string key = "resend_" + failed->id;
  tap(key);
  ASSERT_TRUE(runUntil([&] { return find(key) && !find(key)->is_sensitive(); }, 2000));
  EXPECT_TRUE(screen->state().resending(failed->id));
  shots("thread_resending");
  click(*find(key));
  settle();
  EXPECT_EQ(server->receivedRequests("send_message").size(), 1u) << "the second press sends nothing";

  meshClock.advance(5000);
  ASSERT_TRUE(runUntil([&] { return !screen->state().resending(failed->id); }, 3000));
  settle();
  ASSERT_TRUE(find(key));
  EXPECT_TRUE(find(key)->is_sensitive());
  EXPECT_EQ(server->receivedRequests("send_message").size(), 1u);
}

// The open "Message details" sheet follows the message's status as the
// back end reports it, without being opened again.
TEST_F(ThreadGuiTest, TheDetailSheetFollowsAStatusUpdate) {
  showComms(1000);
  openPeer(kEli);
  MessagePtr waiting = byContent(kEli, "Ping me when you see this.");
  ASSERT_TRUE(waiting);
  click(*find("msg_row_" + waiting->id), 20, 20);
  settle(300);
  ASSERT_TRUE(shown("message_detail_sheet"));
  const std::string before = sheetStatus();
  EXPECT_NE(before, "STATUS: DELIVERED");

  server->pushEvent(Json{{"event", "message_status_update"}, {"message_id", waiting->id}, {"status", "delivered"}});
  ASSERT_TRUE(runUntil([&] { return sheetStatus() == "STATUS: DELIVERED"; }, 3000)) << sheetStatus();
  EXPECT_TRUE(shown("message_detail_sheet"));
  shots("thread_detail_sheet_delivered");
}

// A sent message's status and retry count change in its row's line alone:
// the line keeps its size, so nothing in the thread is laid out again.
TEST_F(ThreadGuiTest, AStatusUpdateRepaintsTheLineWithoutALayout) {
  showComms(1200);
  openPeer(kBen);
  MessagePtr sent = byContent(kBen, "Loud and clear.");
  ASSERT_TRUE(sent && sent->status == "delivered");
  auto line = [&]() -> DeliveryLine* {
    Gtk::Widget* row = find("msg_row_" + sent->id);
    return row ? dynamic_cast<DeliveryLine*>(findByName(*row, "delivery_track")) : nullptr;
  };
  ASSERT_TRUE(line());
  const std::string time = formatHm(sent->timestamp);
  EXPECT_EQ(line()->text(), "Delivered \u00B7 " + time);
  int allocations = 0;
  auto* list = find(std::string("comms_message_list_") + kBen);
  ASSERT_TRUE(list);
  sigc::connection watch = list->signal_size_allocate().connect([&](Gtk::Allocation&) { ++allocations; });

  // A repaint draws what an update invalidated over what the window showed:
  // drawn so over the window drawn whole before, the line must read as the
  // window drawn whole after. A piece of the line left out of the repaint
  // would still show the last state there.
  GdkWindow* gdkWindow = window->get_window()->gobj();
  auto drawWindow = [&](const Cairo::RefPtr<Cairo::ImageSurface>& surface, cairo_region_t* area) {
    auto cr = Cairo::Context::create(surface);
    if (area) {
      gdk_cairo_region(cr->cobj(), area);
      cr->clip();
    }
    gtk_widget_draw(GTK_WIDGET(window->gobj()), cr->cobj());
  };
  auto newCanvas = [&]() {
    return Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window->get_allocated_width(),
                                       window->get_allocated_height());
  };
  auto linePixels = [&](const Cairo::RefPtr<Cairo::ImageSurface>& surface) {
    int x = 0, y = 0;
    line()->translate_coordinates(*window, 0, 0, x, y);
    surface->flush();
    std::string pixels;
    for (int r = y; r < y + line()->get_allocated_height(); ++r) {
      pixels.append(reinterpret_cast<const char*>(surface->get_data() + r * surface->get_stride() + x * 4),
                    static_cast<std::size_t>(line()->get_allocated_width()) * 4);
    }
    return pixels;
  };

  struct Case {
    Json event;
    std::string text;
    bool countAlone = false;
  } cases[] = {
      {{{"status", "retrying"}, {"retry_count", 2}}, "Retrying\u2026 \u00B7 " + time + " \u00B7 #2"},
      // A count of the same width repaints the count alone.
      {{{"status", "retrying"}, {"retry_count", 3}}, "Retrying\u2026 \u00B7 " + time + " \u00B7 #3", true},
      {{{"status", "retrying"}, {"retry_count", 12}}, "Retrying\u2026 \u00B7 " + time + " \u00B7 #12"},
      {{{"status", "sending"}}, "Sending\u2026 \u00B7 " + time},
      {{{"status", "delivered"}}, "Delivered \u00B7 " + time},
  };
  for (const Case& c : cases) {
    Json event = c.event;
    event["event"] = "message_status_update";
    event["message_id"] = sent->id;
    const auto canvas = newCanvas();
    drawWindow(canvas, nullptr);
    if (cairo_region_t* stale = gdk_window_get_update_area(gdkWindow)) cairo_region_destroy(stale);
    gdk_window_freeze_updates(gdkWindow);
    server->pushEvent(event);
    const bool shown = runUntil([&] { return line() && line()->text() == c.text; }, 3000);
    pump();
    gtk_container_check_resize(GTK_CONTAINER(window->gobj()));
    cairo_region_t* area = gdk_window_get_update_area(gdkWindow);
    gdk_window_thaw_updates(gdkWindow);
    ASSERT_TRUE(shown) << c.text << " / " << (line() ? line()->text() : std::string("<no line>"));
    ASSERT_NE(area, nullptr) << c.text;
    if (c.countAlone) {
      // Of the line, the count's part (scrollbars fading out add theirs).
      int x = 0, y = 0;
      line()->translate_coordinates(*window, 0, 0, x, y);
      const cairo_rectangle_int_t lineBox{x, y, line()->get_allocated_width(), line()->get_allocated_height()};
      cairo_region_t* ofLine = cairo_region_copy(area);
      cairo_region_intersect_rectangle(ofLine, &lineBox);
      cairo_rectangle_int_t extents{};
      cairo_region_get_extents(ofLine, &extents);
      cairo_region_destroy(ofLine);
      EXPECT_LT(extents.width, lineBox.width / 2) << c.text;
    }
    drawWindow(canvas, area);
    cairo_region_destroy(area);
    const auto whole = newCanvas();
    drawWindow(whole, nullptr);
    const std::string repainted = linePixels(canvas), drawn = linePixels(whole);
    std::size_t differing = 0, first = std::string::npos;
    for (std::size_t i = 0; i < std::min(repainted.size(), drawn.size()); i += 4) {
      if (repainted.compare(i, 4, drawn, i, 4) == 0) continue;
      ++differing;
      if (first == std::string::npos) first = i / 4;
    }
    const int lineWidth = line()->get_allocated_width();
    EXPECT_EQ(differing, 0u) << c.text << ": first at x " << (first % lineWidth) << ", y " << (first / lineWidth)
                             << " of " << lineWidth << " px";
    settle();
  }
  watch.disconnect();
  EXPECT_EQ(allocations, 0) << "the thread was laid out again";
}

TEST_F(ThreadGuiTest, DragsOverTheThreadOnlyShowTheHintAndHandOverTheDrop) {
  // Outlives the window, whose thread lets go of it while closing.
  FakeDrops& drops = *new FakeDrops;
  platform::install(&drops, nullptr);
  std::vector<std::vector<std::string>> dropped;
  showShell(1200, 760, false, [&] {
    AppShellEnv env = commsEnv();
    ShellScreens s = *env.screens;
    s.comms = [&](QuarnProvider& st, ConversationsKey& key, std::function<void(bool)> report) -> Gtk::Widget* {
      CommsScreenEnv e;
      e.lifecycle = &lifecycle;
      e.dropImage = [&](std::vector<std::string> paths) { dropped.push_back(std::move(paths)); };
      screen = Gtk::make_managed<CommsScreen>(st, key, std::move(report), std::move(e));
      return screen;
    };
    env.screens = s;
    return env;
  }());
  settle();
  openPeer(kDara);
  using Kind = engine::FileDropEvent::Kind;
  drops.send(Kind::entered, 200, 400); // over the list
  settle();
  EXPECT_FALSE(shown("drop_hint"));
  drops.send(Kind::moved, 800, 400); // over the thread
  settle();
  EXPECT_TRUE(shown("drop_hint"));
  shots("thread_drag_over");
  drops.send(Kind::moved, 200, 400);
  settle();
  EXPECT_FALSE(shown("drop_hint"));
  drops.send(Kind::dropped, 200, 400, {"/tmp/a.png"});
  settle();
  EXPECT_TRUE(dropped.empty()) << "a drop on the list is not the thread's";
  drops.send(Kind::moved, 800, 400);
  drops.send(Kind::dropped, 800, 400, {"/tmp/a.png"});
  settle();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], std::vector<std::string>{"/tmp/a.png"});
  EXPECT_FALSE(shown("drop_hint"));
}

} // namespace
} // namespace quarn::test
