#pragma once
// The interface settings list and the interface detail page, as the
// settings screen's slots draw them.
#include <string>

#include <gtkmm.h>

namespace quarn {

class ConfigScreenState;
class QuarnProvider;

// The list of the back end's interfaces; a row opens its page.
Gtk::Widget* interfaceSettingsList(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
// The open interface's page. The page is one widget kept for the screen's
// life: each build of the screen moves it into the new tree and it updates
// in place, so fields, open menus and focus survive poll ticks.
Gtk::Widget* interfaceDetailPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
// The rename dialog of an interface, then the rename.
void _renameInterface(ConfigScreenState& state, Gtk::Widget& context, const std::string& name);

} // namespace quarn
