#pragma once
// How other screens open the people screens: the message requests page,
// the add-contact dialog (in the shape ContactEmptyState's openers take) and
// the peer detail sheet (lib/screens/people/peer_sheet.hpp).
#include <gtkmm.h>

#include "lib/screens/people/peer_sheet.hpp"

namespace quarn {

class QuarnProvider;

// Pushes the message requests page over the navigator holding `context`.
void pushQuarantineScreen(Gtk::Widget& context, QuarnProvider& store);

// Opens the add-contact dialog; its answer is not used.
void openAddContactDialog(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
