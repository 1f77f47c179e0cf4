// A Micron page of 8,192 blocks opened and scrolled to its end, in the
// character grid and in the app style, against a Gtk::TextView showing the
// same lines unstyled, in the same run. Needs a display (for example
// tests/support/with-xvfb.sh ./build/bench/quarn_bench_micron_view).
// Target: either layout within 3x the text view.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/pages/micron_view.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/widgets/ui_init.hpp"

namespace {

void settle() {
  for (int round = 0; round < 3; ++round) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    g_usleep(1000);
  }
}

std::string page() {
  std::string s;
  for (int i = 0; i < 8192; ++i) {
    switch (i % 8) {
    case 0: s += ">Section " + std::to_string(i) + "\n"; break;
    case 1: s += "`!Bold`! text with `[a link`:/page/" + std::to_string(i) + ".mu] and `Ff80colour`f.\n"; break;
    case 2: s += "-\n"; break;
    default: s += "An ordinary line of page text, number " + std::to_string(i) + ", long enough to be typical.\n";
    }
  }
  return s;
}

// Milliseconds from adding the widget to a shown window until it is drawn at
// the top and then at the end of its content.
double openAndScroll(const std::function<Gtk::Widget*()>& make) {
  Gtk::Window window;
  window.set_default_size(900, 700);
  const gint64 start = g_get_monotonic_time();
  Gtk::Widget* w = make();
  window.add(*w);
  window.show_all();
  settle();
  auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w);
  auto adj = scrolled->get_vadjustment();
  adj->set_value(adj->get_upper() - adj->get_page_size());
  settle();
  return (g_get_monotonic_time() - start) / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  quarn::initializeUi(quarn::Brightness::light);
  const std::string source = page();
  const auto textView = [&] {
    auto* s = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* t = Gtk::make_managed<Gtk::TextView>();
    t->get_buffer()->set_text(source);
    s->add(*t);
    return static_cast<Gtk::Widget*>(s);
  };
  const auto micron = [&](bool grid) {
    return [&source, grid] {
      return static_cast<Gtk::Widget*>(Gtk::make_managed<quarn::MicronView>(quarn::MicronView::Options{source, true, grid, {}}));
    };
  };
  std::vector<double> base, grid, app;
  for (int run = 0; run < 5; ++run) {
    base.push_back(openAndScroll(textView));
    grid.push_back(openAndScroll(micron(true)));
    app.push_back(openAndScroll(micron(false)));
  }
  const double b = median(base);
  std::printf("text view   %8.1f ms\n", b);
  std::printf("grid layout %8.1f ms  (%.2fx)\n", median(grid), median(grid) / b);
  std::printf("app style   %8.1f ms  (%.2fx)\n", median(app), median(app) / b);
  return 0;
}
