#pragma once
// A container of one child whose rectangle a function decides from the box's
// size (used for dialogs, sheets, menus and tooltips over the pages). The box
// asks for no space of its own: it is laid over the whole navigator.
#include <functional>
#include <optional>

#include <gtkmm.h>

#include "lib/widgets/logic/geometry.hpp"

namespace quarn {

class PlacementBox : public Gtk::Container {
public:
  // place(box size, child, progress) -> the child's rectangle in the box.
  using Place = std::function<Rect(Size, Gtk::Widget&, double)>;
  explicit PlacementBox(Place place);
  ~PlacementBox() override;

  void setChild(Gtk::Widget* child); // the box owns the child (and deletes the one before)
  Gtk::Widget* child() const { return child_; }
  void setPlace(Place place);
  void setProgress(double progress);
  double progress() const { return progress_; }
  // Where the child was put last, in the box's coordinates.
  std::optional<Rect> childRect() const { return childRect_; }

protected:
  void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
  void on_add(Gtk::Widget* widget) override;
  void on_remove(Gtk::Widget* widget) override;
  GType child_type_vfunc() const override;
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  Place place_;
  Gtk::Widget* child_ = nullptr;
  double progress_ = 1;
  std::optional<Rect> childRect_;
};

// The natural size the child wants at a width (its natural width clamped
// to [minWidth, maxWidth]); a helper for place functions.
Size naturalSizeFor(Gtk::Widget& child, double maxWidth, double minWidth = 0);

} // namespace quarn
