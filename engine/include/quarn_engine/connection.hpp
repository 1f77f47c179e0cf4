#pragma once
// Listener bookkeeping shared by the engine, the plug-ins and application
// code. Header-only and free of GTK, so code without a display can hold a
// Connection to a platform facility.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quarn::engine {

// Removes its listener when destroyed (or on disconnect()). Safe to outlive
// the object it listens to.
class Connection {
public:
  Connection() = default;
  explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  Connection(Connection&& o) noexcept : disconnect_(std::exchange(o.disconnect_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      disconnect();
      disconnect_ = std::exchange(o.disconnect_, nullptr);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() {
    if (auto d = std::exchange(disconnect_, nullptr)) d();
  }
  bool connected() const { return static_cast<bool>(disconnect_); }

private:
  std::function<void()> disconnect_;
};

// A list of listeners. A listener removed while the list is being walked is
// not called; one added meanwhile waits for the next walk.
template <typename... Args>
class ListenerSet {
public:
  using Listener = std::function<void(Args...)>;

  ListenerSet() = default;
  ListenerSet(const ListenerSet&) = delete;
  ListenerSet& operator=(const ListenerSet&) = delete;
  ~ListenerSet() { clear(); }

  [[nodiscard]] Connection add(Listener fn) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(fn);
    entries_->push_back(entry);
    std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = entries_;
    std::weak_ptr<Entry> weak = entry;
    return Connection([list, weak]() {
      auto e = weak.lock();
      if (!e) return;
      e->alive = false;
      if (auto l = list.lock()) std::erase(*l, e);
    });
  }

  // Calls invoke(listener) for each listener present now; the caller decides
  // how a listener's exception is contained.
  template <typename Invoke>
  void forEach(Invoke&& invoke) const {
    auto snapshot = *entries_;
    for (auto& e : snapshot) {
      if (e->alive) invoke(e->fn);
    }
  }

  void clear() {
    for (auto& e : *entries_) e->alive = false;
    entries_->clear();
  }
  bool empty() const { return entries_->empty(); }
  std::size_t size() const { return entries_->size(); }

private:
  struct Entry {
    Listener fn;
    bool alive = true;
  };
  std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_ =
      std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

} // namespace quarn::engine
