#pragma once
// The life-cycle source behind a view: window events in, deduplicated events
// and exit requests out.
#include <functional>
#include <memory>
#include <optional>

#include "quarn_engine/lifecycle.hpp"

namespace quarn::engine {

class WindowLifecycle final : public AppLifecycle {
public:
  WindowLifecycle() = default;
  WindowLifecycle(const WindowLifecycle&) = delete;
  WindowLifecycle& operator=(const WindowLifecycle&) = delete;
  ~WindowLifecycle() override;

  std::optional<WindowEvent> lastEvent() const override { return last_; }
  Connection onWindowEvent(std::function<void(WindowEvent)> listener) override;
  Connection onExitRequested(std::function<void(ExitHold)> handler) override;

  // Passes an event on unless it repeats the last one; `restored` only
  // follows `hidden`; nothing follows `closing`.
  void report(WindowEvent e);

  // Asks every exit handler; proceed runs once on the main loop when all
  // holds are released. False (and nothing happens) when a request is
  // already pending or the view is closing.
  bool requestExit(std::function<void()> proceed);
  bool exitPending() const { return exitPending_; }
  bool closed() const { return last_ == WindowEvent::closing; }

private:
  ListenerSet<WindowEvent> listeners_;
  ListenerSet<ExitHold> exitHandlers_;
  std::optional<WindowEvent> last_;
  bool exitPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quarn::engine
