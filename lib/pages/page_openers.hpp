#pragma once
// Where the Pages tab hands over to screens of other areas: adding a contact
// found on a page and the list of the user's own pages. Each is one
// function, so the real screen can take its place here.
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// The add-contact dialog with the hash filled in (for now: a notice).
void openAddContactFromPage(Gtk::Widget& context, QuarnProvider& store, const std::string& hash);
// The user's own pages and their node.
void openMyNomadPages(Gtk::Widget& context, QuarnProvider& store);

} // namespace quarn
