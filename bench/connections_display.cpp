// The connections list with 200 interfaces redrawn for a changed status map
// (every interface's peer count and link changes each round, so every card
// is redrawn), 100 times, against a Gtk::ListBox of 200 rows holding as
// many plain labels as the cards do, each label given its text for the
// round in place (changed where the card's changes), in the same run: the
// cards are updated in place, not made again, so the baseline is too. Time
// per redraw and resident memory after the 100th against after the first.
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

// Row i's texts in round `round`: its name, its link and its peer count
// move with the round, as the status map's do; the rest stand.
std::vector<std::string> rowTexts(int i, int round, int labels) {
  std::vector<std::string> texts;
  texts.push_back(i == 0 ? std::string("Default Interface") : interfaceName(i));
  texts.push_back((i + round) % 5 != 0 ? "Online" : "Offline");
  texts.push_back(std::to_string((i + round) % 7) + " peers");
  texts.push_back(i == 0 ? "AutoInterface" : kTypes[i % 8]);
  texts.push_back("10.00 Mbps");
  while (static_cast<int>(texts.size()) < labels) texts.push_back("Detail " + std::to_string(texts.size()));
  texts.resize(static_cast<std::size_t>(labels));
  return texts;
}

// A scrolling list box of 200 rows of labels, the labels updated in place.
class LabelRowsBaseline {
public:
  explicit LabelRowsBaseline(int labels) {
    window_.set_size_request(700, 900);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    rows_.resize(kInterfaces);
    for (int i = 0; i < kInterfaces; ++i) {
      // The cards' labels shared out over the rows.
      const int count = labels / kInterfaces + (i < labels % kInterfaces ? 1 : 0);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
      for (const std::string& text : rowTexts(i, 0, count)) {
        rows_[static_cast<std::size_t>(i)].push_back(Gtk::make_managed<Gtk::Label>(text));
        row->pack_start(*rows_[static_cast<std::size_t>(i)].back(), Gtk::PACK_SHRINK);
      }
      list->append(*row);
    }
    scroller->add(*list);
    window_.add(*scroller);
    window_.show_all();
  }
  void update(int round) {
    for (int i = 0; i < kInterfaces; ++i) {
      std::vector<Gtk::Label*>& labels = rows_[static_cast<std::size_t>(i)];
      const std::vector<std::string> texts = rowTexts(i, round, static_cast<int>(labels.size()));
      for (std::size_t k = 0; k < labels.size(); ++k) {
        if (labels[k]->get_text() != texts[k]) labels[k]->set_text(texts[k]);
      }
    }
  }
  Gtk::OffscreenWindow& window() { return window_; }

private:
  Gtk::OffscreenWindow window_;
  std::vector<std::vector<Gtk::Label*>> rows_;
};

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-connections-bench-XXXXXX", folder)) return 1;

  auto offline = std::make_unique<bench::OfflineStore>();
  quarn::QuarnProvider& store = *offline->store;
  {
    Gtk::OffscreenWindow window;
    window.set_size_request(700, 900);
    auto* nav = Gtk::make_managed<quarn::Navigator>();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* body = Gtk::make_managed<quarn::ConnectionsBody>(store);
    scroller->add(*body);
    nav->pushPage(scroller);
    window.add(*nav);
    window.show_all();
    quarn::QuarnProviderTestAccess::applyStatus(store, status(0));
    bench::drawWhole(window);

    int round = 0;
    const auto redraw = bench::measureRebuilds(kRebuilds, [&]() {
      quarn::QuarnProviderTestAccess::applyStatus(store, status(++round));
      bench::drawWhole(window);
    });
    const int labels = bench::countLabels(*body);
    LabelRowsBaseline baseline(labels);
    round = 0;
    const auto list = bench::measureRebuilds(kRebuilds, [&]() {
      baseline.update(++round);
      bench::drawWhole(baseline.window());
    });
    bench::reportRebuilds("connections", "one changed status map, 200 interfaces", labels, redraw, list, labels, 3);
    window.remove();
    bench::drainDisplay();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
