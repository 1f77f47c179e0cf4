#pragma once
// The diagnostics sheet: the report as selectable text, a copy button and
// the troubleshooting guide. The report follows the store while it shows.
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/utils/async.hpp"

namespace quarn {

class QuarnProvider;

// Without a version, the sheet reads the installed package's. Completes when
// the sheet closes.
Task<void> showDiagnosticsSheet(Gtk::Widget& context, QuarnProvider& store,
                                std::optional<std::string> appVersion = std::nullopt,
                                std::optional<std::string> appBuildNumber = std::nullopt);

} // namespace quarn
