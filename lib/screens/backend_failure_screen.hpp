#pragma once
// Fills the window when the mesh back end cannot be used: the supervisor
// failed or found another running copy, or the start-up router has a failure
// sentence of its own. Says which, offers a retry when the router allows
// one, and lists the log files that explain the failure.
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
  BackendHostFailureScreen(const BackendHostStatus& status, std::function<void()> retry,
                           const std::optional<std::string>& homeFolder);
};

} // namespace quarn
