// The conversation list against plain gtkmm, built and drawn in the same
// run (needs a display; run it under xvfb-run):
//  - building and drawing the Chats screen with 2,000 direct and 20 group
//    conversations, against the same screen in plain gtkmm
//    (BM_PlainChatsBuild, bench/comms_support.hpp: the same conversations
//    taken into the order the screen shows, and the same parts with stock
//    widgets, as many rows as the screen built, drawn the same two times)
//    (target: within 4x); also reported against a ListBox of as many
//    labels as the screen built rows (BM_PlainLabelsBuild), the baseline
//    this measure had before;
//  - a search that keeps 1 row in 10, against the same filter on the plain
//    list (target: within 2x);
//  - one changed conversation: from the store holding the list with it
//    changed to the list drawn, against the build (target: within 0.05x
//    of it); beside it, for scale, the same change delivered the whole
//    way (the in-process stand-in writing the 2,020-row answer, the link
//    and the store reading all of it, then the screen);
// and the resident memory the screen added, reported as a counter.
// `build` as argument builds the screen 40 times and nothing else, for
// profiling it; `plain` does the same with its baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unistd.h>

#include <gtkmm.h>

#include "bench/kept_times.hpp"
#include "bench/bench_support.hpp"
#include "bench/comms_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/theme/logic/assets.hpp"
#include "lib/widgets/find_keyed.hpp"
#include "lib/widgets/lazy_rows.hpp"
#include "lib/widgets/ui_init.hpp"
#include "standin/standin_server.hpp"

namespace {

using namespace quarn;

constexpr int kDirect = 2000;
constexpr int kGroups = 20;

using quarn::bench::drawWhole;
using quarn::bench::pump;
using quarn::bench::residentKb;
using quarn::bench::takeUpdateArea;

std::string name(int i) { return "Person " + std::to_string(i) + (i % 10 == 0 ? " tenth" : ""); }

Json conversations(int changed) {
  Json rows = Json::array();
  for (int i = 0; i < kDirect; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032x", i + 1);
    rows.push_back(Json{{"peer_hash", hash},
                        {"display_name", name(i)},
                        {"last_message", i == 0 ? "Changed " + std::to_string(changed) : "Message " + std::to_string(i)},
                        {"timestamp", "2025-01-01T10:00:00Z"},
                        {"direction", i % 2 ? "sent" : "received"},
                        {"status", "delivered"},
                        {"unread_count", i % 7},
                        {"has_path", i % 5 != 0},
                        {"hops", i % 4}});
  }
  for (int g = 0; g < kGroups; ++g) {
    rows.push_back(Json{{"peer_hash", ""},
                        {"display_name", "Group " + std::to_string(g)},
                        {"group_id", "g" + std::to_string(g)},
                        {"last_message", "Hello group"},
                        {"timestamp", "2025-01-01T09:00:00Z"},
                        {"direction", "received"},
                        {"status", "received"},
                        {"unread_count", g % 3},
                        {"has_path", true}});
  }
  return rows;
}

// One store over an in-process stand-in answering with the long lists.
struct World {
  std::string home;
  std::unique_ptr<standin::StandinServer> server;
  std::unique_ptr<QuarnProvider> store;
  int changed = 0;

  World() {
    gchar* made = g_dir_make_tmp("quarn-comms-bench-XXXXXX", nullptr);
    home = made ? made : "/tmp";
    g_free(made);
    standin::StandinOptions o;
    o.home = home;
    o.port = 0;
    server = std::make_unique<standin::StandinServer>(o);
    server->start();
    server->script("get_conversations", [this](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(Json{{"event", "conversations"}, {"conversations", conversations(changed)}});
    });
    Json groups = Json::array();
    for (int g = 0; g < kGroups; ++g) {
      groups.push_back(Json{{"group_id", "g" + std::to_string(g)}, {"name", "Group " + std::to_string(g)},
                            {"member_count", 4}, {"updated_at", "2025-01-01T09:00:00Z"}, {"is_active", true}});
    }
    server->script("list_groups", [groups](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(Json{{"event", "groups"}, {"groups", groups}});
    });
    // Somebody with this many conversations knows these people.
    Json peers = Json::array();
    for (int i = 0; i < kDirect; ++i) {
      char hash[33];
      std::snprintf(hash, sizeof hash, "%032x", i + 1);
      peers.push_back(Json{{"destination_hash", hash}, {"display_name", name(i)}, {"is_contact", true},
                           {"has_path", i % 5 != 0}, {"hops", i % 4}, {"last_seen", "2025-01-01T10:00:00Z"}});
    }
    server->script("get_peers", [peers](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(Json{{"event", "peers"}, {"peers", peers}});
    });
    QuarnProviderDeps d;
    d.link.port = server->port();
    d.link.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    d.host.hasBundledBackend = [] { return false; };
    d.host.setGracefulShutdownHook = [](GracefulShutdownHook) {};
    store = std::make_unique<QuarnProvider>(std::move(d));
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline &&
           (store->conversations().size() < kDirect + kGroups || store->groups().size() < kGroups ||
            store->peers().size() < kDirect)) {
      g_main_context_iteration(nullptr, TRUE);
    }
  }
};

World& world() {
  static World w;
  return w;
}

struct CommsWindow {
  Gtk::OffscreenWindow window;
  ConversationsKey key;
  CommsScreen* screen = nullptr;
  CommsWindow() {
    // An offscreen window takes its child's natural size, not a default one.
    window.set_size_request(1000, 760);
    screen = Gtk::make_managed<CommsScreen>(*world().store, key, [](bool) {});
    window.add(*screen);
    window.show_all();
  }
  // The rows are built once the list has its place, after the first
  // layout: the first frame with them is the second.
  void draw() {
    drawWhole(window);
    drawWhole(window);
  }
};

// How many rows the screen builds for the lists: the labels the plain list
// is given to build, so both sides build what they show.
int rowsTheScreenBuilds() {
  static const int count = [] {
    CommsWindow w;
    w.draw();
    auto* rows = dynamic_cast<LazyRows*>(findKeyed(*w.screen, "comms_rows"));
    return rows ? static_cast<int>(rows->builtCount()) : kDirect + kGroups;
  }();
  return count;
}

struct PlainWindow {
  Gtk::OffscreenWindow window;
  Gtk::ListBox* list = nullptr;
  explicit PlainWindow(int labels = kDirect + kGroups) {
    window.set_size_request(1000, 760);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < labels; ++i) list->append(*Gtk::make_managed<Gtk::Label>(name(i)));
    scroll->add(*list);
    window.add(*scroll);
    window.show_all();
  }
};

// What the plain screen starts from, as the screen finds it in the store:
// the conversations and groups, and the peers' names by hash.
struct PlainInputs {
  std::vector<Conversation> conversations;
  std::vector<Group> groups;
  std::unordered_map<std::string, std::string> names;
};

const PlainInputs& plainInputs() {
  static const PlainInputs inputs = [] {
    QuarnProvider& store = *world().store;
    PlainInputs in{store.conversations(), store.groups(), {}};
    for (const PeerPtr& p : store.peers()) in.names.emplace(p->destinationHash, p->localName.value_or(p->displayName));
    return in;
  }();
  return inputs;
}

// The plain screen made from the inputs, to its second drawn frame.
std::unique_ptr<bench::PlainChats> buildPlainChats(int rows) {
  const PlainInputs& in = plainInputs();
  const std::vector<bench::PlainEntry> entries = bench::plainListOrder(in.conversations, in.groups, in.names);
  auto p = std::make_unique<bench::PlainChats>(1000, 760, entries, rows, g_get_real_time());
  drawWhole(p->window());
  drawWhole(p->window());
  return p;
}

void BM_PlainChatsBuild(benchmark::State& state) {
  plainInputs();
  const int rows = rowsTheScreenBuilds();
  state.counters["rows"] = rows;
  for (auto _ : state) {
    auto p = buildPlainChats(rows);
    state.PauseTiming();
    p.reset();
    pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainChatsBuild)->Unit(benchmark::kMillisecond);

void BM_PlainLabelsBuild(benchmark::State& state) {
  world();
  const int labels = rowsTheScreenBuilds();
  state.counters["labels"] = labels;
  for (auto _ : state) {
    auto w = std::make_unique<PlainWindow>(labels);
    drawWhole(w->window);
    state.PauseTiming();
    w.reset();
    pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainLabelsBuild)->Unit(benchmark::kMillisecond);

void BM_CommsBuild(benchmark::State& state) {
  world();
  long before = residentKb();
  long grown = 0;
  for (auto _ : state) {
    auto w = std::make_unique<CommsWindow>();
    w->draw();
    state.PauseTiming();
    grown = std::max(grown, residentKb() - before);
    w.reset();
    pump();
    before = residentKb();
    state.ResumeTiming();
  }
  state.counters["rss_growth_kb"] = static_cast<double>(grown);
}
BENCHMARK(BM_CommsBuild)->Unit(benchmark::kMillisecond);

void BM_PlainListFilterOneInTen(benchmark::State& state) {
  PlainWindow w;
  drawWhole(w.window);
  for (auto _ : state) {
    w.list->set_filter_func([](Gtk::ListBoxRow* row) { return row->get_index() % 10 == 0; });
    drawWhole(w.window);
    state.PauseTiming();
    w.list->unset_filter_func();
    drawWhole(w.window);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainListFilterOneInTen)->Unit(benchmark::kMillisecond);

void BM_CommsSearchOneInTen(benchmark::State& state) {
  world();
  CommsWindow w;
  drawWhole(w.window);
  for (auto _ : state) {
    w.screen->state().setSearchQuery("tenth");
    drawWhole(w.window);
    state.PauseTiming();
    w.screen->state().setSearchQuery("");
    drawWhole(w.window);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CommsSearchOneInTen)->Unit(benchmark::kMillisecond);

// Asks the store for the list again with conversation 0 changed, and waits
// until the store holds it.
void deliverOneChange(World& world_) {
  ++world_.changed;
  const std::string expected = "Changed " + std::to_string(world_.changed);
  auto fetching = world_.store->fetchConversations();
  spawn(std::move(fetching), "bench fetch");
  while (world_.store->conversations().empty() || world_.store->conversations()[0].lastMessage != expected) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

// The screen's part of one change: from the store holding the list with
// one conversation changed to the list drawn. The store notifies as it
// takes the list; the screen's refresh runs at the next turn of the loop,
// inside the clock.
void BM_CommsOneChangedConversation(benchmark::State& state) {
  World& world_ = world();
  CommsWindow w;
  w.draw();
  // What a window on the screen repaints for the change: the list it
  // changed. The harness's offscreen window marks itself whole for a repaint
  // on every relayout, which a window on the screen does not, so its own
  // repaints wait while the list is laid out and drawn.
  // The list's own widget is as tall as all of its rows; its view is the
  // scrolled window around it.
  Gtk::Widget* list = findKeyed(*w.screen, "comms_rows");
  while (list && !dynamic_cast<Gtk::ScrolledWindow*>(list)) list = list->get_parent();
  if (!list) {
    state.SkipWithError("the conversation list is not there");
    return;
  }
  GdkWindow* gdkWindow = w.window.get_window()->gobj();
  for (auto _ : state) {
    state.PauseTiming();
    drawWhole(w.window);
    if (cairo_region_t* stale = takeUpdateArea(gdkWindow)) cairo_region_destroy(stale);
    gdk_window_freeze_updates(gdkWindow);
    deliverOneChange(world_);
    state.ResumeTiming();
    drawWhole(w.window, *list);
    state.PauseTiming();
    gdk_window_thaw_updates(gdkWindow);
    state.ResumeTiming();
  }
  state.counters["list_w"] = list->get_allocated_width();
  state.counters["list_h"] = list->get_allocated_height();
}
BENCHMARK(BM_CommsOneChangedConversation)->Unit(benchmark::kMillisecond);

// For scale, the same change with the whole window drawn, as the
// benchmark measured it before: the offscreen window's own repaint of all
// of it included.
void BM_CommsOneChangeWholeWindow(benchmark::State& state) {
  World& world_ = world();
  CommsWindow w;
  w.draw();
  for (auto _ : state) {
    state.PauseTiming();
    deliverOneChange(world_);
    state.ResumeTiming();
    drawWhole(w.window);
  }
}
BENCHMARK(BM_CommsOneChangeWholeWindow)->Unit(benchmark::kMillisecond);

// For scale, the same window laid out and drawn whole again with nothing
// changed: what the change's frame costs by itself.
void BM_CommsRedrawUnchanged(benchmark::State& state) {
  world();
  CommsWindow w;
  w.draw();
  for (auto _ : state) {
    w.window.queue_draw();
    drawWhole(w.window);
  }
}
BENCHMARK(BM_CommsRedrawUnchanged)->Unit(benchmark::kMillisecond);

// For scale, the whole way of the same change: the stand-in, in this
// process and on this main loop, making and writing the 2,020-row answer,
// the link reading it, the store reading every row (on a worker) and
// comparing the list, then the screen as above. The list is read whole
// because that is what the back end sends for any change.
void BM_CommsOneChangeDelivered(benchmark::State& state) {
  World& world_ = world();
  CommsWindow w;
  w.draw();
  for (auto _ : state) {
    deliverOneChange(world_);
    drawWhole(w.window);
  }
}
BENCHMARK(BM_CommsOneChangeDelivered)->Unit(benchmark::kMillisecond);

// Builds one screen (or plain screen) to its second frame and drops it.
__attribute__((noinline)) void buildOnce(bool plain) {
  if (plain) {
    buildPlainChats(rowsTheScreenBuilds()).reset();
  } else {
    auto w = std::make_unique<CommsWindow>();
    w->draw();
  }
  pump();
}

// The builds a profiler looks at (callgrind --toggle-collect=*profileBuilds*).
__attribute__((noinline)) void profileBuilds(bool plain, int times) {
  for (int i = 0; i < times; ++i) buildOnce(plain);
}

} // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  initializeUi(Brightness::light);
  // On the screen for the whole run: both sides are matched against it.
  const Glib::RefPtr<Gtk::CssProvider> plainStyles = bench::addPlainChatsStyles();
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "build" || only == "plain") {
    gchar* support = g_dir_make_tmp("quarn-comms-bench-XXXXXX", nullptr);
    quarn::paths::setAppSupportOverride(support ? support : "/tmp");
    quarn::setConsoleSink([](std::string_view) {});
    world();
    plainInputs();
    for (int i = 0; i < 2; ++i) buildOnce(only == "plain"); // fonts, styles and caches
    profileBuilds(only == "plain", 40);
    quarn::setConsoleSink(nullptr);
    if (support) {
      std::error_code ignored;
      std::filesystem::remove_all(support, ignored);
      g_free(support);
    }
    return 0;
  }
  quarn::bench::KeptTimes kept;
  if (!quarn::bench::runQuietly(argc, argv, "quarn-comms-bench-XXXXXX", &kept)) return 1;
  kept.ratio("comms", "Chats built and drawn (2,020 conversations), against the plain screen", "BM_CommsBuild",
             "BM_PlainChatsBuild", 4);
  kept.ratio("comms", "search keeping 1 row in 10, against the plain list's filter", "BM_CommsSearchOneInTen",
             "BM_PlainListFilterOneInTen", 2);
  kept.ratio("comms", "one changed conversation, list drawn, against the build", "BM_CommsOneChangedConversation",
             "BM_CommsBuild", 0.05);
  return 0;
}
