#pragma once
// The queue of snack bars of one window: one shows at a time, for its
// duration; later ones wait their turn. A "replacing" snack bar (composer
// notices) removes the one showing at once instead of waiting behind it.
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <string>

#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"
#include "lib/widgets/logic/kit_style.hpp"

namespace quarn {

struct SnackBarData {
  std::string text{};
  std::int64_t durationMs = 4000;
  std::string actionLabel{}; // empty: no action button
  std::function<void()> onAction{};
  std::string key{}; // the bar's widget name, when a screen gives one
  std::optional<Paint> background{}; // the bar's fill (a refusal's danger colour); the theme's when absent
};

enum class SnackMode {
  queue,   // behind the one showing
  replace, // the one showing goes at once
};

class SnackBarQueue {
public:
  explicit SnackBarQueue(Clock& clock = Clock::system());
  SnackBarQueue(const SnackBarQueue&) = delete;
  SnackBarQueue& operator=(const SnackBarQueue&) = delete;

  // Returns the snack bar's id. With `replace` the one showing is removed
  // first; snack bars already queued keep their turn before this one.
  std::uint64_t show(SnackBarData data, SnackMode mode = SnackMode::queue);
  // The one showing goes at once; the next queued one (if any) shows.
  void removeCurrent();
  // The action button was pressed: the bar goes, then its action runs
  // (guarded: an exception is logged).
  void pressAction();
  // Nothing shows and nothing waits.
  void clear();

  const SnackBarData* current() const { return showing_ ? &showing_->data : nullptr; }
  std::uint64_t currentId() const { return showing_ ? showing_->id : 0; }
  std::size_t waiting() const { return queue_.size(); }

  // Fires whenever the snack bar showing changes.
  Notifier& changed() { return changed_; }

private:
  struct Entry {
    std::uint64_t id;
    SnackBarData data;
  };
  void advance();

  Clock& clock_;
  std::deque<Entry> queue_;
  std::optional<Entry> showing_{};
  Timer timer_;
  std::uint64_t nextId_ = 1;
  Notifier changed_;
};

} // namespace quarn
