#include "lib/map/peer_sheet.hpp"

#include "lib/screens/people/peer_sheet.hpp"

namespace quarn::map {

void openPeerSheet(Gtk::Widget& context, QuarnProvider& store, const std::string& hash,
                   std::optional<GpsPosition> position) {
  showConnectionDetailSheet(context, store, hash, {.position = std::move(position)});
}

} // namespace quarn::map
