// The settings screen's rebuild with 5,000 peers in the store, against a
// Gtk::ListBox of as many plain labels as the screen shows, rebuilt the same
// way in the same run:
//  - the Network section page and the home list, each rebuilt 100 times
//    (every rebuild drawn): time per rebuild and its ratio to the list's;
//  - resident memory after the 100th rebuild against after the first.
// Targets: each rebuild under 2x the list's; memory within 5 %.
// Needs a display: run under xvfb-run (or tests/support/with-xvfb.sh).
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "bench/display_support.hpp"
#include "bench/bench_support.hpp"
#include "bench/offline_store.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/theme/theme_host.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn {
class QuarnProviderTestAccess {
public:
  static void applyPeers(QuarnProvider& s, const Json& reply) { s._applyPeers(reply); }
};
} // namespace quarn

namespace {

using quarn::Json;
constexpr int kPeers = 5'000;
constexpr int kRebuilds = 100;

void drain() { quarn::bench::OfflineStore::drainMainLoop(); }

using quarn::bench::residentKb;

Json peers() {
  Json rows = Json::array();
  for (int i = 0; i < kPeers; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i * 2654435761u);
    Json p = Json::object();
    p["destination_hash"] = hash;
    p["display_name"] = "Peer " + std::to_string(i);
    p["last_seen"] = "2023-11-14T22:13:20Z";
    p["presence"] = i % 3;
    p["is_contact"] = i % 2 == 0;
    p["has_path"] = true;
    rows.push_back(std::move(p));
  }
  Json reply = Json::object();
  reply["event"] = "peers";
  reply["peers"] = std::move(rows);
  return reply;
}

int countLabels(Gtk::Widget& w) {
  int n = dynamic_cast<Gtk::Label*>(&w) ? 1 : 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) n += countLabels(*child);
  }
  return n;
}

struct Figures {
  double nsPerRebuild = 0;
  long rssAfterFirst = 0;
  long rssAfterLast = 0;
};

// Runs `rebuild` kRebuilds times, each drawn before the next.
Figures measure(const std::function<void()>& rebuild) {
  Figures f;
  rebuild();
  drain();
  f.rssAfterFirst = residentKb();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRebuilds; ++i) {
    rebuild();
    drain();
  }
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  f.nsPerRebuild = ns / kRebuilds;
  f.rssAfterLast = residentKb();
  return f;
}

void report(const char* name, const Figures& page, const Figures& list, int labels) {
  std::printf("%-16s %3d labels  rebuild %8.0f us  list of as many labels %8.0f us  ratio %.2f (target < 2)  "
              "RSS %ld -> %ld kB (%+.1f %%, target within 5 %%)\n",
              name, labels, page.nsPerRebuild / 1e3, list.nsPerRebuild / 1e3,
              list.nsPerRebuild > 0 ? page.nsPerRebuild / list.nsPerRebuild : 0, page.rssAfterFirst,
              page.rssAfterLast,
              page.rssAfterFirst > 0 ? 100.0 * (page.rssAfterLast - page.rssAfterFirst) / page.rssAfterFirst : 0);
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-settings-bench-XXXXXX", folder)) return 1;

  auto offline = std::make_unique<quarn::bench::OfflineStore>();
  quarn::QuarnProvider* store = offline->store.get();
  quarn::QuarnProviderTestAccess::applyPeers(*store, peers());
  drain();

  for (const bool network : {true, false}) {
    Gtk::Window window;
    window.set_default_size(700, 900);
    auto* nav = Gtk::make_managed<quarn::Navigator>();
    auto* screen = Gtk::make_managed<quarn::ConfigScreen>(*store, quarn::ConfigScreenOptions{.startOnNetwork = network});
    nav->pushPage(screen);
    window.add(*nav);
    window.show_all();
    drain();
    const Figures page = measure([screen]() { screen->rebuild(); });
    const int labels = countLabels(*screen);

    Gtk::Window baseline;
    baseline.set_default_size(700, 900);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* holder = Gtk::make_managed<Gtk::Box>();
    scroller->add(*holder);
    baseline.add(*scroller);
    baseline.show_all();
    Gtk::ListBox* list = nullptr;
    const Figures plain = measure([&]() {
      delete list;
      list = Gtk::make_managed<Gtk::ListBox>();
      for (int i = 0; i < labels; ++i) list->append(*Gtk::make_managed<Gtk::Label>("Label " + std::to_string(i)));
      holder->pack_start(*list);
      list->show_all();
    });
    report(network ? "network section" : "home list", page, plain, labels);
    window.remove();
    drain();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
