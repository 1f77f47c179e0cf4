// A Micron page of 8,192 blocks opened and scrolled to its end, in the
// character grid and in the app style, against a Gtk::TextView showing the
// same lines unstyled, in the same run. Needs a display (for example
// tests/support/with-xvfb.sh ./build/bench/quarn_bench_micron_view).
// Target: either layout within 3x the text view. Also printed: the first
// frame and the longest turn of the main loop (medians of the runs).
#include <gtkmm.h>

#include "bench/figures.hpp"
#include "bench/display_support.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/pages/micron_view.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/widgets/ui_init.hpp"

namespace {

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

struct Open {
  double total = 0;   // until drawn at the top and then at the end of its content
  double first = 0;   // until its first frame
  double longest = 0; // the longest turn of the main loop meanwhile
};

// Runs the main loop until nothing is pending, three times over, noting its longest turn.
void settleTimed(double& longest) {
  for (int round = 0; round < 3; ++round) {
    while (Gtk::Main::events_pending()) {
      const gint64 start = g_get_monotonic_time();
      Gtk::Main::iteration(false);
      longest = std::max(longest, (g_get_monotonic_time() - start) / 1000.0);
    }
    g_usleep(1000);
  }
}

// Milliseconds from adding the widget to a shown window until it is drawn at
// the top and then at the end of its content; building and showing it count
// as one turn of the loop, as they are when a page opens.
Open openAndScroll(const std::function<Gtk::Widget*()>& make) {
  Open o;
  Gtk::Window window;
  window.set_default_size(900, 700);
  const gint64 start = g_get_monotonic_time();
  Gtk::Widget* w = make();
  w->signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        if (o.first == 0) o.first = (g_get_monotonic_time() - start) / 1000.0;
        return false;
      },
      true);
  window.add(*w);
  window.show_all();
  o.longest = (g_get_monotonic_time() - start) / 1000.0;
  settleTimed(o.longest);
  auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(w);
  auto adj = scrolled->get_vadjustment();
  adj->set_value(adj->get_upper() - adj->get_page_size());
  settleTimed(o.longest);
  o.total = (g_get_monotonic_time() - start) / 1000.0;
  return o;
}

using quarn::bench::median;

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  quarn::bench::initDisplayBench();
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
  std::vector<Open> base, grid, app;
  for (int run = 0; run < 5; ++run) {
    base.push_back(openAndScroll(textView));
    grid.push_back(openAndScroll(micron(true)));
    app.push_back(openAndScroll(micron(false)));
  }
  const auto of = [](const std::vector<Open>& runs, double Open::*field) {
    std::vector<double> v;
    for (const Open& o : runs) v.push_back(o.*field);
    return median(v);
  };
  const double b = of(base, &Open::total);
  std::printf("%-12s %9s %7s %11s %12s\n", "", "total ms", "ratio", "first frame", "longest turn");
  const auto row = [&](const char* name, const std::vector<Open>& runs) {
    std::printf("%-12s %9.1f %6.2fx %11.1f %12.1f\n", name, of(runs, &Open::total), of(runs, &Open::total) / b,
                of(runs, &Open::first), of(runs, &Open::longest));
  };
  row("text view", base);
  row("grid layout", grid);
  row("app style", app);
  quarn::bench::figure("micron_view", "8,192-block page opened and scrolled, grid layout, against a text view",
                       of(grid, &Open::total) / b, 3);
  quarn::bench::figure("micron_view", "8,192-block page opened and scrolled, app style, against a text view",
                       of(app, &Open::total) / b, 3);
  return 0;
}
