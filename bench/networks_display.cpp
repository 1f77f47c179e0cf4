// Your networks with 200 saved networks, and the network tree with 2,000
// contacts heard through 20 networks, each made anew and drawn 100 times,
// against a Gtk::ListBox of as many plain labels as the screen or the tree
// shows, built the same way in the same run: time per rebuild and resident
// memory after the 100th rebuild against after the first.
// Both lists build their rows after a first layout and lay out again, so
// each rebuild runs until a frame went by with nothing more to do, and the
// time counted is the time the program was busy (waiting for the next frame
// is left out, on both sides).
// Targets: each under 3x its list; memory within 5 %.
// Needs a display: tests/support/with-xvfb.sh ./build/bench/quarn_bench_networks [screen|tree]
// (one half alone, for profiling it).
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/offline_store.hpp"
#include "bench/rebuild_figures.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/network_management_screen.hpp"
#include "lib/screens/networks/network_settings_cards.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/ui_init.hpp"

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

// Makes a new piece in the window each time, dropping the one before.
bench::RebuildFigures rebuildIn(Gtk::Box& holder, const std::function<Gtk::Widget*()>& make, int& labelCount) {
  Gtk::Widget* shown = nullptr;
  const bench::RebuildFigures f = measureSettled([&]() {
    delete shown;
    shown = make();
    holder.pack_start(*shown, Gtk::PACK_EXPAND_WIDGET);
    shown->show_all();
  });
  labelCount = bench::countLabels(*shown);
  delete shown;
  return f;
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

    int shownLabels = 0;
    if (only.empty() || only == "screen") {
      QuarnProviderTestAccess::setOrgs(store, orgs(kNetworks));
      QuarnProviderTestAccess::applyRoster(store, roster());
      store.notifyListeners();
      bench::drainDisplay();
      const auto screen = rebuildIn(
          *holder, [&]() { return Gtk::make_managed<quarn::NetworkManagementScreen>(store); }, shownLabels);
      // As many labels as the screen shows, so that both sides draw the same.
      const auto cardList =
          measureSettled([&]() { baseline.rebuild(labels("Network ", shownLabels)); });
      bench::reportRebuilds("your networks (200)", shownLabels, screen, cardList, shownLabels, 3);
    }
    if (only.empty() || only == "tree") {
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
      const auto tree = rebuildIn(
          *treeHolder, [&]() { return Gtk::make_managed<quarn::NetworkTree>(store, collapsed); }, shownLabels);
      const auto contactList =
          measureSettled([&]() { baseline.rebuild(labels("Contact ", shownLabels)); });
      bench::reportRebuilds("network tree (2,000)", shownLabels, tree, contactList, shownLabels, 3);
    }
    window.remove();
    bench::drainDisplay();
  }
  offline.reset();
  quarn::bench::endDisplayBench(folder);
  return 0;
}
