#pragma once
// A box that shows one widget at a time; the widget it replaces (managed)
// goes with its removal.
#include <gtkmm.h>

namespace quarn {

class ViewSlot : public Gtk::Box {
public:
  ViewSlot() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}
  void setChild(Gtk::Widget* child) {
    for (Gtk::Widget* old : get_children()) remove(*old);
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
  }
};

} // namespace quarn
