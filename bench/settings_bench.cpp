// The settings screen with 5,000 peers in the store, each side doing the
// same kind of work in the same run, every round drawn whole:
//  - refreshed in place (what a change in the store does while the frame
//    stands): the Network section page and the home list asked to rebuild
//    100 times, which finds each piece standing and gives its labels their
//    texts, against a Gtk::ListBox of as many plain labels as the screen
//    shows, given theirs in place;
//  - built anew (what opening the page does): the screen made afresh 100
//    times, against the same page made afresh by a plain gtkmm program with
//    stock widgets (bench/settings_support.hpp), and beside it the list box
//    of labels made afresh;
//  - resident memory after the 100th round against after the first.
// Targets: each under 2x its list; memory within 5 %.
// Needs a display: run under tests/support/with-xvfb.sh.
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/display_support.hpp"
#include "bench/bench_support.hpp"
#include "bench/offline_store.hpp"
#include "bench/settings_support.hpp"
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
constexpr int kRounds = 100;

void drain() { quarn::bench::OfflineStore::drainMainLoop(); }

using quarn::bench::countWidgets;
using quarn::bench::drawWhole;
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

void collectLabels(Gtk::Widget& w, std::vector<std::string>& texts) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&w)) texts.push_back(label->get_text());
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) collectLabels(*child, texts);
  }
}

struct Figures {
  double nsPerRound = 0;
  long rssAfterFirst = 0;
  long rssAfterLast = 0;
};

// Runs `round` kRounds times after one untimed, each drawn whole before the
// next.
Figures measure(Gtk::OffscreenWindow& window, const std::function<void()>& round) {
  Figures f;
  round();
  drawWhole(window);
  f.rssAfterFirst = residentKb();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    round();
    drawWhole(window);
  }
  const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  f.nsPerRound = ns / kRounds;
  f.rssAfterLast = residentKb();
  return f;
}

void report(const std::string& name, const Figures& page, const Figures& list, int labels) {
  std::printf("%-26s %3d labels  %8.0f us  list of as many labels %8.0f us  ratio %.2f (target < 2)  "
              "RSS %ld -> %ld kB (%+.1f %%, target within 5 %%)\n",
              name.c_str(), labels, page.nsPerRound / 1e3, list.nsPerRound / 1e3,
              list.nsPerRound > 0 ? page.nsPerRound / list.nsPerRound : 0, page.rssAfterFirst, page.rssAfterLast,
              page.rssAfterFirst > 0 ? 100.0 * (page.rssAfterLast - page.rssAfterFirst) / page.rssAfterFirst : 0);
  if (list.nsPerRound > 0) quarn::bench::figure("settings", name + ", against labels updated in place", page.nsPerRound / list.nsPerRound, 2);
}

struct Shown {
  int labels = 0;
  int widgets = 0; // in the whole window
};

void reportBuilt(const std::string& name, const Figures& page, const Figures& plain, const Figures& list, Shown screen,
                 Shown plainPage, int listWidgets) {
  std::printf("%-26s %3d labels %3d widgets  %8.0f us  plain gtkmm page (%d labels, %d widgets) %8.0f us  "
              "ratio %.2f (target < 2)  list of as many labels (%d widgets) %8.0f us  ratio %.2f  "
              "RSS %ld -> %ld kB (%+.1f %%, target within 5 %%)\n",
              name.c_str(), screen.labels, screen.widgets, page.nsPerRound / 1e3, plainPage.labels,
              plainPage.widgets, plain.nsPerRound / 1e3,
              plain.nsPerRound > 0 ? page.nsPerRound / plain.nsPerRound : 0, listWidgets, list.nsPerRound / 1e3,
              list.nsPerRound > 0 ? page.nsPerRound / list.nsPerRound : 0, page.rssAfterFirst, page.rssAfterLast,
              page.rssAfterFirst > 0 ? 100.0 * (page.rssAfterLast - page.rssAfterFirst) / page.rssAfterFirst : 0);
  if (plain.nsPerRound > 0) quarn::bench::figure("settings", name + ", against the plain page", page.nsPerRound / plain.nsPerRound, 2);
  if (page.rssAfterFirst > 0) {
    quarn::bench::figure("settings", name + ", resident memory growth",
                         100.0 * (page.rssAfterLast - page.rssAfterFirst) / page.rssAfterFirst, 5, "%+.1f", " %");
  }
}

// The label baseline: a scrolled list box of plain labels in a window of the
// screen's size.
struct PlainList {
  Gtk::OffscreenWindow window;
  Gtk::Box* holder = nullptr;
  Gtk::ListBox* list = nullptr;
  std::vector<Gtk::Label*> labels;
  PlainList() {
    window.set_size_request(700, 900);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    holder = Gtk::make_managed<Gtk::Box>();
    scroller->add(*holder);
    window.add(*scroller);
    window.show_all();
  }
  void build(const std::vector<std::string>& texts) {
    delete list;
    labels.clear();
    list = Gtk::make_managed<Gtk::ListBox>();
    for (const std::string& text : texts) {
      labels.push_back(Gtk::make_managed<Gtk::Label>(text));
      list->append(*labels.back());
    }
    holder->pack_start(*list);
    list->show_all();
  }
  // Each label given its text where it differs, as the screen's refresh
  // gives its labels theirs.
  void refresh(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < labels.size() && i < texts.size(); ++i) {
      if (labels[i]->get_text() != texts[i]) labels[i]->set_text(texts[i]);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-settings-bench-XXXXXX", folder)) return 1;

  auto offline = std::make_unique<quarn::bench::OfflineStore>();
  quarn::QuarnProvider* store = offline->store.get();
  quarn::QuarnProviderTestAccess::applyPeers(*store, peers());
  drain();
  // The plain page's looks, on the screen for the whole run: both sides
  // style against it.
  const auto plainStyles = quarn::bench::addPlainSettingsStyles();

  for (const bool network : {true, false}) {
    const std::string name = network ? "network section" : "home list";
    const quarn::ConfigScreenOptions options{.startOnNetwork = network};
    Gtk::OffscreenWindow window;
    window.set_size_request(700, 900);
    quarn::ConfigScreen* screen = nullptr;
    auto open = [&] {
      if (Gtk::Widget* old = window.get_child()) {
        window.remove();
        delete old;
      }
      auto* nav = Gtk::make_managed<quarn::Navigator>();
      screen = Gtk::make_managed<quarn::ConfigScreen>(*store, options);
      nav->pushPage(screen);
      window.add(*nav);
      window.show_all();
    };
    open();
    drawWhole(window);
    std::vector<std::string> texts;
    collectLabels(*screen, texts);
    const int labels = static_cast<int>(texts.size());

    const int builds = screen->buildCount(), inPlace = screen->inPlaceCount(), parts = screen->partBuildCount();
    const Figures refreshed = measure(window, [&] { screen->rebuild(); });
    const int refreshes = screen->inPlaceCount() - inPlace;
    if (screen->buildCount() != builds || screen->partBuildCount() != parts || refreshes != kRounds + 1) {
      std::fprintf(stderr, "%s: a refresh built again (%d frame builds, %d piece builds, %d in place)\n",
                   name.c_str(), screen->buildCount() - builds, screen->partBuildCount() - parts, refreshes);
    }
    PlainList plain;
    plain.build(texts);
    drawWhole(plain.window);
    const Figures plainRefreshed = measure(plain.window, [&] { plain.refresh(texts); });
    report(name + ", refresh in place", refreshed, plainRefreshed, labels);

    quarn::bench::PlainSettingsPage plainPage;
    plainPage.build(*store, network);
    drawWhole(plainPage.window());
    std::vector<std::string> plainTexts;
    collectLabels(*plainPage.page(), plainTexts);

    const Figures built = measure(window, open);
    const Figures plainPageBuilt = measure(plainPage.window(), [&] { plainPage.build(*store, network); });
    const Figures plainBuilt = measure(plain.window, [&] { plain.build(texts); });
    reportBuilt(name + ", built anew", built, plainPageBuilt, plainBuilt,
                Shown{labels, countWidgets(GTK_WIDGET(window.gobj()))},
                Shown{static_cast<int>(plainTexts.size()), countWidgets(GTK_WIDGET(plainPage.window().gobj()))},
                countWidgets(GTK_WIDGET(plain.window.gobj())));
    // Gone while the store it watches is still there.
    if (Gtk::Widget* last = window.get_child()) {
      window.remove();
      delete last;
    }
    drain();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
