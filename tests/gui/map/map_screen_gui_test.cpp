// The Map tab over the in-process stand-in's simulated people: shared
// positions with their counts and markers, the mesh star, the page-location
// variant, in both themes.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/map/geo_layer.hpp"
#include "lib/map/logic/map_logic.hpp"
#include "lib/map/logic/offline_map.hpp"
#include "lib/map/map_screen.hpp"
#include "lib/map/mesh_layer.hpp"
#include "standin/handlers.hpp"
#include "lib/utils/clock.hpp"
#include "lib/widgets/widget_key.hpp"
#include "tests/gui/shell/shell_fixture.hpp"

namespace quarn::test {
namespace {

// Drives the map layers in real windows over an in-process server that is seeded with a mesh and
// with positions for its people before the store connects. A test opens the whole screen, the
// Locations layer alone or a pushed page, and then waits, because markers, nodes and tiles arrive
// after the window is shown. It checks geometry read back from the layer, such as marker boxes,
// card boxes, node centres and the camera, and drives it by clicks, wheel notches and keys. The
// window and navigator sit in inherited members that the lookups read, so a test has to open a
// view before it looks for a widget.
class MapScreenTest : public ShellGuiTest {
protected:
  // Only showGeo hands this clock to a layer. The screen built by showMap gets none, so a test
  // that moves time has to go through showGeo.
  FakeClock clock;
  void SetUp() override {
    ShellGuiTest::SetUp();
    startServer();
    standin::seedMesh(*server);
    standin::seedLocations(*server, standin::meshPeople());
    // Closing the explainer stores true under this key. It is cleared before a screen is built, so
    // each test starts as a first visit whatever an earlier one left behind.
    sharedPreferences().remove("mesh_map_explainer_seen");
    makeStore();
    ASSERT_TRUE(waitConnected());
  }
  void TearDown() override {
    // The offline map is reached through static calls and so outlives a test. Resetting it here
    // makes the next test open it anew.
    map::OfflineMap::resetForTests();
    ShellGuiTest::TearDown();
  }
  map::MapScreen& showMap(std::optional<map::LatLon> pageLocation = std::nullopt) {
    window = &makeWindow(1100, 760);
    nav = Gtk::make_managed<Navigator>();
    auto* screen = Gtk::make_managed<map::MapScreen>(*store, std::nullopt, pageLocation);
    nav->pushPage(screen);
    window->add(*nav);
    window->show_all();
    // Time for a first layout and draw only. Markers and tiles may still be on their way, so
    // callers wait for those themselves.
    pump(150);
    return *screen;
  }
  // The map on its Connections layer, once every peer has its node.
  map::MeshLayer* showMesh() {
    showMap().chooseLayer(map::MapLayer::mesh);
    pump(100);
    auto* mesh = find<map::MeshLayer>();
    if (!mesh) return nullptr;
    // One node for each peer and one for the own node, so four peers need five nodes. The outcome
    // of the wait is ignored and the layer is returned even after a timeout, which is why callers
    // assert the count again.
    runUntil([&] {
      pump(10);
      return mesh->nodes().size() == store->peers().size() + 1;
    });
    return mesh;
  }
  // The Locations view alone, on a clock the test moves.
  map::GeoLayer& showGeo(int width, int height) {
    window = &makeWindow(width, height);
    nav = Gtk::make_managed<Navigator>();
    auto* geo = Gtk::make_managed<map::GeoLayer>(*store, std::nullopt, clock);
    nav->pushPage(geo);
    window->add(*nav);
    window->show_all();
    pump(150);
    return *geo;
  }
  template <typename W>
  W* find() {
    // The type picks the name: GeoLayer is looked up as map_geo_layer, any other W as
    // map_mesh_layer. Null means that the widget is missing or is of another type.
    return dynamic_cast<W*>(findByName(*window, std::is_same_v<W, map::GeoLayer> ? "map_geo_layer" : "map_mesh_layer"));
  }
  void settle(map::MapView& view) {
    // No pending tiles can also mean that none were asked for yet, so a cached tile is required
    // too. The pump comes before the check to give a camera move made just before a chance to
    // request its tiles.
    runUntil([&] {
      pump(10);
      return view.cachedTiles() > 0 && view.pendingTiles() == 0;
    });
    pump(80);
  }
};

// One window goes through a chain of states: opening fit, one step out, larger text, dark theme,
// tapped marker. The camera and the text scale are put back after their steps, because later steps
// read boxes from the same layer.
TEST_F(MapScreenTest, LocationsShowTheContactsSharedPositionsAndOpenTheirSheets) {
  auto& screen = showMap();
  EXPECT_EQ(screen.layer(), map::MapLayer::geo);
  auto* geo = find<map::GeoLayer>();
  ASSERT_NE(geo, nullptr);
  // Three walking, one approximate, one still and five minutes old.
  ASSERT_TRUE(runUntil([&] { return geo->markerBoxes().size() == 5; }, 8000));
  settle(geo->view());
  // A missing banner or one with another text passes; only the message for no positions at all is
  // ruled out.
  EXPECT_FALSE(geo->bannerText() && *geo->bannerText() == "No peer positions yet — peers appear once they share GPS");
  EXPECT_NE(findByName(*window, "map_counts"), nullptr);
  EXPECT_NE(findByName(*window, "map_position_button"), nullptr);
  // Every peer marker stands inside the view after the fit.
  for (const auto& m : geo->markerBoxes()) {
    // The horizontal centre is what counts, so a box may stick out at a side: one 140 wide at x =
    // -60 has its centre at 10 and passes.
    EXPECT_GE(m.box.get_x() + m.box.get_width() / 2, 0);
    EXPECT_LE(m.box.get_x() + m.box.get_width() / 2, geo->get_allocated_width());
  }
  screenshot(*window, "map_locations_light");

  // The name cards stay readable at the opening zoom and one step out: none
  // touches another, and every marker stays.
  auto cardsApart = [&](const char* where) {
    // Five markers are demanded but only some card, so a layer that leaves a card out for want of
    // room still passes.
    const auto& cards = geo->cardBoxes();
    EXPECT_FALSE(cards.empty()) << where;
    EXPECT_EQ(geo->markerBoxes().size(), 5u) << where;
    // Starting j after i compares each pair once and no card with itself; five cards make ten
    // pairs.
    for (std::size_t i = 0; i < cards.size(); ++i) {
      for (std::size_t j = i + 1; j < cards.size(); ++j) {
        EXPECT_FALSE(cards[i].box.intersects(cards[j].box)) << where << ": " << cards[i].hash << " and " << cards[j].hash;
      }
    }
  };
  cardsApart("opening zoom");
  const map::MapCamera opening = geo->view().camera();
  geo->view().moveTo(opening.centreLatLon(), opening.zoom() - 1);
  settle(geo->view());
  cardsApart("one step out");
  screenshot(*window, "map_locations_one_step_out_light");
  geo->view().moveTo(opening.centreLatLon(), opening.zoom());
  settle(geo->view());

  // A marker's tap box grows with the screen's text scale, as its card does.
  const auto peerBoxes = [&] {
    // Built afresh on each call, because the boxes change with the text scale. Markers with an
    // empty hash are left out, as the peer sizes below are not asked of them.
    std::vector<Gdk::Rectangle> boxes;
    for (const auto& m : geo->markerBoxes()) {
      if (!m.hash.empty()) boxes.push_back(m.box);
    }
    return boxes;
  };
  ASSERT_FALSE(peerBoxes().empty());
  // The sizes do not grow in step with the text: at one and a half times the scale the box
  // expected below is 190 by 82, not 210 by 102.
  for (const auto& b : peerBoxes()) EXPECT_EQ(std::pair(b.get_width(), b.get_height()), std::pair(140, 68));
  auto settings = Gtk::Settings::get_default();
  // The default settings object is shared by the windows of the process, so the old value is kept
  // here and has to be put back before the test ends.
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  // GTK counts this setting in 1024ths of a dot per inch. The product is 147456, which is 144 dpi
  // or one and a half times 96.
  settings->property_gtk_xft_dpi() = 96 * 1024 * 3 / 2;
  geo->queue_draw();
  pump(100);
  // Larger cards may take another spot; wherever a card stands, its
  // marker's tap box holds it.
  std::size_t above = 0;
  // Each comparison adds 0 or 1, so this counts the boxes of exactly the enlarged size. One is
  // enough, since a card at another spot gives its marker a box of other measures.
  for (const auto& b : peerBoxes()) above += std::pair(b.get_width(), b.get_height()) == std::pair(190, 82);
  EXPECT_GE(above, 1u);
  for (const auto& card : geo->cardBoxes()) {
    for (const auto& m : geo->markerBoxes()) {
      if (m.hash != card.hash) continue;
      // A union keeps the size of the box only if the card lies wholly inside it. A card reaching
      // 10 pixels past a box 190 wide would make the union 200 wide and fail.
      Gdk::Rectangle joined = m.box;
      joined.join(card.box);
      EXPECT_EQ(std::pair(joined.get_width(), joined.get_height()), std::pair(m.box.get_width(), m.box.get_height()))
          << card.hash;
    }
  }
  screenshot(*window, "map_locations_text_scale_light");
  settings->property_gtk_xft_dpi() = dpi;
  geo->queue_draw();
  pump(50);

  ThemeHost::instance()->setMode(Brightness::dark);
  pump(50);
  settle(geo->view());
  screenshot(*window, "map_locations_dark");

  // Read after the theme change has settled, so the click uses the boxes now on screen. It lands
  // mid-width and 20 pixels above the lower edge: a 140 by 68 box at (100, 200) is hit at (170,
  // 248).
  const auto box = geo->markerBoxes().front().box;
  click(geo->view(), box.get_x() + box.get_width() / 2.0, box.get_y() + box.get_height() - 20.0);
  pump(100);
  screenshot(*window, "map_locations_marker_tapped_dark");
}

// The note that zooming further adds no detail showed at once on opening and
// stayed while zooming out; it and the banner covered the name cards.
TEST_F(MapScreenTest, TheZoomNoteAnswersAZoomInAndTheCardsKeepClearOfItAndTheBanner) {
  auto& geo = showGeo(1280, 720);
  ASSERT_TRUE(runUntil([&] { return geo.markerBoxes().size() == 5; }, 8000));
  settle(geo.view());
  Gtk::Widget* note = findByName(*window, "map_zoom_notice");
  ASSERT_NE(note, nullptr);
  auto basemap = map::OfflineMap::load();
  // The limit comes from the archive's own deepest zoom. If the archive is not open yet or failed
  // to open, detailLimit is asked for its answer without one.
  const int limit = basemap.isCompleted() && !basemap.hasError() ? map::detailLimit(basemap.get()->tiles->maxZoom())
                                                                  : map::detailLimit(std::nullopt);
  const double opening = geo.view().camera().zoom();
  // The later checks rest on this margin. Two notches out take one whole level off, which still
  // leaves the view more than three levels past the limit, so the note stays away because of the
  // direction and not because detail is back.
  ASSERT_GT(opening, limit + 4) << "the fit opens past the data";
  EXPECT_FALSE(note->get_mapped()) << "shown on opening";

  // The location check gives the banner its say.
  clock.advance(3000);
  ASSERT_TRUE(runUntil([&] { return geo.bannerText().has_value(); }, 5000));
  Gtk::Widget* banner = findByName(*window, "map_banner");
  ASSERT_NE(banner, nullptr);

  scrollWheel(geo.view(), 2);
  settle(geo.view());
  EXPECT_LT(geo.view().camera().zoom(), opening);
  EXPECT_FALSE(note->get_mapped()) << "shown while zooming out";
  // A wheel notch zooms by half a step.
  scrollWheel(geo.view(), -static_cast<int>(std::ceil((opening + 0.5 - geo.view().camera().zoom()) * 2)));
  // Had the view opened at 14 and stood at 13, ceil((14.5 - 13) * 2) would give 3 notches and end
  // at 14.5. Rounding up makes sure that the zoom ends at least half a step past the opening.
  settle(geo.view());
  EXPECT_GT(geo.view().camera().zoom(), opening);
  ASSERT_TRUE(note->get_mapped()) << "a zoom-in past the data says so";

  // Bring the freshest marker under the banner, then under the note: its
  // card goes where it can be read.
  const auto boxIn = [&](Gtk::Widget& w) {
    // Card boxes and camera points are in the view's coordinates, so the origin of the overlay has
    // to be carried over before the two can be compared.
    int x = 0, y = 0;
    w.translate_coordinates(geo.view(), 0, 0, x, y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  const auto cardsClear = [&](const char* where) {
    pump(50);
    // A failed ASSERT leaves only this lambda; the test itself goes on.
    ASSERT_FALSE(geo.cardBoxes().empty()) << where;
    for (Gtk::Widget* over : {banner, note}) {
      const Gdk::Rectangle covered = boxIn(*over);
      for (const auto& card : geo.cardBoxes()) {
        EXPECT_FALSE(card.box.intersects(covered)) << where << ": " << card.hash << " under " << widgetKey(*over);
      }
    }
  };
  cardsClear("past the data");
  for (Gtk::Widget* over : {banner, note}) {
    const Gdk::Rectangle covered = boxIn(*over);
    // Looked up again in each round, as the pan before may have changed which card comes first.
    const std::string hash = geo.cardBoxes().front().hash;
    const map::ScreenPoint at = geo.view().camera().toScreen(
        map::LatLon{store->peerPositions().at(hash).latitude, store->peerPositions().at(hash).longitude});
    // The pan is worked out on a copy. The view then gets only the new centre, so its zoom is left
    // alone and the note has no reason to go.
    map::MapCamera moved = geo.view().camera();
    // Carries the marker to the middle of the overlay and 30 pixels below its lower edge, where a
    // card standing above it would be covered. With an overlay 400 wide at (400, 10), 40 high, and
    // a marker at (500, 300), the pan is (100, -220).
    moved.panBy(covered.get_x() + covered.get_width() / 2.0 - at.x, covered.get_y() + covered.get_height() + 30 - at.y);
    geo.view().moveTo(moved.centreLatLon());
    settle(geo.view());
    EXPECT_TRUE(note->get_mapped()) << "panning keeps the note";
    cardsClear(widgetKey(*over).c_str());
  }
  screenshot(*window, "map_zoom_note_light");
  ThemeHost::instance()->setMode(Brightness::dark);
  settle(geo.view());
  cardsClear("dark");
  screenshot(*window, "map_zoom_note_dark");

  // One notch is enough: the view is still at or past the opening zoom, well beyond the limit, so
  // only the direction can take the note away.
  scrollWheel(geo.view(), 1);
  settle(geo.view());
  EXPECT_FALSE(note->get_mapped()) << "zooming out takes the note away";
}

TEST_F(MapScreenTest, ConnectionsDrawTheStarWithItsExplainerAndTheOwnCard) {
  auto* mesh = showMesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->nodes().size(), store->peers().size() + 1);
  ASSERT_GT(mesh->nodes().size(), 1u);
  EXPECT_TRUE(mesh->explainerShown());
  EXPECT_NE(findByName(*window, "map_mesh_explainer"), nullptr);
  screenshot(*window, "map_connections_light");

  // The own node comes first in the list. Its centre is copied because it is tapped twice: the
  // first tap selects it, the second lets it go.
  const auto own = mesh->nodes()[0].center;
  mesh->tapAt(own);
  pump(50);
  EXPECT_TRUE(mesh->ownSelected());
  EXPECT_NE(findByName(*window, "map_mesh_own_card"), nullptr);
  ThemeHost::instance()->setMode(Brightness::dark);
  pump(50);
  screenshot(*window, "map_connections_card_dark");
  mesh->tapAt(own);
  EXPECT_FALSE(mesh->ownSelected());

  // Closing the explainer remembers it.
  auto* close = findByName(*window, "quarn_banner_close");
  ASSERT_NE(close, nullptr);
  click(*close);
  pump(50);
  EXPECT_FALSE(mesh->explainerShown());
  EXPECT_EQ(sharedPreferences().getBool("mesh_map_explainer_seen"), true);
  sharedPreferences().remove("mesh_map_explainer_seen");
}

TEST_F(MapScreenTest, TheKeyboardRingsEachNodeOfTheMeshAndOpensIt) {
  auto* mesh = showMesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->nodes().size(), store->peers().size() + 1);
  ASSERT_GT(mesh->nodes().size(), 2u);
  Gtk::Widget* canvas = findByName(*window, "map_mesh_canvas");
  ASSERT_NE(canvas, nullptr);
  // Keys are sent to the window, which passes them to its focused widget, so the canvas has to
  // hold the focus first.
  canvas->grab_focus();
  AtkObject* accessible = gtk_widget_get_accessible(canvas->gobj());
  EXPECT_STREQ(atk_object_get_name(accessible), "Mesh connections");

  // Up from the own node rings the peer straight above it.
  ASSERT_EQ(mesh->focusedNode(), "self");
  pressKey(*window, GDK_KEY_Up);
  // The expected node comes from the same search, started at index 0, so the test does not depend
  // on which person was seeded there. The isSelf check rules out an answer that stays put.
  const map::MeshNode above = mesh->nodes()[map::meshNodeTowards(mesh->nodes(), 0, map::MeshArrow::up)];
  ASSERT_FALSE(above.isSelf);
  EXPECT_EQ(mesh->focusedNode(), above.id);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // description begins with the name.
  EXPECT_EQ(std::string(atk_object_get_description(accessible)).rfind(above.name, 0), 0u);
  pump(50);
  screenshot(*window, "map_connections_keyboard_light");
  ThemeHost::instance()->setMode(Brightness::dark);
  pump(50);
  screenshot(*window, "map_connections_keyboard_dark");

  // Enter opens the ringed peer's sheet; closing it gives the focus back.
  pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(runUntil([&] { return nav->hasPopup(); }));
  pump(200);
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(runUntil([&] { return !nav->hasPopup(); }));
  EXPECT_EQ(window->get_focus(), canvas);

  // Home goes back to the own node, whose card Space opens.
  pressKey(*window, GDK_KEY_Home);
  EXPECT_EQ(mesh->focusedNode(), "self");
  pressKey(*window, GDK_KEY_space);
  EXPECT_TRUE(mesh->ownSelected());
  EXPECT_NE(findByName(*window, "map_mesh_own_card"), nullptr);
}

TEST_F(MapScreenTest, APageLocationOpensAtItWithoutTheHeaderAndStaysPut) {
  window = &makeWindow(1100, 760);
  nav = Gtk::make_managed<Navigator>();
  // A plain page underneath gives openPageLocation a widget inside the navigator to start from,
  // and the back button a page to return to.
  auto* first = Gtk::make_managed<Gtk::Box>();
  nav->pushPage(first);
  window->add(*nav);
  window->show_all();
  map::openPageLocation(*first, *store, map::LatLon{46.95, 7.44});
  pump(150);
  EXPECT_NE(findByName(*window, "page_location_page"), nullptr);
  EXPECT_EQ(findByName(*window, "map_layer_switch"), nullptr);
  auto* geo = find<map::GeoLayer>();
  ASSERT_NE(geo, nullptr);
  settle(geo->view());
  EXPECT_DOUBLE_EQ(geo->view().camera().zoom(), 10);
  EXPECT_NEAR(geo->view().camera().centreLatLon().lat, 46.95, 1e-6);
  // The outcome is not asserted: the markers matter only because their arrival could move the
  // camera, which is read again right after.
  runUntil([&] { return geo->markerBoxes().size() == 5; }, 3000);
  EXPECT_NEAR(geo->view().camera().centreLatLon().lat, 46.95, 1e-6); // positions never move the camera
  screenshot(*window, "map_page_location_light");
  click(*findByName(*window, "bz_back_button"));
  pump(100);
  EXPECT_EQ(findByName(*window, "page_location_page"), nullptr);
}

} // namespace
} // namespace quarn::test
