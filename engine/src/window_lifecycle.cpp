/*
 * Filters window events against the last one passed on and counts the holds that delay an exit.
 * requestExit asks the handlers, and the last release runs proceed from the main loop. Once
 * closing has been reported, further events and exit requests are refused.
 */
#include "window_lifecycle.hpp"

#include <string>

#include "quarn_engine/guard.hpp"

namespace quarn::engine {

WindowLifecycle::~WindowLifecycle() {
  alive_.reset();
  listeners_.clear();
  exitHandlers_.clear();
}

Connection WindowLifecycle::onWindowEvent(std::function<void(WindowEvent)> listener) {
  return listeners_.add(std::move(listener));
}

Connection WindowLifecycle::onExitRequested(std::function<void(ExitHold)> handler) {
  return exitHandlers_.add(std::move(handler));
}

void WindowLifecycle::report(WindowEvent e) {
  if (closed()) return;
  if (last_ == e) return;
  if (e == WindowEvent::restored && last_ != WindowEvent::hidden) return;
  // Set before the listeners run, so a report made from inside one is compared with this event.
  last_ = e;
  listeners_.forEach([e](const std::function<void(WindowEvent)>& fn) {
    guardedCall(std::string("life-cycle listener (") + toString(e) + ")", [&]() { fn(e); });
  });
}

bool WindowLifecycle::requestExit(std::function<void()> proceed) {
  if (exitPending_ || closed()) return false;
  exitPending_ = true;

  struct Pending {
    int holds = 1; // the request's own, released after every handler was asked
    std::function<void()> proceed;
  };
  auto pending = std::make_shared<Pending>();
  pending->proceed = std::move(proceed);
  std::weak_ptr<bool> alive = alive_;
  auto releaseOne = [pending, alive]() {
    // Counting down in a posted callback keeps proceed from running inside requestExit or a
    // handler that releases at once.
    postToMain([pending, alive]() {
      if (alive.expired()) return;
      if (--pending->holds == 0) {
        // Emptied before the call, as proceed may destroy this object.
        if (auto p = std::exchange(pending->proceed, nullptr)) p();
      }
    });
  };

  exitHandlers_.forEach([&](const std::function<void(ExitHold)>& fn) {
    // With two handlers the count reaches 3, so three releases are needed.
    ++pending->holds;
    ExitHold hold(releaseOne);
    guardedCall("exit request handler", [&]() { fn(hold); });
  });
  releaseOne();
  return true;
}

} // namespace quarn::engine
