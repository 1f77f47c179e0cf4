#include "lib/pages/page_openers.hpp"

#include "lib/pages/my_pages_screen.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {

void openAddContactFromPage(Gtk::Widget& context, QuarnProvider&, const std::string&) {
  showSnackBar(context, {.text = "Adding a contact from a page is not available yet."});
}

void openMyNomadPages(Gtk::Widget& context, QuarnProvider& store) {
  Navigator::of(context).pushPage(Gtk::make_managed<MyNomadPagesScreen>(store.ws()));
}

} // namespace quarn
