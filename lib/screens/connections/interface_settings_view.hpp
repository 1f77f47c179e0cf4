#pragma once
// The interface settings list and the interface detail page, as the
// settings screen's slots draw them.
#include <functional>
#include <memory>
#include <string>

#include <gtkmm.h>

namespace quarn {

class ConfigScreenState;
class QuarnProvider;

// The list of the back end's interfaces; a row opens its page.
Gtk::Widget* interfaceSettingsList(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
// The open interface's page. The page is one widget kept for the screen's
// life and refreshed where it stands on poll ticks (it is a live part of
// the screen), so fields, open menus and focus survive them; only a new
// shape of the screen moves it into another tree.
Gtk::Widget* interfaceDetailPage(ConfigScreenState& state, QuarnProvider& store, Gtk::Widget& context);
// A new box holding `kept`, a widget that outlives the screen's trees (its
// owner holds it): when the box goes with its tree, `kept` is taken out
// first, so a tree never destroys it. The box is a live part whose
// refresh calls `refresh`.
Gtk::Widget* keepAcrossBuilds(const std::shared_ptr<void>& owner, Gtk::Widget& kept, std::function<void()> refresh);
// The rename dialog of an interface, then the rename.
void _renameInterface(ConfigScreenState& state, Gtk::Widget& context, const std::string& name);

} // namespace quarn
