#pragma once
// The new-group dialog: a name and the first members, picked from the
// peers the store knows; the back end creates the group, which then shows
// up through the store's group list.
#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// Shows the dialog over `context` and ends when it closes.
Task<void> showCreateGroupDialog(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
