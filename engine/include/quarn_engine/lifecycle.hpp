#pragma once
// The application's life cycle as the window reports it, and the exit request
// that can hold the quit until asynchronous clean-up has ended. GTK-free so
// the state store can observe it without a display.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "quarn_engine/connection.hpp"

namespace quarn::engine {

enum class WindowEvent {
  focused,   // the window got the keyboard focus
  unfocused, // the window lost it
  hidden,    // iconified or unmapped
  restored,  // shown again after being hidden
  closing,   // the view is leaving its window for good (the application is detached)
};

inline const char* toString(WindowEvent e) {
  switch (e) {
  case WindowEvent::focused:
    return "focused";
  case WindowEvent::unfocused:
    return "unfocused";
  case WindowEvent::hidden:
    return "hidden";
  case WindowEvent::restored:
    return "restored";
  case WindowEvent::closing:
    return "closing";
  }
  return "unknown";
}

// Keeps an exit request waiting while any copy of it is unreleased. Dropping
// every copy releases it too, so a failed or abandoned clean-up never blocks
// the quit for good.
class ExitHold {
public:
  ExitHold() = default;
  explicit ExitHold(std::function<void()> onRelease) : token_(std::make_shared<Token>(std::move(onRelease))) {}

  // Lets the exit go on as far as this hold is concerned. Idempotent.
  void release() {
    if (token_) token_->release();
  }
  bool released() const { return !token_ || token_->done; }

private:
  struct Token {
    explicit Token(std::function<void()> f) : onRelease(std::move(f)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { release(); }
    void release() {
      if (done) return;
      done = true;
      if (auto f = std::exchange(onRelease, nullptr)) f();
    }
    std::function<void()> onRelease;
    bool done = false;
  };
  std::shared_ptr<Token> token_;
};

class AppLifecycle {
public:
  virtual ~AppLifecycle() = default;

  // The latest window event; nothing before the window reported any.
  virtual std::optional<WindowEvent> lastEvent() const = 0;

  // Every window event after subscription, on the main loop.
  [[nodiscard]] virtual Connection onWindowEvent(std::function<void(WindowEvent)> listener) = 0;

  // Called when the user asks to quit (closes the window). The quit waits
  // until every handler's hold is released; `closing` follows, then the
  // window goes away. A second request while one is pending is ignored.
  [[nodiscard]] virtual Connection onExitRequested(std::function<void(ExitHold)> handler) = 0;
};

} // namespace quarn::engine
