/*
 * Appends time-stamped lines to a journal file whose folder is looked up on first use. One shared
 * record holds the state, path and generation under a mutex: the first line moves it from unknown
 * to lookingUp and posts the lookup, which ends in open or closed. Later lines are written
 * directly when open and discarded otherwise.
 */
#include "lib/services/ui_log.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <glib.h>

#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"
#include "lib/utils/paths.hpp"

namespace quarn {
namespace {

enum class JournalState { unknown, lookingUp, open, closed };

struct Journal {
  std::mutex mutex;
  JournalState state = JournalState::unknown;
  std::string path;
  // Raised by each reset. A lookup posted earlier finds a different number and leaves without
  // touching the new state.
  unsigned generation = 0;
};

Journal& journal() {
  // Never deleted, so logging still works while other static objects are being destroyed at exit.
  static Journal* j = new Journal();
  return *j;
}

std::string timeOfDay() {
  GDateTime* now = g_date_time_new_now_local();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", g_date_time_get_hour(now), g_date_time_get_minute(now),
                g_date_time_get_second(now), g_date_time_get_microsecond(now) / 1000);
  g_date_time_unref(now);
  return buf;
}

// Like the host log: about a day of a failing back end's lines, then the
// previous file is kept as ".1".
constexpr std::uint64_t kRolloverBytes = 512 * 1024;

void append(const std::string& path, const std::string& text) { appendToLogFile(path, text, kRolloverBytes); }

} // namespace

void uiLog(std::string_view text) {
  try {
    std::string line = timeOfDay() + " " + std::string(text) + "\n";
    auto& j = journal();
    std::lock_guard lock(j.mutex);
    switch (j.state) {
    case JournalState::open:
      append(j.path, line);
      return;
    case JournalState::lookingUp:
    case JournalState::closed:
      return;
    case JournalState::unknown:
      break;
    }
    j.state = JournalState::lookingUp;
    const unsigned generation = j.generation;
    // The first line travels inside the closure, so it is not lost with those dropped during the
    // lookup; it is written right after the opening marker.
    postMicrotask([line = std::move(line), generation]() {
      auto dir = paths::appSupportDir();
      auto& jj = journal();
      std::lock_guard lock2(jj.mutex);
      if (jj.generation != generation) return;
      if (!dir) {
        jj.state = JournalState::closed;
        return;
      }
      jj.path = *dir + "/ui_debug.log";
      jj.state = JournalState::open;
      append(jj.path, "── ui journal opened ──\n" + line);
    });
  } catch (...) {
  }
}

void uiLogResetForTests() {
  auto& j = journal();
  std::lock_guard lock(j.mutex);
  j.state = JournalState::unknown;
  j.path.clear();
  ++j.generation;
}

} // namespace quarn
