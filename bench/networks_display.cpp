// Your networks with 200 saved networks, and the network tree with 2,000
// contacts heard through 20 networks, each made anew and drawn 100 times,
// against the same page and tree made by a plain gtkmm program
// (bench/networks_support.hpp: stock widgets showing the same texts,
// badges and buttons, as many cards or rows as the screen built), and
// against a Gtk::ListBox of as many plain labels as the screen shows, each
// built the same way in the same run: time per rebuild and resident memory
// after the 100th rebuild against after the first.
// Both lists build their rows after a first layout and lay out again, so
// each rebuild runs until a frame went by with nothing more to do, and the
// time counted is the time the program was busy (waiting for the next frame
// is left out, on every side).
// Targets: each under 3x its plain page; memory within 5 %.
// Needs a display: tests/support/with-xvfb.sh ./build/bench/quarn_bench_networks [screen|tree]
// (one half alone, for profiling it; `plain-screen` or `plain-tree` runs
// that half's plain page alone).
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/networks_support.hpp"
#include "bench/offline_store.hpp"
#include "bench/rebuild_figures.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/networks/network_settings_cards.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"
#include "lib/widgets/widget_key.hpp"

namespace quarn {
class QuarnProviderTestAccess {
public:
  static void setOrgs(QuarnProvider& s, std::vector<Org> orgs) {
    s.networkIdentityHash_ = orgs.empty() ? std::nullopt : std::optional<std::string>(orgs.front().orgId);
    s.orgs_ = std::move(orgs);
    s.orgsLoaded_ = true;
  }
  static void applyRoster(QuarnProvider& s, const Json& roster) { s._applyNetworkRoster(roster); }
  static void applyPeers(QuarnProvider& s, const Json& reply) { s._applyPeers(reply); }
};
} // namespace quarn

namespace {

using quarn::Json;
using quarn::QuarnProviderTestAccess;
namespace bench = quarn::bench;
using quarn::bench::countWidgets;

constexpr int kRebuilds = 100;
constexpr int kNetworks = 200;
constexpr int kTreeNetworks = 20;
constexpr int kContacts = 2'000;

std::string hashOf(const char* kind, int i) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%s%028x", kind, i * 2654435761u);
  return hash;
}

std::vector<quarn::Org> orgs(int count) {
  std::vector<quarn::Org> out;
  for (int i = 0; i < count; ++i) {
    quarn::Org o;
    o.orgId = hashOf("0a0a", i);
    o.displayName = "Network " + std::to_string(i);
    if (i % 2 == 0) o.identityFilePath = "/data/keysets/" + std::to_string(i) + ".key";
    o.trusted = i % 3 != 0;
    o.createdAt = 1'700'000'000 + i;
    out.push_back(std::move(o));
  }
  return out;
}

// Joined, paused, owned and failing networks, so every kind of card is drawn.
Json roster() {
  static const char* states[] = {"joined", "paused", "owned", "leaving"};
  Json list = Json::array();
  for (int i = 0; i < kNetworks; ++i) {
    Json management = Json::object();
    management["is_owner"] = i % 4 == 2;
    management["state"] = "active";
    management["member_count"] = 3 + i % 40;
    management["member_limit"] = 50;
    Json e = Json::object();
    e["network_hash"] = hashOf("0a0a", i);
    e["membership_state"] = states[i % 4];
    e["managed"] = true;
    e["management"] = std::move(management);
    if (i % 10 == 9) e["error"] = "gateway_unreachable";
    list.push_back(std::move(e));
  }
  Json r = Json::object();
  r["network_hash"] = hashOf("0a0a", 0);
  r["networks"] = std::move(list);
  return r;
}

Json peers() {
  Json rows = Json::array();
  for (int i = 0; i < kContacts; ++i) {
    Json p = Json::object();
    p["destination_hash"] = hashOf("0b0b", i);
    p["display_name"] = "Contact " + std::to_string(i);
    p["last_seen"] = "2023-11-14T22:13:20Z";
    p["presence"] = i % 3;
    p["has_path"] = true;
    p["is_contact"] = true;
    p["observed_via_org_hash"] = hashOf("0a0a", i % kTreeNetworks);
    rows.push_back(std::move(p));
  }
  Json reply = Json::object();
  reply["event"] = "peers";
  reply["peers"] = std::move(rows);
  return reply;
}

std::vector<std::string> labels(const char* prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Time spent waiting in the main loop's poll, left out of the figures.
gint64 blockedUs = 0;
GPollFunc systemPoll = nullptr;

gint timedPoll(GPollFD* fds, guint count, gint timeout) {
  if (timeout == 0) return systemPoll(fds, count, timeout);
  const gint64 start = g_get_monotonic_time();
  const gint ready = systemPoll(fds, count, timeout);
  blockedUs += g_get_monotonic_time() - start;
  return ready;
}

// Runs the main loop until nothing happened for three frames' time: the
// rows built after a layout are laid out and drawn too.
void settle() {
  for (int round = 0; round < 50; ++round) {
    bench::drainDisplay();
    bool quiet = false;
    const guint timer = g_timeout_add(
        50, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &quiet);
    g_main_context_iteration(nullptr, TRUE);
    if (quiet) return;
    g_source_remove(timer);
  }
}

// As bench::measureRebuilds, each rebuild settled, counting busy time only.
bench::RebuildFigures measureSettled(const std::function<void()>& rebuild) {
  bench::RebuildFigures f;
  rebuild();
  settle();
  f.rssAfterFirst = bench::residentKb();
  const gint64 blockedBefore = blockedUs;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRebuilds; ++i) {
    rebuild();
    settle();
  }
  const double wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  f.usPerRebuild = (wallUs - static_cast<double>(blockedUs - blockedBefore)) / kRebuilds;
  f.rssAfterLast = bench::residentKb();
  return f;
}

// What a rebuilt piece showed the last time.
struct Shown {
  int labels = 0;
  int widgets = 0;
  std::vector<std::string> built; // the names of the rows its list built, in order
};

quarn::LazyRows* findList(Gtk::Widget& w) {
  if (auto* list = dynamic_cast<quarn::LazyRows*>(&w)) return list;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) {
      if (quarn::LazyRows* list = findList(*child)) return list;
    }
  }
  return nullptr;
}

Shown inspect(Gtk::Widget& w) {
  Shown s;
  s.labels = bench::countLabels(w);
  s.widgets = countWidgets(GTK_WIDGET(w.gobj()));
  if (quarn::LazyRows* list = findList(w)) {
    for (Gtk::Widget* row : list->builtInOrder()) s.built.push_back(quarn::widgetKey(*row));
  }
  return s;
}

// Makes a new piece in the window each time, dropping the one before.
bench::RebuildFigures rebuildIn(Gtk::Box& holder, const std::function<Gtk::Widget*()>& make, Shown& shown) {
  Gtk::Widget* piece = nullptr;
  const bench::RebuildFigures f = measureSettled([&]() {
    delete piece;
    piece = make();
    holder.pack_start(*piece, Gtk::PACK_EXPAND_WIDGET);
    piece->show_all();
  });
  shown = inspect(*piece);
  delete piece;
  return f;
}

void reportBoth(const char* name, const Shown& shown, const bench::RebuildFigures& piece,
                const bench::RebuildFigures& plainPage, int plainWidgets, const bench::RebuildFigures& labelList) {
  const auto ratio = [&](const bench::RebuildFigures& base) {
    return base.usPerRebuild > 0 ? piece.usPerRebuild / base.usPerRebuild : 0;
  };
  std::printf("%-21s rebuild %7.0f us  %3d widgets %3d labels %2zu rows  RSS %ld -> %ld kB (%+.1f %%, target within 5 %%)\n",
              name, piece.usPerRebuild, shown.widgets, shown.labels, shown.built.size(), piece.rssAfterFirst,
              piece.rssAfterLast,
              piece.rssAfterFirst > 0 ? 100.0 * (piece.rssAfterLast - piece.rssAfterFirst) / piece.rssAfterFirst : 0);
  std::printf("  plain gtkmm page    rebuild %7.0f us  %3d widgets            ratio %.2f (target < 3)\n",
              plainPage.usPerRebuild, plainWidgets, ratio(plainPage));
  std::printf("  %3d-label list box  rebuild %7.0f us                        ratio %.2f\n", shown.labels,
              labelList.usPerRebuild, ratio(labelList));
  bench::figure("networks", std::string(name) + " made anew, against the plain page", ratio(plainPage), 3);
  if (piece.rssAfterFirst > 0) {
    bench::figure("networks", std::string(name) + ", resident memory growth",
                  100.0 * (piece.rssAfterLast - piece.rssAfterFirst) / piece.rssAfterFirst, 5, "%+.1f", " %");
  }
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-networks-bench-XXXXXX", folder)) return 1;
  const std::string only = argc > 1 ? argv[1] : "";
  // The theme's transitions would add frames to a rebuild; off for both sides.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  systemPoll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timedPoll);

  auto offline = std::make_unique<bench::OfflineStore>();
  quarn::QuarnProvider& store = *offline->store;
  {
    Gtk::Window window;
    window.set_default_size(700, 900);
    auto* nav = Gtk::make_managed<quarn::Navigator>();
    auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    nav->pushPage(holder);
    window.add(*nav);
    window.show_all();
    bench::LabelListBaseline baseline;
    const auto styles = bench::addPlainNetworkStyles();

    if (only.empty() || only == "screen" || only == "plain-screen") {
      QuarnProviderTestAccess::setOrgs(store, orgs(kNetworks));
      QuarnProviderTestAccess::applyRoster(store, roster());
      store.notifyListeners();
      bench::drainDisplay();
      Shown shown;
      bench::RebuildFigures screen;
      if (only != "plain-screen") {
        screen = rebuildIn(
            *holder, [&]() { return Gtk::make_managed<quarn::NetworkManagementScreen>(store); }, shown);
      } else {
        shown.built.resize(2); // as many cards as the screen builds
      }
      // The same page in plain gtkmm, with as many cards as the screen built.
      bench::PlainNetworksPage plainPage;
      const auto plainFigures = measureSettled([&]() { plainPage.rebuild(store, shown.built.size()); });
      const int plainWidgets = countWidgets(GTK_WIDGET(plainPage.page()->gobj()));
      if (only != "plain-screen") {
        // As many labels as the screen shows.
        const auto cardList = measureSettled([&]() { baseline.rebuild(labels("Network ", shown.labels)); });
        reportBoth("your networks (200)", shown, screen, plainFigures, plainWidgets, cardList);
      }
    }
    if (only.empty() || only == "tree" || only == "plain-tree") {
      QuarnProviderTestAccess::setOrgs(store, orgs(kTreeNetworks));
      QuarnProviderTestAccess::applyPeers(store, peers());
      store.notifyListeners();
      bench::drainDisplay();
      std::map<std::string, bool> collapsed;
      auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      auto* treeHolder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
      scroller->add(*treeHolder);
      holder->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
      scroller->show_all();
      Shown shown;
      bench::RebuildFigures tree;
      if (only != "plain-tree") {
        tree = rebuildIn(
            *treeHolder, [&]() { return Gtk::make_managed<quarn::NetworkTree>(store, collapsed); }, shown);
      } else {
        shown.built.resize(17); // as many rows as the tree builds
      }
      bench::PlainNetworkTree plainTree;
      const auto plainFigures = measureSettled([&]() { plainTree.rebuild(store, shown.built.size()); });
      const int plainWidgets = countWidgets(GTK_WIDGET(plainTree.list()->gobj()));
      if (only != "plain-tree") {
        const auto contactList = measureSettled([&]() { baseline.rebuild(labels("Contact ", shown.labels)); });
        reportBoth("network tree (2,000)", shown, tree, plainFigures, plainWidgets, contactList);
      }
    }
    window.remove();
    bench::drainDisplay();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
