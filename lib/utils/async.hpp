#pragma once
// The asynchronous runtime: C++20 coroutines resumed on the GLib main loop.
//
// Rules (see docs/ARCHITECTURE.md):
//  - completions never resume their awaiters inline; they go through the
//    microtask queue, so no caller ever sees re-entrant state;
//  - after every co_await, check the owner's liveness (WeakLife, or the
//    service's disposed flag and generation counter) before touching state;
//  - coroutine parameters by value; never a capturing lambda as a coroutine;
//  - awaiter types always have a user-declared constructor (g++ 12 destroys
//    brace-initialised aggregate awaiters twice);
//  - never destroy a suspended frame from outside: cancel its timer or
//    GCancellable instead and let it finish;
//  - g++ 12 destroys temporaries with destructors (lambdas, strings) that
//    stand inside a co_await expression twice: build the task first, then
//    `co_await std::move(task)`.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <gio/gio.h>

#include "lib/utils/clock.hpp"

namespace quarn {

// ---------------------------------------------------------------- microtasks

// Queues fn to run on the main loop at high priority, after the current
// callback returns. Safe to call from any thread; order is preserved.
void postMicrotask(std::function<void()> fn);

// ---------------------------------------------------------------- errors

class TimeoutError : public std::runtime_error {
public:
  explicit TimeoutError(std::int64_t ms);
  std::int64_t ms() const { return ms_; }

private:
  std::int64_t ms_;
};

// A GError turned into an exception (domain and code kept).
class GlibError : public std::runtime_error {
public:
  GlibError(GQuark domain, int code, const std::string& message);
  GQuark domain() const { return domain_; }
  int code() const { return code_; }
  bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }

private:
  GQuark domain_;
  int code_;
};

// Throws GlibError and frees the error when it is set.
void throwIfError(GError* error);

// ---------------------------------------------------------------- liveness

class WeakLife {
public:
  WeakLife() = default;
  explicit WeakLife(std::weak_ptr<int> w) : w_(std::move(w)) {}
  bool alive() const { return !w_.expired(); }

private:
  std::weak_ptr<int> w_;
};

// Held by an owner (a screen, a view model); coroutines keep a WeakLife and
// check it after each wait.
class LifeToken {
public:
  LifeToken() : p_(std::make_shared<int>(0)) {}
  LifeToken(const LifeToken&) = delete;
  LifeToken& operator=(const LifeToken&) = delete;
  WeakLife weak() const { return WeakLife(p_); }
  void kill() { p_.reset(); }

private:
  std::shared_ptr<int> p_;
};

// ---------------------------------------------------------------- Task

template <typename T = void>
class Task;

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    FinalAwaiter() noexcept {}
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto c = h.promise().continuation;
      if (c) return c;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

} // namespace detail

// A lazy, move-only coroutine: it starts when awaited (or spawned) and its
// exception propagates to the awaiter.
template <typename T>
class [[nodiscard]] Task {
public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }

  class Awaiter {
  public:
    explicit Awaiter(Handle h) noexcept : h_(h) {}
    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      h_.promise().continuation = awaiting;
      return h_;
    }
    T await_resume() {
      if (!h_) throw std::logic_error("awaited an empty Task");
      auto& p = h_.promise();
      if (p.error) std::rethrow_exception(p.error);
      if constexpr (!std::is_void_v<T>) return std::move(*p.value);
    }

  private:
    Handle h_;
  };

  Awaiter operator co_await() && noexcept { return Awaiter(h_); }
  Awaiter operator co_await() & noexcept { return Awaiter(h_); }

private:
  void destroy() noexcept {
    if (h_) {
      h_.destroy();
      h_ = {};
    }
  }
  Handle h_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Fire-and-forget coroutine used by spawn.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

void logUncaught(const char* what, const std::exception_ptr& e) noexcept;

template <typename T>
Detached spawnImpl(Task<T> task, const char* what) {
  try {
    co_await std::move(task);
  } catch (...) {
    logUncaught(what, std::current_exception());
  }
}
} // namespace detail

// Starts a task detached. It runs up to its first suspension at once; an
// exception that escapes it is logged, never fatal.
template <typename T>
void spawn(Task<T> task, const char* what = "spawned task") {
  detail::spawnImpl(std::move(task), what);
}

// ---------------------------------------------------------------- Completer

// A one-shot result that several coroutines can await. Completing it never
// resumes anybody inline: each waiter is posted to the microtask queue.
// Main-thread only.
template <typename T = void>
class Completer {
  using S = detail::Stored<T>;
  struct State {
    bool done = false;
    std::optional<S> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> waiters;
    std::vector<std::function<void(const Completer&)>> settled;
  };

public:
  Completer() : s_(std::make_shared<State>()) {}

  bool isCompleted() const { return s_->done; }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U v) {
    if (s_->done) return false;
    s_->value.emplace(std::move(v));
    finish();
    return true;
  }

  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    if (s_->done) return false;
    s_->value.emplace();
    finish();
    return true;
  }

  bool completeError(std::exception_ptr e) {
    if (s_->done) return false;
    s_->error = std::move(e);
    finish();
    return true;
  }

  template <typename E>
  bool completeError(E e) {
    return completeError(std::make_exception_ptr(std::move(e)));
  }

  // Runs cb (as a microtask) once the completer completes; at once (still as
  // a microtask) if it already has.
  void onComplete(std::function<void()> cb) {
    if (s_->done) {
      postMicrotask(std::move(cb));
    } else {
      s_->waiters.push_back(std::move(cb));
    }
  }

  // Like onComplete, but hands the completed completer to cb, so the callback
  // need not hold the completer itself (which would keep an abandoned,
  // never-completed completer alive through its own waiter list).
  void onSettled(std::function<void(const Completer&)> cb) {
    if (s_->done) {
      postMicrotask([cb = std::move(cb), self = *this]() { cb(self); });
    } else {
      s_->settled.push_back(std::move(cb));
    }
  }

  bool hasError() const { return s_->done && s_->error != nullptr; }
  std::exception_ptr error() const { return s_->error; }
  // The value of a completed, successful completer.
  T get() const {
    if (s_->error) std::rethrow_exception(s_->error);
    if constexpr (!std::is_void_v<T>) return *s_->value;
  }

  class Awaiter {
  public:
    explicit Awaiter(std::shared_ptr<State> s) noexcept : s_(std::move(s)) {}
    bool await_ready() const noexcept { return s_->done; }
    void await_suspend(std::coroutine_handle<> h) {
      s_->waiters.push_back([h]() { h.resume(); });
    }
    T await_resume() {
      if (s_->error) std::rethrow_exception(s_->error);
      if constexpr (!std::is_void_v<T>) return *s_->value;
    }

  private:
    std::shared_ptr<State> s_;
  };
  Awaiter operator co_await() const noexcept { return Awaiter(s_); }

  bool operator==(const Completer& o) const { return s_ == o.s_; }

private:
  void finish() {
    s_->done = true;
    auto waiters = std::move(s_->waiters);
    s_->waiters.clear();
    auto settled = std::move(s_->settled);
    s_->settled.clear();
    for (auto& w : waiters) postMicrotask(std::move(w));
    for (auto& cb : settled) postMicrotask([cb = std::move(cb), self = *this]() { cb(self); });
  }
  std::shared_ptr<State> s_;
};

// A task started now whose result several awaiters can share.
template <typename T = void>
using SharedTask = Completer<T>;

namespace detail {
template <typename T>
Task<void> forwardInto(Task<T> task, Completer<T> target) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      target.complete();
    } else {
      target.complete(co_await std::move(task));
    }
  } catch (...) {
    target.completeError(std::current_exception());
  }
}
} // namespace detail

// Starts the task now; its outcome lands in the returned completer.
template <typename T>
SharedTask<T> startShared(Task<T> task) {
  Completer<T> c;
  spawn(detail::forwardInto<T>(std::move(task), c), "shared task");
  return c;
}

// Awaits a completer (as a lazy Task).
template <typename T>
Task<T> awaitCompleter(Completer<T> c) {
  co_return co_await c;
}

// ---------------------------------------------------------------- time

// Resumes the awaiting coroutine after ms on the given clock.
class DelayAwaiter {
public:
  DelayAwaiter(std::int64_t ms, Clock& clock) noexcept : ms_(ms), clock_(&clock) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    clock_->schedule(ms_, [h]() { postMicrotask([h]() { h.resume(); }); });
  }
  void await_resume() const noexcept {}

private:
  std::int64_t ms_;
  Clock* clock_;
};

inline DelayAwaiter delay(std::int64_t ms, Clock& clock = Clock::system()) { return DelayAwaiter(ms, clock); }

// Waits for the completer at most ms; nothing when the time runs out first.
// The completer's error, if it completes first, is rethrown.
template <typename T>
Task<std::optional<detail::Stored<T>>> waitFor(Completer<T> c, std::int64_t ms, Clock& clock = Clock::system()) {
  using R = std::optional<detail::Stored<T>>;
  Completer<R> race;
  Timer timer = Timer::oneShot(ms, [race]() mutable { race.complete(R{}); }, clock);
  c.onSettled([race](const Completer<T>& c) mutable {
    if (race.isCompleted()) return;
    if (c.hasError()) {
      race.completeError(c.error());
    } else if constexpr (std::is_void_v<T>) {
      race.complete(R{std::monostate{}});
    } else {
      race.complete(R{c.get()});
    }
  });
  R result = co_await race;
  timer.cancel();
  co_return result;
}

// Runs the task with a time limit: TimeoutError when it runs out first. The
// task itself keeps running to its end (frames are never destroyed from
// outside); its late result is dropped.
template <typename T>
Task<T> withTimeout(Task<T> task, std::int64_t ms, Clock& clock = Clock::system()) {
  auto shared = startShared(std::move(task));
  auto r = co_await waitFor(shared, ms, clock);
  if (!r) throw TimeoutError(ms);
  if constexpr (!std::is_void_v<T>) co_return std::move(*r);
}

// ---------------------------------------------------------------- groups

// Starts every task, waits for all of them, then rethrows the first failure
// (in the order the failures happened).
Task<void> whenAll(std::vector<Task<void>> tasks);

template <typename T>
  requires(!std::is_void_v<T>)
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  std::vector<Completer<T>> started;
  started.reserve(tasks.size());
  for (auto& t : tasks) started.push_back(startShared(std::move(t)));
  Completer<void> all;
  auto remaining = std::make_shared<std::size_t>(started.size());
  if (started.empty()) all.complete();
  auto first = std::make_shared<std::exception_ptr>();
  for (auto& c : started) {
    c.onComplete([c, first, remaining, all]() mutable {
      if (c.hasError() && !*first) *first = c.error();
      if (--*remaining == 0) all.complete();
    });
  }
  co_await all;
  if (*first) std::rethrow_exception(*first);
  std::vector<T> out;
  out.reserve(started.size());
  for (auto& c : started) out.push_back(c.get());
  co_return out;
}

// Runs tasks strictly one after another, whatever each one's outcome. Work is
// queued when run() is called, not when its result is awaited.
class SerialChain {
public:
  // make() returns the Task to run once everything queued before it ended.
  template <typename F>
  auto run(F make);

private:
  Completer<void> tail_ = makeDone();
  static Completer<void> makeDone() {
    Completer<void> c;
    c.complete();
    return c;
  }
};

namespace detail {
template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<Task<T>> {
  using type = T;
};

template <typename T>
Task<void> serialStep(Completer<void> previous, Completer<void> mine, std::function<Task<T>()> make,
                      Completer<T> result) {
  try {
    co_await previous;
  } catch (...) {
  }
  try {
    if constexpr (std::is_void_v<T>) {
      co_await make();
      result.complete();
    } else {
      result.complete(co_await make());
    }
  } catch (...) {
    result.completeError(std::current_exception());
  }
  mine.complete();
}
} // namespace detail

// ---------------------------------------------------------------- workers

namespace detail {
// Runs job on the worker pool.
void submitToWorker(std::function<void()> job);
} // namespace detail

// Runs fn on a worker thread; the result (or exception) is delivered back on
// the main loop.
template <typename F>
auto runOnWorker(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  Completer<R> done;
  detail::submitToWorker([fn = std::move(fn), done]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        postMicrotask([done]() mutable { done.complete(); });
      } else {
        auto value = std::make_shared<R>(fn());
        postMicrotask([done, value]() mutable { done.complete(std::move(*value)); });
      }
    } catch (...) {
      auto e = std::current_exception();
      postMicrotask([done, e]() mutable { done.completeError(e); });
    }
  });
  return awaitCompleter(done);
}

// Lets go of `value` on a worker thread: freeing tens of thousands of
// objects takes about as long as making them. Only for values no longer
// shared with the main loop's data, except through thread-safe counts.
template <typename T>
void releaseOnWorker(T value) {
  auto held = std::make_shared<T>(std::move(value));
  detail::submitToWorker([held = std::move(held)]() mutable { held.reset(); });
}

// ---------------------------------------------------------------- GIO

// Awaits one GIO *_async call. `start` receives the callback and its data and
// must pass them to the *_async function (with the caller's GCancellable).
// The result is handed back with its own reference; GioResult releases it.
class GioResult {
public:
  explicit GioResult(GAsyncResult* r) noexcept : r_(r) {}
  GioResult(GioResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  GioResult(const GioResult&) = delete;
  ~GioResult() {
    if (r_) g_object_unref(r_);
  }
  GAsyncResult* get() const noexcept { return r_; }

private:
  GAsyncResult* r_;
};

class GioAwaiter {
public:
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  explicit GioAwaiter(Start start) : start_(std::move(start)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    h_ = h;
    start_(&GioAwaiter::ready, this);
  }
  GioResult await_resume() noexcept { return GioResult(result_); }

private:
  static void ready(GObject*, GAsyncResult* res, gpointer self) {
    auto* a = static_cast<GioAwaiter*>(self);
    a->result_ = G_ASYNC_RESULT(g_object_ref(res));
    auto h = a->h_;
    postMicrotask([h]() { h.resume(); });
  }
  Start start_;
  std::coroutine_handle<> h_;
  GAsyncResult* result_ = nullptr;
};

// gioAsync(start, finish): finish(GAsyncResult*) turns the result into a value
// (and throws on error, for example through throwIfError).
template <typename Finish>
auto gioAsync(GioAwaiter::Start start, Finish finish) -> Task<std::invoke_result_t<Finish, GAsyncResult*>> {
  GioResult res = co_await GioAwaiter(std::move(start));
  co_return finish(res.get());
}

// ---------------------------------------------------------------- SerialChain

template <typename F>
auto SerialChain::run(F make) {
  using T = typename detail::TaskValue<std::invoke_result_t<F>>::type;
  Completer<void> previous = tail_;
  Completer<void> mine;
  tail_ = mine;
  Completer<T> result;
  spawn(detail::serialStep<T>(previous, mine, std::function<Task<T>()>(std::move(make)), result), "serial step");
  return awaitCompleter(result);
}

} // namespace quarn
