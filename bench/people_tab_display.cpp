// The People tab with 5,000 contacts (QUARN_BENCH_CONTACTS for another
// count) against the same work in plain gtkmm, measured in the same run on
// the same display:
//  - building the tab and drawing its first frame, against the same tab in
//    plain gtkmm (bench/people_tab_support.hpp): the same 5,000 contacts
//    taken into their two sections with each name folded for the search,
//    and the same header, settings card, search entry, section captions and
//    as many contact cards, of stock widgets with the same texts, as the
//    tab built;
//  - each keystroke of a three-letter search typed and deleted again, three
//    times, against the same choice over the folded names, the plain tab
//    keeping the cards of contacts still shown and making cards for those
//    newly shown, up to as many as the tab shows after that keystroke; and
//    the longest keystroke of the tab. Each keystroke starts after a frame
//    was drawn, as a person's keys come between frames.
// The tab builds cards only near the view, so its baseline builds as many,
// not one per contact. The baseline the benchmark had before, a list box
// of as many plain labels, is reported beside it.
// Targets: the build within 2x, a keystroke within 1.5x and none over
// 100 ms. Needs a display: run it as
//   tests/support/with-xvfb.sh build/bench/quarn_bench_people_tab
// With `build` or `search` as argument it only opens the tab 40 times, or
// types the search 40 times, for a profiler (valgrind --tool=callgrind
// --toggle-collect='*profileBuilds*', or '*profileKeystrokes*'); `plain`
// and `plainsearch` do the same with the plain tab ('*profilePlainBuilds*',
// '*profilePlainKeystrokes*').
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "bench/display_support.hpp"
#include "bench/figures.hpp"
#include "bench/people_fixture.hpp"
#include "bench/people_tab_support.hpp"
#include "bench/offline_store.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/people/personnel_screen.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/lazy_rows.hpp"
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

constexpr const char* kSearch = "ran";
// Typed and deleted again: "r", "ra", "ran", "ra", "r", "".
constexpr std::size_t kSteps = 6;
constexpr int kRounds = 3;

std::string queryAt(std::size_t step) {
  const std::size_t typed = step < 3 ? step + 1 : kSteps - 1 - step;
  return std::string(kSearch).substr(0, typed);
}

int contactCount() {
  const char* env = std::getenv("QUARN_BENCH_CONTACTS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 5000;
}
const int kPeers = contactCount();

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

// The work, then the window laid out and drawn whole, as both sides'
// frames are.
double timed(Gtk::OffscreenWindow& window, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  drain();
  quarn::bench::drawWhole(window);
  return Ms(std::chrono::steady_clock::now() - start).count();
}

// Until the window has drawn a frame: a keystroke then comes between
// frames, as a person's do, and not inside the frame the last one asked for.
void waitFrame(Gtk::Widget& window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (!clock) return;
  bool painted = false;
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, bool* done) {
                                            *done = true;
                                          }),
                                          &painted);
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
  while (!painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  drain();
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

// The cards the tab has built, in both sections.
std::size_t cardsBuilt(Gtk::Widget& w) {
  if (auto* rows = dynamic_cast<quarn::LazyRows*>(&w)) return rows->builtCount();
  std::size_t n = 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) n += cardsBuilt(*child);
  }
  return n;
}

// The label baseline's contacts: each name folded once, the network
// contacts and the personal ones apart, in the store's order.
struct PlainEntry {
  std::string name;
  std::string folded;
};
struct PlainSections {
  std::vector<PlainEntry> network, personal;
};

PlainSections plainSections(const std::vector<quarn::PeerPtr>& peers) {
  PlainSections out;
  for (const quarn::PeerPtr& p : peers) {
    const std::string name = p->label();
    (p->isNetworkContact() ? out.network : out.personal).push_back({name, Glib::ustring(name).lowercase()});
  }
  return out;
}

// The label baseline: the list box made again from the contacts whose
// folded name holds `query`, network contacts first, with at most `labels`
// labels.
struct PlainList {
  Gtk::Box* holder = nullptr;
  Gtk::ListBox* list = nullptr;
  void show(const PlainSections& sections, const std::string& query, std::size_t labels) {
    std::vector<const PlainEntry*> chosen;
    for (const auto* section : {&sections.network, &sections.personal}) {
      for (const PlainEntry& e : *section) {
        if (query.empty() || e.folded.find(query) != std::string::npos) chosen.push_back(&e);
      }
    }
    delete list;
    list = Gtk::make_managed<Gtk::ListBox>();
    for (std::size_t i = 0; i < chosen.size() && i < labels; ++i) {
      list->append(*Gtk::make_managed<Gtk::Label>(chosen[i]->name));
    }
    holder->pack_start(*list);
    list->show_all();
  }
};

// What a profiler looks at.
__attribute__((noinline)) void profileBuilds(const std::function<double()>& openTab, int times) {
  for (int i = 0; i < times; ++i) openTab();
}
__attribute__((noinline)) void profileKeystrokes(Gtk::OffscreenWindow& window, Gtk::Entry& search, std::size_t step) {
  timed(window, [&] { search.set_text(queryAt(step)); });
}
__attribute__((noinline)) void profilePlainBuilds(const std::function<void()>& build, int times) {
  for (int i = 0; i < times; ++i) build();
}
__attribute__((noinline)) void profilePlainKeystrokes(const std::function<void()>& key) { key(); }

} // namespace

int main(int argc, char** argv) {
  Gtk::Main kit(argc, argv);
  quarn::setConsoleSink([](std::string_view) {});
  quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  quarn::initializeUi(quarn::Brightness::light);
  // On the screen for the whole run, so that both sides are matched against it.
  const auto plainStyles = quarn::bench::addPlainPeopleStyles();

  quarn::bench::OfflineStore offline;
  quarn::QuarnProvider& store = *offline.store;
  quarn::QuarnProviderTestAccess::applyPeers(store, peers());
  drain();

  // The People tab, built once untimed first so that neither side pays for
  // the fonts and styles met first.
  Gtk::OffscreenWindow window;
  window.set_size_request(1000, 800);
  quarn::PersonnelScreen* screen = nullptr;
  auto openTab = [&] {
    if (Gtk::Widget* old = window.get_child()) {
      window.remove();
      delete old;
      drain();
    }
    return timed(window, [&] {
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
  };
  openTab();
  const std::string only = argc > 1 ? argv[1] : "";
  const bool plainOnly = only == "plain" || only == "plainsearch";
  if (only == "build") {
    profileBuilds(openTab, 40);
    return 0;
  }
  if (only == "search") {
    Gtk::Entry* entry = findEntry(window, "people_search");
    for (int round = 0; entry && round < 40; ++round) {
      for (std::size_t step = 0; step < kSteps; ++step) {
        waitFrame(window);
        profileKeystrokes(window, *entry, step);
      }
    }
    return 0;
  }
  int frames = 0;
  auto countFrames = [&frames](const Cairo::RefPtr<Cairo::Context>&) {
    ++frames;
    return false;
  };
  auto counting = window.signal_draw().connect(countFrames, false);
  const double tabBuild = plainOnly ? 0 : openTab();
  const int tabFrames = frames;
  counting.disconnect();
  const std::size_t builtCards = cardsBuilt(*screen);
  Gtk::Entry* search = findEntry(window, "people_search");
  double tabKeys = 0, tabWorst = 0;
  std::vector<std::size_t> searchCards;
  for (int round = 0; search && round < kRounds; ++round) {
    for (std::size_t step = 0; step < kSteps; ++step) {
      waitFrame(window);
      if (plainOnly) {
        // As many cards as the tab's after each keystroke, for the profile.
        search->set_text(queryAt(step));
        drain();
      } else {
        const double ms = timed(window, [&] { search->set_text(queryAt(step)); });
        tabKeys += ms;
        tabWorst = std::max(tabWorst, ms);
      }
      if (round == 0) searchCards.push_back(cardsBuilt(*screen));
    }
  }
  // A notification that changes nothing.
  const double idle = plainOnly ? 0 : timed(window, [&] { store.notifyListeners(); });
  window.hide();
  if (Gtk::Widget* tab = window.get_child()) {
    window.remove();
    delete tab;
  }
  drain();

  // The same tab in plain gtkmm, made anew into the same window each time
  // as the tab is, opened once untimed first as the tab was.
  Gtk::OffscreenWindow plainWindow;
  plainWindow.set_size_request(1000, 800);
  plainWindow.show();
  std::unique_ptr<quarn::bench::PlainPeopleTab> plainTab;
  quarn::bench::PlainRoster roster;
  auto openPlain = [&] {
    plainTab.reset();
    drain();
    return timed(plainWindow, [&] {
      plainTab = std::make_unique<quarn::bench::PlainPeopleTab>(store, plainWindow, 1000);
      roster = quarn::bench::plainRoster(store.peers());
      plainTab->show(quarn::bench::plainChoose(roster, ""), builtCards);
      // Laid out and drawn whole once before the frame `timed` draws, as
      // the tab is: it builds its cards after its first layout, so its
      // first frame with cards is its second. The plain tab has its cards
      // in both.
      quarn::bench::drawWhole(plainWindow);
    });
  };
  auto plainKey = [&](std::size_t step) {
    waitFrame(plainWindow);
    return timed(plainWindow, [&] {
      plainTab->show(quarn::bench::plainChoose(roster, queryAt(step)), searchCards[step]);
    });
  };
  openPlain();
  if (only == "plain") {
    profilePlainBuilds([&] { openPlain(); }, 40);
    return 0;
  }
  if (only == "plainsearch") {
    for (int round = 0; round < 40; ++round) {
      for (std::size_t step = 0; step < searchCards.size(); ++step) profilePlainKeystrokes([&] { plainKey(step); });
    }
    return 0;
  }
  frames = 0;
  counting = plainWindow.signal_draw().connect(countFrames, false);
  const double plainBuild = openPlain();
  const int plainFrames = frames;
  counting.disconnect();
  const std::size_t plainCards = plainTab->cardCount();
  double plainKeys = 0, plainWorst = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t step = 0; step < searchCards.size(); ++step) {
      const double ms = plainKey(step);
      plainKeys += ms;
      plainWorst = std::max(plainWorst, ms);
    }
  }
  plainTab.reset();
  plainWindow.hide();
  drain();

  // The baseline this benchmark had before: a list box of as many labels.
  Gtk::OffscreenWindow labelWindow;
  labelWindow.set_size_request(1000, 800);
  auto* labelScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  PlainList labels;
  labels.holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  labelScroll->add(*labels.holder);
  labelWindow.add(*labelScroll);
  PlainSections sections = plainSections(store.peers());
  labels.show(sections, "", builtCards);
  labelWindow.show_all();
  drain();
  const double labelBuild = timed(labelWindow, [&] {
    sections = plainSections(store.peers());
    labels.show(sections, "", builtCards);
  });
  double labelKeys = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t step = 0; step < searchCards.size(); ++step) {
      labelKeys += timed(labelWindow, [&] { labels.show(sections, queryAt(step), searchCards[step]); });
    }
  }

  std::printf("cards built: %zu at the first frame, after each keystroke:", builtCards);
  for (std::size_t c : searchCards) std::printf(" %zu", c);
  std::printf("\n");
  std::printf("contacts: %d; plain cards at the first frame: %zu; frames drawn in a build: tab %d, plain %d\n",
              kPeers, plainCards, tabFrames, plainFrames);
  std::printf("build and first frame: tab %.1f ms, plain tab %.1f ms, ratio %.2f (target <= 2); "
              "against labels %.1f ms, ratio %.2f\n",
              tabBuild, plainBuild, tabBuild / plainBuild, labelBuild, tabBuild / labelBuild);
  const double keystrokes = static_cast<double>(kRounds * kSteps);
  std::printf("search typed and deleted, per keystroke: tab %.1f ms (longest %.1f), plain tab %.1f ms (longest %.1f), "
              "ratio %.2f (target <= 1.5); against labels %.1f ms, ratio %.2f\n",
              tabKeys / keystrokes, tabWorst, plainKeys / keystrokes, plainWorst, tabKeys / plainKeys,
              labelKeys / keystrokes, tabKeys / labelKeys);
  const std::string bench = "people_tab";
  const std::string at = " (" + std::to_string(kPeers) + " contacts)";
  quarn::bench::figure(bench, "build and first frame, against the plain tab" + at, tabBuild / plainBuild, 2);
  quarn::bench::figure(bench, "search keystroke, against the plain tab" + at, tabKeys / plainKeys, 1.5);
  quarn::bench::figure(bench, "longest search keystroke" + at, tabWorst, 100, "%.0f", " ms");
  std::printf("unchanged notification: tab %.1f ms\n", idle);
  quarn::setConsoleSink(nullptr);
  return 0;
}
