// The Pages tab over the in-process stand-in's simulated NomadNet: the
// directory's rows, a page opening with its status line, the index in both
// layouts, a slow node's "No answer yet", the download dialog and the
// blocked nodes, in both themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "lib/map/map_screen.hpp"
#include "lib/pages/blocked_nodes_screen.hpp"
#include "lib/pages/my_pages_screen.hpp"
#include "lib/pages/page_openers.hpp"
#include "lib/screens/people/quarantine_screen.hpp"
#include "lib/pages/nomad_browser_screen.hpp"
#include "lib/pages/page_reach_note.hpp"
#include "lib/pages/pages_screen.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "standin/handlers.hpp"
#include "tests/gui/shell/shell_fixture.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {
namespace {

// Serves both as the address to open and, after "node-" or "unblock-", as the key of that node's
// widgets, so a change here has to match the seeded node.
const std::string kHarbour = "4f1c9a7be2d3405f8a61b7c2d9e0f312";
const std::string kSlow = "c3d8a1f0e9b2475c86d4a0b1c2e3f456";

// Leaves the navigator empty after set-up: a test calls showTab() before it looks up
// "pages_screen" or opens a browser over it. The window, the store and the server come from the
// shell fixture.
class PagesScreenTest : public ShellGuiTest {
protected:
  // The mesh is seeded before the store exists, so no request of the store can reach an empty
  // directory. A failed wait for the connection is fatal in SetUp, and gtest then skips the test's
  // body.
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedNomadnet(*server);
    makeStore();
    ASSERT_TRUE(waitConnected());
    window = &makeWindow(900, 760);
    nav = Gtk::make_managed<Navigator>();
    window->add(*nav);
  }
  // Relies on the light theme being set on entry, since the first shot is taken without setting
  // it, and puts it back at the end so that the next call finds it so.
  void shoot(const std::string& name) {
    pump(80);
    screenshot(*window, name + "_light");
    ThemeHost::instance()->setMode(Brightness::dark);
    pump(80);
    screenshot(*window, name + "_dark");
    ThemeHost::instance()->setMode(Brightness::light);
    pump(30);
  }
  // Returns once the window has been shown, without waiting for the directory to load; callers
  // wait for the row or the state they need. The screen is managed, so the pointer is borrowed
  // from the widget tree.
  PagesScreen* showTab() {
    auto* screen = Gtk::make_managed<PagesScreen>(*store, [this](const std::string& hash) { chats.push_back(hash); });
    nav->pushPage(screen);
    window->show_all();
    pump(100);
    return screen;
  }
  // Gives the text of the first label directly inside the bar, and an empty string when the layer
  // is missing or hidden, or when there is no bar or label. A test can therefore poll it before
  // any message has appeared.
  std::string snackText() {
    Gtk::Widget* layer = findByName(*window, "quarn_snack_layer");
    if (!layer || !layer->get_visible()) return "";
    auto* box = dynamic_cast<Gtk::Container*>(findByName(*layer, "quarn_snack_bar"));
    if (!box) return "";
    for (Gtk::Widget* c : box->get_children()) {
      if (auto* l = dynamic_cast<Gtk::Label*>(c)) return l->get_text();
    }
    return "";
  }
  // Looked up anew at each call, and null while no browser is in the window. The tests use that
  // null to wait for opening and closing, so a pointer from here should not be kept across a
  // close.
  NomadBrowserScreen* browser() { return dynamic_cast<NomadBrowserScreen*>(findByName(*window, "nomad_browser_screen")); }
  std::vector<std::string> chats;
};

TEST_F(PagesScreenTest, DirectoryListsNodesAndOpensAPageThroughItsPhases) {
  auto* tab = showTab();
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "node-" + kHarbour) != nullptr; }, 8000));
  EXPECT_EQ(findByName(*window, "pages_empty"), nullptr);
  // The count belongs to the nodes that seedNomadnet puts on the server; adding or removing one
  // there changes it.
  EXPECT_EQ(tab->state().nodes().size(), 5u);
  shoot("pages_directory");

  // A typed text that is no address shows the notice and opens nothing.
  tab->open("abc");
  pump(50);
  EXPECT_NE(findByName(*window, "pages_notice"), nullptr);

  click(*findByName(*window, "node-" + kHarbour));
  ASSERT_TRUE(runUntil([&] { return browser() != nullptr; }, 3000));
  // This one pointer is read again after the page has arrived, so the status line has to stay in
  // the browser through the load and merely be unmapped at its end.
  auto* status = findByName(*window, "nomad_browser_status");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(runUntil([&] { return status->get_mapped(); }, 3000));
  pump(350); // past the page's slide-in
  shoot("pages_browser_loading");
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "nomad_page_view") != nullptr; }, 8000));
  pump(100);
  EXPECT_FALSE(status->get_mapped());
  shoot("pages_index_own_layout");
  browser()->state().toggleLayout();
  pump(100);
  shoot("pages_index_other_layout");

  // Escape closes the browser from anywhere in it: here after the bookmark
  // button, pressed from the keyboard, was drawn anew and took the focus
  // with it.
  Gtk::Widget* bookmark = findByName(*window, "nomad_bookmark");
  ASSERT_NE(bookmark, nullptr);
  bookmark->grab_focus();
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return browser()->state().bookmarked(); }, 3000));
  // The wait above ends on the state alone. This gives the button time to be drawn anew, so that
  // Escape meets the lost focus and not the old button.
  pump(50);
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return browser() == nullptr; }, 3000));
  // Opening the node must also reach the tab behind the browser: its listing gains an entry under
  // opened. That is waited for, as it need not be there the moment the browser closes.
  ASSERT_TRUE(runUntil([&] { return !tab->state().listing("").opened.empty(); }, 5000));
}

// A path typed into the focused address field opens on the same node, and
// the field then shows the whole address; the report dialog reads
// sentence, report, note.
TEST_F(PagesScreenTest, ATypedPathShowsTheWholeAddressAndTheReportReadsInOrder) {
  showTab();
  // The task is started and not awaited; the test follows it through the widgets that appear. The
  // tab's screen serves as the place to open from, which is why showTab() comes first.
  spawn(openNomadBrowser(*findByName(*window, "pages_screen"), *store, NomadAddress(kHarbour, "/page/index.mu"), nullptr),
        "browse");
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "nomad_page_view") != nullptr; }, 8000));
  pump(350);
  auto* address = dynamic_cast<Gtk::Entry*>(findByName(*window, "nomad_browser_address"));
  ASSERT_NE(address, nullptr);
  click(*address);
  // Selects the address already in the field, so the typed path replaces it instead of being
  // inserted into it.
  pressKey(*window, GDK_KEY_a, GDK_CONTROL_MASK);
  typeKeys(*window, "/page/status.mu");
  pressKey(*window, GDK_KEY_Return);
  // shown() is tested before its path is read because there may be no page to show yet.
  ASSERT_TRUE(runUntil([&] { return browser()->state().shown() && browser()->state().shown()->path() == "/page/status.mu"; },
                       8000));
  pump(100);
  EXPECT_TRUE(address->has_focus());
  // The typed text had no node in it: the field must now put the open node's hash and a colon
  // before the path.
  EXPECT_EQ(std::string(address->get_text()), kHarbour + ":/page/status.mu");

  click(*findByName(*window, "nomad_page_options"));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "nomad_option_report") != nullptr; }, 3000));
  pump(200);
  {
    // The report and block entries stand apart from the page's own options.
    Gtk::Widget* report = findByName(*window, "nomad_option_report");
    std::vector<Gtk::Widget*> entries = dynamic_cast<Gtk::Container*>(report->get_parent())->get_children();
    const auto at = std::find(entries.begin(), entries.end(), report);
    // Guards the step back to at - 1 below: with the report entry first in the menu there would be
    // nothing before it to read.
    ASSERT_NE(at, entries.begin());
    EXPECT_EQ(quarn::widgetKey(**(at - 1)), "quarn_menu_divider");
    EXPECT_TRUE((*(at - 1))->get_mapped());
    shoot("pages_options_menu");
  }
  click(*findByName(*window, "nomad_option_report"));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "report_open") != nullptr; }, 5000));
  pump(300);
  Gtk::Widget* report = findByName(*window, "nomad_dialog_mono");
  ASSERT_NE(report, nullptr);
  EXPECT_NE(std::string(dynamic_cast<Gtk::Label*>(report)->get_text()).find("Report: NomadNet node"), std::string::npos);
  std::vector<std::string> order;
  // The siblings' keys are gathered in the order the container holds them and compared as a whole,
  // so a missing, additional or swapped part of the dialog fails the test.
  for (Gtk::Widget* part : dynamic_cast<Gtk::Container*>(report->get_parent())->get_children()) {
    order.push_back(quarn::widgetKey(*part));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"nomad_dialog_body", "nomad_dialog_mono", "nomad_dialog_body"}));
  shoot("pages_report_dialog");
}

TEST_F(PagesScreenTest, SlowNodeShowsNoAnswerYetAndDownloadsAskFirst) {
  showTab();
  spawn(openNomadBrowser(*findByName(*window, "pages_screen"), *store, NomadAddress(kSlow, "/page/index.mu"), nullptr),
        "browse");
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "nomad_no_answer_banner") != nullptr; }, 8000));
  shoot("pages_no_answer");
  // The cancelled load is waited out before the link is followed, so the download starts from a
  // browser that is no longer loading.
  click(*findByName(*window, "nomad_cancel"));
  ASSERT_TRUE(runUntil([&] { return !browser()->state().loading(); }, 3000));

  // The link carries the harbour's full hash because the browser was opened on the slow node; a
  // bare path would not name the node that has the file. The test ends with the question open and
  // never presses the download button.
  spawn(browser()->state().link(kHarbour + ":/file/hours.txt", std::nullopt, true), "download");
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "download_dialog") != nullptr; }, 8000));
  EXPECT_NE(findByName(*window, "download_go"), nullptr);
  shoot("pages_download_dialog");
}

TEST_F(PagesScreenTest, BlockedNodesListAndUnblock) {
  bool sent = false;
  // The coroutine takes what it needs as parameters, which are copied into its frame, and so does
  // not depend on the lambda object. The flag it points to is a local of the test, set once the
  // request has finished.
  auto block = [](WebSocketService* ws, bool* done) -> Task<void> {
    auto t = ws->sendRequest("nomadnet_block_node", Json{{"node", "4f1c9a7be2d3405f8a61b7c2d9e0f312"}, {"blocked", true}});
    co_await std::move(t);
    *done = true;
  };
  spawn(block(&store->ws(), &sent), "block");
  // The block has to be complete before the tab is made, so that the tab's first load already
  // counts one blocked node.
  ASSERT_TRUE(runUntil([&] { return sent; }));
  auto* tab = showTab();
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "pages_blocked_row") != nullptr; }, 8000));
  EXPECT_EQ(tab->state().blockedCount(), 1);
  click(*findByName(*window, "pages_blocked_row"));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "unblock-" + kHarbour) != nullptr; }, 5000));
  shoot("pages_blocked_nodes");
  click(*findByName(*window, "unblock-" + kHarbour));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "blocked_nodes_empty") != nullptr; }, 5000));
}

TEST_F(PagesScreenTest, DeleteKeyRemovesARowOnlyWhenTheBackEndForgets) {
  auto* tab = showTab();
  const std::string quiet = "e7a2b9c0d4f1468e9a3b5c6d7e8f9012";
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "node-" + quiet) != nullptr; }, 8000));
  // A reload keeps the rows that still show the same.
  Gtk::Widget* before = findByName(*window, "node-" + kHarbour);
  spawn(tab->state().load(false), "reload");
  ASSERT_TRUE(runUntil([&] { return !tab->state().loading(); }, 3000));
  pump(50);
  EXPECT_EQ(findByName(*window, "node-" + kHarbour), before);
  server->script("nomadnet_forget_node", [](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "error"}, {"error", "no"}});
  });
  findByName(*window, "node-" + quiet)->grab_focus();
  pressKey(*window, GDK_KEY_Delete);
  ASSERT_TRUE(runUntil([&] { return snackText() == "Could not remove this node."; }, 3000));
  EXPECT_NE(findByName(*window, "node-" + quiet), nullptr) << "the row stays";
  server->clearControls();
  // Takes the failure message away, so that the text read after the second Delete comes from that
  // attempt.
  removeCurrentSnackBar(*tab);
  // Delete acts on the focused row, so the row is looked up and focused again before the second
  // attempt.
  findByName(*window, "node-" + quiet)->grab_focus();
  pressKey(*window, GDK_KEY_Delete);
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "node-" + quiet) == nullptr; }, 3000));
  ASSERT_TRUE(runUntil([&] { return snackText() == "Removed. It comes back if it announces again."; }, 3000));
  {
    // The focus moves on to a neighbouring row rather than falling to nothing.
    Gtk::Widget* focus = window->get_focus();
    ASSERT_NE(focus, nullptr);
    // rfind with position 0 is a prefix test: it gives 0 when the key starts with "node-" and npos
    // otherwise.
    EXPECT_EQ(quarn::widgetKey(*focus).rfind("node-", 0), 0u) << quarn::widgetKey(*focus);
  }

  // The filter sheet lists the connections with their switches.
  click(*findByName(*window, "pages_filter"));
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "pages_filter_sheet") != nullptr; }, 3000));
  pump(300);
  shoot("pages_filter_sheet");
}

// Every widget under a root, the containers' internal children included.
std::size_t directoryWidgetCount(Gtk::Widget& root) {
  std::size_t count = 1;
  if (auto* box = dynamic_cast<Gtk::Container*>(&root)) {
    gtk_container_forall(
        box->gobj(),
        [](GtkWidget* child, gpointer data) {
          *static_cast<std::size_t*>(data) += directoryWidgetCount(*Glib::wrap(child));
        },
        &count);
  }
  return count;
}

// Makes a distinct 32-digit key for each index: the multiplier is odd, so the product, which wraps
// at 32 bits, does not repeat for different 32-bit values. Index 1 gives 24 zeros and 9e3779b1,
// index 2 wraps to 3c6ef362. Key order thus differs from index order, and a list sorted by key
// would not pass for one sorted by hops.
std::string directoryHash(int i) {
  char hash[40];
  std::snprintf(hash, sizeof hash, "%032x", static_cast<unsigned>(i) * 2654435761u);
  return hash;
}

// A public mesh announces thousands of nodes: the directory makes the rows in
// view and no more, lists them in the nodes' order by key, and a node that
// changes in a later load keeps its row, updated in place and moved.
TEST_F(PagesScreenTest, AThousandsStrongDirectoryBuildsTheRowsInViewAndUpdatesThemByKey) {
  constexpr int kNodes = 5000;
  Json nodes = Json::array();
  for (int i = 0; i < kNodes; ++i) {
    // Hops run from 1 to 9 and last_seen grows with the index. The nodes one hop away are the
    // multiples of 9, and the latest heard among them is 4995, the largest multiple below 5000.
    nodes.push_back(Json{{"node", directoryHash(i)},
                         {"name", "Node " + std::to_string(i)},
                         {"hops", 1 + i % 9},
                         {"last_seen", 1.7e9 + i}});
  }
  // Holds the array by reference and builds the answer from it at each request, so later edits to
  // nodes show up in the next load without a new script.
  server->script("nomadnet_list_nodes", [&nodes](standin::StandinServer&, const standin::StandinRequest&) {
    return std::optional<Json>(Json{{"event", "nomadnet_nodes"}, {"nodes", nodes}, {"connections", Json::array()}});
  });
  auto* tab = showTab();
  ASSERT_TRUE(runUntil([&] { return tab->state().nodes().size() == std::size_t(kNodes) && !tab->state().loading(); },
                       20000));
  auto* rows = dynamic_cast<LazyRows*>(findByName(*window, "pages_nodes"));
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(runUntil([&] { return rows->builtCount() > 0; }, 5000));
  pump(100);
  EXPECT_EQ(rows->keys().size(), std::size_t(kNodes));
  // This bound and the next do not grow with kNodes. They fail if rows are made for nodes far out
  // of view, even when the list looks right.
  EXPECT_LT(rows->builtCount(), 40u);
  EXPECT_LT(directoryWidgetCount(*window), 1500u) << "the window's widgets follow the view, not the nodes";
  // Fewest hops first, then the latest heard: 4995, 4986, 4977, ...
  auto builtKeys = [&] {
    std::vector<std::string> names;
    for (Gtk::Widget* w : rows->builtInOrder()) names.push_back(quarn::widgetKey(*w));
    return names;
  };
  std::vector<std::string> top = builtKeys();
  ASSERT_GE(top.size(), 3u);
  top.resize(3);
  EXPECT_EQ(top, (std::vector<std::string>{"node-" + directoryHash(4995), "node-" + directoryHash(4986),
                                      "node-" + directoryHash(4977)}));
  shoot("pages_directory_thousands");

  // A later load renames the first node and brings another before it.
  Gtk::Widget* first = rows->built(directoryHash(4995));
  ASSERT_NE(first, nullptr);
  nodes[4995]["name"] = "Harbour Light";
  // Node 1 had 1 + 1 % 9 = 2 hops. With 0 it passes the nodes at one hop and takes the first
  // place, which moves 4995 to the second.
  nodes[1]["hops"] = 0;
  // The event names node 1 and carries no new name or hops, so the title awaited below for 4995
  // can only come from the list being fetched again.
  server->pushEvent(Json{{"event", "nomadnet_node_discovered"}, {"node", directoryHash(1)}});
  ASSERT_TRUE(runUntil([&] { return tab->state().node(directoryHash(4995))->title == "Harbour Light"; }, 10000));
  pump(100);
  ASSERT_GE(builtKeys().size(), 2u);
  EXPECT_EQ(builtKeys()[0], "node-" + directoryHash(1));
  // The same widget as before the load, though it now stands second. The checks below then make
  // sure its visible title and its accessible name were both updated, and that its key was not.
  EXPECT_EQ(rows->built(directoryHash(4995)), first) << "the row is kept";
  auto* title = dynamic_cast<Gtk::Label*>(findByName(*first, "quarn_row_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title->get_text()), "Harbour Light");
  EXPECT_STREQ(atk_object_get_name(first->get_accessible()->gobj()), "Harbour Light");
  EXPECT_EQ(quarn::widgetKey(*first), "node-" + directoryHash(4995));
}

TEST_F(PagesScreenTest, ReachNoteTakesNoRoomWithoutAStore) {
  auto* alone = Gtk::make_managed<PageReachNote>();
  auto& bare = makeWindow(400, 200);
  bare.add(*alone);
  // show_all() asks the children to show as well, so a note without a store has to stay hidden in
  // spite of it.
  bare.show_all();
  pump(50);
  EXPECT_FALSE(alone->get_visible());
  // The limit is 1 and not 0 because a GTK 3 widget that was never given any space reports an
  // allocation of one pixel.
  EXPECT_LE(alone->get_allocated_height(), 1);
}

// From the back chevron's ink to the title's first ink: the pages reached
// from the Pages tab keep the gap every back header has, at the default
// window in both themes.
TEST_F(PagesScreenTest, BackHeadersKeepOneGapBetweenTheChevronAndTheTitle) {
  window->resize(1280, 720);
  auto* tab = showTab();
  // Measures from drawn pixels, so padding inside either label counts towards the gap. A page
  // lacking the title or the chevron gives -1000, which can neither pass as the reference,
  // required to be positive, nor equal it.
  auto inkGap = [&](Gtk::Widget& page) -> int {
    auto* back = dynamic_cast<KitFrame*>(findByName(page, "bz_back_button"));
    auto* title = dynamic_cast<Gtk::Label*>(findByName(page, "bz_back_title"));
    auto* chevron = back ? dynamic_cast<Gtk::Label*>(back->content()) : nullptr;
    if (!title || !chevron) return -1000;
    // Where a label's ink starts or ends, in the window.
    auto inkX = [&](Gtk::Label& label, bool end) {
      int lx = 0, ly = 0;
      label.get_layout_offsets(lx, ly);
      Pango::Rectangle ink, logical;
      label.get_layout()->get_pixel_extents(ink, logical);
      // The layout offset includes the label's own allocation, which is taken off to get a
      // position inside the label. With an offset of 60, an allocation at 50 and ink starting at 2
      // and 30 wide, the ink starts at 12 and ends at 42; the translation below then moves that
      // into the window.
      const int inLabel = lx - label.get_allocation().get_x() + ink.get_x() + (end ? ink.get_width() : 0);
      int x = 0, y = 0;
      label.translate_coordinates(*window, inLabel, 0, x, y);
      return x;
    };
    return inkX(*title, false) - inkX(*chevron, true);
  };
  auto* blocked = Gtk::make_managed<BlockedNodesScreen>(store->ws());
  nav->pushPage(blocked);
  pump(200);
  // The first page sets the measure and the others are compared with it, so a change of the shared
  // header's spacing needs no new number here.
  const int reference = inkGap(*blocked);
  ASSERT_GT(reference, 0);
  nav->pop();
  pump(100);
  auto* requests = Gtk::make_managed<QuarantineScreen>(*store);
  nav->pushPage(requests);
  pump(200);
  EXPECT_EQ(inkGap(*requests), reference) << "Message requests";
  nav->pop();
  pump(100);

  // This opener and the one below put up their pages themselves, so the pages are found by name
  // once they appear. Both open from the tab, which is why the previous page is popped first.
  openMyNomadPages(*tab, *store);
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "my_nomad_pages_screen") != nullptr; }, 3000));
  pump(200);
  EXPECT_EQ(inkGap(*findByName(*window, "my_nomad_pages_screen")), reference) << "My NomadNet pages";
  shoot("pages_header_my_pages");
  nav->pop();
  pump(100);

  map::openPageLocation(*tab, *store, map::LatLon{46.95, 7.44});
  ASSERT_TRUE(runUntil([&] { return findByName(*window, "page_location_page") != nullptr; }, 3000));
  pump(200);
  EXPECT_EQ(inkGap(*findByName(*window, "page_location_page")), reference) << "Page location";
  shoot("pages_header_page_location");
}

} // namespace
} // namespace quarn::test
