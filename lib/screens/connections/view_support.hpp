#pragma once
// Small pieces the connection views share: a box that shows one widget at a
// time and the option row of the choosers (icon, title over text, a mark at
// the end).
#include <string>

#include <gtkmm.h>

#include "lib/widgets/kit_base.hpp"

namespace quarn {

class ViewSlot : public Gtk::Box {
public:
  ViewSlot() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}
  // The widget it replaces is deleted: a managed widget taken out of its
  // container would otherwise live on unowned.
  void setChild(Gtk::Widget* child) {
    for (Gtk::Widget* old : get_children()) delete old;
    pack_start(*child, Gtk::PACK_EXPAND_WIDGET);
  }
};

// An option of a chooser: the leading icon (none when empty), the title
// over its text, and `mark` at the end in `markColor`.
Gtk::Widget* optionRow(const std::string& icon, const std::string& title, const std::string& text,
                       const std::string& mark, Paint markColor);

} // namespace quarn
