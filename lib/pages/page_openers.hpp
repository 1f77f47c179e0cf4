#pragma once
// Where the Pages tab hands over to screens of other areas: adding a contact
// found on a page, the list of the user's own pages, and saving a downloaded
// file. Each is one function, so the real screen can take its place here.
#include <string>

#include <gtkmm.h>

#include "lib/providers/quarn_provider.hpp"
#include "lib/utils/async.hpp"

namespace quarn {

// The add-contact dialog with the hash filled in (for now: a notice).
void openAddContactFromPage(Gtk::Widget& context, QuarnProvider& store, const std::string& hash);
// The user's own pages and their node.
void openMyNomadPages(Gtk::Widget& context, QuarnProvider& store);
// The save dialog for a file that is not opened: ".bin" only. False when the
// user cancelled; throws with the sentence to show when writing failed.
Task<bool> exportPageAttachment(Gtk::Widget& context, std::string bytes, std::string suggestedName);

} // namespace quarn
