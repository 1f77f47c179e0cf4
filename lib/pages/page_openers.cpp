#include "lib/pages/page_openers.hpp"

#include "lib/pages/page_reach_note.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_messages.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {

void openAddContactFromPage(Gtk::Widget& context, QuarnProvider&, const std::string&) {
  showSnackBar(context, {.text = "Adding a contact from a page is not available yet."});
}

void openMyNomadPages(Gtk::Widget& context, QuarnProvider&) {
  Navigator& nav = Navigator::of(context);
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  page->set_name("my_nomad_pages_page");
  Navigator* navPtr = &nav;
  page->pack_start(*Gtk::make_managed<BzBackHeader>("My NomadNet pages", [navPtr, page] { navPtr->closeRoute(*page); }),
                   Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<PageReachNote>(), Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<QuarnEmptyState>(QuarnEmptyStateParams{
                       .icon = "edit_note",
                       .title = "Your pages will be written here",
                       .body = "The page editor is not built yet."}),
                   Gtk::PACK_EXPAND_WIDGET);
  nav.pushPage(page);
}

} // namespace quarn
