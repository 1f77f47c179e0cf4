// The People tab with 5,000 contacts against a plain Gtk::ListBox of 5,000
// labels, measured in the same run on the same display:
//  - building the tab and drawing its first frame, against building and
//    drawing the list box;
//  - each keystroke of a three-letter search, against filtering the list
//    box (invalidate_filter) for the same text.
// Target: within 2x. Needs a display: run it as
//   tests/support/with-xvfb.sh build/bench/quarn_bench_people_tab
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <gtkmm.h>

#include "bench/people_fixture.hpp"
#include "bench/offline_store.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/personnel_screen.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn {
// The store's list is set as a "get_peers" answer would set it.
class QuarnProviderTestAccess {
public:
  static void applyPeers(QuarnProvider& s, const Json& reply) { s._applyPeers(reply); }
};
} // namespace quarn

namespace {

constexpr int kPeers = 5000;
constexpr const char* kSearch = "ran";

using Ms = std::chrono::duration<double, std::milli>;
using quarn::bench::findEntry;
using quarn::bench::personName;

void drain() {
  for (int quiet = 0; quiet < 3;) {
    if (g_main_context_iteration(nullptr, FALSE)) {
      quiet = 0;
    } else {
      ++quiet;
    }
  }
}

double timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  drain();
  return Ms(std::chrono::steady_clock::now() - start).count();
}

quarn::Json peers() {
  quarn::Json rows = quarn::Json::array();
  for (int i = 0; i < kPeers; ++i) {
    char hash[40];
    std::snprintf(hash, sizeof hash, "%032x", 0x5000000 + i);
    quarn::Json p = quarn::Json::object();
    p["destination_hash"] = hash;
    p["display_name"] = personName(i);
    p["is_contact"] = true;
    p["has_path"] = i % 7 != 0;
    p["hops"] = i % 5;
    p["presence"] = i % 3;
    p["via_interface_type"] = "RNodeInterface";
    p["contact_sources"] = quarn::Json::array({i % 2 ? "network" : "manual"});
    rows.push_back(std::move(p));
  }
  quarn::Json reply = quarn::Json::object();
  reply["event"] = "peers";
  reply["peers"] = std::move(rows);
  return reply;
}

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  quarn::setConsoleSink([](std::string_view) {});
  quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  quarn::initializeUi(quarn::Brightness::light);

  quarn::bench::OfflineStore offline;
  quarn::QuarnProvider& store = *offline.store;
  quarn::QuarnProviderTestAccess::applyPeers(store, peers());
  drain();

  // Baseline: a list box of plain labels.
  Gtk::Window plainWindow;
  plainWindow.set_default_size(1000, 800);
  std::string plainQuery;
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  const double plainBuild = timed([&] {
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    for (int i = 0; i < kPeers; ++i) list->append(*Gtk::make_managed<Gtk::Label>(personName(i)));
    list->set_filter_func([&plainQuery](Gtk::ListBoxRow* row) {
      auto* label = static_cast<Gtk::Label*>(row->get_child());
      return label->get_text().lowercase().find(plainQuery) != Glib::ustring::npos;
    });
    scroll->add(*list);
    plainWindow.add(*scroll);
    plainWindow.show_all();
  });
  double plainKeys = 0;
  for (std::size_t n = 1; n <= std::string(kSearch).size(); ++n) {
    plainKeys += timed([&] {
      plainQuery = std::string(kSearch).substr(0, n);
      list->invalidate_filter();
    });
  }
  plainWindow.hide();
  drain();

  // The People tab.
  Gtk::Window window;
  window.set_default_size(1000, 800);
  quarn::PersonnelScreen* screen = nullptr;
  const double tabBuild = timed([&] {
    auto* nav = Gtk::make_managed<quarn::Navigator>();
    screen = Gtk::make_managed<quarn::PersonnelScreen>(store, [](const std::string&) {});
    nav->pushPage(screen);
    window.add(*nav);
    window.show_all();
    // A long list's entries are made on a worker: the build ends with the
    // row of the first network contact, the top of the list.
    const auto& all = store.peers();
    const auto top = std::find_if(all.begin(), all.end(), [](const auto& p) { return p->isNetworkContact(); });
    const std::string first = (top == all.end() ? all.front() : *top)->destinationHash;
    while (!screen->rowFor(first)) g_main_context_iteration(nullptr, TRUE);
  });
  Gtk::Entry* search = findEntry(window, "people_search");
  double tabKeys = 0;
  for (std::size_t n = 1; search && n <= std::string(kSearch).size(); ++n) {
    tabKeys += timed([&] { search->set_text(std::string(kSearch).substr(0, n)); });
  }
  // A notification that changes nothing.
  const double idle = timed([&] { store.notifyListeners(); });

  std::printf("contacts: %d\n", kPeers);
  std::printf("build and first frame: tab %.1f ms, list box %.1f ms, ratio %.2f (target <= 2)\n", tabBuild,
              plainBuild, tabBuild / plainBuild);
  std::printf("3-letter search, per keystroke: tab %.1f ms, list box %.1f ms, ratio %.2f (target <= 2)\n",
              tabKeys / 3, plainKeys / 3, tabKeys / plainKeys);
  std::printf("unchanged notification: tab %.1f ms\n", idle);
  quarn::setConsoleSink(nullptr);
  return 0;
}
