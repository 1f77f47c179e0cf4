#pragma once
// How the map's layers open a peer's detail sheet. The people screens own
// that sheet; the map only asks for it.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/models/gps_position.hpp"

namespace quarn {
class QuarnProvider;
}

namespace quarn::map {

void openPeerSheet(Gtk::Widget& context, QuarnProvider& store, const std::string& hash,
                   std::optional<GpsPosition> position);

} // namespace quarn::map
