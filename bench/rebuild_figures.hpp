#pragma once
// Shared by the display benchmarks that rebuild one piece of a screen many
// times against a list box of plain labels built the same way: time per
// rebuild (each one drawn before the next) and resident memory after the
// first rebuild against after the last, so a leak per rebuild shows.
#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/display_support.hpp"
#include "bench/figures.hpp"

namespace quarn::bench {

// Runs the main loop until nothing is pending (drawing included).
inline void drainDisplay() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct RebuildFigures {
  double usPerRebuild = 0;
  long rssAfterFirst = 0;
  long rssAfterLast = 0;
};

inline RebuildFigures measureRebuilds(int rebuilds, const std::function<void()>& rebuild) {
  RebuildFigures f;
  rebuild();
  drainDisplay();
  f.rssAfterFirst = residentKb();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rebuilds; ++i) {
    rebuild();
    drainDisplay();
  }
  f.usPerRebuild = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                   rebuilds;
  f.rssAfterLast = residentKb();
  return f;
}

// A scrolling window whose list box of `labels` is replaced on each call.
class LabelListBaseline {
public:
  LabelListBaseline() {
    window_.set_default_size(700, 900);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    holder_ = Gtk::make_managed<Gtk::Box>();
    scroller->add(*holder_);
    window_.add(*scroller);
    window_.show_all();
  }
  void rebuild(const std::vector<std::string>& labels) {
    delete list_;
    list_ = Gtk::make_managed<Gtk::ListBox>();
    for (const std::string& text : labels) list_->append(*Gtk::make_managed<Gtk::Label>(text));
    holder_->pack_start(*list_);
    list_->show_all();
  }

private:
  Gtk::Window window_;
  Gtk::Box* holder_ = nullptr;
  Gtk::ListBox* list_ = nullptr;
};

inline int countLabels(Gtk::Widget& w) {
  int n = dynamic_cast<Gtk::Label*>(&w) ? 1 : 0;
  if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
    for (Gtk::Widget* child : c->get_children()) n += countLabels(*child);
  }
  return n;
}

inline void reportRebuilds(const char* benchmark, const char* name, int labels, const RebuildFigures& piece, const RebuildFigures& list,
                           int listRows, double targetRatio) {
  std::printf("%-22s %5d labels  rebuild %9.0f us  %d-label list %9.0f us  ratio %.2f (target < %.0f)  "
              "RSS %ld -> %ld kB (%+.1f %%, target within 5 %%)\n",
              name, labels, piece.usPerRebuild, listRows, list.usPerRebuild,
              list.usPerRebuild > 0 ? piece.usPerRebuild / list.usPerRebuild : 0, targetRatio, piece.rssAfterFirst,
              piece.rssAfterLast,
              piece.rssAfterFirst > 0 ? 100.0 * (piece.rssAfterLast - piece.rssAfterFirst) / piece.rssAfterFirst : 0);
  if (list.usPerRebuild > 0) figure(benchmark, std::string(name) + ", against the list", piece.usPerRebuild / list.usPerRebuild, targetRatio);
  if (piece.rssAfterFirst > 0) {
    figure(benchmark, std::string(name) + ", resident memory growth",
           100.0 * (piece.rssAfterLast - piece.rssAfterFirst) / piece.rssAfterFirst, 5, "%+.1f", " %");
  }
}

} // namespace quarn::bench
