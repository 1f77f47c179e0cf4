#pragma once
// A container of one child whose rectangle a function decides from the box's
// size (used for dialogs, sheets, menus and tooltips over the pages). The box
// asks for no space of its own: it is laid over the whole navigator.
#include <functional>
#include <optional>

#include "lib/widgets/single_child_box.hpp"

#include "lib/widgets/logic/geometry.hpp"

namespace quarn {

class PlacementBox : public SingleChildBox {
public:
  // place(box size, child, progress) -> the child's rectangle in the box.
  using Place = std::function<Rect(Size, Gtk::Widget&, double)>;
  explicit PlacementBox(Place place);
  ~PlacementBox() override;

  void setPlace(Place place);
  void setProgress(double progress);
  double progress() const { return progress_; }
  // Where the child was put last, in the box's coordinates.
  std::optional<Rect> childRect() const { return childRect_; }

protected:
  void onChildRemoved() override { childRect_.reset(); }
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  Place place_;
  double progress_ = 1;
  std::optional<Rect> childRect_;
};

// The natural size the child wants at a width (its natural width clamped
// to [minWidth, maxWidth]); a helper for place functions.
Size naturalSizeFor(Gtk::Widget& child, double maxWidth, double minWidth = 0);

} // namespace quarn
