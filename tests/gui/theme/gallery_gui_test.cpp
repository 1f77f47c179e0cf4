// Screenshots of the kit gallery and of each pop-up layer in both themes,
// saved as test artefacts for review.
#include <glib/gstdio.h>

#include "lib/gallery/kit_gallery.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/menus.hpp"
#include "lib/widgets/sheets.hpp"
#include "lib/widgets/snack_bars.hpp"
#include "tests/gui/theme/theme_fixture.hpp"

namespace quarn::test {
namespace {

// Photographs the kit gallery and then a dialog, a sheet, a menu and a snack bar over it, with the
// whole run repeated for each theme. The theme is set before anything is built. Each pop-up is
// opened, shot and popped before the next one, so a picture shows one layer at a time. The results
// of the popped layers are awaited together at the end.
class Gallery : public ThemeGuiTest, public ::testing::WithParamInterface<Brightness> {
protected:
  // The danger colour is read from the current theme at the call, so the mode must be set first.
  static std::vector<QuarnMenuItem<int>> menuItems() {
    return {{.value = 1, .label = "Mark as read", .icon = "done_all"},
            {.value = 2, .label = "Disabled entry", .icon = "block", .enabled = false},
            {.value = 3, .label = "Delete conversation", .icon = "delete_outline", .color = ThemeHost::instance()->tokens().danger}};
  }
  std::string suffix() const { return GetParam() == Brightness::dark ? "dark" : "light"; }
  // Checks only that the picture was written; its content is not compared with anything.
  void shot(const std::string& name) {
    pump(400); // entry transitions end
    const std::string path = screenshot(*window_, name + "_" + suffix());
    EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << path;
  }
};

TEST_P(Gallery, RendersInBothThemes) {
  ThemeHost::instance()->setMode(GetParam());
  makeNavigator(1100, 1700);
  auto* gallery = Gtk::make_managed<KitGalleryPage>();
  page_->pack_start(*gallery, Gtk::PACK_EXPAND_WIDGET);
  showWindow();
  // The gallery follows the theme: its title names the set it was built with.
  ASSERT_NE(findByName(*window_, "kit_gallery"), nullptr);
  // Shot before any layer opens, so this picture has the gallery alone.
  shot("kit_gallery");

  // The window layer over it.
  auto* cancel = Gtk::make_managed<Gtk::Button>("Cancel");
  cancel->get_style_context()->add_class("quarn-text-button");
  auto* ok = Gtk::make_managed<Gtk::Button>("Delete");
  ok->get_style_context()->add_class("quarn-filled");
  auto dialog = capture(showQuarnDialog<bool>(
      *page_, alertDialog({.title = "Delete conversation?",
                           .body = "Messages with this person are removed from this device. They keep their copy.",
                           .actions = {cancel, ok}})));
  shot("layer_dialog");
  // Popping gives the dialog no answer but still completes it, which the wait at the end relies
  // on.
  nav_->pop();

  auto* sheetBody = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  sheetBody->set_margin_start(16);
  sheetBody->set_margin_end(16);
  sheetBody->set_margin_top(24);
  sheetBody->set_margin_bottom(24);
  sheetBody->pack_start(*Gtk::make_managed<Gtk::Label>("Voice note quality"), Gtk::PACK_SHRINK);
  sheetBody->pack_start(*Gtk::make_managed<Gtk::Entry>(), Gtk::PACK_SHRINK);
  auto sheet = capture(showQuarnSheet<int>(*page_, sheetBody));
  shot("layer_sheet");
  nav_->pop();

  Gtk::Widget* anchor = findByName(*gallery, "kit_gallery_more");
  ASSERT_NE(anchor, nullptr);
  auto menu = capture(showQuarnMenu<int>(*anchor, menuItems()));
  shot("layer_menu");
  nav_->pop();

  showSnackBar(*page_, {.text = "Couldn't send attachment — reconnecting, try again", .actionLabel = "Retry"});
  shot("layer_snack_bar");
  // The sheet and the menu were popped the same way, so all three must be done, with or without a
  // value.
  ASSERT_TRUE(runUntil([&] { return dialog->done && sheet->done && menu->done; }));
  // Zero means the theme's style sheet was read without a parse error in this mode.
  EXPECT_EQ(ThemeHost::instance()->parseErrors(), 0);
}

// The generator ends each test's name in the theme, matching the suffix of its screenshots.
INSTANTIATE_TEST_SUITE_P(Themes, Gallery, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

} // namespace
} // namespace quarn::test
