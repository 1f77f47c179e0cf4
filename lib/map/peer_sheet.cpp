#include "lib/map/peer_sheet.hpp"

#include "lib/providers/quarn_provider.hpp"
#include "lib/widgets/snack_bars.hpp"

namespace quarn::map {

// Until the peer detail sheet exists, the map says whom it would show.
void openPeerSheet(Gtk::Widget& context, QuarnProvider& store, const std::string& hash,
                   std::optional<GpsPosition> position) {
  std::string text = store.getPeerName(hash);
  if (position) text += " · " + position->coordinateLabel();
  showSnackBar(context, {.text = text});
}

} // namespace quarn::map
