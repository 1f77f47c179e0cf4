#pragma once
// Shared by the benchmarks that time drawing on a display: letting the
// toolkit finish what is queued, and the median of the runs.
#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string_view>

#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn::bench {

// A baseline's looks, from a style sheet on the whole screen as a plain
// program gives them; the screen keeps it until it is removed.
inline Glib::RefPtr<Gtk::CssProvider> addScreenStyles(const char* css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return provider;
}

// The staged fonts and icons and the light theme (after Gtk::Main exists).
inline void initDisplayBench() {
  quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  quarn::initializeUi(quarn::Brightness::light);
}

// Opens the display, points the data folder at a fresh temporary one named
// after `folderTemplate` (ending in XXXXXX), silences the console and loads
// the theme; false when there is no display.
// `folder` receives the temporary folder, for `endDisplayBench`.
inline bool startDisplayBench(int& argc, char**& argv, const char* folderTemplate, std::string& folder) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under tests/support/with-xvfb.sh\n");
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  gchar* made = g_dir_make_tmp(folderTemplate, nullptr);
  folder = made ? made : "";
  g_free(made);
  quarn::paths::setAppSupportOverride(folder.empty() ? "/tmp" : folder);
  quarn::setConsoleSink([](std::string_view) {});
  initDisplayBench();
  return true;
}

// Gives the console back and removes the temporary folder.
inline void endDisplayBench(const std::string& folder) {
  quarn::setConsoleSink(nullptr);
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// Takes what the window has left to draw (null when nothing). Asked of a
// window alone, GDK hands over all of its area but keeps the parts that lie
// over its child windows, to be drawn again at the next frame; so every
// window below gives up its part too.
inline cairo_region_t* takeUpdateArea(GdkWindow* window) {
  cairo_region_t* area = gdk_window_get_update_area(window);
  for (GList* child = gdk_window_peek_children(window); child; child = child->next) {
    if (cairo_region_t* part = takeUpdateArea(GDK_WINDOW(child->data))) cairo_region_destroy(part);
  }
  return area;
}

// Runs the main loop until nothing is pending, three times over.
inline void settleDisplay() {
  for (int round = 0; round < 3; ++round) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    g_usleep(1000);
  }
}

// Whatever the main loop has queued (idle refreshes included).
inline void pump() {
  for (int i = 0; i < 100000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Lays the window out and draws `what` in it once, whole, with what was
// queued before and what the draw queued run on either side.
inline void drawWhole(Gtk::OffscreenWindow& window, Gtk::Widget& what) {
  pump();
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, what.get_allocated_width()),
                                             std::max(1, what.get_allocated_height()));
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(what.gobj()), cr->cobj());
  pump();
}
inline void drawWhole(Gtk::OffscreenWindow& window) { drawWhole(window, window); }

// Every widget under `w`, the toolkit's own parts (a scrolled window's
// bars) included.
inline int countWidgets(GtkWidget* w) {
  int n = 1;
  if (GTK_IS_CONTAINER(w)) {
    gtk_container_forall(
        GTK_CONTAINER(w), [](GtkWidget* child, gpointer count) { *static_cast<int*>(count) += countWidgets(child); },
        &n);
  }
  return n;
}

// The stock-widget pieces the plain baselines are made of.
struct PlainWidgets {
  static Gtk::Box* box(Gtk::Orientation orientation, int spacing = 0) {
    return Gtk::make_managed<Gtk::Box>(orientation, spacing);
  }
  static void margins(Gtk::Widget& w, int start, int top, int end, int bottom) {
    w.set_margin_start(start);
    w.set_margin_top(top);
    w.set_margin_end(end);
    w.set_margin_bottom(bottom);
  }
  static Gtk::Label* label(const std::string& text, const char* cssClass, bool ellipsize = false) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->get_style_context()->add_class(cssClass);
    l->set_xalign(0);
    if (ellipsize) {
      l->set_ellipsize(Pango::ELLIPSIZE_END);
      l->set_single_line_mode(true);
    }
    return l;
  }
  static void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -G_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, G_PI / 2);
    cr->arc(x + r, y + h - r, r, G_PI / 2, G_PI);
    cr->arc(x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cr->close_path();
  }
};

inline long residentKb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace quarn::bench
