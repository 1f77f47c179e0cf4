#pragma once
// The map's "Locations" view: the own position and the contacts' shared
// positions on the offline basemap, lines to those with a route, circles
// for approximate positions, and the overlays that say what is missing.
// The view is built once; store changes and the 30 s ticker only refresh
// what it shows (while the tab is on screen), so the camera and the drawn
// tiles survive.
#include <memory>
#include <optional>
#include <vector>

#include <gtkmm.h>

#include "lib/map/logic/map_logic.hpp"
#include "lib/map/map_view.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {
class QuarnProvider;
}

namespace quarn::map {

class GeoLayer : public Gtk::Overlay {
public:
  GeoLayer(QuarnProvider& store, std::optional<LatLon> pageLocation = std::nullopt, Clock& clock = Clock::system());
  ~GeoLayer() override;

  MapView& view() { return *view_; }
  const std::optional<std::string>& bannerText() const { return bannerText_; }
  bool locationOff() const { return locationOff_; }
  bool fixNoticeHeld() const { return fixNoticeHeld_; }
  // Marker boxes of the last drawing, in view pixels (tests click them).
  struct MarkerBox {
    std::string hash; // empty: the own position
    Gdk::Rectangle box;
  };
  const std::vector<MarkerBox>& markerBoxes() const { return markers_; }
  // The name cards shown in the last drawing (a marker whose card gave way
  // has none), in view pixels.
  const std::vector<MarkerBox>& cardBoxes() const { return cards_; }

  // Runs the refresh that a store change or tick would (tests).
  void refreshNow() { refresh(); }
  void requestGrant(); // the banner's tap

protected:
  void on_map() override;

private:
  void scheduleRefresh();
  void refresh();
  void attachVisibility();
  void onVisibility(bool visible);
  void startLocationCheck();
  void paintOverlay(const Cairo::RefPtr<Cairo::Context>& cr, const MapCamera& camera);
  bool tap(ScreenPoint p);
  std::optional<std::string> tooltip(ScreenPoint p) const;
  void showOwnDeviceSheet();
  void fitToShown();
  void updateOverlays();
  int detailLimitNow() const;
  // Moves the camera for the person (not a zoom of theirs).
  void placeCamera(LatLon centre, std::optional<double> zoom);

  QuarnProvider& store_;
  std::optional<LatLon> pageLocation_;
  Clock& clock_;
  MapView* view_ = nullptr;

  bool centredOnOwn_ = false;
  bool fixNoticeHeld_ = true;
  bool locationOff_ = false;
  bool basemapFailed_ = false;
  bool fittedToPeers_ = false;
  bool beyondDetail_ = false;
  // The zoom of the last camera change, and whether the layer itself is
  // moving the camera.
  double cameraZoom_ = 0;
  bool placing_ = false;
  bool started_ = false;
  std::optional<std::string> bannerText_;

  std::vector<ShownPosition> shown_;
  std::vector<MarkerBox> markers_;
  std::vector<MarkerBox> cards_;
  // The peer whose marker was tapped last: its card shows first.
  std::string selected_;

  Gtk::Box* bannerHolder_ = nullptr;
  Gtk::Box* countsHolder_ = nullptr;
  Gtk::Widget* zoomNotice_ = nullptr;
  Gtk::Box* positionHolder_ = nullptr;

  std::unique_ptr<VisibleTicker> ticker_;
  Timer locationCheck_;
  ValueNotifier<bool>* visibility_ = nullptr;
  Subscription visibilitySub_;
  Subscription storeSub_;
  bool refreshQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quarn::map
