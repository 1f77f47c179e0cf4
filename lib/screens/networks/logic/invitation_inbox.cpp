/*
 * A request to drain sets a pending flag, and a drain starts only while the store is connected,
 * the platform call is supported and no other drain runs. The step takes one answer, waits until
 * its dialog closes, and starts again if a request came in meanwhile. It holds a weak life token
 * and checks it after a wait before touching the inbox, so destroying the inbox ends it quietly.
 */
#include "lib/screens/networks/logic/invitation_inbox.hpp"

#include "lib/services/platform.hpp"
#include "lib/utils/log.hpp"

namespace quarn {

InvitationInbox::InvitationInbox(InvitationInboxDeps deps) : deps_(std::move(deps)) {
  if (deps_.onAvailable) availableSub_ = deps_.onAvailable([this]() { schedule(); });
}

InvitationInbox::~InvitationInbox() {
  life_.kill();
  storeSub_.cancel();
  availableSub_.cancel();
}

void InvitationInbox::follow(std::function<bool()> connected,
                             std::function<Subscription(std::function<void()>)> listen) {
  storeSub_.cancel();
  connected_ = std::move(connected);
  // Resetting this makes a new store that is already connected count as a fresh connection, so the
  // check below schedules a drain.
  wasConnected_ = false;
  if (listen) storeSub_ = listen([this]() { onStoreChanged(); });
  onStoreChanged();
}

void InvitationInbox::onStoreChanged() {
  const bool now = connected();
  if (now && !wasConnected_) schedule();
  wasConnected_ = now;
}

void InvitationInbox::schedule() {
  pending_ = true;
  drain();
}

void InvitationInbox::drain() {
  if (!supported_ || draining_) return;
  // Pending stays set: the next connection drains anyway.
  if (!connected()) return;
  // Cleared before the step starts, so a request that arrives during the drain sets it again and
  // is picked up at the end of drainStep.
  pending_ = false;
  draining_ = true;
  WeakLife life = life_.weak();
  InvitationInbox* self = this;
  auto step = [self, life]() { spawn(drainStep(self, life), "invitation inbox"); };
  if (deps_.afterFrame) {
    deps_.afterFrame(step);
  } else {
    step();
  }
}

Task<void> InvitationInbox::drainStep(InvitationInbox* self, WeakLife life) {
  if (!life.alive()) co_return;
  try {
    // The step may run a frame after drain() tested the link, so the test is repeated.
    if (self->connected() && self->deps_.take) {
      auto taking = self->deps_.take();
      Json answer = co_await std::move(taking);
      if (life.alive() && answer.is_object() && (!self->deps_.canShow || self->deps_.canShow())) {
        const Json* bytes = json::find(answer, "bytes");
        if (bytes && bytes->is_binary()) {
          const auto& b = bytes->get_binary();
          auto showing = self->deps_.showJoin(std::string(b.begin(), b.end()));
          co_await std::move(showing);
        } else if (answer.contains("error")) {
          auto showing = self->deps_.showUnopenable();
          co_await std::move(showing);
        }
      }
    }
  } catch (const platform::MissingImplementationException&) {
    if (life.alive()) self->supported_ = false;
  } catch (const platform::PlatformException&) {
    // The next "available" or connection tries again.
  } catch (...) {
    consoleLog("Invitation inbox: " + describeError(std::current_exception()));
  }
  if (!life.alive()) co_return;
  self->draining_ = false;
  if (self->pending_) self->drain();
}

} // namespace quarn
