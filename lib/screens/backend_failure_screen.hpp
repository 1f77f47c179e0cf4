#pragma once
// Fills the window when the mesh back end cannot be used: the supervisor
// failed or found another running copy, or the start-up router has a failure
// sentence of its own. Says which, shows the last error the host log
// recorded, offers a retry when the router allows one (and opens with the
// focus on it), and lists the log files there are that explain the failure.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "lib/services/backend_process.hpp"

namespace quarn {

class BackendHostFailureScreen : public Gtk::Box {
public:
  // `retry` empty: no "Try again" (a start is in flight). `homeFolder`: the
  // folder the supervisor was last started with (nothing before any start).
  // `lastErrorLine`: the supervisor's, as the host log recorded it.
  BackendHostFailureScreen(const BackendHostStatus& status, std::function<void()> retry,
                           const std::optional<std::string>& homeFolder,
                           const std::optional<std::string>& lastErrorLine);
};

} // namespace quarn
