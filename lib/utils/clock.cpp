/*
 * Runs callbacks after a delay, on GLib timeouts or on a clock moved by hand, and wraps them in an
 * owning Timer. SystemClock tracks pending entries by id, without a lock, so it belongs to the
 * main-loop thread. FakeClock sorts timers by due time, then id, and advance() plays them. Timer
 * reaches either through Clock and holds a plain pointer to it, so the clock must outlive an
 * active Timer.
 */
#include "lib/utils/clock.hpp"

#include <glib.h>

#include "lib/utils/log.hpp"

namespace quarn {

Clock& Clock::system() {
  static SystemClock* clock = new SystemClock(); // never destroyed: timers may outlive statics
  return *clock;
}

// Owned through live_ and also passed to GLib as callback data. No destroy notify is registered,
// so fire, cancel and the destructor each delete it themselves.
struct SystemClock::Entry {
  SystemClock* owner;
  TimerId id;
  guint source;
  std::function<void()> fn;
};

SystemClock::~SystemClock() {
  for (auto& [id, e] : live_) {
    g_source_remove(e->source);
    delete e;
  }
}

std::int64_t SystemClock::wallMs() const { return g_get_real_time() / 1000; }
std::int64_t SystemClock::monotonicMs() const { return g_get_monotonic_time() / 1000; }

int SystemClock::fire(void* data) {
  auto* e = static_cast<Entry*>(data);
  // Unregistered and freed before fn runs, so a callback that cancels its own id finds nothing and
  // cannot free the entry twice.
  e->owner->live_.erase(e->id);
  auto fn = std::move(e->fn);
  delete e;
  guarded("timer", fn);
  return G_SOURCE_REMOVE;
}

TimerId SystemClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
  auto* e = new Entry{this, next_++, 0, std::move(fn)};
  // Clamps to what GLib's unsigned interval can hold: -5 becomes 0, and larger values stop at
  // G_MAXUINT.
  const guint ms = delayMs <= 0 ? 0u : (delayMs > G_MAXUINT ? G_MAXUINT : static_cast<guint>(delayMs));
  e->source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &SystemClock::fire, e, nullptr);
  live_[e->id] = e;
  return e->id;
}

void SystemClock::cancel(TimerId id) {
  auto it = live_.find(id);
  if (it == live_.end()) return;
  g_source_remove(it->second->source);
  delete it->second;
  live_.erase(it);
}

FakeClock::FakeClock(std::int64_t wallStartMs, std::int64_t monotonicStartMs)
    : wall_(wallStartMs), mono_(monotonicStartMs) {}

TimerId FakeClock::schedule(std::int64_t delayMs, std::function<void()> fn) {
  const TimerId id = next_++;
  timers_.emplace(Due{mono_ + (delayMs < 0 ? 0 : delayMs), id}, std::move(fn));
  return id;
}

void FakeClock::cancel(TimerId id) {
  // The map is ordered by due time first, so finding an id takes a scan.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.id == id) {
      timers_.erase(it);
      return;
    }
  }
}

void FakeClock::advance(std::int64_t ms) {
  const std::int64_t target = mono_ + ms;
  while (!timers_.empty() && timers_.begin()->first.at <= target) {
    auto it = timers_.begin();
    const std::int64_t step = it->first.at - mono_;
    // Time moves to the due moment before the callback, which then sees the right clock. A 40 ms
    // periodic timer under advance(100) fires at 40 and 80, and the last 20 ms are added after the
    // loop.
    mono_ = it->first.at;
    wall_ += step;
    auto fn = std::move(it->second);
    timers_.erase(it);
    guarded("fake timer", fn);
  }
  wall_ += target - mono_;
  mono_ = target;
}

Timer::Timer(Timer&& o) noexcept : state_(std::move(o.state_)) {}

Timer& Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    cancel();
    state_ = std::move(o.state_);
  }
  return *this;
}

void Timer::arm(const std::shared_ptr<State>& st) {
  // A weak pointer keeps the clock's stored callback from holding the state alive after its Timer
  // is gone.
  std::weak_ptr<State> weak = st;
  st->id = st->clock->schedule(st->period, [weak]() {
    auto s = weak.lock();
    if (!s || !s->active) return;
    if (s->periodic) {
      // Re-arms before calling fn, so that a cancel() inside the callback hits the new id and
      // stops the series.
      arm(s);
    } else {
      s->active = false;
    }
    auto fn = s->fn; // the callback may cancel or replace this timer
    fn();
  });
}

Timer Timer::oneShot(std::int64_t delayMs, std::function<void()> fn, Clock& clock) {
  Timer t;
  t.state_ = std::make_shared<State>();
  t.state_->clock = &clock;
  t.state_->active = true;
  t.state_->period = delayMs;
  t.state_->fn = std::move(fn);
  arm(t.state_);
  return t;
}

Timer Timer::periodic(std::int64_t periodMs, std::function<void()> fn, Clock& clock) {
  Timer t = oneShot(periodMs, std::move(fn), clock);
  // Setting this after arming works because neither clock here runs a callback inside schedule().
  t.state_->periodic = true;
  return t;
}

void Timer::cancel() {
  if (!state_) return;
  // A one-shot that has fired is already inactive, so only its state is dropped.
  if (state_->active) {
    state_->active = false;
    state_->clock->cancel(state_->id);
  }
  state_.reset();
}

} // namespace quarn
