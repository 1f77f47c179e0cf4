#pragma once
// A value parsed from a large frame is made on the link's thread and freed
// wherever its reader is done with it; either way its memory stays with the
// parsing thread's arena, which the main loop's own allocations never reuse
// (about 200 MB after a list of 50,000 contacts). It is handed back to the
// system a while after the last large frame, when the reads that took it
// have ended.
#include <cstdint>
#include <functional>
#include <utility>

#include <malloc.h>

#include "lib/utils/async.hpp"
#include "lib/utils/clock.hpp"

namespace quarn {

class MemoryRelease {
public:
  static constexpr std::int64_t kAfterMs = 5000;

  // `release` defaults to trimming the heap on a worker.
  explicit MemoryRelease(Clock& clock, std::function<void()> release = {})
      : clock_(clock), release_(release ? std::move(release) : [] {
          detail::submitToWorker([] { malloc_trim(0); });
        }) {}

  // Each call moves the release later: one release after a burst.
  void soon() { timer_ = Timer::oneShot(kAfterMs, release_, clock_); }

private:
  Clock& clock_;
  std::function<void()> release_;
  Timer timer_;
};

} // namespace quarn
