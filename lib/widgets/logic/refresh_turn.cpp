#include "lib/widgets/logic/refresh_turn.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/utils/log.hpp"

namespace quarn {
namespace {

struct Queued {
  RefreshRank rank;
  std::uint64_t order;
  const void* job;
  WeakLife life;
  std::function<void()> run;
};

// The main thread's turn: the toolkit's refreshes never run elsewhere.
struct Turn {
  std::vector<Queued> queued;
  std::uint64_t next = 0;
  bool attached = false;
};

Turn& turn() {
  static Turn* t = new Turn(); // outlives every static owner
  return *t;
}

gboolean runTurn(gpointer);

void attach(Turn& t) {
  if (t.attached) return;
  t.attached = true;
  g_idle_add_full(kRefreshTurnPriority, &runTurn, nullptr, nullptr);
}

gboolean runTurn(gpointer) {
  Turn& t = turn();
  // Work asked for while the turn runs joins it (the source stays marked
  // as attached until the end).
  std::unordered_set<const void*> ran;
  std::vector<Queued> later;
  while (!t.queued.empty()) {
    auto first = std::min_element(t.queued.begin(), t.queued.end(), [](const Queued& a, const Queued& b) {
      return std::pair(a.rank, a.order) < std::pair(b.rank, b.order);
    });
    Queued next = std::move(*first);
    t.queued.erase(first);
    if (!next.life.alive()) continue;
    if (!ran.insert(next.job).second) {
      later.push_back(std::move(next));
      continue;
    }
    // A refresh that throws must not leave the turn marked as attached.
    guarded("refresh", next.run);
  }
  t.attached = false;
  if (!later.empty()) {
    t.queued = std::move(later);
    attach(t);
  }
  return G_SOURCE_REMOVE;
}

} // namespace

void queueRefresh(const void* job, RefreshRank rank, WeakLife life, std::function<void()> run) {
  Turn& t = turn();
  t.queued.push_back(Queued{rank, t.next++, job, std::move(life), std::move(run)});
  attach(t);
}

} // namespace quarn
