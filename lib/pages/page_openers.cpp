#include "lib/pages/page_openers.hpp"

#include <fstream>
#include <stdexcept>

#include "lib/pages/my_pages_screen.hpp"
#include "lib/widgets/file_chooser.hpp"
#include "lib/widgets/navigator.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn {

void openAddContactFromPage(Gtk::Widget& context, QuarnProvider&, const std::string&) {
  showSnackBar(context, {.text = "Adding a contact from a page is not available yet."});
}

void openMyNomadPages(Gtk::Widget& context, QuarnProvider& store) {
  Navigator::of(context).pushPage(Gtk::make_managed<MyNomadPagesScreen>(store.ws()));
}

Task<bool> exportPageAttachment(Gtk::Widget& context, std::string bytes, std::string suggestedName) {
  auto picking = pickSavePath(context, {.title = "Save attachment as binary file",
                                        .suggestedName = suggestedName,
                                        .extensions = {"bin"}});
  auto path = co_await std::move(picking);
  if (!path) co_return false;
  if (path->size() < 4 || path->substr(path->size() - 4) != ".bin") {
    throw std::runtime_error("Use a .bin extension to save this attachment");
  }
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) throw std::runtime_error("The file could not be saved.");
  co_return true;
}

} // namespace quarn
