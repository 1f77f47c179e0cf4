/*
 * Builds the map tab and swaps its layers. With a page location the constructor packs a lone
 * GeoLayer and stops; otherwise it adds the switch and a body box, whose single child chooseLayer
 * deletes and replaces. openPageLocation wraps the first form in a page with a back header and
 * pushes it on the context's Navigator.
 */
#include "lib/map/map_screen.hpp"

#include "lib/map/geo_layer.hpp"
#include "lib/map/mesh_layer.hpp"
#include "lib/widgets/kit_headers.hpp"
#include "lib/widgets/kit_rows.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn::map {

MapScreen::MapScreen(QuarnProvider& store, std::optional<KeyRef> tourKey, std::optional<LatLon> pageLocation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), store_(store) {
  setKey(*this, "map_screen");
  if (pageLocation) {
    auto* geo = Gtk::make_managed<GeoLayer>(store, pageLocation);
    pack_start(*geo, Gtk::PACK_EXPAND_WIDGET);
    // body_ and toggle_ stay null in this form, which is why chooseLayer returns early on a null
    // body_.
    return;
  }
  auto* toggle = Gtk::make_managed<QuarnSegmented<MapLayer>>(
      std::vector<QuarnSegmentedOption<MapLayer>>{{MapLayer::mesh, "Connections"}, {MapLayer::geo, "Locations"}},
      layer_, [this](MapLayer chosen) { chooseLayer(chosen); });
  toggle->set_name("map_layer_switch");
  toggle_ = toggle;
  if (tourKey) tourKey->attach(*toggle);
  pack_start(*Gtk::make_managed<ScreenHeader>("Map", std::vector<Gtk::Widget*>{toggle}, true), Gtk::PACK_SHRINK);
  body_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);
  body_->pack_start(*Gtk::make_managed<GeoLayer>(store_), Gtk::PACK_EXPAND_WIDGET);
}

void MapScreen::chooseLayer(MapLayer layer) {
  if (!body_) return;
  if (layer == layer_) return;
  // Stored before the switch is updated, so a callback with the same layer would stop at the check
  // above instead of rebuilding the view again.
  layer_ = layer;
  // The switch is owner-driven: it shows what the screen chose.
  if (auto* toggle = dynamic_cast<QuarnSegmented<MapLayer>*>(toggle_)) toggle->setSelected(layer);
  // The other layer's state is discarded with its view.
  for (auto* child : body_->get_children()) delete child;
  // The cast gives both branches of the conditional one type.
  Gtk::Widget* view = layer == MapLayer::geo ? static_cast<Gtk::Widget*>(Gtk::make_managed<GeoLayer>(store_))
                                             : Gtk::make_managed<MeshLayer>(store_);
  body_->pack_start(*view, Gtk::PACK_EXPAND_WIDGET);
  // GTK 3 widgets start hidden, so the new view needs showing.
  body_->show_all();
}

void openPageLocation(Gtk::Widget& context, QuarnProvider& store, LatLon location) {
  Navigator& nav = Navigator::of(context);
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  page->set_name("page_location_page");
  Navigator* navPtr = &nav;
  page->pack_start(*Gtk::make_managed<BzBackHeader>("Page location", [navPtr, page] { navPtr->closeRoute(*page); }),
                   Gtk::PACK_SHRINK);
  page->pack_start(*Gtk::make_managed<MapScreen>(store, std::nullopt, location), Gtk::PACK_EXPAND_WIDGET);
  nav.pushPage(page);
}

} // namespace quarn::map
