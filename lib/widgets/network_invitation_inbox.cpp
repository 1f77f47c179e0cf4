/*
 * Packs the child, which the box then owns, to fill all its space; null leaves the box empty.
 */
#include "lib/widgets/network_invitation_inbox.hpp"

namespace quarn {

NetworkInvitationInbox::NetworkInvitationInbox(Gtk::Widget* child, NavigatorKey& navigatorKey)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), navigatorKey_(navigatorKey) {
  set_name("network_invitation_inbox");
  if (child) pack_start(*Gtk::manage(child), Gtk::PACK_EXPAND_WIDGET);
}

} // namespace quarn
