#pragma once
// The "Share Quarn" sheet: the invite text (optionally with the user's add
// link and ID), copying the ID, and the way into the selected network's
// invitation.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/models/org.hpp"
#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/networks/logic/share_invitation.hpp"

namespace quarn {

// Shares the invite text, replaceable. The desktop one copies it to the
// clipboard and says so; the origin is not used there.
using QuarnInviteShareFn =
    std::function<Task<void>(Gtk::Widget& context, std::string text, std::optional<ShareRect> origin)>;
QuarnInviteShareFn& shareQuarnInvite();

// Completes when the sheet (and the invitation dialog it may lead to) has
// closed. `network`: the store's selected network, or nullptr; read at once.
Task<void> showShareQuarnSheet(Gtk::Widget& context, std::optional<std::string> identityHash, const Org* network,
                               QuarnProvider& store);

} // namespace quarn
