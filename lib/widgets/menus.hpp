#pragma once
// Pop-up menus anchored under a widget: 4 px below it, right edges (or left
// edges) lined up, kept inside the window. A press outside or Escape closes
// the menu with nothing; a disabled entry cannot be chosen.
#include <any>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "lib/theme/logic/color.hpp"
#include "lib/widgets/keys.hpp"
#include "lib/widgets/logic/geometry.hpp"
#include "lib/widgets/navigator.hpp"

namespace quarn {

template <typename T>
struct QuarnMenuItem {
  T value{};
  std::string label{};
  std::string icon{}; // Material Icons name, optional
  bool enabled = true;
  std::string key{}; // widget name of the entry
  std::optional<Color> color{}; // label and icon colour (destructive entries)
  bool dividerBefore = false;   // a line above the entry, setting it and those after apart
};

struct MenuOptions {
  MenuAlign align = MenuAlign::rightEdges;
  std::string key{}; // widget name of the menu
};

// The menu's entries with their values type-erased.
struct MenuEntry {
  std::any value{};
  std::string label{};
  std::string icon{};
  bool enabled = true;
  std::string key{};
  std::optional<Color> color{};
  bool dividerBefore = false;
};

// Opens a menu under `anchor` (a rectangle in the navigator's coordinates) in
// the navigator holding `context`.
Completer<std::any> openMenu(const Gtk::Widget& context, Rect anchor, std::vector<MenuEntry> entries,
                             MenuOptions options = {});

namespace detail {
template <typename T>
std::vector<MenuEntry> eraseMenuItems(std::vector<QuarnMenuItem<T>> items) {
  std::vector<MenuEntry> out;
  out.reserve(items.size());
  for (auto& i : items) {
    out.push_back(MenuEntry{std::any(std::move(i.value)), std::move(i.label), std::move(i.icon), i.enabled,
                            std::move(i.key), i.color, i.dividerBefore});
  }
  return out;
}
Completer<std::any> nothing();
Completer<std::any> openMenuUnder(const Gtk::Widget& anchor, std::vector<MenuEntry> entries, MenuOptions options);
} // namespace detail

// A menu under `anchor`; gives the chosen entry's value, or nothing.
template <typename T>
Task<std::optional<T>> showQuarnMenu(const Gtk::Widget& anchor, std::vector<QuarnMenuItem<T>> items,
                                     MenuOptions options = {}) {
  return Navigator::resultOf<T>(detail::openMenuUnder(anchor, detail::eraseMenuItems(std::move(items)), std::move(options)));
}

// The same under the widget carrying an object key; nothing at once when that
// widget is not laid out.
template <typename T>
Task<std::optional<T>> showQuarnMenu(const KeyRef& anchor, std::vector<QuarnMenuItem<T>> items,
                                     MenuOptions options = {}) {
  Gtk::Widget* w = anchor.widget();
  if (!w || !anchor.rectInWindow()) return Navigator::resultOf<T>(detail::nothing());
  return showQuarnMenu<T>(*w, std::move(items), std::move(options));
}

} // namespace quarn
