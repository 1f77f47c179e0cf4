// The thread benchmark's group: a group of 5,000 cached messages opened,
// against the same group in plain gtkmm (PlainThread with the group's
// messages and as many rows as the open built), taking turns as the direct
// open does; and one message appended, against one label appended to a
// list box of as many labels (target: within 2x each).
//
// The append is what a window repaints: the harness's offscreen window
// marks itself whole for a repaint on every relayout (a window on the
// screen does not), so each side keeps its window's own repaint waiting
// and draws the list the append changed (the thread's message list, the
// labels' scrolled window), laid out, with the newest at the bottom.
#include <functional>

#include "bench/thread_world.hpp"

namespace quarn::bench::thread {
namespace {

constexpr const char* kAppended = "Appended while the group is open";

// Runs what is queued, lays the window out and draws `part` of it alone.
void drawPart(Gtk::OffscreenWindow& window, Gtk::Widget& part) {
  pump();
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  pump();
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, part.get_allocated_width()),
                                             std::max(1, part.get_allocated_height()));
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(part.gobj(), cr->cobj());
}

// What earlier steps left to repaint is dropped and the window's own
// repaints wait while `step` runs.
template <typename F>
double withRepaintsHeld(Gtk::OffscreenWindow& window, F step) {
  drawNow(window);
  GdkWindow* gdkWindow = window.get_window()->gobj();
  if (cairo_region_t* stale = takeUpdateArea(gdkWindow)) cairo_region_destroy(stale);
  gdk_window_freeze_updates(gdkWindow);
  const double took = step();
  gdk_window_thaw_updates(gdkWindow);
  return took;
}

} // namespace

GroupFigures measureGroup(World& world, const std::function<void()>& fillGroup, bool holdAnswers,
                          bool appendOnly) {
  QuarnProvider& store = *world.store;
  GroupFigures f;
  CommsWindow w(store);
  auto timedGroupOpen = [&] {
    fillGroup();
    world.holding = holdAnswers;
    const double start = nowMs();
    w.screen->selectGroup(kGroupId);
    drawNow(w.window);
    const double took = nowMs() - start;
    world.release();
    return took;
  };
  // The same group in plain gtkmm, from the same cached messages, with
  // as many rows as the open built.
  auto plainGroupTurn = [&] {
    Gtk::Widget* pane = findByName(w.window, "group_thread");
    if (!pane) return -1.0;
    f.rows = countRows(w.window);
    const std::vector<MessagePtr> messages = store.groupMessagesOf(kGroupId);
    PlainThread p(pane->get_allocated_width(), pane->get_allocated_height());
    quiet();
    const double start = nowMs();
    p.open(messages, f.rows);
    const double took = nowMs() - start;
    p.close();
    return took;
  };
  timedGroupOpen();
  plainGroupTurn(); // warms both sides
  for (int turn = 0; turn < (appendOnly ? 0 : kOpenTurns); ++turn) {
    w.screen->closeThread();
    drawNow(w.window);
    const double open = timedGroupOpen();
    const double plain = plainGroupTurn();
    if (plain < 0) {
      std::fprintf(stderr, "no group pane\n");
      f.ok = false;
      return f;
    }
    f.turns.emplace_back(open, plain);
  }
  pumpUntil([&] { return store.connectionState() == WsConnectionState::connected; }, 100);
  drawNow(w.window);
  Gtk::Widget* list = findByName(w.window, "group_message_list");
  if (!list) {
    std::fprintf(stderr, "no group message list\n");
    f.ok = false;
    return f;
  }
  auto timedAppend = [&](const std::string& id, int second) {
    const std::size_t count = store.groupMessagesOf(kGroupId).size();
    const double took = withRepaintsHeld(w.window, [&] {
      // As for the opens and the status updates: the back end's making and
      // writing of the event and of its answers to what the client asks
      // then are not the client's work.
      world.holding = holdAnswers;
      world.server->pushEvent(Json{{"event", "group_message_received"},
                                   {"group_id", kGroupId},
                                   {"message_id", id},
                                   {"sender", "00000000000000000000000000000001"},
                                   {"content", kAppended},
                                   {"timestamp", iso(world.newest + second)}});
      const double start = nowMs();
      pumpUntil([&] { return store.groupMessagesOf(kGroupId).size() > count; });
      drawPart(w.window, *list);
      return nowMs() - start;
    });
    world.release();
    return took;
  };
  if (appendOnly) {
    // For profiling the append: again and again, each from a quiet process.
    std::vector<double> appends;
    for (int k = 0; k < 300; ++k) {
      appends.push_back(timedAppend("g-new-" + std::to_string(k), 60 + k));
      quiet();
    }
    std::printf("group append, median of %zu: %.2f ms\n", appends.size(), median(appends));
    return f;
  }
  // One label appended to a list box of as many as the group's open built
  // rows, the view kept at the bottom as the thread keeps it.
  auto p = std::make_unique<PlainWindow>();
  p->build(f.rows);
  auto plainAppend = [&] {
    return withRepaintsHeld(p->window, [&] {
      const double start = nowMs();
      p->list->append(*Gtk::make_managed<Gtk::Label>(kAppended));
      p->list->show_all();
      pump();
      gtk_container_check_resize(GTK_CONTAINER(p->window.gobj()));
      Glib::RefPtr<Gtk::Adjustment> adj = p->scroll->get_vadjustment();
      adj->set_value(adj->get_upper() - adj->get_page_size());
      drawPart(p->window, *p->scroll);
      return nowMs() - start;
    });
  };
  // Taking turns as the opens do, after one of each that warms both sides
  // (the new text's glyphs, a first row of a new sender).
  timedAppend("g-warm", 59);
  plainAppend();
  for (int turn = 0; turn < kOpenTurns; ++turn) {
    const std::string id = "g-new-" + std::to_string(turn);
    const double ours = timedAppend(id, 60 + turn);
    if (!findByName(w.window, "msg_row_" + id)) {
      std::fprintf(stderr, "the appended message has no row\n");
      f.ok = false;
      return f;
    }
    quiet();
    f.appends.emplace_back(ours, plainAppend());
    quiet();
  }
  p.reset();
  pump();
  return f;
}

void reportGroup(const GroupFigures& f) {
  std::printf("group of %d messages (%d rows built) against the same in plain gtkmm (open) and a list box of "
              "as many labels (append)\n",
              kGroup, f.rows);
  std::vector<double> ours, theirs, ratios;
  for (const auto& [open, plain] : f.turns) {
    ours.push_back(open);
    theirs.push_back(plain);
    ratios.push_back(open / plain);
  }
  const double ratio = median(ratios);
  std::printf("%-34s %9.2f ms  plain    %9.2f ms  ratio %6.3f  (target <= 2.00, median of %d turns) %s\n",
              "open to first frame", median(ours), median(theirs), ratio, kOpenTurns, ratio <= 2.0 ? "met" : "NOT MET");
  std::printf("  turns (open ms / plain ms):");
  for (const auto& [open, plain] : f.turns) std::printf(" %.1f/%.1f", open, plain);
  std::printf("\n");
  std::vector<double> appendOurs, appendTheirs, appendRatios;
  for (const auto& [append, plain] : f.appends) {
    appendOurs.push_back(append);
    appendTheirs.push_back(plain);
    appendRatios.push_back(append / plain);
  }
  const double appendRatio = median(appendRatios);
  std::printf("%-34s %9.2f ms  list box %9.2f ms  ratio %6.3f  (target <= 2.00, median of %d turns) %s\n",
              "one message appended", median(appendOurs), median(appendTheirs), appendRatio, kOpenTurns,
              appendRatio <= 2.0 ? "met" : "NOT MET");
  std::printf("  turns (append ms / list box ms):");
  for (const auto& [append, plain] : f.appends) std::printf(" %.2f/%.2f", append, plain);
  std::printf("\n");
}

} // namespace quarn::bench::thread
