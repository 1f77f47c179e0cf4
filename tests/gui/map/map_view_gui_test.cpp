// The basemap drawn in a real window from the staged world archive: land
// where there is land, sea where there is sea, in both themes, and gestures
// that move the camera.
#include <gtest/gtest.h>

#include "lib/map/logic/offline_map.hpp"
#include "lib/map/map_view.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::map {
namespace {

// Opens the offline archive, draws it in a real window and judges the result by single pixels and
// by the camera. showMap waits for the archive, hands it to the view, places the camera, shows the
// window and returns once tiles are cached and none are pending. Only then does pixel have
// something to read: it paints the widget again into an image and picks one point. The archive is
// shared through static calls, so TearDown resets it.
class MapViewTest : public test::ThemeGuiTest {
protected:
  void TearDown() override {
    OfflineMap::resetForTests();
    ThemeGuiTest::TearDown();
  }
  MapView* showMap(LatLon centre, double zoom) {
    makeNavigator(1000, 700);
    auto* view = Gtk::make_managed<MapView>();
    view->set_size_request(1000, 700);
    page_->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
    auto opening = OfflineMap::load();
    // The result may be taken only once the opening has completed. These are EXPECT checks because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(test::runUntil([&] { return opening.isCompleted(); }));
    EXPECT_FALSE(opening.hasError());
    view->setBasemap(opening.get());
    view->moveTo(centre, zoom);
    showWindow();
    EXPECT_TRUE(test::runUntil([&] {
      pump(10);
      return view->cachedTiles() > 0 && view->pendingTiles() == 0;
    }));
    pump(50);
    return view;
  }
  static Rgba pixel(Gtk::Widget& w, ScreenPoint p) {
    // The widget draws into an image of its own size, so nothing lying over the window can spoil
    // the colours. The point has to lie inside that size.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w.get_allocated_width(), w.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(w.gobj(), cr->cobj());
    surface->flush();
    // Rows are a stride apart and a pixel takes four bytes. With a stride of 4000, the point (500,
    // 350) starts at byte 1,402,000.
    const unsigned char* d = surface->get_data() + static_cast<int>(p.y) * surface->get_stride() + static_cast<int>(p.x) * 4;
    // Cairo keeps ARGB32 as one native word, which on a little-endian machine lies in memory as
    // blue, green, red, alpha; the indexes turn that round.
    return Rgba{d[2], d[1], d[0], d[3]};
  }
};

TEST_F(MapViewTest, LandIsDrawnWhereThereIsLandAndTheCanvasShowsAtSea) {
  for (Brightness mode : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(mode == Brightness::dark ? "dark" : "light");
    ThemeHost::instance()->setMode(mode);
    auto* view = showMap({10, 10}, 2.3);
    const auto& tokens = tokensFor(mode);
    // Both points are given as places and turned into pixels by the camera, so they stay right if
    // the opening zoom or centre changes.
    const Rgba sea = pixel(*view, view->camera().toScreen(LatLon{-20, -20}));  // the South Atlantic
    const Rgba land = pixel(*view, view->camera().toScreen(LatLon{5, 22}));    // Central Africa
    EXPECT_EQ(sea, (Rgba{std::uint8_t(tokens.mapCanvas.red()), std::uint8_t(tokens.mapCanvas.green()),
                         std::uint8_t(tokens.mapCanvas.blue()), 255}));
    EXPECT_NE(land, sea);
    screenshot(*view, std::string("map_basemap_z2_") + (mode == Brightness::dark ? "dark" : "light"));
    // The next round builds a new navigator and window for the other theme, so this one is closed
    // first.
    window_->close();
    pump();
  }
}

TEST_F(MapViewTest, OverzoomedTilesStayDrawnAndKeysZoomAndPan) {
  auto* view = showMap({47.37, 8.54}, 12); // five levels below the archive's deepest
  screenshot(*view, "map_basemap_z12_light");
  // The middle of the 1000 by 700 view, which is where the centre given to showMap is drawn.
  const Rgba land = pixel(*view, {500, 350});
  EXPECT_NE(land, (Rgba{0xE7, 0xED, 0xF1, 255}));
  int changes = 0;
  // Connected after the opening move, so only the two key presses below are counted.
  view->cameraChanged().connect([&] { ++changes; });
  view->grab_focus();
  pressKey(*window_, GDK_KEY_plus);
  pump();
  EXPECT_DOUBLE_EQ(view->camera().zoom(), 13);
  const double lon = view->camera().centreLatLon().lon;
  pressKey(*window_, GDK_KEY_Right);
  pump();
  EXPECT_GT(view->camera().centreLatLon().lon, lon);
  EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace quarn::map
