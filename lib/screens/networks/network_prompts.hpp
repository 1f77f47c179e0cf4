#pragma once
// The small dialogs the network screens ask through: a confirmation and a
// one-field input.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

// true only for the confirming button.
Task<bool> confirmNetworkChange(Gtk::Widget& context, std::string title, std::string body, std::string confirmLabel,
                                bool destructive);
// The field's text trimmed on "Continue" (or Enter); nothing when cancelled.
Task<std::optional<std::string>> askNetworkInput(Gtk::Widget& context, std::string title, std::string label,
                                                 std::string initial, std::string key);

// A sheet's column: grab handle and title; the caller adds the rest.
Gtk::Box* networkSheetColumn(const std::string& title);

} // namespace quarn
