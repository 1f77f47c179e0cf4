#pragma once
// The map's "Connections" view: the own device in the middle, every visible
// contact on a ring around it, one line per contact styled by how messages
// reach it. The star sits in a pan-and-zoom view (0.5× to 3×, 80 px of
// margin); a tap on a peer opens its sheet, a tap on the own node its card.
// With the keyboard focus on the view, the arrow keys move a focus ring
// from node to node (Home back to the own one) and Enter or Space opens the
// node it rings, as a tap would.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/map/logic/map_logic.hpp"
#include "lib/utils/clock.hpp"
#include "lib/utils/notifier.hpp"

namespace quarn {
class QuarnProvider;
class Preferences;
} // namespace quarn

namespace quarn::map {

class MeshLayer : public Gtk::Overlay {
public:
  explicit MeshLayer(QuarnProvider& store, Clock& clock = Clock::system(), Preferences* preferences = nullptr);
  ~MeshLayer() override;

  const std::vector<MeshNode>& nodes() const { return nodes_; }
  bool ownSelected() const { return selectedSelf_; }
  bool explainerShown() const { return !explainerSeen_; }
  // A tap at a point of the view, as a click would give it (tests).
  void tapAt(ScreenPoint p);
  // The node the keyboard focus ring is on ("self" or a peer's hash).
  const std::string& focusedNode() const { return focusedId_; }
  double scale() const { return scale_; }

protected:
  void on_map() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  class Canvas;
  void refresh();
  void relayout();
  void scheduleRelayout();
  void attachVisibility();
  void paint(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  void updateOverlays();
  void closeExplainer();
  ScreenPoint toContent(ScreenPoint p) const;
  void openNode(const MeshNode& node);
  bool onCanvasKey(GdkEventKey* event);
  std::size_t focusedIndex() const;
  void describeFocus();
  void panBy(double dx, double dy);
  void zoomAbout(double factor, ScreenPoint anchor);
  void clampPan();

  QuarnProvider& store_;
  Clock& clock_;
  Preferences* preferences_;
  Canvas* canvas_ = nullptr;
  std::vector<MeshNode> nodes_;
  bool selectedSelf_ = false;
  std::string focusedId_ = "self";
  bool explainerSeen_ = true;
  bool started_ = false;
  double scale_ = 1, tx_ = 0, ty_ = 0;

  Gtk::Widget* noPeers_ = nullptr;
  Gtk::Box* explainerHolder_ = nullptr;
  Gtk::Box* cardHolder_ = nullptr;

  std::unique_ptr<VisibleTicker> ticker_;
  ValueNotifier<bool>* visibility_ = nullptr;
  Subscription storeSub_;
  bool relayoutQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quarn::map
