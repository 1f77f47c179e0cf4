// The message lists of the Chats screen against plain gtkmm, in the same
// run (needs a display:
// tests/support/with-xvfb.sh ./build/bench/quarn_bench_thread; with `open`
// it only opens the direct thread, again and again, for profiling, and
// with `append` it appends to the open group the same way).
//
// A direct thread of 10,000 cached messages (filled by fetchMessages from a
// scripted in-process stand-in):
//  - open to its first frame, against the same thread made in plain gtkmm
//    (PlainThread: the messages taken in order, the header, the composer
//    and as many rows as the open built), the two taking turns (target: at
//    most the plain thread, the median of the turns' ratios);
//  - one older page of 50 arriving, against prepending 50 labels to a list
//    box of as many labels as the open built rows (target: within 2x);
//  - scrolling from the newest to the oldest in 200 drawn steps, against the
//    same on a list box of 10,000 labels (target: total within 2x, longest
//    step within 3x);
//  - one status update of the newest sent message, the view at the bottom:
//    the event handled, the thread refreshed and laid out, and the area it
//    invalidated drawn (target: at most 1 % of the open). The machine's
//    speed drifts over seconds, so the share is taken in rounds of an open
//    and then one send's nine updates, and the median round counts; the
//    oldest sent message at the top of the history, for scale;
//  - resident memory grown by the open and the scroll, against the list box
//    built and scrolled (target: at most the list box's).
// A group of 5,000 cached messages opened and appended to: see
// thread_group.cpp.
//
// Every other step is laid out and drawn whole into an image surface before
// the clock stops, the same for both sides. Times are the main thread's
// processor time, so other work on the machine does not count. The stand-in runs on
// this process's main loop: while an open's clock runs it keeps its answers
// to what the open asks (see World::holding), and lets them go after.
#include <gtkmm.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/rebuild_figures.hpp"
#include "bench/thread_support.hpp"
#include "bench/thread_world.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/app_shell.hpp"
#include "lib/screens/conversations/comms_screen.hpp"
#include "lib/utils/preferences.hpp"
#include "standin/standin_server.hpp"
#include "lib/widgets/widget_key.hpp"

namespace {

using namespace quarn;
using namespace quarn::bench::thread;
using quarn::bench::addPlainStyles;
using quarn::bench::drawNow;
using quarn::bench::median;
using quarn::bench::PlainThread;
using quarn::bench::pump;
using quarn::bench::residentKb;
using quarn::bench::takeUpdateArea;

struct ScrollFigures {
  double total = 0;
  double longest = 0;
};

// From the bottom to the top in equal steps of the current range, each
// drawn.
ScrollFigures scrollToTop(Gtk::OffscreenWindow& window, Gtk::ScrolledWindow& scroll) {
  ScrollFigures f;

  Glib::RefPtr<Gtk::Adjustment> adj = scroll.get_vadjustment();
  for (int k = 1; k <= kSteps; ++k) {
    const double start = nowMs();
    const double range = adj->get_upper() - adj->get_page_size();
    adj->set_value(range * (1.0 - static_cast<double>(k) / kSteps));
    drawNow(window);
    const double took = nowMs() - start;
    f.total += took;
    f.longest = std::max(f.longest, took);
  }
  return f;
}

} // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (!quarn::bench::startDisplayBench(argc, argv, "quarn-thread-bench-XXXXXX", folder)) return 1;
  // The baseline's style sheet is on the screen from the start, so both
  // sides' widgets are matched against the same rules.
  Glib::RefPtr<Gtk::CssProvider> plainStyles = addPlainStyles();
  // Last, after the world below is gone, however the run ends.
  struct End {
    const std::string& folder;
    ~End() { quarn::bench::endDisplayBench(folder); }
  } end{folder};
  // `open`: only the direct thread's open, again and again, for profiling
  // it; `append`: the group's append, the same way.
  const std::string only = argc > 1 ? argv[1] : "";
  // `unheld`: the back end answers during the opens' clocks too, for
  // comparison with the figures taken that way before.
  const bool holdAnswers = only != "unheld";
  if (only == "process") gClock = CLOCK_PROCESS_CPUTIME_ID;
  {
    World world(folder);
    QuarnProvider& store = *world.store;
    if (!pumpUntil([&] { return store.connectionState() == WsConnectionState::connected; })) return 1;
    // The store keeps a whole history only for the thread on screen (a
    // closed one keeps its newest page), so each open below is of a thread
    // filled while it was the store's open one, outside the clock.
    bool filled = true;
    auto fillDirect = [&] {
      store.setOpenThread(std::string(kPeer), std::nullopt);
      auto filling = store.fetchMessages(kPeer, kThread);
      spawn(std::move(filling), "bench fill");
      filled = filled && pumpUntil([&] { return store.getMessages(kPeer).size() >= static_cast<std::size_t>(kThread); });
      quiet();
    };
    auto fillGroup = [&] {
      store.setOpenThread(std::nullopt, std::string(kGroupId));
      auto group = store.fetchGroupMessages(kGroupId);
      spawn(std::move(group), "bench group fill");
      filled = filled &&
               pumpUntil([&] { return store.groupMessagesOf(kGroupId).size() == static_cast<std::size_t>(kGroup); });
      quiet();
    };

    // ---- the direct thread
    double openMs = 0, pageMs = 0, statusTopMs = 0, statusRedrawMs = 0, idleDrawMs = 0;
    int openRows = 0; // the rows the open built: the baselines build as many
    std::vector<std::pair<double, double>> openTurns; // open, its baseline
    std::vector<std::pair<double, double>> statusRounds; // open, median update
    ScrollFigures threadScroll;
    long threadGrowth = 0;
    if (only != "append") {
      CommsWindow w(store);
      // Warm the fonts and the row code on a short open first.
      w.screen->selectGroup(kGroupId);
      drawNow(w.window);
      w.screen->closeThread();
      drawNow(w.window);

      // The thread opened to its first frame.
      auto timedOpen = [&] {
        fillDirect();
        world.holding = holdAnswers;
        const double start = nowMs();
        w.screen->selectPeer(kPeer);
        drawNow(w.window);
        const double took = nowMs() - start;
        world.release();
        return took;
      };
      std::vector<double> opens;
      if (only == "open") {
        int rows = 0;
        for (int run = 0; run < 40; ++run) {
          opens.push_back(timedOpen());
          rows = countRows(w.window);
          w.screen->closeThread();
          drawNow(w.window);
        }
        std::printf("direct thread open, median of %zu: %.2f ms (%d rows)\n", opens.size(), median(opens), rows);
        return 0;
      }
      fillDirect(); // the cache is not the open's growth
      const long before = residentKb();
      for (int run = 0; run < 3; ++run) {
        opens.push_back(timedOpen());
        if (run < 2) {
          w.screen->closeThread();
          drawNow(w.window);
        }
      }
      openMs = median(opens);
      openRows = countRows(w.window);
      // Let the open's own refetch of the newest page settle.
      pumpUntil([&] { return store.connectionState() == WsConnectionState::connected; }, 100);
      drawNow(w.window);

      const double pageStart = nowMs();
      auto older = store.fetchOlderMessages(kPeer);
      spawn(std::move(older), "bench page");
      pumpUntil([&] { return store.getMessages(kPeer).size() == static_cast<std::size_t>(kThread + 50); });
      drawNow(w.window);
      pageMs = nowMs() - pageStart;

      auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(findByName(w.window, std::string("comms_message_list_") + kPeer));
      if (!scroll) {
        std::fprintf(stderr, "no message list\n");
        return 1;
      }
      threadScroll = scrollToTop(w.window, *scroll);
      threadGrowth = residentKb() - before;

      // For scale: the same window drawn again with nothing changed.
      drawNow(w.window);
      const double idleStart = nowMs();
      w.window.queue_draw();
      drawNow(w.window);
      idleDrawMs = nowMs() - idleStart;

      // Status updates as a send goes through them: retrying with a rising
      // count, then delivered. Each is what the user waits for: the event
      // handled, the thread refreshed and laid out, and the next frame
      // drawn — the area the update invalidated, which is what a window
      // repaints (into a buffer of that area's size). The window's own
      // repaints wait meanwhile, and what earlier steps left invalid is
      // dropped first, so only this update's area is drawn.
      auto drawArea = [&](cairo_region_t* area) {
        cairo_rectangle_int_t box{};
        cairo_region_get_extents(area, &box);
        auto surface =
            Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, box.width), std::max(1, box.height));
        auto cr = Cairo::Context::create(surface);
        cr->translate(-box.x, -box.y);
        gdk_cairo_region(cr->cobj(), area);
        cr->clip();
        gtk_widget_draw(GTK_WIDGET(w.window.gobj()), cr->cobj());
      };
      std::vector<double> redraws;
      auto statusUpdates = [&](const std::string& target, int sends) {
        std::vector<double> times;
        for (int step = 0; step < 9 * sends; ++step) {
          const int k = step % 9 + 1;
          const bool done = k == 9;
          Json ev{{"event", "message_status_update"}, {"message_id", target},
                  {"status", done ? "delivered" : "retrying"}};
          if (!done) ev["retry_count"] = k;
          drawNow(w.window);
          GdkWindow* gdkWindow = w.window.get_window()->gobj();
          if (cairo_region_t* stale = takeUpdateArea(gdkWindow)) cairo_region_destroy(stale);
          bool notified = false;
          Subscription watch = store.addListener([&] { notified = true; });
          gdk_window_freeze_updates(gdkWindow);
          // The clock starts once the stand-in has written the event to the
          // connection: making and sending it is the back end's work, done in
          // a process of its own outside this benchmark.
          world.server->pushEvent(ev);
          const double start = nowMs();
          const std::string want = ev["status"];
          // Checked from the newest message, where the target is: a scan of
          // the whole history here would weigh as much as the update.
          pumpUntil([&] {
            if (!notified) return false;
            notified = false;
            const auto& messages = store.getMessages(kPeer);
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
              if ((*it)->id == target) return (*it)->status == want;
            }
            return true;
          });
          pump();
          gtk_container_check_resize(GTK_CONTAINER(w.window.gobj()));
          pump();
          gtk_container_check_resize(GTK_CONTAINER(w.window.gobj()));
          cairo_region_t* area = gdk_window_get_update_area(gdkWindow);
          if (area) drawArea(area);
          times.push_back(nowMs() - start);
          if (area) {
            // For scale: the same area drawn again, nothing changed.
            const double again = nowMs();
            drawArea(area);
            redraws.push_back(nowMs() - again);
            cairo_region_destroy(area);
          }
          gdk_window_thaw_updates(gdkWindow);
          watch.cancel();
        }
        return median(times);
      };
      // The oldest sent message, in view at the top after the scroll.
      std::string oldest, newest;
      for (const MessagePtr& m : store.getMessages(kPeer)) {
        if (!m->isSent()) continue;
        if (oldest.empty()) oldest = m->id;
        newest = m->id;
      }
      if (!findByName(w.window, "msg_row_" + oldest)) {
        std::fprintf(stderr, "the oldest sent row is not built\n");
        return 1;
      }
      settle(w.window);
      statusTopMs = statusUpdates(oldest, 3);
      // Back at the bottom, where a send is watched: the newest sent
      // message.
      Glib::RefPtr<Gtk::Adjustment> adj = scroll->get_vadjustment();
      for (int i = 0; i < 5; ++i) {
        adj->set_value(adj->get_upper() - adj->get_page_size());
        drawNow(w.window);
      }
      settle(w.window);
      std::printf("direct thread: %d rows built of %zu messages after the scroll\n", countRows(*scroll),
                  store.getMessages(kPeer).size());
      // Rounds: the thread opened again (at the bottom, where it was left),
      // then one send's updates, each round's share from its own open.
      redraws.clear();
      for (int round = 0; round < kStatusRounds; ++round) {
        w.screen->closeThread();
        drawNow(w.window);
        const double open = timedOpen();
        pumpUntil([&] { return store.connectionState() == WsConnectionState::connected; }, 100);
        settle(w.window);
        if (!findByName(w.window, "msg_row_" + newest)) {
          std::fprintf(stderr, "the newest sent row is not built\n");
          return 1;
        }
        statusRounds.emplace_back(open, statusUpdates(newest, 1));
      }
      statusRedrawMs = median(redraws);

      // The open against the same thread in plain gtkmm, taking turns: the
      // machine's speed drifts over seconds, and an open and a baseline
      // measured a minute apart gave ratios from 14 to 59. Each side starts
      // on a quiet process: what the other left running (the open's own
      // requests answered and merged, the fill's answer released on a
      // worker) is done before its clock starts.
      auto plainTurn = [&](bool timed) {
        Gtk::Widget* pane = findByName(w.window, "direct_thread");
        if (!pane) return -1.0;
        const int rows = countRows(w.window);
        const std::vector<MessagePtr> messages = store.getMessages(kPeer);
        PlainThread p(pane->get_allocated_width(), pane->get_allocated_height());
        quiet();
        const double start = nowMs();
        p.open(messages, rows);
        const double took = nowMs() - start;
        p.close();
        if (timed) openRows = rows;
        return took;
      };
      plainTurn(false); // warms the plain widgets' fonts and styles
      for (int turn = 0; turn < kOpenTurns; ++turn) {
        w.screen->closeThread();
        drawNow(w.window);
        const double open = timedOpen();
        const double plain = plainTurn(true);
        if (plain < 0) {
          std::fprintf(stderr, "no thread pane\n");
          return 1;
        }
        openTurns.emplace_back(open, plain);
      }
    }
    pump();

    // ---- the group
    const GroupFigures group = measureGroup(world, fillGroup, holdAnswers, only == "append");
    if (!group.ok) return 1;
    if (only == "append") return 0;
    pump();
    if (!filled) {
      std::fprintf(stderr, "the stand-in did not fill the caches\n");
      return 1;
    }

    // ---- the baselines
    double prependMs = 0;
    ScrollFigures plainScroll;
    long plainGrowth = 0;
    {
      auto p = std::make_unique<PlainWindow>();
      p->build(openRows);
      const double prependStart = nowMs();
      for (int i = 0; i < 50; ++i) p->list->insert(*Gtk::make_managed<Gtk::Label>(content(i)), 0);
      p->list->show_all();
      drawNow(p->window);
      prependMs = nowMs() - prependStart;
      p.reset();
      pump();
    }
    {
      // Scrolled end to end, the list box holds the whole history.
      const long before = residentKb();
      auto p = std::make_unique<PlainWindow>();
      p->build(kThread);
      plainScroll = scrollToTop(p->window, *p->scroll);
      plainGrowth = residentKb() - before;
      p.reset();
      pump();
    }
    std::printf("direct thread of %d messages (%d rows built) against the same in plain gtkmm (open), a list box "
                "of as many labels (page) and one of %d (scroll)\n",
                kThread, openRows, kThread);
    {
      std::vector<double> ours, theirs;
      for (const auto& [open, plain] : openTurns) {
        ours.push_back(open);
        theirs.push_back(plain);
      }
      // Each turn's ratio, its two sides measured seconds apart; the
      // median of the turns' ratios counts.
      std::vector<double> ratios;
      for (const auto& [open, plain] : openTurns) ratios.push_back(open / plain);
      const double ratio = median(ratios);
      std::printf("%-34s %9.2f ms  plain    %9.2f ms  ratio %6.3f  (target <= 1.00, median of %d turns) %s\n",
                  "open to first frame", median(ours), median(theirs), ratio, kOpenTurns,
                  ratio <= 1.0 ? "met" : "NOT MET");
      quarn::bench::figure("thread", "direct thread (10,000 messages) open to first frame, against the plain thread", ratio, 1);
      std::printf("  turns (open ms / plain ms):");
      for (const auto& [open, plain] : openTurns) std::printf(" %.1f/%.1f", open, plain);
      std::printf("\n");
    }
    report("one older page", pageMs, prependMs, "<=", 2.0);
    report("scroll, 200 steps, total", threadScroll.total, plainScroll.total, "<=", 2.0);
    report("scroll, longest step", threadScroll.longest, plainScroll.longest, "<=", 3.0);
    std::vector<double> roundOpens, roundUpdates, roundShares;
    for (const auto& [open, update] : statusRounds) {
      roundOpens.push_back(open);
      roundUpdates.push_back(update);
      roundShares.push_back(update / open);
    }
    const double statusMs = median(roundUpdates);
    const double statusShare = median(roundShares);
    std::printf("%-34s %9.2f ms  open %9.2f ms  ratio %6.4f  (target <= 0.01, median of %d rounds) %s\n",
                "one status update", statusMs, median(roundOpens), statusShare, kStatusRounds,
                statusShare <= 0.01 ? "met" : "NOT MET");
    quarn::bench::figure("thread", "one status update, share of the open", statusShare, 0.01, "%.4f");
    std::printf("  rounds (open ms / update ms):");
    for (const auto& [open, update] : statusRounds) std::printf(" %.1f/%.3f", open, update);
    std::printf("\n");
    std::printf("%-34s %9.2f ms  ratio %6.4f  (for scale: the oldest sent message, at the top)\n",
                "  same, oldest of the history", statusTopMs, statusTopMs / openMs);
    std::printf("%-34s %9.2f ms  ratio %6.4f  (for scale: its area drawn again, nothing changed)\n",
                "  its frame alone", statusRedrawMs, statusRedrawMs / openMs);
    std::printf("%-34s %9.2f ms  (for scale: the window drawn again unchanged)\n", "  one whole frame", idleDrawMs);
    std::printf("%-34s %9ld kB  list box %9ld kB  (target <= the list box's) %s\n", "memory growth", threadGrowth,
                plainGrowth, threadGrowth <= plainGrowth ? "met" : "NOT MET");
    quarn::bench::figure("thread", "memory growth over the runs, the list box's as the bound", static_cast<double>(threadGrowth),
           static_cast<double>(plainGrowth), "%.0f", " kB");
    reportGroup(group);
    std::printf("back-end answers %s during the opens' clocks; asked then:", holdAnswers ? "held" : "NOT held");
    for (const auto& [action, count] : world.askedDuringClock) std::printf(" %s %d", action.c_str(), count);
    std::printf("\n");
  }
  return 0;
}
