#pragma once
// Work asked for many times in a burst (store notifications, scrolling)
// runs once, when the main loop is next idle, and never after its owner is
// gone.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/async.hpp"
#include "lib/utils/log.hpp"
#include "lib/widgets/logic/refresh_turn.hpp"

namespace quarn {

class IdleOnce {
public:
  IdleOnce(std::string what, int priority, std::function<void()> work)
      : what_(std::move(what)), priority_(priority), work_(std::move(work)) {}
  // A refresh after a change of the store: it joins the others in one turn.
  IdleOnce(std::string what, RefreshRank rank, std::function<void()> work)
      : what_(std::move(what)), priority_(kRefreshTurnPriority), rank_(rank), work_(std::move(work)) {}
  ~IdleOnce() { life_.kill(); }
  IdleOnce(const IdleOnce&) = delete;
  IdleOnce& operator=(const IdleOnce&) = delete;

  void schedule() {
    if (queued_) return;
    queued_ = true;
    if (rank_) {
      queueRefresh(this, *rank_, life_.weak(), [this]() {
        queued_ = false;
        guarded(what_, work_);
      });
      return;
    }
    WeakLife life = life_.weak();
    Glib::signal_idle().connect_once(
        [this, life]() {
          if (!life.alive()) return;
          queued_ = false;
          guarded(what_, work_);
        },
        priority_);
  }

private:
  std::string what_;
  int priority_;
  std::optional<RefreshRank> rank_;
  std::function<void()> work_;
  bool queued_ = false;
  LifeToken life_;
};

} // namespace quarn
