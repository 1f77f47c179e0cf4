// The new-message page with 5,000 contacts against a plain Gtk::ListBox of
// 5,000 labels, in the same run on the same display: one keystroke in the
// search field until the page is laid out and drawn again, against the list
// box's invalidate_filter for the same text, laid out and drawn the same
// way. The keystrokes type a three-letter query and delete it again (the
// last one brings every row back). Target: within 2x.
// Needs a display:
//   tests/support/with-xvfb.sh build-test/bench/quarn_bench_new_message
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "bench/figures.hpp"
#include "bench/display_support.hpp"
#include "bench/offline_store.hpp"
#include "bench/people_fixture.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/start_conversation_screen.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {
// The store's list is set as a "get_peers" answer would set it.
class QuarnProviderTestAccess {
public:
  static void applyPeers(QuarnProvider& s, const Json& reply) { s._applyPeers(reply); }
};
} // namespace quarn

namespace {

constexpr int kContacts = 5000;
constexpr int kWidth = 480, kHeight = 800;
constexpr int kRounds = 5;

using Ms = std::chrono::duration<double, std::milli>;
using quarn::bench::findEntry;
using quarn::bench::personName;

// Contacts in all three buckets: heard directly, through relays, and not
// heard lately.
quarn::Json peers() {
  quarn::Json rows = quarn::Json::array();
  for (int i = 0; i < kContacts; ++i) {
    char hash[40];
    std::snprintf(hash, sizeof hash, "%032x", 0x6000000 + i);
    quarn::Json p = quarn::Json::object();
    p["destination_hash"] = hash;
    p["display_name"] = personName(i);
    p["is_contact"] = true;
    p["has_path"] = i % 7 != 0;
    p["hops"] = 1 + i % 4;
    p["presence"] = i % 3;
    rows.push_back(std::move(p));
  }
  quarn::Json reply = quarn::Json::object();
  reply["event"] = "peers";
  reply["peers"] = std::move(rows);
  return reply;
}

using quarn::bench::drawWhole;
using quarn::bench::pump;

double timed(Gtk::OffscreenWindow& window, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  drawWhole(window);
  return Ms(std::chrono::steady_clock::now() - start).count();
}

// The queries one round types: three letters, then deleting them.
std::vector<std::string> keystrokes() {
  const std::string word = "ran";
  std::vector<std::string> texts;
  for (std::size_t n = 1; n <= word.size(); ++n) texts.push_back(word.substr(0, n));
  for (std::size_t n = word.size(); n-- > 0;) texts.push_back(word.substr(0, n));
  return texts;
}

struct Figures {
  double total = 0;
  double worst = 0;
  int keys = 0;
  void add(double ms) {
    total += ms;
    worst = std::max(worst, ms);
    ++keys;
  }
  double mean() const { return keys ? total / keys : 0; }
};

Figures plainList() {
  Gtk::OffscreenWindow window;
  window.set_size_request(kWidth, kHeight);
  std::string query;
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  for (int i = 0; i < kContacts; ++i) list->append(*Gtk::make_managed<Gtk::Label>(personName(i)));
  list->set_filter_func([&query](Gtk::ListBoxRow* row) {
    auto* label = static_cast<Gtk::Label*>(row->get_child());
    return label->get_text().lowercase().find(query) != Glib::ustring::npos;
  });
  scroll->add(*list);
  window.add(*scroll);
  window.show_all();
  drawWhole(window);
  Figures f;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& text : keystrokes()) {
      f.add(timed(window, [&] {
        query = text;
        list->invalidate_filter();
      }));
    }
  }
  return f;
}

Figures newMessagePage(quarn::QuarnProvider& store) {
  Gtk::OffscreenWindow window;
  window.set_size_request(kWidth, kHeight);
  auto* nav = Gtk::make_managed<quarn::Navigator>();
  auto* home = Gtk::make_managed<Gtk::Box>();
  nav->pushPage(home);
  window.add(*nav);
  window.show_all();
  drawWhole(window);
  quarn::openStartConversation(*home, store, {});
  Gtk::Entry* search = nullptr;
  // The page slides in on the navigator's own timers.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    search = findEntry(window, "start_search");
    if (search && search->get_mapped()) break;
  }
  for (int i = 0; i < 30; ++i) {
    drawWhole(window);
    g_usleep(10000);
  }
  Figures f;
  if (!search) {
    std::fprintf(stderr, "the new-message page did not open\n");
    return f;
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& text : keystrokes()) f.add(timed(window, [&] { search->set_text(text); }));
  }
  return f;
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-new-message-bench-XXXXXX", folder)) return 1;
  Figures page, plain;
  {
    quarn::bench::OfflineStore offline;
    quarn::QuarnProviderTestAccess::applyPeers(*offline.store, peers());
    pump();
    plain = plainList();
    pump();
    page = newMessagePage(*offline.store);
    pump();
  }
  std::printf("contacts: %d, keystrokes: %d per list (\"r\", \"ra\", \"ran\", then deleted; %d rounds)\n",
              kContacts, page.keys, kRounds);
  std::printf("keystroke to redrawn page, mean: page %.1f ms, list box %.1f ms, ratio %.2f (target <= 2)\n",
              page.mean(), plain.mean(), page.mean() / plain.mean());
  std::printf("keystroke to redrawn page, worst: page %.1f ms, list box %.1f ms, ratio %.2f\n", page.worst,
              plain.worst, page.worst / plain.worst);
  quarn::bench::figure("new_message", "keystroke with 5,000 contacts, against a filtered list box", page.mean() / plain.mean(), 2);
  quarn::bench::endDisplayBench(folder);
  return 0;
}
