#pragma once
// The "New message" page: a search field over a row that starts a new
// group, the user's groups, and the contacts sorted by how they can be
// reached right now. Choosing a row closes the page, then opens that
// conversation (or the new-group dialog) through the callbacks.
#include <functional>
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/screens/conversations/comms_screen.hpp"

namespace quarn {

// Pushes the page over `context`; the chosen callback runs after the pop.
void openStartConversation(Gtk::Widget& context, QuarnProvider& store, StartConversationCallbacks callbacks);

} // namespace quarn
