#pragma once
// The interface set-up dialog over InterfaceSetupModel: choose a kind,
// fill in its settings, review and save. Modal; a press outside does not
// close it, and Escape acts as Cancel except while a request is open.
#include <optional>

#include <gtkmm.h>

#include "lib/screens/connections/logic/interface_setup.hpp"

namespace quarn {

// The save's reply, or nothing when cancelled.
Task<std::optional<Json>> showInterfaceSetupDialog(Gtk::Widget& context, InterfaceSetupArgs args);

} // namespace quarn
