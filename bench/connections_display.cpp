// The connections list with 200 interfaces redrawn for a changed status map
// (every interface's peer count and link changes each round, so every card
// is redrawn), 100 times, against a Gtk::ListBox of 200 plain label rows
// built anew with the changed texts in the same run: time per redraw and
// resident memory after the 100th against after the first.
// Target: under 3x the list; memory within 5 %.
// Needs a display: tests/support/with-xvfb.sh ./build/bench/quarn_bench_connections
#include <gtkmm.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/offline_store.hpp"
#include "bench/rebuild_figures.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/connections/connections_body.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn {
class QuarnProviderTestAccess {
public:
  static void applyStatus(QuarnProvider& s, Json reply) { s._applyNetworkStatus(std::move(reply)); }
};
} // namespace quarn

namespace {

using quarn::Json;
namespace bench = quarn::bench;

constexpr int kRebuilds = 100;
constexpr int kInterfaces = 200;

const char* kTypes[] = {"TCPClientInterface", "UDPInterface", "RNodeInterface", "SerialInterface",
                        "TCPServerInterface", "I2PInterface", "KISSInterface", "BackboneInterface"};

std::string interfaceName(int i) { return "Link " + std::to_string(i); }

// Round `round` of the status map: one automatic interface, then the rest
// with peer counts and links that move every round.
Json status(int round) {
  Json list = Json::array();
  for (int i = 0; i < kInterfaces; ++i) {
    Json row = Json::object();
    row["name"] = i == 0 ? std::string("Default Interface") : interfaceName(i);
    row["type"] = i == 0 ? "AutoInterface" : kTypes[i % 8];
    row["online"] = (i + round) % 5 != 0;
    row["peers"] = (i + round) % 7;
    row["bitrate_str"] = "10.00 Mbps";
    row["enabled"] = i % 6 != 5;
    row["background"] = "auto";
    list.push_back(std::move(row));
  }
  Json reply = Json::object();
  reply["event"] = "network_status";
  reply["interfaces"] = std::move(list);
  return reply;
}

std::vector<std::string> rowTexts(int round) {
  std::vector<std::string> out;
  for (int i = 0; i < kInterfaces; ++i) {
    out.push_back(interfaceName(i) + " \u00b7 " + std::to_string((i + round) % 7) + " peers");
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-connections-bench-XXXXXX", folder)) return 1;

  auto offline = std::make_unique<bench::OfflineStore>();
  quarn::QuarnProvider& store = *offline->store;
  {
    Gtk::Window window;
    window.set_default_size(700, 900);
    auto* nav = Gtk::make_managed<quarn::Navigator>();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* body = Gtk::make_managed<quarn::ConnectionsBody>(store);
    scroller->add(*body);
    nav->pushPage(scroller);
    window.add(*nav);
    window.show_all();
    quarn::QuarnProviderTestAccess::applyStatus(store, status(0));
    bench::drainDisplay();

    int round = 0;
    const auto redraw = bench::measureRebuilds(kRebuilds, [&]() {
      quarn::QuarnProviderTestAccess::applyStatus(store, status(++round));
    });
    const int labels = bench::countLabels(*body);
    bench::LabelListBaseline baseline;
    round = 0;
    const auto list = bench::measureRebuilds(kRebuilds, [&]() { baseline.rebuild(rowTexts(++round)); });
    bench::reportRebuilds("connections (200)", labels, redraw, list, kInterfaces, 3);
    window.remove();
    bench::drainDisplay();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
