// Under GNOME Shell on X11 the runner uses a header bar. The window manager
// is only pretended (its EWMH identity on the root window), before GTK first
// asks for it, so this suite has a single test and a display of its own.
#include <gtest/gtest.h>

#include "my_application.h"
#include "tests/support/test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quarn::test {
namespace {

// Claims "GNOME Shell" as the running window manager for as long as the
// connection stays open.
class PretendWindowManager {
public:
  explicit PretendWindowManager(const char* name) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    Window root = DefaultRootWindow(display_);
    Window check = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom wmName = XInternAtom(display_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, check, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    XChangeProperty(display_, check, wmName, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), static_cast<int>(strlen(name)));
    XChangeProperty(display_, root, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check), 1);
    XSync(display_, False);
  }
  ~PretendWindowManager() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

private:
  Display* display_ = nullptr;
};

struct Seen {
  bool mapped = false;
  bool headerBar = false;
  std::string headerTitle;
  bool closeButton = false;
};

TEST(RunnerHeaderBar, GnomeShellOnX11GetsAHeaderBarWithTitleAndCloseButton) {
  PretendWindowManager wm("GNOME Shell");
  ASSERT_TRUE(wm.ok()) << "no X display";

  MyApplication* app = my_application_new();
  Seen seen;
  static void (*onMap)(GtkWidget*, gpointer) = [](GtkWidget* w, gpointer data) {
    auto* s = static_cast<Seen*>(data);
    if (s->mapped) return;
    s->mapped = true;
    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(w));
    s->headerBar = bar && GTK_IS_HEADER_BAR(bar);
    if (s->headerBar) {
      const char* t = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
      s->headerTitle = t ? t : "";
      s->closeButton = gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar));
    }
    g_idle_add(
        [](gpointer win) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(win));
          return G_SOURCE_REMOVE;
        },
        w);
  };
  void (*onAdded)(GtkApplication*, GtkWindow*, gpointer) = [](GtkApplication*, GtkWindow* w, gpointer data) {
    g_signal_connect(w, "map", G_CALLBACK(onMap), data);
  };
  g_signal_connect(app, "window-added", G_CALLBACK(onAdded), &seen);
  guint guard = g_timeout_add_seconds(
      20,
      [](gpointer a) -> gboolean {
        g_application_quit(G_APPLICATION(a));
        return G_SOURCE_REMOVE;
      },
      app);

  char program[] = "quarn";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(g_application_run(G_APPLICATION(app), 1, argv), 0);
  g_source_remove(guard);
  g_object_unref(app);

  ASSERT_TRUE(seen.mapped);
  EXPECT_TRUE(seen.headerBar);
  EXPECT_EQ(seen.headerTitle, "Quarn");
  EXPECT_TRUE(seen.closeButton);
}

} // namespace
} // namespace quarn::test
