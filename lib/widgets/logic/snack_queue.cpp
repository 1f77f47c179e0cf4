/*
 * Shows one snack bar at a time from a first-in, first-out queue: advance moves the front entry
 * into showing_ and starts its timer, whose end calls removeCurrent and so advances again.
 */
#include "lib/widgets/logic/snack_queue.hpp"

#include "lib/utils/log.hpp"

namespace quarn {

SnackBarQueue::SnackBarQueue(Clock& clock) : clock_(clock) {}

std::uint64_t SnackBarQueue::show(SnackBarData data, SnackMode mode) {
  const std::uint64_t id = nextId_++;
  if (mode == SnackMode::replace && showing_) {
    timer_.cancel();
    showing_.reset();
  }
  queue_.push_back(Entry{id, std::move(data)});
  if (!showing_) {
    advance();
  } else {
    // Nothing visible changed; the newcomer waits.
  }
  return id;
}

void SnackBarQueue::removeCurrent() {
  if (!showing_) return;
  timer_.cancel();
  showing_.reset();
  advance();
}

void SnackBarQueue::pressAction() {
  if (!showing_) return;
  // Copied first, because removeCurrent destroys the entry that holds it.
  auto action = showing_->data.onAction;
  removeCurrent();
  if (action) guarded("snack bar action", action);
}

void SnackBarQueue::clear() {
  queue_.clear();
  const bool had = showing_.has_value();
  timer_.cancel();
  showing_.reset();
  if (had) changed_.notifyListeners();
}

void SnackBarQueue::advance() {
  if (!queue_.empty()) {
    showing_ = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t id = showing_->id;
    timer_ = Timer::oneShot(
        showing_->data.durationMs,
        [this, id]() {
          // The id check keeps a timer started for an earlier bar from removing a later one.
          if (showing_ && showing_->id == id) removeCurrent();
        },
        clock_);
  }
  // Also reached with an empty queue, so listeners learn that nothing shows any more.
  changed_.notifyListeners();
}

} // namespace quarn
