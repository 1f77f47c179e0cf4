#include "lib/widgets/rows_near_view.hpp"

#include <algorithm>

namespace quarn {

bool buildRowsNearView(Gtk::ScrolledWindow& scroll, Gtk::ListBox& list,
                       const std::function<bool(Gtk::ListBoxRow&)>& visit) {
  if (!list.get_mapped() || !scroll.get_child()) return false;
  Glib::RefPtr<Gtk::Adjustment> adj = scroll.get_vadjustment();
  int top = 0, unused = 0;
  if (!list.translate_coordinates(*scroll.get_child(), 0, 0, unused, top)) return false;
  const double page = adj->get_page_size();
  const double from = std::max(0.0, adj->get_value() - top - page);
  const double to = adj->get_value() - top + 2 * page;
  bool grew = false;
  Gtk::ListBoxRow* first = list.get_row_at_y(static_cast<int>(from));
  if (!first) first = list.get_row_at_index(0);
  for (int i = first ? first->get_index() : 0;; ++i) {
    Gtk::ListBoxRow* r = list.get_row_at_index(i);
    if (!r) break;
    if (!r->get_child_visible()) continue; // filtered out
    // A row the list has not laid out yet has no place to judge by; the
    // list's next allocation asks again.
    if (r->get_allocation().get_y() < 0) break;
    int x = 0, y = 0;
    if (!r->translate_coordinates(list, 0, 0, x, y) || y > to) break;
    if (visit(*r)) grew = true;
  }
  return grew;
}

} // namespace quarn
