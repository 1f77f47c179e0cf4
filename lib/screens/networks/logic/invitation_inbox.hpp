#pragma once
// The invitation inbox without a display: invitation files that the
// platform hands to the application over the "quarn/network_invitation"
// channel are drained one at a time while the link is connected, each into
// the join dialog. A platform without the channel's native side (this
// desktop) answers the first "take" with a missing implementation, and the
// inbox stays off for good after it.
#include <functional>

#include "lib/utils/async.hpp"
#include "lib/utils/json.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {

inline constexpr const char* kInvitationChannel = "quarn/network_invitation";

struct InvitationInboxDeps {
  // The channel's "take" (throws what the platform layer throws).
  std::function<Task<Json>()> take;
  // Subscribes to the platform's "available" calls; unset: nothing calls.
  std::function<Subscription(std::function<void()>)> onAvailable;
  // Runs fn once after the next frame (asking for one).
  std::function<void(std::function<void()>)> afterFrame;
  // Whether there is a place (the root navigator) to show dialogs.
  std::function<bool()> canShow;
  // The join dialog with the handed bytes, until it closes.
  std::function<Task<void>(std::string bytes)> showJoin;
  // The "Could not open invitation" alert, until it closes.
  std::function<Task<void>()> showUnopenable;
};

class InvitationInbox {
public:
  explicit InvitationInbox(InvitationInboxDeps deps);
  ~InvitationInbox();
  InvitationInbox(const InvitationInbox&) = delete;
  InvitationInbox& operator=(const InvitationInbox&) = delete;

  // The store followed: its connection test and its change notifications;
  // a new store starts as not connected and is checked at once. Unset test:
  // no store.
  void follow(std::function<bool()> connected, std::function<Subscription(std::function<void()>)> listen);
  // The store's change check: a drain each time the link becomes connected.
  void onStoreChanged();
  // A drain was asked for ("available", a connection).
  void schedule();

  bool supported() const { return supported_; }
  bool draining() const { return draining_; }
  bool pending() const { return pending_; }

private:
  bool connected() const { return connected_ && connected_(); }
  void drain();
  static Task<void> drainStep(InvitationInbox* self, WeakLife life);

  InvitationInboxDeps deps_;
  LifeToken life_;
  std::function<bool()> connected_;
  Subscription storeSub_;
  Subscription availableSub_;
  bool draining_ = false;
  bool supported_ = true;
  bool wasConnected_ = false;
  bool pending_ = false;
};

} // namespace quarn
