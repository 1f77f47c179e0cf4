#pragma once
// A value parsed from a large frame is made on the link's thread and freed
// wherever its reader is done with it; either way its memory stays with the
// thread's arena, and freed small blocks are not even merged, let alone
// handed back, until the heap is trimmed (a list of 50,000 contacts is
// about 80 MB of parsed values). So the heap is trimmed soon after a large
// frame, once its reads have had time to end, and once more a while later
// for reads that took longer. A large mesh refetches its lists every few
// seconds: frames that keep coming do not hold the release off for longer
// than kAtMostMs, else the process sat on a few hundred megabytes of freed
// values for as long as the mesh was busy.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include <malloc.h>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"

namespace quarn {

class MemoryRelease {
public:
  // After the last large frame of a burst...
  static constexpr std::int64_t kAfterMs = 1000;
  // ...but no later than this after the first one not yet released...
  static constexpr std::int64_t kAtMostMs = 5000;
  // ...and once more this long after a release that ended a burst.
  static constexpr std::int64_t kSweepMs = 5000;

  // `release` defaults to trimming the heap on a worker.
  explicit MemoryRelease(Clock& clock, std::function<void()> release = {})
      : clock_(clock), release_(release ? std::move(release) : [] {
          detail::submitToWorker([] { malloc_trim(0); });
        }) {}

  void soon() {
    const std::int64_t now = clock_.monotonicMs();
    if (!pending_) {
      pending_ = true;
      first_ = now;
    }
    last_ = now;
    arm(std::min(now + kAfterMs, first_ + kAtMostMs), false);
  }

private:
  void arm(std::int64_t at, bool sweep) {
    const std::int64_t delay = std::max<std::int64_t>(0, at - clock_.monotonicMs());
    timer_ = Timer::oneShot(delay, [this, sweep] { fire(sweep); }, clock_);
  }

  void fire(bool sweep) {
    release_();
    if (sweep) return;
    const std::int64_t now = clock_.monotonicMs();
    if (now - last_ < kAfterMs) {
      // Released at the cap while frames still come: the latest one's reads
      // are likely under way.
      first_ = now;
      arm(last_ + kAfterMs, false);
      return;
    }
    pending_ = false;
    arm(now + kSweepMs, true);
  }

  Clock& clock_;
  std::function<void()> release_;
  Timer timer_;
  bool pending_ = false;
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
};

} // namespace quarn
