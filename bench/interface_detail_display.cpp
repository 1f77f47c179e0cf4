// The interface detail page of a TCP server with many connected clients, in
// the same run as its baselines:
//  - a poll (a new status with every client's traffic moved) redrawn on the
//    page with 1,000 clients, against a Gtk::ListBox of 1,000 labels rebuilt
//    and drawn the same number of times; target under 3x;
//  - a keystroke in the page's "Discovery name" field with 10 and with 1,000
//    clients; target: the same cost (ratio near 1).
// Needs a display: run under tests/support/with-xvfb.sh.
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "bench/figures.hpp"
#include "bench/display_support.hpp"
#include "bench/offline_store.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/logic/interface_detail_state.hpp"
#include "lib/screens/settings/config_screen.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn {
// Hands a ready-made reply straight to the store's _applyNetworkStatus, so a status can be applied
// without a back end answering a poll.
class QuarnProviderTestAccess {
public:
  static void applyStatus(QuarnProvider& s, Json reply) { s._applyNetworkStatus(std::move(reply)); }
};
} // namespace quarn

namespace {

using quarn::Json;
// Shared by the page's polls and the label list, so both means are taken over the same number of
// rounds.
constexpr int kPolls = 30;
constexpr int kKeys = 200;

void drain() { quarn::bench::OfflineStore::drainMainLoop(); }

Json status(int clients, int tick) {
  Json list = Json::array();
  for (int i = 0; i < clients; ++i) {
    list.push_back({{"remote_addr", "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)},
                    {"remote_port", 40000 + i},
                    {"online", (i + tick) % 7 != 0},
                    {"tx_str", std::to_string((i * 3 + tick) % 900) + " KB"},
                    {"rx_str", std::to_string((i * 5 + tick) % 1200) + " KB"}});
  }
  Json server = {{"name", "Community server"}, {"type", "TCPServerInterface"}, {"online", true},
                 {"mode", "full"},             {"port", 4242},               {"bitrate_str", "10 Mbps"},
                 {"tx_str", std::to_string(tick) + " MB"}, {"rx_str", "2 MB"}, {"peers", clients},
                 {"connected_count", clients}, {"connected_clients", std::move(list)}};
  return {{"event", "network_status"}, {"interfaces", Json::array({std::move(server)})}};
}

// Mean nanoseconds per step, for n above zero. Step -1 runs untimed, so the cost of a first run
// stays out of the mean. The drain inside the loop charges each step for the main loop work it
// leaves queued.
double nsPer(int n, const std::function<void(int)>& step) {
  step(-1);
  drain();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    step(i);
    drain();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / n;
}

// The screen is a managed widget inside the window, so the pointer is good only while the window
// lives.
struct Page {
  Gtk::Window window;
  quarn::ConfigScreen* screen = nullptr;
};

// The page of the server, open and drawn.
std::unique_ptr<Page> openPage(quarn::QuarnProvider& store, int clients) {
  // The status goes in before the screen is built, because the lookup by name below is
  // dereferenced unchecked and needs the server in the store. The name must match the one in
  // status().
  quarn::QuarnProviderTestAccess::applyStatus(store, status(clients, 0));
  auto page = std::make_unique<Page>();
  page->window.set_default_size(900, 900);
  auto* nav = Gtk::make_managed<quarn::Navigator>();
  page->screen = Gtk::make_managed<quarn::ConfigScreen>(store, quarn::ConfigScreenOptions{});
  nav->pushPage(page->screen);
  page->window.add(*nav);
  page->window.show_all();
  drain();
  auto& state = page->screen->state();
  state.selectSection(quarn::Section::interfaces);
  drain();
  state.interfaceDetail().openInterface(*quarn::InterfaceDetailState::_ifaceByName(store, "Community server"));
  drain();
  return page;
}

double pollCost(quarn::QuarnProvider& store, Page& page, int clients) {
  return nsPer(kPolls, [&](int i) {
    // The page opened at tick 0, the untimed step applies tick 1 and the timed ones 2 to 31, so no
    // poll repeats the status on show. Building the reply is part of the measured time.
    quarn::QuarnProviderTestAccess::applyStatus(store, status(clients, i + 2));
    store.pollTick().increment();
    page.screen->rebuild();
  });
}

double keyCost(Page& page) {
  auto& field = page.screen->state().interfaceDetail()._discoveryNameController;
  // Kept outside the step so the text grows by a letter each time: 1 after the untimed step, 201
  // at the end. Both client counts thus go through the same lengths.
  std::string text;
  return nsPer(kKeys, [&](int) {
    text += 'a';
    field.setText(text);
  });
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-interface-bench-XXXXXX", folder)) return 1;

  double poll1000 = 0, key10 = 0, key1000 = 0;
  {
    auto offline = std::make_unique<quarn::bench::OfflineStore>();
    auto page = openPage(*offline->store, 10);
    key10 = keyCost(*page);
    // The page goes before its store, and the drain lets whatever its closing queued run while the
    // store still exists.
    page.reset();
    drain();
  }
  {
    auto offline = std::make_unique<quarn::bench::OfflineStore>();
    auto page = openPage(*offline->store, 1000);
    poll1000 = pollCost(*offline->store, *page, 1000);
    // Typed on the page the polls have already redrawn, showing the status of tick 31.
    key1000 = keyCost(*page);
    page.reset();
    drain();
  }

  Gtk::Window baseline;
  baseline.set_default_size(900, 900);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* holder = Gtk::make_managed<Gtk::Box>();
  scroller->add(*holder);
  baseline.add(*scroller);
  baseline.show_all();
  Gtk::ListBox* list = nullptr;
  const double plain = nsPer(kPolls, [&](int) {
    // Null on the untimed step, where this does nothing. After that it takes the previous list and
    // its labels out of the holder, so one list is shown at a time and each timed step pays for a
    // teardown as well as a build.
    delete list;
    list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < 1000; ++i) list->append(*Gtk::make_managed<Gtk::Label>("Label " + std::to_string(i)));
    holder->pack_start(*list);
    list->show_all();
  });

  std::printf("poll redraw, 1,000 clients  %9.0f us  1,000-label list %9.0f us  ratio %.2f (target < 3)\n",
              poll1000 / 1e3, plain / 1e3, plain > 0 ? poll1000 / plain : 0);
  std::printf("keystroke, 10 clients %7.1f us  1,000 clients %7.1f us  ratio %.2f (target about 1)\n", key10 / 1e3,
              key1000 / 1e3, key10 > 0 ? key1000 / key10 : 0);
  // A baseline of zero gives no figure, which also keeps the division sound.
  if (plain > 0) quarn::bench::figure("interface_detail", "poll redrawn, 1,000 clients, against 1,000 labels", poll1000 / plain, 3);
  // "The same cost": a quarter more is taken as noise.
  if (key10 > 0) quarn::bench::figure("interface_detail", "keystroke with 1,000 clients, against 10", key1000 / key10, 1.25);
  quarn::bench::endDisplayBench(folder);
  return 0;
}
