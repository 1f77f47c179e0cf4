// The thread benchmark's group: a group of 5,000 cached messages opened,
// against the same group in plain gtkmm (PlainThread with the group's
// messages and as many rows as the open built), taking turns as the direct
// open does; and one message appended, against one plain row appended to
// that same plain group (target: within 2x each). One label appended to a
// list box of as many labels is reported beside, for comparison.
//
// The append is what a window repaints: the harness's offscreen window
// marks itself whole for a repaint on every relayout (a window on the
// screen does not), so each side keeps its window's own repaint waiting
// and draws the list the append changed (the thread's message list, the
// plain thread's and the labels' scrolled windows), laid out, with the
// newest at the bottom.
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
  // The baseline: the same group in plain gtkmm, opened from the same
  // cached messages with as many rows as the open built, given one plain
  // row for each message the thread is given. Its list is what it draws.
  Gtk::Widget* pane = findByName(w.window, "group_thread");
  if (!pane) {
    std::fprintf(stderr, "no group pane\n");
    f.ok = false;
    return f;
  }
  auto plain = std::make_unique<PlainThread>(pane->get_allocated_width(), pane->get_allocated_height());
  plain->open(store.groupMessagesOf(kGroupId), f.rows);
  auto plainAppend = [&](const std::string& id) {
    MessagePtr added;
    for (const MessagePtr& m : store.groupMessagesOf(kGroupId)) {
      if (m && m->id == id) added = m;
    }
    if (!added) return -1.0;
    return withRepaintsHeld(plain->window(), [&] {
      const double start = nowMs();
      plain->append(added);
      drawPart(plain->window(), plain->scroll());
      return nowMs() - start;
    });
  };
  // The older baseline, for comparison: one label appended to a list box of
  // as many labels, the view kept at the bottom as the thread keeps it.
  auto p = std::make_unique<PlainWindow>();
  p->build(f.rows);
  auto labelAppend = [&] {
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
  // Taking turns as the opens do, after one of each that warms all sides
  // (the new text's glyphs, a first row of a new sender).
  timedAppend("g-warm", 59);
  plainAppend("g-warm");
  labelAppend();
  for (int turn = 0; turn < kOpenTurns; ++turn) {
    const std::string id = "g-new-" + std::to_string(turn);
    GroupFigures::Append a;
    a.ours = timedAppend(id, 60 + turn);
    if (!findByName(w.window, "msg_row_" + id)) {
      std::fprintf(stderr, "the appended message has no row\n");
      f.ok = false;
      return f;
    }
    quiet();
    a.plain = plainAppend(id);
    if (a.plain < 0) {
      std::fprintf(stderr, "the appended message is not in the cache\n");
      f.ok = false;
      return f;
    }
    quiet();
    a.labels = labelAppend();
    quiet();
    f.appends.push_back(a);
  }
  plain.reset();
  p.reset();
  pump();
  return f;
}

void reportGroup(const GroupFigures& f) {
  std::printf("group of %d messages (%d rows built) against the same in plain gtkmm (open and append)\n",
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
  figure("thread", "group (5,000 messages) open to first frame, against the plain group", ratio, 2);
  std::printf("  turns (open ms / plain ms):");
  for (const auto& [open, plain] : f.turns) std::printf(" %.1f/%.1f", open, plain);
  std::printf("\n");
  std::vector<double> appendOurs, appendPlain, appendLabels, appendRatios, labelRatios;
  for (const GroupFigures::Append& a : f.appends) {
    appendOurs.push_back(a.ours);
    appendPlain.push_back(a.plain);
    appendLabels.push_back(a.labels);
    appendRatios.push_back(a.ours / a.plain);
    labelRatios.push_back(a.ours / a.labels);
  }
  const double appendRatio = median(appendRatios);
  std::printf("%-34s %9.2f ms  plain    %9.2f ms  ratio %6.3f  (target <= 2.00, median of %d turns) %s\n",
              "one message appended", median(appendOurs), median(appendPlain), appendRatio, kOpenTurns,
              appendRatio <= 2.0 ? "met" : "NOT MET");
  figure("thread", "one message appended to the open group, against the plain group", appendRatio, 2);
  std::printf("%-34s %9.2f ms  list box %9.2f ms  ratio %6.3f  (for comparison: one label appended)\n",
              "  same, against a list box", median(appendOurs), median(appendLabels), median(labelRatios));
  std::printf("  turns (append ms / plain ms / list box ms):");
  for (const GroupFigures::Append& a : f.appends) std::printf(" %.2f/%.2f/%.2f", a.ours, a.plain, a.labels);
  std::printf("\n");
}

} // namespace quarn::bench::thread
