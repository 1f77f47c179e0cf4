#pragma once
// The Map tab: a header with the layer switch ("Connections" for the mesh
// star, "Locations" for the geographic layer), or, for a page's location
// link, the geographic layer alone centred on that location.
#include <optional>

#include <gtkmm.h>

#include "lib/map/logic/camera.hpp"
#include "lib/widgets/keys.hpp"

namespace quarn {
class QuarnProvider;
}

namespace quarn::map {

enum class MapLayer { mesh, geo };

class MapScreen : public Gtk::Box {
public:
  MapScreen(QuarnProvider& store, std::optional<KeyRef> tourKey, std::optional<LatLon> pageLocation = std::nullopt);

  MapLayer layer() const { return layer_; }
  void chooseLayer(MapLayer layer);

private:
  QuarnProvider& store_;
  MapLayer layer_ = MapLayer::geo;
  Gtk::Box* body_ = nullptr;
  Gtk::Widget* toggle_ = nullptr;
};

// Pushes the "Page location" page: the geographic layer alone, centred on a
// location a page linked to.
void openPageLocation(Gtk::Widget& context, QuarnProvider& store, LatLon location);

} // namespace quarn::map
