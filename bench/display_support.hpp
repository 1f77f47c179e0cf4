#pragma once
// Shared by the benchmarks that time drawing on a display: letting the
// toolkit finish what is queued, and the median of the runs.
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/theme/logic/assets.hpp"
#include "lib/widgets/ui_init.hpp"

namespace quarn::bench {

// The staged fonts and icons and the light theme (after Gtk::Main exists).
inline void initDisplayBench() {
  quarn::assets::setDirOverride(std::string(QUARN_STAGE_DIR) + "/assets");
  quarn::initializeUi(quarn::Brightness::light);
}

// Runs the main loop until nothing is pending, three times over.
inline void settleDisplay() {
  for (int round = 0; round < 3; ++round) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    g_usleep(1000);
  }
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace quarn::bench
