#pragma once
// One child at most `maxWidth` wide: as wide as the box is given up to that
// width, centred in any extra room. Heights follow the child's height for
// the width it gets.
#include <gtkmm.h>

namespace quarn {

class MaxWidthBox : public Gtk::Container {
public:
  explicit MaxWidthBox(int maxWidth, Gtk::Widget* child = nullptr);
  ~MaxWidthBox() override;

  void setChild(Gtk::Widget* child); // owned; the one before is deleted
  Gtk::Widget* child() const { return child_; }
  int maxWidth() const { return maxWidth_; }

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
  int maxWidth_;
  Gtk::Widget* child_ = nullptr;
};

} // namespace quarn
