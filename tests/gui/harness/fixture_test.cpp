// The GUI harness itself: if these fail, every screen test is meaningless.
#include <glib/gstdio.h>

#include "tests/support/gui_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace quarn::test {
namespace {

class HarnessTest : public GuiTest {};

TEST_F(HarnessTest, FindsClicksTypesAndPressesKeys) {
  auto& win = makeWindow(300, 200);
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  Gtk::Button button("Press");
  button.set_name("press_me");
  Gtk::Entry entry;
  entry.set_name("field");
  box.pack_start(button);
  box.pack_start(entry);
  win.add(box);
  win.show_all();
  // A click only lands on a mapped button; a busy X server maps it late.
  ASSERT_TRUE(runUntil([&] { return button.get_mapped() && entry.get_mapped(); }, 5000));
  pump(50);

  ASSERT_EQ(findByName(win, "press_me"), &button);
  EXPECT_EQ(findByName(win, "missing"), nullptr);

  int clicks = 0;
  button.signal_clicked().connect([&] { ++clicks; });
  click(button);
  EXPECT_EQ(clicks, 1);

  type(entry, "héllo");
  EXPECT_EQ(entry.get_text(), "héllo");

  guint seen = 0;
  win.signal_key_press_event().connect(
      [&](GdkEventKey* ev) {
        seen = ev->keyval;
        return true;
      },
      false);
  pressKey(win, GDK_KEY_Escape);
  EXPECT_EQ(seen, static_cast<guint>(GDK_KEY_Escape));

  const std::string png = screenshot(win, "harness_window");
  EXPECT_TRUE(g_file_test(png.c_str(), G_FILE_TEST_EXISTS));
}

} // namespace
} // namespace quarn::test
