// The design kit's gallery sections in both themes, saved as test artefacts
// for review ("kit_controls_light.png", "kit_controls_dark.png").
#include <glib/gstdio.h>

#include <cstdlib>

#include "lib/gallery/kit_gallery.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// Like GuiTest::screenshot, on the page background: the gallery's content
// box paints nothing itself, and translucent tints need their backdrop.
std::string screenshotOnPage(Gtk::Widget& widget, const std::string& name) {
  runFor(20);
  const char* env = std::getenv("QUARN_TEST_ARTIFACTS");
  const std::string dir = env && *env ? env : std::string(QUARN_BINARY_DIR "/test-artifacts");
  g_mkdir_with_parents(dir.c_str(), 0755);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, widget.get_allocated_width()),
                                             std::max(1, widget.get_allocated_height()));
  auto cr = Cairo::Context::create(surface);
  const Color bg = t(widget).bg;
  cr->set_source_rgba(bg.redF(), bg.greenF(), bg.blueF(), 1);
  cr->paint();
  gtk_widget_draw(widget.gobj(), cr->cobj());
  const std::string path = dir + "/" + name + ".png";
  surface->write_to_png(path);
  return path;
}

class KitGallery : public ThemeGuiTest, public ::testing::WithParamInterface<Brightness> {};

TEST_P(KitGallery, EveryControlRendersInBothThemes) {
  ThemeHost::instance()->setMode(GetParam());
  makeNavigator(1280, 1000);
  auto* gallery = Gtk::make_managed<KitGalleryPage>();
  page_->pack_start(*gallery, Gtk::PACK_EXPAND_WIDGET);
  showWindow();
  pump(400); // spinners and switches settle

  // The sections' content, at its full height (the page itself scrolls).
  auto* viewport = dynamic_cast<Gtk::Bin*>(gallery->get_child());
  ASSERT_NE(viewport, nullptr);
  Gtk::Widget* content = viewport->get_child();
  ASSERT_NE(content, nullptr);
  const std::string path =
      screenshotOnPage(*content, std::string("kit_controls_") + (GetParam() == Brightness::dark ? "dark" : "light"));
  EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << path;
  EXPECT_GT(content->get_allocated_height(), 2000);
  EXPECT_EQ(ThemeHost::instance()->parseErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, KitGallery, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

} // namespace
} // namespace quarn::test
