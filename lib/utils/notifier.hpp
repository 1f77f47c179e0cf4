#pragma once
// Change notification: synchronous Notifier and ValueNotifier, and the
// asynchronous, ordered Broadcast used for link states and pushed events.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

// RAII handle of a listener: the listener is removed when it is destroyed.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

private:
  std::function<void()> cancel_;
};

namespace detail {
template <typename... Args>
class ListenerList {
public:
  struct Entry {
    std::function<void(Args...)> fn;
    bool alive = true;
  };

  Subscription add(std::function<void(Args...)> fn) {
    auto entry = std::make_shared<Entry>(Entry{std::move(fn), true});
    entries_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = entries_;
    std::weak_ptr<Entry> weak = entry;
    return Subscription([list, weak]() {
      auto e = weak.lock();
      if (!e) return;
      e->alive = false;
      if (auto l = list.lock()) std::erase(*l, e);
    });
  }

  // The listeners registered now; each is checked for liveness when called.
  std::vector<std::shared_ptr<Entry>> snapshot() const { return *entries_; }

  void clear() {
    for (auto& e : *entries_) e->alive = false;
    entries_->clear();
  }

  bool empty() const { return entries_->empty(); }
  std::size_t size() const { return entries_->size(); }

private:
  std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_ =
      std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};
} // namespace detail

// Synchronous listeners. A listener removed during a notification is not
// called; one added during it is not called until the next notification.
// Nothing is called after dispose().
class Notifier {
public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  virtual ~Notifier() { listeners_.clear(); }

  [[nodiscard]] Subscription addListener(std::function<void()> fn) {
    if (disposed_) return {};
    return listeners_.add(std::move(fn));
  }

  void notifyListeners() {
    if (disposed_) return;
    for (auto& e : listeners_.snapshot()) {
      if (!e->alive || disposed_) continue;
      guarded("listener", e->fn);
    }
  }

  void dispose() {
    disposed_ = true;
    listeners_.clear();
  }
  bool isDisposed() const { return disposed_; }
  bool hasListeners() const { return !listeners_.empty(); }

private:
  detail::ListenerList<> listeners_;
  bool disposed_ = false;
};

// Holds a value and notifies only when it really changes.
template <typename T>
class ValueNotifier : public Notifier {
public:
  explicit ValueNotifier(T initial = T{}) : value_(std::move(initial)) {}

  const T& value() const { return value_; }

  void set(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    notifyListeners();
  }

  // For counters such as the poll tick: always notifies.
  void increment()
    requires std::integral<T>
  {
    ++value_;
    notifyListeners();
  }

private:
  T value_;
};

// Asynchronous delivery in order through the microtask queue. An event added
// while nobody listens is dropped. Each event goes to the listeners present
// when it was added (and still subscribed when it is delivered).
template <typename T>
class Broadcast {
public:
  Broadcast() = default;
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  [[nodiscard]] Subscription listen(std::function<void(const T&)> fn) {
    if (state_->closed) return {};
    return state_->listeners.add(std::move(fn));
  }

  void add(T value) { add(std::make_shared<const T>(std::move(value))); }
  // The same for a value the caller keeps a share of: it is let go of as
  // soon as the listeners have run, so the caller's share can be the last
  // one and the caller chooses where the value is destroyed.
  void add(std::shared_ptr<const T> shared) {
    if (state_->closed || state_->listeners.empty()) return;
    auto targets = state_->listeners.snapshot();
    postMicrotask([targets = std::move(targets), shared = std::move(shared)]() {
      for (auto& e : targets) {
        if (!e->alive) continue;
        guarded("broadcast listener", [&]() { e->fn(*shared); });
      }
    });
  }

  // No further events are delivered, including ones still queued.
  void close() {
    state_->closed = true;
    state_->listeners.clear();
  }
  bool isClosed() const { return state_->closed; }
  bool hasListeners() const { return !state_->listeners.empty(); }

private:
  struct State {
    detail::ListenerList<const T&> listeners;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace quarn
