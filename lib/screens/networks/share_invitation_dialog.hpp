#pragma once
// The share-invitation dialog of one saved network (over
// ShareInvitationFlow): copy the invitation code, save the ".quarnnet" file,
// or hand it to the share facility.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/models/org.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/share_invitation.hpp"

namespace quarn {

// The share facility for invitation files, replaceable. The desktop one
// offers the file in the save dialog, so a share never fails for want of a
// program to take it.
using InvitationShareFn = std::function<Task<void>(Gtk::Widget& context, InvitationShareRequest request)>;
InvitationShareFn& shareInvitationParams();

// Shows the dialog until it closes.
Task<void> showNetworkInvitation(Gtk::Widget& context, QuarnProvider& store, Org network);

// The flow's facilities for a view anchored at `context`.
ShareInvitationDeps shareInvitationDeps(QuarnProvider& store, Gtk::Widget& context);

// The widget's rectangle in its window, when it is laid out.
std::optional<ShareRect> shareOriginOf(Gtk::Widget& widget);

} // namespace quarn
