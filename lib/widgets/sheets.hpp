#pragma once
// Bottom sheets in the kit's style: on `surface`, top corners rounded 22,
// sliding up over a 0x570B0E13 barrier, as tall as their content up to the
// whole window (then the content scrolls), at most 640 wide and centred.
#include <any>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/widgets/navigator.hpp"

namespace quarn {

struct SheetOptions {
  bool dismissible = true; // barrier press and Escape close it with nothing
  std::string key{};         // widget name of the sheet's surface
};

Completer<std::any> openSheet(const Gtk::Widget& context, Gtk::Widget* content, SheetOptions options = {});

// Shows `content` (a new widget, owned by the navigator) as a modal bottom
// sheet; gives the value the sheet is closed with, or nothing.
template <typename T = std::monostate>
Task<std::optional<T>> showQuarnSheet(const Gtk::Widget& context, Gtk::Widget* content, SheetOptions options = {}) {
  return Navigator::resultOf<T>(openSheet(context, content, std::move(options)));
}

} // namespace quarn
