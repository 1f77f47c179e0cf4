#pragma once
// The thread benchmark's world: the scripted in-process stand-in and the
// store it fills, the messages it serves, the clock, and the windows and
// look-ups both parts of the benchmark use (thread_display.cpp, the direct
// thread; thread_group.cpp, the group).
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/figures.hpp"
#include "bench/thread_support.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/utils/preferences.hpp"
#include "lib/widgets/widget_key.hpp"
#include "standin/standin_server.hpp"

namespace quarn::bench::thread {

using quarn::bench::drawNow;
using quarn::bench::median;
using quarn::bench::pump;
using quarn::bench::takeUpdateArea;

inline constexpr int kThread = 10000;
inline constexpr int kGroup = 5000;
inline constexpr int kSteps = 200;
inline constexpr int kStatusRounds = 7;
inline constexpr int kOpenTurns = 7;
inline constexpr const char* kPeer = "5d1b0c7a9e2f4a6b8c0d1e2f3a4b5c6d";
inline constexpr const char* kGroupId = "7e3a1c5b9d2f4e6a8c0b1d3f5a7c9e2b";

// Processor time, so the figures hold on a busy machine; both sides draw
// into image surfaces here.
// The main thread's: what the person waits on, and where the plain side
// does all of its work. A frame drawn here waits on no other thread, so an
// open's own work is all counted. The process's clock (`process` as
// argument) also counted what other threads happened to do meanwhile (the
// link reading, workers freeing what a fill left): the same open took
// 29-33 ms in some turns and 55-93 ms in others, and the median of seven
// turns fell on either side.
inline clockid_t gClock = CLOCK_THREAD_CPUTIME_ID;
inline double nowMs() {
  timespec t{};
  clock_gettime(gClock, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Lets what a scroll leaves running (the scrollbars fading out) run out:
// the window is drawn until it has invalidated nothing for a second.
inline void settle(Gtk::OffscreenWindow& window) {
  GdkWindow* gdkWindow = window.get_window()->gobj();
  const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  gint64 quietSince = g_get_monotonic_time();
  const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (g_get_monotonic_time() - quietSince < G_USEC_PER_SEC && g_get_monotonic_time() < limit) {
    g_main_context_iteration(nullptr, TRUE);
    if (cairo_region_t* area = gdk_window_get_update_area(gdkWindow)) {
      cairo_region_destroy(area);
      drawNow(window);
      quietSince = g_get_monotonic_time();
    }
  }
  g_source_remove(wake);
}

// Waits until the process has done next to nothing for 50 ms: what a fill
// left running on other threads (the link's parse, the answer released on
// a worker) is over before a clock that counts every thread starts.
inline double processMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

inline void quiet() {
  const gint64 limit = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < limit) {
    const double cpu = processMs();
    const gint64 until = g_get_monotonic_time() + 50000;
    while (g_get_monotonic_time() < until) {
      pump();
      g_usleep(5000);
    }
    if (processMs() - cpu < 1.0) return;
  }
}

template <typename P>
bool pumpUntil(P done, int ms = 60000) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  return done();
}

inline std::string iso(gint64 unixSeconds) {
  GDateTime* t = g_date_time_new_from_unix_utc(unixSeconds);
  gchar* text = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
  std::string out = text;
  g_free(text);
  g_date_time_unref(t);
  return out;
}

inline std::string content(int i) {
  if (i % 5 == 0) {
    return "Message " + std::to_string(i) +
           ": the ridge trail is clear as far as the second cairn, the stream crossing is knee deep and the "
           "hut has dry wood.";
  }
  return "Message " + std::to_string(i);
}

// Message i of a history whose newest is `newest` (0 the oldest; negative
// ones are older pages): runs of three each way, about five minutes apart,
// a route now and then, a failed send now and then.
inline Json message(int i, gint64 newestSeconds, int newest) {
  const bool sent = ((i + 3000) / 3) % 2 == 1;
  Json m = Json::object();
  m["message_id"] = "m" + std::to_string(i);
  m["peer_hash"] = kPeer;
  m["direction"] = sent ? "sent" : "received";
  m["content"] = content(i);
  m["timestamp"] = iso(newestSeconds - static_cast<gint64>(newest - i) * 300 + (i % 7) * 20);
  m["status"] = sent ? (i % 97 == 0 ? "failed" : "delivered") : "received";
  m["delivery_mode"] = "standard";
  if (!sent) {
    const bool lora = (i / 40) % 2 == 0;
    m["via_interface"] = lora ? "LoRa 868" : "Hilltop TCP";
    m["via_interface_type"] = lora ? "RNodeInterface" : "TCPClientInterface";
  }
  return m;
}

inline Json groupMessage(int i, gint64 newestSeconds) {
  const bool sent = i % 4 == 0;
  Json m = Json::object();
  m["message_id"] = "g" + std::to_string(i);
  char sender[33];
  std::snprintf(sender, sizeof sender, "%032x", 1 + i % 6);
  m["peer_hash"] = sent ? std::string(kPeer) : std::string(sender);
  m["direction"] = sent ? "sent" : "received";
  m["content"] = content(i);
  m["timestamp"] = iso(newestSeconds - static_cast<gint64>(kGroup - i) * 240);
  m["status"] = sent ? "delivered" : "received";
  m["group_id"] = kGroupId;
  return m;
}

struct World {
  std::string home;
  std::unique_ptr<standin::StandinServer> server;
  MemoryPreferences prefs;
  std::unique_ptr<QuarnProvider> store;
  gint64 newest = g_get_real_time() / G_USEC_PER_SEC - 600;
  int pagesServed = 0;
  // While an open's clock runs, the stand-in keeps its answers: it runs on
  // this main loop, so making and writing them (the open's refetch covers
  // all 10,000 cached messages) would count as the open's work, in some
  // runs and not others, as the threads happened to be scheduled. A back
  // end answers from a process of its own; the answers are let go once the
  // clock has stopped.
  bool holding = false;
  std::vector<std::pair<standin::StandinHandler, standin::StandinRequest>> held;
  std::map<std::string, int> askedDuringClock;

  void holdable(const std::string& action, standin::StandinHandler handler) {
    if (!handler) return;
    server->script(action, [this, handler](standin::StandinServer& s, const standin::StandinRequest& r) {
      if (!holding) return handler(s, r);
      held.emplace_back(handler, r);
      return std::optional<Json>();
    });
  }
  void release() {
    holding = false;
    auto taken = std::move(held);
    held.clear();
    for (auto& [handler, request] : taken) {
      if (std::optional<Json> body = handler(*server, request)) server->reply(request, std::move(*body));
    }
  }

  explicit World(const std::string& folder) {
    home = folder + "/backend";
    g_mkdir_with_parents(home.c_str(), 0700);
    standin::StandinOptions o;
    o.home = home;
    o.port = 0;
    server = std::make_unique<standin::StandinServer>(o);
    server->start();
    // The newest `limit` of the history; one older page of 50 before it,
    // then the history is complete.
    holdable("get_messages", [this](standin::StandinServer&, const standin::StandinRequest& r) {
      Json list = Json::array();
      if (r.frame.contains("before")) {
        if (pagesServed++ == 0) {
          for (int i = -50; i < 0; ++i) list.push_back(message(i, newest, kThread - 1));
        }
      } else {
        const int limit = r.frame.value("limit", 50);
        for (int i = std::max(0, kThread - limit); i < kThread; ++i) list.push_back(message(i, newest, kThread - 1));
      }
      return std::optional<Json>(Json{{"event", "messages"}, {"peer", kPeer}, {"messages", list}});
    });
    holdable("list_groups", [](standin::StandinServer&, const standin::StandinRequest&) {
      Json g{{"group_id", kGroupId}, {"name", "Ridge radio net"}, {"member_count", 7},
             {"updated_at", "2025-01-01T09:00:00Z"}, {"is_active", true}};
      return std::optional<Json>(Json{{"event", "groups"}, {"groups", Json::array({g})}});
    });
    holdable("get_group_messages", [this](standin::StandinServer&, const standin::StandinRequest&) {
      Json list = Json::array();
      for (int i = 0; i < kGroup; ++i) list.push_back(groupMessage(i, newest));
      return std::optional<Json>(Json{{"event", "group_messages"}, {"group_id", kGroupId}, {"messages", list}});
    });
    holdable("get_group_members", [](standin::StandinServer&, const standin::StandinRequest&) {
      return std::optional<Json>(
          Json{{"event", "group_members"}, {"group_id", kGroupId}, {"members", Json::array()}});
    });
    // What else opening a thread asks of the back end.
    for (const char* action : {"mark_read", "mark_group_read", "get_conversations", "get_peers"}) {
      holdable(action, server->handlerOf(action));
    }
    server->onRequest = [this](const standin::StandinRequest& r) {
      if (holding) ++askedDuringClock[r.action];
    };
    QuarnProviderDeps d;
    d.link.port = server->port();
    d.link.tokenPath = [path = server->tokenFile()]() -> std::optional<std::string> { return path; };
    d.preferences = &prefs;
    d.host.hasBundledBackend = [] { return false; };
    d.host.setGracefulShutdownHook = [](GracefulShutdownHook) {};
    store = std::make_unique<QuarnProvider>(std::move(d));
  }
  ~World() {
    store.reset();
    pump();
    server->stop();
  }
};

inline Gtk::Widget* findByName(Gtk::Widget& w, const std::string& name) {
  if (quarn::widgetKey(w) == name) return &w;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) {
      if (Gtk::Widget* found = findByName(*child, name)) return found;
    }
  }
  return nullptr;
}

inline int countRows(Gtk::Widget& w) {
  int n = quarn::widgetKey(w).starts_with("msg_row_") ? 1 : 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) n += countRows(*child);
  }
  return n;
}

struct CommsWindow {
  Gtk::OffscreenWindow window;
  ConversationsKey key;
  CommsScreen* screen = nullptr;
  explicit CommsWindow(QuarnProvider& store) {
    window.set_size_request(1000, 760);
    screen = Gtk::make_managed<CommsScreen>(store, key, [](bool) {});
    window.add(*screen);
    window.show_all();
    drawNow(window);
  }
};

struct PlainWindow {
  Gtk::OffscreenWindow window;
  Gtk::ScrolledWindow* scroll = nullptr;
  Gtk::ListBox* list = nullptr;
  PlainWindow() {
    window.set_size_request(1000, 760);
    scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    window.add(*scroll);
    window.show_all();
    drawNow(window);
  }
  // Builds the list of `count` labels and draws it at its bottom.
  void build(int count) {
    list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < count; ++i) list->append(*Gtk::make_managed<Gtk::Label>(content(i)));
    scroll->add(*list);
    list->show_all();
    drawNow(window);
    Glib::RefPtr<Gtk::Adjustment> adj = scroll->get_vadjustment();
    adj->set_value(adj->get_upper() - adj->get_page_size());
    drawNow(window);
  }
};

inline void report(const char* what, double ours, double theirs, const char* target, double limit) {
  const double ratio = theirs > 0 ? ours / theirs : 0;
  std::printf("%-34s %9.2f ms  list box %9.2f ms  ratio %6.3f  (target %s %.2f) %s\n", what, ours, theirs, ratio,
              target, limit, ratio <= limit ? "met" : "NOT MET");
  figure("thread", std::string(what) + ", against a list box", ratio, limit);
}

// The group's figures (thread_group.cpp).
struct GroupFigures {
  std::vector<std::pair<double, double>> turns; // open, its baseline
  int rows = 0;                                 // the rows the open built
  struct Append {
    double ours = 0;
    double plain = 0;  // one row appended to the plain thread
    double labels = 0; // one label appended to a list box, the older baseline
  };
  std::vector<Append> appends;
  bool ok = true;
};
// The group opened in turns with its baseline, then one message appended
// and its baseline; with `appendOnly` one open, then appends again and
// again, for profiling them (printed; nothing else measured).
GroupFigures measureGroup(World& world, const std::function<void()>& fillGroup, bool holdAnswers, bool appendOnly);
void reportGroup(const GroupFigures& f);

} // namespace quarn::bench::thread
