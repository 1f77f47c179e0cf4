#pragma once
#include <gtkmm.h>

namespace quarn {

// Puts `content` (nothing: leaves it empty) in place of everything the
// container holds, and frees what it held: a managed widget a container lets
// go of belongs to nobody and lives on until it is deleted. A box packs the
// content at its start with `options`, and shows it (parts marked
// no_show_all stay hidden).
void replaceContent(Gtk::Container& container, Gtk::Widget* content = nullptr,
                    Gtk::PackOptions options = Gtk::PACK_SHRINK);

} // namespace quarn
