// The Pages tab's directory with 2,000 nodes (QUARN_BENCH_NODES for another
// count): from the "nomadnet_list_nodes" answer through sorting to the rows
// drawn, against the same answer's text read, its nodes taken and sorted
// by the same display-free functions, and a Gtk::ListBox of as many plain
// labels as the screen built rows (it builds those in view only), added
// and drawn, in the same run. The answer comes from the in-process
// stand-in over the real link. Needs a display (for example
// tests/support/with-xvfb.sh ./build/bench/quarn_bench_pages_directory).
// Also prints the tab's first frame and the longest main-loop turn until the
// rows are drawn. Targets: within 2x the list box; at 5,000 nodes no turn
// over 100 ms and the first frame within 250 ms.
#include <gtkmm.h>

#include "bench/display_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/figures.hpp"
#include "lib/pages/logic/nomad_text.hpp"
#include "lib/pages/pages_screen.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/paths.hpp"
#include "lib/utils/preferences.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"
#include "standin/standin_server.hpp"

namespace {

void settle() { quarn::bench::settleDisplay(); }

// The longest single turn of the loop seen by pumpUntil, in ms.
double longestTurn = 0;

template <typename P>
bool pumpUntil(P done, int ms = 20000) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (!done() && g_get_monotonic_time() < end) {
    const gint64 t0 = g_get_monotonic_time();
    Gtk::Main::iteration(false);
    longestTurn = std::max(longestTurn, (g_get_monotonic_time() - t0) / 1000.0);
  }
  return done();
}

int nodeCount() {
  const char* env = std::getenv("QUARN_BENCH_NODES");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 2000;
}

quarn::Json nodes(int count) {
  quarn::Json list = quarn::Json::array();
  for (int i = 0; i < count; ++i) {
    char hash[40];
    std::snprintf(hash, sizeof hash, "%032x", i * 2654435761u);
    quarn::Json n{{"node", hash}, {"name", "Node " + std::to_string(i)}, {"hops", i % 9}, {"last_seen", 1.7e9 + i}};
    if (i % 50 == 0) n["opened_at"] = 1.7e9 + i;
    list.push_back(std::move(n));
  }
  return quarn::Json{{"event", "nomadnet_nodes"}, {"nodes", list}, {"connections", quarn::Json::array()}};
}

using quarn::bench::median;

// The rows the screen built, in all its lists.
std::size_t rowsBuilt(Gtk::Widget& w) {
  if (auto* rows = dynamic_cast<quarn::LazyRows*>(&w)) return rows->builtCount();
  std::size_t n = 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) n += rowsBuilt(*child);
  }
  return n;
}

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  quarn::bench::initDisplayBench();
  const std::string home = std::filesystem::temp_directory_path() / ("quarn_pages_bench_" + std::to_string(getpid()));
  quarn::paths::setAppSupportOverride(home + "/support");
  quarn::standin::StandinOptions o;
  o.home = home + "/backend";
  o.port = 0;
  std::filesystem::create_directories(o.home);
  quarn::standin::StandinServer server(o);
  if (server.start() != quarn::standin::StandinServer::StartResult::started) return 1;
  const int count = nodeCount();
  const quarn::Json answer = nodes(count);
  server.script("nomadnet_list_nodes", [answer](quarn::standin::StandinServer&, const quarn::standin::StandinRequest&) {
    return std::optional<quarn::Json>(answer);
  });
  quarn::MemoryPreferences prefs;
  quarn::QuarnProviderDeps d;
  d.link.port = server.port();
  d.link.tokenPath = [path = server.tokenFile()]() -> std::optional<std::string> { return path; };
  d.preferences = &prefs;
  d.host.hasBundledBackend = [] { return false; };
  d.host.setGracefulShutdownHook = [](quarn::GracefulShutdownHook) {};
  auto store = std::make_unique<quarn::QuarnProvider>(d);
  if (!pumpUntil([&] { return store->connectionState() == quarn::WsConnectionState::connected; })) return 1;

  const std::string answerText = answer.dump();
  std::vector<double> base, tab, firstFrame, turns;
  std::size_t rows = 0;
  for (int run = 0; run < 5; ++run) {
    {
      Gtk::Window window;
      window.set_default_size(900, 700);
      // From the tab appearing (its load starts on the connected link) to
      // the answer's rows drawn.
      const gint64 start = g_get_monotonic_time();
      auto* nav = Gtk::make_managed<quarn::Navigator>();
      auto* screen = Gtk::make_managed<quarn::PagesScreen>(*store, nullptr);
      nav->pushPage(screen);
      window.add(*nav);
      window.show_all();
      gint64 painted = 0;
      g_signal_connect(gdk_window_get_frame_clock(window.get_window()->gobj()), "after-paint",
                       G_CALLBACK(+[](GdkFrameClock*, gint64* at) {
                         if (!*at) *at = g_get_monotonic_time();
                       }),
                       &painted);
      longestTurn = 0;
      pumpUntil([&] {
        return painted && !screen->state().loading() && screen->state().nodes().size() == std::size_t(count);
      });
      settle();
      tab.push_back((g_get_monotonic_time() - start) / 1000.0);
      firstFrame.push_back((painted - start) / 1000.0);
      turns.push_back(longestTurn);
      rows = rowsBuilt(*screen);
    }
    {
      Gtk::Window window;
      window.set_default_size(900, 700);
      const gint64 start = g_get_monotonic_time();
      // The same answer read and its nodes taken and sorted as the
      // screen's state does, then as many labels as the screen built rows.
      quarn::Json read = quarn::Json::parse(answerText);
      std::vector<quarn::NomadNode> taken;
      std::unordered_set<std::string> seen;
      for (const quarn::Json& item : read["nodes"]) {
        quarn::NomadNode node = quarn::nomadNodeOf(item);
        if (!node.key.empty() && seen.insert(node.key).second) taken.push_back(std::move(node));
      }
      std::stable_sort(taken.begin(), taken.end(), quarn::nomadNodeBefore);
      auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      auto* list = Gtk::make_managed<Gtk::ListBox>();
      for (std::size_t i = 0; i < rows && i < taken.size(); ++i) {
        list->append(*Gtk::make_managed<Gtk::Label>(taken[i].title));
      }
      scroller->add(*list);
      window.add(*scroller);
      window.show_all();
      settle();
      base.push_back((g_get_monotonic_time() - start) / 1000.0);
    }
  }
  const double b = median(base);
  std::printf("%d nodes, %zu rows built\n", count, rows);
  std::printf("same nodes read and sorted, as many labels  %8.1f ms\n", b);
  std::printf("pages directory     %8.1f ms  (%.2fx)\n", median(tab), median(tab) / b);
  std::printf("first frame         %8.1f ms\n", median(firstFrame));
  std::printf("longest turn        %8.1f ms\n", median(turns));
  const std::string at = " (" + std::to_string(count) + " nodes)";
  quarn::bench::figure("pages_directory", "read, sorted and drawn, against the baseline" + at, median(tab) / b, 2);
  quarn::bench::figure("pages_directory", "first frame" + at, median(firstFrame), 250, "%.0f", " ms");
  quarn::bench::figure("pages_directory", "longest main-loop turn" + at, median(turns), 100, "%.0f", " ms");
  store.reset();
  server.stop();
  std::filesystem::remove_all(home);
  return 0;
}
