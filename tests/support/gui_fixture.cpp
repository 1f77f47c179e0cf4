#include "tests/support/gui_fixture.hpp"

#include <cstdlib>

#include <glib/gstdio.h>
#include <gdk/gdkx.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"
#include "tests/support/test_support.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn::test {

void GuiTest::SetUp() {
  static bool initialised = false;
  if (!initialised) {
    int argc = 0;
    char** argv = nullptr;
    // The widgets' accessible objects are read in the process; the bridge to
    // the session's accessibility bus is not needed, and on a loaded machine
    // that shared bus can take minutes to start, holding the test's exit
    // until its time-out. (Journeys, which read the tree from outside, start
    // the application with the bridge.)
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    ASSERT_TRUE(gtk_init_check(&argc, &argv)) << "no display: run GUI tests under xvfb-run";
    Gtk::Main::init_gtkmm_internals();
    // As the application does before its first window.
    keepScrollPanesOutOfTabOrder();
    initialised = true;
  }
}

void GuiTest::TearDown() {
  for (auto* w : windows_) delete w;
  windows_.clear();
  pump(10);
}

Gtk::Window& GuiTest::makeWindow(int width, int height) {
  auto* w = new Gtk::Window();
  w->set_default_size(width, height);
  windows_.push_back(w);
  return *w;
}

void GuiTest::pump(int ms) {
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
  runFor(ms);
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

namespace {
void collect(GtkWidget* w, const std::string& name, std::vector<Gtk::Widget*>& out, bool firstOnly) {
  if (firstOnly && !out.empty()) return;
  if (quarn::widgetKey(w) == name) out.push_back(Glib::wrap(w));
  if (GTK_IS_CONTAINER(w)) {
    struct Ctx {
      const std::string* name;
      std::vector<Gtk::Widget*>* out;
      bool firstOnly;
    } ctx{&name, &out, firstOnly};
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          collect(child, *c->name, *c->out, c->firstOnly);
        },
        &ctx);
  }
}
} // namespace

Gtk::Widget* GuiTest::findByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  collect(root.gobj(), name, out, true);
  return out.empty() ? nullptr : out.front();
}

std::vector<Gtk::Widget*> GuiTest::findAllByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> out;
  collect(root.gobj(), name, out, false);
  return out;
}

namespace {
Display* xdisplay(Gtk::Widget& w) { return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(w.gobj())); }

// A dialog, sheet or menu slides or fades in over a few frames. A person
// presses where the control is drawn once it is there; a point worked out
// from where it stood mid-slide would miss it when the event arrives. Waits
// until no pop-up layer over `widget`'s pages is moving.
void waitUntilPlaced(Gtk::Widget& widget) {
  Navigator* nav = Navigator::maybeOf(widget);
  if (!nav) return;
  EXPECT_TRUE(runUntil([nav] { return nav->settled(); }, 5000)) << "a pop-up layer did not finish coming in or going";
}

// Sends what was faked and waits until the X server has handled it: the
// events it made are then in this program's queue, where the pump after it
// dispatches them however loaded the machine is. A flush alone left them in
// flight, and a pump of fixed length could end before they came.
void deliver(Display* d) { XSync(d, False); }

// Moves the real pointer to (x, y) in the widget's coordinates.
void movePointer(Gtk::Widget& widget, int x, int y) {
  waitUntilPlaced(widget);
  Gtk::Widget* top = widget.get_toplevel();
  int tx = 0, ty = 0;
  widget.translate_coordinates(*top, x, y, tx, ty);
  int rx = 0, ry = 0;
  gdk_window_get_root_coords(top->get_window()->gobj(), tx, ty, &rx, &ry);
  XTestFakeMotionEvent(xdisplay(widget), -1, rx, ry, CurrentTime);
  deliver(xdisplay(widget));
}
} // namespace

void GuiTest::click(Gtk::Widget& widget, double x, double y, unsigned button) {
  pump(5);
  ASSERT_TRUE(widget.get_toplevel() && widget.get_toplevel()->get_mapped())
      << "click(): the widget is not in a shown window";
  if (x < 0 || y < 0) {
    x = widget.get_allocated_width() / 2.0;
    y = widget.get_allocated_height() / 2.0;
  }
  // Real pointer events through the X server (XTest), so gestures, grabs and
  // input-only windows behave exactly as they do for a person.
  Display* d = xdisplay(widget);
  movePointer(widget, static_cast<int>(x), static_cast<int>(y));
  pump(5);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  deliver(d);
  pump(5);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  deliver(d);
  pump(15);
}

void GuiTest::pressPointer(Gtk::Widget& widget, unsigned button) {
  pump(5);
  ASSERT_TRUE(widget.get_toplevel() && widget.get_toplevel()->get_mapped())
      << "pressPointer(): the widget is not in a shown window";
  Display* d = xdisplay(widget);
  movePointer(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
  pump(5);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  deliver(d);
  pump(5);
}

void GuiTest::hoverPointer(Gtk::Widget& widget, int x, int y) {
  movePointer(widget, x, y);
  pump(5);
}

void GuiTest::releasePointer(Gtk::Widget& widget, unsigned button) {
  Display* d = xdisplay(widget);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  deliver(d);
  pump(15);
}

bool GuiTest::inView(Gtk::Widget& w) {
  Gtk::Widget* window = w.get_toplevel();
  if (!w.get_mapped() || !window) return false;
  int x = 0, y = 0;
  if (!w.translate_coordinates(*window, 0, 0, x, y)) return false;
  if (y < 0 || y + w.get_allocated_height() > window->get_allocated_height()) return false;
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(w.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  if (!scroller) return true;
  int sx = 0, sy = 0;
  if (!w.translate_coordinates(*scroller, 0, 0, sx, sy)) return false;
  return sy >= 0 && sy + w.get_allocated_height() <= scroller->get_allocated_height();
}

void GuiTest::scrollWheel(Gtk::Widget& widget, int notches) {
  pump(5);
  Display* d = xdisplay(widget);
  movePointer(widget, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2);
  pump(5);
  // X reports the wheel as buttons 4 (up) and 5 (down).
  const unsigned button = notches > 0 ? 5 : 4;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    deliver(d);
    pump(10);
  }
}

void GuiTest::type(Gtk::Widget& widget, const std::string& text) {
  GtkWidget* w = widget.gobj();
  if (GTK_IS_EDITABLE(w)) {
    gint pos = gtk_editable_get_position(GTK_EDITABLE(w));
    gtk_editable_insert_text(GTK_EDITABLE(w), text.c_str(), static_cast<gint>(text.size()), &pos);
    gtk_editable_set_position(GTK_EDITABLE(w), pos);
  } else if (GTK_IS_TEXT_VIEW(w)) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), text.c_str(),
                                     static_cast<gint>(text.size()));
  } else {
    ADD_FAILURE() << "type(): widget " << quarn::widgetKey(w) << " takes no text";
  }
  pump(5);
}

void GuiTest::pressKey(Gtk::Window& window, guint keyval, GdkModifierType mods) {
  pump(5);
  ASSERT_TRUE(window.get_mapped()) << "pressKey(): the window is not shown";
  Display* d = xdisplay(window);
  // Without a window manager nobody gives the window the focus: take it.
  XSetInputFocus(d, GDK_WINDOW_XID(window.get_window()->gobj()), RevertToParent, CurrentTime);
  deliver(d);
  pump(10);
  std::vector<KeyCode> modifiers;
  if (mods & GDK_CONTROL_MASK) modifiers.push_back(XKeysymToKeycode(d, XK_Control_L));
  if (mods & GDK_SHIFT_MASK) modifiers.push_back(XKeysymToKeycode(d, XK_Shift_L));
  if (mods & GDK_MOD1_MASK) modifiers.push_back(XKeysymToKeycode(d, XK_Alt_L));
  for (KeyCode m : modifiers) XTestFakeKeyEvent(d, m, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(d, keyval);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  deliver(d);
  pump(15);
}

void GuiTest::typeKeys(Gtk::Window& window, const std::string& text) {
  Display* d = xdisplay(window);
  for (const char c : text) {
    const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
    const KeyCode code = XKeysymToKeycode(d, keyval);
    // The key's plain level, or its shifted one (capitals, ":" and the like).
    if (code != 0 && XkbKeycodeToKeysym(d, code, 0, 0) == keyval) {
      pressKey(window, keyval);
    } else if (code != 0 && XkbKeycodeToKeysym(d, code, 0, 1) == keyval) {
      pressKey(window, static_cast<guint>(XkbKeycodeToKeysym(d, code, 0, 0)), GDK_SHIFT_MASK);
    } else {
      ADD_FAILURE() << "typeKeys(): no key for '" << c << "'";
    }
  }
}

std::string GuiTest::screenshot(Gtk::Widget& widget, const std::string& name) {
  pump(20);
  const char* env = std::getenv("QUARN_TEST_ARTIFACTS");
  std::string dir = env && *env ? env : std::string(QUARN_BINARY_DIR) + "/test-artifacts";
  g_mkdir_with_parents(dir.c_str(), 0755);
  const int w = std::max(1, widget.get_allocated_width());
  const int h = std::max(1, widget.get_allocated_height());
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(widget.gobj(), cr->cobj());
  std::string path = dir + "/" + name + ".png";
  surface->write_to_png(path);
  return path;
}

} // namespace quarn::test
