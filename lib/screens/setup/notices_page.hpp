#pragma once
// The open-source notices: a page listing every package whose notice travels
// with Quarn (the client's own, then the bundled back end's), and a page per
// notice. The collectors run when the list opens, not before.
#include <string>

#include <gtkmm.h>

namespace quarn {

// The version line is left out while the version is empty.
void openOpenSourceNotices(Gtk::Widget& context, const std::string& applicationVersion = {});

} // namespace quarn
