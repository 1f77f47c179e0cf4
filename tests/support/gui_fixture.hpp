#pragma once
// Tests in a real window under Xvfb: find widgets by name (widget names carry
// the keys of the screens), click, type, press keys and save screenshots.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm.h>

namespace quarn::test {

class GuiTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A toplevel window owned by the test, destroyed at tear-down.
  Gtk::Window& makeWindow(int width = 800, int height = 600);

  // Processes pending events and redraws (a few loop iterations).
  static void pump(int ms = 30);

  // The first widget below root (inclusive) whose name is `name`; nullptr
  // when none. Internal children are searched too.
  static Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name);
  static std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name);

  // A button press and release at (x, y) in the widget's coordinates (its
  // centre by default), delivered through GTK's normal event dispatch.
  static void click(Gtk::Widget& widget, double x = -1, double y = -1, unsigned button = 1);
  // The two halves of a click, for what must happen while the button is
  // held: the press at the widget's centre, and the release where the
  // pointer is now.
  static void pressPointer(Gtk::Widget& widget, unsigned button = 1);
  static void releasePointer(Gtk::Widget& widget, unsigned button = 1);
  // Moves the pointer to (x, y) in the widget's coordinates, held or not.
  static void hoverPointer(Gtk::Widget& widget, int x, int y);
  // Wheel notches over the widget's centre: positive scrolls down.
  static void scrollWheel(Gtk::Widget& widget, int notches);
  // Inserts text at the cursor of an entry or a text view.
  static void type(Gtk::Widget& widget, const std::string& text);
  // A key press and release sent to the window holding the focus.
  static void pressKey(Gtk::Window& window, guint keyval, GdkModifierType mods = GdkModifierType(0));
  // Types ASCII text as key presses into whatever has the focus, as a
  // person at the keyboard would.
  static void typeKeys(Gtk::Window& window, const std::string& text);

  // All of the widget is in its window, and in the visible part of the
  // scroller holding it (as laid out now).
  static bool inView(Gtk::Widget& widget);

  // Draws the widget into a PNG under $QUARN_TEST_ARTIFACTS (or the build's
  // test-artifacts folder). Returns the file's path.
  static std::string screenshot(Gtk::Widget& widget, const std::string& name);

private:
  std::vector<Gtk::Window*> windows_;
};

} // namespace quarn::test
