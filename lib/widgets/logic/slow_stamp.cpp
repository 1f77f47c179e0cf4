/*
 * Words the question about a slow stamp and asks it for one pending prompt at a time. A store
 * change reaches onChanged, which sets showing_, waits for the next frame or a microtask, and then
 * starts show. That coroutine awaits the dialog, passes an answer to the store, clears showing_
 * and calls onChanged again, so the next pending prompt gets its turn.
 */
#include "lib/widgets/logic/slow_stamp.hpp"

#include <cmath>

#include "lib/utils/log.hpp"

namespace quarn {

std::string slowStampDuration(std::int64_t w) {
  // Rounding starts at 90, where 90 / 60 = 1.5 gives 2, so the plural "minutes" fits each number
  // written; 150 gives 3.
  if (w < 90) return "about a minute";
  return "about " + std::to_string(std::lround(static_cast<double>(w) / 60.0)) + " minutes";
}

std::string slowStampText(const SlowStampPrompt& p) {
  std::string text = p.recipientLabel() +
                     " asks senders they have not trusted yet to have their device do some extra work before a "
                     "message is accepted. This computer has been working on it for " +
                     slowStampDuration(p.waitingSecs) + ".";
  if (p.viaRelay) text += " This copy is going through the relay, which asks for its own work as well.";
  text += " It may take several more minutes and keeps this computer busy while it runs.";
  return text;
}

bool SlowStampDialogCore::closesItself(const std::vector<SlowStampPrompt>& pending) {
  if (closed_) return false;
  for (const SlowStampPrompt& p : pending) {
    if (p.messageId == prompt_.messageId) return false;
  }
  // closed_ is shared with answer(), so whichever of the two comes first settles the dialog and
  // the other then has no effect.
  closed_ = true;
  return true;
}

std::optional<bool> SlowStampDialogCore::answer(bool keepGoing) {
  if (closed_) return std::nullopt;
  closed_ = true;
  return keepGoing;
}

void SlowStampHostCore::setStore(QuarnProvider* store) {
  if (store == store_) return;
  sub_.cancel();
  store_ = store;
  if (store_) sub_ = store_->addListener([this]() { onChanged(); });
  onChanged();
}

void SlowStampHostCore::onChanged() {
  if (showing_ || !store_) return;
  std::vector<SlowStampPrompt> pending = store_->slowStampPrompts();
  if (pending.empty()) return;
  // Set before the step is scheduled: store changes that arrive ahead of the frame then return
  // early instead of queuing a second dialog.
  showing_ = true;
  WeakLife life = life_.weak();
  auto step = [this, life]() {
    if (!life.alive()) return;
    // The first pending prompt when the frame comes: the one named now may
    // have been resolved meanwhile.
    std::vector<SlowStampPrompt> now = store_ ? store_->slowStampPrompts() : std::vector<SlowStampPrompt>{};
    if (now.empty()) {
      showing_ = false;
      return;
    }
    spawn(show(this, life, std::move(now.front())), "slow stamp prompt");
  };
  if (hooks_.afterFrame) {
    hooks_.afterFrame(std::move(step));
  } else {
    postMicrotask(std::move(step));
  }
}

Task<void> SlowStampHostCore::show(SlowStampHostCore* self, WeakLife life, SlowStampPrompt prompt) {
  if (!self->store_ || !self->hooks_.ready || !self->hooks_.ready() || !self->hooks_.showDialog) {
    self->showing_ = false;
    self->onChanged();
    co_return;
  }
  // Kept across the waits, so the answer goes to the store that listed the prompt even if setStore
  // has switched since.
  QuarnProvider* store = self->store_;
  try {
    auto dialog = self->hooks_.showDialog(prompt);
    std::optional<bool> answer = co_await std::move(dialog);
    if (answer && life.alive() && !store->isDisposed()) {
      auto resolving = store->resolveSlowStamp(prompt.messageId, *answer);
      const bool ok = co_await std::move(resolving);
      // Stopping that the back end did not confirm may still let the message
      // go out: say so rather than stay silent.
      if (!ok && !*answer && life.alive() && self->hooks_.notice) self->hooks_.notice(kStopSendingFailed, 4000);
    }
  } catch (...) {
    // Frees the host for the next prompt before the error goes on; otherwise showing_ would stay
    // set and block later questions.
    if (life.alive()) {
      self->showing_ = false;
      self->onChanged();
    }
    throw;
  }
  if (!life.alive()) co_return;
  self->showing_ = false;
  self->onChanged();
}

} // namespace quarn
