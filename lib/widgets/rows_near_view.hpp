#pragma once
// Long lists fill their rows only as they come near the view. This walks the
// rows of a list box that stand on screen or within a screenful either side
// of it, skipping the ones a filter hides.
#include <functional>

#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

namespace quarn {

// Calls `visit` for each shown row near the view of `scroll`, top to bottom;
// `visit` says whether it built the row. Returns whether any row was built
// (the list then has a new layout and is worth a second look). Nothing is
// visited while the list is not mapped.
bool buildRowsNearView(Gtk::ScrolledWindow& scroll, Gtk::ListBox& list,
                       const std::function<bool(Gtk::ListBoxRow&)>& visit);

} // namespace quarn
