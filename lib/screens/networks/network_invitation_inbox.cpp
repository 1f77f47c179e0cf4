/*
 * Shows the child it is given and connects an InvitationInbox to the application. The constructor
 * hands the inbox callbacks for taking invitations from the platform, waiting for a frame and
 * opening dialogs on the root navigator. The store is not known at that point: it is looked up
 * when the widget's place in the hierarchy changes, and that is when the inbox starts to follow
 * it.
 */
#include "lib/screens/networks/network_invitation_inbox.hpp"

#include "lib/screens/networks/join_network_dialog.hpp"
#include "lib/screens/networks/logic/invitation_inbox.hpp"
#include "lib/screens/store_scope.hpp"
#include "lib/services/platform.hpp"
#include "lib/widgets/dialogs.hpp"
#include "lib/widgets/kit_buttons.hpp"
#include "lib/widgets/life.hpp"

namespace quarn {
namespace {

// Takes all it needs as parameters, so the coroutine's frame holds its own pointers and bytes.
// With no current navigator or no store it ends without a dialog.
Task<void> joinHanded(NavigatorKey* key, QuarnProvider* store, std::string bytes) {
  Navigator* nav = key->current();
  if (!nav || !store) co_return;
  auto joining = showJoinNetworkDialog(*nav, *store, std::move(bytes));
  co_await std::move(joining);
}

Task<void> unopenable(NavigatorKey* key) {
  Navigator* nav = key->current();
  if (!nav) co_return;
  auto* done = Gtk::make_managed<QuarnButton>(QuarnButtonParams{.label = "Done"});
  done->set_name("invitation_unopenable_done");
  done->setOnPressed([done]() { closePopup(*done); });
  auto shown = showQuarnDialog(*nav,
                               alertDialog({.title = "Could not open invitation",
                                            .body = "Choose a Quarn network invitation smaller than 8 KB.",
                                            .actions = {done}}),
                               {.key = "invitation_unopenable"});
  co_await std::move(shown);
}

} // namespace

NetworkInvitationInbox::NetworkInvitationInbox(Gtk::Widget* child, NavigatorKey& navigatorKey)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), navigatorKey_(navigatorKey) {
  set_name("network_invitation_inbox");
  if (child) pack_start(*Gtk::manage(child), Gtk::PACK_EXPAND_WIDGET);
  InvitationInboxDeps deps;
  NavigatorKey* key = &navigatorKey_;
  deps.take = []() { return platform::invokeMethod(kInvitationChannel, "take"); };
  deps.afterFrame = [this](std::function<void()> fn) { afterFrame(*this, std::move(fn)); };
  deps.canShow = [key]() { return key->current() != nullptr; };
  // store_ is read when an invitation is to be shown, not here, where it is still null.
  deps.showJoin = [this, key](std::string bytes) { return joinHanded(key, store_, std::move(bytes)); };
  deps.showUnopenable = [key]() { return unopenable(key); };
  inbox_ = std::make_unique<InvitationInbox>(std::move(deps));
}

NetworkInvitationInbox::~NetworkInvitationInbox() = default;

// The store is found where the inbox is placed, as soon as it is placed.
void NetworkInvitationInbox::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Box::on_hierarchy_changed(previousToplevel);
  QuarnProvider* store = StoreScope::maybeOf(*this);
  // Leaving a hierarchy finds no store and a move under the same one changes nothing, so what is
  // already followed stays.
  if (!store || store == store_) return;
  store_ = store;
  inbox_->follow([store]() { return store->connectionState() == WsConnectionState::connected; },
                 [store](std::function<void()> fn) { return store->addListener(std::move(fn)); });
}

} // namespace quarn
