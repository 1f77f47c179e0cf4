#pragma once
// The connection detail sheet of one peer: how messages reach them, what
// carries them, when they were last heard, what they receive of the user's
// location, and the actions on them (rename, block or unblock, delete the
// conversation when the caller offers it). Every action closes the sheet
// first and reports in the caller's snack bars.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/models/gps_position.hpp"

namespace quarn {

class QuarnProvider;

struct ConnectionSheetOptions {
  std::function<void()> onDelete{};        // offers "Delete conversation"
  std::optional<GpsPosition> position{};   // shows "Last known position"
};

// Opens the sheet and returns at once.
void showConnectionDetailSheet(Gtk::Widget& context, QuarnProvider& store, const std::string& hash,
                               ConnectionSheetOptions options = {});

} // namespace quarn
