#pragma once
// One child at most `maxWidth` wide: as wide as the box is given up to that
// width, centred in any extra room. Heights follow the child's height for
// the width it gets.
#include "lib/widgets/single_child_box.hpp"

namespace quarn {

class MaxWidthBox : public SingleChildBox {
public:
  explicit MaxWidthBox(int maxWidth, Gtk::Widget* child = nullptr);
  ~MaxWidthBox() override;

  int maxWidth() const { return maxWidth_; }
  void setMaxWidth(int maxWidth);

protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

private:
  int maxWidth_;
};

} // namespace quarn
