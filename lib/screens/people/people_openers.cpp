/*
 * Opens people screens from elsewhere: one function pushes a managed page on the context's
 * navigator, the other spawns the dialog's task without awaiting it.
 */
#include "lib/screens/people/people_openers.hpp"

#include "lib/screens/people/people_dialogs.hpp"
#include "lib/screens/people/quarantine_screen.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

void pushQuarantineScreen(Gtk::Widget& context, QuarnProvider& store) {
  Navigator::of(context).pushPage(Gtk::make_managed<QuarantineScreen>(store));
}

void openAddContactDialog(Gtk::Widget& context, QuarnProvider& store) {
  spawn(showAddContactDialog(context, store), "add contact");
}

} // namespace quarn
