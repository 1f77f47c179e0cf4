#include "lib/pages/page_openers.hpp"

#include "lib/pages/my_pages_screen.hpp"
#include "lib/screens/people/people_dialogs.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

void openAddContactFromPage(Gtk::Widget& context, QuarnProvider& store, const std::string& hash) {
  // The dialog's result is not used here: the page stays as it was.
  spawn(showAddContactDialog(context, store, hash), "page contact link");
}

void openMyNomadPages(Gtk::Widget& context, QuarnProvider& store) {
  Navigator::of(context).pushPage(Gtk::make_managed<MyNomadPagesScreen>(store.ws()));
}

} // namespace quarn
