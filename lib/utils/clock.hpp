#pragma once
// Time sources. Durations (cooldowns, crash windows, deadlines) are measured
// on the monotonic clock; the wall clock is only for times that are stored or
// shown. Every timer goes through a Clock so tests can drive time by hand.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace quarn {

using TimerId = std::uint64_t;

class Clock {
public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t wallMs() const = 0;
  // Milliseconds on a clock that never jumps; only differences mean anything.
  virtual std::int64_t monotonicMs() const = 0;
  // Calls fn once after delayMs on the main loop. Returns an id for cancel().
  virtual TimerId schedule(std::int64_t delayMs, std::function<void()> fn) = 0;
  // Cancelling an id that already fired or was cancelled does nothing.
  virtual void cancel(TimerId id) = 0;

  // The process-wide real clock (GLib main loop timers).
  static Clock& system();
};

class SystemClock final : public Clock {
public:
  ~SystemClock() override;
  std::int64_t wallMs() const override;
  std::int64_t monotonicMs() const override;
  TimerId schedule(std::int64_t delayMs, std::function<void()> fn) override;
  void cancel(TimerId id) override;

private:
  struct Entry;
  static int fire(void* data);
  TimerId next_ = 1;
  std::map<TimerId, Entry*> live_;
};

// A clock that moves only when told to. advance() fires every timer that
// falls due, in due order, including timers scheduled by those callbacks.
class FakeClock final : public Clock {
public:
  explicit FakeClock(std::int64_t wallStartMs = 1'700'000'000'000, std::int64_t monotonicStartMs = 1'000'000);
  std::int64_t wallMs() const override { return wall_; }
  std::int64_t monotonicMs() const override { return mono_; }
  TimerId schedule(std::int64_t delayMs, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  void advance(std::int64_t ms);
  // Moves only the wall clock (the user changed the system time).
  void setWall(std::int64_t wallMs) { wall_ = wallMs; }
  std::size_t pendingTimers() const { return timers_.size(); }

private:
  struct Due {
    std::int64_t at;
    TimerId id;
    bool operator<(const Due& o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  std::int64_t wall_;
  std::int64_t mono_;
  TimerId next_ = 1;
  std::map<Due, std::function<void()>> timers_;
};

// A cancellable one-shot or periodic timer on a Clock. Cancelled when
// destroyed, so an owner's timer can never fire into a dead owner.
class Timer {
public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer(Timer&& o) noexcept;
  Timer& operator=(Timer&& o) noexcept;
  ~Timer() { cancel(); }

  static Timer oneShot(std::int64_t delayMs, std::function<void()> fn, Clock& clock = Clock::system());
  static Timer periodic(std::int64_t periodMs, std::function<void()> fn, Clock& clock = Clock::system());

  void cancel();
  bool active() const { return state_ && state_->active; }

private:
  struct State {
    Clock* clock = nullptr;
    TimerId id = 0;
    bool active = false;
    bool periodic = false;
    std::int64_t period = 0;
    std::function<void()> fn;
  };
  static void arm(const std::shared_ptr<State>& st);
  std::shared_ptr<State> state_;
};

} // namespace quarn
